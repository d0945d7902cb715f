#pragma once
// Grid dialogs for the tests of the grid family: every expression question gets Answer
// (none: cancelled), every question and quick print is remembered.
#include <optional>
#include <string>
#include <vector>

#include "controls/ui/griddialogs.h"

namespace grid_test {

class TAskedGridDialogs : public gui::TGridDialogs {
 public:
  struct TAsked {
    QWidget* Parent;
    TClientDS* Node;
    TExprValueTypes Types;
    std::string Text;
    TBaseSupplyer* Supplier;
  };
  struct TPrinted {
    QWidget* Parent;
    TDataSet* DataSet;
  };
  std::optional<std::string> Answer;
  std::vector<TAsked> Asked;
  std::vector<TPrinted> Printed;

  std::optional<std::string> AskExpression(QWidget* parent, TClientDS* node, TExprValueTypes types,
                                           const std::string& text, TBaseSupplyer* supplier) override {
    Asked.push_back({parent, node, types, text, supplier});
    return Answer;
  }
  void QuickPrint(QWidget* parent, TDataSet* dataSet) override { Printed.push_back({parent, dataSet}); }
};

}  // namespace grid_test
