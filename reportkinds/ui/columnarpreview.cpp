#include "reportkinds/ui/columnarpreview.h"

#include <QApplication>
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

#include "base/exception.h"
#include "base/format.h"
#include "data/dbtree.h"
#include "db/dataset.h"
#include "gui/application.h"
#include "gui/dialogs.h"
#include "gui/qtcanvas.h"
#include "report/ui/fullpreview.h"
#include "report/ui/previewcontrols.h"
#include "reportkinds/columnar.h"
#include "reportkinds/ui/printdlg.h"

namespace reportkinds {

QImage RenderColumnarPage(TColumnarReportForm& form, int pageNo, bool blankForm, int scalePercent, int ppi) {
  const int w = MulDiv(MulDiv(form.PageWidth, ppi, 254), scalePercent, 100);
  const int h = MulDiv(MulDiv(form.PageHeight, ppi, 254), scalePercent, 100);
  gui::TImageCanvas canvas(std::max(w, 1), std::max(h, 1), std::max(1, MulDiv(ppi, scalePercent, 100)));
  canvas.SetMapMode(TMapMode::Anisotropic);
  canvas.SetWindowExt(25400, 25400);
  canvas.SetViewportExt(ppi * scalePercent, ppi * scalePercent);
  canvas.Font.PixelsPerInch = 254;
  const int covers = form.CoverPageCount();
  if (pageNo > covers)
    form.PrintPage(canvas, pageNo - covers - 1, blankForm ? 0 : 1, scalePercent);
  else
    form.PrintCoverPage(canvas, pageNo - 1, blankForm ? 0 : 1, scalePercent);
  return canvas.Finish();
}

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

constexpr std::size_t kPictures = 24;

}  // namespace

TColumnarPreviewDlg::TColumnarPreviewDlg(QWidget* parent) : QDialog(parent) {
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
    if (d.separatorBefore) bar->addSeparator();
    add(d.hint, d.icon);
  }
  bar->addSeparator();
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
        TApplication::ShowException(e);
      }
    };
  };
  connect(Button("退出预览"), &QToolButton::clicked, this, &QDialog::reject);
  connect(Button("设置动态标题"), &QToolButton::clicked, this, guarded(&TColumnarPreviewDlg::DynTitlesClick));
  connect(Button("首页"), &QToolButton::clicked, this, [this] { GoToPage(1); });
  connect(Button("上一页"), &QToolButton::clicked, this, [this] { GoToPage(pageNo_ - 1); });
  connect(Button("下一页"), &QToolButton::clicked, this, [this] { GoToPage(pageNo_ + 1); });
  connect(Button("尾页"), &QToolButton::clicked, this, [this] { GoToPage(pageCount_); });
  connect(Button("指定页"), &QToolButton::clicked, this, guarded(&TColumnarPreviewDlg::GotoPageClick));
  connect(Button("打印"), &QToolButton::clicked, this, guarded(&TColumnarPreviewDlg::PrintClick));
  scaleList_->OnClick = [this] { ScaleList1Click(); };
  resize(900, 700);
}

TColumnarPreviewDlg::~TColumnarPreviewDlg() {
  if (run_) run_->Finish();
  StopPagination();
}

QToolButton* TColumnarPreviewDlg::Button(const char* hint) const {
  const QString h = QString::fromUtf8(hint);
  for (QToolButton* b : buttons_)
    if (b->toolTip() == h) return b;
  return nullptr;
}

int TColumnarPreviewDlg::SetReport(TEasyReport* report) {
  report_ = report;
  form_ = report ? dynamic_cast<TColumnarReportForm*>(&report->Form()) : nullptr;
  if (report && !form_) throw Exception("报表无效，无法预览！");
  covers_ = form_ ? form_->CoverPageCount() : 0;
  pageCount_ = covers_;
  ForgetPictures();
  return covers_;
}

void TColumnarPreviewDlg::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  if (!started_ && form_) {
    started_ = true;
    QTimer::singleShot(0, this, [this] { PreviewStart(); });
  }
}

void TColumnarPreviewDlg::PreviewStart() {
  if (!form_) return;
  if (FBlankForm) {
    pageCount_ = covers_ + 1;
  } else {
    std::string refused;
    try {
      form_->CheckBodyLayout();
    } catch (const std::exception& e) {
      refused = e.what();
    }
    if (!refused.empty()) {
      // only the cover pages can be shown
      ShowError(refused, "计算分页出现错误");
    } else if (!form_->HasFixedPaging()) {
      if (form_->PaginationComplete()) {
        pageCount_ = covers_ + form_->Bookmarks.GetCount();
      } else {
        form_->Bookmarks.Clear();
        if (TClientDS* node = form_->DataNode()) DSTreeFirst(node);
        pagination_ = std::make_unique<TColumnarPagination>(*form_);
        QTimer::singleShot(0, this, [this] { CalcStep(); });
      }
    } else {
      pageCount_ = covers_ + form_->FixedPageCount(form_->RecordCount());
    }
  }
  UpdatePageLabel();
  UpdateNavButtons();
  if (pageNo_ == 0) GoToPage(1);
}

