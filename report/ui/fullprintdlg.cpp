#include "report/ui/fullprintdlg.h"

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

#include "base/exception.h"
#include "base/fileenv.h"
#include "gui/dialogs.h"
#include "report/fullreport.h"
#include "report/pageranges.h"
#include "report/ui/previewcontrols.h"

namespace gui {

namespace {

QPixmap PagePicture(bool landscape) {
  QPixmap pm(32, 32);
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

}  // namespace

TPrintDlg::TPrintDlg(QPrinter& printer, QWidget* parent) : QDialog(parent), printer_(printer) {
  setWindowTitle(QStringLiteral("打印"));
  QFont font(QStringLiteral("宋体"));
  font.setPixelSize(12);
  setFont(font);
  resize(566, 367);

  // printer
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
  for (int i = 0; i < 4; ++i) {
    pg->addWidget(new QLabel(QString::fromUtf8(captions[i])), i + 1, 0);
    pg->addWidget(values[i], i + 1, 1, 1, 2);
  }

  // records
  auto* recGroup = new QGroupBox(QStringLiteral("记录"));
  auto* rg = new QGridLayout(recGroup);
  recAll_ = new QRadioButton(QStringLiteral("全部"));
  recCurrent_ = new QRadioButton(QStringLiteral("当前记录"));
  recRange_ = new QRadioButton(QStringLiteral("记录范围"));
  recEdit_ = new QLineEdit;
  recCurrent_->setChecked(true);
  rg->addWidget(recAll_, 0, 0);
  rg->addWidget(recCurrent_, 0, 1);
  rg->addWidget(recRange_, 1, 0);
  rg->addWidget(recEdit_, 1, 1);
  rg->addWidget(new QLabel(QStringLiteral("请键入记录号或记录范围")), 2, 0, 1, 2);
  rg->addWidget(new QLabel(QStringLiteral("（例如：1,3,5-10）")), 3, 0, 1, 2);

  // pages
  auto* pageGroup = new QGroupBox(QStringLiteral("报表"));
  auto* gg = new QGridLayout(pageGroup);
  pageAll_ = new QRadioButton(QStringLiteral("全部"));
  pageRange_ = new QRadioButton(QStringLiteral("页码范围"));
  pageEdit_ = new QLineEdit;
  pageAll_->setChecked(true);
  gg->addWidget(pageAll_, 0, 0);
  gg->addWidget(pageRange_, 1, 0);
  gg->addWidget(pageEdit_, 1, 1);
  gg->addWidget(new QLabel(QStringLiteral("请键入页码或页码范围")), 2, 0, 1, 2);
  gg->addWidget(new QLabel(QStringLiteral("（例如：1,3,5-10）")), 3, 0, 1, 2);

  // paper, orientation, copies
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
  copies_->setRange(1, 10000);
  copies_->setValue(1);
  auto* copiesLabel = new QLabel(QStringLiteral("份数(&C):"));
  copiesLabel->setBuddy(copies_);
  cg->addWidget(copiesLabel);
  cg->addWidget(copies_);
  cg->addWidget(new QLabel(QStringLiteral("(1-10000)")));

  fit_ = new QCheckBox(QStringLiteral("按纸张缩放"));
  centre_ = new QCheckBox(QStringLiteral("居中打印"));
  excel_ = new QCheckBox(QStringLiteral("输出到Excel"));
  excelFile_ = new QLineEdit;
  excelFile_->setReadOnly(true);
  excelFile_->setEnabled(false);

  auto* ok = new QPushButton(QStringLiteral("确定(&O)"));
  ok->setDefault(true);
  auto* close = new QPushButton(QStringLiteral("关闭(&C)"));

  auto* left = new QVBoxLayout;
  left->addWidget(printerGroup_);
  auto* ranges = new QHBoxLayout;
  ranges->addWidget(recGroup);
  ranges->addWidget(pageGroup);
  left->addLayout(ranges);
  auto* excelRow = new QHBoxLayout;
  excelRow->addWidget(excel_);
  excelRow->addWidget(excelFile_);
  left->addLayout(excelRow);
  auto* right = new QVBoxLayout;
  right->addWidget(ok);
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

  Ask = [](const std::string& q) { return ConfirmBox(q, "打印"); };
  AskExcelFile = [this] {
    return QFileDialog::getSaveFileName(this, QStringLiteral("输出到Excel"), QString(),
                                        QStringLiteral("Excel文件 (*.xlsx)"));
  };
  AskPdfFile = [this] {
    return QFileDialog::getSaveFileName(this, QStringLiteral("输出到PDF文件"), QString(),
                                        QStringLiteral("PDF文件 (*.pdf)"));
  };

  connect(ok, &QPushButton::clicked, this, [this] { Button1Click(); });
  connect(close, &QPushButton::clicked, this, &QDialog::reject);
  connect(excel_, &QCheckBox::clicked, this, [this] { CheckBox1Click(); });
  connect(printers_, qOverload<int>(&QComboBox::activated), this, [this] { PrintersComboBox1Click(); });
  connect(setup, &QPushButton::clicked, this, [this] { Button3Click(); });
  connect(paperBox_, qOverload<int>(&QComboBox::activated), this, [this] { PaperTypeBoxClick(); });
  connect(vert_, &QRadioButton::clicked, this, [this] { VertRadioBtnClick(); });
  connect(horz_, &QRadioButton::clicked, this, [this] { VertRadioBtnClick(); });
  connect(recEdit_, &QLineEdit::textEdited, this, [this] { recRange_->setChecked(true); });
  connect(pageEdit_, &QLineEdit::textEdited, this, [this] { pageRange_->setChecked(true); });
  // The application outlives the dialog: the destructor ends this connection before the
  // dialog's widgets go (their destruction moves the focus and emits the signal).
  focusConnection_ = connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
    if (now == recEdit_ && recRange_->isEnabled()) recRange_->setChecked(true);
    if (now == pageEdit_) pageRange_->setChecked(true);
  });

