// The preview controls, the full report's print dialog and preview, and print runs into
// PDF files read back with pdftotext, over a small personnel tree:
// P1 (three salary rows), P2 (none), P3 (two).
#include "report/ui/fullpreview.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPrinter>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QMouseEvent>
#include <QPageSetupDialog>
#include <QScrollBar>
#include <QStatusBar>
#include <QStyle>
#include <QTableWidget>
#include <QToolButton>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "base/testzip.h"
#include "db/clientdataset.h"
#include "db/field.h"
#include "gui/application.h"
#include "gui/testsupport.h"
#include "report/caption.h"
#include "report/excel.h"
#include "report/fullreport.h"
#include "report/fullreport_test_fixture.h"
#include "report/pageranges.h"
#include "report/textout.h"
#include "report/ui/fullprintdlg.h"
#include "report/ui/papersource.h"
#include "report/ui/previewcontrols.h"

namespace {

using namespace gui;

using fullreport_test::MessageOf;

QString U(const char* s) { return QString::fromUtf8(s); }

// ---------------------------------------------------------------- controls without data

TEST(PreviewControls, TheZoomBoxTakesTypedAndChosenValues) {
  TScaleList list;
  int clicks = 0;
  list.OnClick = [&] { ++clicks; };
  EXPECT_EQ(list.currentText(), "100%");
  struct Case {
    const char* typed;
    int value;
    bool click;
    const char* shown;
  } cases[] = {
      {"150%", 150, true, "150%"}, {"5", 10, true, "10%"},     {"500", 300, true, "300%"},
      {"abc", 300, false, "300%"}, {"页宽", 0, true, "页宽"}, {"整页", -2, true, "整页"},
  };
  for (const Case& c : cases) {
    clicks = 0;
    list.setEditText(U(c.typed));
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(&list, &enter);
    EXPECT_EQ(list.ScaleValue(), c.value) << c.typed;
    EXPECT_EQ(clicks, c.click ? 1 : 0) << c.typed;
    EXPECT_EQ(list.currentText(), U(c.shown)) << c.typed;
  }
  // picked from the list
  clicks = 0;
  emit list.activated(2);
  EXPECT_EQ(list.ScaleValue(), 0);
  EXPECT_EQ(clicks, 1);
  // values outside the range are ignored
  list.SetScaleValue(75);
  list.SetScaleValue(5);
  EXPECT_EQ(list.ScaleValue(), 75);
  EXPECT_EQ(list.currentText(), "75%");
}

TEST(PreviewControls, GoToPageWheelAndPrinters) {
  TGotoPageDlg go;
  go.SetPageCount(12);
  for (int n : {0, 1, 12, 13}) {
    go.setResult(QDialog::Rejected);
    go.SetPageNo(n);
    const std::string m = MessageOf([&] { go.Button1Click(); });
    if (n == 1 || n == 12) {
      EXPECT_EQ(m, "(no error)") << n;
      EXPECT_EQ(go.result(), QDialog::Accepted) << n;
    } else {
      EXPECT_EQ(m, "无效的顺序页号") << n;
    }
  }

  TWheelScrollBox box;
  auto* tall = new QWidget;
  tall->resize(100, 5000);
  box.setWidget(tall);
  box.resize(100, 100);
  box.verticalScrollBar()->setSingleStep(8);
  box.verticalScrollBar()->setValue(1000);
  box.DoMouseWheel(120);
  EXPECT_EQ(box.verticalScrollBar()->value(), 992);
  box.WheelMultiplier = 10;
  box.DoMouseWheel(120);
  EXPECT_EQ(box.verticalScrollBar()->value(), 912);

  TPrintersComboBox printers;
  ASSERT_GE(printers.count(), 1);
  EXPECT_EQ(printers.itemText(printers.count() - 1), TPrintersComboBox::PdfFileEntry());
  printers.setCurrentIndex(printers.count() - 1);
  EXPECT_TRUE(printers.IsPdfFile());
  EXPECT_EQ(printers.PrinterName(), "");
  struct {
    QPrinter::PrinterState state;
    const char* text;
  } states[] = {{QPrinter::Idle, "就绪"}, {QPrinter::Active, "忙"}, {QPrinter::Aborted, "错误"}, {QPrinter::Error, "错误"}};
  for (const auto& s : states) EXPECT_EQ(PrinterStateText(s.state), U(s.text));
  EXPECT_EQ(PrinterFacts("").Status, U("就绪"));
}

TEST(PreviewControls, FittingZoomsAreClamped) {
  const int bar = 16;
  // A4 portrait in 800 x 600 at 96 dpi: the page-height fit is the smaller
  const int page = FitScale(-2, 2100, 2970, 800, 600, 96, bar);
  EXPECT_EQ(page, FitScale(-1, 2100, 2970, 800, 600, 96, bar));
  EXPECT_EQ(page, 49);
  EXPECT_EQ(FitScale(0, 2100, 2970, 800, 600, 96, bar), (752 - bar) * 100 / 793);
  // a window under 48 pixels, or a tiny page in a large one
  EXPECT_EQ(FitScale(-2, 2100, 2970, 40, 30, 96, bar), 10);
  EXPECT_EQ(FitScale(0, 100, 100, 4000, 4000, 96, bar), 300);
}

// A printer whose driver reports the papers it is given.
class StandInPapers : public TPaperSource {
 public:
  std::vector<TDriverPaper> Papers(const std::string& device, const std::string&, const std::string&) override {
    return device == "打印机甲" ? papers : std::vector<TDriverPaper>{};
  }
  std::vector<TDriverPaper> papers;
};

// The paper box lists the printer's portrait papers with their names cut to what the
// driver's name field holds (63 bytes of stored text), never inside a character.
TEST(PreviewControls, PaperNamesAreCutToTheDriversNameField) {
  const std::string chinese40 = [] {
    std::string s;
    for (int i = 0; i < 40; ++i) s += "纸";
    return s;
  }();
  StandInPapers source;
  source.papers = {{"A4", 9, 2100, 2970},
                   {std::string(70, 'L'), 256, 1000, 1000},
                   {chinese40, 257, 1100, 1100},
                   {"x" + chinese40, 258, 1200, 1200}};
  {
    QPrinter printer;
    TPrintDlg d(printer);
    d.SetPaperSource(&source);
    d.Printers()->insertItem(0, U("打印机甲"));
    d.Printers()->setCurrentIndex(0);
    d.SetPaperSize(2100, 2970);
    d.PrintersComboBox1Click();
    std::vector<std::string> names;
    for (int i = 0; i < d.PaperBox()->count(); ++i) names.push_back(d.PaperBox()->itemText(i).toStdString());
    const std::string chinese31 = chinese40.substr(0, 31 * 3);  // 62 bytes stored
    EXPECT_EQ(names, (std::vector<std::string>{"A4", std::string(63, 'L'), chinese31, "x" + chinese31}));
    EXPECT_EQ(d.PaperBox()->currentText(), "A4") << "the report's page chooses its paper";
  }
}

// "设置" takes the paper and orientation chosen in the system's page setup; the paper box
// shows the paper when the list has it.
TEST(PreviewControls, TheSetupButtonTakesWhatThePageSetupChose) {
  QPrinter printer;
  TPrintDlg d(printer);
  d.SetPaperSize(2100, 2970);
  struct Case {
    QPageSize::PageSizeId size;
    QPageLayout::Orientation orientation;
    int width, height;  // as the paper lies
    const char* paper;  // shown in the paper box
  } cases[] = {
      {QPageSize::A5, QPageLayout::Landscape, 2100, 1480, ""},
      {QPageSize::A4, QPageLayout::Portrait, 2100, 2970, "A4"},
      {QPageSize::A4, QPageLayout::Landscape, 2970, 2100, "A4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    int shown = 0;
    d.ExecPageSetup = [&](QPageSetupDialog& setup) {
      ++shown;
      EXPECT_EQ(setup.printer(), &printer);
      printer.setPageSize(QPageSize(c.size));
      printer.setPageOrientation(c.orientation);
      return int(QDialog::Accepted);
    };
    d.Button3Click();
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(d.PaperWidth(), c.width);
    EXPECT_EQ(d.PaperHeight(), c.height);
    EXPECT_EQ(d.Landscape(), c.orientation == QPageLayout::Landscape);
    EXPECT_EQ(d.PaperBox()->currentText(), U(c.paper));
  }
}

// ---------------------------------------------------------------- over a tree

class Preview : public fullreport_test::FullReportOverTree {
 protected:
  gui::TBitmapTextMeasuring textMeasuring;
  void ExtraDescriptions() override {
    TreeFolder::ExtraDescriptions();
    TKXClientDataSet ds;
    ds.FieldDefs().Add("ReportName", ftString, 40);
    ds.FieldDefs().Add("ReportType", ftInteger, 0);
    ds.FieldDefs().Add("ReportFormat", ftBlob, 0);
    ds.FieldDefs().Add("DynTitle", ftMemo, 0);
    ds.CreateDataSet();
    ds.Append();
    ds.FieldByName("ReportName")->SetAsString("人员表");
    ds.FieldByName("ReportType")->SetAsInteger(200);
    ds.FieldByName("DynTitle")->SetAsString("单位=旧单位\r\n");
    ds.Post();
    ds.MergeChangeLog();
    TMemoryStream packet;
    ds.SaveToStream(packet);
    TFaultFileEnv quick{DefaultFileEnv()};
    quick.SetSyncEnabled(false);
    quick.ReplaceFile(SysFile("L_Report"), packet.Bytes());
  }

  void SetUp() override {
    FullReportOverTree::SetUp();
    report->SetTextMeasuring(&textMeasuring);
    report->ReportName = "人员表";
    // a grid page with the name, a list of salary notes with one row per page, a grid
    // page: P1 has 5 output pages, P2 3, P3 4
    TFullReportForm& f = report->FullForm();
    TEmbedColumnar* list = f.AddEmbeddedListPage();
    f.AddGridPage();
    auto field = std::make_unique<TFieldContent>(f.GridPage(0)->GetCell(0));
    TFieldContent* name = field.get();
    f.GridPage(0)->GetCell(0)->AdoptContent(std::move(field));
    name->SetFieldName("A01__A0101");
    list->SetDataSetName("A07");
    Caption(list->PageHeadGrid.GetCell(0), "工资列表");
    TCell* body = list->BodyGrid.GetCell(0);
    body->SetBottom(body->Top() + 100);
    auto note = std::make_unique<TEmbedColumnarContent>(body);
    note->SetDataSetName("A07");
    note->SetExpression("A07__NOTE");
    body->AdoptContent(std::move(note));
    Caption(f.GridPage(2)->GetCell(0), "末页");
    TApplication::SetExceptionHandler([this](const std::string& m) { shown.push_back(m); });
  }
  void TearDown() override {
    TApplication::SetExceptionHandler(nullptr);
    FullReportOverTree::TearDown();
  }

  static TCaptionContent* Caption(TCell* cell, const std::string& text) {
    auto c = std::make_unique<TCaptionContent>(cell);
    c->SetCaption(text);
    cell->AdoptContent(std::move(c));
    return static_cast<TCaptionContent*>(cell->Content());
  }
  TDynCaptionContent* Title(TCell* cell, const std::string& caption) {
    auto c = std::make_unique<TDynCaptionContent>(cell);
    c->SetCaption(caption);
    cell->AdoptContent(std::move(c));
    return static_cast<TDynCaptionContent*>(cell->Content());
  }
  TCell* NewCell(int top) {
    TRptCustomGrid& g = *report->FullForm().GridPage(0);
    TCell* c = g.NewCell();
    c->SetBoundsRect(TRect{100, top, 900, top + 100});
    g.Add(c);
    return c;
  }

  std::string Current() { return db->Root()->DataSet()->FieldByName("A01__A0100")->AsString(); }

  // Pumps events until the preview's run is over.
  static void WaitForRun(TFullPreviewDlg& d) {
    QElapsedTimer t;
    t.start();
    while (d.PrintRun() && t.elapsed() < 20000) QApplication::processEvents(QEventLoop::AllEvents, 10);
  }

  std::vector<QString> PdfPages(const std::string& file) {
    std::vector<QString> out;
    QProcess info;
    info.start("pdfinfo", {QString::fromStdString(file)});
    info.waitForFinished(30000);
    const QString text = QString::fromUtf8(info.readAllStandardOutput());
    const int at = text.indexOf("Pages:");
    const int pages = at < 0 ? 0 : text.mid(at + 6).trimmed().section('\n', 0, 0).toInt();
    for (int p = 1; p <= pages; ++p) {
      QProcess t;
      t.start("pdftotext", {"-f", QString::number(p), "-l", QString::number(p), QString::fromStdString(file), "-"});
      t.waitForFinished(30000);
      out.push_back(QString::fromUtf8(t.readAllStandardOutput()));
    }
    return out;
  }

  // What is on each page of a run into a PDF: the person's name, "工资列表" with its notes
  // or "末页".
  std::vector<std::string> PrintToPdf(TPageRanges records, TPageRanges pages, const std::string& file) {
    TFullPreviewDlg d;
    d.SetReport(report.get());
    TFullPrintJob job;
    job.Records = std::move(records);
    job.Pages = std::move(pages);
    d.StartPrint(job, std::make_unique<TPdfFileOutput>(file, 2100, 2970, DefaultFileEnv()));
    WaitForRun(d);
    std::vector<std::string> out;
    if (!std::filesystem::exists(file)) return out;
    for (const QString& page : PdfPages(file)) {
      std::string s;
      for (const char* w : {"张三", "李四", "王五", "工资列表", "a", "b", "c", "x", "y", "末页"})
        if (page.contains(QRegularExpression("(^|\\s)" + QRegularExpression::escape(U(w)) + "(\\s|$)")))
          s += std::string(s.empty() ? "" : " ") + w;
      out.push_back(s);
    }
    return out;
  }

  std::vector<std::string> shown;
};

TEST_F(Preview, DynamicTitlesShareRowsAndAreRemembered) {
  TDynCaptionContent* a = Title(NewCell(300), "单位");
  TDynCaptionContent* b = Title(NewCell(500), "单位");
  TDynCaptionContent* program = Title(NewCell(700), "程序");
  program->SetProgramDefined(1);
  TDynSetDlg d;
  d.SetReport(report.get());
  ASSERT_EQ(d.Grid()->rowCount(), 1);
  EXPECT_EQ(d.TitleCount(), 2);
  // the empty text shows the value saved at the last print
  EXPECT_EQ(d.Grid()->item(0, 1)->text(), U("旧单位"));
  d.Grid()->item(0, 1)->setText(U("第一行\n=第二行"));
  d.Button1Click();
  EXPECT_EQ(a->OutputText, "第一行\n=第二行");
  EXPECT_EQ(b->OutputText, a->OutputText);
  EXPECT_EQ(program->OutputText, "");
  // saved so that the text comes back whole
  a->OutputText.clear();
  TDynSetDlg again;
  again.SetReport(report.get());
  EXPECT_EQ(again.Grid()->item(0, 1)->text(), U("第一行\n=第二行"));
}

TEST_F(Preview, ThePrintDialogsChoices) {
  QPrinter printer;
  TPrintDlg d(printer);
  d.SetRecordCount(5);
  d.SetRecordPageCount(3);
  d.SetFormPageCount(4);
  d.SetPaperSize(2100, 2970);
  d.SetContentSize(1900, 2770);
  d.SetMargins(100, 100);
  auto ranges = [](const TPageRanges& r) {
    std::string s;
    for (const auto& p : r) s += "(" + std::to_string(p.First) + "," + std::to_string(p.Last) + ")";
    return s;
  };
  struct Case {
    QRadioButton* records;
    const char* recordText;
    QRadioButton* pages;
    const char* pageText;
    std::string expected;  // record ranges | page ranges, or the error
  } cases[] = {
      {d.RecordAll(), "", d.PageAll(), "", "(1,5)|(1,65536)"},
      {d.RecordCurrent(), "", d.PageAll(), "", "(0,0)|(1,65536)"},
      {d.RecordRange(), "2,4-5", d.PageRange(), "1-4", "(2,2)(4,5)|(1,4)"},
      {d.RecordRange(), "6", d.PageAll(), "", "截至打印页号超出最大值 5"},
      // typed pages: the current record's pages with "当前记录", the form's otherwise
      {d.RecordCurrent(), "", d.PageRange(), "4", "截至打印页号超出最大值 3"},
      {d.RecordAll(), "", d.PageRange(), "5", "截至打印页号超出最大值 4"},
  };
  for (const Case& c : cases) {
    c.records->setChecked(true);
    d.RecordEdit()->setText(U(c.recordText));
    c.pages->setChecked(true);
    d.PageEdit()->setText(U(c.pageText));
    const std::string got =
        MessageOf([&] { throw Exception(ranges(d.GetRecordRanges()) + "|" + ranges(d.GetPageRanges())); });
    EXPECT_EQ(got, c.expected) << c.recordText << " " << c.pageText;
  }
  // an empty typed range makes OK do nothing
  d.RecordRange()->setChecked(true);
  d.RecordEdit()->setText("");
  d.PageAll()->setChecked(true);
  d.setResult(QDialog::Rejected);
  d.Button1Click();
  EXPECT_EQ(d.result(), QDialog::Rejected);

  // the workbook: a cancelled file choice leaves the box off and every group on
  d.AskExcelFile = [] { return QString(); };
  d.ExcelBox()->setChecked(true);
  d.CheckBox1Click();
  EXPECT_FALSE(d.ExcelBox()->isChecked());
  EXPECT_TRUE(d.PrinterGroup()->isEnabled());
  EXPECT_TRUE(d.FitBox()->isEnabled());
  d.AskExcelFile = [] { return QString("/tmp/out.xlsx"); };
  d.ExcelBox()->setChecked(true);
  d.CheckBox1Click();
  EXPECT_TRUE(d.ExcelBox()->isChecked());
  EXPECT_EQ(d.ExcelFileName(), "/tmp/out.xlsx");
  EXPECT_FALSE(d.PrinterGroup()->isEnabled());
  EXPECT_FALSE(d.FitBox()->isEnabled());
  EXPECT_TRUE(d.CentreBox()->isEnabled());
  {
    // the workbook is .xlsx whatever suffix was typed; a file already under the corrected name
    // is replaced only when the user agrees
    const std::string dir = testing::TempDir() + "/excelname";
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/old.xlsx") << "x";
    std::vector<std::string> asked;
    bool agree = false;
    d.Ask = [&](const std::string& q) { asked.push_back(q); return agree; };
    struct Case { std::string typed, expected; bool existing; };
    for (const Case& c : std::vector<Case>{{dir + "/new.xls", dir + "/new.xlsx", false},
                                           {dir + "/new", dir + "/new.xlsx", false},
                                           {dir + "/old.xls", "", true},
                                           {dir + "/old.XLSX", dir + "/old.XLSX", false}}) {
      asked.clear();
      d.AskExcelFile = [&] { return QString::fromStdString(c.typed); };
      d.ExcelBox()->setChecked(true);
      d.CheckBox1Click();
      EXPECT_EQ(d.ExcelBox()->isChecked(), !c.expected.empty()) << c.typed;
      if (!c.expected.empty()) {
        EXPECT_EQ(d.ExcelFileName(), c.expected);
      }
      EXPECT_EQ(asked.size(), c.existing ? 1u : 0u) << c.typed;
    }
    agree = true;
    d.AskExcelFile = [&] { return QString::fromStdString(dir + "/old.xls"); };
    d.ExcelBox()->setChecked(true);
    d.CheckBox1Click();
    EXPECT_EQ(asked.back(), "文件“" + dir + "/old.xlsx”已经存在，要替换它吗？");
    EXPECT_EQ(d.ExcelFileName(), dir + "/old.xlsx");
  }

  // the PDF entry asks for its file and accepts
  d.ExcelBox()->setChecked(false);
  d.CheckBox1Click();
  d.Printers()->setCurrentIndex(d.Printers()->count() - 1);
  d.PrintersComboBox1Click();
  EXPECT_EQ(d.StatusLabel()->text(), U("就绪"));
  EXPECT_GT(d.PaperBox()->count(), 0) << "the paper list without a printer holds A4";
  d.RecordCurrent()->setChecked(true);
  d.PageAll()->setChecked(true);
  int asked = 0;
  d.AskPdfFile = [&] {
    ++asked;
    return QString("/tmp/x.pdf");
  };
  d.Button1Click();
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(d.result(), QDialog::Accepted);
  EXPECT_EQ(d.PdfFileName(), "/tmp/x.pdf");
  EXPECT_EQ(d.PaperWidth(), 2100);
  EXPECT_NE(dynamic_cast<TPdfFileOutput*>(d.MakeOutput(DefaultFileEnv()).get()), nullptr);
}

TEST_F(Preview, PagesRecordsAndModes) {
  {
    TFullPreviewDlg d;
    EXPECT_EQ(d.SetReport(report.get()), 5);
    d.show();
    QApplication::processEvents();
    EXPECT_EQ(d.PageLabel(), "1/3") << "numbered as the foot numbers it, over the form's pages";
    EXPECT_FALSE(d.PagePicture().isNull());
    d.FirstRecord();
    EXPECT_FALSE(d.Button("前一记录")->isEnabled());
    EXPECT_TRUE(d.Button("后一记录")->isEnabled());
    // moving to a record without salary rows: the list shrinks to one page
    d.NextRecord();
    EXPECT_EQ(Current(), "P2");
    EXPECT_EQ(d.PageCount(), 3);
    EXPECT_EQ(d.PageLabel(), "1/3");
    d.PriorRecord();
    EXPECT_EQ(d.PageCount(), 5);
    d.GoToPage(5);
    EXPECT_EQ(d.PageLabel(), "3/3");
    d.NextRecord();
    EXPECT_EQ(d.PageNo(), 3);
    EXPECT_EQ(d.PageLabel(), "3/3");
    d.GoToPage(9);
    EXPECT_EQ(d.PageNo(), 3);
    // zoom: the picture is drawn at the zoom
    const int width100 = d.PagePicture().width();
    d.ScaleList()->SetScaleValue(200);
    d.ScaleList1Click();
    EXPECT_NEAR(d.PagePicture().width(), 2 * width100, 2);
    // "整页" fits the scroll box
    d.ScaleList()->setEditText(U("整页"));
    d.ScaleList()->EnterPressed();
    const int bar = d.style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    EXPECT_EQ(d.Scale(), FitScale(-2, 2100, 2970, d.ScrollBox()->width(), d.ScrollBox()->height(), d.logicalDpiX(),
                                  bar));
    EXPECT_EQ(d.ScaleList()->currentText(), QString::number(d.Scale()) + "%");
  }
  {
    // blank mode: the form's pages, no record navigation
    TFullPreviewDlg d;
    d.FBlankForm = true;
    EXPECT_EQ(d.SetReport(report.get()), 3);
    d.show();
    QApplication::processEvents();
    EXPECT_EQ(d.PageLabel(), "1/3");
    for (const char* b : {"首记录", "前一记录", "后一记录", "尾记录"}) EXPECT_FALSE(d.Button(b)->isEnabled()) << b;
  }
  {
    // locked: no record navigation, and the print dialog opens by itself offering only the
    // current record
    TFullPreviewDlg d;
    d.SetReport(report.get());
    d.SetLockNavigation(true);
    d.FAutoPrint = true;
    bool opened = false;
    d.OnPrintDialog = [&](TPrintDlg& p) {
      opened = true;
      EXPECT_EQ(d.PageNo(), 1) << "the first page is shown first";
      EXPECT_FALSE(p.RecordAll()->isEnabled());
      EXPECT_FALSE(p.RecordRange()->isEnabled());
      EXPECT_TRUE(p.RecordCurrent()->isChecked());
      return false;
    };
    d.show();
    QApplication::processEvents();
    EXPECT_TRUE(opened);
    for (const char* b : {"首记录", "前一记录", "后一记录", "尾记录"}) EXPECT_FALSE(d.Button(b)->isEnabled()) << b;
    EXPECT_EQ(d.PrintRun(), nullptr);
  }
}

// Full reports of several shapes over P1, whose three salary notes take two output pages in
// a run of two items and three in a list of one row a page; every page has the page
// number "第%d页" and the count "共%d页" in its foot.
class PageNumbers : public Preview {
 protected:
  enum TPageKind { Grid, ContinuedGrid, List };

  template <class T>
  static T* Put(TCell* cell) {
    auto content = std::make_unique<T>(cell);
    T* p = content.get();
    cell->AdoptContent(std::move(content));
    return p;
  }
  static void Foot(TRptCustomGrid& g) {
    Put<TPageNoContent>(AddBorderedCell(g, TRect{100, 2700, 900, 2800}, InvisibleLineFormat()))->SetCaption("第%d页");
    Put<TPageCountContent>(AddBorderedCell(g, TRect{1000, 2700, 1900, 2800}, InvisibleLineFormat()))->SetCaption("共%d页");
  }
  void Build(const std::vector<TPageKind>& kinds) {
    TFullReportForm& f = report->FullForm();
    f.Clear();
    for (TPageKind k : kinds) {
      if (k == List) {
        TEmbedColumnar* list = f.AddEmbeddedListPage();
        list->SetDataSetName("A07");
        TCell* body = list->BodyGrid.GetCell(0);
        body->SetBottom(body->Top() + 100);
        auto* note = Put<TEmbedColumnarContent>(body);
        note->SetDataSetName("A07");
        note->SetExpression("A07__NOTE");
        list->PageFootGrid.Clear();
        Foot(list->PageFootGrid);
        continue;
      }
      TRptCustomGrid& g = *f.GridPage(f.AddGridPage());
      if (k == ContinuedGrid) {
        auto* run = Put<TArrayContent>(AddBorderedCell(g, TRect{100, 100, 900, 300}, DefaultLineFormat()));
        run->SetDataSetAlias("A07");
        run->SetExpression("A07__NOTE");
        run->SetRange(1, 2);
      }
      Foot(g);
    }
  }
  // The texts of a page that match pattern, in order.
  static std::string Found(const QString& text, const char* pattern) {
    QStringList all;
    for (auto it = QRegularExpression(U(pattern)).globalMatch(text); it.hasNext();) all << it.next().captured(0);
    return all.join(' ').toStdString();
  }
  static constexpr const char* kNumber = "第\\d+页( 插页 \\d+)?";
  static constexpr const char* kNumberAndCount = "第\\d+页( 插页 \\d+)?|共\\d+页";
};

// Every output page of a record names itself in one scheme, on grid and list pages, with
// data or blank: the number of its form page, " 插页 s" on the s-th page inserted after
// it, and the number of form pages as the count. The printed PDF, the worksheet and the
// preview's status bar say the same, and no two pages of a record share a number.
TEST_F(PageNumbers, EveryPageIsNumberedOnceInPrintWorksheetAndPreview) {
  struct TPageSeen {
    std::string foot, statusBar;
  };
  struct Case {
    const char* shape;
    std::vector<TPageKind> pages;
    bool blank;
    std::vector<TPageSeen> seen;  // by output page
  } cases[] = {
      {"grid pages only", {Grid, Grid}, false, {{"第1页 共2页", "1/2"}, {"第2页 共2页", "2/2"}}},
      {"a list before a grid page",
       {List, Grid},
       false,
       {{"第1页 共2页", "1/2"},
        {"第1页 插页 1 共2页", "1 插页 1/2"},
        {"第1页 插页 2 共2页", "1 插页 2/2"},
        {"第2页 共2页", "2/2"}}},
      {"a grid page continued",
       {ContinuedGrid, Grid},
       false,
       {{"第1页 共2页", "1/2"}, {"第1页 插页 1 共2页", "1 插页 1/2"}, {"第2页 共2页", "2/2"}}},
      {"a continued grid page and a list before a grid page",
       {ContinuedGrid, List, Grid},
       false,
       {{"第1页 共3页", "1/3"},
        {"第1页 插页 1 共3页", "1 插页 1/3"},
        {"第2页 共3页", "2/3"},
        {"第2页 插页 1 共3页", "2 插页 1/3"},
        {"第2页 插页 2 共3页", "2 插页 2/3"},
        {"第3页 共3页", "3/3"}}},
      {"blank mode",
       {ContinuedGrid, List, Grid},
       true,
       {{"第1页 共3页", "1/3"}, {"第2页 共3页", "2/3"}, {"第3页 共3页", "3/3"}}},
  };
  const std::string file = dir + "numbers.pdf";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shape);
    Build(c.pages);
    const int n = static_cast<int>(c.seen.size());
    std::vector<std::string> feet, bars, printed, shownInBar, exported;
    for (const TPageSeen& s : c.seen) {
      feet.push_back(s.foot);
      bars.push_back(s.statusBar);
    }
    TFullPreviewDlg d;
    d.FBlankForm = c.blank;
    ASSERT_EQ(d.SetReport(report.get()), n);
    // printed into a PDF by a print run of the preview
    std::filesystem::remove(file);
    TFullPrintJob job;
    job.Records = {{0, 0}};
    job.Pages = {{1, n}};
    job.BlankForm = c.blank;
    d.StartPrint(job, std::make_unique<TPdfFileOutput>(file, 2100, 2970, DefaultFileEnv()));
    WaitForRun(d);
    std::set<std::string> numbers;
    for (const QString& page : PdfPages(file)) {
      printed.push_back(Found(page, kNumberAndCount));
      numbers.insert(Found(page, kNumber));
    }
    EXPECT_EQ(printed, feet) << "in the PDF";
    EXPECT_EQ(numbers.size(), feet.size()) << "no page number twice";
    // the preview's status bar on each page
    for (int p = 1; p <= n; ++p) {
      d.GoToPage(p);
      shownInBar.push_back(d.PageLabel().toStdString());
    }
    EXPECT_EQ(shownInBar, bars) << "in the status bar";
    // exported to worksheets
    for (int p = 0; p < n; ++p) {
      TOutToExcelPage sheet;
      report->FullForm().ExportPage(sheet, p, c.blank ? 0 : 1);
      QString texts;
      for (const auto& item : sheet.Items)
        if (item.Kind == 1) texts += QString::fromStdString(item.Text) + "\n";
      exported.push_back(Found(texts, kNumberAndCount));
    }
    EXPECT_EQ(exported, feet) << "in the worksheets";
  }
  EXPECT_TRUE(shown.empty()) << shown.front();
}

