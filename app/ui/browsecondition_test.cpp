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
    ActivateWindow();
  }
  // Ctrl+S, 是 to the question whether to check.
  void SaveAndCheck() {
    script.Clear();
    errors.clear();
    script.Answers = {true};
    QTest::keySequence(window->windowHandle(), QKeySequence::Save);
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

// ---- 删除 of a person he does not see

// The clerk sees only the people whose 专业技术职务 is 教授, which the sample person is not;
// he may delete people and contracts.
class ClerksViewWithoutThePerson : public ClerksView {
 protected:
  std::string Condition() override { return "!!!!!A01__A0177 = '教授'"; }
  bool MayDeletePeople() override { return true; }
  bool MayDeleteContracts() override { return true; }
};

// His form opens empty. 删除 tells him at once that he sees no person, asks nothing and
// removes nothing: the tables, the log's deletes and the form's ".PD" are as they were.
TEST_F(ClerksViewWithoutThePerson, DeleteRemovesNothingAndTellsHim) {
  EXPECT_EQ(CopyOfThePerson("A01__A0101"), "no person");
  window->Core().SaveForm();
  const std::string pd = env.ReadFile(DataFile());
  const std::map<std::string, std::string> tables = Tables();
  const std::vector<std::string> logged = DeletesLogged(dir, env);
  DeleteThePerson();
  EXPECT_TRUE(errors.empty()) << errors[0];
  EXPECT_TRUE(script.Questions().empty()) << script.Questions()[0];
  EXPECT_EQ(script.Messages(), (std::vector<std::string>{mainwin_text::NothingToClear}));
  EXPECT_TRUE(Tables() == tables);
  EXPECT_EQ(DeletesLogged(dir, env), logged);
  EXPECT_EQ(env.ReadFile(DataFile()), pd);
  EXPECT_THROW(window->Core().ClearAll(), Exception);
  EXPECT_TRUE(Tables() == tables);
}

// A name he typed on the empty form and did not leave is still in the editor, on its cell
// with the focus, after 删除 told him in its box that he sees no person.
TEST_F(ClerksViewWithoutThePerson, DeleteKeepsANameTypedOnTheEmptyForm) {
  ASSERT_TRUE(SelectCellOf("A01__A0101", 0));
  Form()->Editor()->setFocus();
  QApplication::processEvents();
  for (const QChar ch : QStringLiteral("王五")) {
    QTest::sendKeyEvent(QTest::Press, QApplication::focusWidget(), Qt::Key_unknown, QString(ch), Qt::NoModifier);
    QTest::sendKeyEvent(QTest::Release, QApplication::focusWidget(), Qt::Key_unknown, QString(ch), Qt::NoModifier);
  }
  auto* line = dynamic_cast<QLineEdit*>(Form()->Editor());
  ASSERT_NE(line, nullptr);
  ASSERT_EQ(line->text().toStdString(), "王五");
  script.Clear();
  ShowBoxesAsModalWindows();
  QTest::keySequence(window->windowHandle(), QKeySequence(QStringLiteral("Ctrl+D")));
  QApplication::processEvents();
  ActivateWindow();  // as the desktop does once the box has closed
  EXPECT_EQ(script.Messages(), (std::vector<std::string>{mainwin_text::NothingToClear}));
  EXPECT_EQ(Form()->CurrentFieldName(), "A01__A0101");
  line = dynamic_cast<QLineEdit*>(Form()->Editor());
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->text().toStdString(), "王五");
  EXPECT_TRUE(line->hasFocus());
}

// ---- 删除 of the person he sees, beside one he does not see

// The clerk sees the sample person and may delete people and contracts; a second person,
// 0002 (工程师), whom he does not see, has a school and a contract.
class ClerksViewBesideAnotherPerson : public ClerksView {
 protected:
  bool MayDeletePeople() override { return true; }
  bool MayDeleteContracts() override { return true; }
  void Prepare() override {
    auto copy = [&](const char* table, const std::vector<std::pair<const char*, const char*>>& values) {
      CopyFirstRecord(startedData->Dictionary(), table, values);
    };
    copy("A01", {{"A01__A0100", "0002"}, {"A01__A0101", "王明"}, {"A01__A0177", "工程师"}});
    copy("A08", {{"A08__A0100", "0002"}, {"A08__A0807", "河海大学"}});
    copy("A99", {{"A99__A0100", "0002"}, {"A99__A9905", "劳务合同"}});
  }
};

