// The dialogs of the grid's tools driven offscreen on the sample.
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <cerrno>
#include <filesystem>
#include <functional>

#include "base/fileenv.h"
#include "base/testdialogs.h"
#include "controls/ui/pickers.h"
#include "controls/document.h"
#include "controls/ui/autonumdlg.h"
#include "controls/ui/dbedits.h"
#include "controls/ui/docdlg.h"
#include "controls/ui/excelimportdlg.h"
#include "controls/ui/griddialogs_test_support.h"
#include "controls/ui/gridtooldlgs.h"
#include "controls/ui/referdlgs.h"
#include "controls/ui/rtfdlg.h"
#include "controls/ui/sampletree_fixture.h"
#include "data/codebase.h"
#include "db/clientdataset.h"

namespace {

using sample_test::SampleTree;

// File names are appended to this directly, so the macro's value has to bring its own trailing
// separator.
const std::string Data = GRIDTOOLS_TESTDATA;

// Adds to the sample tree a lookup of nodes by alias, a search through the recorded messages, and
// grid dialogs that record what they are asked and reply with a preset answer.
class GridToolDialogs : public SampleTree {
 protected:
  TClientDS* Node(const std::string& alias) { return db.Root()->FindByAlias(alias); }
  // Looks for text as a part of a recorded message in the form "caption:text". Messages from
  // earlier steps of a test are found too, so a check proves something new only if its text has
  // not come up before.
  bool Shown(const std::string& text) {
    for (const std::string& m : dialogs.CaptionedMessages())
      if (m.find(text) != std::string::npos) return true;
    return false;
  }
  grid_test::TAskedGridDialogs gridDialogs;
};

// Walks one dialog through both refusals and then through acceptance, and uses the accepted
// choices for a real run. Item 1 lacks a field first; item 4 then lacks a condition.
TEST_F(GridToolDialogs, TheStatisticsDialogKeepsItsErrorsOpen) {
  TSimpleTotalDlg dlg(gridDialogs, dialogs);
  dlg.SetClientDS(Node("年度考核"));
  EXPECT_FALSE(dlg.FieldList().isEnabled());
  dlg.SetItemIndex(1);
  ASSERT_TRUE(dlg.FieldList().isEnabled());
  dlg.FieldList().clearSelection();
  // Clearing the selection alone can leave a current row behind, so both are reset to make sure
  // that no field counts as chosen.
  dlg.FieldList().setCurrentRow(-1);
  EXPECT_FALSE(dlg.Confirm());
  EXPECT_TRUE(Shown("简单统计:请选择统计字段"));
  dlg.FieldList().SetSelectedFieldNames("A15__A1521");
  ASSERT_NE(dlg.Field(), nullptr);
  dlg.SetItemIndex(4);
  // The field picked under item 1 no longer counts, because item 4 switches the list off.
  EXPECT_EQ(dlg.Field(), nullptr);
  EXPECT_FALSE(dlg.Confirm());
  EXPECT_TRUE(Shown("简单统计:百分比统计必须输入筛选条件"));
  dlg.SetCondition("A15__A1517 = '1'");
  EXPECT_TRUE(dlg.Confirm());
  EXPECT_EQ(dlg.result(), QDialog::Accepted);

  // The run under the progress dialog, and its result.
  TStatistics s(Node("年度考核"), StatisticsKindOfItem(dlg.ItemIndex()), dlg.Field(), dlg.Condition());
  std::string error;
  // The null parent is enough here: the nested event loop runs the steps by itself and returns
  // when the last one is done.
  EXPECT_TRUE(RunNodeOperation(s, nullptr, error)) << error;
  EXPECT_TRUE(s.Completed());
  EXPECT_NE(s.ResultText().find("比例为：40.00%"), std::string::npos);
  EXPECT_FALSE(Shown("LSupply"));
}

// A15__A1521 belongs to the index, so the question comes before the other checks and the No keeps
// the dialog open. The second field is not in the index and goes straight to the check for a
// missing expression.
TEST_F(GridToolDialogs, TheBatchModifyDialogChecksAnIndexFieldLikeAnyOther) {
  TGetBatchModifyDlg dlg(gridDialogs, dialogs);
  dlg.SetClientDS(Node("年度考核"));
  EXPECT_EQ(dlg.ConditionText(), "(.T.)");
  dlg.FieldList().SetSelectedFieldNames("A15__A1521");
  dlg.FieldClicked();
  ASSERT_NE(dlg.Field(), nullptr);
  // The recording dialogs answer No to the index question.
  EXPECT_FALSE(dlg.Confirm());
  EXPECT_TRUE(Shown("批量替换参数:请选择非索引字段。"));
  dlg.FieldList().SetSelectedFieldNames("A15__A1524");
  dlg.FieldClicked();
  EXPECT_FALSE(dlg.Confirm());
  EXPECT_TRUE(Shown("批量替换参数:请输入替换表达式."));
  // Set after the field was chosen, since choosing another field clears the value. The condition
  // still has its initial "(.T.)", so the value was the last thing missing.
  dlg.SetValueText("'示例单位'");
  EXPECT_TRUE(dlg.Confirm());
}

// The conditions and the replacing value are asked of the grid dialogs given, over the
// node with its supplier's system variables; a cancel keeps the text.
TEST_F(GridToolDialogs, TheExpressionsAreAskedOfTheGivenDialogs) {
  TClientDS* node = Node("年度考核");
  TSimpleTotalDlg total(gridDialogs, dialogs);
  total.SetClientDS(node);
  total.SetCondition("A15__A1517 = '1'");
  TGetBatchModifyDlg modify(gridDialogs, dialogs);
  modify.SetClientDS(node);
  modify.FieldList().SetSelectedFieldNames("A15__A1524");
  // The field has to be chosen before the value text is set, because the choice clears it, and
  // before the cases are built, because one of them reads the field's type.
  modify.FieldClicked();
  ASSERT_NE(modify.Field(), nullptr);
  modify.SetValueText("'示例单位'");
  // The text is held as a function so that it is read afresh after each edit; the expected types
  // are worked out once, when the table is built.
  struct Case {
    const char* name;
    QWidget* parent;
    std::function<void()> edit;
    std::function<std::string()> text;
    TExprValueTypes types;
  };
  const Case cases[] = {
      {"statistics condition", &total, [&] { total.EditCondition(); }, [&] { return total.Condition(); },
       ExprTypeBit(evtLogical)},
      {"replacing value", &modify, [&] { modify.EditValue(); }, [&] { return modify.ValueText(); },
       ExprTypeBit(FieldTypeToExprType(modify.Field()->DataType()))},
      {"modify condition", &modify, [&] { modify.EditCondition(); }, [&] { return modify.ConditionText(); },
       ExprTypeBit(evtLogical)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string before = c.text();
    gridDialogs.Asked.clear();
    // An empty Answer plays the cancelled dialog, so the first edit must leave the text alone. The
    // second edit gets an answer and must take it over.
    gridDialogs.Answer.reset();
    c.edit();
    EXPECT_EQ(c.text(), before);
    gridDialogs.Answer = "A15__A1521 > 0";
    c.edit();
    EXPECT_EQ(c.text(), "A15__A1521 > 0");
    ASSERT_EQ(gridDialogs.Asked.size(), 2u);
    // The first of the two questions is the cancelled one. It must have carried the old text, the
    // owning dialog as parent, and the node with its own supplier.
    const grid_test::TAskedGridDialogs::TAsked& asked = gridDialogs.Asked[0];
    EXPECT_EQ(asked.Parent, c.parent);
    EXPECT_EQ(asked.Node, node);
    EXPECT_EQ(asked.Types, c.types);
    EXPECT_EQ(asked.Text, before);
    EXPECT_EQ(asked.Supplier, &node->Supplier());
  }
}

// Follows the position grid from a field's length to its saved settings: one row per byte, rows
// counted from 1, with the kind in column 1 and its detail in column 2. The steps build on each
// other, so rows 1 and 13 set early on are what the exported file is checked for at the end.
TEST_F(GridToolDialogs, ThePositionTableAsksForTheDetailsOfAKind) {
  TClientDS* a79 = Node("家庭成员及社会关系");
  a79->SetLinked(false);
  TFrm_DoAutoNum dlg(db.Supplier(), dialogs);
  dlg.SetDataSet(a79->GetDataSet());
  dlg.SetIndexFieldNames("A79__A0100;A79__A7900");
  dlg.SelectField("A79__A7904");  // 姓名, 20 bytes
  TAutoNum_SetBitType* grid = dlg.Grid();
  ASSERT_NE(grid, nullptr);
  // The field holds 20 bytes, so the grid has 20 rows and the last one is labelled "20".
  EXPECT_EQ(grid->Count(), 20);
  EXPECT_EQ(grid->CellText(20, 0), "20");
  EXPECT_EQ(grid->CellText(1, 1), "自动编号");
  EXPECT_THROW(grid->SetCount(0), Exception);

  // A cancelled character dialog leaves the kind as it was.
  dlg.AskCharacter = [](char&) { return false; };
  try {
    grid->EditKind(1, "指定字符");
    // FAIL returns from the test instead of throwing, so the catch below cannot swallow it.
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "没有输入指定的字符");
  }
  EXPECT_EQ(grid->CellText(1, 1), "自动编号");
  dlg.AskCharacter = [](char& c) {
    c = ' ';
    return true;
  };
  grid->EditKind(1, "指定字符");
  // A space would be invisible in the cell, so it is shown by name.
  EXPECT_EQ(grid->CellText(1, 2), "(空格)");
  try {
    grid->EditKind(2, "别的");
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "无效类型 别的");
  }

