/*
 * Adds a choice of master records to the common print dialog and puts the pages of a job on a
 * printer or into a PDF file. Typed ranges are checked against counts the caller sets, so the
 * counts must be set before the choices are read. MakeOutput turns the choices into an output
 * object. In the printer and PDF outputs the canvas lives from Begin to End or Abort, and
 * OutputPage draws on it, so Begin has to come first.
 */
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

TPrintDlg::TPrintDlg(QPrinter& printer, QWidget* parent) : TFreeTotalPrintDlg(printer, parent) {
  resize(566, 367);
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
  RangesRow()->insertWidget(0, recGroup);
  // textEdited fires for the user's typing but not for setText, so filling the box from code
  // leaves the chosen record button alone.
  connect(recEdit_, &QLineEdit::textEdited, this, [this] { recRange_->setChecked(true); });
  // ended in the destructor, as the common dialog's own (see there)
  recordFocus_ = connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
    // The enabled test keeps a dialog locked to the current record from switching to the typed
    // range.
    if (now == recEdit_ && recRange_->isEnabled()) recRange_->setChecked(true);
  });
}

// The child widgets are deleted later, in the base destructors. A focus change at that point would
// run the lambda on members that are already gone.
TPrintDlg::~TPrintDlg() { disconnect(recordFocus_); }

void TPrintDlg::LockToCurrentRecord() {
  recAll_->setEnabled(false);
  recRange_->setEnabled(false);
  recEdit_->setEnabled(false);
  recCurrent_->setChecked(true);
}

TPageRanges TPrintDlg::GetRecordRanges() const {
  // Record numbers start at 1, which leaves the pair 0, 0 free to stand for the current record.
  if (recAll_->isChecked()) return {{1, recordCount_}};
  if (recCurrent_->isChecked()) return {{0, 0}};
  return ParseRanges(recEdit_->text().toStdString(), recordCount_);
}

TPageRanges TPrintDlg::GetPageRanges() const {
  if (PageAll()->isChecked()) return {kAllPages};
  return ParseRanges(PageEdit()->text().toStdString(), recCurrent_->isChecked() ? recordPageCount_ : formPageCount_);
}

std::int64_t TPrintDlg::ChosenPageCount() {
  const TPageRanges records = GetRecordRanges();  // errors leave the dialog open
  const TPageRanges pages = GetPageRanges();
  return CountRangePages(records) * CountRangePages(pages);
}

std::unique_ptr<TPrintOutput> TPrintDlg::MakeOutput(TFileEnv& files) {
  // The workbook is asked about first, so it wins over a PDF file if both are on. Both file
  // outputs are handed files by reference, so keep it alive as long as the output.
  if (ToExcel()) return std::make_unique<TExcelPrintOutput>(ExcelFileName(), files);
  if (ToPdfFile()) return std::make_unique<TPdfFileOutput>(PdfFileName(), PaperWidth(), PaperHeight(), files);
  return std::make_unique<TQtPrinterOutput>(Printer());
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
  // A new canvas already stands on its first page. Breaking before each later page, not after each
  // one, leaves no blank sheet at the end.
  if (!first) canvas_->NewPage();
  PrintMappedPage(*canvas_, form, pageIndex, mode, settings);
}

void TQtPrinterOutput::End() {
  // Without a canvas, before Begin or after Abort, this does nothing.
  if (canvas_) canvas_->EndDoc();
  canvas_.reset();
}

void TQtPrinterOutput::Abort() {
  if (canvas_) canvas_->Abort();
  canvas_.reset();
}

TPdfFileOutput::TPdfFileOutput(std::string fileName, int paperWidth, int paperHeight, TFileEnv& env)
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
  // The canvas is dropped before the write, so if ReplaceFile throws, a following Abort or second
  // End finds nothing left to do.
  canvas_.reset();
  env_.ReplaceFile(fileName_, bytes);
}

void TPdfFileOutput::Abort() { canvas_.reset(); }

}  // namespace gui
