#include "reportkinds/ui/freetotalpreview.h"

#include <QCheckBox>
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
#include "base/scopeguard.h"
#include "data/dbtree.h"
#include "db/dataset.h"
#include "gui/dialogs.h"
#include "gui/qtcanvas.h"
#include "report/ui/fullpreview.h"
#include "report/ui/previewcontrols.h"
#include "reportkinds/ui/printdlg.h"

namespace reportkinds {

QImage RenderStatisticsPage(TReportForm& form, int pageIndex, bool withData, int scalePercent, int ppi) {
  const int w = MulDiv(MulDiv(form.PageWidth, ppi, 254), scalePercent, 100);
  const int h = MulDiv(MulDiv(form.PageHeight, ppi, 254), scalePercent, 100);
  gui::TImageCanvas canvas(std::max(w, 1), std::max(h, 1), std::max(1, MulDiv(ppi, scalePercent, 100)));
  canvas.SetMapMode(TMapMode::Anisotropic);
  canvas.SetWindowExt(25400, 25400);
  canvas.SetViewportExt(ppi * scalePercent, ppi * scalePercent);
  canvas.Font.PixelsPerInch = 254;
  form.PrintPage(canvas, pageIndex, withData ? 1 : 0, scalePercent);
  return canvas.Finish();
}

namespace {

struct ButtonDef {
  const char* hint;
  QStyle::StandardPixmap icon;
  bool separatorAfter;
};
const ButtonDef kButtons[] = {
    {"退出预览", QStyle::SP_DialogCloseButton, true},
    {"设置动态标题", QStyle::SP_FileDialogDetailedView, false},
    {"首页", QStyle::SP_MediaSkipBackward, false},
    {"上一页", QStyle::SP_ArrowLeft, false},
    {"下一页", QStyle::SP_ArrowRight, false},
    {"尾页", QStyle::SP_MediaSkipForward, false},
    {"指定页", QStyle::SP_FileDialogContentsView, true},
};

}  // namespace

TFreeTotalPreviewDlg::TFreeTotalPreviewDlg(QWidget* parent) : QDialog(parent) {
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
  bar->addSeparator();
  zeroBox_ = new QCheckBox(QStringLiteral("输出零值(&Z)"));
  bar->addWidget(zeroBox_);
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
  connect(Button("设置动态标题"), &QToolButton::clicked, this, guarded(&TFreeTotalPreviewDlg::DynTitlesClick));
  connect(Button("首页"), &QToolButton::clicked, this, [this] { GoToPage(1); });
  connect(Button("上一页"), &QToolButton::clicked, this, [this] { GoToPage(pageNo_ - 1); });
  connect(Button("下一页"), &QToolButton::clicked, this, [this] { GoToPage(pageNo_ + 1); });
  connect(Button("尾页"), &QToolButton::clicked, this, [this] { GoToPage(pageCount_); });
  connect(Button("指定页"), &QToolButton::clicked, this, guarded(&TFreeTotalPreviewDlg::GotoPageClick));
  connect(Button("打印"), &QToolButton::clicked, this, guarded(&TFreeTotalPreviewDlg::PrintClick));
  connect(zeroBox_, &QCheckBox::clicked, this, guarded(&TFreeTotalPreviewDlg::ZeroBoxClick));
  scaleList_->OnClick = [this] { ScaleList1Click(); };
  resize(900, 700);
  UpdateButtons();
}

TFreeTotalPreviewDlg::~TFreeTotalPreviewDlg() {
  run_.reset();
  calc_.reset();
}

QToolButton* TFreeTotalPreviewDlg::Button(const char* hint) const {
  const QString h = QString::fromUtf8(hint);
  for (QToolButton* b : buttons_)
    if (b->toolTip() == h) return b;
  return nullptr;
}

void TFreeTotalPreviewDlg::SetReport(TEasyReport* report) {
  report_ = report;
  form_ = nullptr;
  free_ = report ? dynamic_cast<TFreeTotalReportForm*>(&report->Form()) : nullptr;
  sum_ = report ? dynamic_cast<TSumFreeTotalReportForm*>(&report->Form()) : nullptr;
  if (report && !free_ && !sum_) throw Exception("报表无效，无法预览！");
  if (free_) form_ = free_;
  if (sum_) form_ = sum_;
  pageCount_ = OutputPages();
  UpdateButtons();
}

int TFreeTotalPreviewDlg::OutputPages() const {
  if (free_) return FBlankForm || !free_->Calculated ? free_->PageCount() : free_->OutputPageCount();
  if (sum_) return FBlankForm ? sum_->TablePageCount() : sum_->OutputPageCount();
  return 0;
}

void TFreeTotalPreviewDlg::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  if (!started_ && form_) {
    started_ = true;
    QTimer::singleShot(0, this, [this] {
      try {
        PreviewStart();
      } catch (const std::exception& e) {
        ShowError(e.what(), "错误");
      }
    });
  }
}

