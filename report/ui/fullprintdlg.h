#pragma once
// "打印": the print dialog of the full report preview: the common print dialog
// (TFreeTotalPrintDlg: printer, copies, paper, orientation, fit, centring, workbook, "报表")
// with the master records beside the pages ("记录": all, the current one, typed numbers).
// OK checks both ranges and, for a printer, its unprintable edges against the margins.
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
#include "report/ui/freetotalprintdlg.h"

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

class TPrintDlg : public TFreeTotalPrintDlg {
 public:
  // printer: the preview's printer, set up by the dialog (not owned).
  explicit TPrintDlg(QPrinter& printer, QWidget* parent = nullptr);
  ~TPrintDlg() override;

  void SetRecordCount(int n) { recordCount_ = n; }
  void SetRecordPageCount(int n) { recordPageCount_ = n; }
  void SetFormPageCount(int n) { formPageCount_ = n; }
  // Only the current record can be printed.
  void LockToCurrentRecord();

  TPageRanges GetRecordRanges() const;
  // All pages (kAllPages) or the typed ones, checked against the current record's pages
  // when only it is printed, else against the form's.
  TPageRanges GetPageRanges() const override;

  // The output the choices make: a workbook, a PDF file (both written through files) or the
  // printer.
  std::unique_ptr<TPrintOutput> MakeOutput(TFileEnv& files);

  // Controls the tests reach.
  QRadioButton* RecordAll() const { return recAll_; }
  QRadioButton* RecordCurrent() const { return recCurrent_; }
  QRadioButton* RecordRange() const { return recRange_; }
  QLineEdit* RecordEdit() const { return recEdit_; }

 protected:
  // Records times pages; a range error raises and leaves the dialog open.
  std::int64_t ChosenPageCount() override;
  bool CentreFollowsExcel() const override { return false; }

 private:
  int recordCount_ = 0, recordPageCount_ = 0, formPageCount_ = 0;
  QRadioButton *recAll_, *recCurrent_, *recRange_;
  QLineEdit* recEdit_;
  QMetaObject::Connection recordFocus_;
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
  // env (not owned) outlives the output.
  TPdfFileOutput(std::string fileName, int paperWidth, int paperHeight, TFileEnv& env);
  ~TPdfFileOutput() override;
  void Begin() override;
  void OutputPage(TFullReportForm& form, int pageIndex, std::uint8_t mode, bool first,
                  const TPrintPageSettings& settings) override;
  void End() override;
  void Abort() override;

 private:
  std::string fileName_;
  int width_, height_;
  TFileEnv& env_;
  std::unique_ptr<TPdfCanvas> canvas_;
};

}  // namespace gui
