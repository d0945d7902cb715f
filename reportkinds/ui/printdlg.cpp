/*
 * Turns the choices made in the print dialogs into a page output and into the lists of pages to
 * print. In the dialog with covers, cover and body each yield their own range list, empty when
 * that part is left out, and ChosenPageCount adds the two together. The radio buttons keep OK
 * disabled while both parts are left out, and the count catches the remaining cases where no page
 * results. The output only holds references to the printer or the file layer, so those must
 * outlive it.
 */
#include "reportkinds/ui/printdlg.h"

#include <QApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "base/fileenv.h"
#include "report/pageranges.h"
#include "reportkinds/ui/printoutputs.h"

namespace reportkinds {

std::unique_ptr<TPageOutput> TFreeTotalPrintDlg::MakeOutput(TFileEnv& files) {
  // The workbook choice is tested first, then the PDF file; the printer is what remains when
  // neither is chosen.
  if (ToExcel()) return std::make_unique<TExcelPageOutput>(ExcelFileName(), files);
  if (ToPdfFile()) return std::make_unique<TPdfPageOutput>(PdfFileName(), PaperWidth(), PaperHeight(), files);
  return std::make_unique<TPrinterPageOutput>(Printer());
}

// ---------------------------------------------------------------- cover and body

TSPrintDlg::TSPrintDlg(QPrinter& printer, QWidget* parent) : TFreeTotalPrintDlg(printer, parent) {
  resize(571, 367);
  auto* cover = new QGroupBox(QStringLiteral("封面"));
  auto* cg = new QGridLayout(cover);
  coverNone_ = new QRadioButton(QStringLiteral("不打印"));
  coverAll_ = new QRadioButton(QStringLiteral("全部"));
  coverRange_ = new QRadioButton(QStringLiteral("页码范围"));
  coverEdit_ = new QLineEdit;
  // Set before the toggled signals are connected below, so NoRadioButtonClick does not run while
  // bodyNone_ is still missing.
  coverAll_->setChecked(true);
  cg->addWidget(coverNone_, 0, 0);
  cg->addWidget(coverAll_, 1, 0);
  cg->addWidget(coverRange_, 2, 0);
  cg->addWidget(coverEdit_, 2, 1);
  cg->addWidget(new QLabel(QStringLiteral("请键入页码或页码范围")), 3, 0, 1, 2);
  cg->addWidget(new QLabel(QStringLiteral("（例如：1,3,5-10）")), 4, 0, 1, 2);
  RangesRow()->insertWidget(0, cover);
  bodyNone_ = new QRadioButton(QStringLiteral("不打印"));
  // the body group's buttons: 不打印, 全部, 页码范围
  static_cast<QGridLayout*>(pageGroup_->layout())->removeWidget(pageAll_);
  // 全部 has just been taken out of its cell; 不打印 gets row 0 and 全部 goes to row 1, matching the
  // cover group.
  static_cast<QGridLayout*>(pageGroup_->layout())->addWidget(bodyNone_, 0, 0);
  static_cast<QGridLayout*>(pageGroup_->layout())->addWidget(pageAll_, 1, 0);
  for (QRadioButton* b : {coverNone_, coverAll_, coverRange_, bodyNone_, pageAll_, pageRange_})
    connect(b, &QRadioButton::toggled, this, [this] { NoRadioButtonClick(); });
  // textEdited comes only from the user's typing, so text set by code leaves the choice alone.
  connect(coverEdit_, &QLineEdit::textEdited, this, [this] { coverRange_->setChecked(true); });
  // Entering the edit by mouse or Tab also picks the range, before anything is typed.
  connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
    if (now == coverEdit_) coverRange_->setChecked(true);
  });
}

void TSPrintDlg::NoRadioButtonClick() { OkButton()->setEnabled(!(coverNone_->isChecked() && bodyNone_->isChecked())); }

TPageRanges TSPrintDlg::GetCoverPageRanges() const {
  // The edit is not parsed in this case, so leftover text in it cannot raise an error.
  if (coverNone_->isChecked() || coverPageCount_ <= 0) return {};
  if (coverAll_->isChecked()) return {{1, coverPageCount_}};
  return ParseRanges(coverEdit_->text().toStdString(), coverPageCount_);
}

TPageRanges TSPrintDlg::GetPageRanges() const {
  if (bodyNone_->isChecked()) return {};
  return TFreeTotalPrintDlg::GetPageRanges();
}

std::int64_t TSPrintDlg::ChosenPageCount() {
  const TPageRanges covers = GetCoverPageRanges();  // a cover error stops before the body is read
  const std::int64_t n = CountRangePages(covers) + CountRangePages(GetPageRanges());
  // Reached for instance with 全部 for the cover but 0 cover pages, and 不打印 for the body: 0 + 0.
  if (n == 0) ShowError("请选择打印的页面范围", "页面范围");
  return n;
}

// ---------------------------------------------------------------- TCPrintDlg

TCPrintDlg::TCPrintDlg(QPrinter& printer, QWidget* parent) : TFreeTotalPrintDlg(printer, parent) {}

TPageRanges TCPrintDlg::GetPageRanges() const {
  // Returns before the typed range is read, so its text does not matter when there are no pages.
  if (pageCount_ == 0) return {};
  return TFreeTotalPrintDlg::GetPageRanges();
}

}  // namespace reportkinds
