#include "report/ui/steppreview.h"

#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "base/canvas.h"
#include "base/scopeguard.h"
#include "gui/dialogs.h"
#include "report/ui/fullpreview.h"
#include "report/ui/previewcontrols.h"

namespace gui {

namespace {

struct ButtonDef {
  const char* hint;
  QStyle::StandardPixmap icon;
  bool separatorBefore;
};
const ButtonDef kButtons[] = {
    {"退出预览", QStyle::SP_DialogCloseButton, false}, {"设置动态标题", QStyle::SP_FileDialogDetailedView, true},
    {"首页", QStyle::SP_MediaSkipBackward, false},     {"上一页", QStyle::SP_ArrowLeft, false},
    {"下一页", QStyle::SP_ArrowRight, false},          {"尾页", QStyle::SP_MediaSkipForward, false},
    {"指定页", QStyle::SP_FileDialogContentsView, false},
};

}  // namespace

TSteppedPreviewDlg::TSteppedPreviewDlg(QWidget* parent, bool dynTitles) : QDialog(parent) {
  setWindowTitle(QStringLiteral("预览"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto* bar = new QToolBar;
  toolBar_ = bar;
  auto add = [&](const char* hint, QStyle::StandardPixmap icon) {
    auto* b = new QToolButton;
    b->setIcon(style()->standardIcon(icon));
    b->setToolTip(QString::fromUtf8(hint));
    b->setAutoRaise(true);
    bar->addWidget(b);
    buttons_.push_back(b);
  };
  for (const ButtonDef& d : kButtons) {
    const bool titles = std::string_view(d.hint) == "设置动态标题";
    if (titles && !dynTitles) {
      bar->addSeparator();
      continue;
    }
    if (d.separatorBefore) bar->addSeparator();
    add(d.hint, d.icon);
  }
  bar->addSeparator();
  scaleList_ = new TScaleList;
  scaleList_->setToolTip(QStringLiteral("显示比例"));
  bar->addWidget(scaleList_);
  add("打印", QStyle::SP_DialogSaveButton);
  layout->addWidget(bar);

  scrollBox_ = new TWheelScrollBox;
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
  scrollBox_->setWidget(sheet);
  scrollBox_->setWidgetResizable(false);
  scrollBox_->setFocusPolicy(Qt::StrongFocus);
  layout->addWidget(scrollBox_, 1);

  statusBar_ = new QStatusBar;
  firstPanel_ = new QLabel;
  firstPanel_->setFixedWidth(150);
  pagePanel_ = new QLabel;
  pagePanel_->setFixedWidth(80);
  pagePanel_->setAlignment(Qt::AlignCenter);
  progressPanel_ = new QLabel;
  progressPanel_->setMinimumWidth(50);
  statusBar_->addWidget(firstPanel_);
  statusBar_->addWidget(pagePanel_);
  statusBar_->addWidget(progressPanel_, 1);
  statusBar_->installEventFilter(this);
  for (QLabel* l : {firstPanel_, pagePanel_, progressPanel_}) l->installEventFilter(this);
  layout->addWidget(statusBar_);

  Ask = [](const std::string& text, const std::string& caption) { return ConfirmBox(text, caption); };
  ShowError = [](const std::string& text, const std::string& caption) { InformationBox(text, caption); };
  // a command that fails shows its error
  auto guarded = [this](std::function<void()> fn) {
    return [this, fn] {
      try {
        fn();
      } catch (const std::exception& e) {
        ShowError(e.what(), "错误");
      }
    };
  };
  connect(Button("退出预览"), &QToolButton::clicked, this, &QDialog::reject);
  if (dynTitles)
    connect(Button("设置动态标题"), &QToolButton::clicked, this, guarded([this] { DynTitlesClick(); }));
  connect(Button("首页"), &QToolButton::clicked, this, [this] { GoToPage(1); });
  connect(Button("上一页"), &QToolButton::clicked, this, [this] { GoToPage(pageNo_ - 1); });
  connect(Button("下一页"), &QToolButton::clicked, this, [this] { GoToPage(pageNo_ + 1); });
  connect(Button("尾页"), &QToolButton::clicked, this, [this] { GoToPage(pageCount_); });
  connect(Button("指定页"), &QToolButton::clicked, this, guarded([this] { GotoPageClick(); }));
  connect(Button("打印"), &QToolButton::clicked, this, guarded([this] { PrintClick(); }));
  scaleList_->OnClick = [this] { ScaleList1Click(); };
  resize(900, 700);
}

TSteppedPreviewDlg::~TSteppedPreviewDlg() = default;

QToolButton* TSteppedPreviewDlg::Button(const char* hint) const {
  const QString h = QString::fromUtf8(hint);
  for (QToolButton* b : buttons_)
    if (b->toolTip() == h) return b;
  return nullptr;
}

void TSteppedPreviewDlg::SetPageSize(int width, int height) {
  pageWidth_ = width;
  pageHeight_ = height;
}

void TSteppedPreviewDlg::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  if (!started_) {
    started_ = true;
    QTimer::singleShot(0, this, [this] { PreviewStart(); });
  }
}

void TSteppedPreviewDlg::StartPagination(std::unique_ptr<TSteppedPagination> p) {
  pagination_ = std::move(p);
  QTimer::singleShot(0, this, [this] { CalcStep(); });
}

void TSteppedPreviewDlg::CalcStep() {
  if (!pagination_) return;
  if (asking_) {
    stepDeferred_ = true;
    return;
  }
  if (pagination_->Step()) {
    pageCount_ = PagesFound();
    UpdateNavButtons();
    progressPanel_->setText(QStringLiteral("正在计算分页....第%1页").arg(pageCount_));
    progressPanel_->repaint();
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
  pagination_.reset();
  progressPanel_->clear();
  pageCount_ = PagesCounted();
  if (!error.empty()) ShowError(error, "计算分页出现错误");
  if (pageNo_ > pageCount_) pageNo_ = std::max(pageCount_, 0);
  const bool redraw = redrawPending_ || redrawWhenCounted_;
  redrawPending_ = false;
  if (redraw && pageNo_ >= 1) DrawCurrentPage();
  UpdateNavButtons();
  UpdatePageLabel();
}

void TSteppedPreviewDlg::StopPagination() {
  if (!pagination_) return;
  pagination_.reset();
  DropPartialPagination();
}

void TSteppedPreviewDlg::StopAll() {
  StopPagination();
  if (run_) run_->Finish();
  run_.reset();
}

void TSteppedPreviewDlg::GoToPage(int n) {
  if (n <= 0) n = 1;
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
    ShowError(e.what(), "错误");
    return;
  }
  image_->SetScale(100);  // drawn at the zoom already
  image_->SetPicture(picture);
  UpdateImageSize();
}

void TSteppedPreviewDlg::Redraw() {
  ForgetPictures();
  const int p = pageNo_;
  pageNo_ = 0;
  GoToPage(p);
}

const QImage& TSteppedPreviewDlg::PagePicture() const { return image_->Picture(); }
QString TSteppedPreviewDlg::PageLabel() const { return pagePanel_->text(); }
QString TSteppedPreviewDlg::ProgressText() const { return progressPanel_->text(); }

void TSteppedPreviewDlg::UpdatePageLabel() {
  pagePanel_->setText(pagination_ && !countInLabel_ ? QString::number(pageNo_)
                                                    : QString::number(pageNo_) + "/" + QString::number(pageCount_));
  pagePanel_->repaint();
}

void TSteppedPreviewDlg::UpdateNavButtons() {
  Button("上一页")->setEnabled(pageNo_ > 1);
  Button("首页")->setEnabled(pageNo_ > 1);
  Button("下一页")->setEnabled(pageNo_ < pageCount_);
  Button("尾页")->setEnabled(pageNo_ < pageCount_);
}

void TSteppedPreviewDlg::UpdateImageSize() {
  const int w = MulDiv(MulDiv(pageWidth_, logicalDpiX(), 254), scale_, 100);
  const int h = MulDiv(MulDiv(pageHeight_, logicalDpiY(), 254), scale_, 100);
  image_->resize(w, h);
  background_->resize(w + 24, h + 24);
  background_->show();
  scrollBox_->widget()->resize(w + 24 + 40, h + 24 + 40);
}

void TSteppedPreviewDlg::GotoPageClick() {
  TGotoPageDlg d(this);
  d.SetPageCount(pageCount_);
  d.SetPageNo(pageNo_);
  if (d.exec() == QDialog::Accepted && d.GetPageNo() != pageNo_) GoToPage(d.GetPageNo());
}

void TSteppedPreviewDlg::ScaleList1Click() {
  int v = scaleList_->ScaleValue();
  if (v <= 0) {
    const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    v = FitScale(v, pageWidth_, pageHeight_, scrollBox_->width(), scrollBox_->height(), logicalDpiX(), bar);
    scaleList_->SetScaleValue(v);
  }
  if (v <= 0) return;
  scale_ = v;
  if (pageNo_ > 0 && pageNo_ <= pageCount_) DrawCurrentPage();
  background_->setFocus();
}

void TSteppedPreviewDlg::BeginPrint(std::unique_ptr<TSteppedPrintRun> run) {
  if (run_ || !run) return;
  run_ = std::move(run);
  run_->OnProgress = [this](std::int64_t n, std::int64_t total) {
    progressPanel_->setText(QStringLiteral("正在打印第 %1 页 共 %2 页").arg(n).arg(total));
    progressPanel_->repaint();
  };
  run_->Start();
  if (run_->Finished()) {
    PrintDone();
    return;
  }
  QTimer::singleShot(0, this, [this] { PrintStep(); });
}

void TSteppedPreviewDlg::PrintStep() {
  if (!run_) return;
  if (asking_) {
    stepDeferred_ = true;
    return;
  }
  if (run_->Step()) {
    QTimer::singleShot(0, this, [this] { PrintStep(); });
    return;
  }
  PrintDone();
}

void TSteppedPreviewDlg::PrintDone() {
  if (!run_) return;
  const std::string error = run_->Error();
  run_.reset();
  if (!pagination_) progressPanel_->clear();
  if (!error.empty()) ShowError(error, "打印出现错误");
}

void TSteppedPreviewDlg::StatusBar1Click() {
  if (!pagination_ && !run_) return;
  // the steps wait while the question is open
  asking_ = true;
  const bool calc = pagination_ != nullptr;
  bool yes = false;
  {
    TScopeExit answered([&] { asking_ = false; });
    yes = Ask(calc ? "取消预览吗?" : "取消打印吗?", "取消");
  }
  if (yes && calc) {
    reject();
    return;
  }
  if (yes && run_) run_->Cancel();
  if (stepDeferred_) {
    stepDeferred_ = false;
    if (pagination_) QTimer::singleShot(0, this, [this] { CalcStep(); });
    if (run_) QTimer::singleShot(0, this, [this] { PrintStep(); });
  }
}

void TSteppedPreviewDlg::done(int r) {
  StopPagination();
  if (run_) {
    run_->Finish();
    PrintDone();
  }
  QDialog::done(r);
}

bool TSteppedPreviewDlg::eventFilter(QObject* watched, QEvent* event) {
  if (watched == background_ && event->type() == QEvent::Paint) {
    QPainter p(background_);
    const QSize s = image_->size();
    p.fillRect(QRect(6, 6, s.width(), s.height()), Qt::darkGray);
    return false;
  }
  if (event->type() == QEvent::MouseButtonDblClick &&
      (watched == statusBar_ || watched == firstPanel_ || watched == pagePanel_ || watched == progressPanel_)) {
    StatusBar1Click();
    return true;
  }
  return QDialog::eventFilter(watched, event);
}

}  // namespace gui
