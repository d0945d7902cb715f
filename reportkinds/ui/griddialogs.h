#pragma once
// The grid family's dialogs as the program has them: the expression dialog (TGetExprDlg)
// and the quick print (TSimpleGridForm). Holds nothing; the owner of a grid keeps one as
// long as the grid lives.
//
//   reportkinds::TReportGridDialogs gridDialogs;
//   gui::TMDGrids grids(palette, gridDialogs);

#include "controls/ui/griddialogs.h"

namespace reportkinds {

class TReportGridDialogs : public gui::TGridDialogs {
 public:
  std::optional<std::string> AskExpression(QWidget* parent, TClientDS* node, TExprValueTypes types,
                                           const std::string& text, TBaseSupplyer* supplier) override;
  void QuickPrint(QWidget* parent, TDataSet* dataSet) override;
};

}  // namespace reportkinds
