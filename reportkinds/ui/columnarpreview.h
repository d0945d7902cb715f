#pragma once
// "预览": the preview of the columnar kinds (simple list and the lists after it). Pages are
// numbered cover pages first, then body pages ("1/7"). A report whose body pages follow
// from its record count shows its page count at once; otherwise the pages are found one
// per turn of the event loop (TColumnarPagination) while the window stays usable: the
// status bar shows "正在计算分页....第n页", the page label only the page number, and a page
// asked for meanwhile is drawn after the next page is found. Printing and the workbook
// output of chosen cover and body ranges (TSPrintDlg) go one page per turn as well
// (TColumnarPrintRun). Double-clicking the status bar offers to cancel a pagination
// ("取消预览吗?", Yes closes the window) or a print run ("取消打印吗?"). Closing stops
// both; a pagination not finished is dropped.

#include <QImage>
#include <functional>
#include <list>
#include <memory>
#include <string>

#include "report/ui/steppreview.h"
#include "reportkinds/columnarprint.h"

class TEasyReport;

namespace reportkinds {

class TColumnarReportForm;
class TSPrintDlg;

// Page number n (from 1: cover pages first) of the form drawn into an image at scale
// percent of a screen of ppi pixels per inch.
QImage RenderColumnarPage(TColumnarReportForm& form, int pageNo, bool blankForm, int scalePercent, int ppi = 96);

class TColumnarPreviewDlg : public gui::TSteppedPreviewDlg {
 public:
  explicit TColumnarPreviewDlg(QWidget* parent = nullptr);
  ~TColumnarPreviewDlg() override;

  // Stores the report (a columnar kind's) and returns its cover page count.
  int SetReport(TEasyReport* report);

  void DynTitlesClick() override;
  void PrintClick() override;  // the dynamic titles, then RunPrintDialog

  // Starts a run of the job into output (what PrintClick does after the dialogs); a run
  // that output every page shows doneText in the status bar.
  void StartPrint(TColumnarPrintJob job, std::unique_ptr<TPageOutput> output, std::string doneText = {});
  TColumnarPrintRun* PrintRun() const { return static_cast<TColumnarPrintRun*>(Run()); }
  // Prepares the print dialog before it is shown (tests answer it); False prints nothing.
  std::function<bool(TSPrintDlg&)> OnPrintDialog;

 protected:
  // The print dialog and the run it asks for (the kinds with another dialog replace it).
  virtual void RunPrintDialog();
  void PreviewStart() override;
  QImage RenderPage(int n, int scale) override;
  int PagesFound() const override;
  int PagesCounted() const override;
  void DropPartialPagination() override;
  void ForgetPictures() override { pictures_.clear(); }
  int BodyPagesForPrint() const;
  TEasyReport* report_ = nullptr;
  TColumnarReportForm* form_ = nullptr;

 private:
  int covers_ = 0;
  struct TPagePicture {
    int page, scale;
    QImage image;
  };
  std::list<TPagePicture> pictures_;
};

// The runner's preview of a columnar report: shown modally over parent.
void ShowColumnarPreview(TEasyReport& report, TFileEnv& files, bool blankForm, QWidget* parent);

}  // namespace reportkinds
