/*
 * Implements a preview window that finds and prints pages in small steps posted to the event loop
 * with zero timers. The dialog owns the pagination and a print driver; each step does a little
 * work, updates the status bar and posts the next one. Page changes go through GoToPage, which
 * draws at once or marks the page as pending until CalcStep finds it. While a question is open
 * both chains of steps pause, and closing the dialog drops an unfinished pagination and finishes a
 * print run.
 */
#include "report/ui/steppreview.h"

#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "base/canvas.h"
#include "base/scopeguard.h"
#include "gui/dialogs.h"
#include "gui/toolicons.h"
#include "report/ui/fullpreview.h"

namespace gui {

// ---------------------------------------------------------------- the pieces

QToolButton* TPreviewToolBar::AddButton(const char* hint, const QIcon& icon) {
  auto* b = new QToolButton;
  b->setIcon(icon);
  b->setToolTip(QString::fromUtf8(hint));
  b->setAutoRaise(true);
  // The tool bar takes ownership of the button; buttons_ merely points to it for lookup.
  addWidget(b);
  buttons_.push_back(b);
  return b;
}

void TPreviewToolBar::AddButtons(std::initializer_list<TPreviewButton> buttons, const char* leaveOut) {
  for (const TPreviewButton& b : buttons) {
    if (b.separatorBefore) addSeparator();
    // Compares the text of the hints, not their addresses.
    if (leaveOut && std::string_view(b.hint) == leaveOut) continue;
    AddButton(b.hint, style()->standardIcon(b.icon));
  }
}

QToolButton* TPreviewToolBar::Button(const char* hint) const {
  const QString h = QString::fromUtf8(hint);
  for (QToolButton* b : buttons_)
    if (b->toolTip() == h) return b;
  return nullptr;
}

// The four page buttons must have been added before, as the lookups are used without a null check.
// On page 1 of 3 the first two are off and the last two on; with 0 of 0 all four are off.
void TPreviewToolBar::EnablePageButtons(int pageNo, int pageCount) const {
  Button("上一页")->setEnabled(pageNo > 1);
  Button("首页")->setEnabled(pageNo > 1);
  Button("下一页")->setEnabled(pageNo < pageCount);
  Button("尾页")->setEnabled(pageNo < pageCount);
}

TPreviewPageBox::TPreviewPageBox(bool centred) : centred_(centred) {
  auto* sheet = new QWidget;
  sheet->setAutoFillBackground(true);
  QPalette grey = sheet->palette();
  grey.setColor(QPalette::Window, Qt::gray);
  sheet->setPalette(grey);
  background_ = new QWidget(sheet);
  background_->move(20, 20);
  background_->hide();
  background_->installEventFilter(this);
  image_ = new TScaleImage(background_);
  image_->move(0, 0);
  setWidget(sheet);
  // Place sizes the sheet itself, so the scroll area must not stretch it.
  setWidgetResizable(false);
  setFocusPolicy(Qt::StrongFocus);
  // Watched last, because Place needs the sheet and the background to exist.
  viewport()->installEventFilter(this);
}

void TPreviewPageBox::SetPageSize(int width, int height) {
  pageWidth_ = width;
  pageHeight_ = height;
}

void TPreviewPageBox::ShowPicture(QImage picture, int scale) {
  image_->SetScale(100);  // drawn at the zoom already
  image_->SetPicture(std::move(picture));
  // Sizes are in 0.1 mm and 254 of them make an inch: a width of 2100 at 96 dpi is about 794
  // pixels, and about 397 at 50 percent.
  const int w = MulDiv(MulDiv(pageWidth_, logicalDpiX(), 254), scale, 100);
  const int h = MulDiv(MulDiv(pageHeight_, logicalDpiY(), 254), scale, 100);
  image_->resize(w, h);
  background_->resize(w + 24, h + 24);
  // Place counts a hidden background as 0 by 0, so it is shown first.
  background_->show();
  Place();
}

const QImage& TPreviewPageBox::Picture() const { return image_->Picture(); }

int TPreviewPageBox::ChosenZoom(TScaleList& zoomBox) const {
  int v = zoomBox.ScaleValue();
  // Zero or less stands for a fitting zoom. The result is written back, so the next read of the
  // zoom box gives a plain percentage. width() and height() include the scroll bars, hence the bar
  // extent passed along.
  if (v <= 0) {
    const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    v = FitScale(v, pageWidth_, pageHeight_, width(), height(), logicalDpiX(), bar);
    zoomBox.SetScaleValue(v);
  }
  return v;
}

void TPreviewPageBox::Place() {
  // The grey backdrop fills the view at least. Centred, the page (with its shadow) sits in
  // its middle, at least 8 pixels from its edges (a fitting zoom leaves 24 at each side);
  // else 20 pixels from its corner, the backdrop reaching 20 pixels past the page.
  constexpr int kMargin = 8, kCorner = 20;
  const QSize view = viewport()->size();
  const QSize page = background_->isVisible() ? background_->size() : QSize(0, 0);
  const int margin = centred_ ? kMargin : kCorner;
  const QSize sheet(std::max(view.width(), page.width() + 2 * margin),
                    std::max(view.height(), page.height() + 2 * margin));
  // A new sheet size can make scroll bars come or go, which resizes the viewport and calls Place
  // again; an unchanged size ends that round.
  if (widget()->size() != sheet) widget()->resize(sheet);
  // Centred, a 400 by 500 page in an 800 by 600 view lands at 200, 50. Otherwise the page keeps
  // the 20, 20 position from the constructor.
  if (centred_)
    background_->move(std::max(kMargin, (sheet.width() - page.width()) / 2),
                      std::max(kMargin, (sheet.height() - page.height()) / 2));
}

bool TPreviewPageBox::eventFilter(QObject* watched, QEvent* event) {
  if (watched == viewport() && event->type() == QEvent::Resize) Place();
  if (watched == background_ && event->type() == QEvent::Paint) {
    QPainter p(background_);
    const QSize s = image_->size();
    // Offset by 6, the shadow shows as a strip of 6 pixels right of and below the image, which
    // covers the rest.
    p.fillRect(QRect(6, 6, s.width(), s.height()), Qt::darkGray);
    return false;
  }
  return TWheelScrollBox::eventFilter(watched, event);
}

TPreviewStatusBar::TPreviewStatusBar() {
  panels_[0] = new QLabel;
  panels_[0]->setFixedWidth(150);
  panels_[1] = new QLabel;
  panels_[1]->setFixedWidth(80);
  panels_[1]->setAlignment(Qt::AlignCenter);
  panels_[2] = new QLabel;
  panels_[2]->setMinimumWidth(50);
  addWidget(panels_[0]);
  addWidget(panels_[1]);
  addWidget(panels_[2], 1);
  for (QLabel* l : panels_) l->installEventFilter(this);
}

bool TPreviewStatusBar::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonDblClick &&
      std::find(std::begin(panels_), std::end(panels_), watched) != std::end(panels_)) {
    if (OnDoubleClick) OnDoubleClick();
    // Consumed here, so the click does not travel on to the bar and call OnDoubleClick a second
    // time.
    return true;
  }
  return QStatusBar::eventFilter(watched, event);
}

