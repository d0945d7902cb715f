#pragma once
// "打印": the print dialog every report's print dialog builds on. It has the printer (the
// installed ones and a PDF file, with its status, type, location and comment), one page
// choice ("报表": all or typed ranges), copies, paper, orientation, fit to paper, centring
// and output to a workbook; the preview tells it the report's page count, page size,
// margins and content size first, and OK checks the ranges and, for a printer, its
// unprintable edges against the margins. The dialogs built on it add their ranges beside
// "报表" (RangesRow) and make the output of their report's kind from the choices.

#include <QDialog>
#include <functional>
#include <memory>
#include <string>

#include <cstdint>

#include "report/fullprint.h"
#include "report/notify.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPageSetupDialog;
class QPrinter;
class QPushButton;
class QRadioButton;
class QSpinBox;
class TReportForm;

namespace gui {

class TPrintersComboBox;

class TFreeTotalPrintDlg : public QDialog {
 public:
  // printer: the preview's printer, set up by the dialog (not owned).
  explicit TFreeTotalPrintDlg(QPrinter& printer, QWidget* parent = nullptr);
  ~TFreeTotalPrintDlg() override;

  void SetPageCount(int n) { pageCount_ = n; }
  // The report's page (0.1 mm); the printer's paper is set to it.
  void SetPaperSize(int width, int height);
  void SetContentSize(int width, int height);
  void SetMargins(int left, int top);
  // Paper, content size and margins of a report's page.
  void SetPageOf(const TReportForm& form);

  // The typed ranges; raises the range messages ("截至打印页号小于起始页号", ...).
  virtual TPageRanges GetPageRanges() const;
  bool FitToPaper() const;
  bool Centre() const;
  // "按纸张缩放" and "居中打印" as every output maps its pages.
  TPrintPageSettings PageSettings() const { return {FitToPaper(), Centre()}; }
  bool ToExcel() const;
  std::string ExcelFileName() const;
  bool ToPdfFile() const;
  std::string PdfFileName() const { return pdfFile_; }
  void SetPdfFileName(const std::string& f) { pdfFile_ = f; }
  // What a run into the chosen output says when it output every page: the file written
  // ("已导出到“…”" for a workbook, "已打印到文件“…”" for a PDF file); empty for a printer.
  std::string DoneText() const;
  int Copies() const;
  bool Landscape() const;
  // The paper chosen (0.1 mm, as it lies).
  int PaperWidth() const { return paperWidth_; }
  int PaperHeight() const { return paperHeight_; }

  // Asked for file names (tests answer them); an empty answer is a cancel.
  std::function<QString()> AskExcelFile;
  std::function<QString()> AskPdfFile;
  // A Yes/No question captioned "打印" (tests answer it).
  std::function<bool(const std::string&)> Ask;
  // Shows an error (tests read it); default: the program's message box.
  std::function<void(const std::string&, const std::string&)> ShowError;
  // Runs the system's page setup dialog on the printer (tests answer it). Default: exec().
  std::function<int(QPageSetupDialog&)> ExecPageSetup;
  // Where the paper box's papers come from (not owned; nullptr: the printers the system
  // knows). Takes effect at the next choice of printer.
  void SetPaperSource(TPaperSource* source);

  void Button1Click();  // 确定
  void CheckBox1Click();
  void PrintersComboBox1Click();
  void Button3Click();  // 设置: the system's page setup
  void PaperTypeBoxClick();
  void VertRadioBtnClick();
  void ShowPrinterInfo();

  QRadioButton* PageAll() const { return pageAll_; }
  QRadioButton* PageRange() const { return pageRange_; }
  QLineEdit* PageEdit() const { return pageEdit_; }
  QCheckBox* ExcelBox() const { return excel_; }
  QCheckBox* FitBox() const { return fit_; }
  QCheckBox* CentreBox() const { return centre_; }
  QPushButton* OkButton() const { return ok_; }
  QGroupBox* PrinterGroup() const { return printerGroup_; }
  QLabel* StatusLabel() const { return status_; }
  TPrintersComboBox* Printers() const { return printers_; }
  QComboBox* PaperBox() const { return paperBox_; }
  QSpinBox* CopiesBox() const { return copies_; }

 protected:
  // The number of pages the choices give; 0 keeps the dialog open (after the message).
  virtual std::int64_t ChosenPageCount();
  // Whether the centring box follows the workbook box.
  virtual bool CentreFollowsExcel() const { return true; }
  QHBoxLayout* RangesRow() const { return rangesRow_; }
  QPrinter& Printer() const { return printer_; }
  QGroupBox* pageGroup_;
  QRadioButton *pageAll_, *pageRange_;
  QLineEdit* pageEdit_;
  int pageCount_ = 0;

 private:
  QPushButton* MakePrinterGroup();
  void MakePageGroup();
  void MakePaperGroups();
  QPushButton* LayOut();
  void Connect(QPushButton* setup, QPushButton* close);
  void FillPaperTypes();
  void ApplyPaperSize();
  void SyncPrinterSettings();
  void SetPaper(int width, int height, bool landscape);

  QPrinter& printer_;
  std::unique_ptr<TPaperSource> systemPapers_;
  TPaperSource* paperSource_;
  TPaperList papers_;  // the chosen printer's papers
  int reportWidth_ = 0, reportHeight_ = 0, contentWidth_ = 0, contentHeight_ = 0;
  int leftMargin_ = 0, topMargin_ = 0;
  int paperWidth_ = 2100, paperHeight_ = 2970;
  std::string pdfFile_;
  TPrintersComboBox* printers_;
  QLabel *status_, *type_, *location_, *comment_;
  QGroupBox *printerGroup_, *paperGroup_, *orientGroup_, *copiesGroup_;
  QRadioButton *vert_, *horz_;
  QLineEdit* excelFile_;
  QComboBox* paperBox_;
  QLabel* orientPicture_;
  QSpinBox* copies_;
  QCheckBox *fit_, *centre_, *excel_;
  QPushButton* ok_;
  QHBoxLayout* rangesRow_;
  QMetaObject::Connection focusConnection_;
};

}  // namespace gui