  // Sequential from row 13 for a source of 10 bytes from its first: rows 13 to 20.
  dlg.AskField = [](std::string& field, int& position, bool& sequential) {
    field = "A79__A7914";  // 80 bytes
    position = 75;
    sequential = true;
    return true;
  };
  // The source has 80 bytes, so positions 75 to 80 fill rows 13 to 18. Row 19 would need position
  // 81 and keeps its automatic numbering.
  grid->EditKind(13, "来源于字段");
  EXPECT_EQ(grid->CellText(13, 2), "字段 A79__A7914 的第 75 位");
  EXPECT_EQ(grid->CellText(18, 2), "字段 A79__A7914 的第 80 位");
  EXPECT_EQ(grid->CellText(19, 1), "自动编号");

  // The group fields are always the first fields of the index.
  dlg.SetGroupChecked(1, true);
  // Checking the second field brought in the first as well, and unchecking the first below drops
  // both, so the group stays an unbroken run from the start of the index.
  EXPECT_EQ(dlg.GroupFields(), "A79__A0100;A79__A7900");
  dlg.SetGroupChecked(0, false);
  EXPECT_EQ(dlg.GroupFields(), "");

  // Settings to a file and back, into a shorter field.
  const std::string file = dir + "name.ANM";
  dlg.StartValue().setValue(12);
  dlg.ExportSettings(file);
  dlg.SelectField("A79__A7914");
  // Moved away from the exported 12, so that finding 12 again proves that the import set it.
  dlg.StartValue().setValue(1);
  dlg.ImportSettings(file);
  // The grid takes its 20 positions from the file, although the field now selected has 80 bytes.
  EXPECT_EQ(dlg.Grid()->Count(), 20);
  EXPECT_EQ(dlg.StartValue().value(), 12);
  EXPECT_EQ(dlg.Grid()->CellText(1, 2), "(空格)");
  EXPECT_EQ(dlg.Grid()->CellText(13, 2), "字段 A79__A7914 的第 75 位");

