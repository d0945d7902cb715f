// Every report of the sample in the preview of its kind, as a person uses it: printed to a
// PDF file and exported to a workbook through the print button and its dialog, the status
// bar then names the file written (a failed run says why and claims nothing); and the
// grey page area fills the window, whatever the zoom.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QImage>
#include <QScrollArea>
#include <QToolButton>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "data/dbtree.h"
#include "gui/application.h"
#include "gui/toolicons.h"
#include "report/fullreport.h"
#include "report/ui/fullpreview.h"
#include "report/ui/fullprintdlg.h"
#include "report/ui/previewcontrols.h"
#include "reportkinds/runner/runner.h"
#include "reportkinds/ui/cardpreview.h"
#include "reportkinds/ui/columnarpreview.h"
#include "reportkinds/ui/freetotalpreview.h"
#include "reportkinds/ui/printdlg.h"
#include "reportkinds/ui/viewpreview.h"
#include "tools/sample/samplefixture.h"

namespace {

using namespace reportkinds;
namespace fs = std::filesystem;

enum class TKind { Full, List, Card, View, Statistics };

// The reports of the sample's report menu and the preview each opens in.
const struct {
  const char* name;
  TKind kind;
} kReports[] = {
    {"人员信息采集表", TKind::Full},        {"年度考核简表", TKind::List},     {"家庭成员卡片", TKind::Card},
    {"年度考核卡片", TKind::Card},          {"工作经历一览表", TKind::List},   {"年度考核分组表", TKind::List},
    {"年度考核增强分组表", TKind::List},    {"学历学位清单", TKind::View},     {"年度考核统计表", TKind::Statistics},
};

bool Turn(const std::function<bool()>& done) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < 10000) QApplication::processEvents();
  return done();
}

// A preview window of any kind, reached the same way.
struct TPreview {
  std::unique_ptr<QDialog> window;
  std::function<bool()> ready;     // page 1 shown, the pages known
  std::function<bool()> printing;  // a print run goes
  std::function<QString()> progress;
  std::function<void(int)> zoom;
  QToolButton* printButton = nullptr;
  QScrollArea* pageBox = nullptr;
  // How the next print dialog is answered (as a person sets its controls).
  std::shared_ptr<std::function<void(gui::TFreeTotalPrintDlg&)>> answer =
      std::make_shared<std::function<void(gui::TFreeTotalPrintDlg&)>>();
  std::string errors;  // what the preview showed under its captions
};

template <class D>
void Common(TPreview& p, D* d) {
  p.printButton = d->Button("打印");
  p.pageBox = d->ScrollBox();
  p.progress = [d] { return d->ProgressText(); };
  p.printing = [d] { return d->PrintRun() != nullptr; };
  p.zoom = [d](int scale) {
    d->ScaleList()->SetScaleValue(scale);
    d->ScaleList1Click();
  };
}

std::unique_ptr<TPreview> OpenPreview(TKind kind, TEasyReport& report, TFileEnv& files) {
  auto p = std::make_unique<TPreview>();
  auto answer = p->answer;
  auto hook = [answer](auto& dlg) {
    (*answer)(dlg);
    return true;
  };
  auto stepped = [&](auto* d) {
    Common(*p, d);
    d->SetFiles(files);
    d->ShowError = [errors = &p->errors](const std::string& text, const std::string& caption) {
      *errors += caption + ":" + text + "\n";
    };
    p->ready = [d] { return d->PageNo() == 1 && !d->Paginating(); };
  };
  switch (kind) {
    case TKind::Full: {
      auto* d = new gui::TFullPreviewDlg;
      p->window.reset(d);
      Common(*p, d);
      d->SetFiles(files);
      d->SetReport(&dynamic_cast<TFullReport&>(report));
      d->OnPrintDialog = hook;
      p->ready = [d] { return d->PageNo() == 1; };
      break;
    }
    case TKind::List: {
      auto* d = new TColumnarPreviewDlg;
      p->window.reset(d);
      stepped(d);
      d->SetReport(&report);
      d->OnPrintDialog = hook;
      break;
    }
    case TKind::Card: {
      auto* d = new TCardPreviewDlg;
      p->window.reset(d);
      stepped(d);
      d->SetReport(&report);
      d->OnCardPrintDialog = hook;
      break;
    }
    case TKind::View: {
      auto* d = new TViewPreviewDlg;
      p->window.reset(d);
      stepped(d);
      d->SetReport(&report);
      d->OnPrintDialog = hook;
      break;
    }
    case TKind::Statistics: {
      auto* d = new TFreeTotalPreviewDlg;
      p->window.reset(d);
      stepped(d);
      d->SetReport(&report);
      d->OnPrintDialog = hook;
      p->ready = [d] { return d->PageNo() == 1 && !d->Paginating() && !d->Calculating(); };
      break;
    }
  }
  return p;
}

