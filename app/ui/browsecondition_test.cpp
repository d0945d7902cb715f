// The form's check by an ordinary user whose rights carry a browse condition: what the
// check does to the person's records does not depend on what his condition lets him see.
#include "app/ui/mainwindow_fixture.h"
#include "db/clientdataset.h"
#include "tools/sample/sampleparts.h"

namespace sample_test {
namespace {

// The sample's clerk (logged in by the settings' preset login), who sees only the people
// whose 专业技术职务 is 高级工程师, as the sample person is; the sample with a table of the
// person that the form does not show, 合同信息 (A99, keyed by 人员编号 and a number, its
// records deleted with the person), holding two contracts of the person. The parameter:
// whether the clerk may delete contracts.
class ClerksBrowseCondition : public ProgramForm, public ::testing::WithParamInterface<bool> {
 protected:
  void BeforeStart() override {
    TSettings settings(SampleSettingsFile(dir), DefaultFileEnv());
    settings.WriteString("Supplier", "PresetUserName", "clerk");
    settings.WriteString("Supplier", "PresetPassword", "Clerk2026");
    AddContracts();
    StartSupplier();
    auto rights = startedData->Supplier().OpenSystemTable(stRights, "");
    ASSERT_TRUE(rights->Locate("UserName;TableName", Variant::FromArray({"clerk", "A01"}), 0));
    rights->Edit();
    rights->FieldByName("BrowseRight")->SetAsString("!!!!!A01__A0177 = '高级工程师'");
    rights->Post();
    rights->AppendRecord({"clerk", "A99", "!!!!!1 = 1", "", GetParam(), true});
    rights.reset();
    StopSupplier();
  }
  void SetUp() override {
    ProgramForm::SetUp();
    ASSERT_EQ(data->Data->Supplier().UserName(), "clerk");
    OpenProgram();
    ASSERT_NE(Form(), nullptr);
    window->activateWindow();
    RunEventLoopUntil([&] { return QApplication::activeWindow() == window.get(); });
  }
  // Adds 合同信息 to the copy of the sample through the sample builder's own steps.
  void AddContracts() {
    const std::string source = dir + "contracts/";
    std::filesystem::create_directories(source + "tables");
    std::filesystem::create_directories(source + "person");
    env.ReplaceFile(source + "tables/A99.txt",
                    "[table]\nname = A99\ntitle = 合同信息\n"
                    "[fields]\n"
                    "A99__A0100 | 人员编号 | A10 | key required | | |\n"
                    "A99__A9901 | 合同序号 | I   | key required | | |\n"
                    "A99__A9905 | 合同类型 | A20 |              | | |\n"
                    "[references]\n"
                    "A99__A0100 | A01 | D | A01__A0100\n");
    env.ReplaceFile(source + "person/A99.txt",
                    "[table]\nname = A99\n"
                    "[rows]\n"
                    "A99__A0100 | A99__A9901 | A99__A9905\n"
                    "0001       | 1          | 劳动合同\n"
                    "0001       | 2          | 聘用合同\n");
    TSampleContext ctx;
    ctx.Source = source;
    ctx.Target = dir;
    ctx.Env = &env;
    // As the builder does: the person's rows are entered by data that read the new table.
    for (const auto& step : {DescribeUserTables, EnterSamplePerson}) {
      const std::unique_ptr<TSampleData> sample = StartSampleData(dir, env);
      ctx.Data = &sample->Data();
      step(ctx);
      ctx.Data = nullptr;
    }
  }
  // Replaces the text of the field's first cell by text, key by key, and ends the edit.
  void TypeInto(const std::string& field, const std::string& text) {
    ASSERT_TRUE(SelectField(field));
    auto* line = dynamic_cast<QLineEdit*>(Form()->Editor());
    ASSERT_NE(line, nullptr) << Form()->CurrentFieldName();
    line->setFocus();
    line->selectAll();
    QKeyEvent del(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
    QApplication::sendEvent(line, &del);
    for (const QChar ch : QString::fromStdString(text)) {
      QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
      QApplication::sendEvent(line, &press);
    }
    QApplication::processEvents();
    Form()->PostEditor();
  }
  // Ctrl+S, 是 to the question whether to check.
  void SaveAndCheck() {
    script.Clear();
    errors.clear();
    script.Answers = {true};
    QTest::keySequence(window->windowHandle(), QKeySequence::Save);
    QApplication::processEvents();
  }
  // A field's values in a table file of the program folder, in the file's order.
  std::vector<std::string> FileValues(const std::string& file, const std::string& field) {
    TKXClientDataSet table;
    table.SetFileEnv(env);
    table.LoadFromFile(dir + file);
    std::vector<std::string> values;
    for (table.First(); !table.Eof(); table.Next()) values.push_back(table.FieldByName(field)->AsString());
    return values;
  }
  std::vector<std::string> Stored(const std::string& table, const std::string& field) {
    return FileValues("LCLUser/" + table, field);
  }
  // The deletes the operation log records, in its order.
  std::vector<std::string> DeletesLogged() {
    std::vector<std::string> deletes;
    for (const std::string& content : FileValues("LCLSys/L_Log", "LogContent"))
      if (content.rfind("删除记录", 0) == 0) deletes.push_back(content);
    return deletes;
  }
};

// He changes the person's 专业技术职务 to 工程师: the person leaves what he sees, and the
// check stores him all the same and calls the data valid. The contracts, which the form does
// not show, stay whether or not he may delete contracts, and no refusal names them; the
// person's lists, written again, keep their rows; the log names no delete.
TEST_P(ClerksBrowseCondition, AnEditTakingThePersonOutOfWhatHeSeesPassesTheCheckAndLosesNothing) {
  const std::vector<std::string> contracts = Stored("A99", "A99__A9905");
  ASSERT_EQ(contracts, (std::vector<std::string>{"劳动合同", "聘用合同"}));
  const std::vector<std::string> schools = Stored("A08", "A08__A0807"), logged = DeletesLogged();
  TypeInto("A01__A0177", "工程师");
  SaveAndCheck();
  EXPECT_TRUE(errors.empty()) << errors[0];
  EXPECT_EQ(script.Messages(), (std::vector<std::string>{mainwin_text::DataValid}));
  EXPECT_EQ(Stored("A01", "A01__A0177"), (std::vector<std::string>{"工程师"}));
  EXPECT_EQ(Stored("A99", "A99__A9905"), contracts);
  EXPECT_EQ(Stored("A08", "A08__A0807"), schools);
  EXPECT_EQ(DeletesLogged(), logged);
  EXPECT_FALSE(window->Sheet()->Modified());
}

INSTANTIATE_TEST_SUITE_P(ContractsHisToDelete, ClerksBrowseCondition, ::testing::Bool());

}  // namespace
}  // namespace sample_test
