#pragma once
// The dialogs of the grid's record tools and the entry points the grid's operation menu
// calls. Each entry point takes the database-tree node and the parent widget, asks what
// it needs, runs the tool (controls/gridtools.h) step by step under a progress dialog,
// and shows the outcome.
//
//   RunSimpleStatistics(node, grid, gridDialogs, boxes);   // 简单统计
//   RunBatchDelete(node, grid, boxes, selected);   // 批量 - 删除 (all shown, or the selection)
//   RunBatchModify(node, grid, gridDialogs, boxes);        // 批量 - 修改
//   RunExportText(node, grid, boxes);              // 生成文本
//   RunRevalidate(node, grid, boxes, fromCurrent); // 重新审核
//   RunCheckRequired(node, grid, boxes);           // 审核必录项
//
// File names are asked through the chooser given to an entry point (the standard file
// dialogs when it is empty); tests pass their own. Expressions are asked through the grid
// dialogs given (controls/ui/griddialogs.h); questions and messages through the message
// boxes given.
#include <QDialog>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "controls/gridtools.h"

class QButtonGroup;
class QLabel;
class QPushButton;
class TClientDS;
class TKXFieldListBox;
class TProgressDlg;
class TDialogs;
namespace gui {
class TGridDialogs;
}

// Asks for a file: save is true for a file to write. filter as "文本文件(*.txt)"; an
// empty answer cancels.
using TGridToolFileChooser =
    std::function<std::string(QWidget* parent, bool save, const std::string& filter, const std::string& suffix)>;
// Asks through chooser, or through the standard file dialogs when it is empty.
std::string ChooseGridToolFile(const TGridToolFileChooser& chooser, QWidget* parent, bool save,
                               const std::string& filter, const std::string& suffix);

// Runs the operation to its end in the event loop under a progress dialog (one step per
// turn of the loop; the cancel button stops it keeping what was done). Returns false when
// it failed; the failure's message is in error.
bool RunNodeOperation(TNodeOperation& op, QWidget* parent, std::string& error);

class TSimpleTotalDlg : public QDialog {
 public:
  // dialogs (not owned) opens the expression dialog; boxes (not owned) shows the messages.
  TSimpleTotalDlg(gui::TGridDialogs& dialogs, TDialogs& boxes, QWidget* parent = nullptr);
  ~TSimpleTotalDlg() override;
  void SetClientDS(TClientDS* node);
  // The chosen item (0..5), the field (nullptr when the list is off) and the condition.
  int ItemIndex() const;
  void SetItemIndex(int item);
  TField* Field() const;
  const std::string& Condition() const { return condition_; }
  void SetCondition(const std::string& text) { condition_ = text; }
  // "筛选条件(&F)": the expression dialog for a logical condition.
  void EditCondition();
  // OK: "请选择统计字段" or "百分比统计必须输入筛选条件" keep the dialog open.
  bool Confirm();
  TKXFieldListBox& FieldList() const { return *fields_; }

 private:
  void ItemChanged();
  gui::TGridDialogs& dialogs_;
  TDialogs& boxes_;
  TClientDS* node_ = nullptr;
  QButtonGroup* items_;
  QLabel* label_;
  TKXFieldListBox* fields_;
  std::string condition_;
};

class TGetBatchModifyDlg : public QDialog {
 public:
  // dialogs (not owned) opens the expression dialog; boxes (not owned) asks and shows the
  // messages.
  TGetBatchModifyDlg(gui::TGridDialogs& dialogs, TDialogs& boxes, QWidget* parent = nullptr);
  ~TGetBatchModifyDlg() override;
  void SetClientDS(TClientDS* node);
  TField* Field() const { return field_; }
  const std::string& ValueText() const { return value_; }
  void SetValueText(const std::string& t) { value_ = t; }
  const std::string& ConditionText() const { return condition_; }
  void SetConditionText(const std::string& t) { condition_ = t; }
  // Clicking a field: it becomes the chosen one, the value text is cleared.
  void FieldClicked();
  void EditValue();
  void EditCondition();
  // OK: the messages of CheckBatchModify (a field of the index is asked about first)
  // keep the dialog open.
  bool Confirm();
  TKXFieldListBox& FieldList() const { return *fields_; }

 private:
  gui::TGridDialogs& dialogs_;
  TDialogs& boxes_;
  TClientDS* node_ = nullptr;
  TKXFieldListBox* fields_;
  QPushButton* valueButton_;
  TField* field_ = nullptr;
  std::string value_, condition_ = "(.T.)";
};

// ---- the entry points (boxes asks the questions and shows the outcome) ----
void RunSimpleStatistics(TClientDS* node, QWidget* parent, gui::TGridDialogs& dialogs, TDialogs& boxes,
                         const TGridToolFileChooser& chooseFile = {});
// The result text with the save question; Yes asks for a file and writes the result.
void ShowStatisticsResult(TStatistics& statistics, QWidget* parent, TDialogs& boxes,
                          const TGridToolFileChooser& chooseFile = {});
void RunBatchDelete(TClientDS* node, QWidget* parent, TDialogs& boxes,
                    std::optional<std::vector<TBookmark>> selected = std::nullopt);
void RunBatchModify(TClientDS* node, QWidget* parent, gui::TGridDialogs& dialogs, TDialogs& boxes);
void RunExportText(TClientDS* node, QWidget* parent, TDialogs& boxes, const TGridToolFileChooser& chooseFile = {});
void RunRevalidate(TClientDS* node, QWidget* parent, TDialogs& boxes, bool fromCurrent);
void RunCheckRequired(TClientDS* node, QWidget* parent, TDialogs& boxes);