// The print dialog answered with the PDF file entry and the file given when asked.
void ToPdf(gui::TFreeTotalPrintDlg& dlg, const std::string& file) {
  dlg.Printers()->setCurrentIndex(dlg.Printers()->count() - 1);
  dlg.PrintersComboBox1Click();
  dlg.AskPdfFile = [file] { return QString::fromStdString(file); };
  dlg.Button1Click();
}

// The print dialog answered with "输出到Excel" ticked and the workbook named when asked.
void ToWorkbook(gui::TFreeTotalPrintDlg& dlg, const std::string& file) {
  dlg.AskExcelFile = [file] { return QString::fromStdString(file); };
  dlg.ExcelBox()->click();
  dlg.Button1Click();
}

class SampleOutputs : public sample_test::SampleFolder {
 protected:
  void SetUp() override {
    SampleFolder::SetUp();
    StartSupplier();
    // the full report's preview shows its errors through the application
    TApplication::SetExceptionHandler([this](const std::string& m) { appErrors += m + "\n"; });
  }
  void TearDown() override {
    TApplication::SetExceptionHandler(nullptr);
    report.reset();
    db.reset();
    SampleFolder::TearDown();
  }
  // Opens the report by name over a fresh tree in the preview of its kind, page 1 shown.
  std::unique_ptr<TPreview> Open(const char* name, TKind kind) {
    db = std::make_unique<TRootDB>();
    OpenSampleTree(*db);
    report = runner.LoadReportByName(name, false, SampleDBID, db->Root(), nullptr, nullptr);
    if (!report) return nullptr;
    auto p = OpenPreview(kind, *report, DefaultFileEnv());
    p->window->resize(1600, 1000);
    p->window->show();
    if (!Turn(p->ready)) ADD_FAILURE() << name << ": page 1 is not shown";
    return p;
  }
  // Prints through the print button with the dialog answered; returns once the run ended.
  void Print(TPreview& p, std::function<void(gui::TFreeTotalPrintDlg&)> answer) {
    *p.answer = std::move(answer);
    p.printButton->click();
    EXPECT_TRUE(Turn([&] { return !p.printing(); })) << "the run ends";
  }
  void Close(std::unique_ptr<TPreview>& p) {
    p.reset();
    report.reset();
    db.reset();
  }

  TReportRunner runner{DefaultFileEnv()};
  std::string appErrors;
  std::unique_ptr<TRootDB> db;
  std::unique_ptr<TEasyReport> report;
};