// 删除 asks, then removes the person he sees with every record of his, the contracts the
// form does not show included, and the log names each; the person he does not see keeps
// his record, his school and his contract.
TEST_F(ClerksViewBesideAnotherPerson, DeleteRemovesThePersonHeSeesAndNothingElse) {
  ASSERT_EQ(CopyOfThePerson("A01__A0100"), "0001");
  const std::vector<std::string> logged = DeletesLogged(dir, env);
  std::map<std::string, int> rows;
  for (const char* table : {"A01", "A08", "A19", "A79", "A14", "A15", "A99"})
    rows[table] = static_cast<int>(Stored(table, std::string(table) + "__A0100").size());
  ASSERT_EQ(rows["A01"], 2);
  DeleteThePerson();
  EXPECT_TRUE(errors.empty()) << errors[0];
  EXPECT_EQ(script.Questions(), (std::vector<std::string>{mainwin_text::ConfirmClear}));
  EXPECT_EQ(Stored("A01", "A01__A0100"), (std::vector<std::string>{"0002"}));
  EXPECT_EQ(Stored("A08", "A08__A0807"), (std::vector<std::string>{"河海大学"}));
  EXPECT_EQ(Stored("A99", "A99__A9905"), (std::vector<std::string>{"劳务合同"}));
  for (const char* table : {"A19", "A79", "A14", "A15"})
    EXPECT_TRUE(Stored(table, std::string(table) + "__A0100").empty()) << table;
  int removed = 0;
  for (const auto& [table, count] : rows) removed += count - (table == "A01" || table == "A08" || table == "A99" ? 1 : 0);
  EXPECT_EQ(DeletesLogged(dir, env).size(), logged.size() + static_cast<std::size_t>(removed));
  EXPECT_EQ(CopyOfThePerson("A01__A0101"), "no person");
}

// ---- 接收报送 of a person he would not see

// The clerk sees the sample person and may delete people and contracts; the package holds
// the sample person as 工程师, whom he would not see.
class ClerksViewReceiving : public ClerksView {
 protected:
  bool MayDeletePeople() override { return true; }
  bool MayDeleteContracts() override { return true; }
  void Prepare() override {
    package = dir + "person.RPU";
    TRootDB tree(startedData->Supplier(), startedData->Dictionary());
    tree.SetDBName("RYXX");
    tree.Open();
    TDataSet& person = *tree.Root()->DataSet();
    auto title = [&](const char* value) {
      person.Edit();
      person.FieldByName("A01__A0177")->SetAsString(value);
      person.Post();
    };
    title("工程师");
    receive_test::GeneratePackage(tree, env, *sessions, package, false);
    title("高级工程师");
  }
  void SetUp() override {
    exchanging = &receiving;
    chooseReceiveFile = [this] { return package; };
    ClerksView::SetUp();
  }
  std::string package;
  std::shared_ptr<TPDXSessionList> sessions = NewPDXSessionList(env);
  TReceivingExchange receiving{env, script, sessions};
};

// The package is refused when its person would be written out of his sight: nothing is
// lost, the tables, the log's deletes, the ".PD" and the form are as they were.
TEST_F(ClerksViewReceiving, APackageOfAPersonHeWouldNotSeeIsRefusedAndNothingIsLost) {
  window->Core().SaveForm();
  const std::string pd = env.ReadFile(DataFile());
  const std::map<std::string, std::string> tables = Tables();
  const std::vector<std::string> logged = DeletesLogged(dir, env);
  script.Clear();
  script.Answers = {true};
  window->TBImportClick();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0],
            "“基本情况”的 专业技术职务 不符合您的浏览权限（专业技术职务 = '高级工程师'），保存后您将不能再看到这条记录，"
            "不能保存");
  EXPECT_EQ(script.Questions(), (std::vector<std::string>{mainwin_text::ConfirmReceive}));
  EXPECT_TRUE(Tables() == tables);
  EXPECT_EQ(DeletesLogged(dir, env), logged);
  EXPECT_EQ(env.ReadFile(DataFile()), pd);
  EXPECT_EQ(CopyOfThePerson("A01__A0177"), "高级工程师");
}