// Runs the event loop until done() holds or five seconds passed.
bool WaitFor(const std::function<bool()>& done) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < 5000) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  return done();
}

// Pages drawn ahead in idle time and pages shown again look as a drawing of them now does;
// another record is never shown with the pictures of the one before.
TEST_F(Preview, PagesDrawnAheadOrKeptShowWhatADrawingGives) {
  TFullPreviewDlg d;
  d.SetReport(report.get());
  d.show();
  ASSERT_TRUE(WaitFor([&] { return d.PageNo() == 1; }));
  auto drawing = [&](int n, int scale) {
    return RenderFullReportPage(report->FullForm(), n - 1, 1, scale, d.logicalDpiY());
  };
  // the next page and the neighbouring zooms of the list, not the pages further on
  EXPECT_TRUE(WaitFor([&] { return d.HasPicture(2, 100) && d.HasPicture(1, 200) && d.HasPicture(1, 75); }));
  EXPECT_FALSE(d.HasPicture(3, 100));
  d.GoToPage(2);
  EXPECT_EQ(d.PagePicture(), drawing(2, 100));
  d.ScaleList()->SetScaleValue(200);
  d.ScaleList1Click();
  EXPECT_EQ(d.PagePicture(), drawing(2, 200));
  d.ScaleList()->SetScaleValue(100);
  d.ScaleList1Click();
  const QImage first = d.PagePicture();
  EXPECT_TRUE(WaitFor([&] { return d.HasPicture(3, 100); }));
  // P2 has no salary rows: its second page is not P1's
  d.NextRecord();
  ASSERT_EQ(Current(), "P2");
  EXPECT_FALSE(d.HasPicture(3, 100));
  EXPECT_EQ(d.PagePicture(), drawing(2, 100));
  EXPECT_NE(d.PagePicture(), first);
  d.PriorRecord();
  EXPECT_EQ(d.PagePicture(), first);
}

