#pragma once
// "打印": the print dialogs of the report kinds. TFreeTotalPrintDlg is the common print
// dialog (report/ui/freetotalprintdlg.h) making the kinds' outputs (a workbook, a PDF file,
// the printer). TSPrintDlg, the columnar kinds' dialog, has two
// page choices, "封面" (cover pages) and "报表" (body pages), each of which may be left out
// ("不打印"); OK with no page in either shows "请选择打印的页面范围". TCPrintDlg, the card
// and view reports' dialog, has the single page choice; with 0 pages "全部" and any typed
// range give nothing and OK leaves the dialog open; "居中打印" stays usable with the
// workbook output.

#include <memory>

#include "report/ui/freetotalprintdlg.h"
#include "reportkinds/columnarprint.h"

namespace reportkinds {

// The free-total print dialog with the outputs of the report kinds.
class TFreeTotalPrintDlg : public gui::TFreeTotalPrintDlg {
 public:
  explicit TFreeTotalPrintDlg(QPrinter& printer, QWidget* parent = nullptr) : gui::TFreeTotalPrintDlg(printer, parent) {}
  // The output the choices make: a workbook, a PDF file (both written through files) or the
  // printer.
  std::unique_ptr<TPageOutput> MakeOutput(TFileEnv& files);
};

class TSPrintDlg : public TFreeTotalPrintDlg {
 public:
  explicit TSPrintDlg(QPrinter& printer, QWidget* parent = nullptr);
  void SetCoverPageCount(int n) { coverPageCount_ = n; }
  // Empty for "不打印" or without cover pages; 1..count for "全部"; else the typed ranges.
  TPageRanges GetCoverPageRanges() const;
  TPageRanges GetPageRanges() const override;
  void NoRadioButtonClick();

  QRadioButton* CoverNone() const { return coverNone_; }
  QRadioButton* CoverAll() const { return coverAll_; }
  QRadioButton* CoverRange() const { return coverRange_; }
  QLineEdit* CoverEdit() const { return coverEdit_; }
  QRadioButton* BodyNone() const { return bodyNone_; }

 protected:
  std::int64_t ChosenPageCount() override;
  bool CentreFollowsExcel() const override { return false; }

 private:
  int coverPageCount_ = 0;
  QRadioButton *coverNone_, *coverAll_, *coverRange_, *bodyNone_;
  QLineEdit* coverEdit_;
};

class TCPrintDlg : public TFreeTotalPrintDlg {
 public:
  explicit TCPrintDlg(QPrinter& printer, QWidget* parent = nullptr);
  TPageRanges GetPageRanges() const override;

 protected:
  bool CentreFollowsExcel() const override { return false; }
};

}  // namespace reportkinds
