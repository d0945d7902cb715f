// The view report's preview over the sample: pagination one page per turn, the page label,
// errors shown, printing to a PDF file and a page as a PNG picture; and the runner opens
// the sample's 清单 with it.
#include "reportkinds/ui/viewpreview.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QTimer>
#include <QToolButton>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "base/scoped_tmpdir.h"
#include "data/dbtree.h"
#include "reportkinds/runner/runner.h"
#include "reportkinds/runner/ui/previews.h"
#include "reportkinds/ui/printdlg.h"
#include "reportkinds/ui/printoutputs.h"
#include "tools/sample/samplefixture.h"
#include "tools/sample/sampleparts.h"

namespace {

using namespace reportkinds;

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

class ViewPreview : public sample_test::SampleFolder {
 protected:
  void SetUp() override {
    SampleFolder::SetUp();
    StartSupplier();
    OpenSampleTree(db);
    report = runner.LoadReportByName(kSampleViewReportName, false, SampleDBID, db.Root(), nullptr, nullptr);
  }
  void TearDown() override {
    report.reset();
    SampleFolder::TearDown();
  }
  TViewReportForm& Form() { return static_cast<TViewReport&>(*report).ViewForm(); }
  TRootDB db;
  TReportRunner runner{DefaultFileEnv()};
  std::unique_ptr<TEasyReport> report;
};

TEST_F(ViewPreview, PaginatesThenShowsOnePageAndPrintsItToPdf) {
  TViewPreviewDlg d;
  std::string shown;
  d.ShowError = [&](const std::string& text, const std::string& caption) { shown = caption + ":" + text; };
  d.SetReport(report.get());
  d.show();
  Turn([&] { return d.PageNo() == 1 && !d.Paginating(); });
  EXPECT_EQ(shown, "");
  EXPECT_EQ(d.PageLabel(), "1/1");
  EXPECT_FALSE(d.Button("下一页")->isEnabled());
  EXPECT_FALSE(d.PagePicture().isNull());
  // the print dialog offers one page and no workbook
  bool excel = true;
  int pages = 0;
  d.OnPrintDialog = [&](TCPrintDlg& dlg) {
    excel = dlg.ExcelBox()->isEnabled();
    pages = dlg.GetPageRanges().empty() ? 0 : dlg.GetPageRanges()[0].Last;
    return false;
  };
  d.PrintClick();
  EXPECT_FALSE(excel);
  EXPECT_EQ(pages, 1);

  ScopedTmpDir dir;
  const std::string png = dir.Dir() + "/清单.png";
  ASSERT_TRUE(RenderViewPage(Form(), 0, 100).save(QString::fromStdString(png)));
  EXPECT_FALSE(QImage(QString::fromStdString(png)).isNull());
  const std::string pdf = dir.Dir() + "/清单.pdf";
  d.StartPrint({{1, 3}}, TPrintPageSettings{}, std::make_unique<TPdfPageOutput>(pdf, 2100, 2970, DefaultFileEnv()));
  Turn([&] { return d.PrintRun() == nullptr; });
  EXPECT_EQ(shown, "");
  const std::string text = PdfText(pdf);
  ASSERT_FALSE(text.empty()) << "pdftotext";
  std::size_t at = 0;
  for (const char* v : {"学历学位清单", "李文博", "南京市第一中学", "东南大学", "南京大学", "第1页共1页"}) {
    const std::size_t p = text.find(v, at);
    ASSERT_NE(p, std::string::npos) << v << "\n" << text;
    at = p;
  }
  // a second preview of the same report starts with its pages known
  TViewPreviewDlg again;
  again.SetReport(report.get());
  again.show();
  Turn([&] { return again.PageNo() == 1; });
  EXPECT_FALSE(again.Paginating());
  EXPECT_EQ(again.PageLabel(), "1/1");
}

TEST_F(ViewPreview, PaginationAndDrawingErrorsAreShown) {
  // a level whose node is gone: pagination stops with the message shown
  TViewItemInfo item = Form().GetItemInfo();
  item.AliasName = "没有的表";
  Form().SetItem(item);
  TViewPreviewDlg d;
  std::string shown;
  d.ShowError = [&](const std::string& text, const std::string& caption) { shown += caption + ":" + text + "\n"; };
  d.SetReport(report.get());
  d.show();
  Turn([&] { return !d.Paginating() && !shown.empty(); });
  EXPECT_NE(shown.find("计算分页出现错误:名称为没有的表的数据库不存在"), std::string::npos) << shown;
  EXPECT_EQ(d.PageLabel(), "0/0");
  EXPECT_FALSE(d.Button("下一页")->isEnabled());
}

TEST_F(ViewPreview, TheRunnerOpensTheSamplesListWithThisPreview) {
  InstallReportPreviews(runner);
  EXPECT_TRUE(runner.HasPreview(600));
  // the modal preview is closed as soon as it shows
  QTimer::singleShot(0, [] {
    Turn([] { return QApplication::activeModalWidget() != nullptr; });
    if (auto* w = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
      EXPECT_EQ(w->windowTitle(), "预览");
      EXPECT_NE(dynamic_cast<TViewPreviewDlg*>(w), nullptr);
      Turn([w] { return static_cast<TViewPreviewDlg*>(w)->PageNo() == 1; });
      w->reject();
    }
  });
  runner.RunReportByName(kSampleViewReportName, SampleDBID, db.Root(), nullptr);
}

}  // namespace