// Whether a step of the layer wrote (or renamed into) the file.
bool WroteThrough(TFaultFileEnv& files, const std::string& file) {
  const std::string name = std::filesystem::path(file).filename().string();
  for (const auto& step : files.Steps())
    if (step.second.find(name) != std::string::npos) return true;
  return false;
}

TEST_F(Preview, PrintRunsIntoPdfFiles) {
  const std::string file = dir + "out.pdf";
  struct Case {
    TPageRanges records, pages;
    std::vector<std::string> pagesSeen;
  } cases[] = {
      // records 2-3, pages 1-2 of each, in order
      {{{2, 3}}, {{1, 2}}, {"李四", "工资列表", "王五", "工资列表 x"}},
      // the current record
      {{{0, 0}}, {{1, 1}, {5, 5}}, {"张三", "末页"}},
      // past the last record and past a record's pages
      {{{3, 9}}, {{4, 9}}, {"末页"}},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(file);
    EXPECT_EQ(PrintToPdf(c.records, c.pages, file), c.pagesSeen);
    EXPECT_EQ(Current(), "P1") << "the position comes back";
    EXPECT_TRUE(shown.empty()) << shown.front();
  }
  // the same through the print button and its dialog: the PDF entry, typed ranges, the
  // file written through the file layer the preview was given
  {
    std::filesystem::remove(file);
    TFaultFileEnv files{DefaultFileEnv()};
    TFullPreviewDlg d;
    d.SetFiles(files);
    d.SetReport(report.get());
    d.OnPrintDialog = [&](TPrintDlg& p) {
      p.Printers()->setCurrentIndex(p.Printers()->count() - 1);
      p.PrintersComboBox1Click();
      p.SetPdfFileName(file);
      p.RecordRange()->setChecked(true);
      p.RecordEdit()->setText("2-3");
      p.PageRange()->setChecked(true);
      p.PageEdit()->setText("1-2");
      p.Button1Click();
      return true;
    };
    d.PrintClick();
    ASSERT_NE(d.PrintRun(), nullptr);
    EXPECT_EQ(d.PrintRun()->Total(), 4);
    WaitForRun(d);
    EXPECT_EQ(PdfPages(file).size(), 4u);
    EXPECT_TRUE(WroteThrough(files, file));
    EXPECT_EQ(Current(), "P1");
  }
  // an unwritable file says so when the run ends
  const std::string bad = dir + "no-such-folder/out.pdf";
  EXPECT_TRUE(PrintToPdf({{1, 1}}, {{1, 1}}, bad).empty());
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_NE(shown[0].find("no-such-folder/out.pdf"), std::string::npos) << shown[0];
}

