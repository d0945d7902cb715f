// The ordinary user's way back from a removal he may not make: the sample's clerk without
// the right to delete schools (学历学位) and appraisals (年度考核). The check names each
// stored row it would delete, shows the row still on the form, and asks whether to put the
// rows back as they are stored; 否 leaves the form as it is, 是 puts them back and the
// check goes on.
#include "app/ui/mainwindow_fixture.h"

namespace sample_test {
namespace {

const std::string kPutBack = "\r\n\r\n是否将这些记录恢复为已存储的内容？";

class ClerksWayBack : public ProgramForm {
 protected:
  void BeforeStart() override {
    PresetClerksLogin(dir);
    SetHisDeleteRight(mayDelete);
  }
  void SetUp() override {
    ProgramForm::SetUp();
    Open();
  }
  void Open() {
    OpenProgram();
    ASSERT_NE(Form(), nullptr);
    ASSERT_EQ(data->Data->Supplier().UserName(), "clerk");
    ActivateWindow();
  }
  // His right to delete schools and appraisals, set while the program is not running.
  void SetHisDeleteRight(bool may) {
    SetDeleteRight("clerk", {"A08", "A15"}, may);
    StopSupplier();
  }
  // Ends the program and starts it again on the folder, his right to delete set anew.
  void StartAgain(bool may) {
    StartDataAgain([&] { SetHisDeleteRight(may); });
    Open();
  }
  TDataSet& Copy(const std::string& list) {
    TDataStorer* store = Form()->DataStorer();
    return *store->DataSets(store->IndexOfTitle(list));
  }
  // A field's values in a list's working copy (its blank row not counted).
  std::vector<std::string> Column(const std::string& list, const std::string& field) {
    TDataSet& copy = Copy(list);
    std::vector<std::string> out;
    for (copy.First(); !copy.Eof(); copy.Next())
      if (copy.FieldByName(kBlankFlagField)->AsInteger() != kBlankRowFlag) out.push_back(copy.FieldByName(field)->AsString());
    return out;
  }
  int EditorRecord() { return Form()->CellRects()[static_cast<std::size_t>(Form()->CellIndex())].RecordIndex; }
  std::map<std::string, std::string> Tables() { return FolderBytes(dir + "LCLUser/"); }

