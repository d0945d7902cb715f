// The window as an ordinary user whose rights carry a browse condition: what he cannot see
// he cannot remove, and what he stores stays in his sight.
#include "app/ui/mainwindow_fixture.h"

namespace sample_test {
namespace {

// The sample's clerk (logged in by the settings' preset login) with a browse condition on
// 基本情况 (A01); the sample with a table of the person that the form does not show, 合同信息
// (A99, keyed by 人员编号 and a number, its records deleted with the person), holding two
// contracts of the person. By default he sees the people whose 专业技术职务 is 高级工程师, as
// the sample person is, and may delete neither people nor contracts.
class ClerksView : public ProgramForm {
 protected:
  virtual std::string Condition() { return "!!!!!A01__A0177 = '高级工程师'"; }
  virtual bool MayDeletePeople() { return false; }
  virtual bool MayDeleteContracts() { return false; }
  // Runs as the supervisor, with the supplier started, before the clerk's start.
  virtual void Prepare() {}
  void BeforeStart() override {
    PresetClerksLogin(dir);
    AddContractsTable(dir, env);
    StartSupplier();
    auto rights = startedData->Supplier().OpenSystemTable(stRights, "");
    ASSERT_TRUE(rights->Locate("UserName;TableName", Variant::FromArray({"clerk", "A01"}), 0));
    rights->Edit();
    rights->FieldByName("BrowseRight")->SetAsString(Condition());
    rights->FieldByName("DeleteRight")->SetAsBoolean(MayDeletePeople());
    rights->Post();
    rights->AppendRecord({"clerk", "A99", "!!!!!1 = 1", "", MayDeleteContracts(), true});
    rights.reset();
    Prepare();
    StopSupplier();
  }
  void SetUp() override {
    ProgramForm::SetUp();
    ASSERT_EQ(data->Data->Supplier().UserName(), "clerk");
    OpenProgram(nullptr, exchanging);
    ASSERT_NE(Form(), nullptr);
    window->activateWindow();
    RunEventLoopUntil([&] { return QApplication::activeWindow() == window.get(); });
  }
  // Ctrl+S, 是 to the question whether to check.
  void SaveAndCheck() {
    script.Clear();
    errors.clear();
    script.Answers = {true};
    QTest::keySequence(window->windowHandle(), QKeySequence::Save);
    QApplication::processEvents();
  }
  // 删除 on the tool bar (Ctrl+D), 是 to a question.
  void DeleteThePerson() {
    script.Clear();
    errors.clear();
    script.Answers = {true};
    QTest::keyClick(window.get(), Qt::Key_D, Qt::ControlModifier);
    QApplication::processEvents();
  }
  // The files of the person's tables.
  std::map<std::string, std::string> Tables() {
    std::map<std::string, std::string> files;
    for (const char* table : {"A01", "A08", "A19", "A79", "A14", "A15", "A99"})
      files[table] = env.ReadFile(dir + "LCLUser/" + table);
    return files;
  }
  // The value of a field in the form's copy of 基本情况.
  std::string CopyOfThePerson(const std::string& field) {
    TDataSet& copy = *Form()->DataStorer()->DataSets(0);
    return copy.IsEmpty() ? "no person" : copy.FieldByName(field)->AsString();
  }
  // The exchange 接收报送 uses (none: exchanging is not available).
  TSubmissionExchange* exchanging = nullptr;
};

// ---- an edit that would take the person out of his sight

// The parameter: whether the clerk may delete contracts.
class ClerksBrowseCondition : public ClerksView, public ::testing::WithParamInterface<bool> {
 protected:
  bool MayDeleteContracts() override { return GetParam(); }
};

// He changes the person's 专业技术职务 to 工程师, which would take the person out of what he
// sees: the check refuses it naming the field, before anything is written (the tables are
// as they were, the log names no delete), the editor goes to that field's cell, and the
// form keeps the edit. Changed back, and with his name changed too, the person stays in his
// sight and the check stores him; the contracts, which the form does not show, stay.
TEST_P(ClerksBrowseCondition, AnEditTakingThePersonOutOfHisSightIsRefusedAndTheFormKeepsIt) {
  const std::map<std::string, std::string> tables = Tables();
  const std::vector<std::string> contracts = Stored("A99", "A99__A9905"), logged = DeletesLogged(dir, env);
  ASSERT_EQ(contracts, (std::vector<std::string>{"劳动合同", "聘用合同"}));
  ASSERT_TRUE(SelectField("A01__A0177"));
  TypeIn("工程师");
  SaveAndCheck();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0],
            "“基本情况”的 专业技术职务 不符合您的浏览权限（专业技术职务 = '高级工程师'），保存后您将不能再看到这条记录，"
            "不能保存");
  EXPECT_TRUE(script.Messages().empty()) << script.Messages()[0];
  EXPECT_TRUE(Tables() == tables);
  EXPECT_EQ(DeletesLogged(dir, env), logged);
  EXPECT_EQ(Form()->CurrentFieldName(), "A01__A0177");
  auto* line = dynamic_cast<QLineEdit*>(Form()->Editor());
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->text().toStdString(), "工程师");
  EXPECT_EQ(CopyOfThePerson("A01__A0177"), "工程师");
  EXPECT_TRUE(window->Sheet()->Modified());

  TypeIn("高级工程师");
  ASSERT_TRUE(SelectField("A01__A0101"));
  TypeIn("李文");
  SaveAndCheck();
  EXPECT_TRUE(errors.empty()) << errors[0];
  EXPECT_EQ(script.Messages(), (std::vector<std::string>{mainwin_text::DataValid}));
  EXPECT_EQ(Stored("A01", "A01__A0177"), (std::vector<std::string>{"高级工程师"}));
  EXPECT_EQ(Stored("A01", "A01__A0101"), (std::vector<std::string>{"李文"}));
  EXPECT_EQ(Stored("A99", "A99__A9905"), contracts);
  EXPECT_EQ(DeletesLogged(dir, env), logged);
  EXPECT_FALSE(window->Sheet()->Modified());
}

INSTANTIATE_TEST_SUITE_P(ContractsHisToDelete, ClerksBrowseCondition, ::testing::Bool());

}  // namespace
}  // namespace sample_test
