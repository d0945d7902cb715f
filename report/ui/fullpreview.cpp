#include "report/ui/fullpreview.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QScrollBar>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "base/exception.h"
#include "base/scopeguard.h"
#include "data/dbtree.h"
#include "db/dataset.h"
#include "gui/application.h"
#include "gui/dialogs.h"
#include "gui/qtcanvas.h"
#include "report/fullreport.h"
#include "report/pageranges.h"
#include "report/ui/fullprintdlg.h"
#include "report/ui/previewcontrols.h"

namespace gui {

int FitScale(int which, int pageWidth, int pageHeight, int boxWidth, int boxHeight, int ppi, int scrollBar) {
  const int w100 = std::max(1, MulDiv(pageWidth, ppi, 254));
  const int h100 = std::max(1, MulDiv(pageHeight, ppi, 254));
  const int a = boxWidth - 48;
  int b = boxHeight - 48;
  int sw = a * 100 / w100;
  int sh = b * 100 / h100;
  if (a < MulDiv(w100, sh, 100)) {
    // the height fit needs a horizontal scroll bar
    b -= scrollBar;
    sh = b * 100 / h100;
  }
  if (b < MulDiv(h100, sw, 100)) sw = (a - scrollBar) * 100 / w100;  // the width fit needs a vertical one
  const int v = which == 0 ? sw : which == -1 ? sh : std::min(sh, sw);
  // a window under 48 pixels would give nothing or less
  return std::clamp(v, 10, 300);
}

QImage RenderPageImage(int width, int height, int scalePercent, int ppi, const std::function<void(TCanvas&)>& draw) {
  const int w = MulDiv(MulDiv(width, ppi, 254), scalePercent, 100);
  const int h = MulDiv(MulDiv(height, ppi, 254), scalePercent, 100);
  TImageCanvas canvas(std::max(w, 1), std::max(h, 1), std::max(1, MulDiv(ppi, scalePercent, 100)));
  canvas.SetMapMode(TMapMode::Anisotropic);
  canvas.SetWindowExt(25400, 25400);
  canvas.SetViewportExt(ppi * scalePercent, ppi * scalePercent);
  canvas.Font.PixelsPerInch = 254;
  draw(canvas);
  return canvas.Finish();
}

QImage RenderFullReportPage(TFullReportForm& form, int pageIndex, std::uint8_t mode, int scalePercent, int ppi) {
  return RenderPageImage(form.PageWidth, form.PageHeight, scalePercent, ppi,
                         [&](TCanvas& canvas) { form.PrintPage(canvas, pageIndex, mode, scalePercent); });
}

namespace {

struct ButtonDef {
  const char* hint;
  QStyle::StandardPixmap icon;
  bool separatorBefore;
};
const ButtonDef kButtons[] = {
    {"退出预览", QStyle::SP_DialogCloseButton, false}, {"设置动态标题", QStyle::SP_FileDialogDetailedView, true},
    {"首记录", QStyle::SP_MediaSkipBackward, false},    {"前一记录", QStyle::SP_MediaSeekBackward, false},
    {"后一记录", QStyle::SP_MediaSeekForward, false},   {"尾记录", QStyle::SP_MediaSkipForward, false},
    {"首页", QStyle::SP_ArrowUp, true},                {"上一页", QStyle::SP_ArrowLeft, false},
    {"下一页", QStyle::SP_ArrowRight, false},          {"尾页", QStyle::SP_ArrowDown, false},
    {"指定页", QStyle::SP_FileDialogContentsView, false},
};

// A printer: the desktop's picture when its theme has one, else one drawn here (paper
// going in at the top, the printer's body, the printed sheet coming out in front).
QIcon PrinterIcon() {
  const QIcon themed = QIcon::fromTheme(QStringLiteral("document-print"));
  if (!themed.isNull()) return themed;
  QPixmap pm(24, 24);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(60, 60, 60), 1));
  p.setBrush(Qt::white);
  p.drawRect(QRectF(6.5, 2.5, 11, 7));  // paper going in
  p.setBrush(QColor(150, 150, 155));
  p.drawRoundedRect(QRectF(2.5, 8.5, 19, 9), 2, 2);  // body
  p.setBrush(QColor(90, 200, 90));
  p.drawEllipse(QPointF(18, 11.5), 1, 1);  // lamp
  p.setBrush(Qt::white);
  p.drawRect(QRectF(6.5, 14.5, 11, 7));  // printed sheet
  p.drawLine(QPointF(8.5, 17), QPointF(15.5, 17));
  p.drawLine(QPointF(8.5, 19), QPointF(13.5, 19));
  return QIcon(pm);
}

}  // namespace

