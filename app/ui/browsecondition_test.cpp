// The form's check by an ordinary user whose rights carry a browse condition: what the
// check does to the person's records does not depend on what his condition lets him see.
#include "app/ui/mainwindow_fixture.h"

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
    PresetClerksLogin(dir);
    AddContractsTable(dir, env);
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
  // Ctrl+S, 是 to the question whether to check.
  void SaveAndCheck() {
    script.Clear();
    errors.clear();
    script.Answers = {true};
    QTest::keySequence(window->windowHandle(), QKeySequence::Save);
    QApplication::processEvents();
  }
};

// He changes the person's 专业技术职务 to 工程师: the person leaves what he sees, and the
// check stores him all the same and calls the data valid. The contracts, which the form does
// not show, stay whether or not he may delete contracts, and no refusal names them; the
// person's lists, written again, keep their rows; the log names no delete.
TEST_P(ClerksBrowseCondition, AnEditTakingThePersonOutOfWhatHeSeesPassesTheCheckAndLosesNothing) {
  const std::vector<std::string> contracts = Stored("A99", "A99__A9905");
  ASSERT_EQ(contracts, (std::vector<std::string>{"劳动合同", "聘用合同"}));
  const std::vector<std::string> schools = Stored("A08", "A08__A0807"), logged = DeletesLogged(dir, env);
  ASSERT_TRUE(SelectField("A01__A0177"));
  TypeIn("工程师");
  SaveAndCheck();
  EXPECT_TRUE(errors.empty()) << errors[0];
  EXPECT_EQ(script.Messages(), (std::vector<std::string>{mainwin_text::DataValid}));
  EXPECT_EQ(Stored("A01", "A01__A0177"), (std::vector<std::string>{"工程师"}));
  EXPECT_EQ(Stored("A99", "A99__A9905"), contracts);
  EXPECT_EQ(Stored("A08", "A08__A0807"), schools);
  EXPECT_EQ(DeletesLogged(dir, env), logged);
  EXPECT_FALSE(window->Sheet()->Modified());
}

INSTANTIATE_TEST_SUITE_P(ContractsHisToDelete, ClerksBrowseCondition, ::testing::Bool());

}  // namespace
}  // namespace sample_test
