// The cell-content pages over a full report of the sample person, and the dialog that
// hosts them.
#include "report/ui/contentpanels.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>
#include <QSpinBox>
#include <QTextEdit>

#include "base/inifile.h"
#include "base/testdialogs.h"
#include "controls/ui/dbpicture.h"
#include "controls/ui/pickers.h"
#include "controls/ui/fieldpickdlg.h"
#include "data/dbtree.h"
#include "report/fullreport.h"
#include "report/textout.h"
#include "report/ui/contentdlg.h"
#include "report/ui/exprdlg.h"
#include "report/ui/lineformatpanel.h"
#include "controls/ui/sampletree_fixture.h"
#include "data/suppliertest_support.h"
#include "base/fileenv.h"

namespace {

using namespace gui;

// Calls fn once and returns the what() text of the std::exception it throws, or "(no error)" when
// it returns normally. A successful Apply passed in here therefore does change the cell. An
// exception of another type passes through to the test framework.
std::string MessageOf(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

// Gives each test a fresh full report over db.Root() with one captioned cell, so that a panel's
// SetCell has a cell whose report leads to a dataset node. The tests then compare the cell's
// content before and after Apply.
class ContentPanels : public sample_test::SampleTree {
 protected:
  void SetUp() override {
    SampleTree::SetUp();
    report = TEasyReport::Create<TFullReport>(2100, 2970);
    // The expression and dataset pages get their fields from the report's node, so the data source
    // is set before any panel sees the cell.
    report->DataSource().SetClientDS(db.Root());
    TRptCustomGrid* grid = report->FullForm().GridPage(0);
    cell = grid->NewCell();
    cell->SetBoundsRect(TRect{100, 100, 600, 200});
    grid->Add(cell);
    // The cell's text format, which every new content keeps.
    TCaptionContent cap(cell);
    cap.SetCaption("x");
    cap.SetAlignment(TextAlignment(1, 1));
    // 6 is binary 110, which leaves bit 0 clear. The wrap box sets that bit, so checking it later
    // turns 6 into 7.
    cap.SetOptions(6);
    TFontRecord font;
    font.Name = "黑体";
    font.Size = 14;
    cap.SetFontRecord(font);
    // cap goes out of scope with SetUp while the tests go on reading cell->Content(), so they
    // depend on the cell holding a content of its own.
    cell->SetContent(&cap);
  }
  void TearDown() override {
    // The report works on db.Root(), so it is destroyed before the base fixture tears down.
    report.reset();
    SampleTree::TearDown();
  }
  // The cell's text format is the one set up.
  void ExpectFormatKept() {
    auto* c = dynamic_cast<TCaptionContent*>(cell->Content());
    // A failed ASSERT leaves just this helper, not the calling test. It still guards the
    // dereferences below.
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->Alignment(), TextAlignment(1, 1));
    EXPECT_EQ(c->GetFontRecord().Name, "黑体");
    // The mask drops the wrap bit, so a page may change wrapping: 7 & 6 is 6 as well.
    EXPECT_EQ(c->Options() & 6, 6);
  }
  // The cell's current content as a C, or null when it is of another kind. A class derived from C
  // matches too, so a test that needs the exact kind compares ClassName(). Fetch it again after
  // each Apply, which puts in a new content.
  template <class C>
  C* Content() {
    return dynamic_cast<C*>(cell->Content());
  }

  std::unique_ptr<TFullReport> report;
  // Not owned by the fixture: it was added to the report's grid and must not be used after
  // report.reset().
  TCell* cell = nullptr;
};

// Every page with nothing filled in refuses with its own message and leaves the cell.
TEST_F(ContentPanels, EmptyPagesRefuseWithTheirMessage) {
  TRecordedDialogs boxes;
  TContentEditPanels panels{boxes, DefaultFileEnv()};
  RegisterContentEditPanels(panels);
  // Where several settings are empty, the message shows which check comes first: the barcode page
  // asks for its symbology before its field, and the two dataset pages ask for the dataset before
  // any expression. The table is written by hand, so a newly registered page needs its own row.
  const std::pair<const char*, const char*> cases[] = {
      {"TCaptionContentEditPanel", "请输入文字内容"},
      {"TRichTextContentEditPanel", "请输入格式文字内容"},
      {"TGraphicContentEditPanel", "没有图像数据"},
      {"TSysVarContentEditPanel", "请选择全程量"},
      {"TPrintDateContentEditPanel", "请选择输出格式"},
      {"TPrintTimeContentEditPanel", "请选择输出格式"},
      {"TPageNoContentEditPanel", "请选择输出格式"},
      {"TPageCountContentEditPanel", "请选择输出格式"},
      {"TLineCaptionContentEditPanel", "请输入单元格的表达式"},
      {"TDynCaptionContentEditPanel", "请输入动态标题内容"},
      {"TSimpleBodyContentEditPanel", "请输入单元格的表达式"},
      {"TSimpleBodySeqNoContentEditPanel", "请选择输出格式"},
      {"TSimpleBodySumContentEditPanel", "请输入单元格的表达式"},
      {"TSimpleBodySubArraySumContentEditPanel", "请选择单元格使用的数据库"},
      {"TFieldContentEditPanel", "选择字段"},
      {"TBarCodeFieldContentEditPanel", "请选择条形码类型"},
      {"TExprContentEditPanel", "请输入单元格的表达式"},
      {"TRecordSeqNoContentEditPanel", "请选择输出格式"},
      {"TArrayContentEditPanel", "请选择单元格使用的数据库"},
  };
  for (const auto& [name, message] : cases) {
    // The checks below share their lines across all rows, so the trace tells which page failed.
    SCOPED_TRACE(name);
    std::unique_ptr<TContentEditPanel> p(panels.Create(name, nullptr));
    ASSERT_NE(p, nullptr);
    p->SetCell(cell);
    // A caption content loads only into the text page: clear what it brought.
    if (auto* cap = dynamic_cast<TCaptionContentEditPanel*>(p.get())) cap->Memo().clear();
    EXPECT_EQ(MessageOf([&] { p->Apply(); }), message);
    // The one cell serves every row, so a page that replaced its content would also upset the rows
    // after it.
    EXPECT_EQ(cell->Content()->ClassName(), "TCaptionContent");
  }
}

TEST_F(ContentPanels, FormatPagesShowASampleAndKeepTheCellsFormat) {
  TPageNoContentEditPanel pageNo;
  pageNo.SetCell(cell);
  // Typing into the box is enough to refresh the sample, with no call to UpdateSample: %d becomes
  // the sample page number 2.
  pageNo.FormatBox().setEditText("第%d页");
  EXPECT_EQ(pageNo.SampleEdit().text(), "第2页");
  pageNo.Apply();
  ASSERT_NE(Content<TPageNoContent>(), nullptr);
  EXPECT_EQ(Content<TPageNoContent>()->Caption(), "第%d页");
  ExpectFormatKept();

  TPageCountContentEditPanel count;
  count.SetCell(cell);
  count.FormatBox().setCurrentIndex(count.FormatBox().findText("共%d页"));
  EXPECT_EQ(count.SampleEdit().text(), "共100页");
  // A page loads only its own kind.
  EXPECT_EQ(count.FormatBox().findText("共%d页"), 1);

  TRecordSeqNoContentEditPanel seq;
  seq.SetCell(cell);
  seq.FormatBox().setEditText("");
  // An empty format still shows the bare sample number, although Apply refuses it.
  EXPECT_EQ(seq.SampleEdit().text(), "2");
  EXPECT_EQ(MessageOf([&] { seq.Apply(); }), "请选择输出格式");
  seq.FormatBox().setEditText("%");  // half typed: no sample, no crash
  EXPECT_EQ(seq.SampleEdit().text(), "");

  TPrintDateContentEditPanel date;
  date.SetCell(cell);
  date.FormatBox().setEditText("yyyy'年'");
  // The panel and the test read the clock separately. With the year as the format's one changing
  // part, the two texts agree unless the year turns between the readings.
  EXPECT_EQ(date.SampleEdit().text().toStdString(), FormatDateTime("yyyy'年'", Now()));
  date.Apply();
  // A second panel on the same cell proves that the format was stored in the content and is loaded
  // back from it.
  TPrintDateContentEditPanel again;
  again.SetCell(cell);
  EXPECT_EQ(again.FormatBox().currentText(), "yyyy'年'");
  ExpectFormatKept();
}

TEST_F(ContentPanels, TheSumPageWantsARangeForAStatistic) {
  TSimpleBodySumContentEditPanel sum;
  sum.SetHost(dialogs, env);
  sum.SetCell(cell);
  // Stands in for the modal dialog: it fills in the expression and returns true, as closing with
  // OK would.
  sum.RunDialog = [](TGetExprDlg& d) {
    d.SetExpression("A01__A0101");
    return true;
  };
  sum.EditExpression();
  EXPECT_EQ(sum.Memo().toPlainText(), "A01__A0101");
  // The caption in the cell gives this page no statistic to load, so the kind is 0 and the range
  // boxes are off.
  EXPECT_FALSE(sum.Stat().Page->isEnabled());
  sum.Stat().Kinds[3]->setChecked(true);  // 合计
  EXPECT_TRUE(sum.Stat().Page->isEnabled());
  EXPECT_EQ(MessageOf([&] { sum.Apply(); }), "请选择统计范围");
  EXPECT_EQ(cell->Content()->ClassName(), "TCaptionContent");
  // Running alone is stored as StatRange 2, and the index in Kinds is the stored StatKind, here 3.
  sum.Stat().Running->setChecked(true);
  sum.Apply();
  ASSERT_NE(Content<TSimpleBodySumContent>(), nullptr);
  EXPECT_EQ(Content<TSimpleBodySumContent>()->StatKind, 3);
  EXPECT_EQ(Content<TSimpleBodySumContent>()->StatRange, 2);
  // Back to 无: the boxes are cleared and off, and the range stays 0.
  TSimpleBodySumContentEditPanel reread;
  reread.SetCell(cell);
  EXPECT_TRUE(reread.Stat().Running->isChecked());
  reread.Stat().Kinds[0]->setChecked(true);
  EXPECT_FALSE(reread.Stat().Running->isChecked());
  EXPECT_FALSE(reread.Stat().Running->isEnabled());
  // Kind 0 needs no range, so Apply passes here with both boxes clear, where kind 3 was refused.
  reread.Apply();
  EXPECT_EQ(Content<TSimpleBodySumContent>()->StatRange, 0);
  ExpectFormatKept();
}

TEST_F(ContentPanels, FieldPagesListFormatsByTypeAndReplaceABarcode) {
  TBarCodeFieldContentEditPanel bar;
  bar.SetCell(cell);
  bar.FieldBox().SetSelectedFieldName("A01__A0184");
  bar.FieldChosen();
  EXPECT_FALSE(bar.FormatBox().isEnabled());  // a string has no formats
  // The index in the box is the stored value: entry 1 comes back as Symbology() 1.
  bar.SymbologyBox().setCurrentIndex(1);
  bar.Apply();
  ASSERT_NE(Content<TBarCodeFieldContent>(), nullptr);
  EXPECT_EQ(Content<TBarCodeFieldContent>()->Symbology(), 1);

  TFieldContentEditPanel field;
  field.SetCell(cell);  // a barcode is a field content too
  EXPECT_EQ(field.FieldBox().GetSelectedFieldName(), "A01__A0184");
  field.FieldBox().SetSelectedFieldName("A01__A0111");
  field.FieldChosen();
  ASSERT_TRUE(field.FormatBox().isEnabled());
  EXPECT_EQ(field.FormatBox().count(), 6);
  field.FormatBox().setEditText("yyyy'年'm'月'd'日'");
  field.Apply();
  // The exact class name matters here: Content<TFieldContent>() would also accept the barcode
  // content that this Apply has to replace.
  ASSERT_EQ(cell->Content()->ClassName(), "TFieldContent");
  EXPECT_EQ(Content<TFieldContent>()->FieldName(), "A01__A0111");
  EXPECT_EQ(Content<TFieldContent>()->DisplayFormat(), "yyyy'年'm'月'd'日'");
  ExpectFormatKept();
}

TEST_F(ContentPanels, ExpressionAndArrayPagesCompileAndCheckTheirDataset) {
  TExprContentEditPanel expr;
  expr.SetHost(dialogs, env);
  expr.SetCell(cell);
  expr.RunDialog = [](TGetExprDlg& d) {
    d.SetExpression("A01__A0101+");  // the dialog would refuse it; the setter does too
    return true;
  };
  expr.EditExpression();
  // Any message will do, since the wording belongs to the expression compiler. What counts is that
  // Apply throws and the caption stays in the cell.
  EXPECT_NE(MessageOf([&] { expr.Apply(); }), "(no error)");
  EXPECT_EQ(cell->Content()->ClassName(), "TCaptionContent");
  expr.RunDialog = [](TGetExprDlg& d) {
    d.SetExpression("A01__A0101");
    return true;
  };
  expr.EditExpression();
  expr.Apply();
  ASSERT_NE(Content<TExprContent>(), nullptr);
  EXPECT_EQ(Content<TExprContent>()->GetValueText(), "李文博");

  TArrayContentEditPanel array;
  array.SetHost(dialogs, env);
  array.SetCell(cell);
  ASSERT_EQ(array.DataSetBox().count(), 5);
  array.DataSetBox().setCurrentIndex(array.DataSetBox().findText("家庭成员及社会关系"));
  // Records the node handed to the dialog, which must be the chosen dataset and not the report
  // node that the plain expression page uses.
  TClientDS* given = nullptr;
  array.RunDialog = [&](TGetExprDlg& d) {
    given = d.ClientDS();
    d.SetExpression("A79__A7904");
    return true;
  };
  array.EditExpression();
  EXPECT_EQ(given->AliasName(), "家庭成员及社会关系");
  // QSpinBox::setValue clamps to the box's range, so 0 must lie within that range for Apply's own
  // check to be reached.
  array.StartBox().setValue(0);
  EXPECT_EQ(MessageOf([&] { array.Apply(); }), "开始记录号不能为0");
  array.StartBox().setValue(1);
  array.EndBox().setValue(4);
  array.Apply();
  ASSERT_NE(Content<TArrayContent>(), nullptr);
  EXPECT_EQ(Content<TArrayContent>()->EndRecord(), 4);
  // Another dataset empties the expression.
  array.DataSetBox().setCurrentIndex(0);
  array.DataSetChosen();
  EXPECT_TRUE(array.Memo().toPlainText().isEmpty());
}

TEST_F(ContentPanels, TextPagesTakeFieldsPicturesAndFormattedText) {
  TCaptionContentEditPanel caption;
  caption.SetCell(cell);
  EXPECT_EQ(caption.Memo().toPlainText(), "x");
  caption.RunDialog = [](TGetFieldDlg& d) {
    d.KXFieldListBox1().setCurrentRow(1);
    return d.Confirm();
  };
  // textCursor() returns a copy, so the moved caret has to be set back. At position 0 the field
  // name lands before the existing text, giving "姓名x".
  QTextCursor c = caption.Memo().textCursor();
  c.setPosition(0);
  caption.Memo().setTextCursor(c);
  caption.InsertField();
  EXPECT_EQ(caption.Memo().toPlainText(), "姓名x");
  caption.WrapBox().setChecked(true);
  caption.Apply();
  EXPECT_EQ(Content<TCaptionContent>()->Caption(), "姓名x");
  // The 6 from SetUp plus the wrap bit: 6 | 1 = 7.
  EXPECT_EQ(Content<TCaptionContent>()->Options(), 7);
  // The field picker refuses OK without a field.
  TGetFieldDlg picker;
  picker.SetClientDS(db.Root());
  picker.KXFieldListBox1().setCurrentRow(-1);
  EXPECT_EQ(MessageOf([&] { picker.Confirm(); }), "请选择字段");

  // the panels that read or write files do it through the layer they are given
  TFaultFileEnv files{DefaultFileEnv()};
  TRichTextContentEditPanel rich;
  rich.SetHost(dialogs, files);
  rich.SetCell(cell);
  // reject() makes this runner return false, yet the text is still taken. A false result does not
  // mean "discard" for this editor.
  rich.RunDialog = [](TRichEditDlg& d) {
    d.SetRtfText("{\\rtf1 \\b 粗体\\b0  文字}");
    d.reject();  // closing the editor in any way takes its text
    return d.result() == QDialog::Accepted;
  };
  rich.EditText();
  EXPECT_NE(rich.Editor().toPlainText().indexOf("粗体"), -1);
  rich.Apply();
  ASSERT_NE(Content<TRichTextContent>(), nullptr);
  EXPECT_NE(Content<TRichTextContent>()->RtfText().find("rtf1"), std::string::npos);

  TGraphicContentEditPanel picture;
  picture.SetHost(dialogs, files);
  picture.SetCell(cell);
  QImage image(40, 20, QImage::Format_RGB32);
  image.fill(Qt::red);
  const TGraphic bmp = ImageToBitmapGraphic(image);
  const std::string path = dir + "red.bmp";
  DefaultFileEnv().ReplaceFile(path, bmp.Bytes());
  picture.LoadFile(path);
  picture.Image().resize(300, 218);
  EXPECT_EQ(picture.Image().DestRect().size(), QSize(40, 20));  // natural size fits
  picture.Image().resize(22, 22);
  // The area is square and the picture 40 by 20, so the width is the limit and the height is half
  // of it. An inner width of 20 would give 20 by 10.
  const int inner = picture.Image().contentsRect().width();
  EXPECT_EQ(picture.Image().DestRect().size(), QSize(inner, inner / 2));  // scaled, proportions kept
  picture.Apply();
  ASSERT_NE(Content<TGraphicContent>(), nullptr);
  EXPECT_EQ(Content<TGraphicContent>()->Picture.Width(), 40);
  // "另存" writes the picture through the file layer the panel was given
  files.Reset();
  const std::string copy = dir + "copy.bmp";
  picture.SaveFile(copy);
  // Equal bytes mean that the loaded picture data is saved as it was, not encoded again.
  EXPECT_EQ(DefaultFileEnv().ReadFile(copy), bmp.Bytes());
  bool seen = false;
  for (const auto& step : files.Steps()) seen = seen || step.second.find("copy.bmp") != std::string::npos;
  EXPECT_TRUE(seen);
  // a layer that fails writes nothing and says so
  files.Reset();
  // Makes the first file step fail, so the save must throw and leave no file under the target
  // name.
  files.SetHook(TFaultFileEnv::FailAt(0));
  const std::string failed = dir + "failed.bmp";
  EXPECT_THROW(picture.SaveFile(failed), std::exception);
  EXPECT_FALSE(std::filesystem::exists(failed));
}

TEST_F(ContentPanels, TheHostOpensOnTheCellsKindAndKeepsAFailedPageOpen) {
  TPageCountContent pages(cell);
  pages.SetCaption("共%d页");
  cell->SetContent(&pages);
  TRecordedDialogs boxes;
  TContentEditPanels panels{boxes, DefaultFileEnv()};
  RegisterContentEditPanels(panels);
  // Declared after panels, which it uses to create its pages, and so destroyed before it.
  TCellContentDlg dlg(cell, panels);
  ASSERT_EQ(dlg.KindList().count(), static_cast<int>(TCellContentDlg::PanelNames().size()));
  EXPECT_EQ(dlg.KindList().currentItem()->text(), "页数");
  auto* panel = dynamic_cast<TPageCountContentEditPanel*>(dlg.Panel());
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->SampleEdit().text(), "共100页");
  dlg.ChooseKind(0);
  EXPECT_EQ(dlg.Panel()->GetTitle(), "文字");
  static_cast<TCaptionContentEditPanel*>(dlg.Panel())->Memo().clear();
  // Confirm lets the page's exception out without accepting the dialog, so the same page can be
  // corrected and confirmed again below.
  EXPECT_EQ(MessageOf([&] { dlg.Confirm(); }), "请输入文字内容");
  EXPECT_NE(dlg.result(), QDialog::Accepted);
  static_cast<TCaptionContentEditPanel*>(dlg.Panel())->Memo().setPlainText("标题");
  EXPECT_TRUE(dlg.Confirm());
  EXPECT_EQ(Content<TCaptionContent>()->Caption(), "标题");
}

}  // namespace
