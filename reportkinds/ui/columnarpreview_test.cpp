#include "reportkinds/ui/columnarpreview.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "base/scoped_tmpdir.h"
#include "gui/application.h"
#include "reportkinds/simplelist_test_fixture.h"
#include "reportkinds/ui/printdlg.h"
#include "reportkinds/ui/printoutputs.h"

namespace simplelist_test {
namespace {

class ColumnarPreview : public SimpleListOverTree {
 protected:
  void SetUp() override {
    SimpleListOverTree::SetUp();
    for (const char* text : {"封面一", "封面二"}) {
      TRptCustomGrid& p = Form().CoverPages().AddPage();
      Put<TCaptionContent>(Cell(p, Rect(100, 100, 2000, 300)))->SetCaption(text);
    }
  }
  // Turns the event loop until done() or a second has passed.
  static void Turn(const std::function<bool()>& done) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < 5000) QApplication::processEvents();
  }
};

TEST_F(ColumnarPreview, CoverPagesComeFirstAndFixedPagingCountsAtOnce) {
  TColumnarPreviewDlg d;
  d.SetReport(report.get());
  d.show();
  Turn([&] { return d.PageNo() == 1; });
  EXPECT_FALSE(d.Paginating());
  EXPECT_EQ(d.PageLabel(), "1/5");  // 2 cover pages and 3 body pages
  EXPECT_FALSE(d.Button("上一页")->isEnabled());
  d.GoToPage(3);
  EXPECT_EQ(d.PageLabel(), "3/5");
  d.GoToPage(99);
  EXPECT_EQ(d.PageNo(), 5);
  EXPECT_FALSE(d.Button("下一页")->isEnabled());
}

TEST_F(ColumnarPreview, TheBlankFormHasOneBodyPageToShowAndToPrint) {
  sum->SetStatKind(3);
  sum->SetStatRange(3);
  TColumnarPreviewDlg d;
  d.FBlankForm = true;
  d.SetReport(report.get());
  d.show();
  Turn([&] { return d.PageNo() == 1; });
  EXPECT_FALSE(d.Paginating());
  EXPECT_EQ(d.PageLabel(), "1/3");
  TPageRanges covers, bodies;
  d.OnPrintDialog = [&](TSPrintDlg& dlg) {
    covers = dlg.GetCoverPageRanges();
    bodies = dlg.GetPageRanges();
    return false;
  };
  d.PrintClick();
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(std::pair(bodies[0].First, bodies[0].Last), std::pair(1, 1));
  ASSERT_EQ(covers.size(), 1u);
  EXPECT_EQ(covers[0].Last, 2);
}

TEST_F(ColumnarPreview, RunningTotalsArePaginatedOnePagePerTurn) {
  sum->SetStatKind(3);
  sum->SetStatRange(3);  // 4 body pages of 8 records
  TColumnarPreviewDlg d;
  d.SetReport(report.get());
  d.show();
  QStringList progress;
  Turn([&] {
    if (d.Paginating() && !d.ProgressText().isEmpty()) progress << d.ProgressText();
    return d.PageNo() == 1 && !d.Paginating();
  });
  ASSERT_FALSE(progress.isEmpty());
  EXPECT_TRUE(progress.first().startsWith("正在计算分页....第")) << progress.first().toStdString();
  EXPECT_EQ(d.PageLabel(), "1/6");
  EXPECT_EQ(d.ProgressText(), "");
  EXPECT_EQ(Form().Bookmarks.GetCount(), 4);
  d.GoToPage(6);  // the last body page: record 25 and the totals
  EXPECT_EQ(d.PageLabel(), "6/6");
}

TEST_F(ColumnarPreview, CancellingThePaginationClosesAndDropsIt) {
  sum->SetStatKind(3);
  sum->SetStatRange(3);
  TColumnarPreviewDlg d;
  std::string asked;
  d.Ask = [&](const std::string& text, const std::string& caption) {
    asked = caption + ":" + text;
    return true;
  };
  d.SetReport(report.get());
  d.show();
  Turn([&] { return d.Paginating(); });
  ASSERT_TRUE(d.Paginating());
  d.StatusBar1Click();
  EXPECT_EQ(asked, "取消:取消预览吗?");
  EXPECT_FALSE(d.isVisible());
  EXPECT_FALSE(d.Paginating());
  EXPECT_EQ(Form().Bookmarks.GetCount(), 0) << "a partial pagination is dropped";
}