  // A file whose source position lies outside its field is refused.
  std::string bytes = DefaultFileEnv().ReadFile(file);
  const std::string anchor = "A79__A7914";
  const std::size_t at = bytes.find(anchor);
  ASSERT_NE(at, std::string::npos);
  bytes[at - 8] = 90;  // the source position before the name: 90 > 80
  // One byte differs from a file that was just imported successfully, so the refusal comes from
  // the changed position and not from the format.
  DefaultFileEnv().ReplaceFile(file, bytes);
  EXPECT_THROW(dlg.ImportSettings(file), Exception);
}

TEST_F(GridToolDialogs, AllFixedPositionsNumberNothing) {
  TClientDS* a79 = Node("家庭成员及社会关系");
  a79->SetLinked(false);
  TFrm_DoAutoNum dlg(db.Supplier(), dialogs);
  dlg.SetDataSet(a79->GetDataSet());
  dlg.SelectField("A79__A7901");
  // Rows are counted from 1, so the loop runs up to and including Count.
  for (int r = 1; r <= dlg.Grid()->Count(); ++r) dlg.Grid()->EditKind(r, "固定不动");
  EXPECT_FALSE(dlg.Confirm());
  EXPECT_TRUE(Shown("因为所有的编码位都固定不动，所以就不用自动编号了"));
}