void TPreviewStatusBar::mouseDoubleClickEvent(QMouseEvent*) {
  if (OnDoubleClick) OnDoubleClick();
}

QVBoxLayout* PreviewLayout(QDialog* window) {
  window->setWindowTitle(QStringLiteral("预览"));
  auto* layout = new QVBoxLayout(window);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  return layout;
}

void TPrintRunDriver::Begin(std::unique_ptr<TSteppedPrintRun> run, std::string doneText) {
  // With a run already going, the new one is destroyed unstarted when the parameter goes.
  if (run_ || !run) return;
  run_ = std::move(run);
  doneText_ = std::move(doneText);
  run_->OnProgress = [this](std::int64_t n, std::int64_t total) {
    if (!Progress) return;
    Progress->setText(QStringLiteral("正在打印第 %1 页 共 %2 页").arg(n).arg(total));
    // Painted at once, because the step under way keeps the event loop from doing it.
    Progress->repaint();
  };
  run_->Start();
  // A run can be over right after Start, so OnEnded may be called before Begin returns.
  if (run_->Finished()) {
    Done();
    return;
  }
  // With window_ as context, the timer is dropped if the window is destroyed first.
  QTimer::singleShot(0, window_, [this] { Step(); });
}

void TPrintRunDriver::Step() {
  // A timer posted earlier can still fire after Finish or Stop has removed the run.
  if (!run_) return;
  if (held_) {
    waiting_ = true;
    return;
  }
  if (run_->Step()) {
    QTimer::singleShot(0, window_, [this] { Step(); });
    return;
  }
  Done();
}

