/*
 * Draws pages of a full report into images and drives the window that shows them, moves between
 * pages and master records, and starts print runs. GoToPage clamps the number and hands over to
 * DrawCurrentPage, which takes the image from the picture cache through Picture and then starts
 * the idle timer for Prefetch. The page number, the zoom and FBlankForm together pick a cached
 * picture, so whatever else changes a page's look must go through Redraw, which empties the cache
 * first. Page number 0 means that nothing has been drawn yet. Printing is handed to printing_, and
 * its Run() is the test for a run in progress.
 */
#include "report/ui/fullpreview.h"

#include <QApplication>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QStyle>
#include <QTimer>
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
#include "gui/toolicons.h"
#include "report/fullreport.h"
#include "report/pageranges.h"
#include "report/ui/fullprintdlg.h"
#include "report/ui/previewcontrols.h"

namespace gui {

// Sizes the page at 100% in pixels, then takes the percentages that fit its width and its height
// into the box less 48 pixels. Each fit is reduced if the other direction overflows and needs a
// scroll bar. For a 2100 x 2970 page at 96 ppi in a 900 x 700 box with 16 pixel bars, the width
// fit starts at 107, the page is then taller than 652 pixels, and the bar brings it down to 105;
// the height fit is 58, and so is the whole page.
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

// Sets up the mapping so that draw can work in 0.1 mm whatever the zoom. An inch is 254 units, so
// 25400 units are 100 inches, and these cover ppi * scalePercent pixels; multiplying by 100 on
// both sides keeps the percentage exact in integers. At 96 ppi and 50%, 254 units give 48 pixels.
QImage RenderPageImage(int width, int height, int scalePercent, int ppi, const std::function<void(TCanvas&)>& draw) {
  const int w = MulDiv(MulDiv(width, ppi, 254), scalePercent, 100);
  const int h = MulDiv(MulDiv(height, ppi, 254), scalePercent, 100);
  // A tiny page or zoom can round to 0 pixels, so each side and the resolution are kept at 1 or
  // more.
  TImageCanvas canvas(std::max(w, 1), std::max(h, 1), std::max(1, MulDiv(ppi, scalePercent, 100)));
  canvas.SetMapMode(TMapMode::Anisotropic);
  canvas.SetWindowExt(25400, 25400);
  canvas.SetViewportExt(ppi * scalePercent, ppi * scalePercent);
  // Fonts are measured in the same 0.1 mm units as the drawing, so text scales with the page.
  canvas.Font.PixelsPerInch = 254;
  draw(canvas);
  return canvas.Finish();
}

QImage RenderFullReportPage(TFullReportForm& form, int pageIndex, std::uint8_t mode, int scalePercent, int ppi) {
  return RenderPageImage(form.PageWidth, form.PageHeight, scalePercent, ppi,
                         [&](TCanvas& canvas) { form.PrintPage(canvas, pageIndex, mode, scalePercent); });
}

// Builds the window and connects its commands. Buttons are found again by their hint text, so a
// hint changed in the list below must also be changed in the Button and on calls here and in
// UpdateNavButtons.
TFullPreviewDlg::TFullPreviewDlg(QWidget* parent) : QDialog(parent), printing_(this) {
  QVBoxLayout* layout = PreviewLayout(this);
  toolBar_ = new TPreviewToolBar;
  toolBar_->AddButtons({{"退出预览", QStyle::SP_DialogCloseButton, false},
                        {"设置动态标题", QStyle::SP_FileDialogDetailedView, true},
                        {"首记录", QStyle::SP_MediaSkipBackward, false},
                        {"前一记录", QStyle::SP_MediaSeekBackward, false},
                        {"后一记录", QStyle::SP_MediaSeekForward, false},
                        {"尾记录", QStyle::SP_MediaSkipForward, false},
                        {"首页", QStyle::SP_ArrowUp, true},
                        {"上一页", QStyle::SP_ArrowLeft, false},
                        {"下一页", QStyle::SP_ArrowRight, false},
                        {"尾页", QStyle::SP_ArrowDown, false},
                        {"指定页", QStyle::SP_FileDialogContentsView, false}});
  toolBar_->addSeparator();
  scaleList_ = new TScaleList;
  toolBar_->addWidget(scaleList_);
  toolBar_->AddButton("打印", ToolIcon(TToolPicture::Print));  // the program's printer
  layout->addWidget(toolBar_);
  pageBox_ = new TPreviewPageBox(true);
  pageBox_->Background()->setObjectName(QStringLiteral("PageBackground"));
  layout->addWidget(pageBox_, 1);
  statusBar_ = new TPreviewStatusBar;
  statusBar_->Panel(0)->setAlignment(Qt::AlignCenter);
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
  // The page handlers read pageNo_ and pageCount_ at the click, not now, and GoToPage clamps what
  // they pass.
  connect(Button("上一页"), &QToolButton::clicked, this, [this] { GoToPage(pageNo_ - 1); });
  connect(Button("下一页"), &QToolButton::clicked, this, [this] { GoToPage(pageNo_ + 1); });
  connect(Button("尾页"), &QToolButton::clicked, this, [this] { GoToPage(pageCount_); });
  on("指定页", &TFullPreviewDlg::GotoPageClick);
  on("打印", &TFullPreviewDlg::PrintClick);
  scaleList_->OnClick = [this] { ScaleList1Click(); };
  statusBar_->OnDoubleClick = [this] { StatusBar1Click(); };
  printing_.Progress = statusBar_->Panel(2);
  // Called when a run ends: the done text replaces the page count, clearing it if empty, and the
  // buttons are refreshed before an error is shown.
  printing_.OnEnded = [this](const std::string& error, const std::string& done) {
    statusBar_->Panel(2)->setText(QString::fromStdString(done));  // the file written, if any
    UpdateNavButtons();
    if (!error.empty()) TApplication::ShowException(Exception(error));
  };
  prefetch_ = new QTimer(this);
  prefetch_->setSingleShot(true);
  // a pause after the last command, so that commands in a row go first
  prefetch_->setInterval(20);
  connect(prefetch_, &QTimer::timeout, this, [this] { Prefetch(); });
  resize(900, 700);
}

// Covers a dialog destroyed without going through done(), while the report pointer and the status
// bar are still there.
TFullPreviewDlg::~TFullPreviewDlg() { printing_.Stop(); }

TDataSet* TFullPreviewDlg::RootDataSet() const {
  if (!report_) return nullptr;
  TClientDS* root = report_->DataSource().GetClientDS();
  return root ? root->GetDataSet() : nullptr;
}

// Only stores the report and counts its pages; the first drawing comes from showEvent. The count
// depends on FBlankForm, which is why that flag has to be set earlier.
int TFullPreviewDlg::SetReport(TFullReport* report) {
  report_ = report;
  if (report_) pageBox_->SetPageSize(report_->FullForm().PageWidth, report_->FullForm().PageHeight);
  ForgetPictures();
  return UpdatePageCount();
}

void TFullPreviewDlg::SetLockNavigation(bool value) {
  lock_ = value;
  UpdateNavButtons();
}

// An empty form has its form pages only, while output with data also counts the inserted pages.
// Callers that change the record must call this before they draw, because GoToPage clamps to the
// stored count.
int TFullPreviewDlg::UpdatePageCount() {
  if (!report_) return pageCount_ = 0;
  TFullReportForm& f = report_->FullForm();
  pageCount_ = FBlankForm ? f.PageCount() : f.OutputPageCount();
  return pageCount_;
}

void TFullPreviewDlg::GoToPage(int n) {
  // The upper limit goes first, so a count of 0 still ends at page 1.
  if (n > pageCount_) n = pageCount_;
  if (n <= 0) n = 1;
  // The page already shown is not drawn again; Redraw sets pageNo_ to 0 to get past this test.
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
  pageBox_->ShowPicture(Picture(pageNo_, scale_), scale_);
  // Drawing ahead waits for the timer, and is not started at all while a print run is going.
  if (!printing_.Run()) prefetch_->start();
}

namespace {

// The limit for the pixels kept, 104857600 bytes. An A4 page at 100% and 96 ppi has about 794 x
// 1123 pixels, or 3.6 MB at 4 bytes a pixel, so about 29 of them fit.
constexpr std::int64_t kPictureBytes = 100 << 20;

}  // namespace

void TFullPreviewDlg::ForgetPictures() {
  pictures_.clear();
  pictureBytes_ = 0;
  prefetch_->stop();
}

// Leaves the order of the list alone, so asking does not make a picture count as recently used.
bool TFullPreviewDlg::HasPicture(int n, int scale) const {
  return std::any_of(pictures_.begin(), pictures_.end(), [&](const TPagePicture& p) {
    return p.page == n && p.scale == scale && p.blank == FBlankForm;
  });
}

// Returns the cached picture or draws and stores it; report_ must be set. A hit is moved to the
// front by splice, which keeps the iterator valid for the return. Pages count from 1 here and from
// 0 in RenderFullReportPage.
QImage TFullPreviewDlg::Picture(int n, int scale) {
  for (auto it = pictures_.begin(); it != pictures_.end(); ++it)
    if (it->page == n && it->scale == scale && it->blank == FBlankForm) {
      pictures_.splice(pictures_.begin(), pictures_, it);
      return it->image;
    }
  QImage image = RenderFullReportPage(report_->FullForm(), n - 1, FBlankForm ? 0 : 1, scale, logicalDpiY());
  pictures_.push_front({n, scale, FBlankForm, image});
  pictureBytes_ += image.sizeInBytes();
  // Drops pictures from the back until the total fits, but keeps the newest even if it exceeds the
  // limit alone.
  while (pictureBytes_ > kPictureBytes && pictures_.size() > 1) {
    pictureBytes_ -= pictures_.back().image.sizeInBytes();
    pictures_.pop_back();
  }
  return image;
}

// Draws at most one missing neighbour and restarts the timer, so input is handled between
// pictures. Once nothing wanted is missing, the timer is not restarted and the work stops until
// the next DrawCurrentPage.
void TFullPreviewDlg::Prefetch() {
  if (printing_.Run() || !report_ || pageNo_ < 1 || !isVisible()) return;
  // The pages beside the one shown, then the zooms beside this one in the zoom list.
  std::vector<std::pair<int, int>> wanted = {{pageNo_ + 1, scale_}, {pageNo_ - 1, scale_}};
  int lower = 0, higher = 0;
  // Finds the nearest zooms on either side, whatever the order of the list; entries that are not
  // numbers give 0 and are skipped. With 75%, 100% and 150% in the list and a zoom of 105, these
  // are 100 and 150.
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

const QImage& TFullPreviewDlg::PagePicture() const { return pageBox_->Picture(); }

QString TFullPreviewDlg::PageLabel() const { return statusBar_->Panel(0)->text(); }

QString TFullPreviewDlg::ProgressText() const { return statusBar_->Panel(2)->text(); }

namespace {

// Output page n (from 1) as its foot numbers it, over the count the foot prints: "3/4" for
// form page 3 of 4, "3 插页 1/4" for the first page inserted after it.
QString FootPageLabel(const TFullReportForm& form, int n, bool blankForm) {
  int j = n - 1, s = 0;
  if (!blankForm) form.LocatePage(n - 1, j, s);  // past the last page it stays n
  QString label = QString::number(j + 1);
  if (s >= 1) label += QStringLiteral(" 插页 ") + QString::number(s);
  return label + "/" + QString::number(form.PageCount());
}

}  // namespace

void TFullPreviewDlg::UpdatePageLabel() {
  QLabel* label = statusBar_->Panel(0);
  if (report_ && pageNo_ >= 1)
    label->setText(FootPageLabel(report_->FullForm(), pageNo_, FBlankForm));
  else
    label->setText(QString::number(pageNo_) + "/" + QString::number(pageCount_));
  // Paints the label at once instead of waiting for the event loop.
  label->repaint();
}

// Record buttons need a data preview, unlocked navigation and an open root data set. The records
// flag comes first in both tests, so a null data set is never asked for its position.
void TFullPreviewDlg::UpdateNavButtons() {
  toolBar_->EnablePageButtons(pageNo_, pageCount_);
  TDataSet* ds = RootDataSet();
  const bool records = !FBlankForm && !lock_ && ds && ds->Active();
  const bool back = records && !ds->Bof();
  const bool forward = records && !ds->Eof();
  Button("前一记录")->setEnabled(back);
  Button("首记录")->setEnabled(back);
  Button("后一记录")->setEnabled(forward);
  Button("尾记录")->setEnabled(forward);
}

// Forces a fresh drawing of the current page after data or titles changed. GoToPage clamps the old
// number to the current count: page 5 becomes page 3 if the new record has only 3.
void TFullPreviewDlg::Redraw() {
  ForgetPictures();
  const int p = pageNo_;
  pageNo_ = 0;
  GoToPage(p);
}

void TFullPreviewDlg::AfterRecordMove() {
  UpdateNavButtons();
  // The new record may have another number of pages, so the count must be right before Redraw
  // clamps to it.
  UpdatePageCount();
  Redraw();
}

// First and last go through the client data set's tree, prior and next through the root data set
// alone. A non-null root also proves that report_ is set.
void TFullPreviewDlg::FirstRecord() {
  if (RootDataSet()) DSTreeFirst(report_->DataSource().GetClientDS());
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
  // An answer of 0 leaves the page as it is.
  if (const int n = AskPageNo(this, pageNo_, pageCount_)) GoToPage(n);
}

void TFullPreviewDlg::DynTitlesClick() {
  {
    TDynSetDlg d(this);
    d.SetReport(report_);
    d.exec();
  }
  Redraw();
}

// Before the first page is shown only the zoom is stored, and PreviewStart then draws with it.
// Focus goes to the page afterwards, so that keys no longer act on the zoom list.
void TFullPreviewDlg::ScaleList1Click() {
  // a fitting zoom needs the report's page
  if (!report_ && scaleList_->ScaleValue() <= 0) return;
  const int v = pageBox_->ChosenZoom(*scaleList_);
  if (v <= 0) return;
  scale_ = v;
  if (pageNo_ > 0) DrawCurrentPage();
  pageBox_->Background()->setFocus();
}

void TFullPreviewDlg::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  // Starts once, at the first showing that has a report. The zero timer puts the drawing, and a
  // print dialog that may follow, after the show event has returned.
  if (!started_ && report_) {
    started_ = true;
    QTimer::singleShot(0, this, [this] { PreviewStart(); });
  }
}

void TFullPreviewDlg::PreviewStart() {
  // If a page was drawn before the timer fired, nothing is left to start, and the automatic print
  // dialog is not opened either.
  if (pageNo_ != 0) return;
  GoToPage(1);
  if (FAutoPrint) PrintClick();
}

TFileEnv& TFullPreviewDlg::Files() const {
  if (!files_) throw Exception("预览没有写文件的文件层");
  return *files_;
}

// Settles the dynamic titles first, since they can redraw the preview, then fills the dialog with
// the counts its ranges refer to. An empty form counts as one record with the form's pages. The
// file layer is asked for only after the dialog is accepted, so a missing one raises at that
// point.
void TFullPreviewDlg::PrintClick() {
  if (printing_.Run() || !report_) return;
  if (!SetTitlesBeforePrint(this, report_, [this] { Redraw(); })) return;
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
  dlg.SetPageOf(f);
  if (lock_) dlg.LockToCurrentRecord();
  if (!RunPrintDialog(dlg, OnPrintDialog)) return;
  TFullPrintJob job;
  job.Records = dlg.GetRecordRanges();
  job.Pages = dlg.GetPageRanges();
  job.BlankForm = FBlankForm;
  job.Page = dlg.PageSettings();
  StartPrint(std::move(job), dlg.MakeOutput(Files()), dlg.DoneText());
}

// Takes over the job and the output. If a run is already going or there is no report, both are
// dropped and nothing starts.
void TFullPreviewDlg::StartPrint(TFullPrintJob job, std::unique_ptr<TPrintOutput> output, std::string doneText) {
  if (printing_.Run() || !report_) return;
  printing_.Begin(std::make_unique<TFullPrintRun>(*report_, std::move(job), std::move(output)), std::move(doneText));
}

void TFullPreviewDlg::StatusBar1Click() {
  if (!printing_.Run()) return;
  // the run waits while the question is open, so that Yes cancels before the next page
  printing_.Hold();
  TScopeExit resume([this] { printing_.Release(); });
  const bool yes = ConfirmBox("取消打印吗?", "取消");
  // The run is looked up again, as it may have gone while the question was open. Cancel comes
  // before the release at the end of the scope.
  if (yes && printing_.Run()) printing_.Run()->Cancel();
}

// The exit button's reject, Esc and the window's close button all arrive here, so the run has been
// finished before the dialog closes.
void TFullPreviewDlg::done(int r) {
  // the page under way is complete: end the run here and now
  printing_.Finish();
  QDialog::done(r);
}

// The dialog lives only for this call, so report and files need to last no longer than that.
// Locked navigation also opens the print dialog by itself after the first page.
void ShowFullPreview(TFullReport& report, TFileEnv& files, bool blankForm, bool lockNavigation, QWidget* parent) {
  TFullPreviewDlg d(parent);
  d.SetFiles(files);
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
  // The first page is drawn from a zero timer, so events are processed until it has appeared, at
  // most five rounds.
  for (int i = 0; i < 5 && d.PageNo() == 0; ++i) QApplication::processEvents();
  // 100 is the zoom the dialog starts with; another one is set in the list and applied by the
  // list's own handler.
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
