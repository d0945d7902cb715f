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

#include <QDialog>
#include <QImage>
#include <QPrinter>
#include <functional>
#include <list>
#include <memory>

#include "reportkinds/columnarprint.h"

class QLabel;
class QToolBar;
class QStatusBar;
class QToolButton;
class TEasyReport;

namespace gui {
class TScaleImage;
class TScaleList;
class TWheelScrollBox;
}  // namespace gui

namespace reportkinds {

class TColumnarReportForm;
class TSPrintDlg;

// Page number n (from 1: cover pages first) of the form drawn into an image at scale
// percent of a screen of ppi pixels per inch.
QImage RenderColumnarPage(TColumnarReportForm& form, int pageNo, bool blankForm, int scalePercent, int ppi = 96);

class TColumnarPreviewDlg : public QDialog {
 public:
  explicit TColumnarPreviewDlg(QWidget* parent = nullptr);
  ~TColumnarPreviewDlg() override;

  bool FBlankForm = false;  // set before SetReport

  // Stores the report (a columnar kind's) and returns its cover page count.
  int SetReport(TEasyReport* report);
  void GoToPage(int n);
  void DrawCurrentPage();

  int PageNo() const { return pageNo_; }
  int PageCount() const { return pageCount_; }
  int Scale() const { return scale_; }
  bool Paginating() const { return pagination_ != nullptr; }
  QString PageLabel() const;
  QString ProgressText() const;
  const QImage& PagePicture() const;

  void GotoPageClick();
  void DynTitlesClick();
  void PrintClick();  // the dynamic titles, then RunPrintDialog
  void ScaleList1Click();
  void StatusBar1Click();

  // Starts a run of the job into output (what PrintClick does after the dialogs).
  void StartPrint(TColumnarPrintJob job, std::unique_ptr<TPageOutput> output);
  TColumnarPrintRun* PrintRun() const { return run_.get(); }
  // Prepares the print dialog before it is shown (tests answer it); False prints nothing.
  std::function<bool(TSPrintDlg&)> OnPrintDialog;
  // Asks a Yes/No question (tests answer it); default: the program's box.
  std::function<bool(const std::string& text, const std::string& caption)> Ask;
  // Shows an error (tests read it); default: the program's box.
  std::function<void(const std::string& text, const std::string& caption)> ShowError;

  QToolButton* Button(const char* hint) const;
  gui::TScaleList* ScaleList() const { return scaleList_; }

 protected:
  void showEvent(QShowEvent* e) override;
  void done(int r) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  // The print dialog and the run it asks for (the kinds with another dialog replace it).
  virtual void RunPrintDialog();
  // Draws the current page again from new pictures (after the data or the layout changed);
  // while pages are counted, a page not counted yet is drawn once it is.
  void Redraw();
  QToolBar* toolBar_ = nullptr;
  bool countInLabel_ = false;  // "n/m" also while pages are counted

 private:
  void PreviewStart();
  void CalcStep();
  void CalcProgress();
  void CalcDone();
  void StopPagination();
  void UpdatePageLabel();
  void UpdateNavButtons();
  void UpdateImageSize();
  QImage Picture(int n, int scale);
  void ForgetPictures();
  void PrintStep();
  void PrintDone();

 protected:
  int BodyPagesForPrint() const;
  TEasyReport* report_ = nullptr;
  TColumnarReportForm* form_ = nullptr;
  QPrinter printer_;

 private:
  std::unique_ptr<TColumnarPagination> pagination_;
  std::unique_ptr<TColumnarPrintRun> run_;
  bool started_ = false, redrawPending_ = false, asking_ = false, stepDeferred_ = false;
  int pageNo_ = 0, pageCount_ = 0, scale_ = 100, covers_ = 0;

  struct TPagePicture {
    int page, scale;
    QImage image;
  };
  std::list<TPagePicture> pictures_;

  QStatusBar* statusBar_;
  QLabel *firstPanel_, *pagePanel_, *progressPanel_;
  gui::TWheelScrollBox* scrollBox_;
  QWidget* background_;
  gui::TScaleImage* image_;
  gui::TScaleList* scaleList_;
  std::vector<QToolButton*> buttons_;
};

// The runner's preview of a columnar report: shown modally over parent.
void ShowColumnarPreview(TEasyReport& report, bool blankForm, QWidget* parent);

}  // namespace reportkinds