  printer_.setDocName(QStringLiteral("打印报表"));
  if (!printers_->IsPdfFile()) printer_.setPrinterName(printers_->currentText());
  ShowPrinterInfo();
  FillPaperTypes();
  UpdateOrientationPicture();
}

TPrintDlg::~TPrintDlg() { disconnect(focusConnection_); }

void TPrintDlg::SetPaperSize(int width, int height) {
  reportWidth_ = width;
  reportHeight_ = height;
  ApplyPaperSize();
}

void TPrintDlg::SetContentSize(int width, int height) {
  contentWidth_ = width;
  contentHeight_ = height;
}

void TPrintDlg::SetMargins(int left, int top) {
  leftMargin_ = left;
  topMargin_ = top;
}

void TPrintDlg::LockToCurrentRecord() {
  recAll_->setEnabled(false);
  recRange_->setEnabled(false);
  recEdit_->setEnabled(false);
  recCurrent_->setChecked(true);
}

void TPrintDlg::ShowPrinterInfo() {
  const TPrinterFacts f = PrinterFacts(printers_->PrinterName());
  status_->setText(f.Status);
  type_->setText(f.Type);
  location_->setText(f.Location);
  comment_->setText(f.Comment);
}

void TPrintDlg::FillPaperTypes() {
  LoadPaperSizes(printers_->PrinterName(), "", "");
  paperBox_->clear();
  const auto& entries = PaperList().Entries();
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (entries[i].Orientation == 1)
      paperBox_->addItem(QString::fromStdString(entries[i].Name), static_cast<int>(entries[i].PaperNumber));
}

void TPrintDlg::SetPaper(int width, int height, bool landscape) {
  paperWidth_ = width;
  paperHeight_ = height;
  const int pw = landscape ? height : width, ph = landscape ? width : height;
  printer_.setPageOrientation(QPageLayout::Portrait);
  printer_.setPageSize(QPageSize(QSizeF(pw / 10.0, ph / 10.0), QPageSize::Millimeter));
  printer_.setPageOrientation(landscape ? QPageLayout::Landscape : QPageLayout::Portrait);
}

void TPrintDlg::ApplyPaperSize() {
  if (reportWidth_ == 0) return;
  FillPaperTypes();
  TPaperInfo found;
  const bool known = FindPaperBySize(reportWidth_, reportHeight_, found);
  if (known)
    SetPaper(found.Width, found.Height, found.Orientation == 2);
  else
    SetPaper(reportWidth_, reportHeight_, false);
  SyncPrinterSettings();
}