// A memo whose first cell (6.4 mm) is lower than one of its lines of 9 points, printed into
// a PDF: its first line with characters goes on in the memo's cell on the last page and is
// printed there only, not also clipped in the first cell.
TEST_F(Preview, AMemoLineCarriedOnToTheNextCellIsPrintedThereOnly) {
  auto memo = [&](int page, const TRect& r) {
    TRptCustomGrid& g = *report->FullForm().GridPage(page);
    TCell* c = g.NewCell();
    c->SetBoundsRect(r);
    c->Background().SetFormat(DefaultBGFormat());
    for (int i = 0; i < 4; ++i) c->Border(i).SetFormat(DefaultLineFormat());
    g.Add(c);
    auto f = std::make_unique<TFieldContent>(c);
    f->SetFieldName("A01__MEMO");
    f->SetOptions(textopt::Wrap);
    c->AdoptContent(std::move(f));
  };
  memo(0, TRect{100, 300, 1900, 364});
  memo(2, TRect{100, 300, 1900, 1000});
  TDataSet* ds = db->Root()->GetDataSet();
  const std::string file = dir + "memo.pdf";
  for (const char* text : {"履历首行文字\n履历次行文字", "\n履历首行文字\n履历次行文字"}) {
    SCOPED_TRACE(text);
    ds->Edit();
    ds->FieldByName("A01__MEMO")->SetAsString(text);
    ds->Post();
    std::filesystem::remove(file);
    EXPECT_EQ(PrintToPdf({{1, 1}}, {kAllPages}, file),
              (std::vector<std::string>{"张三", "工资列表 a", "工资列表 b", "工资列表 c", "末页"}));
    const std::vector<QString> pages = PdfPages(file);
    ASSERT_EQ(pages.size(), 5u);
    for (const char* line : {"履历首行文字", "履历次行文字"}) {
      EXPECT_EQ(pages[0].count(U(line)), 0) << line << "\n" << pages[0].toStdString();
      EXPECT_EQ(pages[4].count(U(line)), 1) << line << "\n" << pages[4].toStdString();
    }
  }
  EXPECT_TRUE(shown.empty()) << shown.front();
}