TFullPreviewDlg::TFullPreviewDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("预览"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto* bar = new QToolBar;
  for (const ButtonDef& d : kButtons) {
    if (d.separatorBefore) bar->addSeparator();
    auto* b = new QToolButton;
    b->setIcon(style()->standardIcon(d.icon));
    b->setToolTip(QString::fromUtf8(d.hint));
    b->setAutoRaise(true);
    bar->addWidget(b);
    buttons_.push_back(b);
  }
  bar->addSeparator();
  scaleList_ = new TScaleList;
  bar->addWidget(scaleList_);
  auto* print = new QToolButton;
  print->setIcon(PrinterIcon());
  print->setToolTip(QStringLiteral("打印"));
  print->setAutoRaise(true);
  bar->addWidget(print);
  buttons_.push_back(print);
  layout->addWidget(bar);

  scrollBox_ = new TWheelScrollBox;
  auto* sheet = new QWidget;
  sheet->setAutoFillBackground(true);
  QPalette grey = sheet->palette();
  grey.setColor(QPalette::Window, Qt::gray);
  sheet->setPalette(grey);
  background_ = new QWidget(sheet);
  background_->setObjectName(QStringLiteral("PageBackground"));
  background_->move(20, 20);
  background_->hide();
  background_->installEventFilter(this);
  image_ = new TScaleImage(background_);
  image_->move(0, 0);
  scrollBox_->setWidget(sheet);
  scrollBox_->setWidgetResizable(false);
  scrollBox_->setFocusPolicy(Qt::StrongFocus);
  scrollBox_->viewport()->installEventFilter(this);
  layout->addWidget(scrollBox_, 1);

  statusBar_ = new QStatusBar;
  pagePanel_ = new QLabel;
  pagePanel_->setFixedWidth(150);
  pagePanel_->setAlignment(Qt::AlignCenter);
  middlePanel_ = new QLabel;
  middlePanel_->setFixedWidth(80);
  middlePanel_->setAlignment(Qt::AlignCenter);
  progressPanel_ = new QLabel;
  progressPanel_->setMinimumWidth(50);
  statusBar_->addWidget(pagePanel_);
  statusBar_->addWidget(middlePanel_);
  statusBar_->addWidget(progressPanel_, 1);
  statusBar_->installEventFilter(this);
  for (QLabel* l : {pagePanel_, middlePanel_, progressPanel_}) l->installEventFilter(this);
  layout->addWidget(statusBar_);

  for (const char* h : {"首记录", "前一记录", "后一记录", "尾记录"}) Button(h)->setEnabled(false);
  auto on = [this](const char* hint, auto fn) {
    connect(Button(hint), &QToolButton::clicked, this, [this, fn] { (this->*fn)(); });
  };
  connect(Button("退出预览"), &QToolButton::clicked, this, &QDialog::reject);
  on("设置动态标题", &TFullPreviewDlg::DynTitlesClick);
  on("首记录", &TFullPreviewDlg::FirstRecord);
  on("前一记录", &TFullPreviewDlg::PriorRecord);
  on("后一记录", &TFullPreviewDlg::NextRecord);
  on("尾记录", &TFullPreviewDlg::LastRecord);
  connect(Button("首页"), &QToolButton::clicked, this, [this] { GoToPage(1); });
  connect(Button("上一页"), &QToolButton::clicked, this, [this] { GoToPage(pageNo_ - 1); });
  connect(Button("下一页"), &QToolButton::clicked, this, [this] { GoToPage(pageNo_ + 1); });
  connect(Button("尾页"), &QToolButton::clicked, this, [this] { GoToPage(pageCount_); });
  on("指定页", &TFullPreviewDlg::GotoPageClick);
  on("打印", &TFullPreviewDlg::PrintClick);
  scaleList_->OnClick = [this] { ScaleList1Click(); };
  prefetch_ = new QTimer(this);
  prefetch_->setSingleShot(true);
  // a pause after the last command, so that commands in a row go first
  prefetch_->setInterval(20);
  connect(prefetch_, &QTimer::timeout, this, [this] { Prefetch(); });
  resize(900, 700);
}

TFullPreviewDlg::~TFullPreviewDlg() {
  if (run_) run_->Finish();
}

QToolButton* TFullPreviewDlg::Button(const char* hint) const {
  const QString h = QString::fromUtf8(hint);
  for (QToolButton* b : buttons_)
    if (b->toolTip() == h) return b;
  return nullptr;
}

TDataSet* TFullPreviewDlg::RootDataSet() const {
  if (!report_) return nullptr;
  TClientDS* root = report_->DataSource().GetClientDS();
  return root ? root->GetDataSet() : nullptr;
}