void TPrintDlg::SyncPrinterSettings() {
  paperBox_->setCurrentIndex(-1);
  const bool landscape = Landscape();
  const int pw = landscape ? paperHeight_ : paperWidth_, ph = landscape ? paperWidth_ : paperHeight_;
  for (const TPaperInfo& e : PaperList().Entries()) {
    if (e.Orientation != 1 || std::abs(e.Width - pw) > 4 || std::abs(e.Height - ph) > 4) continue;
    const int i = paperBox_->findData(static_cast<int>(e.PaperNumber));
    if (i >= 0) paperBox_->setCurrentIndex(i);
    break;
  }
  vert_->setChecked(!landscape);
  horz_->setChecked(landscape);
  UpdateOrientationPicture();
}

bool TPrintDlg::Landscape() const { return printer_.pageLayout().orientation() == QPageLayout::Landscape; }

void TPrintDlg::UpdateOrientationPicture() { orientPicture_->setPixmap(PagePicture(Landscape())); }

void TPrintDlg::PrintersComboBox1Click() {
  if (!printers_->IsPdfFile()) printer_.setPrinterName(printers_->currentText());
  ApplyPaperSize();
  ShowPrinterInfo();
}

void TPrintDlg::Button3Click() {
  if (!printers_->IsPdfFile()) printer_.setPrinterName(printers_->currentText());
  QPageSetupDialog setup(&printer_, this);
  // what the user chose is read back from the printer whatever the answer
  if (ExecPageSetup)
    ExecPageSetup(setup);
  else
    setup.exec();
  const QSizeF mm = printer_.pageLayout().pageSize().size(QPageSize::Millimeter);
  const bool landscape = Landscape();
  const int w = static_cast<int>(std::lround(mm.width() * 10)), h = static_cast<int>(std::lround(mm.height() * 10));
  paperWidth_ = landscape ? h : w;
  paperHeight_ = landscape ? w : h;
  SyncPrinterSettings();
}

void TPrintDlg::PaperTypeBoxClick() {
  const int number = paperBox_->currentData().toInt();
  for (const TPaperInfo& e : PaperList().Entries()) {
    if (e.Orientation != 1 || e.PaperNumber != number || e.Name != paperBox_->currentText().toStdString()) continue;
    const bool landscape = Landscape();
    SetPaper(landscape ? e.Height : e.Width, landscape ? e.Width : e.Height, landscape);
    break;
  }
}

void TPrintDlg::VertRadioBtnClick() {
  const bool landscape = horz_->isChecked();
  if (landscape != Landscape()) SetPaper(paperHeight_, paperWidth_, landscape);
  UpdateOrientationPicture();
}

TPageRanges TPrintDlg::GetRecordRanges() const {
  if (recAll_->isChecked()) return {{1, recordCount_}};
  if (recCurrent_->isChecked()) return {{0, 0}};
  return ParseRanges(recEdit_->text().toStdString(), recordCount_);
}

TPageRanges TPrintDlg::GetPageRanges() const {
  if (pageAll_->isChecked()) return {kAllPages};
  return ParseRanges(pageEdit_->text().toStdString(), recCurrent_->isChecked() ? recordPageCount_ : formPageCount_);
}

bool TPrintDlg::FitToPaper() const { return fit_->isChecked(); }
bool TPrintDlg::Centre() const { return centre_->isChecked(); }
bool TPrintDlg::ToExcel() const { return excel_->isChecked(); }
std::string TPrintDlg::ExcelFileName() const { return excelFile_->text().toStdString(); }
bool TPrintDlg::ToPdfFile() const { return printers_->IsPdfFile(); }
int TPrintDlg::Copies() const { return copies_->value(); }

