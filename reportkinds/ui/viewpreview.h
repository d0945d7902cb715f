#pragma once
// "预览" of a view report. Its pages are found by drawing them (TViewPagination), one per
// turn of the event loop while the window stays usable: the status bar shows
// "正在计算分页....第n页" and the page label only the page number; a page asked for beyond
// those found is drawn after the next page is found. A report previewed again starts with
// its pages known. Printing ("打印") goes through the print dialog without workbook output
// and prints one page per turn (TViewPrintRun). Errors of the pagination and of drawing a
// page are shown ("计算分页出现错误"). Double-clicking the status bar offers to cancel a
// pagination ("取消预览吗?", Yes closes) or a print run ("取消打印吗?"); closing stops both
// and drops a pagination not finished.

#include <QImage>
#include <functional>
#include <memory>
#include <string>

#include "report/ui/steppreview.h"
#include "reportkinds/viewprint.h"

class TEasyReport;

namespace reportkinds {

class TCPrintDlg;

// Page pageIndex (from 0) of the form drawn into an image at scale percent of a screen of
// ppi pixels per inch.
QImage RenderViewPage(TViewReportForm& form, int pageIndex, int scalePercent, int ppi = 96);

class TViewPreviewDlg : public gui::TSteppedPreviewDlg {
 public:
  explicit TViewPreviewDlg(QWidget* parent = nullptr);
  ~TViewPreviewDlg() override;

  // Blank-form mode (FBlankForm): one page, drawn from data (a view report has no blank
  // layout).
  void SetReport(TEasyReport* report);
  void PrintClick() override;
  // A run of ranges into output; one that output every page shows doneText in the status bar.
  void StartPrint(TPageRanges ranges, TPrintPageSettings page, std::unique_ptr<TPageOutput> output,
                  std::string doneText = {});
  TViewPrintRun* PrintRun() const { return static_cast<TViewPrintRun*>(Run()); }

  // Prepares the print dialog before it is shown (tests answer it); False prints nothing.
  std::function<bool(TCPrintDlg&)> OnPrintDialog;

 protected:
  void PreviewStart() override;
  QImage RenderPage(int n, int scale) override;
  int PagesFound() const override;
  int PagesCounted() const override;
  bool PaginationDone() const override;
  void DropPartialPagination() override;

 private:
  TViewReportForm* form_ = nullptr;
};

// The runner's preview of a view report: shown modally over parent.
void ShowViewPreview(TEasyReport& report, TFileEnv& files, bool blankForm, QWidget* parent);

}  // namespace reportkinds