// Posts a step only if one came due while held. Otherwise its timer is still queued, and another
// would start a second chain of steps.
void TPrintRunDriver::Release() {
  held_ = false;
  if (!waiting_) return;
  waiting_ = false;
  if (run_) QTimer::singleShot(0, window_, [this] { Step(); });
}

void TPrintRunDriver::Done() {
  if (!run_) return;
  const std::string error = run_->Error();
  const std::string done = run_->Succeeded() ? doneText_ : std::string();
  // The texts are copied out and the run is gone before OnEnded, so the handler sees no current
  // run.
  run_.reset();
  doneText_.clear();
  if (OnEnded) OnEnded(error, done);
}

void TPrintRunDriver::Finish() {
  if (!run_) return;
  run_->Finish();
  Done();
}

// Unlike Finish, this does not call OnEnded.
void TPrintRunDriver::Stop() {
  if (run_) run_->Finish();
  run_.reset();
}

// ---------------------------------------------------------------- the frame

TSteppedPreviewDlg::TSteppedPreviewDlg(QWidget* parent, bool dynTitles) : QDialog(parent), printing_(this) {
  QVBoxLayout* layout = PreviewLayout(this);
  toolBar_ = new TPreviewToolBar;
  toolBar_->AddButtons({{"退出预览", QStyle::SP_DialogCloseButton, false},
                        {"设置动态标题", QStyle::SP_FileDialogDetailedView, true},
                        {"首页", QStyle::SP_MediaSkipBackward, false},
                        {"上一页", QStyle::SP_ArrowLeft, false},
                        {"下一页", QStyle::SP_ArrowRight, false},
                        {"尾页", QStyle::SP_MediaSkipForward, false},
                        {"指定页", QStyle::SP_FileDialogContentsView, false}},
                       dynTitles ? nullptr : "设置动态标题");
  toolBar_->addSeparator();
  scaleList_ = new TScaleList;
  scaleList_->setToolTip(QStringLiteral("显示比例"));
  toolBar_->addWidget(scaleList_);
  toolBar_->AddButton("打印", ToolIcon(TToolPicture::Print));  // the program's printer
  layout->addWidget(toolBar_);
  pageBox_ = new TPreviewPageBox;
  layout->addWidget(pageBox_, 1);
  statusBar_ = new TPreviewStatusBar;
  layout->addWidget(statusBar_);

  Ask = [](const std::string& text, const std::string& caption) { return ConfirmBox(text, caption); };
  ShowError = [](const std::string& text, const std::string& caption) { InformationBox(text, caption); };
  // a command that fails shows its error
  auto guarded = [this](std::function<void()> fn) {
    return [this, fn] { Guard(fn); };
  };
  connect(Button("退出预览"), &QToolButton::clicked, this, &QDialog::reject);
  // Without dynTitles the button was left out and Button would return nullptr.
  if (dynTitles)
    connect(Button("设置动态标题"), &QToolButton::clicked, this, guarded([this] { DynTitlesClick(); }));
  // The page commands need no Guard, as DrawCurrentPage catches what drawing raises.
  connect(Button("首页"), &QToolButton::clicked, this, [this] { GoToPage(1); });
  connect(Button("上一页"), &QToolButton::clicked, this, [this] { GoToPage(pageNo_ - 1); });
  connect(Button("下一页"), &QToolButton::clicked, this, [this] { GoToPage(pageNo_ + 1); });
  connect(Button("尾页"), &QToolButton::clicked, this, [this] { GoToPage(pageCount_); });
  connect(Button("指定页"), &QToolButton::clicked, this, guarded([this] { GotoPageClick(); }));
  connect(Button("打印"), &QToolButton::clicked, this, guarded([this] { PrintClick(); }));
  scaleList_->OnClick = [this] { ScaleList1Click(); };
  statusBar_->OnDoubleClick = guarded([this] { StatusBar1Click(); });
  printing_.Progress = statusBar_->Panel(2);
  printing_.OnEnded = [this](const std::string& error, const std::string& done) {
    // a file written is named; while pages are still being found it shows once they are
    printDone_ = QString::fromStdString(done);
    // While pages are still being found the progress panel belongs to the counting; CalcDone shows
    // the kept text afterwards.
    if (!Preparing()) SetProgressText(printDone_);
    if (!error.empty()) ShowError(error, "打印出现错误");
  };
  resize(900, 700);
}