int TFullPreviewDlg::SetReport(TFullReport* report) {
  report_ = report;
  ForgetPictures();
  return UpdatePageCount();
}

void TFullPreviewDlg::SetLockNavigation(bool value) {
  lock_ = value;
  UpdateNavButtons();
}

int TFullPreviewDlg::UpdatePageCount() {
  if (!report_) return pageCount_ = 0;
  TFullReportForm& f = report_->FullForm();
  pageCount_ = FBlankForm ? f.PageCount() : f.OutputPageCount();
  return pageCount_;
}

void TFullPreviewDlg::GoToPage(int n) {
  if (n > pageCount_) n = pageCount_;
  if (n <= 0) n = 1;
  if (n == pageNo_) return;
  pageNo_ = n;
  DrawCurrentPage();
  UpdatePageLabel();
  UpdateNavButtons();
}

void TFullPreviewDlg::DrawCurrentPage() {
  UpdateNavButtons();
  UpdatePageLabel();
  if (!report_ || pageNo_ < 1) return;
  image_->SetScale(100);  // the page is drawn at the zoom already
  image_->SetPicture(Picture(pageNo_, scale_));
  UpdateImageSize();
  if (!run_) prefetch_->start();
}

namespace {

constexpr std::int64_t kPictureBytes = 100 << 20;

}  // namespace

void TFullPreviewDlg::ForgetPictures() {
  pictures_.clear();
  pictureBytes_ = 0;
  prefetch_->stop();
}

bool TFullPreviewDlg::HasPicture(int n, int scale) const {
  return std::any_of(pictures_.begin(), pictures_.end(), [&](const TPagePicture& p) {
    return p.page == n && p.scale == scale && p.blank == FBlankForm;
  });
}

QImage TFullPreviewDlg::Picture(int n, int scale) {
  for (auto it = pictures_.begin(); it != pictures_.end(); ++it)
    if (it->page == n && it->scale == scale && it->blank == FBlankForm) {
      pictures_.splice(pictures_.begin(), pictures_, it);
      return it->image;
    }
  QImage image = RenderFullReportPage(report_->FullForm(), n - 1, FBlankForm ? 0 : 1, scale, logicalDpiY());
  pictures_.push_front({n, scale, FBlankForm, image});
  pictureBytes_ += image.sizeInBytes();
  while (pictureBytes_ > kPictureBytes && pictures_.size() > 1) {
    pictureBytes_ -= pictures_.back().image.sizeInBytes();
    pictures_.pop_back();
  }
  return image;
}

void TFullPreviewDlg::Prefetch() {
  if (run_ || !report_ || pageNo_ < 1 || !isVisible()) return;
  // The pages beside the one shown, then the zooms beside this one in the zoom list.
  std::vector<std::pair<int, int>> wanted = {{pageNo_ + 1, scale_}, {pageNo_ - 1, scale_}};
  int lower = 0, higher = 0;
  for (int i = 0; i < scaleList_->count(); ++i) {
    const int v = scaleList_->itemText(i).remove('%').toInt();
    if (v <= 0) continue;
    if (v < scale_ && v > lower) lower = v;
    if (v > scale_ && (higher == 0 || v < higher)) higher = v;
  }
  if (higher) wanted.emplace_back(pageNo_, higher);
  if (lower) wanted.emplace_back(pageNo_, lower);
  for (const auto& [n, scale] : wanted) {
    if (n < 1 || n > pageCount_ || HasPicture(n, scale)) continue;
    Picture(n, scale);
    prefetch_->start();
    return;
  }
}

const QImage& TFullPreviewDlg::PagePicture() const { return image_->Picture(); }

QString TFullPreviewDlg::PageLabel() const { return pagePanel_->text(); }

QString TFullPreviewDlg::ProgressText() const { return progressPanel_->text(); }

void TFullPreviewDlg::UpdatePageLabel() {
  pagePanel_->setText(QString::number(pageNo_) + "/" + QString::number(pageCount_));
  pagePanel_->repaint();
}

void TFullPreviewDlg::UpdateNavButtons() {
  Button("上一页")->setEnabled(pageNo_ > 1);
  Button("首页")->setEnabled(pageNo_ > 1);
  Button("下一页")->setEnabled(pageNo_ < pageCount_);
  Button("尾页")->setEnabled(pageNo_ < pageCount_);
  TDataSet* ds = RootDataSet();
  const bool records = !FBlankForm && !lock_ && ds && ds->Active();
  const bool back = records && !ds->Bof();
  const bool forward = records && !ds->Eof();
  Button("前一记录")->setEnabled(back);
  Button("首记录")->setEnabled(back);
  Button("后一记录")->setEnabled(forward);
  Button("尾记录")->setEnabled(forward);
}