// Takes one dialog from manual mapping through automatic mapping to the code check. No record is
// imported: the first start fails on the row range and the second is declined.
TEST_F(GridToolDialogs, TheImportDialogMapsAndImports) {
  TClientDS* a79 = Node("家庭成员及社会关系");
  a79->SetLinked(false);
  TFrm_ImportExcelToDB dlg(db.Supplier(), db.Dictionary(), GetCodeBase(), dialogs);
  dlg.SetTableName("A79");
  dlg.SetTableCaption("家庭成员及社会关系");
  EXPECT_EQ(dlg.windowTitle().toStdString(), "从Excel转入数据到数据库  -  家庭成员及社会关系");
  dlg.SetDataSet(a79->GetDataSet());
  dlg.OpenExcelFile(Data + "family.xlsx");
  // Column 1 for the first field, then the next field comes with the next column.
  dlg.AddMapping();
  // A mapping reads "field = column". Adding it also moves the column box on from 1 to 2.
  EXPECT_EQ(dlg.MappingList().item(0)->text().toStdString(), "人员编号 = 1");
  EXPECT_EQ(dlg.ColumnBox().value(), 2);
  dlg.ConstantChoice().setChecked(true);
  try {
    dlg.AddMapping();
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "请输入常量值");
  }
  dlg.ConstantEdit().setText(" 男 ");
  dlg.AddMapping();
  // A constant is marked by a colon, and the blanks around it are trimmed. It lands on the second
  // field, so the refused attempt before it used up no field.
  EXPECT_EQ(dlg.MappingList().item(1)->text().toStdString(), "序号 = :男");
  dlg.MappingList().setCurrentRow(1);
  dlg.RemoveMapping();
  EXPECT_EQ(dlg.MappingList().count(), 1);

  dlg.AutoMap();
  EXPECT_EQ(dlg.MappingList().count(), 7);
  // An end row of 1 lies before the start row, which must raise the error before the question is
  // asked.
  dlg.EndBox().setValue(1);
  try {
    dlg.StartImport();
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "终止行号应该不小于起始行号");
  }
  dlg.EndBox().setValue(6);
  dlg.StartImport();  // the question is answered No: nothing happens
  EXPECT_EQ(a79->GetDataSet()->RecordCount(), 4);
  // Checking the codes needs no import: it reads the sheet through the mappings and writes unknown
  // meanings to the log.
  dlg.CheckCodes();
  EXPECT_NE(dlg.LogMemo().toPlainText().toStdString().find("不存在含义为 表弟 的代码"), std::string::npos);
  dlg.SaveLog(dir + "log.txt");
  EXPECT_NE(DefaultFileEnv().ReadFile(dir + "log.txt").find("\r\n"), std::string::npos);
}

