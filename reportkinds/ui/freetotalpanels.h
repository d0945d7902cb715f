#pragma once
// The edit pages of the statistic contents ("计数统计", "合计统计", "平均统计", "百分比例",
// "百分比例2") and of the dispatcher title ("分派器标题"). The expressions show in read-only
// memos and change through the expression dialog ("编辑(&E)", "筛选条件", ...), which takes
// only the memo's kind of result (a condition, or a number). With a result store the
// report's store names the fields the results go to ("结果字段", "数值字段", ...) and the
// row "结果行号"; without one those controls are disabled and not looked at. "输出格式"
// offers "%f" ("%f%%" for the percentages). Apply checks in the order the messages read
// ("输入计数表达式", ..., "请选择不同的字段"), builds the content and puts a copy into the
// cell; the cell keeps its content when a check or a setter refuses.

#include <string>
#include <vector>

#include "db/fieldtype.h"
#include "expr/expr.h"
#include "report/ui/contentpanel.h"
#include "report/ui/embedpanels.h"
#include "reportkinds/freetotal.h"

class QComboBox;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class TKXFieldComboBox;

namespace reportkinds {

class TBaseFreeTotalContent;

struct TStatMemoDef {
  const char* Hint;
  const char* Button;
  TExprValueTypes Types;
};

struct TStatFieldDef {
  const char* Label;
  TFldTypeSet Types;
};

class TFreeTotalContentEditPanelBase : public gui::TContentEditPanel {
 public:
  QPlainTextEdit& Memo(int i) const { return *memos_.at(static_cast<std::size_t>(i)); }
  QPushButton& MemoButton(int i) const { return *buttons_.at(static_cast<std::size_t>(i)); }
  TKXFieldComboBox& FieldList(int i) const { return *fields_.at(static_cast<std::size_t>(i)); }
  QSpinBox& RowNoEdit() const { return *rowNo_; }
  QComboBox& FormatBox() const { return *format_; }
  bool StoreEnabled() const { return store_; }
  void SetCell(TCell* cell) override;
  // Opens the expression dialog for memo i.
  void EditExpression(int i);
  gui::TExprDialogRunner RunDialog;

 protected:
  TFreeTotalContentEditPanelBase(QWidget* owner, std::vector<TStatMemoDef> memos, std::vector<TStatFieldDef> fields,
                                 const char* preset, bool bothScrollBars);
  // Whether content is exactly the kind the page edits.
  virtual bool OwnKind(const TContent* content) const = 0;
  // Fills the memos and the field lists from a content of the page's kind.
  virtual void Load(TBaseFreeTotalContent& content) = 0;
  std::string Text(int i) const;
  std::string FieldName(int i) const;
  void CheckText(int i, const char* message) const;
  void CheckField(int i, const char* message) const;
  // The common part of Apply: the format of the cell, the caption, the row number.
  void Finish(TBaseFreeTotalContent& content) const;

 private:
  std::vector<TStatMemoDef> defs_;
  std::vector<QPlainTextEdit*> memos_;
  std::vector<QPushButton*> buttons_;
  std::vector<TKXFieldComboBox*> fields_;
  QSpinBox* rowNo_;
  QComboBox* format_;
  bool store_ = false;
};

class TFreeTotalCountContentEditPanel : public TFreeTotalContentEditPanelBase {
 public:
  explicit TFreeTotalCountContentEditPanel(QWidget* owner = nullptr);
  QString GetTitle() const override { return QStringLiteral("计数统计"); }
  void Apply() override;

 protected:
  bool OwnKind(const TContent* content) const override { return IsExactly<TFreeTotalCountContent>(content); }
  void Load(TBaseFreeTotalContent& content) override;
};

class TFreeTotalSumContentEditPanel : public TFreeTotalContentEditPanelBase {
 public:
  explicit TFreeTotalSumContentEditPanel(QWidget* owner = nullptr);
  QString GetTitle() const override { return QStringLiteral("合计统计"); }
  void Apply() override;

 protected:
  bool OwnKind(const TContent* content) const override { return IsExactly<TFreeTotalSumContent>(content); }
  void Load(TBaseFreeTotalContent& content) override;
};

class TFreeTotalAverageContentEditPanel : public TFreeTotalContentEditPanelBase {
 public:
  explicit TFreeTotalAverageContentEditPanel(QWidget* owner = nullptr);
  QString GetTitle() const override { return QStringLiteral("平均统计"); }
  // The count list leaves out the store's row-number field (and, with dispatchers, its
  // dispatch order field).
  void SetCell(TCell* cell) override;
  void Apply() override;

 protected:
  bool OwnKind(const TContent* content) const override { return IsExactly<TFreeTotalAverageContent>(content); }
  void Load(TBaseFreeTotalContent& content) override;
};

class TFreeTotalRateContentEditPanel : public TFreeTotalContentEditPanelBase {
 public:
  explicit TFreeTotalRateContentEditPanel(QWidget* owner = nullptr);
  QString GetTitle() const override { return QStringLiteral("百分比例"); }
  void Apply() override;

 protected:
  bool OwnKind(const TContent* content) const override { return IsExactly<TFreeTotalRateContent>(content); }
  void Load(TBaseFreeTotalContent& content) override;
};

class TFreeTotalRateContentTwoEditPanel : public TFreeTotalContentEditPanelBase {
 public:
  explicit TFreeTotalRateContentTwoEditPanel(QWidget* owner = nullptr);
  QString GetTitle() const override { return QStringLiteral("百分比例2"); }
  void Apply() override;

 protected:
  bool OwnKind(const TContent* content) const override { return IsExactly<TFreeTotalRateTwoContent>(content); }
  void Load(TBaseFreeTotalContent& content) override;
};

class TRecordDispatchTitleContentEditPanel : public gui::TContentEditPanel {
 public:
  using gui::TContentEditPanel::TContentEditPanel;
  QString GetTitle() const override { return QStringLiteral("分派器标题"); }
  void Apply() override;
};

// Registers the six pages under the names the contents give.
void RegisterFreeTotalEditPanels(gui::TContentEditPanels& panels);

}  // namespace reportkinds
