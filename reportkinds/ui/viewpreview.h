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

#include <QDialog>
#include <QImage>
#include <QPrinter>
#include <functional>
#include <memory>

#include "reportkinds/viewprint.h"

class QLabel;
class QStatusBar;
class QToolButton;
class TEasyReport;

namespace gui {
class TScaleImage;
class TScaleList;
class TWheelScrollBox;
}  // namespace gui

namespace reportkinds {

class TFreeTotalPrintDlg;

// Page pageIndex (from 0) of the form drawn into an image at scale percent of a screen of
// ppi pixels per inch.
QImage RenderViewPage(TViewReportForm& form, int pageIndex, int scalePercent, int ppi = 96);

class TViewPreviewDlg : public QDialog {
 public:
  explicit TViewPreviewDlg(QWidget* parent = nullptr);
  ~TViewPreviewDlg() override;

  // Blank-form mode: one page, drawn from data (a view report has no blank layout).
  bool FBlankForm = false;
  void SetReport(TEasyReport* report);
  void GoToPage(int n);
  void DrawCurrentPage();

  int PageNo() const { return pageNo_; }
  int PageCount() const { return pageCount_; }
  bool Paginating() const { return pagination_ != nullptr; }
  QString PageLabel() const;
  QString ProgressText() const;
  const QImage& PagePicture() const;

  void GotoPageClick();
  void PrintClick();
  void ScaleList1Click();
  void StatusBar1Click();
  void StartPrint(TPageRanges ranges, TPrintPageSettings page, std::unique_ptr<TPageOutput> output);
  TViewPrintRun* PrintRun() const { return run_.get(); }

  // Prepares the print dialog before it is shown (tests answer it); False prints nothing.
  std::function<bool(TFreeTotalPrintDlg&)> OnPrintDialog;
  std::function<bool(const std::string& text, const std::string& caption)> Ask;
  std::function<void(const std::string& text, const std::string& caption)> ShowError;

  QToolButton* Button(const char* hint) const;

 protected:
  void showEvent(QShowEvent* e) override;
  void done(int r) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void PreviewStart();
  void CalcStep();
  void CalcDone();
  void StopPagination();
  void UpdatePageLabel();
  void UpdateNavButtons();
  void UpdateImageSize();
  void PrintStep();
  void PrintDone();

  TViewReportForm* form_ = nullptr;
  std::unique_ptr<TViewPagination> pagination_;
  std::unique_ptr<TViewPrintRun> run_;
  QPrinter printer_;
  bool started_ = false, redrawPending_ = false, asking_ = false, stepDeferred_ = false;
  int pageNo_ = 0, pageCount_ = 0, scale_ = 100;

  QStatusBar* statusBar_;
  QLabel *firstPanel_, *pagePanel_, *progressPanel_;
  gui::TWheelScrollBox* scrollBox_;
  QWidget* background_;
  gui::TScaleImage* image_;
  gui::TScaleList* scaleList_;
  std::vector<QToolButton*> buttons_;
};

// The runner's preview of a view report: shown modally over parent.
void ShowViewPreview(TEasyReport& report, bool blankForm, QWidget* parent);

}  // namespace reportkinds
