#pragma once
// The pages of the cell-content dialog for the body cells of the lists across the tree:
// the master-detail list ("一览表单元": dataset, expression, statistic, separator), the
// grouped list ("分组表单元": group field, expression, statistic, separator) and the
// enhanced grouped list (its expression column "分组表单元" and its row number "序号项").
// Apply checks first and leaves the cell unchanged when a check fails.

#include <string>
#include <vector>

#include "report/ui/contentpanels.h"

class QButtonGroup;
class QRadioButton;
class TMDTreeView;

namespace reportkinds {
class TMDRptLinks;
class TGDRptLinks;
class TBaseListBodyContent;
}  // namespace reportkinds

namespace gui {

// "统计类型" (无, 合计, 平均, 标题) with the edit of the total's caption or number format.
class TListStatBoxes {
 public:
  void Build(QWidget* parent);
  // 0 无, 1 合计, 2 平均, 3 标题.
  int Kind() const;
  void SetKind(int kind);
  std::string Text() const;
  // Shows a content's statistic and its text.
  void Load(const reportkinds::TBaseListBodyContent& c);
  // Gives a content the chosen statistic and, with one, the edit's text.
  void ApplyTo(reportkinds::TBaseListBodyContent& c) const;
  // A kind chosen by the user: "%f" for a sum or average, the label and edit follow.
  void KindChosen();
  QRadioButton* Kinds[4] = {};
  QLabel* Label = nullptr;
  QLineEdit* Edit = nullptr;

 private:
  void Follow();
};

class TNDListBodyCellContentEditPanel : public TExprMemoPanel {
 public:
  explicit TNDListBodyCellContentEditPanel(QWidget* owner = nullptr);
  QString GetTitle() const override { return QStringLiteral("一览表单元"); }
  void SetCell(TCell* cell) override;
  void Apply() override;
  // The clicked node must be a level already, or lie under the deepest level another
  // content uses; else the tree goes back to that level's node and the check raises.
  void CheckNode();
  TMDTreeView& Tree() const { return *tree_; }
  TListStatBoxes& Stat() { return stat_; }
  TLineFormatPanel& LinePanel() const { return *line_; }

 protected:
  TClientDS* ExprNode() const override;

 private:
  reportkinds::TMDRptLinks* Links() const;
  TMDTreeView* tree_;
  TListStatBoxes stat_;
  TLineFormatPanel* line_;
};

class TGDListBodyCellContentEditPanel : public TExprMemoPanel {
 public:
  explicit TGDListBodyCellContentEditPanel(QWidget* owner = nullptr);
  QString GetTitle() const override { return QStringLiteral("分组表单元"); }
  void SetCell(TCell* cell) override;
  void Apply() override;
  TKXFieldComboBox& FieldBox() const { return *fields_; }
  TListStatBoxes& Stat() { return stat_; }
  TLineFormatPanel& LinePanel() const { return *line_; }

 private:
  reportkinds::TGDRptLinks* Links() const;
  TKXFieldComboBox* fields_;
  TListStatBoxes stat_;
  TLineFormatPanel* line_;
};

class TEnhGDListBodyCellContentEditPanel : public TExprMemoPanel {
 public:
  explicit TEnhGDListBodyCellContentEditPanel(QWidget* owner = nullptr);
  QString GetTitle() const override { return QStringLiteral("分组表单元"); }
  void SetCell(TCell* cell) override;
  void Apply() override;
  TLineFormatPanel& LinePanel() const { return *line_; }

 private:
  TLineFormatPanel* line_;
};

class TEnhGDListSeqNoContentEditPanel : public TContentEditPanel {
 public:
  explicit TEnhGDListSeqNoContentEditPanel(QWidget* owner = nullptr);
  QString GetTitle() const override { return QStringLiteral("序号项"); }
  void SetCell(TCell* cell) override;
  void Apply() override;
  TLineFormatPanel& LinePanel() const { return *line_; }

 private:
  TLineFormatPanel* line_;
};

// Registers the four pages under the names the list contents give.
void RegisterListEditPanels(TContentEditPanels& panels);
// The page names a body cell of the report's list kind offers (empty for other reports).
std::vector<std::string> ListPanelNames(TCell* cell);

}  // namespace gui
