#pragma once
// The pages of the cell-content dialog for the three contents of an embedded list's body:
// an expression over the list's records, detail records spread over columns, and detail
// records in sub-rows. Each needs the full report's active page to be an embedded list.

#include <QPlainTextEdit>
#include <functional>
#include <string>
#include <vector>

#include "expr/expr.h"
#include "report/ui/contentpanel.h"

class QComboBox;
class QPushButton;
class QSpinBox;
class QTabWidget;
class TClientDS;

namespace gui {

class TGetExprDlg;
class TLineFormatPanel;

// Runs the expression dialog; true when it closed with OK (tests answer in its place).
using TExprDialogRunner = std::function<bool(TGetExprDlg& dialog)>;

class TEmbedColumnarContentEditPanel : public TContentEditPanel {
 public:
  explicit TEmbedColumnarContentEditPanel(QWidget* owner = nullptr);
  QString GetTitle() const override { return QStringLiteral("嵌入一览表"); }
  // Raises "需要全息表报表类型" when the cell is not on a full report and "需要全息表报表
  // 的当前页为嵌入一览表" when its active page is no embedded list; a content of this
  // kind fills the memo and the line.
  void SetCell(TCell* cell) override;
  // "请输入单元格的表达式" for an empty expression.
  void Apply() override;
  // The edit button: the expression dialog on the list's node.
  void EditExpression();

  QPlainTextEdit& Memo() const { return *memo_; }
  TLineFormatPanel& LinePanel() const { return *line_; }
  TClientDS* ListNode() const { return node_; }
  TExprDialogRunner RunDialog;

 private:
  QPlainTextEdit* memo_;
  TLineFormatPanel* line_;
  TClientDS* node_ = nullptr;
};

// The detail panels: a dataset list of the list node's children, a page of expressions
// (buttons over read-only memos) and a page of the count and the two lines.
class TEmbedDetailPanel : public TContentEditPanel {
 public:
  QComboBox& DataSetBox() const { return *dataSets_; }
  QTabWidget& Pages() const { return *pages_; }
  QSpinBox& CountBox() const { return *count_; }
  TLineFormatPanel& RowLinePanel() const { return *rowLine_; }
  TLineFormatPanel& InnerLinePanel() const { return *innerLine_; }
  QPlainTextEdit& Memo(int i) const { return *slots_.at(static_cast<std::size_t>(i)).Memo; }
  QPushButton& Button(int i) const { return *slots_.at(static_cast<std::size_t>(i)).Button; }
  // The chosen child node, or null.
  TClientDS* ChosenNode() const;
  // Lists the children of the active list page's node (raising as the expression panel).
  void SetCell(TCell* cell) override;
  // Button i: "请选择使用的数据库" without a dataset, else the expression dialog on the
  // chosen node accepting the slot's types.
  void EditExpression(int i);
  // Choosing a dataset empties the memos.
  void DataSetChosen();
  TExprDialogRunner RunDialog;

 protected:
  struct TSlot {
    QPushButton* Button = nullptr;
    QPlainTextEdit* Memo = nullptr;
    TExprValueTypes Types = kExprAllResultTypes;
  };
  // countLabel names the count; specs give the slots as (caption, left, width, accepted types).
  TEmbedDetailPanel(QWidget* owner, const char* countLabel,
                    const std::vector<std::tuple<const char*, int, int, TExprValueTypes>>& specs);
  // The checks shared by both kinds: "请选择单元格使用的数据库", then each slot's text by
  // the messages given (slot index, message), in order.
  void Check(const std::vector<std::pair<int, const char*>>& emptyMessages) const;
  std::string Text(int i) const;

 private:
  QComboBox* dataSets_;
  QTabWidget* pages_;
  QSpinBox* count_;
  TLineFormatPanel* rowLine_;
  TLineFormatPanel* innerLine_;
  std::vector<TSlot> slots_;
};

class TEmbedColumnarSubArrayContentEditPanel : public TEmbedDetailPanel {
 public:
  // Slots: 0 position (integer), 1 title (string), 2 content (any).
  explicit TEmbedColumnarSubArrayContentEditPanel(QWidget* owner = nullptr);
  QString GetTitle() const override { return QStringLiteral("从库分栏"); }
  void SetCell(TCell* cell) override;
  void Apply() override;
};

class TEmbedColumnarSubArrayRowContentEditPanel : public TEmbedDetailPanel {
 public:
  // Slot 0: the content.
  explicit TEmbedColumnarSubArrayRowContentEditPanel(QWidget* owner = nullptr);
  QString GetTitle() const override { return QStringLiteral("从库分行"); }
  void SetCell(TCell* cell) override;
  void Apply() override;
};

// Registers the three panels under the names the contents give.
void RegisterEmbedContentEditPanels(TContentEditPanels& panels);

}  // namespace gui