TEST_F(ColumnarPreview, ALayoutWithoutDataRowsIsRefusedWithItsMessage) {
  Layout(1);
  sum->SetStatKind(3);
  sum->SetStatRange(1);
  TColumnarPreviewDlg d;
  std::string shown;
  d.ShowError = [&](const std::string& text, const std::string& caption) { shown = caption + ":" + text; };
  d.SetReport(report.get());
  d.show();
  Turn([&] { return !shown.empty(); });
  EXPECT_EQ(shown, "计算分页出现错误:表体没有放置记录的行：请增加表体的行数或者减少统计行");
  EXPECT_EQ(d.PageLabel(), "1/2") << "the cover pages stay";
}

std::string PdfText(const std::string& pdf) {
  const std::string txt = pdf + ".txt";
  const std::string cmd = "pdftotext -layout '" + pdf + "' '" + txt + "' 2>/dev/null";
  if (std::system(cmd.c_str()) != 0) return {};
  std::ifstream in(txt);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(ColumnarPreview, PrintingToPdfAndPicturesShowTheValuesInOrder) {
  sum->SetStatKind(3);
  sum->SetStatRange(1);
  ScopedTmpDir dir;
  // a page as a picture
  const QImage page = RenderColumnarPage(Form(), 5, false, 100);
  const std::string png = dir.Dir() + "/page.png";
  ASSERT_TRUE(page.save(QString::fromStdString(png)));
  QImage back(QString::fromStdString(png));
  EXPECT_EQ(back.size(), page.size());
  int dark = 0;
  for (int y = 0; y < back.height(); y += 2)
    for (int x = 0; x < back.width(); x += 2) dark += qGray(back.pixel(x, y)) < 128;
  EXPECT_GT(dark, 100);
  // covers 2, body 3 printed through the preview's run
  TColumnarPreviewDlg d;
  d.SetReport(report.get());
  d.show();
  Turn([&] { return d.PageNo() == 1; });
  const std::string pdf = dir.Dir() + "/简表.pdf";
  TColumnarPrintJob job;
  job.CoverRanges = {{2, 2}};
  job.BodyRanges = {{3, 3}};
  d.StartPrint(job, std::make_unique<TPdfPageOutput>(pdf, 2100, 2970, DefaultFileEnv()));
  Turn([&] { return d.PrintRun() == nullptr; });
  ASSERT_TRUE(std::filesystem::exists(pdf));
  const std::string text = PdfText(pdf);
  ASSERT_FALSE(text.empty()) << "pdftotext";
  std::size_t at = 0;
  for (const char* v : {"封面二", "序号", "19", "190", "25", "250", "1540"}) {
    const std::size_t p = text.find(v, at);
    ASSERT_NE(p, std::string::npos) << v << "\n" << text;
    at = p;
  }
}

TEST(SPrintDlg, CoverAndBodyRangesAndTheirMessages) {
  QPrinter printer;
  TSPrintDlg d(printer);
  std::string shown;
  d.ShowError = [&](const std::string& text, const std::string& caption) { shown = caption + ":" + text; };
  d.SetCoverPageCount(2);
  d.SetPageCount(12);
  // 全部 in both
  EXPECT_EQ(d.GetCoverPageRanges().size(), 1u);
  EXPECT_EQ(d.GetCoverPageRanges()[0].Last, 2);
  EXPECT_EQ(d.GetPageRanges()[0].Last, 12);
  // typed body ranges keep their order
  d.CoverNone()->setChecked(true);
  d.PageEdit()->setText("1,3,5-10");
  d.PageRange()->setChecked(true);
  const TPageRanges r = d.GetPageRanges();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(std::tuple(r[0].First, r[0].Last, r[1].First, r[1].Last, r[2].First, r[2].Last),
            std::tuple(1, 1, 3, 3, 5, 10));
  EXPECT_TRUE(d.GetCoverPageRanges().empty());
  auto message = [&] {
    try {
      d.Button1Click();
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
    return std::string("(no error)");
  };
  d.PageEdit()->setText("5-3");
  EXPECT_EQ(message(), "截至打印页号小于起始页号");
  d.PageEdit()->setText("13");
  EXPECT_EQ(message(), "截至打印页号超出最大值 12");
  EXPECT_EQ(d.result(), QDialog::Rejected) << "the dialog stays open";
  // nothing in either group
  d.BodyNone()->setChecked(true);
  EXPECT_FALSE(d.OkButton()->isEnabled());
  d.CoverAll()->setChecked(true);
  EXPECT_TRUE(d.OkButton()->isEnabled());
  d.CoverRange()->setChecked(true);
  d.CoverEdit()->setText("");
  EXPECT_EQ(message(), "(no error)");
  EXPECT_EQ(shown, "页面范围:请选择打印的页面范围");
  // the workbook leaves centring enabled in this dialog
  d.AskExcelFile = [] { return QString("/tmp/x.xlsx"); };
  d.ExcelBox()->setChecked(true);
  d.CheckBox1Click();
  EXPECT_FALSE(d.FitBox()->isEnabled());
  EXPECT_TRUE(d.CentreBox()->isEnabled());
  // a report without cover pages has no cover range whatever the group shows
  d.SetCoverPageCount(0);
  d.CoverAll()->setChecked(true);
  EXPECT_TRUE(d.GetCoverPageRanges().empty());
}

TEST(FreeTotalPrintDlg, TheWorkbookDisablesPrinterChoicesAndCancelLeavesThem) {
  QPrinter printer;
  TFreeTotalPrintDlg d(printer);
  d.SetPageCount(12);
  d.AskExcelFile = [] { return QString(); };
  d.ExcelBox()->setChecked(true);
  d.CheckBox1Click();
  EXPECT_FALSE(d.ExcelBox()->isChecked());
  EXPECT_TRUE(d.PrinterGroup()->isEnabled());
  d.AskExcelFile = [] { return QString("/tmp/y.xlsx"); };
  d.ExcelBox()->setChecked(true);
  d.CheckBox1Click();
  EXPECT_FALSE(d.PrinterGroup()->isEnabled());
  EXPECT_FALSE(d.CentreBox()->isEnabled());
  d.Button1Click();
  EXPECT_EQ(d.result(), QDialog::Accepted) << "no margin question for a workbook";
  EXPECT_FALSE(d.StatusLabel()->text().isNull());
}

}  // namespace
}  // namespace simplelist_test