  bool mayDelete = false;  // his right when the program first starts
};

// He changes a stored 考核年度 from 2022 to 2019: the check names the row and its stored
// year with the editor on it. 否: nothing is written and the form keeps 2019; 是: the
// row takes 2022 again, the check passes, and the tables are as they were.
TEST_F(ClerksWayBack, AStoredYearChangedIsNamedAndComesBackOnYes) {
  const auto tables = Tables();
  ASSERT_EQ(Column("年度考核", "A15__A1521"), (std::vector<std::string>{"2021", "2022", "2023", "2024", "2025"}));
  ASSERT_TRUE(SelectCellOf("A15__A1521", 1));
  TypeIn("2019");
  ASSERT_TRUE(SelectCellOf("A15__A1517", 3));
  const int page = Form()->PageIndex();
  SaveAnswering({true});
  EXPECT_TRUE(errors.empty()) << errors[0];
  EXPECT_EQ(script.Questions(),
            (std::vector<std::string>{mainwin_text::SavedAskCheck,
                                      "没有删除“年度考核”记录的权限：\r\n年度考核 第2行 考核年度 原为 2022" + kPutBack}));
  EXPECT_TRUE(script.Messages().empty()) << script.Messages()[0];
  EXPECT_EQ(Form()->CurrentFieldName(), "A15__A1521");
  EXPECT_EQ(EditorRecord(), 1);
  EXPECT_EQ(Column("年度考核", "A15__A1521"), (std::vector<std::string>{"2021", "2019", "2023", "2024", "2025"}));
  EXPECT_TRUE(window->Sheet()->Modified());
  EXPECT_EQ(Tables(), tables);

  SaveAnswering({true, true});
  EXPECT_TRUE(errors.empty()) << errors[0];
  EXPECT_EQ(script.Questions().size(), 2u);
  EXPECT_EQ(script.Messages(), (std::vector<std::string>{mainwin_text::DataValid}));
  EXPECT_EQ(Column("年度考核", "A15__A1521"), (std::vector<std::string>{"2021", "2022", "2023", "2024", "2025"}));
  EXPECT_FALSE(window->Sheet()->Modified());
  EXPECT_EQ(Tables(), tables);
  EXPECT_EQ(Form()->CurrentFieldName(), "A15__A1521");
  EXPECT_EQ(EditorRecord(), 1);
  EXPECT_EQ(Form()->PageIndex(), page);
}

// A report checks his data first: it asks the same, and runs once the year is back.
TEST_F(ClerksWayBack, AReportAsksTheSameAndRunsOnceTheYearIsBack) {
  const auto tables = Tables();
  ASSERT_TRUE(SelectCellOf("A15__A1521", 1));
  TypeIn("2019");
  QAction* report = window->PopupMenu1()->actions().value(0);
  ASSERT_NE(report, nullptr);
  for (const bool putBack : {false, true}) {
    SCOPED_TRACE(putBack ? "是" : "否");
    script.Clear();
    errors.clear();
    script.Answers = {putBack};
    QString shown;
    if (putBack)
      gui::test::OnNextModal([&](QWidget* modal) {
        shown = modal->windowTitle();
        modal->close();
      });
    report->trigger();
    EXPECT_TRUE(errors.empty()) << errors[0];
    EXPECT_EQ(script.Questions(),
              (std::vector<std::string>{"没有删除“年度考核”记录的权限：\r\n年度考核 第2行 考核年度 原为 2022" + kPutBack}));
    EXPECT_EQ(shown, putBack ? QStringLiteral("预览") : QString());
    EXPECT_EQ(Column("年度考核", "A15__A1521")[1], putBack ? "2022" : "2019");
    EXPECT_EQ(window->Sheet()->Modified(), !putBack);
    EXPECT_EQ(Tables(), tables);
  }
}

// The form's file holds the removal of a school he made while he still had the right,
// saved without the check (保存 → 否); started again without the right, every check would
// be refused. The check names the school; 否 leaves the form as it is; 是 puts the school
// back in its place with every stored field (学位 too, which the form has no cell of), the
// check passes, and the tables are as they were.
class ClerksWayBackWithTheRightAtFirst : public ClerksWayBack {
 protected:
  void SetUp() override {
    mayDelete = true;
    ClerksWayBack::SetUp();
  }
};
TEST_F(ClerksWayBackWithTheRightAtFirst, ASchoolRemovedInTheFormsFileComesBackWithItsDegree) {
  const auto tables = Tables();
  const std::vector<std::string> schools = Stored("A08", "A08__A0807"), degrees = Stored("A08", "A08__A0817");
  ASSERT_EQ(schools, (std::vector<std::string>{"南京市第一中学", "东南大学", "南京大学"}));
  ASSERT_EQ(degrees, (std::vector<std::string>{"", "408", "308"}));
  ASSERT_TRUE(SelectCellOf("A08__A0807", 1));
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Delete, Qt::ControlModifier);
  QApplication::sendEvent(Form()->Editor(), &press);
  QApplication::processEvents();
  SaveAnswering({false});
  ASSERT_TRUE(errors.empty()) << errors[0];
  ASSERT_EQ(Column("学历学位", "A08__A0807"), (std::vector<std::string>{"南京市第一中学", "南京大学"}));

  StartAgain(false);
  ASSERT_EQ(Column("学历学位", "A08__A0807"), (std::vector<std::string>{"南京市第一中学", "南京大学"}));
  const std::string question = "没有删除“学历学位”记录的权限：\r\n学历学位：东南大学" + kPutBack;
  SaveAnswering({true});
  EXPECT_TRUE(errors.empty()) << errors[0];
  EXPECT_EQ(script.Questions(), (std::vector<std::string>{mainwin_text::SavedAskCheck, question}));
  EXPECT_TRUE(script.Messages().empty()) << script.Messages()[0];
  EXPECT_EQ(Column("学历学位", "A08__A0807"), (std::vector<std::string>{"南京市第一中学", "南京大学"}));
  EXPECT_TRUE(window->Sheet()->Modified());
  EXPECT_EQ(Tables(), tables);

