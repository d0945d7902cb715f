#include "reportkinds/ui/viewpreview.h"

#include <QCheckBox>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "base/exception.h"
#include "gui/dialogs.h"
#include "gui/qtcanvas.h"
#include "report/ui/fullpreview.h"
#include "report/ui/previewcontrols.h"
#include "reportkinds/ui/printdlg.h"

namespace reportkinds {

QImage RenderViewPage(TViewReportForm& form, int pageIndex, int scalePercent, int ppi) {
  const int w = MulDiv(MulDiv(form.PageWidth, ppi, 254), scalePercent, 100);
  const int h = MulDiv(MulDiv(form.PageHeight, ppi, 254), scalePercent, 100);
  gui::TImageCanvas canvas(std::max(w, 1), std::max(h, 1), std::max(1, MulDiv(ppi, scalePercent, 100)));
  canvas.SetMapMode(TMapMode::Anisotropic);
  canvas.SetWindowExt(25400, 25400);
  canvas.SetViewportExt(ppi * scalePercent, ppi * scalePercent);
  canvas.Font.PixelsPerInch = 254;
  form.PrintPage(canvas, pageIndex, 1, scalePercent);
  return canvas.Finish();
}

namespace {

struct ButtonDef {
  const char* hint;
  QStyle::StandardPixmap icon;
  bool separatorAfter;
};
const ButtonDef kButtons[] = {
    {"退出预览", QStyle::SP_DialogCloseButton, true}, {"首页", QStyle::SP_MediaSkipBackward, false},
    {"上一页", QStyle::SP_ArrowLeft, false},          {"下一页", QStyle::SP_ArrowRight, false},
    {"尾页", QStyle::SP_MediaSkipForward, false},     {"指定页", QStyle::SP_FileDialogContentsView, true},
};

}  // namespace

TViewPreviewDlg::TViewPreviewDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("预览"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto* bar = new QToolBar;
  auto add = [&](const char* hint, QStyle::StandardPixmap icon) {
    auto* b = new QToolButton;
    b->setIcon(style()->standardIcon(icon));
    b->setToolTip(QString::fromUtf8(hint));
    b->setAutoRaise(true);
    bar->addWidget(b);
    buttons_.push_back(b);
  };
  for (const ButtonDef& d : kButtons) {
    add(d.hint, d.icon);
    if (d.separatorAfter) bar->addSeparator();
  }
  scaleList_ = new gui::TScaleList;
  scaleList_->setToolTip(QStringLiteral("显示比例"));
  bar->addWidget(scaleList_);
  add("打印", QStyle::SP_DialogSaveButton);
  layout->addWidget(bar);

  scrollBox_ = new gui::TWheelScrollBox;
  auto* sheet = new QWidget;
  sheet->setAutoFillBackground(true);
  QPalette grey = sheet->palette();
  grey.setColor(QPalette::Window, Qt::gray);
  sheet->setPalette(grey);
  background_ = new QWidget(sheet);
  background_->move(20, 20);
  background_->hide();
  background_->installEventFilter(this);
  image_ = new gui::TScaleImage(background_);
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

  Ask = [](const std::string& text, const std::string& caption) { return gui::ConfirmBox(text, caption); };
  ShowError = [](const std::string& text, const std::string& caption) { gui::InformationBox(text, caption); };
  auto guarded = [this](auto fn) {
    return [this, fn] {
      try {
        (this->*fn)();
      } catch (const std::exception& e) {
        ShowError(e.what(), "错误");
      }
    };
  };
  connect(Button("退出预览"), &QToolButton::clicked, this, &QDialog::reject);
  connect(Button("首页"), &QToolButton::clicked, this, [this] { GoToPage(1); });
  connect(Button("上一页"), &QToolButton::clicked, this, [this] { GoToPage(pageNo_ - 1); });
  connect(Button("下一页"), &QToolButton::clicked, this, [this] { GoToPage(pageNo_ + 1); });
  connect(Button("尾页"), &QToolButton::clicked, this, [this] { GoToPage(pageCount_); });
  connect(Button("指定页"), &QToolButton::clicked, this, guarded(&TViewPreviewDlg::GotoPageClick));
  connect(Button("打印"), &QToolButton::clicked, this, guarded(&TViewPreviewDlg::PrintClick));
  scaleList_->OnClick = [this] { ScaleList1Click(); };
  resize(900, 700);
}

TViewPreviewDlg::~TViewPreviewDlg() {
  run_.reset();
  StopPagination();
}

QToolButton* TViewPreviewDlg::Button(const char* hint) const {
  const QString h = QString::fromUtf8(hint);
  for (QToolButton* b : buttons_)
    if (b->toolTip() == h) return b;
  return nullptr;
}

void TViewPreviewDlg::SetReport(TEasyReport* report) {
  form_ = report ? dynamic_cast<TViewReportForm*>(&report->Form()) : nullptr;
  if (report && !form_) throw Exception("报表无效，无法预览！");
  pageCount_ = 0;
}

void TViewPreviewDlg::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  if (!started_ && form_) {
    started_ = true;
    QTimer::singleShot(0, this, [this] { PreviewStart(); });
  }
}