void TFullPreviewDlg::UpdateImageSize() {
  const int w = MulDiv(MulDiv(report_->FullForm().PageWidth, logicalDpiX(), 254), scale_, 100);
  const int h = MulDiv(MulDiv(report_->FullForm().PageHeight, logicalDpiY(), 254), scale_, 100);
  image_->resize(w, h);
  background_->resize(w + 24, h + 24);
  background_->show();
  PlacePage();
}

void TFullPreviewDlg::PlacePage() {
  // The grey backdrop fills the view at least; the page (with its shadow) sits in its
  // middle, at least 8 pixels from its edges (a fitting zoom leaves 24 at each side).
  constexpr int kMargin = 8;
  const QSize view = scrollBox_->viewport()->size();
  const QSize page = background_->size();
  const QSize sheet(std::max(view.width(), page.width() + 2 * kMargin),
                    std::max(view.height(), page.height() + 2 * kMargin));
  scrollBox_->widget()->resize(sheet);
  background_->move(std::max(kMargin, (sheet.width() - page.width()) / 2),
                    std::max(kMargin, (sheet.height() - page.height()) / 2));
}

void TFullPreviewDlg::AfterRecordMove() {
  ForgetPictures();
  UpdateNavButtons();
  UpdatePageCount();
  const int p = pageNo_;
  pageNo_ = 0;
  GoToPage(p);
}

void TFullPreviewDlg::FirstRecord() {
  if (TDataSet* ds = RootDataSet()) {
    DSTreeFirst(report_->DataSource().GetClientDS());
    (void)ds;
  }
  AfterRecordMove();
}

void TFullPreviewDlg::PriorRecord() {
  if (TDataSet* ds = RootDataSet()) ds->Prior();
  AfterRecordMove();
}

void TFullPreviewDlg::NextRecord() {
  if (TDataSet* ds = RootDataSet()) ds->Next();
  AfterRecordMove();
}

void TFullPreviewDlg::LastRecord() {
  if (RootDataSet()) DSTreeLast(report_->DataSource().GetClientDS());
  AfterRecordMove();
}

void TFullPreviewDlg::GotoPageClick() {
  TGotoPageDlg d(this);
  d.SetPageCount(pageCount_);
  d.SetPageNo(pageNo_);
  if (d.exec() == QDialog::Accepted && d.GetPageNo() != pageNo_) GoToPage(d.GetPageNo());
}

void TFullPreviewDlg::DynTitlesClick() {
  {
    TDynSetDlg d(this);
    d.SetReport(report_);
    d.exec();
  }
  ForgetPictures();
  const int p = pageNo_;
  pageNo_ = 0;
  GoToPage(p);
}

void TFullPreviewDlg::ScaleList1Click() {
  int v = scaleList_->ScaleValue();
  if (v <= 0 && report_) {
    const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    v = FitScale(v, report_->FullForm().PageWidth, report_->FullForm().PageHeight, scrollBox_->width(),
                 scrollBox_->height(), logicalDpiX(), bar);
    scaleList_->SetScaleValue(v);
  }
  if (v <= 0) return;
  scale_ = v;
  if (pageNo_ > 0) DrawCurrentPage();
  background_->setFocus();
}

void TFullPreviewDlg::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  if (!started_ && report_) {
    started_ = true;
    QTimer::singleShot(0, this, [this] { PreviewStart(); });
  }
}

void TFullPreviewDlg::PreviewStart() {
  if (pageNo_ != 0) return;
  GoToPage(1);
  if (FAutoPrint) PrintClick();
}