int WorksheetCount(const std::string& file) {
  int n = 0;
  while (!ZipMember(file, "xl/worksheets/sheet" + std::to_string(n + 1) + ".xml").empty()) ++n;
  return n;
}

TEST_F(Preview, CancellingOrClosingDuringAnExportKeepsThePagesDone) {
  const std::string file = dir + "out.xlsx";
  TFullPrintJob job;
  job.Records = {{1, 3}};
  job.Pages = {kAllPages};
  {
    // cancelled after the second page
    TFullPreviewDlg d;
    d.SetReport(report.get());
    d.StartPrint(job, std::make_unique<TExcelPrintOutput>(file, DefaultFileEnv()));
    ASSERT_NE(d.PrintRun(), nullptr);
    EXPECT_EQ(d.PrintRun()->Total(), 12);
    while (d.PrintRun() && d.PrintRun()->Done() < 2) QApplication::processEvents();
    // a double click on the status bar asks, and Yes cancels before the next page
    QString question;
    gui::test::OnNextModal([&](QWidget* box) {
      question = gui::test::MessageText(box);
      gui::test::ClickButton(box, U("是(&Y)"));
    });
    QStatusBar* bar = d.findChild<QStatusBar*>();
    ASSERT_NE(bar, nullptr);
    QMouseEvent click(QEvent::MouseButtonDblClick, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(bar, &click);
    EXPECT_EQ(question, U("取消打印吗?"));
    WaitForRun(d);
    EXPECT_EQ(WorksheetCount(file), 2);
    EXPECT_EQ(Current(), "P1");
  }
  std::filesystem::remove(file);
  {
    // closing the window during the run returns at once
    TFullPreviewDlg d;
    d.SetReport(report.get());
    d.show();
    db->Root()->DataSet()->Next();
    d.StartPrint(job, std::make_unique<TExcelPrintOutput>(file, DefaultFileEnv()));
    while (d.PrintRun() && d.PrintRun()->Done() < 3) QApplication::processEvents();
    EXPECT_TRUE(d.ProgressText().contains(U("共 12 页"))) << d.ProgressText().toStdString();
    QElapsedTimer t;
    t.start();
    d.close();
    EXPECT_LT(t.elapsed(), 2000);
    EXPECT_EQ(d.PrintRun(), nullptr);
    EXPECT_FALSE(d.isVisible());
    EXPECT_EQ(WorksheetCount(file), 3);
    EXPECT_EQ(Current(), "P2");
  }
  EXPECT_TRUE(shown.empty());
}

// "整页" shows the whole page in the middle of the view on a backdrop that fills it; the
// print button shows a printer, not a disk.
TEST_F(Preview, TheWholePageIsCentredOnABackdropFillingTheView) {
  TFullPreviewDlg d;
  d.SetReport(report.get());
  d.resize(1000, 800);
  d.show();
  ASSERT_TRUE(WaitFor([&] { return d.PageNo() == 1; }));
  for (const QSize size : {QSize(1000, 800), QSize(700, 900)}) {
    d.resize(size);
    QApplication::processEvents();
    d.ScaleList()->setEditText(U("整页"));
    d.ScaleList()->EnterPressed();
    QApplication::processEvents();
    QWidget* viewport = d.ScrollBox()->viewport();
    QWidget* sheet = d.ScrollBox()->widget();
    QWidget* page = sheet->findChild<QWidget*>(QStringLiteral("PageBackground"));
    ASSERT_NE(page, nullptr);
    EXPECT_GE(sheet->width(), viewport->width());
    EXPECT_GE(sheet->height(), viewport->height());
    // the page (without its shadow) in the middle
    const QPoint centre = page->mapTo(viewport, QPoint(page->width() / 2, page->height() / 2));
    EXPECT_NEAR(centre.x(), viewport->width() / 2, 2) << size.width();
    EXPECT_NEAR(centre.y(), viewport->height() / 2, 2) << size.height();
  }
  const QImage printer = d.Button("打印")->icon().pixmap(24, 24).toImage();
  const QImage disk = d.style()->standardIcon(QStyle::SP_DialogSaveButton).pixmap(24, 24).toImage();
  EXPECT_NE(printer, disk);
}

// preview, 打印, 输出到Excel, 确定: the export runs and the dialog goes while one of its
// edits still holds the focus; no handler of the dialog may run on its remains.
TEST_F(Preview, ExportingToASpreadsheetThroughThePrintDialog) {
  const std::string file = dir + "dialog.xlsx";
  std::filesystem::remove(file);
  TFaultFileEnv files{DefaultFileEnv()};
  TFullPreviewDlg d;
  d.SetFiles(files);
  d.SetReport(report.get());
  d.show();
  d.activateWindow();
  QApplication::processEvents();
  d.OnPrintDialog = [&](TPrintDlg& p) {
    p.AskExcelFile = [&] { return QString::fromStdString(file); };
    p.show();
    p.activateWindow();
    QApplication::processEvents();
    // entering the page edit chooses typed pages
    p.PageEdit()->setFocus();
    QApplication::processEvents();
    EXPECT_TRUE(p.PageRange()->isChecked());
    p.PageEdit()->setText("1-2");
    p.ExcelBox()->click();
    EXPECT_TRUE(p.ExcelBox()->isChecked());
    QPushButton* ok = nullptr;
    for (QPushButton* b : p.findChildren<QPushButton*>())
      if (b->text() == U("确定(&O)")) ok = b;
    if (!ok) {
      ADD_FAILURE() << "no OK button";
      return false;
    }
    ok->setFocus();
    QApplication::processEvents();
    ok->click();
    return true;
  };
  d.PrintClick();
  ASSERT_NE(d.PrintRun(), nullptr);
  EXPECT_EQ(d.PrintRun()->Total(), 2);
  WaitForRun(d);
  EXPECT_EQ(WorksheetCount(file), 2);
  EXPECT_TRUE(WroteThrough(files, file)) << "the preview's file layer";
  EXPECT_TRUE(shown.empty()) << shown.front();
}

}  // namespace

namespace {

TEST_F(Preview, AWindowPictureForScreenshots) {
  const QImage image = RenderFullPreviewWindow(*report, 2, QSize(900, 700));
  ASSERT_EQ(image.size(), QSize(900, 700));
  if (const char* out = std::getenv("FULLPREVIEW_TEST_PNG")) image.save(out);
  // the page lies white on the grey box, left of the middle
  EXPECT_EQ(QColor(image.pixel(200, 400)), QColor(Qt::white));
  EXPECT_EQ(QColor(image.pixel(5, 400)), QColor(Qt::gray));
  EXPECT_EQ(Current(), "P1");
}

}  // namespace
