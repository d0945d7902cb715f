#pragma once
// Two users of one program folder in turn (the supervisor and the sample's clerk, whose
// browse conditions the fixture sets): the window closed as a person closes it and the
// program started again on the folder as either of them.
#include "app/ui/mainwindow_fixture.h"
#include "db/packet.h"
#include "report/form/formdata.h"

namespace sample_test {
namespace {

// The exchange of these tests: it receives as the program does and notes the packages it
// is asked to generate.
class TNotingExchange : public TSubmissionExchange {
 public:
  TNotingExchange(TFileEnv& env, TDialogs& boxes, std::shared_ptr<TPDXSessionList> sessions)
      : receiving_(env, boxes, std::move(sessions)) {}
  void GenerateSubmission(TRootDB&, bool, bool, bool) override { ++generated; }
  void ReceiveSubmission(TRootDB& db, const std::string& fileName, bool showMapping, bool allowEdit,
                         int receiveType) override {
    receiving_.ReceiveSubmission(db, fileName, showMapping, allowEdit, receiveType);
  }
  int generated = 0;

 private:
  TReceivingExchange receiving_;
};

using Strings = std::vector<std::string>;

class TwoUsers : public ProgramForm {
 protected:
  // The clerk's browse conditions, by table.
  virtual std::vector<std::pair<std::string, std::string>> Conditions() { return {}; }
  // Runs as the supervisor, with the supplier started, before the first start.
  virtual void Prepare() {}
  bool clerkFirst = true;

  void BeforeStart() override {
    StartSupplier();
    auto rights = startedData->Supplier().OpenSystemTable(stRights, "");
    for (const auto& [table, condition] : Conditions()) {
      ASSERT_TRUE(rights->Locate("UserName;TableName", Variant::FromArray({"clerk", table.c_str()}), 0)) << table;
      rights->Edit();
      rights->FieldByName("BrowseRight")->SetAsString(condition);
      rights->Post();
    }
    rights.reset();
    Prepare();
    StopSupplier();
    Login(clerkFirst);
  }
  void SetUp() override {
    chooseReceiveFile = [this] { return package; };
    ProgramForm::SetUp();
    // Every receive here is refused before the package is read.
    package = dir + "person.RPU";
    env.ReplaceFile(package, "not read");
    Open();
  }
  void Login(bool clerk) {
    TSettings settings(SampleSettingsFile(dir), DefaultFileEnv());
    settings.WriteString("Supplier", "PresetUserName", clerk ? "clerk" : SampleSupervisor);
    settings.WriteString("Supplier", "PresetPassword", clerk ? "Clerk2026" : SampleSupervisor);
  }
  void Open() {
    OpenProgram(nullptr, &exchanging);
    ASSERT_NE(Form(), nullptr);
    ActivateWindow();
  }
  // The window closed as a person closes it (the form is saved), and the program started
  // again on the folder as the clerk or as the supervisor.
  // between: runs while no program runs on the folder; answers: the questions of the start.
  void StartAs(bool clerk, const std::function<void()>& between = {}, std::deque<bool> answers = {}) {
    script.Clear();
    ASSERT_TRUE(window->close());
    StartDataAgain([&] {
      if (between) between();
      Login(clerk);
    });
    ASSERT_EQ(data->Data->Supplier().UserName(), clerk ? "clerk" : SampleSupervisor);
    script.Answers = std::move(answers);
    Open();
  }
  // A command key with 是 to every question.
  void Press(int key) {
    script.Clear();
    errors.clear();
    script.Answers = {true, true, true};
    QTest::keyClick(window.get(), Qt::Key(key), Qt::ControlModifier);
    QApplication::processEvents();
  }
  TDataSet& Copy(const std::string& list) {
    TDataStorer* store = Form()->DataStorer();
    return *store->DataSets(store->IndexOfTitle(list));
  }
  // A field's values in a list's working copy (its blank row not counted).
  Strings Column(const std::string& list, const std::string& field) {
    TDataSet& copy = Copy(list);
    Strings out;
    for (copy.First(); !copy.Eof(); copy.Next())
      if (copy.FieldByName(kBlankFlagField)->AsInteger() != kBlankRowFlag) out.push_back(copy.FieldByName(field)->AsString());
    return out;
  }
  std::string ThePerson(const std::string& field) {
    TDataSet& copy = *Form()->DataStorer()->DataSets(0);
    return copy.IsEmpty() ? "no person" : copy.FieldByName(field)->AsString();
  }
  std::map<std::string, std::string> Tables() { return FolderBytes(dir + "LCLUser/"); }
  // The number of records stored in the person's detail tables.
  int DetailRecords() {
    int n = 0;
    for (const char* table : {"A08", "A19", "A79", "A14", "A15"})
      n += static_cast<int>(Stored(table, std::string(table) + "__A0100").size());
    return n;
  }
  // The stored schools of the sample person, by 序号: "序号 学校名称 学位".
  Strings Schools() {
    const Strings numbers = Stored("A08", "A08__A0800"), names = Stored("A08", "A08__A0807"),
                  degrees = Stored("A08", "A08__A0817"), people = Stored("A08", "A08__A0100");
    std::map<int, std::string> byNumber;
    for (std::size_t i = 0; i < numbers.size(); ++i)
      if (people[i] == "0001") byNumber[std::stoi(numbers[i])] = numbers[i] + " " + names[i] + " " + degrees[i];
    Strings out;
    for (const auto& [number, row] : byNumber) out.push_back(row);
    return out;
  }
  static Strings Sorted(Strings values) {
    std::sort(values.begin(), values.end());
    return values;
  }
  // Types a school into the blank row of 学历学位 (row: its index).
  void TypeSchool(int row, const std::string& name) {
    ASSERT_TRUE(SelectCellOf("A08__A0807", row));
    TypeIn(name);
    ASSERT_TRUE(SelectCellOf("A08__A0801", row));
    TypeIn("2012/09/01");
    ASSERT_TRUE(SelectField("A01__A0101"));
  }
  // 删除 and 接收报送 would remove records of the list that his view hides with the person he
  // sees: both are refused before their questions, naming the list, and nothing changes.
  void DeleteAndReceiveAreRefusedFor(const std::string& list) {
    const auto tables = Tables();
    Press(Qt::Key_D);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], mainwin_text::HiddenRecordsOnClear(list));
    EXPECT_TRUE(script.Questions().empty()) << script.Questions()[0];
    Press(Qt::Key_I);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], mainwin_text::HiddenRecordsOnReceive(list));
    EXPECT_TRUE(script.Questions().empty()) << script.Questions()[0];
    EXPECT_EQ(Tables(), tables);
    EXPECT_EQ(ThePerson("A01__A0101"), "李文博");
  }
  // Removes a row of 学历学位 from the form (Ctrl+Delete in its cell).
  void RemoveSchool(int row) {
    ASSERT_TRUE(SelectCellOf("A08__A0807", row));
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Delete, Qt::ControlModifier);
    QApplication::sendEvent(Form()->Editor(), &press);
    QApplication::processEvents();
  }

  void Type(const std::string& field, const std::string& text) {
    ASSERT_TRUE(SelectField(field)) << field;
    TypeIn(text);
  }
  // Ctrl+S with 否: the typing goes into the ".PD" file, not into the tables.
  void SaveUnchecked() {
    SaveAnswering({false});
    ASSERT_TRUE(errors.empty()) << errors[0];
  }
  // Ctrl+S with 是: the check stores the form.
  void Check() {
    SaveAnswering({true});
    ASSERT_TRUE(errors.empty()) << errors[0];
    ASSERT_EQ(script.Messages(), (Strings{mainwin_text::DataValid}));
  }
  std::string StoredPerson(const std::string& field) {
    const Strings values = Stored("A01", field);
    return values.size() == 1 ? values[0] : "persons: " + std::to_string(values.size());
  }
  // The browse condition of a user on a table, set while no program runs.
  void SetCondition(const std::string& user, const std::string& table, const std::string& condition) {
    StartSupplier();
    auto rights = startedData->Supplier().OpenSystemTable(stRights, "");
    ASSERT_TRUE(rights->Locate("UserName;TableName", Variant::FromArray({user.c_str(), table.c_str()}), 0));
    rights->Edit();
    rights->FieldByName("BrowseRight")->SetAsString(condition);
    rights->Post();
    rights.reset();
    StopSupplier();
  }

  std::string package;
  std::shared_ptr<TPDXSessionList> sessions = NewPDXSessionList(env);
  TNotingExchange exchanging{env, script, sessions};
};

