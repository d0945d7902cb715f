#pragma once
// "预览": the preview window of the full report. It shows one output page of the current
// master record at a time, drawn through the canvas into an image at the zoom; moves
// between pages and master records; sets the dynamic titles; and prints or exports record
// and page ranges after the print dialog.
//
// The status bar names the page shown as its foot numbers it, over the number of form
// pages: "3/4", or "3 插页 1/4" for the first page inserted after form page 3. The page
// buttons and "指定页" go through the output pages in order, inserted pages included.
//
// Pages drawn are kept (by page, zoom and mode, for the record shown and its titles; at
// most about 100 MB of pixels, the least recently shown going first), so going back to a
// page or a zoom shows it at once; while the window is idle the pages next to the one
// shown and the neighbouring zooms of the zoom list are drawn ahead, one per turn of the
// event loop (never during a print run).
//
// A print run goes one page per turn of the event loop (TFullPrintRun), so the window
// stays usable, the status bar counts the pages output, and closing the window cancels
// the run, finishes the page under way, ends the output (a workbook keeps the pages done),
// puts the records back where they were and then closes. Errors of a run are shown when it
// ends.
//
// Opening one from the report runner: ShowFullPreview. Pictures of pages and of the whole
// window for screenshots: RenderFullReportPage, RenderFullPreviewWindow.

#include <QDialog>
#include <QImage>
#include <QPrinter>
#include <functional>
#include <list>
#include <memory>
#include <string>

#include "report/fullprint.h"
#include "report/ui/steppreview.h"

class QTimer;
class QToolButton;
class TCanvas;
class TFullReport;

namespace gui {

class TPrintDlg;

// The fitting zooms of a page of width x height (0.1 mm) at ppi pixels per inch in a
// scroll box of boxWidth x boxHeight pixels whose scroll bars take scrollBar pixels:
// which 0 page width ("页宽"), -1 page height ("页高"), -2 the smaller ("整页"); always
// within 10..300.
int FitScale(int which, int pageWidth, int pageHeight, int boxWidth, int boxHeight, int ppi, int scrollBar);

// Output page pageIndex (from 0) of the form drawn into an image at scale percent of a
// screen of ppi pixels per inch; mode 1 prints the data, 0 the empty form.
QImage RenderFullReportPage(TFullReportForm& form, int pageIndex, std::uint8_t mode, int scalePercent, int ppi = 96);
// A page of width x height (0.1 mm) that draw draws on a canvas mapped to 0.1 mm, as an
// image at scale percent of a screen of ppi pixels per inch.
QImage RenderPageImage(int width, int height, int scalePercent, int ppi, const std::function<void(TCanvas&)>& draw);

class TFullPreviewDlg : public QDialog {
 public:
  explicit TFullPreviewDlg(QWidget* parent = nullptr);
  ~TFullPreviewDlg() override;

  bool FBlankForm = false;  // set before SetReport
  bool FAutoPrint = false;  // the print dialog opens once the first page shows
  // The file layer the workbooks and PDF files printed are written through (not owned; it
  // outlives the dialog), given by whoever opens the preview. Without one a print raises.
  void SetFiles(TFileEnv& files) { files_ = &files; }
  TFileEnv& Files() const;

  // Stores the report and returns its page count.
  int SetReport(TFullReport* report);
  void SetLockNavigation(bool value);
  int UpdatePageCount();
  void GoToPage(int n);
  void DrawCurrentPage();

  // Drops the pages drawn (the report's data or titles changed).
  void ForgetPictures();
  // Whether page n (from 1) at the zoom is drawn already.
  bool HasPicture(int n, int scale) const;

  int PageNo() const { return pageNo_; }
  int PageCount() const { return pageCount_; }
  int Scale() const { return scale_; }
  QString PageLabel() const;
  QString ProgressText() const;
  const QImage& PagePicture() const;

  // Tool bar commands.
  void FirstRecord();
  void PriorRecord();
  void NextRecord();
  void LastRecord();
  void GotoPageClick();
  void DynTitlesClick();
  void PrintClick();
  void ScaleList1Click();
  // Double click on the status bar: offers to cancel a running print.
  void StatusBar1Click();

  // Starts a run of the job into output (what PrintClick does after the dialogs); a run
  // that output every page shows doneText in the status bar.
  void StartPrint(TFullPrintJob job, std::unique_ptr<TPrintOutput> output, std::string doneText = {});
  TFullPrintRun* PrintRun() const { return static_cast<TFullPrintRun*>(printing_.Run()); }

  // Prepares a print dialog before it is shown (tests answer it here); returning False
  // prints nothing.
  std::function<bool(TPrintDlg&)> OnPrintDialog;

  QToolButton* Button(const char* hint) const { return toolBar_->Button(hint); }
  TScaleList* ScaleList() const { return scaleList_; }
  TWheelScrollBox* ScrollBox() const { return pageBox_; }

 protected:
  void showEvent(QShowEvent* e) override;
  void done(int r) override;

 private:
  TFileEnv* files_ = nullptr;
  void PreviewStart();
  void UpdatePageLabel();
  void UpdateNavButtons();
  void Redraw();
  void AfterRecordMove();
  QImage Picture(int n, int scale);
  void Prefetch();
  TDataSet* RootDataSet() const;

  TFullReport* report_ = nullptr;
  QPrinter printer_;
  bool started_ = false;
  bool lock_ = false;
  int pageNo_ = 0, pageCount_ = 0, scale_ = 100;

  struct TPagePicture {
    int page, scale;
    bool blank;
    QImage image;
  };
  std::list<TPagePicture> pictures_;  // the most recently shown first
  std::int64_t pictureBytes_ = 0;
  QTimer* prefetch_;

  TPreviewToolBar* toolBar_;
  TScaleList* scaleList_;
  TPreviewPageBox* pageBox_;
  TPreviewStatusBar* statusBar_;
  TPrintRunDriver printing_;
};

// The runner's preview of a full report: shown modally over parent.
void ShowFullPreview(TFullReport& report, TFileEnv& files, bool blankForm, bool lockNavigation, QWidget* parent);

// A picture of the whole preview window of size on page pageNo (from 1), for screenshots
// (works on the offscreen platform).
QImage RenderFullPreviewWindow(TFullReport& report, int pageNo, const QSize& size, int scalePercent = 100);

}  // namespace gui
