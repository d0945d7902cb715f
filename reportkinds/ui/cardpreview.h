#pragma once
// The previews of the card kinds and their print dialog.
//
// Printing goes through TCPrintDlg (reportkinds/ui/printdlg.h).
//
// TCardPreviewDlg: the columnar preview of a card report, with "按列输出" and "按行输出" on
// the tool bar before the print button. The card report's pages follow from its record
// count, so they are known at once ("0/0" for a single slot and no record); the enhanced
// card's pages are found one per turn of the event loop, the label counting "1/1", "1/2",
// ... as they are found. Switching the order draws the current page again with the same
// records in the other arrangement (the pages found stay valid); the enhanced card opens
// with its stored order.

#include <functional>

#include "reportkinds/ui/columnarpreview.h"
#include "reportkinds/ui/printdlg.h"

class QRadioButton;

namespace reportkinds {

class TCardFormBase;

class TCardPreviewDlg : public TColumnarPreviewDlg {
 public:
  explicit TCardPreviewDlg(QWidget* parent = nullptr);
  // A card or enhanced card report; raises "报表无效，无法预览！" for another kind.
  void SetReport(TEasyReport* report);

  void RadioButton1Click();  // 按列输出
  void RadioButton2Click();  // 按行输出
  QRadioButton* ByColumn() const { return byColumn_; }
  QRadioButton* ByRow() const { return byRow_; }

  // Prepares the print dialog before it is shown (tests answer it); False prints nothing.
  std::function<bool(TCPrintDlg&)> OnCardPrintDialog;

 protected:
  void RunPrintDialog() override;

 private:
  void ChangePrintOrder(std::uint8_t order);
  TCardFormBase* card_ = nullptr;
  QRadioButton *byColumn_, *byRow_;
};

// The runner's preview of a card or enhanced card report: shown modally over parent.
void ShowCardPreview(TEasyReport& report, TFileEnv& files, bool blankForm, QWidget* parent);

}  // namespace reportkinds
