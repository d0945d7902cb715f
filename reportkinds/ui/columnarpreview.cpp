#include "reportkinds/ui/columnarpreview.h"

#include <algorithm>

#include "base/exception.h"
#include "base/format.h"
#include "data/dbtree.h"
#include "db/dataset.h"
#include "gui/qtcanvas.h"
#include "report/ui/fullpreview.h"
#include "report/ui/previewcontrols.h"
#include "reportkinds/columnar.h"
#include "reportkinds/ui/printdlg.h"

namespace reportkinds {

QImage RenderColumnarPage(TColumnarReportForm& form, int pageNo, bool blankForm, int scalePercent, int ppi) {
  return gui::RenderPageImage(form.PageWidth, form.PageHeight, scalePercent, ppi, [&](TCanvas& canvas) {
    const int covers = form.CoverPageCount();
    if (pageNo > covers)
      form.PrintPage(canvas, pageNo - covers - 1, blankForm ? 0 : 1, scalePercent);
    else
      form.PrintCoverPage(canvas, pageNo - 1, blankForm ? 0 : 1, scalePercent);
  });
}

namespace {
constexpr std::size_t kPictures = 24;
}  // namespace

TColumnarPreviewDlg::TColumnarPreviewDlg(QWidget* parent) : gui::TSteppedPreviewDlg(parent, true) {}

TColumnarPreviewDlg::~TColumnarPreviewDlg() { StopAll(); }

int TColumnarPreviewDlg::SetReport(TEasyReport* report) {
  report_ = report;
  form_ = report ? dynamic_cast<TColumnarReportForm*>(&report->Form()) : nullptr;
  if (report && !form_) throw Exception("报表无效，无法预览！");
  covers_ = form_ ? form_->CoverPageCount() : 0;
  pageCount_ = covers_;
  if (form_) SetPageSize(form_->PageWidth, form_->PageHeight);
  ForgetPictures();
  return covers_;
}

void TColumnarPreviewDlg::PreviewStart() {
  if (!form_) return;
  if (FBlankForm) {
    pageCount_ = covers_ + 1;
  } else {
    std::string refused;
    try {
      form_->CheckBodyLayout();
    } catch (const std::exception& e) {
      refused = e.what();
    }
    if (!refused.empty()) {
      // only the cover pages can be shown
      ShowError(refused, "计算分页出现错误");
    } else if (!form_->HasFixedPaging()) {
      if (form_->PaginationComplete()) {
        pageCount_ = covers_ + form_->Bookmarks.GetCount();
      } else {
        form_->Bookmarks.Clear();
        if (TClientDS* node = form_->DataNode()) DSTreeFirst(node);
        StartPagination(std::make_unique<TColumnarPagination>(*form_));
      }
    } else {
      pageCount_ = covers_ + form_->FixedPageCount(form_->RecordCount());
    }
  }
  UpdatePageLabel();
  UpdateNavButtons();
  if (pageNo_ == 0) GoToPage(1);
}

int TColumnarPreviewDlg::PagesFound() const { return covers_ + Pagination()->PageCount(); }
int TColumnarPreviewDlg::PagesCounted() const { return covers_ + (form_ ? form_->Bookmarks.GetCount() : 0); }

void TColumnarPreviewDlg::DropPartialPagination() {
  if (form_ && !form_->PaginationComplete()) form_->Bookmarks.Clear();
}

QImage TColumnarPreviewDlg::RenderPage(int n, int scale) {
  if (!form_) return QImage();
  for (auto it = pictures_.begin(); it != pictures_.end(); ++it)
    if (it->page == n && it->scale == scale) {
      pictures_.splice(pictures_.begin(), pictures_, it);
      return it->image;
    }
  QImage image = RenderColumnarPage(*form_, n, FBlankForm, scale, logicalDpiY());
  pictures_.push_front({n, scale, image});
  if (pictures_.size() > kPictures) pictures_.pop_back();
  return image;
}

void TColumnarPreviewDlg::DynTitlesClick() {
  {
    gui::TDynSetDlg d(this);
    d.SetReport(report_);
    d.exec();
  }
  Redraw();
}

int TColumnarPreviewDlg::BodyPagesForPrint() const {
  if (FBlankForm) return 1;
  if (form_->HasFixedPaging()) return form_->FixedPageCount(form_->RecordCount());
  return form_->Bookmarks.GetCount();
}

void TColumnarPreviewDlg::PrintClick() {
  if (Run() || !form_) return;
  if (!gui::SetTitlesBeforePrint(this, report_, [this] { Redraw(); })) return;
  RunPrintDialog();
}

void TColumnarPreviewDlg::RunPrintDialog() {
  TSPrintDlg dlg(printer_, this);
  dlg.SetCoverPageCount(covers_);
  dlg.SetPageCount(BodyPagesForPrint());
  dlg.SetPageOf(*form_);
  if (!gui::RunPrintDialog(dlg, OnPrintDialog)) return;
  TColumnarPrintJob job;
  job.CoverRanges = dlg.GetCoverPageRanges();
  job.BodyRanges = dlg.GetPageRanges();
  job.BlankForm = FBlankForm;
  job.Page = dlg.PageSettings();
  if (CountRangePages(job.CoverRanges) + CountRangePages(job.BodyRanges) == 0) return;
  StartPrint(std::move(job), dlg.MakeOutput(Files()), dlg.DoneText());
}

void TColumnarPreviewDlg::StartPrint(TColumnarPrintJob job, std::unique_ptr<TPageOutput> output, std::string doneText) {
  if (Run() || !form_) return;
  BeginPrint(std::make_unique<TColumnarPrintRun>(*form_, std::move(job), std::move(output)), std::move(doneText));
}

void ShowColumnarPreview(TEasyReport& report, TFileEnv& files, bool blankForm, QWidget* parent) {
  gui::ShowPreviewOf<TColumnarPreviewDlg>(report, files, blankForm, parent);
}

}  // namespace reportkinds
