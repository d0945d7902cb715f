#pragma once
// The frame of the previews whose pages are found and printed one step per turn of the
// event loop (the list, card and view reports): the tool bar ("退出预览", "首页",
// "上一页", "下一页", "尾页", "指定页", "显示比例", "打印"; the lists add "设置动态标题"), the
// page as a zoomable picture, and the status bar (the page label "n/m", the progress).
//
// While a pagination runs the window stays usable: the status bar shows
// "正在计算分页....第n页", the page label only the page number, and a page asked for beyond
// those found is drawn once it is. A print run goes one page per turn and shows
// "正在打印第 n 页 共 m 页". Double-clicking the status bar offers to cancel a pagination
// ("取消预览吗?", Yes closes the window) or a print run ("取消打印吗?"); the steps wait
// while the question is open. Closing stops both; a pagination not finished is dropped.
// Errors are shown: of the pagination under "计算分页出现错误", of a print run under
// "打印出现错误", of drawing a page under "错误".
//
// A kind gives the page pictures, starts its pagination and its print runs, and says how
// many pages there are.

#include <QDialog>
#include <QImage>
#include <QPrinter>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "report/fullprint.h"

class QLabel;
class QStatusBar;
class QToolBar;
class QToolButton;

namespace gui {

class TScaleImage;
class TScaleList;
class TWheelScrollBox;

class TSteppedPreviewDlg : public QDialog {
 public:
  ~TSteppedPreviewDlg() override;

  bool FBlankForm = false;  // set before the report

  void GoToPage(int n);
  // Draws page PageNo() (errors are shown).
  void DrawCurrentPage();

  int PageNo() const { return pageNo_; }
  int PageCount() const { return pageCount_; }
  int Scale() const { return scale_; }
  bool Paginating() const { return pagination_ != nullptr; }
  QString PageLabel() const;
  QString ProgressText() const;
  const QImage& PagePicture() const;

  void GotoPageClick();
  void ScaleList1Click();
  void StatusBar1Click();
  // "打印": the kind's print dialog and the run it asks for.
  virtual void PrintClick() = 0;

  // Asks a Yes/No question (tests answer it); default: the program's box.
  std::function<bool(const std::string& text, const std::string& caption)> Ask;
  // Shows an error (tests read it); default: the program's box.
  std::function<void(const std::string& text, const std::string& caption)> ShowError;

  QToolButton* Button(const char* hint) const;
  TScaleList* ScaleList() const { return scaleList_; }

 protected:
  // dynTitles: the tool bar offers "设置动态标题" (DynTitlesClick).
  TSteppedPreviewDlg(QWidget* parent, bool dynTitles);

  // The first showing: the kind finds its page count or starts a pagination, then page 1.
  virtual void PreviewStart() = 0;
  // Page n (from 1) at scale percent for this screen; raises what drawing raises.
  virtual QImage RenderPage(int n, int scale) = 0;
  // The pages while a pagination runs, and once it has ended.
  virtual int PagesFound() const = 0;
  virtual int PagesCounted() const = 0;
  // Whether the pagination has found all the pages wanted.
  virtual bool PaginationDone() const { return pagination_->Finished(); }
  // Forgets the pages a pagination stopped half way found.
  virtual void DropPartialPagination() = 0;
  virtual void DynTitlesClick() {}
  // Forgets pictures kept of pages drawn before.
  virtual void ForgetPictures() {}

  // The report's page size (0.1 mm), for the picture's size and the fitted zooms.
  void SetPageSize(int width, int height);
  // Runs p one step per turn.
  void StartPagination(std::unique_ptr<TSteppedPagination> p);
  TSteppedPagination* Pagination() const { return pagination_.get(); }
  // Starts run and steps it one page per turn (nothing while another run goes).
  void BeginPrint(std::unique_ptr<TSteppedPrintRun> run);
  TSteppedPrintRun* Run() const { return run_.get(); }
  // Stops a pagination (dropping what it found) and ends a print run: for the destructors.
  void StopAll();
  void StopPagination();
  // Draws the current page again from new pictures (after the data or the layout changed);
  // while pages are counted, a page not counted yet is drawn once it is.
  void Redraw();
  void UpdatePageLabel();
  void UpdateNavButtons();

  void showEvent(QShowEvent* e) override;
  void done(int r) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

  QToolBar* toolBar_ = nullptr;
  QPrinter printer_;
  bool countInLabel_ = false;       // "n/m" also while pages are counted
  bool redrawWhenCounted_ = false;  // the page shown is drawn again when counting ends
  int pageNo_ = 0, pageCount_ = 0, scale_ = 100;

 private:
  void CalcStep();
  void CalcDone();
  void PrintStep();
  void PrintDone();
  void UpdateImageSize();

  std::unique_ptr<TSteppedPagination> pagination_;
  std::unique_ptr<TSteppedPrintRun> run_;
  int pageWidth_ = 2100, pageHeight_ = 2970;
  bool started_ = false, redrawPending_ = false, asking_ = false, stepDeferred_ = false;
  QStatusBar* statusBar_;
  QLabel *firstPanel_, *pagePanel_, *progressPanel_;
  TWheelScrollBox* scrollBox_;
  QWidget* background_;
  TScaleImage* image_;
  TScaleList* scaleList_;
  std::vector<QToolButton*> buttons_;
};

}  // namespace gui