// ---- the words and the place of a refusal

// The message boxes shown while it lives, as "title: text", each answered 确定 as it shows.
class BoxesShown : public QObject {
 public:
  BoxesShown() { qApp->installEventFilter(this); }
  ~BoxesShown() override { qApp->removeEventFilter(this); }
  std::vector<std::string> shown;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* box = qobject_cast<QMessageBox*>(watched);
    if (box && event->type() == QEvent::Show) {
      shown.push_back((box->windowTitle() + QStringLiteral(": ") + box->text()).toStdString());
      QTimer::singleShot(0, box, [box] { gui::test::ClickButton(box, QStringLiteral("确定")); });
    }
    return false;
  }
};

// The clerk sees the people whose 学历, a coded field, is 14 (硕士研究生毕业), as the sample
// person's is.
class ClerksViewByACode : public ClerksView {
 protected:
  std::string Condition() override { return "!!!!!A01__A0171 = '14'"; }
};

// He changes the person's 学历 to 21 (大学本科毕业): the refusal is an error box titled as the
// program's error boxes are, quoting the code of his condition with its meaning, as the
// form shows it; nothing is written and the editor is on 学历.
TEST_F(ClerksViewByACode, TheRefusalIsAnErrorQuotingTheCodesMeaning) {
  const std::map<std::string, std::string> tables = Tables();
  ASSERT_TRUE(SelectField("A01__A0171"));
  TypeIn("21");
  TApplication::SetExceptionHandler(nullptr);
  BoxesShown boxes;
  SaveAndCheck();
  EXPECT_EQ(boxes.shown,
            (std::vector<std::string>{"错误: “基本情况”的 学历 不符合您的浏览权限（学历 = '14'（硕士研究生毕业）），"
                                      "保存后您将不能再看到这条记录，不能保存"}));
  EXPECT_TRUE(script.Messages().empty()) << script.Messages()[0];
  EXPECT_TRUE(Tables() == tables);
  EXPECT_EQ(Form()->CurrentFieldName(), "A01__A0171");
}

// The clerk sees the people who have a 人员编号, a field the form has no cell of, and whose
// 学历 is 14.
class ClerksViewByTwoFields : public ClerksView {
 protected:
  std::string Condition() override { return "!!!!!A01__A0100 <> '' .AND. A01__A0171 = '14'"; }
};

// He changes 学历 to 21 and goes on to 专业技术职务: the refusal names the condition, and the
// editor goes back to 学历, the first field the condition reads that the form has a cell
// of, with what he typed.
TEST_F(ClerksViewByTwoFields, TheEditorGoesToTheFirstFieldTheConditionReadsOnTheForm) {
  const std::map<std::string, std::string> tables = Tables();
  ASSERT_TRUE(SelectField("A01__A0171"));
  TypeIn("21");
  ASSERT_TRUE(SelectField("A01__A0177"));
  SaveAndCheck();
  EXPECT_EQ(errors, (std::vector<std::string>{
                        "“基本情况”的记录不符合您的浏览权限（人员编号 <> '' .AND. 学历 = '14'（硕士研究生毕业）），"
                        "保存后您将不能再看到这条记录，不能保存"}));
  EXPECT_TRUE(Tables() == tables);
  EXPECT_EQ(Form()->CurrentFieldName(), "A01__A0171");
  auto* line = dynamic_cast<QLineEdit*>(Form()->Editor());
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->text().toStdString(), "21");
}

}  // namespace
}  // namespace sample_test