void TViewPreviewDlg::PreviewStart() {
  if (!form_) return;
  if (form_->PaginationComplete()) {
    pageCount_ = form_->PageCount();
    if (FBlankForm) pageCount_ = std::min(pageCount_, 1);
  } else {
    form_->Bookmarks.Clear();
    pagination_ = std::make_unique<TViewPagination>(*form_);
    QTimer::singleShot(0, this, [this] { CalcStep(); });
  }
  UpdatePageLabel();
  UpdateNavButtons();
  if (pageNo_ == 0) GoToPage(1);
}

void TViewPreviewDlg::CalcStep() {
  if (!pagination_) return;
  if (asking_) {
    stepDeferred_ = true;
    return;
  }
  if (pagination_->Step()) {
    pageCount_ = pagination_->PageCount();
    if (FBlankForm) pageCount_ = std::min(pageCount_, 1);
    UpdateNavButtons();
    progressPanel_->setText(QStringLiteral("正在计算分页....第%1页").arg(pageCount_));
    if (redrawPending_ && pageNo_ <= pageCount_) {
      redrawPending_ = false;
      DrawCurrentPage();
    }
    UpdatePageLabel();
  }
  if (pagination_->Finished() || (FBlankForm && pageCount_ >= 1)) {
    CalcDone();
    return;
  }
  QTimer::singleShot(0, this, [this] { CalcStep(); });
}

void TViewPreviewDlg::CalcDone() {
  const std::string error = pagination_ ? pagination_->Error() : std::string();
  pagination_.reset();
  progressPanel_->clear();
  pageCount_ = FBlankForm ? std::min(form_->PageCount(), 1) : form_->PageCount();
  if (!error.empty()) ShowError(error, "计算分页出现错误");
  if (pageNo_ > pageCount_) pageNo_ = pageCount_;
  redrawPending_ = false;
  // the foot shows the final page count
  if (pageNo_ >= 1) DrawCurrentPage();
  UpdateNavButtons();
  UpdatePageLabel();
}

void TViewPreviewDlg::StopPagination() {
  if (!pagination_) return;
  pagination_.reset();
  // a partial pagination is dropped
  if (form_ && !form_->PaginationComplete()) form_->Bookmarks.Clear();
}

