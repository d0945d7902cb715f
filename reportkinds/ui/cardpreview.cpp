#include "reportkinds/ui/cardpreview.h"

#include <QAction>
#include <QRadioButton>
#include <QToolBar>

#include "base/exception.h"
#include "report/report.h"
#include "reportkinds/card.h"

namespace reportkinds {

// ---------------------------------------------------------------- print dialog

// ---------------------------------------------------------------- preview

TCardPreviewDlg::TCardPreviewDlg(QWidget* parent) : TColumnarPreviewDlg(parent) {
  countInLabel_ = true;
  byColumn_ = new QRadioButton(QStringLiteral("按列输出"));
  byRow_ = new QRadioButton(QStringLiteral("按行输出"));
  byColumn_->setChecked(true);
  // before the print button, between separators
  QAction* print = toolBar_->actions().back();
  toolBar_->insertSeparator(print);
  toolBar_->insertWidget(print, byColumn_);
  toolBar_->insertWidget(print, byRow_);
  toolBar_->insertSeparator(print);
  connect(byColumn_, &QRadioButton::clicked, this, [this] { RadioButton1Click(); });
  connect(byRow_, &QRadioButton::clicked, this, [this] { RadioButton2Click(); });
}

void TCardPreviewDlg::SetReport(TEasyReport* report) {
  card_ = report ? dynamic_cast<TCardFormBase*>(&report->Form()) : nullptr;
  if (report && !card_) throw Exception("报表无效，无法预览！");
  TColumnarPreviewDlg::SetReport(report);
  if (!card_) return;
  if (dynamic_cast<TEnhCardReportForm*>(card_)) {
    // the stored order
    (card_->PrintOrder() == 1 ? byRow_ : byColumn_)->setChecked(true);
  } else {
    // a card's order is chosen here and starts by column
    TNotifyLock lock(*card_);
    card_->SetPrintOrder(0);
    byColumn_->setChecked(true);
  }
}

void TCardPreviewDlg::RadioButton1Click() { ChangePrintOrder(0); }
void TCardPreviewDlg::RadioButton2Click() { ChangePrintOrder(1); }

void TCardPreviewDlg::ChangePrintOrder(std::uint8_t order) {
  (order == 1 ? byRow_ : byColumn_)->setChecked(true);
  if (!card_) return;
  {
    TNotifyLock lock(*card_);
    card_->SetPrintOrder(order);  // the pages found stay
  }
  Redraw();
}

void TCardPreviewDlg::RunPrintDialog() {
  TCPrintDlg dlg(printer_, this);
  dlg.SetPageCount(BodyPagesForPrint());
  dlg.SetPageOf(*form_);
  if (!gui::RunPrintDialog(dlg, OnCardPrintDialog)) return;
  TColumnarPrintJob job;
  job.BodyRanges = dlg.GetPageRanges();
  job.BlankForm = FBlankForm;
  job.Page = dlg.PageSettings();
  if (CountRangePages(job.BodyRanges) == 0) return;
  StartPrint(std::move(job), dlg.MakeOutput(Files()), dlg.DoneText());
}

void ShowCardPreview(TEasyReport& report, TFileEnv& files, bool blankForm, QWidget* parent) {
  gui::ShowPreviewOf<TCardPreviewDlg>(report, files, blankForm, parent);
}

}  // namespace reportkinds