void TFreeTotalPreviewDlg::PreviewStart() {
  if (!form_) return;
  if (sum_ || FBlankForm || free_->Calculated) {
    pageCount_ = OutputPages();
    GoToPage(1);
    return;
  }
  TClientDS* node = free_->DataNode();
  TDataSet* data = node ? node->GetDataSet() : nullptr;
  if (node && node->Active() && data && data->Active() && data->IsEmpty()) {
    GoToPage(1);
    throw Exception("节点“" + node->AliasName() + "”没有数据，无法统计！");
  }
  recordTotal_ = data && data->Active() ? data->RecordCount() : -1;
  calc_ = std::make_unique<TFreeTotalCalculation>(*free_);
  calc_->OnProgress = [this](int processed) {
    progressPanel_->setText(QString::fromStdString(Format("正在统计第%d记录 共%d记录", {processed, recordTotal_})));
  };
  try {
    calc_->Start();
  } catch (const std::exception& e) {
    // a definition that does not compile any more: said, then the preview closes
    calc_.reset();
    ShowError(e.what(), "统计出现错误");
    reject();
    return;
  }
  calc_->OnProgress(0);
  UpdateButtons();
  QTimer::singleShot(0, this, [this] { CalcStep(); });
}

void TFreeTotalPreviewDlg::CalcStep() {
  if (!calc_) return;
  if (asking_) {
    stepDeferred_ = true;
    return;
  }
  bool more = false;
  try {
    more = calc_->Step();
  } catch (const std::exception& e) {
    // the error is shown, then the preview closes: its pages have no results
    calc_.reset();
    progressPanel_->clear();
    ShowError(e.what(), "统计出现错误");
    reject();
    return;
  }
  if (more) {
    QTimer::singleShot(0, this, [this] { CalcStep(); });
    return;
  }
  CalcDone();
}

void TFreeTotalPreviewDlg::CalcDone() {
  calc_.reset();
  progressPanel_->clear();
  if (!free_->Calculated) {
    reject();
    return;
  }
  pageCount_ = OutputPages();
  UpdateButtons();
  pageNo_ = 0;
  GoToPage(1);
}

void TFreeTotalPreviewDlg::GoToPage(int n) {
  if (n <= 0) n = 1;
  if (n > pageCount_) n = pageCount_;
  if (n == pageNo_ || n <= 0) return;
  pageNo_ = n;
  DrawCurrentPage();
}

void TFreeTotalPreviewDlg::DrawCurrentPage() {
  UpdateButtons();
  UpdatePageLabel();
  if (!form_ || pageNo_ < 1) return;
  QImage picture;
  try {
    const bool withData = !FBlankForm && (sum_ || free_->Calculated);
    picture = RenderStatisticsPage(*form_, pageNo_ - 1, withData, scale_, logicalDpiY());
  } catch (const std::exception& e) {
    ShowError(e.what(), "错误");
    return;
  }
  image_->SetScale(100);  // drawn at the zoom already
  image_->SetPicture(picture);
  UpdateImageSize();
}

const QImage& TFreeTotalPreviewDlg::PagePicture() const { return image_->Picture(); }
QString TFreeTotalPreviewDlg::PageLabel() const { return pagePanel_->text(); }
QString TFreeTotalPreviewDlg::ProgressText() const { return progressPanel_->text(); }

void TFreeTotalPreviewDlg::UpdatePageLabel() {
  pagePanel_->setText(QString::number(pageNo_) + "/" + QString::number(pageCount_));
}

void TFreeTotalPreviewDlg::UpdateButtons() {
  const bool idle = !calc_;
  Button("上一页")->setEnabled(idle && pageNo_ > 1);
  Button("首页")->setEnabled(idle && pageNo_ > 1);
  Button("下一页")->setEnabled(idle && pageNo_ < pageCount_);
  Button("尾页")->setEnabled(idle && pageNo_ < pageCount_);
  // the commands that draw or print pages wait for the results
  Button("指定页")->setEnabled(idle);
  Button("设置动态标题")->setEnabled(idle);
  Button("打印")->setEnabled(idle);
  zeroBox_->setEnabled(idle);
  zeroBox_->setChecked(report_ && report_->OutputZeroValues);
}

void TFreeTotalPreviewDlg::UpdateImageSize() {
  const int w = MulDiv(MulDiv(form_->PageWidth, logicalDpiX(), 254), scale_, 100);
  const int h = MulDiv(MulDiv(form_->PageHeight, logicalDpiY(), 254), scale_, 100);
  image_->resize(w, h);
  background_->resize(w + 24, h + 24);
  background_->show();
  scrollBox_->widget()->resize(w + 24 + 40, h + 24 + 40);
}

void TFreeTotalPreviewDlg::Redraw() {
  const int p = pageNo_;
  pageNo_ = 0;
  GoToPage(p);
}

void TFreeTotalPreviewDlg::DynTitlesClick() {
  if (calc_ || !report_) return;
  {
    gui::TDynSetDlg d(this);
    d.SetReport(report_);
    d.exec();
  }
  Redraw();
}