// A ".PD" file in its parts: the head (version to description), the copies (title,
// packet) and what follows them (the writer).
struct TPdParts {
  std::string head;
  std::vector<std::pair<std::string, std::string>> copies;
  std::string tail;

  explicit TPdParts(const std::string& bytes, int count = 6) {
    TMemoryStream s(bytes);
    s.ReadI16();
    s.ReadU8();
    s.ReadU8();
    ReadStreamString(s);
    head = bytes.substr(0, static_cast<std::size_t>(s.Position()));
    for (int i = 0; i < count; ++i) {
      const std::string title = ReadStreamString(s);
      copies.emplace_back(title, s.ReadBytes(s.ReadI32()));
    }
    tail = bytes.substr(static_cast<std::size_t>(s.Position()));
  }
  std::string Bytes() const {
    TMemoryStream s;
    s.WriteBytes(head);
    for (const auto& [title, packet] : copies) {
      WriteStreamString(s, title);
      s.WriteI32(static_cast<std::int32_t>(packet.size()));
      s.WriteBytes(packet);
    }
    s.WriteBytes(tail);
    return s.Bytes();
  }
  // The copy of that title changed as edit says.
  void Edit(const std::string& title, const std::function<void(TPacket&)>& edit) {
    for (auto& [t, packet] : copies)
      if (t == title) {
        TPacket p = ReadPacket(packet);
        edit(p);
        packet = WritePacketBinary(p);
        return;
      }
    ADD_FAILURE() << title;
  }
};

const Strings kSchools = {"南京市第一中学", "东南大学", "南京大学"};

}  // namespace
}  // namespace sample_test
