/*
 * Lets the user choose the printer, pages, paper, orientation and copies, or an Excel or PDF file,
 * and puts the printer settings straight into the caller's QPrinter. The constructor builds the
 * groups, lays them out, connects them and then fills them from the printer. Paper sizes are kept
 * in tenths of a millimetre as the sheet lies, so width and height swap when it is turned;
 * SetPaper passes them to the printer and SyncPrinterSettings shows them in the controls. OK runs
 * Button1Click, which checks the pages first and then follows the Excel, PDF, fitted or plain
 * printing path.
 */
#include "report/ui/freetotalprintdlg.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPageLayout>
#include <QPageSetupDialog>
#include <QPainter>
#include <QPrinter>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <cmath>
#include <filesystem>

#include "base/exception.h"
#include "controls/spreadsheet.h"
#include "gui/application.h"
#include "gui/dialogs.h"
#include "report/pageranges.h"
#include "report/report.h"
#include "report/ui/papersource.h"
#include "report/ui/previewcontrols.h"

namespace gui {

namespace {

// Draws the small sheet beside the orientation buttons, 28 by 19 or 19 by 28 pixels, with three
// text lines at its quarters. Upright, the top is 2 and the height 28, so the lines fall at y = 9,
// 16 and 23.
QPixmap PagePicture(bool landscape) {
  QPixmap pm(32, 32);
  // A new QPixmap has undefined contents, so it is cleared before the sheet is drawn on part of
  // it.
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setPen(Qt::black);
  p.setBrush(Qt::white);
  const QRect r = landscape ? QRect(2, 7, 28, 19) : QRect(7, 2, 19, 28);
  p.drawRect(r);
  for (int i = 1; i < 4; ++i) {
    const int y = r.top() + i * r.height() / 4;
    p.drawLine(r.left() + 3, y, r.right() - 3, y);
  }
  return pm;
}

// Puts an empty grid on the group, which then owns it; MakePageGroup adds the controls and the
// hint labels.
QGridLayout* RangeHint(QGroupBox* group) {
  auto* g = new QGridLayout(group);
  return g;
}

}  // namespace

// The printer is kept by reference and must outlive the dialog. paperSource_ takes the raw pointer
// from systemPapers_, so that member has to be initialized first.
TFreeTotalPrintDlg::TFreeTotalPrintDlg(QPrinter& printer, QWidget* parent)
    : QDialog(parent), printer_(printer), systemPapers_(std::make_unique<TQtPaperSource>()),
      paperSource_(systemPapers_.get()) {
  setWindowTitle(QStringLiteral("打印"));
  QFont font(QStringLiteral("宋体"));
  font.setPixelSize(12);
  setFont(font);
  resize(563, 335);

  QPushButton* setup = MakePrinterGroup();
  MakePageGroup();
  MakePaperGroups();
  QPushButton* close = LayOut();
  // The questions, messages and file choices go through replaceable functions, so a caller can
  // answer them without a box opening.
  Ask = [](const std::string& q) { return ConfirmBox(q, "打印"); };
  ShowError = [](const std::string& text, const std::string& caption) { ErrorBox(text, caption); };
  AskExcelFile = [this] {
    return QFileDialog::getSaveFileName(this, QStringLiteral("输出到Excel"), QString(),
                                        QStringLiteral("Excel文件 (*.xlsx)"));
  };
  AskPdfFile = [this] {
    return QFileDialog::getSaveFileName(this, QStringLiteral("输出到PDF文件"), QString(),
                                        QStringLiteral("PDF文件 (*.pdf)"));
  };

  // The connections use the controls directly, so all the groups and LayOut must come first.
  Connect(setup, close);
  printer_.setDocName(QStringLiteral("打印报表"));
  // The PDF entry in the list is not a system printer, so its text is not passed on as a printer
  // name.
  if (!printers_->IsPdfFile()) printer_.setPrinterName(printers_->currentText());
  ShowPrinterInfo();
  FillPaperTypes();
  orientPicture_->setPixmap(PagePicture(Landscape()));
}

// The printer's name with its set-up button (returned) and what the system says of it.
QPushButton* TFreeTotalPrintDlg::MakePrinterGroup() {
  printerGroup_ = new QGroupBox(QStringLiteral("打印机"));
  auto* pg = new QGridLayout(printerGroup_);
  printers_ = new TPrintersComboBox;
  auto* nameLabel = new QLabel(QStringLiteral("名称(&N):"));
  nameLabel->setBuddy(printers_);
  auto* setup = new QPushButton(QStringLiteral("设置(&P)"));
  pg->addWidget(nameLabel, 0, 0);
  pg->addWidget(printers_, 0, 1);
  pg->addWidget(setup, 0, 2);
  status_ = new QLabel;
  type_ = new QLabel;
  location_ = new QLabel;
  comment_ = new QLabel;
  const char* captions[] = {"状态：", "类型：", "位置：", "备注："};
  QLabel* values[] = {status_, type_, location_, comment_};
  // Captions and values are paired by index and go into rows 1 to 4, below the name row. The
  // values stay empty until ShowPrinterInfo fills them.
  for (int i = 0; i < 4; ++i) {
    pg->addWidget(new QLabel(QString::fromUtf8(captions[i])), i + 1, 0);
    pg->addWidget(values[i], i + 1, 1, 1, 2);
  }
  return setup;
}

// All pages or the ranges typed.
void TFreeTotalPrintDlg::MakePageGroup() {
  pageGroup_ = new QGroupBox(QStringLiteral("报表"));
  auto* gg = RangeHint(pageGroup_);
  pageAll_ = new QRadioButton(QStringLiteral("全部"));
  pageRange_ = new QRadioButton(QStringLiteral("页码范围"));
  pageEdit_ = new QLineEdit;
  pageAll_->setChecked(true);
  // The two buttons exclude each other because the layout makes both children of the same group
  // box.
  gg->addWidget(pageAll_, 0, 0);
  gg->addWidget(pageRange_, 2, 0);
  gg->addWidget(pageEdit_, 2, 1);
  gg->addWidget(new QLabel(QStringLiteral("请键入页码或页码范围")), 3, 0, 1, 2);
  gg->addWidget(new QLabel(QStringLiteral("（例如：1,3,5-10）")), 4, 0, 1, 2);
}

// Paper, orientation and copies.
void TFreeTotalPrintDlg::MakePaperGroups() {
  paperGroup_ = new QGroupBox(QStringLiteral("纸张"));
  paperBox_ = new QComboBox;
  (new QVBoxLayout(paperGroup_))->addWidget(paperBox_);
  orientGroup_ = new QGroupBox(QStringLiteral("输出方向"));
  auto* og = new QHBoxLayout(orientGroup_);
  vert_ = new QRadioButton(QStringLiteral("纵向"));
  horz_ = new QRadioButton(QStringLiteral("横向"));
  vert_->setChecked(true);
  orientPicture_ = new QLabel;
  orientPicture_->setFixedSize(32, 32);
  og->addWidget(orientPicture_);
  og->addWidget(vert_);
  og->addWidget(horz_);
  copiesGroup_ = new QGroupBox(QStringLiteral("副本"));
  auto* cg = new QHBoxLayout(copiesGroup_);
  copies_ = new QSpinBox;
  // The label below states the same limits, so the two have to be changed together.
  copies_->setRange(1, 10000);
  copies_->setValue(1);
  auto* copiesLabel = new QLabel(QStringLiteral("份数(&C):"));
  copiesLabel->setBuddy(copies_);
  cg->addWidget(copiesLabel);
  cg->addWidget(copies_);
  cg->addWidget(new QLabel(QStringLiteral("(1-10000)")));
}

// The options and buttons, and the dialog's layout; returns the close button.
QPushButton* TFreeTotalPrintDlg::LayOut() {
  fit_ = new QCheckBox(QStringLiteral("按纸张缩放"));
  centre_ = new QCheckBox(QStringLiteral("居中打印"));
  excel_ = new QCheckBox(QStringLiteral("输出到Excel"));
  excelFile_ = new QLineEdit;
  // The name can't be typed here; it comes from CheckBox1Click, which corrects the suffix and asks
  // before replacing a file.
  excelFile_->setReadOnly(true);
  excelFile_->setEnabled(false);
  ok_ = new QPushButton(QStringLiteral("确定(&O)"));
  ok_->setDefault(true);
  // Alt+C is 份数's.
  auto* close = new QPushButton(QStringLiteral("关闭(&X)"));

  auto* left = new QVBoxLayout;
  left->addWidget(printerGroup_);
  rangesRow_ = new QHBoxLayout;
  rangesRow_->addWidget(pageGroup_);
  left->addLayout(rangesRow_);
  auto* excelRow = new QHBoxLayout;
  excelRow->addWidget(excel_);
  excelRow->addWidget(excelFile_);
  left->addLayout(excelRow);
  auto* right = new QVBoxLayout;
  right->addWidget(ok_);
  right->addWidget(close);
  right->addWidget(paperGroup_);
  right->addWidget(orientGroup_);
  right->addWidget(copiesGroup_);
  right->addWidget(fit_);
  right->addWidget(centre_);
  right->addStretch();
  auto* all = new QHBoxLayout(this);
  all->addLayout(left, 3);
  all->addLayout(right, 2);
  return close;
}

void TFreeTotalPrintDlg::Connect(QPushButton* setup, QPushButton* close) {
  // Exceptions must not leave a slot and pass through Qt's event loop, so they are shown here.
  connect(ok_, &QPushButton::clicked, this, [this] {
    try {
      Button1Click();
    } catch (const std::exception& e) {
      // a range error leaves the dialog open with the text as typed
      TApplication::ShowException(e);
    }
  });
  connect(close, &QPushButton::clicked, this, &QDialog::reject);
  // clicked comes only from the user, unlike toggled, so CheckBox1Click can uncheck the box itself
  // without being called again.
  connect(excel_, &QCheckBox::clicked, this, [this] { CheckBox1Click(); });
  connect(printers_, qOverload<int>(&QComboBox::activated), this, [this] { PrintersComboBox1Click(); });
  connect(setup, &QPushButton::clicked, this, [this] { Button3Click(); });
  // activated is not emitted when code changes the index, so SyncPrinterSettings can select a
  // paper without setting it on the printer a second time.
  connect(paperBox_, qOverload<int>(&QComboBox::activated), this, [this] { PaperTypeBoxClick(); });
  connect(vert_, &QRadioButton::clicked, this, [this] { VertRadioBtnClick(); });
  // Both buttons share one handler, which reads the wanted orientation from horz_.
  connect(horz_, &QRadioButton::clicked, this, [this] { VertRadioBtnClick(); });
  connect(pageEdit_, &QLineEdit::textEdited, this, [this] { pageRange_->setChecked(true); });
  // The application outlives the dialog: the destructor ends this connection before the
  // dialog's widgets go (their destruction moves the focus and emits the signal).
  focusConnection_ = connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
    // Entering the field is enough to choose the page range, even before anything is typed.
    if (now == pageEdit_) pageRange_->setChecked(true);
  });
}