// StopAll belongs in the subclasses' destructors: it can call DropPartialPagination, whose
// override no longer exists by the time this one runs.
TSteppedPreviewDlg::~TSteppedPreviewDlg() = default;

TFileEnv& TSteppedPreviewDlg::Files() const {
  if (!files_) throw Exception("预览没有写文件的文件层");
  return *files_;
}

void TSteppedPreviewDlg::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  // Show events can come more than once, but PreviewStart must run once. The timer lets the
  // showing finish first.
  if (!started_) {
    started_ = true;
    QTimer::singleShot(0, this, [this] { Guard([this] { PreviewStart(); }); });
  }
}

void TSteppedPreviewDlg::StartPagination(std::unique_ptr<TSteppedPagination> p) {
  pagination_ = std::move(p);
  QTimer::singleShot(0, this, [this] { CalcStep(); });
}

void TSteppedPreviewDlg::Guard(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    ShowError(e.what(), "错误");
  }
}

bool TSteppedPreviewDlg::HoldStep() {
  if (!asking_) return false;
  // Remembers that a step came due, so that StatusBar1Click posts it again after the answer.
  stepDeferred_ = true;
  return true;
}

void TSteppedPreviewDlg::ResumePreparing() {
  QTimer::singleShot(0, this, [this] { CalcStep(); });
}

void TSteppedPreviewDlg::CalcStep() {
  // The null check comes first, so a leftover timer of a stopped pagination defers nothing.
  if (!pagination_ || HoldStep()) return;
  if (pagination_->Step()) {
    pageCount_ = PagesFound();
    UpdateNavButtons();
    SetProgressText(QStringLiteral("正在计算分页....第%1页").arg(pageCount_));
    // The page the user is waiting for has now been found.
    if (redrawPending_ && pageNo_ <= pageCount_) {
      redrawPending_ = false;
      DrawCurrentPage();
    }
    UpdatePageLabel();
  }
  if (PaginationDone()) {
    CalcDone();
    return;
  }
  QTimer::singleShot(0, this, [this] { CalcStep(); });
}

void TSteppedPreviewDlg::CalcDone() {
  const std::string error = pagination_ ? pagination_->Error() : std::string();
  // Released before anything is redrawn, so the label shows the total and the new picture is not
  // marked as drawn while counting.
  pagination_.reset();
  SetProgressText(printDone_);
  pageCount_ = PagesCounted();
  if (!error.empty()) ShowError(error, "计算分页出现错误");
  // A page waited for may not exist: waiting for page 6 when the count ends at 5 goes to page 5.
  if (pageNo_ > pageCount_) pageNo_ = std::max(pageCount_, 0);
  // Pages drawn while counting show the count of that moment: they are drawn anew.
  const bool stale = drawnWhileCounting_;
  drawnWhileCounting_ = false;
  if (stale) ForgetPictures();
  const bool redraw = redrawPending_ || stale;
  redrawPending_ = false;
  if (redraw && pageNo_ >= 1) DrawCurrentPage();
  UpdateNavButtons();
  UpdatePageLabel();
}

void TSteppedPreviewDlg::StopPagination() {
  // A finished pagination is already gone here, so its pages are kept.
  if (!pagination_) return;
  pagination_.reset();
  DropPartialPagination();
}

void TSteppedPreviewDlg::StopAll() {
  StopPagination();
  printing_.Stop();
}

