#pragma once
// The grid family's dialogs as the program has them: the expression dialog (TGetExprDlg)
// and the quick print (TSimpleGridForm), showing their messages through the boxes and
// writing through the file layer it is given (not owned; both outlive it). The owner of a
// grid keeps one as long as the grid lives.
//
//   reportkinds::TReportGridDialogs gridDialogs(boxes, files);
//   gui::TMDGrids grids(palette, gridDialogs);

#include "base/dialogs.h"
#include "controls/ui/griddialogs.h"

class TFileEnv;

namespace reportkinds {

class TReportGridDialogs : public gui::TGridDialogs {
 public:
  TReportGridDialogs(TDialogs& boxes, TFileEnv& files) : boxes_(boxes), files_(files) {}
  std::optional<std::string> AskExpression(QWidget* parent, TClientDS* node, TExprValueTypes types,
                                           const std::string& text, TBaseSupplyer* supplier) override;
  void QuickPrint(QWidget* parent, TDataSet* dataSet) override;

 private:
  TDialogs& boxes_;
  TFileEnv& files_;
};

}  // namespace reportkinds