namespace simplelist_test {
namespace {

TEST(SPrintDlg, ClickingOkWithABadRangeShowsTheMessageAndStaysOpen) {
  std::vector<std::string> shown;
  TApplication::SetExceptionHandler([&](const std::string& m) { shown.push_back(m); });
  {
    QPrinter printer;
    TSPrintDlg d(printer);
    d.SetCoverPageCount(1);
    d.SetPageCount(4);
    d.show();
    d.PageEdit()->setFocus();
    QApplication::processEvents();
    EXPECT_TRUE(d.PageRange()->isChecked()) << "entering the edit chooses the ranges";
    d.PageEdit()->setText("5-3");
    d.OkButton()->click();
    EXPECT_EQ(shown, std::vector<std::string>{"截至打印页号小于起始页号"});
    EXPECT_TRUE(d.isVisible());
    EXPECT_EQ(d.PageEdit()->text(), "5-3") << "the text stays as typed";
    // mended, the workbook chosen: OK closes without the margin questions
    d.PageEdit()->setText("2-3");
    d.AskExcelFile = [] { return QString("/tmp/kinds.xlsx"); };
    d.ExcelBox()->click();
    d.OkButton()->click();
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_EQ(d.GetPageRanges().size(), 1u);
  }
  TApplication::SetExceptionHandler(nullptr);
}

}  // namespace
}  // namespace simplelist_test