void TSteppedPreviewDlg::GoToPage(int n) {
  if (n <= 0) n = 1;
  // While counting, one page past those found may be asked for: with 5 found, a request for 9
  // becomes 6 and waits. Once counting is over the bound is the count itself, and with no pages n
  // drops to 0 and nothing happens.
  const int bound = pagination_ ? pageCount_ + 1 : pageCount_;
  if (n > bound) n = bound;
  if (n == pageNo_ || n <= 0) return;
  pageNo_ = n;
  if (pagination_ && n > pageCount_) {
    redrawPending_ = true;
    UpdatePageLabel();
    UpdateNavButtons();
    return;
  }
  DrawCurrentPage();
}

void TSteppedPreviewDlg::DrawCurrentPage() {
  UpdateNavButtons();
  UpdatePageLabel();
  if (pageNo_ < 1) return;
  QImage picture;
  try {
    picture = RenderPage(pageNo_, scale_);
  } catch (const std::exception& e) {
    // The page number has already changed, but the picture shown before stays.
    ShowError(e.what(), "错误");
    return;
  }
  pageBox_->ShowPicture(std::move(picture), scale_);
  if (pagination_) drawnWhileCounting_ = true;
}

void TSteppedPreviewDlg::Redraw() {
  ForgetPictures();
  const int p = pageNo_;
  // Zeroed because GoToPage ignores a request for the current page; going through it also limits
  // the page to the present count.
  pageNo_ = 0;
  GoToPage(p);
}

const QImage& TSteppedPreviewDlg::PagePicture() const { return pageBox_->Picture(); }
QString TSteppedPreviewDlg::PageLabel() const { return statusBar_->Panel(1)->text(); }
QString TSteppedPreviewDlg::ProgressText() const { return statusBar_->Panel(2)->text(); }

void TSteppedPreviewDlg::SetProgressText(const QString& text) {
  QLabel* progress = statusBar_->Panel(2);
  progress->setText(text);
  progress->repaint();
}

void TSteppedPreviewDlg::UpdatePageLabel() {
  QLabel* label = statusBar_->Panel(1);
  label->setText(pagination_ && !countInLabel_ ? QString::number(pageNo_)
                                               : QString::number(pageNo_) + "/" + QString::number(pageCount_));
  label->repaint();
}

void TSteppedPreviewDlg::UpdateNavButtons() { toolBar_->EnablePageButtons(pageNo_, pageCount_); }

void TSteppedPreviewDlg::GotoPageClick() {
  // A result of 0 leaves the page as it is.
  if (const int n = AskPageNo(this, pageNo_, pageCount_)) GoToPage(n);
}

void TSteppedPreviewDlg::ScaleList1Click() {
  const int v = pageBox_->ChosenZoom(*scaleList_);
  if (v <= 0) return;
  scale_ = v;
  // A page still waited for is skipped here and drawn at the new scale once it is found.
  if (pageNo_ > 0 && pageNo_ <= pageCount_) DrawCurrentPage();
  pageBox_->Background()->setFocus();
}

void TSteppedPreviewDlg::StatusBar1Click() {
  const bool preparing = Preparing();
  if (!preparing && !Run()) return;
  // the steps wait while the question is open
  asking_ = true;
  printing_.Hold();
  // Releases the print steps on every way out, including the early return and an exception from
  // Ask.
  TScopeExit resume([this] { printing_.Release(); });
  bool yes = false;
  {
    TScopeExit answered([&] { asking_ = false; });
    yes = Ask(preparing ? StopQuestion() : "取消打印吗?", "取消");
  }
  if (yes && preparing) {
    // Closing goes through done, which stops the pagination, so a deferred step is not posted
    // again.
    reject();
    return;
  }
  if (yes && Run()) Run()->Cancel();
  // If no step came due during the question, its timer is still queued and nothing needs posting.
  if (stepDeferred_) {
    stepDeferred_ = false;
    if (Preparing()) ResumePreparing();
  }
}

void TSteppedPreviewDlg::done(int r) {
  // Stopped before the print run is finished, so that with the default Preparing the run's closing
  // text is not held back. Finish still reports through OnEnded, before the dialog closes.
  StopPagination();
  printing_.Finish();
  QDialog::done(r);
}

}  // namespace gui