void TPrintDlg::Button1Click() {
  const TPageRanges records = GetRecordRanges();  // errors leave the dialog open
  const TPageRanges pages = GetPageRanges();
  if (CountRangePages(records) * CountRangePages(pages) == 0) return;
  printer_.setCopyCount(copies_->value());
  if (ToExcel() || FitToPaper()) {
    accept();
    return;
  }
  if (ToPdfFile()) {
    if (pdfFile_.empty()) {
      const QString f = AskPdfFile ? AskPdfFile() : QString();
      if (f.isEmpty()) return;
      pdfFile_ = f.toStdString();
    }
    accept();  // a PDF page is printable to its edges
    return;
  }
  TPrinterArea area;
  const QRectF paper = printer_.paperRect(QPrinter::DevicePixel);
  const QRectF page = printer_.pageRect(QPrinter::DevicePixel);
  area.OffsetX = static_cast<int>(page.left() - paper.left());
  area.OffsetY = static_cast<int>(page.top() - paper.top());
  area.PageWidth = static_cast<int>(page.width());
  area.PageHeight = static_cast<int>(page.height());
  area.PixelsPerInchX = printer_.logicalDpiX();
  area.PixelsPerInchY = printer_.logicalDpiY();
  for (const std::string& q : PrintAreaQuestions(area, leftMargin_, topMargin_, contentWidth_, contentHeight_))
    if (!Ask(q)) return;
  accept();
}

void TPrintDlg::CheckBox1Click() {
  if (excel_->isChecked()) {
    const QString f = AskExcelFile ? AskExcelFile() : QString();
    if (f.isEmpty()) {
      excel_->setChecked(false);
    } else {
      excelFile_->setText(f);
    }
  }
  const bool on = excel_->isChecked();
  excelFile_->setEnabled(on);
  for (QWidget* w : {static_cast<QWidget*>(printerGroup_), static_cast<QWidget*>(copiesGroup_),
                     static_cast<QWidget*>(paperGroup_), static_cast<QWidget*>(orientGroup_),
                     static_cast<QWidget*>(fit_)})
    w->setEnabled(!on);
}

std::unique_ptr<TPrintOutput> TPrintDlg::MakeOutput() {
  if (ToExcel()) return std::make_unique<TExcelPrintOutput>(ExcelFileName());
  if (ToPdfFile()) return std::make_unique<TPdfFileOutput>(pdfFile_, paperWidth_, paperHeight_);
  return std::make_unique<TQtPrinterOutput>(printer_);
}

// ---------------------------------------------------------------- outputs

TQtPrinterOutput::TQtPrinterOutput(QPrinter& printer) : printer_(printer) {}
TQtPrinterOutput::~TQtPrinterOutput() = default;

void TQtPrinterOutput::Begin() {
  printer_.setDocName(QStringLiteral("打印报表"));
  canvas_ = std::make_unique<TPrinterCanvas>(printer_);
}

void TQtPrinterOutput::OutputPage(TFullReportForm& form, int pageIndex, std::uint8_t mode, bool first,
                                  const TPrintPageSettings& settings) {
  if (!first) canvas_->NewPage();
  PrintMappedPage(*canvas_, form, pageIndex, mode, settings);
}

void TQtPrinterOutput::End() {
  if (canvas_) canvas_->EndDoc();
  canvas_.reset();
}

void TQtPrinterOutput::Abort() {
  if (canvas_) canvas_->Abort();
  canvas_.reset();
}

TPdfFileOutput::TPdfFileOutput(std::string fileName, int paperWidth, int paperHeight, TFileEnv* env)
    : fileName_(std::move(fileName)), width_(paperWidth), height_(paperHeight), env_(env) {}
TPdfFileOutput::~TPdfFileOutput() = default;

void TPdfFileOutput::Begin() {
  if (fileName_.empty()) throw Exception("没有指定PDF文件");
  canvas_ = std::make_unique<TPdfCanvas>(width_, height_, 600, "打印报表");
}

void TPdfFileOutput::OutputPage(TFullReportForm& form, int pageIndex, std::uint8_t mode, bool first,
                                const TPrintPageSettings& settings) {
  if (!first) canvas_->NewPage();
  PrintMappedPage(*canvas_, form, pageIndex, mode, settings);
}

void TPdfFileOutput::End() {
  if (!canvas_) return;
  const std::string bytes = canvas_->Finish();
  canvas_.reset();
  (env_ ? *env_ : DefaultFileEnv()).ReplaceFile(fileName_, bytes);
}

void TPdfFileOutput::Abort() { canvas_.reset(); }

}  // namespace gui