void TColumnarPreviewDlg::CalcStep() {
  if (!pagination_) return;
  if (asking_) {
    stepDeferred_ = true;
    return;
  }
  if (pagination_->Step()) CalcProgress();
  if (pagination_->Finished()) {
    CalcDone();
    return;
  }
  QTimer::singleShot(0, this, [this] { CalcStep(); });
}

void TColumnarPreviewDlg::CalcProgress() {
  pageCount_ = covers_ + pagination_->PageCount();
  UpdateNavButtons();
  progressPanel_->setText(QStringLiteral("正在计算分页....第%1页").arg(pageCount_));
  progressPanel_->repaint();
  if (redrawPending_) {
    redrawPending_ = false;
    if (pageNo_ <= pageCount_) DrawCurrentPage();
    else redrawPending_ = true;
  }
  UpdatePageLabel();
}

void TColumnarPreviewDlg::CalcDone() {
  const std::string error = pagination_ ? pagination_->Error() : std::string();
  pagination_.reset();
  progressPanel_->clear();
  pageCount_ = covers_ + form_->Bookmarks.GetCount();
  if (!error.empty()) ShowError(error, "计算分页出现错误");
  if (pageNo_ > pageCount_) pageNo_ = std::max(pageCount_, 0);
  if (redrawPending_) {
    redrawPending_ = false;
    if (pageNo_ >= 1) DrawCurrentPage();
  }
  UpdateNavButtons();
  UpdatePageLabel();
}

void TColumnarPreviewDlg::StopPagination() {
  if (!pagination_) return;
  pagination_.reset();
  // a partial pagination is dropped
  if (form_ && !form_->PaginationComplete()) form_->Bookmarks.Clear();
}

void TColumnarPreviewDlg::GoToPage(int n) {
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
  try {
    DrawCurrentPage();
  } catch (const std::exception& e) {
    TApplication::ShowException(e);
  }
}

void TColumnarPreviewDlg::ForgetPictures() { pictures_.clear(); }

QImage TColumnarPreviewDlg::Picture(int n, int scale) {
  for (auto it = pictures_.begin(); it != pictures_.end(); ++it)
    if (it->page == n && it->scale == scale) {
      pictures_.splice(pictures_.begin(), pictures_, it);
      return it->image;
    }
  QImage image = RenderColumnarPage(*form_, n, FBlankForm, scale, logicalDpiY());
  pictures_.push_front({n, scale, image});
  if (pictures_.size() > kPictures) pictures_.pop_back();
  return image;
}

void TColumnarPreviewDlg::DrawCurrentPage() {
  UpdateNavButtons();
  UpdatePageLabel();
  if (!form_ || pageNo_ < 1) return;
  image_->SetScale(100);  // drawn at the zoom already
  image_->SetPicture(Picture(pageNo_, scale_));
  UpdateImageSize();
}

const QImage& TColumnarPreviewDlg::PagePicture() const { return image_->Picture(); }
QString TColumnarPreviewDlg::PageLabel() const { return pagePanel_->text(); }
QString TColumnarPreviewDlg::ProgressText() const { return progressPanel_->text(); }

void TColumnarPreviewDlg::UpdatePageLabel() {
  pagePanel_->setText(pagination_ && !countInLabel_ ? QString::number(pageNo_)
                                  : QString::number(pageNo_) + "/" + QString::number(pageCount_));
  pagePanel_->repaint();
}

void TColumnarPreviewDlg::UpdateNavButtons() {
  Button("上一页")->setEnabled(pageNo_ > 1);
  Button("首页")->setEnabled(pageNo_ > 1);
  Button("下一页")->setEnabled(pageNo_ < pageCount_);
  Button("尾页")->setEnabled(pageNo_ < pageCount_);
}

void TColumnarPreviewDlg::UpdateImageSize() {
  const int w = MulDiv(MulDiv(form_->PageWidth, logicalDpiX(), 254), scale_, 100);
  const int h = MulDiv(MulDiv(form_->PageHeight, logicalDpiY(), 254), scale_, 100);
  image_->resize(w, h);
  background_->resize(w + 24, h + 24);
  background_->show();
  scrollBox_->widget()->resize(w + 24 + 40, h + 24 + 40);
}