// Every dialog that writes a file the user chose writes it through the file layer it was
// given: with that layer refusing to create files, the failure reaches the user (a box of
// the dialog, or raised to the program's guard) and nothing reaches the disk.
TEST_F(GridToolDialogs, TheDialogsWriteTheChosenFileThroughTheFileLayerGiven) {
  TClientDS* a79 = Node("家庭成员及社会关系");
  a79->SetLinked(false);
  TKXClientDataSet docs;
  docs.FieldDefs().Add("DOC", ftBlob);
  docs.FieldDefs().Add("R", ftFmtMemo);
  docs.CreateDataSet();
  // One record is enough: a text document for the document dialog, and an empty rich text field
  // for the editor.
  docs.AppendRecord({Variant::FromBytes(MakeDocumentBlob(".txt", "公文正文", {})), Variant::Null()});
  const auto chooser = [](const std::string& path) {
    // The path is captured by value because the returned function is called after chooser has
    // ended.
    return [path](QWidget*, bool, const std::string&, const std::string&) { return path; };
  };
  const auto click = [](QWidget& dlg, const QString& text) {
    // Finds the button by its visible text, as a user would. A missing button is recorded as a
    // failure without ending the test.
    for (QPushButton* b : dlg.findChildren<QPushButton*>())
      if (b->text() == text) return b->click();
    ADD_FAILURE() << "no button " << text.toStdString();
  };
  TRecordedDialogs boxes;
  // Questions are answered Yes here, unlike with the fixture's own dialogs, so that a question
  // cannot stop a case before it reaches the file.
  boxes.DefaultAnswer = true;
  struct Case {
    const char* what;
    const char* file;
    std::function<void(const std::string& path)> write;
    const char* caption;  // of the box that shows the failure; null: raised
  };
  const Case cases[] = {
      {"auto-number settings", "settings.ANM",
       [&](const std::string& path) {
         TFrm_DoAutoNum dlg(db.Supplier(), boxes);
         dlg.SetDataSet(a79->GetDataSet());
         dlg.SelectField("A79__A7904");
         dlg.ChooseFile = chooser(path);
         click(dlg, "导出");
       },
       "自动编号"},
      {"import log", "log.txt",
       [&](const std::string& path) {
         TFrm_ImportExcelToDB dlg(db.Supplier(), db.Dictionary(), GetCodeBase(), boxes);
         dlg.SetTableName("A79");
         dlg.SetDataSet(a79->GetDataSet());
         dlg.OpenExcelFile(Data + "family.xlsx");
         dlg.AutoMap();
         dlg.EndBox().setValue(6);
         dlg.ChooseFile = chooser(path);
         // The check of the codes is started through its menu action, and its log goes to the file
         // named by ChooseFile.
         for (QAction* a : dlg.findChildren<QAction*>())
           if (a->text() == "检验Excel表格中代码字段(&E)") a->trigger();
       },
       "从Excel转入"},
      {"expression file", "condition.exp",
       [&](const std::string& path) {
         QPlainTextEdit memo;
         memo.setPlainText("A79__A7904='李'");
         gui::SaveExprFile(env, memo, path);
       },
       nullptr},
      {"document", "saved.txt",
       [&](const std::string& path) {
         TGetDocDlg dlg(env);
         dlg.SetField(*static_cast<TBlobField*>(docs.FieldByName("DOC")));
         dlg.ExtractDocument(path);  // what "保存" does with the file chosen
       },
       nullptr},
      {"rich text", "resume.rtf",
       [&](const std::string& path) {
         TDBRichEditDlg dlg(env);
         dlg.EditSource().SetDataSet(&docs);
         dlg.Editor().SetDataField("R");
         dlg.ChooseSaveFile = [&] { return path; };
         dlg.FileSaveAs();
         dlg.Editor().SetDataSource(nullptr);
       },
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir + c.file;
    boxes.Clear();
    // The hook returns an error number for a file step, and 0 lets the step go on. Just the
    // creation fails, with EIO, so reads such as the one of the workbook still work.
    env.SetHook([](int, TFileStep step, const std::string&) { return step == TFileStep::Create ? EIO : 0; });
    std::string raised;
    try {
      c.write(path);
    } catch (const std::exception& e) {
      raised = e.what();
    }
    // Removed before the checks, so that the second write below meets a working file layer.
    env.SetHook(nullptr);
    EXPECT_FALSE(std::filesystem::exists(path));
    if (c.caption) {
      // A dialog that shows the failure in a box must not raise it as well, or the user would be
      // told twice.
      EXPECT_EQ(raised, "");
      ASSERT_FALSE(boxes.Boxes.empty());
      // Earlier boxes may be questions or notices, so the failure is expected in the last one.
      const TRecordedDialogs::TBox& shown = boxes.Boxes.back();
      EXPECT_EQ(shown.Caption, c.caption);
      EXPECT_EQ(shown.Kind, TMsgKind::Error);
      EXPECT_FALSE(shown.Text.empty());
    } else {
      EXPECT_FALSE(raised.empty());
    }
    // The same dialog with the layer working writes the file.
    c.write(path);
    // The case's function builds its dialog anew on each call, so nothing left from the refused
    // attempt helps this one.
    EXPECT_TRUE(std::filesystem::exists(path));
  }
}

}  // namespace
