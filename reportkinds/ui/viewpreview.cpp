/*
 * Previews and prints a view report on top of the stepped preview dialog. SetReport comes first,
 * as starting, drawing and printing do nothing without a form. PreviewStart takes over a finished
 * page count or starts a stepwise one, pages are drawn from the form on demand, and PrintClick
 * turns the dialog's answer into a print run. FBlankForm holds the counts and the printed range to
 * one page.
 */
#include "reportkinds/ui/viewpreview.h"

#include <QCheckBox>
#include <algorithm>

#include "base/exception.h"
#include "report/ui/fullpreview.h"
#include "reportkinds/ui/printdlg.h"

namespace reportkinds {

QImage RenderViewPage(TViewReportForm& form, int pageIndex, int scalePercent, int ppi) {
  return gui::RenderPageImage(form.PageWidth, form.PageHeight, scalePercent, ppi,
                              [&](TCanvas& canvas) { form.PrintPage(canvas, pageIndex, 1, scalePercent); });
}

TViewPreviewDlg::TViewPreviewDlg(QWidget* parent) : gui::TSteppedPreviewDlg(parent, false) {}

TViewPreviewDlg::~TViewPreviewDlg() { StopAll(); }

void TViewPreviewDlg::SetReport(TEasyReport* report) {
  form_ = report ? dynamic_cast<TViewReportForm*>(&report->Form()) : nullptr;
  // On a report of another kind form_ is already null when this throws, so the dialog is left
  // without a form and not with the former one.
  if (report && !form_) throw Exception("报表无效，无法预览！");
  pageCount_ = 0;
  if (form_) SetPageSize(form_->PageWidth, form_->PageHeight);
}

void TViewPreviewDlg::PreviewStart() {
  if (!form_) return;
  if (form_->PaginationComplete()) {
    pageCount_ = PagesCounted();
  } else {
    // Bookmarks of a count that was broken off must not mix with those of the new one.
    form_->Bookmarks.Clear();
    StartPagination(std::make_unique<TViewPagination>(*form_));
  }
  UpdatePageLabel();
  UpdateNavButtons();
  if (pageNo_ == 0) GoToPage(1);
}

int TViewPreviewDlg::PagesFound() const {
  // Needs a pagination to exist; there is no null check.
  const int n = Pagination()->PageCount();
  return FBlankForm ? std::min(n, 1) : n;
}

int TViewPreviewDlg::PagesCounted() const {
  const int n = form_ ? form_->PageCount() : 0;
  return FBlankForm ? std::min(n, 1) : n;
}

bool TViewPreviewDlg::PaginationDone() const {
  // A blank form is done at its first page, however many the records would fill.
  return Pagination()->Finished() || (FBlankForm && pageCount_ >= 1);
}

void TViewPreviewDlg::DropPartialPagination() {
  // A complete set is kept, so that the next start can use it without counting again.
  if (form_ && !form_->PaginationComplete()) form_->Bookmarks.Clear();
}

QImage TViewPreviewDlg::RenderPage(int n, int scale) {
  // Pages count from 1 here and from 0 in the form: page 3 is index 2.
  return form_ ? RenderViewPage(*form_, n - 1, scale, logicalDpiY()) : QImage();
}

void TViewPreviewDlg::PrintClick() {
  if (Run() || !form_) return;
  TCPrintDlg dlg(printer_, this);
  dlg.SetPageCount(FBlankForm ? 1 : form_->PageCount());
  dlg.SetPageOf(*form_);
  // a view report has no workbook output
  dlg.ExcelBox()->setChecked(false);
  dlg.ExcelBox()->setEnabled(false);
  if (!gui::RunPrintDialog(dlg, OnPrintDialog)) return;
  TPageRanges ranges = dlg.GetPageRanges();
  // Overrides the dialog's choice, so 2 to 5 becomes 1 to 1.
  if (FBlankForm) ranges = TPageRanges{TPageRange{1, 1}};
  // Leaves before MakeOutput is called, so an empty range creates no output.
  if (CountRangePages(ranges) == 0) return;
  StartPrint(std::move(ranges), dlg.PageSettings(), dlg.MakeOutput(Files()), dlg.DoneText());
}

void TViewPreviewDlg::StartPrint(TPageRanges ranges, TPrintPageSettings page, std::unique_ptr<TPageOutput> output,
                                 std::string doneText) {
  if (Run() || !form_) return;
  BeginPrint(std::make_unique<TViewPrintRun>(*form_, std::move(ranges), page, std::move(output)), std::move(doneText));
}

void ShowViewPreview(TEasyReport& report, TFileEnv& files, bool blankForm, QWidget* parent) {
  gui::ShowPreviewOf<TViewPreviewDlg>(report, files, blankForm, parent);
}

}  // namespace reportkinds
