/*
 * Opens each dialog modally as a local object, so none outlives its call, and passes on the grid's
 * data together with the boxes and files held by the class.
 */
#include "reportkinds/ui/griddialogs.h"

#include "gui/dialogs.h"
#include "report/ui/exprdlg.h"
#include "reportkinds/ui/quickprintdlg.h"

namespace reportkinds {

std::optional<std::string> TReportGridDialogs::AskExpression(QWidget* parent, TClientDS* node, TExprValueTypes types,
                                                             const std::string& text, TBaseSupplyer* supplier) {
  gui::TGetExprDlg dlg(boxes_, files_, parent, supplier);
  dlg.SetClientDS(node);
  dlg.ResultTypes = types;
  dlg.SetExpression(text);
  // Cancelling gives no value, which the caller can tell from an accepted text.
  if (gui::ShowModal(dlg) != QDialog::Accepted) return std::nullopt;
  return dlg.GetExpression();
}

void TReportGridDialogs::QuickPrint(QWidget* parent, TDataSet* dataSet) {
  TSimpleGridForm form(files_, parent);
  form.SetDataSet(dataSet);
  gui::ShowModal(form);
}

}  // namespace reportkinds