// Every preview's 打印 shows the program's printer, the picture of the main window's 打印报表.
TEST(PreviewPrintButton, ShowsTheProgramsPrinter) {
  const struct {
    TKind kind;
    std::function<std::unique_ptr<QDialog>()> make;
  } cases[] = {
      {TKind::Full, [] { return std::make_unique<gui::TFullPreviewDlg>(); }},
      {TKind::List, [] { return std::make_unique<TColumnarPreviewDlg>(); }},
      {TKind::Card, [] { return std::make_unique<TCardPreviewDlg>(); }},
      {TKind::View, [] { return std::make_unique<TViewPreviewDlg>(); }},
      {TKind::Statistics, [] { return std::make_unique<TFreeTotalPreviewDlg>(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    const std::unique_ptr<QDialog> preview = c.make();
    QToolButton* print = nullptr;
    for (QToolButton* b : preview->findChildren<QToolButton*>())
      if (b->toolTip() == QStringLiteral("打印")) print = b;
    ASSERT_NE(print, nullptr);
    const QSize size = print->iconSize();
    EXPECT_EQ(print->icon().pixmap(size).toImage(),
              gui::ToolIcon(gui::TToolPicture::Print).pixmap(size).toImage());
  }
}

TEST_F(SampleOutputs, AFileWrittenFromAPreviewIsNamedInItsStatusBar) {
  for (const auto& r : kReports) {
    SCOPED_TRACE(r.name);
    auto p = Open(r.name, r.kind);
    ASSERT_TRUE(p);
    const std::string pdf = dir + r.name + ".pdf";
    Print(*p, [&](gui::TFreeTotalPrintDlg& dlg) { ToPdf(dlg, pdf); });
    EXPECT_TRUE(fs::exists(pdf));
    EXPECT_EQ(p->progress().toStdString(), "已打印到文件“" + pdf + "”");
    // the view report has no workbook output
    if (r.kind != TKind::View) {
      const std::string xlsx = dir + r.name + ".xlsx";
      Print(*p, [&](gui::TFreeTotalPrintDlg& dlg) { ToWorkbook(dlg, xlsx); });
      EXPECT_TRUE(fs::exists(xlsx));
      EXPECT_EQ(p->progress().toStdString(), "已导出到“" + xlsx + "”");
    }
    EXPECT_EQ(p->errors, "");
    EXPECT_EQ(appErrors, "");
    Close(p);
  }
}

TEST_F(SampleOutputs, AFailedRunKeepsItsMessageAndNamesNoFile) {
  auto p = Open("年度考核简表", TKind::List);
  ASSERT_TRUE(p);
  const std::string good = dir + "good.pdf";
  Print(*p, [&](gui::TFreeTotalPrintDlg& dlg) { ToPdf(dlg, good); });
  ASSERT_EQ(p->progress().toStdString(), "已打印到文件“" + good + "”");
  // a folder that is not there: the error under its caption, and the line says nothing of
  // the file before
  const std::string bad = dir + "no-such-folder/out.pdf";
  Print(*p, [&](gui::TFreeTotalPrintDlg& dlg) { ToPdf(dlg, bad); });
  EXPECT_FALSE(fs::exists(bad));
  EXPECT_EQ(p->errors.rfind("打印出现错误:", 0), 0u) << p->errors;
  EXPECT_NE(p->errors.find("no-such-folder/out.pdf"), std::string::npos) << p->errors;
  EXPECT_EQ(p->progress(), "");
  Close(p);
}

// "按纸张缩放" with the PDF file entry: the file is asked for all the same, and named.
TEST_F(SampleOutputs, APdfFileFittedToThePaperIsAskedForAndNamed) {
  auto p = Open("年度考核简表", TKind::List);
  ASSERT_TRUE(p);
  const std::string pdf = dir + "fitted.pdf";
  Print(*p, [&](gui::TFreeTotalPrintDlg& dlg) {
    dlg.FitBox()->setChecked(true);
    ToPdf(dlg, pdf);
  });
  EXPECT_EQ(p->errors, "");
  EXPECT_TRUE(fs::exists(pdf));
  EXPECT_EQ(p->progress().toStdString(), "已打印到文件“" + pdf + "”");
  Close(p);
}

TEST_F(SampleOutputs, TheGreyPageAreaFillsThePreviewWindow) {
  const QColor grey(Qt::gray);
  for (const auto& r : kReports) {
    SCOPED_TRACE(r.name);
    auto p = Open(r.name, r.kind);
    ASSERT_TRUE(p);
    for (int scale : {100, 40}) {
      SCOPED_TRACE(scale);
      p->zoom(scale);
      QApplication::processEvents();
      QWidget* view = p->pageBox->viewport();
      const QImage shown = view->grab().toImage();
      const int w = shown.width(), h = shown.height();
      ASSERT_GT(w, 1000);
      // the view's right edge, its bottom corners and, with the page small, the middle of its
      // bottom edge: all beside the page
      std::vector<QPoint> points{QPoint(w - 3, 3), QPoint(w - 3, h / 2), QPoint(w - 3, h - 3), QPoint(3, h - 3)};
      if (scale < 100) points.push_back(QPoint(w / 2, h - 3));
      for (const QPoint at : points)
        EXPECT_EQ(QColor(shown.pixel(at)), grey) << at.x() << "," << at.y() << " of " << w << "x" << h;
    }
    Close(p);
  }
}

}  // namespace