TFreeTotalPrintDlg::~TFreeTotalPrintDlg() { disconnect(focusConnection_); }

// Opens the system's page set-up for the chosen printer and takes over the resulting paper.
// ExecPageSetup, when set, replaces the real dialog.
void TFreeTotalPrintDlg::Button3Click() {
  if (!printers_->IsPdfFile()) printer_.setPrinterName(printers_->currentText());
  QPageSetupDialog setup(&printer_, this);
  // what the user chose is read back from the printer whatever the answer
  if (ExecPageSetup)
    ExecPageSetup(setup);
  else
    setup.exec();
  const QSizeF mm = printer_.pageLayout().pageSize().size(QPageSize::Millimeter);
  const bool landscape = Landscape();
  // The page size is given upright whatever the orientation, so it is swapped for landscape. A4
  // gives w = 2100 and h = 2970; turned, paperWidth_ becomes 2970 and paperHeight_ 2100.
  const int w = static_cast<int>(std::lround(mm.width() * 10)), h = static_cast<int>(std::lround(mm.height() * 10));
  paperWidth_ = landscape ? h : w;
  paperHeight_ = landscape ? w : h;
  // Comes after both sizes are stored, because it looks for the paper by them.
  SyncPrinterSettings();
}

// Takes the report's page size in tenths of a millimetre and applies it to the printer at once. A
// width of 0 means no report size and leaves the printer's paper alone.
void TFreeTotalPrintDlg::SetPaperSize(int width, int height) {
  reportWidth_ = width;
  reportHeight_ = height;
  ApplyPaperSize();
}