void TViewPreviewDlg::GoToPage(int n) {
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

void TViewPreviewDlg::DrawCurrentPage() {
  UpdateNavButtons();
  UpdatePageLabel();
  if (!form_ || pageNo_ < 1) return;
  QImage picture;
  try {
    picture = RenderViewPage(*form_, pageNo_ - 1, scale_, logicalDpiY());
  } catch (const std::exception& e) {
    ShowError(e.what(), "错误");
    return;
  }
  image_->SetScale(100);  // drawn at the zoom already
  image_->SetPicture(picture);
  UpdateImageSize();
}

const QImage& TViewPreviewDlg::PagePicture() const { return image_->Picture(); }
QString TViewPreviewDlg::PageLabel() const { return pagePanel_->text(); }
QString TViewPreviewDlg::ProgressText() const { return progressPanel_->text(); }

void TViewPreviewDlg::UpdatePageLabel() {
  pagePanel_->setText(pagination_ ? QString::number(pageNo_)
                                  : QString::number(pageNo_) + "/" + QString::number(pageCount_));
}

void TViewPreviewDlg::UpdateNavButtons() {
  Button("上一页")->setEnabled(pageNo_ > 1);
  Button("首页")->setEnabled(pageNo_ > 1);
  Button("下一页")->setEnabled(pageNo_ < pageCount_);
  Button("尾页")->setEnabled(pageNo_ < pageCount_);
}

void TViewPreviewDlg::UpdateImageSize() {
  const int w = MulDiv(MulDiv(form_->PageWidth, logicalDpiX(), 254), scale_, 100);
  const int h = MulDiv(MulDiv(form_->PageHeight, logicalDpiY(), 254), scale_, 100);
  image_->resize(w, h);
  background_->resize(w + 24, h + 24);
  background_->show();
  scrollBox_->widget()->resize(w + 24 + 40, h + 24 + 40);
}

void TViewPreviewDlg::GotoPageClick() {
  gui::TGotoPageDlg d(this);
  d.SetPageCount(pageCount_);
  d.SetPageNo(pageNo_);
  if (d.exec() == QDialog::Accepted && d.GetPageNo() != pageNo_) GoToPage(d.GetPageNo());
}

void TViewPreviewDlg::ScaleList1Click() {
  int v = scaleList_->ScaleValue();
  if (v <= 0 && form_) {
    const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    v = gui::FitScale(v, form_->PageWidth, form_->PageHeight, scrollBox_->width(), scrollBox_->height(),
                      logicalDpiX(), bar);
    scaleList_->SetScaleValue(v);
  }
  if (v <= 0) return;
  scale_ = v;
  if (pageNo_ > 0 && pageNo_ <= pageCount_) DrawCurrentPage();
  background_->setFocus();
}

void TViewPreviewDlg::PrintClick() {
  if (run_ || !form_) return;
  TViewReportForm& f = *form_;
  TFreeTotalPrintDlg dlg(printer_, this);
  dlg.SetPageCount(FBlankForm ? 1 : form_->PageCount());
  dlg.SetPaperSize(f.PageWidth, f.PageHeight);
  dlg.SetContentSize(f.PageWidth - f.LeftMargin - f.RightMargin, f.PageHeight - f.TopMargin - f.BottomMargin);
  dlg.SetMargins(f.LeftMargin, f.TopMargin);
  // a view report has no workbook output
  dlg.ExcelBox()->setChecked(false);
  dlg.ExcelBox()->setEnabled(false);
  if (OnPrintDialog) {
    if (!OnPrintDialog(dlg) || dlg.result() != QDialog::Accepted) return;
  } else if (dlg.exec() != QDialog::Accepted) {
    return;
  }
  TPageRanges ranges = dlg.GetPageRanges();
  if (FBlankForm) ranges = TPageRanges{TPageRange{1, 1}};
  if (CountRangePages(ranges) == 0) return;
  TPrintPageSettings page;
  page.Fit = dlg.FitToPaper();
  page.Centre = dlg.Centre();
  StartPrint(std::move(ranges), page, dlg.MakeOutput());
}

void TViewPreviewDlg::StartPrint(TPageRanges ranges, TPrintPageSettings page, std::unique_ptr<TPageOutput> output) {
  if (run_ || !form_) return;
  run_ = std::make_unique<TViewPrintRun>(*form_, std::move(ranges), page, std::move(output));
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

void TViewPreviewDlg::PrintStep() {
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

void TViewPreviewDlg::PrintDone() {
  if (!run_) return;
  const std::string error = run_->Error();
  run_.reset();
  if (!pagination_) progressPanel_->clear();
  if (!error.empty()) ShowError(error, "打印出现错误");
}

void TViewPreviewDlg::StatusBar1Click() {
  if (!pagination_ && !run_) return;
  asking_ = true;
  const bool calc = pagination_ != nullptr;
  bool yes = false;
  try {
    yes = Ask(calc ? "取消预览吗?" : "取消打印吗?", "取消");
  } catch (...) {
    asking_ = false;
    throw;
  }
  asking_ = false;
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

void TViewPreviewDlg::done(int r) {
  StopPagination();
  if (run_) {
    run_->Finish();
    PrintDone();
  }
  QDialog::done(r);
}

bool TViewPreviewDlg::eventFilter(QObject* watched, QEvent* event) {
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

void ShowViewPreview(TEasyReport& report, bool blankForm, QWidget* parent) {
  TViewPreviewDlg d(parent);
  d.FBlankForm = blankForm;
  d.SetReport(&report);
  d.setWindowState(Qt::WindowMaximized);
  d.exec();
}

}  // namespace reportkinds