void TColumnarPreviewDlg::GotoPageClick() {
  gui::TGotoPageDlg d(this);
  d.SetPageCount(pageCount_);
  d.SetPageNo(pageNo_);
  if (d.exec() == QDialog::Accepted && d.GetPageNo() != pageNo_) GoToPage(d.GetPageNo());
}

void TColumnarPreviewDlg::DynTitlesClick() {
  {
    gui::TDynSetDlg d(this);
    d.SetReport(report_);
    d.exec();
  }
  Redraw();
}

void TColumnarPreviewDlg::Redraw() {
  ForgetPictures();
  const int p = pageNo_;
  pageNo_ = 0;
  GoToPage(p);
}

void TColumnarPreviewDlg::ScaleList1Click() {
  int v = scaleList_->ScaleValue();
  if (v <= 0 && form_) {
    const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    v = gui::FitScale(v, form_->PageWidth, form_->PageHeight, scrollBox_->width(), scrollBox_->height(),
                      logicalDpiX(), bar);
    scaleList_->SetScaleValue(v);
  }
  if (v <= 0) return;
  scale_ = v;
  if (pageNo_ > 0 && (!pagination_ || pageNo_ <= pageCount_)) DrawCurrentPage();
  background_->setFocus();
}

int TColumnarPreviewDlg::BodyPagesForPrint() const {
  if (FBlankForm) return 1;
  if (form_->HasFixedPaging()) return form_->FixedPageCount(form_->RecordCount());
  return form_->Bookmarks.GetCount();
}

void TColumnarPreviewDlg::PrintClick() {
  if (run_ || !form_) return;
  {
    gui::TDynSetDlg titles(this);
    titles.SetReport(report_);
    if (titles.TitleCount() > 0) {
      if (titles.exec() != QDialog::Accepted) return;
      Redraw();
    }
  }
  RunPrintDialog();
}

void TColumnarPreviewDlg::RunPrintDialog() {
  TColumnarReportForm& f = *form_;
  TSPrintDlg dlg(printer_, this);
  dlg.SetCoverPageCount(covers_);
  dlg.SetPageCount(BodyPagesForPrint());
  dlg.SetPaperSize(f.PageWidth, f.PageHeight);
  dlg.SetContentSize(f.PageWidth - f.LeftMargin - f.RightMargin, f.PageHeight - f.TopMargin - f.BottomMargin);
  dlg.SetMargins(f.LeftMargin, f.TopMargin);
  if (OnPrintDialog) {
    if (!OnPrintDialog(dlg) || dlg.result() != QDialog::Accepted) return;
  } else if (dlg.exec() != QDialog::Accepted) {
    return;
  }
  TColumnarPrintJob job;
  job.CoverRanges = dlg.GetCoverPageRanges();
  job.BodyRanges = dlg.GetPageRanges();
  job.BlankForm = FBlankForm;
  job.Page.Fit = dlg.FitToPaper();
  job.Page.Centre = dlg.Centre();
  if (CountRangePages(job.CoverRanges) + CountRangePages(job.BodyRanges) == 0) return;
  StartPrint(std::move(job), dlg.MakeOutput());
}

void TColumnarPreviewDlg::StartPrint(TColumnarPrintJob job, std::unique_ptr<TPageOutput> output) {
  if (run_ || !form_) return;
  run_ = std::make_unique<TColumnarPrintRun>(*form_, std::move(job), std::move(output));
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

void TColumnarPreviewDlg::PrintStep() {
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

void TColumnarPreviewDlg::PrintDone() {
  if (!run_) return;
  const std::string error = run_->Error();
  run_.reset();
  if (!pagination_) progressPanel_->clear();
  if (!error.empty()) TApplication::ShowException(Exception(error));
}

void TColumnarPreviewDlg::StatusBar1Click() {
  if (!pagination_ && !run_) return;
  // the steps wait while the question is open
  asking_ = true;
  bool yes = false;
  const bool calc = pagination_ != nullptr;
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

void TColumnarPreviewDlg::done(int r) {
  StopPagination();
  if (run_) {
    run_->Finish();
    PrintDone();
  }
  QDialog::done(r);
}

bool TColumnarPreviewDlg::eventFilter(QObject* watched, QEvent* event) {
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

void ShowColumnarPreview(TEasyReport& report, bool blankForm, QWidget* parent) {
  TColumnarPreviewDlg d(parent);
  d.FBlankForm = blankForm;
  d.SetReport(&report);
  d.setWindowState(Qt::WindowMaximized);
  d.exec();
}

}  // namespace reportkinds