// Only stores the size; it matters when Button1Click compares the report with the printable area.
void TFreeTotalPrintDlg::SetContentSize(int width, int height) {
  contentWidth_ = width;
  contentHeight_ = height;
}

void TFreeTotalPrintDlg::SetMargins(int left, int top) {
  leftMargin_ = left;
  topMargin_ = top;
}

void TFreeTotalPrintDlg::SetPageOf(const TReportForm& f) {
  SetPaperSize(f.PageWidth, f.PageHeight);
  // The content is what the margins leave: a page 2100 wide with margins of 200 and 150 has 1750.
  SetContentSize(f.PageWidth - f.LeftMargin - f.RightMargin, f.PageHeight - f.TopMargin - f.BottomMargin);
  SetMargins(f.LeftMargin, f.TopMargin);
}

void TFreeTotalPrintDlg::ShowPrinterInfo() {
  const TPrinterFacts f = PrinterFacts(printers_->PrinterName());
  status_->setText(f.Status);
  type_->setText(f.Type);
  location_->setText(f.Location);
  comment_->setText(f.Comment);
}

// Null goes back to the system's papers. The source is not owned and must stay valid while it is
// set; the list is not reloaded until FillPaperTypes runs again.
void TFreeTotalPrintDlg::SetPaperSource(TPaperSource* source) { paperSource_ = source ? source : systemPapers_.get(); }