  SaveAnswering({true, true});
  EXPECT_TRUE(errors.empty()) << errors[0];
  EXPECT_EQ(script.Questions(), (std::vector<std::string>{mainwin_text::SavedAskCheck, question}));
  EXPECT_EQ(script.Messages(), (std::vector<std::string>{mainwin_text::DataValid}));
  EXPECT_EQ(Column("学历学位", "A08__A0807"), schools);
  EXPECT_EQ(Column("学历学位", "A08__A0817"), degrees);
  EXPECT_FALSE(window->Sheet()->Modified());
  EXPECT_EQ(Tables(), tables);
  // The editor stands on the school that came back.
  EXPECT_EQ(Form()->CurrentFieldName().rfind("A08__", 0), 0u) << Form()->CurrentFieldName();
  EXPECT_EQ(EditorRecord(), 1);
}

// ---- Years typed over one another: one question and one way back

// Stored years whose rows now hold other years, some of them the stored year of another
// row: putting one row back takes a year from a row whose own year is gone too. One Ctrl+S
// names every row the check needs back in one question; after 是 every one of them takes
// its stored year, the check passes and the tables are as they were.
class ClerksYearsTypedOver : public ClerksWayBack {
 protected:
  // Types the years into the rows of 年度考核 (from 0), the row and its year in turn.
  void TypeYears(const std::vector<std::pair<int, std::string>>& years) {
    for (const auto& [row, year] : years) {
      ASSERT_TRUE(SelectCellOf("A15__A1521", row));
      TypeIn(year);
    }
    ASSERT_TRUE(SelectCellOf("A15__A1517", 4));
  }
  // Ctrl+S with 是 to both questions: the question names the rows, the check passes and
  // the rows hold their stored years again.
  void SaveOnceAndExpectBack(const std::vector<std::string>& rows) {
    const auto tables = Tables();
    std::string question = "没有删除“年度考核”记录的权限：";
    for (const std::string& row : rows) question += "\r\n" + row;
    SaveAnswering({true, true});
    EXPECT_TRUE(errors.empty()) << errors[0];
    EXPECT_EQ(script.Questions(), (std::vector<std::string>{mainwin_text::SavedAskCheck, question + kPutBack}));
    EXPECT_EQ(script.Messages(), (std::vector<std::string>{mainwin_text::DataValid}));
    EXPECT_EQ(Column("年度考核", "A15__A1521"), (std::vector<std::string>{"2021", "2022", "2023", "2024", "2025"}));
    EXPECT_FALSE(window->Sheet()->Modified());
    EXPECT_EQ(Tables(), tables);
  }
};

TEST_F(ClerksYearsTypedOver, EveryYearOneHigherComesBackInOneSave) {
  TypeYears({{0, "2022"}, {1, "2023"}, {2, "2024"}, {3, "2025"}, {4, "2026"}});
  SaveOnceAndExpectBack({"年度考核 第1行 考核年度 原为 2021", "年度考核 第2行 考核年度 原为 2022",
                         "年度考核 第3行 考核年度 原为 2023", "年度考核 第4行 考核年度 原为 2024",
                         "年度考核 第5行 考核年度 原为 2025"});
  EXPECT_EQ(EditorRecord(), 0);
}

// Row 2 becomes 2019 and row 1 takes row 2's stored year, 2022.
TEST_F(ClerksYearsTypedOver, ARowThatTookTheYearOfAnotherComesBackWithIt) {
  TypeYears({{1, "2019"}, {0, "2022"}});
  SaveOnceAndExpectBack({"年度考核 第1行 考核年度 原为 2021", "年度考核 第2行 考核年度 原为 2022"});
  EXPECT_EQ(EditorRecord(), 0);
}

}  // namespace
}  // namespace sample_test
