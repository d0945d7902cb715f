#pragma once
// The dialogs the grid family opens that are made above it: the expression dialog and the
// quick print of a dataset. Whoever makes a grid, or a dialog of its settings or record
// tools, hands it an implementation (the program's is reportkinds::TReportGridDialogs),
// beside the message boxes (base/dialogs.h) the grid asks its questions through.
//
//   TMDGrids grids(palette, gridDialogs, boxes);
//   TClientDSGrid grid(palette, gridDialogs, boxes);

#include <optional>
#include <string>

#include "expr/expr.h"

class QWidget;
class TBaseSupplyer;
class TClientDS;
class TDataSet;

namespace gui {

class TGridDialogs {
 public:
  virtual ~TGridDialogs() = default;
  // The expression dialog over node, accepting a result of types and starting from text
  // (the expression, then "!!!" and a display format); none when cancelled. The system
  // variables come from supplier (the running one when nullptr).
  virtual std::optional<std::string> AskExpression(QWidget* parent, TClientDS* node, TExprValueTypes types,
                                                   const std::string& text, TBaseSupplyer* supplier) = 0;
  // "快速打印" of the dataset, shown modally.
  virtual void QuickPrint(QWidget* parent, TDataSet* dataSet) = 0;
};

}  // namespace gui