void TFreeTotalPrintDlg::FillPaperTypes() {
  papers_.Load(paperSource_, printers_->PrinterName(), "", "");
  paperBox_->clear();
  // Only entries with orientation 1 are listed, each with its paper number as item data. The
  // others stay in papers_, where ApplyPaperSize can still find a turned sheet by its size.
  for (const TPaperInfo& e : papers_.Entries())
    if (e.Orientation == 1) paperBox_->addItem(QString::fromStdString(e.Name), static_cast<int>(e.PaperNumber));
}

// Takes the size as the sheet lies and records it, then sets the printer. QPageSize wants the
// upright size: 2970 by 2100 in landscape becomes pw = 2100 and ph = 2970, that is 210 by 297 mm.
void TFreeTotalPrintDlg::SetPaper(int width, int height, bool landscape) {
  paperWidth_ = width;
  paperHeight_ = height;
  const int pw = landscape ? height : width, ph = landscape ? width : height;
  // The size is set while the page is upright, and the page is turned only afterwards, so the
  // upright measures are not mixed with a rotation from earlier.
  printer_.setPageOrientation(QPageLayout::Portrait);
  printer_.setPageSize(QPageSize(QSizeF(pw / 10.0, ph / 10.0), QPageSize::Millimeter));
  printer_.setPageOrientation(landscape ? QPageLayout::Landscape : QPageLayout::Portrait);
}

// Fits the printer to the report's page. The papers are reloaded first because they belong to the
// chosen printer.
void TFreeTotalPrintDlg::ApplyPaperSize() {
  if (reportWidth_ == 0) return;
  FillPaperTypes();
  TPaperInfo found;
  // A known paper brings its own orientation, 2 being landscape. An unknown size is set as a
  // custom sheet without turning: 3000 by 2000 becomes 300 by 200 mm.
  if (papers_.FindBySize(reportWidth_, reportHeight_, found))
    SetPaper(found.Width, found.Height, found.Orientation == 2);
  else
    SetPaper(reportWidth_, reportHeight_, false);
  SyncPrinterSettings();
}

