#pragma once
// "打印": the print dialog of the full report preview. Printer (the installed ones and a
// PDF file), copies, paper, orientation, fit to paper, centring, output to a workbook,
// and two ranges: which master records ("记录": all, the current one, typed numbers) and
// which pages of each ("报表": all, typed numbers). OK checks the ranges and, for a
// printer, its unprintable edges against the report's margins.
//
// The preview tells the dialog the report's counts and sizes before showing it, then reads
// the job and the output the choices make.

#include <QDialog>
#include <functional>
#include <memory>
#include <string>

#include "gui/qtcanvas.h"
#include "report/fullprint.h"
#include "report/notify.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPageSetupDialog;
class QPrinter;
class QPushButton;
class QRadioButton;
class QSpinBox;

namespace gui {

class TPrintersComboBox;

class TPrintDlg : public QDialog {
 public:
  // printer: the preview's printer, set up by the dialog (not owned).
  explicit TPrintDlg(QPrinter& printer, QWidget* parent = nullptr);
  ~TPrintDlg() override;

  void SetRecordCount(int n) { recordCount_ = n; }
  void SetRecordPageCount(int n) { recordPageCount_ = n; }
  void SetFormPageCount(int n) { formPageCount_ = n; }
  // The report's page (0.1 mm); the printer's paper is set to it.
  void SetPaperSize(int width, int height);
  void SetContentSize(int width, int height);
  void SetMargins(int left, int top);
  // Only the current record can be printed.
  void LockToCurrentRecord();

  TPageRanges GetRecordRanges() const;
  TPageRanges GetPageRanges() const;
  bool FitToPaper() const;
  bool Centre() const;
  bool ToExcel() const;
  std::string ExcelFileName() const;
  bool ToPdfFile() const;
  std::string PdfFileName() const { return pdfFile_; }
  void SetPdfFileName(const std::string& f) { pdfFile_ = f; }
  int Copies() const;
  // The paper chosen (0.1 mm, as it lies) and whether it is landscape.
  int PaperWidth() const { return paperWidth_; }
  int PaperHeight() const { return paperHeight_; }
  bool Landscape() const;

  // The output the choices make: a workbook, a PDF file or the printer.
  std::unique_ptr<TPrintOutput> MakeOutput();

  // Asked for file names (tests answer them); an empty answer is a cancel.
  std::function<QString()> AskExcelFile;
  std::function<QString()> AskPdfFile;
  // Asks a Yes/No question captioned "打印" (tests answer it).
  std::function<bool(const std::string&)> Ask;
  // Runs the system's page setup dialog on the printer (tests answer it). Default: exec().
  std::function<int(QPageSetupDialog&)> ExecPageSetup;

  // The handlers of the dialog's controls.
  void Button1Click();          // 确定: accepts when the choices hold
  void CheckBox1Click();        // 输出到Excel
  void PrintersComboBox1Click();
  void Button3Click();          // 设置: the system's page setup
  void PaperTypeBoxClick();
  void VertRadioBtnClick();
  void ShowPrinterInfo();

  // Controls the tests reach.
  QRadioButton* RecordAll() const { return recAll_; }
  QRadioButton* RecordCurrent() const { return recCurrent_; }
  QRadioButton* RecordRange() const { return recRange_; }
  QLineEdit* RecordEdit() const { return recEdit_; }
  QRadioButton* PageAll() const { return pageAll_; }
  QRadioButton* PageRange() const { return pageRange_; }
  QLineEdit* PageEdit() const { return pageEdit_; }
  QCheckBox* ExcelBox() const { return excel_; }
  QCheckBox* FitBox() const { return fit_; }
  QCheckBox* CentreBox() const { return centre_; }
  TPrintersComboBox* Printers() const { return printers_; }
  QComboBox* PaperBox() const { return paperBox_; }
  QSpinBox* CopiesBox() const { return copies_; }
  QGroupBox* PrinterGroup() const { return printerGroup_; }
  QLabel* StatusLabel() const { return status_; }

 private:
  void FillPaperTypes();
  void ApplyPaperSize();
  void SyncPrinterSettings();
  void SetPaper(int width, int height, bool landscape);
  void UpdateOrientationPicture();

  QPrinter& printer_;
  int recordCount_ = 0, recordPageCount_ = 0, formPageCount_ = 0;
  int reportWidth_ = 0, reportHeight_ = 0, contentWidth_ = 0, contentHeight_ = 0;
  int leftMargin_ = 0, topMargin_ = 0;
  int paperWidth_ = 2100, paperHeight_ = 2970;
  std::string pdfFile_;

  TPrintersComboBox* printers_;
  QLabel *status_, *type_, *location_, *comment_;
  QGroupBox *printerGroup_, *paperGroup_, *orientGroup_, *copiesGroup_;
  QRadioButton *recAll_, *recCurrent_, *recRange_, *pageAll_, *pageRange_, *vert_, *horz_;
  QLineEdit *recEdit_, *pageEdit_, *excelFile_;
  QComboBox* paperBox_;
  QLabel* orientPicture_;
  QSpinBox* copies_;
  QCheckBox *fit_, *centre_, *excel_;
  QMetaObject::Connection focusConnection_;
};

// Pages printed on a printer set up already; the job is named "打印报表".
class TQtPrinterOutput : public TPrintOutput {
 public:
  explicit TQtPrinterOutput(QPrinter& printer);
  ~TQtPrinterOutput() override;
  void Begin() override;
  void OutputPage(TFullReportForm& form, int pageIndex, std::uint8_t mode, bool first,
                  const TPrintPageSettings& settings) override;
  void End() override;
  void Abort() override;

 private:
  QPrinter& printer_;
  std::unique_ptr<TPrinterCanvas> canvas_;
};

// Pages printed into a PDF document of the paper's size, written to the file (through
// the file layer, replacing it whole) when the run ends; a cancelled or failed run
// writes nothing.
class TPdfFileOutput : public TPrintOutput {
 public:
  TPdfFileOutput(std::string fileName, int paperWidth, int paperHeight, TFileEnv* env = nullptr);
  ~TPdfFileOutput() override;
  void Begin() override;
  void OutputPage(TFullReportForm& form, int pageIndex, std::uint8_t mode, bool first,
                  const TPrintPageSettings& settings) override;
  void End() override;
  void Abort() override;

 private:
  std::string fileName_;
  int width_, height_;
  TFileEnv* env_;
  std::unique_ptr<TPdfCanvas> canvas_;
};

}  // namespace gui
