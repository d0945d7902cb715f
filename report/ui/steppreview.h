#pragma once
// The frame of the previews whose pages are found and printed one step per turn of the
// event loop (the list, card, view and statistics reports): the tool bar ("退出预览",
// "首页", "上一页", "下一页", "尾页", "指定页", "显示比例", "打印"; the lists and the
// statistics add "设置动态标题"), the page as a zoomable picture, and the status bar (the
// page label "n/m", the progress).
//
// While a pagination runs the window stays usable: the status bar shows
// "正在计算分页....第n页", the page label only the page number, and a page asked for beyond
// those found is drawn once it is; once all are counted, pages drawn before are drawn anew
// (a page's foot may show the page count). A print run goes one page per turn and shows
// "正在打印第 n 页 共 m 页"; one into a file that output every page ends naming it
// ("已打印到文件“…”", "已导出到“…”"). Double-clicking the status bar offers to cancel a pagination
// ("取消预览吗?", Yes closes the window) or a print run ("取消打印吗?"); the steps wait
// while the question is open. Closing stops both; a pagination not finished is dropped.
// Errors are shown: of the pagination under "计算分页出现错误", of a print run under
// "打印出现错误", of drawing a page or of a command under "错误".
//
// A kind gives the page pictures, starts its pagination and its print runs, and says how
// many pages there are. A kind whose pages come after work of its own (the statistics'
// calculation) runs that work itself and tells the frame through Preparing().
//
// The pieces of the frame serve the full report's preview too: the tool bar whose buttons
// are found by their hints, the page on its backdrop, the status bar of three panels and
// the driver of a print run.

#include <QDialog>
#include <QImage>
#include <QPrinter>
#include <QStatusBar>
#include <QStyle>
#include <QToolBar>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "report/fullprint.h"
#include "report/ui/previewcontrols.h"

class QLabel;
class QMouseEvent;
class QToolButton;
class QVBoxLayout;
class TEasyReport;
class TFileEnv;

namespace gui {

// A button of a preview's tool bar: its hint, its picture and whether a separator goes
// before it.
struct TPreviewButton {
  const char* hint;
  QStyle::StandardPixmap icon;
  bool separatorBefore;
};

// A preview's tool bar: buttons with a hint and a picture, found by their hint.
class TPreviewToolBar : public QToolBar {
 public:
  QToolButton* AddButton(const char* hint, const QIcon& icon);
  // Adds buttons in their order with the style's pictures; the button hinted leaveOut
  // stays out (its separator stays).
  void AddButtons(std::initializer_list<TPreviewButton> buttons, const char* leaveOut = nullptr);
  // nullptr when no button has the hint.
  QToolButton* Button(const char* hint) const;
  // "首页" and "上一页" while a page comes before pageNo, "下一页" and "尾页" while one comes
  // after it.
  void EnablePageButtons(int pageNo, int pageCount) const;

 private:
  std::vector<QToolButton*> buttons_;
};

// A preview's page: the picture (drawn at the zoom already) with a shadow on a grey backdrop,
// in a scroll box that scrolls with the wheel. The backdrop fills the view at least; the
// page sits 20 pixels from its corner, the backdrop reaching 20 pixels past it; or,
// centred, in its middle.
class TPreviewPageBox : public TWheelScrollBox {
 public:
  explicit TPreviewPageBox(bool centred = false);
  // The page's size (0.1 mm): the picture's size and the fitting zooms follow it.
  void SetPageSize(int width, int height);
  // Shows picture as the page at scale percent of this screen.
  void ShowPicture(QImage picture, int scale);
  const QImage& Picture() const;
  // The zoom the zoom box asks for; a fitting zoom ("页宽", "页高", "整页") is worked out for
  // this box and put in the zoom box.
  int ChosenZoom(TScaleList& zoomBox) const;
  // The widget under the page (it takes the focus after a zoom).
  QWidget* Background() const { return background_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Place();
  bool centred_;
  int pageWidth_ = 2100, pageHeight_ = 2970;
  QWidget* background_;
  TScaleImage* image_;
};

// A preview's status bar: three panels 150, 80 and the rest wide; a double click on the bar
// or a panel calls OnDoubleClick.
class TPreviewStatusBar : public QStatusBar {
 public:
  TPreviewStatusBar();
  QLabel* Panel(int i) const { return panels_[i]; }
  std::function<void()> OnDoubleClick;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  QLabel* panels_[3];
};

// The vertical layout of a preview "预览": tool bar, page (taking the room left) and status
// bar are added to it in this order.
QVBoxLayout* PreviewLayout(QDialog* window);

// Drives a print run for a window, one page per turn of its event loop, the progress
// "正在打印第 n 页 共 m 页" in the label Progress. While held (a question is open) the next
// page waits.
class TPrintRunDriver {
 public:
  explicit TPrintRunDriver(QObject* window) : window_(window) {}
  TPrintRunDriver(const TPrintRunDriver&) = delete;
  TPrintRunDriver& operator=(const TPrintRunDriver&) = delete;