void TFreeTotalPrintDlg::SyncPrinterSettings() {
  // Cleared first, so a size that matches no listed paper leaves the box without a selection.
  paperBox_->setCurrentIndex(-1);
  const bool landscape = Landscape();
  const int pw = landscape ? paperHeight_ : paperWidth_, ph = landscape ? paperWidth_ : paperHeight_;
  for (const TPaperInfo& e : papers_.Entries()) {
    // The comparison is made on upright sizes and allows 4 tenths of a millimetre: against 2100, a
    // width of 2104 still matches and 2105 does not. The first match wins.
    if (e.Orientation != 1 || std::abs(e.Width - pw) > 4 || std::abs(e.Height - ph) > 4) continue;
    const int i = paperBox_->findData(static_cast<int>(e.PaperNumber));
    if (i >= 0) paperBox_->setCurrentIndex(i);
    break;
  }
  // Setting the buttons from code emits no clicked signal, so VertRadioBtnClick does not run and
  // the paper is not turned again.
  vert_->setChecked(!landscape);
  horz_->setChecked(landscape);
  orientPicture_->setPixmap(PagePicture(landscape));
}

bool TFreeTotalPrintDlg::Landscape() const { return printer_.pageLayout().orientation() == QPageLayout::Landscape; }

// The printer's name is set before the paper, so that the report's size is applied to the newly
// chosen printer and not to the previous one.
void TFreeTotalPrintDlg::PrintersComboBox1Click() {
  if (!printers_->IsPdfFile()) printer_.setPrinterName(printers_->currentText());
  ApplyPaperSize();
  ShowPrinterInfo();
}

void TFreeTotalPrintDlg::PaperTypeBoxClick() {
  const int number = paperBox_->currentData().toInt();
  for (const TPaperInfo& e : papers_.Entries()) {
    // Both number and name must match, so an entry that shares only the number is passed over.
    if (e.Orientation != 1 || e.PaperNumber != number || e.Name != paperBox_->currentText().toStdString()) continue;
    const bool landscape = Landscape();
    // Entries with orientation 1 hold the upright size, so it is swapped when the page is turned.
    // The orientation stays the same, and the buttons and picture need no update.
    SetPaper(landscape ? e.Height : e.Width, landscape ? e.Width : e.Height, landscape);
    break;
  }
}

void TFreeTotalPrintDlg::VertRadioBtnClick() {
  const bool landscape = horz_->isChecked();
  // Turning swaps the stored sides: 2100 by 2970 becomes 2970 by 2100 in landscape. Clicking the
  // orientation already in use must not swap them, hence the test.
  if (landscape != Landscape()) SetPaper(paperHeight_, paperWidth_, landscape);
  orientPicture_->setPixmap(PagePicture(Landscape()));
}

TPageRanges TFreeTotalPrintDlg::GetPageRanges() const {
  // With no pages the result is an empty list and not the reversed range 1 to 0, so the page count
  // is 0 and OK does nothing.
  if (pageAll_->isChecked()) return pageCount_ > 0 ? TPageRanges{{1, pageCount_}} : TPageRanges{};
  return ParseRanges(pageEdit_->text().toStdString(), pageCount_);
}

bool TFreeTotalPrintDlg::FitToPaper() const { return fit_->isChecked(); }
bool TFreeTotalPrintDlg::Centre() const { return centre_->isChecked(); }
bool TFreeTotalPrintDlg::ToExcel() const { return excel_->isChecked(); }
std::string TFreeTotalPrintDlg::ExcelFileName() const { return excelFile_->text().toStdString(); }
bool TFreeTotalPrintDlg::ToPdfFile() const { return printers_->IsPdfFile(); }
int TFreeTotalPrintDlg::Copies() const { return copies_->value(); }

// Excel is tested before PDF, in the same order as in Button1Click, so the message names the file
// that was really chosen. Printing on paper gives an empty text.
std::string TFreeTotalPrintDlg::DoneText() const {
  if (ToExcel()) return "已导出到“" + ExcelFileName() + "”";
  if (ToPdfFile()) return "已打印到文件“" + PdfFileName() + "”";
  return {};
}

