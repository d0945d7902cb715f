#include "reportkinds/ui/cardpreview.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLineEdit>
#include <QPrinter>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "base/scoped_tmpdir.h"
#include "reportkinds/card_test_fixture.h"
#include "reportkinds/ui/printoutputs.h"

namespace card_test {
namespace {

// Turns the event loop until done() or five seconds have passed.
void Turn(const std::function<bool()>& done) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < 5000) QApplication::processEvents();
}

std::string PdfText(const std::string& pdf) {
  const std::string txt = pdf + ".txt";
  const std::string cmd = "pdftotext -layout '" + pdf + "' '" + txt + "' 2>/dev/null";
  if (std::system(cmd.c_str()) != 0) return {};
  std::ifstream in(txt);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

using CardPreview = CardOverTree;

TEST_F(CardPreview, PagesAreKnownAtOnceAndTheOrderRedrawsTheSamePage) {
  Fill(14);
  auto r = Make<TCardReport>();
  r->CardForm().SetCardLayout(2, 3);
  ShowNote(r->CardForm());
  TCardPreviewDlg d;
  d.SetReport(r.get());
  d.show();
  Turn([&] { return d.PageNo() == 1; });
  EXPECT_FALSE(d.Paginating());
  EXPECT_EQ(d.PageLabel(), "1/3");
  EXPECT_TRUE(d.ByColumn()->isChecked());
  d.GoToPage(2);
  const QImage byColumn = d.PagePicture();
  d.ByRow()->click();
  EXPECT_EQ(r->CardForm().PrintOrder(), 1);
  EXPECT_EQ(d.PageLabel(), "2/3");
  EXPECT_NE(d.PagePicture(), byColumn) << "page 2 drawn again in rows";
  d.ByColumn()->click();
  EXPECT_EQ(d.PagePicture(), byColumn);
  d.GoToPage(9);
  EXPECT_EQ(d.PageLabel(), "3/3");
}

TEST_F(CardPreview, ASingleSlotWithoutRecordsShowsNoPage) {
  Fill(3);
  Goto(*db, "P2");
  auto r = Make<TCardReport>();
  r->CardForm().SetCardLayout(1, 1);
  TCardPreviewDlg d;
  d.SetReport(r.get());
  d.show();
  Turn([&] { return d.PageLabel() == "0/0"; });
  EXPECT_EQ(d.PageLabel(), "0/0");
  for (const char* b : {"首页", "上一页", "下一页", "尾页"}) EXPECT_FALSE(d.Button(b)->isEnabled()) << b;
  // the print dialog offers nothing and its OK does nothing
  bool asked = false;
  d.OnCardPrintDialog = [&](TCPrintDlg& dlg) {
    asked = true;
    EXPECT_TRUE(dlg.GetPageRanges().empty());
    dlg.OkButton()->click();
    EXPECT_NE(dlg.result(), QDialog::Accepted);
    return false;
  };
  d.PrintClick();
  EXPECT_TRUE(asked);
  EXPECT_EQ(d.PrintRun(), nullptr);
}

TEST_F(CardPreview, PrintedToPdfAndRenderedAsPicture) {
  Fill(4);
  auto r = Make<TCardReport>();
  TCardReportForm& f = r->CardForm();
  f.SetCardLayout(1, 3);
  ShowNote(f);
  ShowPageCount(f);
  ScopedTmpDir dir;
  const QImage page = RenderColumnarPage(f, 2, false, 100);
  const std::string png = dir.Dir() + "/card.png";
  ASSERT_TRUE(page.save(QString::fromStdString(png)));
  QImage back(QString::fromStdString(png));
  EXPECT_EQ(back.size(), page.size());
  int dark = 0;
  for (int y = 0; y < back.height(); y += 2)
    for (int x = 0; x < back.width(); x += 2) dark += qGray(back.pixel(x, y)) < 128;
  EXPECT_GT(dark, 50);

  TCardPreviewDlg d;
  d.SetReport(r.get());
  d.show();
  Turn([&] { return d.PageNo() == 1; });
  EXPECT_EQ(d.PageLabel(), "1/2");
  const std::string pdf = dir.Dir() + "/卡片.pdf";
  TColumnarPrintJob job;
  job.BodyRanges = {{1, 2}};
  d.StartPrint(job, std::make_unique<TPdfPageOutput>(pdf, 2100, 2970, DefaultFileEnv()));
  Turn([&] { return d.PrintRun() == nullptr; });
  ASSERT_TRUE(std::filesystem::exists(pdf));
  const std::string text = PdfText(pdf);
  ASSERT_FALSE(text.empty()) << "pdftotext";
  std::size_t at = 0;
  for (const char* v : {"a", "共2页", "b", "c", "d", "共2页"}) {
    const std::size_t p = text.find(v, at);
    ASSERT_NE(p, std::string::npos) << v << "\n" << text;
    at = p;
  }
}

TEST_F(CardPreview, TheEnhancedCardCountsItsPagesInTheLabelAndOpensWithItsOrder) {
  Fill(9);
  auto r = Make<TEnhCardReport>();
  TEnhCardReportForm& f = r->CardForm();
  f.SetCardLayout(2, 2);
  ShowNote(f);
  f.SetGroupExprText("A07__SEQ > 3");
  f.SetPrintOrder(1);
  TCardPreviewDlg d;
  d.SetReport(r.get());
  EXPECT_TRUE(d.ByRow()->isChecked());
  std::vector<std::string> labels;
  d.show();
  Turn([&] {
    const std::string l = d.PageLabel().toStdString();
    if (labels.empty() || labels.back() != l) labels.push_back(l);
    return d.PageNo() == 1 && !d.Paginating();
  });
  EXPECT_EQ(labels.back(), "1/3");
  for (const char* l : {"1/1", "1/2"})
    EXPECT_NE(std::find(labels.begin(), labels.end(), l), labels.end()) << l;
  // switching the order keeps the pages found
  d.GoToPage(3);
  d.ByColumn()->click();
  EXPECT_EQ(f.Bookmarks.GetCount(), 3);
  EXPECT_EQ(d.PageLabel(), "3/3");

  TCardPreviewDlg blank;
  blank.FBlankForm = true;
  blank.SetReport(r.get());
  blank.show();
  Turn([&] { return blank.PageNo() == 1; });
  EXPECT_FALSE(blank.Paginating());
  EXPECT_EQ(blank.PageLabel(), "1/1");
}

TEST_F(CardPreview, ACancelledCountingClosesTheWindowAndDropsThePages) {
  Fill(9);
  auto r = Make<TEnhCardReport>();
  r->CardForm().SetCardLayout(1, 1);
  ShowNote(r->CardForm());
  TCardPreviewDlg d;
  std::string asked;
  d.Ask = [&](const std::string& text, const std::string&) {
    asked = text;
    return true;
  };
  d.SetReport(r.get());
  d.show();
  Turn([&] { return d.Paginating() && d.PageCount() >= 1; });
  ASSERT_TRUE(d.Paginating());
  d.StatusBar1Click();
  EXPECT_EQ(asked, "取消预览吗?");
  EXPECT_FALSE(d.isVisible());
  EXPECT_EQ(r->CardForm().Bookmarks.GetCount(), 0);
}

TEST(CPrintDlg, TheWorkbookChoiceLeavesCentringUsable) {
  QPrinter printer;
  TCPrintDlg d(printer);
  d.SetPageCount(3);
  d.AskExcelFile = [] { return QStringLiteral("/tmp/卡片.xlsx"); };
  d.ExcelBox()->click();
  EXPECT_TRUE(d.ToExcel());
  EXPECT_EQ(d.ExcelFileName(), "/tmp/卡片.xlsx");
  EXPECT_FALSE(d.PrinterGroup()->isEnabled());
  EXPECT_FALSE(d.FitBox()->isEnabled());
  EXPECT_TRUE(d.CentreBox()->isEnabled());
  ASSERT_EQ(d.GetPageRanges().size(), 1u);
  EXPECT_EQ(d.GetPageRanges()[0].Last, 3);
}

}  // namespace
}  // namespace card_test