  // Starts run and steps it (nothing while another run goes). doneText: what the person is
  // told when the run has output every page (the file written); empty: nothing.
  void Begin(std::unique_ptr<TSteppedPrintRun> run, std::string doneText = {});
  TSteppedPrintRun* Run() const { return run_.get(); }
  QLabel* Progress = nullptr;
  // Told when a run has ended (it is gone by then) with its errors (empty when none) and,
  // when it output every page, the run's done text (else empty).
  std::function<void(const std::string& error, const std::string& done)> OnEnded;
  void Hold() { held_ = true; }
  // The next page goes, when it waited.
  void Release();
  // Ends a run still going now (the page under way is complete), then OnEnded.
  void Finish();
  // For the window's destructor: a run still going is ended without a word.
  void Stop();

 private:
  void Step();
  void Done();
  QObject* window_;
  std::unique_ptr<TSteppedPrintRun> run_;
  std::string doneText_;
  bool held_ = false, waiting_ = false;
};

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
  // The file layer the workbooks and PDF files printed are written through (not owned; it
  // outlives the dialog), given by whoever opens the preview. Without one a print raises.
  void SetFiles(TFileEnv& files) { files_ = &files; }
  TFileEnv& Files() const;

  // Asks a Yes/No question (tests answer it); default: the program's box.
  std::function<bool(const std::string& text, const std::string& caption)> Ask;
  // Shows an error (tests read it); default: the program's box.
  std::function<void(const std::string& text, const std::string& caption)> ShowError;

  QToolButton* Button(const char* hint) const { return toolBar_->Button(hint); }
  TScaleList* ScaleList() const { return scaleList_; }
  TWheelScrollBox* ScrollBox() const { return pageBox_; }

 protected:
  // dynTitles: the tool bar offers "设置动态标题" (DynTitlesClick).
  TSteppedPreviewDlg(QWidget* parent, bool dynTitles);

  // The first showing: the kind finds its page count or starts a pagination, then page 1
  // (what it raises is shown).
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
  // The work before the pages are known (a pagination, or a kind's own): whether it runs,
  // the question that offers to stop it (Yes closes the window) and its step that waited
  // for the answer.
  virtual bool Preparing() const { return pagination_ != nullptr; }
  virtual const char* StopQuestion() const { return "取消预览吗?"; }
  virtual void ResumePreparing();
  // For a step of the kind's own work: True while the cancel question is open (the step
  // then waits: ResumePreparing takes it once the question is answered).
  bool HoldStep();
  virtual void UpdateNavButtons();
  // Runs fn; what it raises is shown under "错误" (for the commands of the controls).
  void Guard(const std::function<void()>& fn);

  // The report's page size (0.1 mm), for the picture's size and the fitted zooms.
  void SetPageSize(int width, int height) { pageBox_->SetPageSize(width, height); }
  // Runs p one step per turn.
  void StartPagination(std::unique_ptr<TSteppedPagination> p);
  TSteppedPagination* Pagination() const { return pagination_.get(); }
  // Starts run and steps it one page per turn (nothing while another run goes); a run that
  // output every page shows doneText in the status bar (the file written, or nothing).
  void BeginPrint(std::unique_ptr<TSteppedPrintRun> run, std::string doneText = {}) {
    if (!printing_.Run()) printDone_.clear();
    printing_.Begin(std::move(run), std::move(doneText));
  }
  TSteppedPrintRun* Run() const { return printing_.Run(); }
  // Stops a pagination (dropping what it found) and ends a print run: for the destructors.
  void StopAll();
  void StopPagination();
  // Draws the current page again from new pictures (after the data or the layout changed);
  // while pages are counted, a page not counted yet is drawn once it is.
  void Redraw();
  void UpdatePageLabel();
  void SetProgressText(const QString& text);

  void showEvent(QShowEvent* e) override;
  void done(int r) override;

  TPreviewToolBar* toolBar_ = nullptr;
  QPrinter printer_;
  bool countInLabel_ = false;  // "n/m" also while pages are counted
  int pageNo_ = 0, pageCount_ = 0, scale_ = 100;

 private:
  void CalcStep();
  void CalcDone();

  std::unique_ptr<TSteppedPagination> pagination_;
  TFileEnv* files_ = nullptr;
  // What the last print run said when it ended (shown again once a pagination is over).
  QString printDone_;
  bool started_ = false, redrawPending_ = false, asking_ = false, stepDeferred_ = false;
  // A page was drawn before the count was known: its page count may be wrong.
  bool drawnWhileCounting_ = false;
  TPreviewPageBox* pageBox_;
  TScaleList* scaleList_;
  TPreviewStatusBar* statusBar_;
  TPrintRunDriver printing_;
};

// The runner's previews of the kinds on this frame: a preview D of report shown modally
// over parent, maximised.
template <class D>
void ShowPreviewOf(TEasyReport& report, TFileEnv& files, bool blankForm, QWidget* parent) {
  D d(parent);
  d.SetFiles(files);
  d.FBlankForm = blankForm;
  d.SetReport(&report);
  d.setWindowState(Qt::WindowMaximized);
  d.exec();
}

}  // namespace gui