void TFullPreviewDlg::PrintClick() {
  if (run_ || !report_) return;
  {
    TDynSetDlg titles(this);
    titles.SetReport(report_);
    if (titles.TitleCount() > 0) {
      if (titles.exec() != QDialog::Accepted) return;
      ForgetPictures();
      const int p = pageNo_;
      pageNo_ = 0;
      GoToPage(p);
    }
  }
  TFullReportForm& f = report_->FullForm();
  TPrintDlg dlg(printer_, this);
  if (FBlankForm) {
    dlg.SetRecordCount(1);
    dlg.SetRecordPageCount(f.PageCount());
  } else {
    TDataSet* ds = RootDataSet();
    dlg.SetRecordCount(ds ? ds->RecordCount() : 0);
    dlg.SetRecordPageCount(f.OutputPageCount());
  }
  dlg.SetFormPageCount(f.PageCount());
  dlg.SetPaperSize(f.PageWidth, f.PageHeight);
  dlg.SetContentSize(f.PageWidth - f.LeftMargin - f.RightMargin, f.PageHeight - f.TopMargin - f.BottomMargin);
  dlg.SetMargins(f.LeftMargin, f.TopMargin);
  if (lock_) dlg.LockToCurrentRecord();
  if (OnPrintDialog) {
    if (!OnPrintDialog(dlg) || dlg.result() != QDialog::Accepted) return;
  } else if (dlg.exec() != QDialog::Accepted) {
    return;
  }
  TFullPrintJob job;
  job.Records = dlg.GetRecordRanges();
  job.Pages = dlg.GetPageRanges();
  job.BlankForm = FBlankForm;
  job.Page.Fit = dlg.FitToPaper();
  job.Page.Centre = dlg.Centre();
  StartPrint(std::move(job), dlg.MakeOutput());
}

void TFullPreviewDlg::StartPrint(TFullPrintJob job, std::unique_ptr<TPrintOutput> output) {
  if (run_ || !report_) return;
  run_ = std::make_unique<TFullPrintRun>(*report_, std::move(job), std::move(output));
  run_->OnProgress = [this](std::int64_t n, std::int64_t total) {
    progressPanel_->setText(QStringLiteral("正在打印第 %1 页 共 %2 页").arg(n).arg(total));
  };
  run_->Start();
  if (run_->Finished()) {
    PrintDone();
    return;
  }
  QTimer::singleShot(0, this, [this] { PrintStep(); });
}

void TFullPreviewDlg::PrintStep() {
  if (!run_) return;
  if (paused_) {
    stepDeferred_ = true;
    return;
  }
  if (run_->Step()) {
    QTimer::singleShot(0, this, [this] { PrintStep(); });
    return;
  }
  PrintDone();
}

void TFullPreviewDlg::PrintDone() {
  if (!run_) return;
  const std::string error = run_->Error();
  run_.reset();
  progressPanel_->clear();
  UpdateNavButtons();
  if (!error.empty()) TApplication::ShowException(Exception(error));
}

void TFullPreviewDlg::StatusBar1Click() {
  if (!run_) return;
  // the run waits while the question is open, so that Yes cancels before the next page
  paused_ = true;
  bool yes = false;
  {
    TScopeExit resume([&] { paused_ = false; });
    yes = ConfirmBox("取消打印吗?", "取消");
  }
  if (!run_) return;
  if (yes) run_->Cancel();
  if (stepDeferred_) {
    stepDeferred_ = false;
    QTimer::singleShot(0, this, [this] { PrintStep(); });
  }
}

void TFullPreviewDlg::done(int r) {
  if (run_) {
    // the page under way is complete: end the run here and now
    run_->Finish();
    PrintDone();
  }
  QDialog::done(r);
}

bool TFullPreviewDlg::eventFilter(QObject* watched, QEvent* event) {
  if (watched == scrollBox_->viewport() && event->type() == QEvent::Resize && background_->isVisible()) PlacePage();
  if (watched == background_ && event->type() == QEvent::Paint) {
    QPainter p(background_);
    const QSize s = image_->size();
    p.fillRect(QRect(6, 6, s.width(), s.height()), Qt::darkGray);
    return false;
  }
  if (event->type() == QEvent::MouseButtonDblClick &&
      (watched == statusBar_ || watched == pagePanel_ || watched == middlePanel_ || watched == progressPanel_)) {
    StatusBar1Click();
    return true;
  }
  return QDialog::eventFilter(watched, event);
}

void ShowFullPreview(TFullReport& report, bool blankForm, bool lockNavigation, QWidget* parent) {
  TFullPreviewDlg d(parent);
  d.FBlankForm = blankForm;
  d.SetReport(&report);
  d.SetLockNavigation(lockNavigation);
  d.FAutoPrint = lockNavigation;
  d.setWindowState(Qt::WindowMaximized);
  d.exec();
}

QImage RenderFullPreviewWindow(TFullReport& report, int pageNo, const QSize& size, int scalePercent) {
  TFullPreviewDlg d;
  d.SetReport(&report);
  d.resize(size);
  d.show();
  for (int i = 0; i < 5 && d.PageNo() == 0; ++i) QApplication::processEvents();
  if (scalePercent != 100) {
    d.ScaleList()->SetScaleValue(scalePercent);
    d.ScaleList1Click();
  }
  d.GoToPage(pageNo);
  QApplication::processEvents();
  QImage image = d.grab().toImage();
  d.hide();
  return image;
}

}  // namespace gui