void TFreeTotalPreviewDlg::GotoPageClick() {
  if (calc_) return;
  gui::TGotoPageDlg d(this);
  d.SetPageCount(pageCount_);
  d.SetPageNo(pageNo_);
  if (d.exec() == QDialog::Accepted && d.GetPageNo() != pageNo_) GoToPage(d.GetPageNo());
}

void TFreeTotalPreviewDlg::ZeroBoxClick() {
  if (calc_ || !report_) return;
  report_->OutputZeroValues = zeroBox_->isChecked();
  Redraw();
}

void TFreeTotalPreviewDlg::ScaleList1Click() {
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

void TFreeTotalPreviewDlg::PrintClick() {
  if (run_ || calc_ || !form_) return;
  {
    gui::TDynSetDlg titles(this);
    titles.SetReport(report_);
    if (titles.TitleCount() > 0) {
      if (titles.exec() != QDialog::Accepted) return;
      Redraw();
    }
  }
  TReportForm& f = *form_;
  TFreeTotalPrintDlg dlg(printer_, this);
  dlg.SetPageCount(pageCount_);
  dlg.SetPaperSize(f.PageWidth, f.PageHeight);
  dlg.SetContentSize(f.PageWidth - f.LeftMargin - f.RightMargin, f.PageHeight - f.TopMargin - f.BottomMargin);
  dlg.SetMargins(f.LeftMargin, f.TopMargin);
  if (OnPrintDialog) {
    if (!OnPrintDialog(dlg) || dlg.result() != QDialog::Accepted) return;
  } else if (dlg.exec() != QDialog::Accepted) {
    return;
  }
  TPageRanges ranges = dlg.GetPageRanges();
  if (CountRangePages(ranges) == 0) return;
  TPrintPageSettings page;
  page.Fit = dlg.FitToPaper();
  page.Centre = dlg.Centre();
  StartPrint(std::move(ranges), page, dlg.MakeOutput());
}

void TFreeTotalPreviewDlg::StartPrint(TPageRanges ranges, TPrintPageSettings page,
                                      std::unique_ptr<TPageOutput> output) {
  if (run_ || calc_ || !form_) return;
  const bool withData = !FBlankForm && (sum_ || free_->Calculated);
  run_ = std::make_unique<TStatisticsPrintRun>(*form_, pageCount_, withData, std::move(ranges), page,
                                               std::move(output));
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

void TFreeTotalPreviewDlg::PrintStep() {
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

void TFreeTotalPreviewDlg::PrintDone() {
  if (!run_) return;
  const std::string error = run_->Error();
  run_.reset();
  if (!calc_) progressPanel_->clear();
  if (!error.empty()) ShowError(error, "打印出现错误");
}

void TFreeTotalPreviewDlg::StatusBar1Click() {
  if (!calc_ && !run_) return;
  asking_ = true;
  const bool calc = calc_ != nullptr;
  bool yes = false;
  {
    TScopeExit done([this] { asking_ = false; });
    yes = Ask(calc ? "取消统计吗?" : "取消打印吗?", "取消");
  }
  if (yes && calc) {
    reject();
    return;
  }
  if (yes && run_) run_->Cancel();
  if (stepDeferred_) {
    stepDeferred_ = false;
    if (calc_) QTimer::singleShot(0, this, [this] { CalcStep(); });
    if (run_) QTimer::singleShot(0, this, [this] { PrintStep(); });
  }
}

void TFreeTotalPreviewDlg::done(int r) {
  if (calc_) {
    // a calculation stopped half way leaves no results
    calc_.reset();
    if (free_) free_->Calculated = false;
  }
  if (run_) {
    run_->Finish();
    PrintDone();
  }
  QDialog::done(r);
}

bool TFreeTotalPreviewDlg::eventFilter(QObject* watched, QEvent* event) {
  if (watched == background_ && event->type() == QEvent::Paint) {
    QPainter p(background_);
    const QSize s = image_->size();
    p.fillRect(QRect(6, 6, s.width(), s.height()), Qt::darkGray);
    return false;
  }
  if (event->type() == QEvent::MouseButtonDblClick &&
      (watched == statusBar_ || watched == firstPanel_ || watched == pagePanel_ || watched == progressPanel_)) {
    try {
      StatusBar1Click();
    } catch (const std::exception& e) {
      ShowError(e.what(), "错误");
    }
    return true;
  }
  return QDialog::eventFilter(watched, event);
}

void ShowFreeTotalPreview(TEasyReport& report, bool blankForm, QWidget* parent) {
  TFreeTotalPreviewDlg d(parent);
  d.FBlankForm = blankForm;
  d.SetReport(&report);
  d.setWindowState(Qt::WindowMaximized);
  d.exec();
}

void ShowSumFreeTotalPreview(TEasyReport& report, bool blankForm, QWidget* parent) {
  auto* form = dynamic_cast<TSumFreeTotalReportForm*>(&report.Form());
  if (!form) throw Exception("报表无效，无法预览！");
  form->SumResults();
  TFreeTotalPreviewDlg d(parent);
  d.FBlankForm = blankForm;
  d.SetReport(&report);
  d.setWindowState(Qt::WindowMaximized);
  d.exec();
}

}  // namespace reportkinds
