/*
 * Previews and prints statistics reports, both the free total form and the sum form. A free total
 * report without results is calculated first, one step per turn of the event loop, so the window
 * keeps responding. While calc_ is set the calculation is running, and the page, title, zero value
 * and print commands are held back. SetReport must come before PreviewStart, which either shows
 * page 1 at once or starts the chain of CalcStep calls that ends in CalcDone or CalcFailed.
 */
#include "reportkinds/ui/freetotalpreview.h"

#include <QCheckBox>
#include <QTimer>
#include <QToolButton>

#include "base/exception.h"
#include "base/format.h"
#include "data/dbtree.h"
#include "db/dataset.h"
#include "report/ui/fullpreview.h"
#include "report/ui/previewcontrols.h"
#include "reportkinds/ui/printdlg.h"

namespace reportkinds {

// pageIndex counts from 0. The scale goes both to the image and to PrintPage, so the two must
// agree.
QImage RenderStatisticsPage(TReportForm& form, int pageIndex, bool withData, int scalePercent, int ppi) {
  return gui::RenderPageImage(form.PageWidth, form.PageHeight, scalePercent, ppi, [&](TCanvas& canvas) {
    form.PrintPage(canvas, pageIndex, withData ? 1 : 0, scalePercent);
  });
}

TFreeTotalPreviewDlg::TFreeTotalPreviewDlg(QWidget* parent) : gui::TSteppedPreviewDlg(parent, true) {
  toolBar_->addSeparator();
  zeroBox_ = new QCheckBox(QStringLiteral("输出零值(&Z)"));
  toolBar_->addWidget(zeroBox_);
  // after the print button, as the tool bar shows it
  QWidget::setTabOrder(Button("打印"), zeroBox_);
  // Uses clicked because setChecked does not emit it, so UpdateNavButtons can set the box without
  // triggering ZeroBoxClick.
  connect(zeroBox_, &QCheckBox::clicked, this, [this] { Guard([this] { ZeroBoxClick(); }); });
  UpdateNavButtons();
}

TFreeTotalPreviewDlg::~TFreeTotalPreviewDlg() {
  StopAll();
  calc_.reset();
}

// A report of another kind throws while form_ is still null, the state in which PreviewStart,
// RenderPage and printing do nothing. A null report is accepted and gives 0 pages.
void TFreeTotalPreviewDlg::SetReport(TEasyReport* report) {
  report_ = report;
  form_ = nullptr;
  free_ = report ? dynamic_cast<TFreeTotalReportForm*>(&report->Form()) : nullptr;
  sum_ = report ? dynamic_cast<TSumFreeTotalReportForm*>(&report->Form()) : nullptr;
  if (report && !free_ && !sum_) throw Exception("报表无效，无法预览！");
  if (free_) form_ = free_;
  if (sum_) form_ = sum_;
  if (form_) SetPageSize(form_->PageWidth, form_->PageHeight);
  pageCount_ = OutputPages();
  UpdateNavButtons();
}

// A blank form, or a free total form not yet calculated, counts the pages of its layout; otherwise
// the pages of the results count, which can differ.
int TFreeTotalPreviewDlg::OutputPages() const {
  if (free_) return FBlankForm || !free_->Calculated ? free_->PageCount() : free_->OutputPageCount();
  if (sum_) return FBlankForm ? sum_->TablePageCount() : sum_->OutputPageCount();
  return 0;
}

void TFreeTotalPreviewDlg::PreviewStart() {
  if (!form_) return;
  // These cases need no calculation: the sums are made before the dialog opens, a blank form shows
  // no results, and earlier results are used again. free_ is read only when sum_ is null, and
  // form_ then guarantees it is set.
  if (sum_ || FBlankForm || free_->Calculated) {
    pageCount_ = OutputPages();
    GoToPage(1);
    return;
  }
  TClientDS* node = free_->DataNode();
  TDataSet* data = node ? node->GetDataSet() : nullptr;
  if (node && node->Active() && data && data->Active() && data->IsEmpty()) {
    // Page 1 is shown before the throw, so the dialog has a page behind the error message.
    GoToPage(1);
    throw Exception("节点“" + node->AliasName() + "”没有数据，无法统计！");
  }
  recordTotal_ = data && data->Active() ? data->RecordCount() : -1;
  calc_ = std::make_unique<TFreeTotalCalculation>(*free_);
  calc_->OnProgress = [this](int processed) {
    SetProgressText(QString::fromStdString(Format("正在统计第%d记录 共%d记录", {processed, recordTotal_})));
  };
  try {
    calc_->Start();
  } catch (const std::exception& e) {
    // a definition that does not compile any more
    CalcFailed(e.what());
    return;
  }
  // Called by hand so that the progress text appears before the first step has run.
  calc_->OnProgress(0);
  UpdateNavButtons();
  // A zero timer runs after the events already waiting. With this as its context, it is dropped if
  // the dialog is destroyed first.
  QTimer::singleShot(0, this, [this] { CalcStep(); });
}

void TFreeTotalPreviewDlg::ResumePreparing() {
  QTimer::singleShot(0, this, [this] { CalcStep(); });
}

// Each call does one step and queues the next. A held step queues nothing, so the chain stops
// there until ResumePreparing starts it again. calc_ can be gone by the time a queued call
// arrives, since done clears it.
void TFreeTotalPreviewDlg::CalcStep() {
  if (!calc_ || HoldStep()) return;
  bool more = false;
  try {
    more = calc_->Step();
  } catch (const std::exception& e) {
    CalcFailed(e.what());
    return;
  }
  if (more) {
    QTimer::singleShot(0, this, [this] { CalcStep(); });
    return;
  }
  CalcDone();
}

// calc_ goes first, so that a queued CalcStep returns at once and done does not see a running
// calculation.
void TFreeTotalPreviewDlg::CalcFailed(const std::string& error) {
  calc_.reset();
  SetProgressText(QString());
  ShowError(error, "统计出现错误");
  reject();
}

void TFreeTotalPreviewDlg::CalcDone() {
  calc_.reset();
  SetProgressText(QString());
  // The steps can end without results; there is nothing to show then, and the dialog closes.
  if (!free_->Calculated) {
    reject();
    return;
  }
  pageCount_ = OutputPages();
  UpdateNavButtons();
  pageNo_ = 0;
  GoToPage(1);
}

// Pages count from 1 here but from 0 in the form, so page 1 is drawn as index 0.
QImage TFreeTotalPreviewDlg::RenderPage(int n, int scale) {
  return form_ ? RenderStatisticsPage(*form_, n - 1, WithData(), scale, logicalDpiY()) : QImage();
}

void TFreeTotalPreviewDlg::UpdateNavButtons() {
  TSteppedPreviewDlg::UpdateNavButtons();
  // the commands that draw or print pages wait for the results
  const bool idle = !calc_;
  // Only disables: when idle, the base call has already set these buttons, and enabling them here
  // would override it.
  if (!idle)
    for (const char* hint : {"首页", "上一页", "下一页", "尾页"}) Button(hint)->setEnabled(false);
  for (const char* hint : {"指定页", "设置动态标题", "打印"}) Button(hint)->setEnabled(idle);
  zeroBox_->setEnabled(idle);
  zeroBox_->setChecked(report_ && report_->OutputZeroValues);
}

void TFreeTotalPreviewDlg::DynTitlesClick() {
  // The inner block destroys the dialog before the preview is redrawn.
  if (calc_ || !report_) return;
  {
    gui::TDynSetDlg d(this);
    d.SetReport(report_);
    d.exec();
  }
  Redraw();
}

void TFreeTotalPreviewDlg::ZeroBoxClick() {
  if (calc_ || !report_) return;
  report_->OutputZeroValues = zeroBox_->isChecked();
  Redraw();
}

// Each stage can end the command: a running print or calculation, cancelled titles, a cancelled
// print dialog, or ranges that hold no page.
void TFreeTotalPreviewDlg::PrintClick() {
  if (Run() || calc_ || !form_) return;
  if (!gui::SetTitlesBeforePrint(this, report_, [this] { Redraw(); })) return;
  TFreeTotalPrintDlg dlg(printer_, this);
  dlg.SetPageCount(pageCount_);
  dlg.SetPageOf(*form_);
  if (!gui::RunPrintDialog(dlg, OnPrintDialog)) return;
  TPageRanges ranges = dlg.GetPageRanges();
  if (CountRangePages(ranges) == 0) return;
  StartPrint(std::move(ranges), dlg.PageSettings(), dlg.MakeOutput(Files()), dlg.DoneText());
}

void TFreeTotalPreviewDlg::StartPrint(TPageRanges ranges, TPrintPageSettings page, std::unique_ptr<TPageOutput> output,
                                      std::string doneText) {
  if (Run() || calc_ || !form_) return;
  BeginPrint(std::make_unique<TStatisticsPrintRun>(*form_, pageCount_, WithData(), std::move(ranges), page,
                                                   std::move(output)),
             std::move(doneText));
}

// Failed and finished calculations clear calc_ beforehand, so only closing the dialog in
// mid-calculation resets Calculated, and the next preview then starts over.
void TFreeTotalPreviewDlg::done(int r) {
  if (calc_) {
    // a calculation stopped half way leaves no results
    calc_.reset();
    if (free_) free_->Calculated = false;
  }
  TSteppedPreviewDlg::done(r);
}

void ShowFreeTotalPreview(TEasyReport& report, TFileEnv& files, bool blankForm, QWidget* parent) {
  gui::ShowPreviewOf<TFreeTotalPreviewDlg>(report, files, blankForm, parent);
}

void ShowSumFreeTotalPreview(TEasyReport& report, TFileEnv& files, bool blankForm, QWidget* parent) {
  auto* form = dynamic_cast<TSumFreeTotalReportForm*>(&report.Form());
  if (!form) throw Exception("报表无效，无法预览！");
  // Must run before the dialog opens, because PreviewStart goes straight to page 1 for a sum form
  // and its page count comes from the results.
  form->SumResults();
  gui::ShowPreviewOf<TFreeTotalPreviewDlg>(report, files, blankForm, parent);
}

}  // namespace reportkinds