std::int64_t TFreeTotalPrintDlg::ChosenPageCount() { return CountRangePages(GetPageRanges()); }

void TFreeTotalPrintDlg::Button1Click() {
  // No pages means nothing to print: the dialog stays open without a message.
  if (ChosenPageCount() == 0) return;  // range errors raise and leave the dialog open
  printer_.setCopyCount(copies_->value());
  if (ToExcel()) {
    accept();
    return;
  }
  // a PDF file is asked for also when the pages are fitted to the paper
  if (ToPdfFile()) {
    // A name already held is used without asking. Cancelling the file choice returns before
    // accept, so the dialog stays open and the name stays empty.
    if (pdfFile_.empty()) {
      const QString f = AskPdfFile ? AskPdfFile() : QString();
      if (f.isEmpty()) return;
      pdfFile_ = f.toStdString();
    }
    accept();
    return;
  }
  // Fitted pages are scaled to the paper, so the questions about the printable area below are
  // skipped.
  if (FitToPaper()) {
    accept();
    return;
  }
  TPrinterArea area;
  const QRectF paper = printer_.paperRect(QPrinter::DevicePixel);
  const QRectF page = printer_.pageRect(QPrinter::DevicePixel);
  // The offsets are the border the printer can't reach, measured in device pixels from the paper's
  // edge. With the paper at 0 and the page at 50, the offset is 50; the resolution lets these be
  // compared with the report's measures.
  area.OffsetX = static_cast<int>(page.left() - paper.left());
  area.OffsetY = static_cast<int>(page.top() - paper.top());
  area.PageWidth = static_cast<int>(page.width());
  area.PageHeight = static_cast<int>(page.height());
  area.PixelsPerInchX = printer_.logicalDpiX();
  area.PixelsPerInchY = printer_.logicalDpiY();
  // The questions come one at a time, and the first refusal keeps the dialog open so that the
  // paper or the margins can be changed.
  for (const std::string& q : PrintAreaQuestions(area, leftMargin_, topMargin_, contentWidth_, contentHeight_))
    if (!Ask(q)) return;
  accept();
}

// Runs after the box has changed state, so a checked box means that the user has just asked for
// Excel and a file name is needed.
void TFreeTotalPrintDlg::CheckBox1Click() {
  if (excel_->isChecked()) {
    const QString f = AskExcelFile ? AskExcelFile() : QString();
    // The workbook is written as .xlsx: a name typed with ".xls" or without the suffix gets
    // it, and a file already under the corrected name is replaced only when the user agrees.
    const std::string chosen = f.toStdString();
    // A cancelled choice stays empty and does not go through the suffix correction; the empty name
    // then unchecks the box.
    const std::string file = f.isEmpty() ? std::string() : XlsxFileName(chosen);
    std::error_code ec;
    // The question is asked only when the suffix changed the name, as the save dialog itself
    // confirms replacing the name typed there: "a.xls" may become an existing "a.xlsx" it never
    // asked about. Without an Ask function the file is not replaced. The error code keeps exists
    // from throwing.
    if (file.empty() || (file != chosen && std::filesystem::exists(file, ec) &&
                         !(Ask && Ask("文件“" + file + "”已经存在，要替换它吗？"))))
      excel_->setChecked(false);
    else
      excelFile_->setText(QString::fromStdString(file));
  }
  // Read again, because a cancelled or refused file has just unchecked the box, and the printer's
  // controls must then stay usable.
  const bool on = excel_->isChecked();
  excelFile_->setEnabled(on);
  // Printer, copies, paper, orientation and fitting have no use for a workbook. The page group
  // stays enabled because Button1Click still checks the chosen pages.
  for (QWidget* w : {static_cast<QWidget*>(printerGroup_), static_cast<QWidget*>(copiesGroup_),
                     static_cast<QWidget*>(paperGroup_), static_cast<QWidget*>(orientGroup_),
                     static_cast<QWidget*>(fit_)})
    w->setEnabled(!on);
  if (CentreFollowsExcel()) centre_->setEnabled(!on);
}

}  // namespace gui
