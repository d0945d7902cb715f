#pragma once
// The auto-number dialog: the field to number, the group fields (the first fields of the
// current index), the counter's start value and the kind of every byte position of the
// field; the layout can be written to and read from an ".ANM" file.
//
//   RunAutoNumber(node, grid, boxes);   // 批量 - 自动编号
#include <QDialog>
#include <QTableWidget>
#include <functional>
#include <string>
#include <vector>

#include "controls/autonumber.h"
#include "controls/ui/gridtooldlgs.h"

class QCheckBox;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QSpinBox;
class QComboBox;
class TClientDS;
class TDialogs;
class TDataSet;
class TKXFieldComboBox;

// The position table: one row per position, columns "编码位", "编码位类型", "编码位信息".
class TAutoNum_SetBitType : public QTableWidget {
 public:
  // The handler asked before a position changes kind: (the position, the new kind, its
  // index). It raises to refuse; the kind then stays.
  using TSetType = std::function<void(TKXNumBitNode& position, int kind, int index)>;

  // A refused kind's message goes to boxes (not owned).
  explicit TAutoNum_SetBitType(TDialogs& boxes, QWidget* parent = nullptr);
  // Count positions, all "自动编号"; a count below 1 raises "自动编号的编号位数不能小于1".
  void SetCount(int count);
  int Count() const { return static_cast<int>(positions_.size()); }
  std::vector<TKXNumBitNode>& Positions() { return positions_; }
  void SetOnSetType(TSetType handler) { onSetType_ = std::move(handler); }
  bool Modified() const { return modified_; }
  // An edit of the kind column of the current row by the kind's name ("无效类型 <text>"
  // for another text).
  void EditKind(int row, const std::string& text);
  // The texts shown (row 1 is the first position).
  std::string CellText(int row, int column) const;
  // Shows the positions again.
  void Refresh();

 private:
  void ShowRow(int row);
  TDialogs& boxes_;
  std::vector<TKXNumBitNode> positions_;
  TSetType onSetType_;
  bool modified_ = false;
  bool filling_ = false;
};

class TForm_NBT_Specify : public QDialog {
 public:
  explicit TForm_NBT_Specify(QWidget* parent = nullptr);
  // The given character, or 0 when none.
  char Character() const;
  QLineEdit& Edit() const { return *edit_; }

 private:
  QLineEdit* edit_;
};

class TForm_NBT_Field : public QDialog {
 public:
  explicit TForm_NBT_Field(QWidget* parent = nullptr);
  // Raises "请输入来源字段所在的数据集合`" without a dataset.
  void SetDataSet(TDataSet* dataSet);
  std::string FieldName() const;
  int Position() const;
  bool Sequential() const;
  TKXFieldComboBox& FieldBox() const { return *fields_; }
  QComboBox& PositionBox() const { return *positions_; }
  QCheckBox& SequentialBox() const { return *sequential_; }

 private:
  void FieldChanged();
  TDataSet* dataSet_ = nullptr;
  TKXFieldComboBox* fields_;
  QComboBox* positions_;
  QCheckBox* sequential_;
};

class TFrm_DoAutoNum : public QDialog {
 public:
  // The settings files are read and written through the supplier's file layer; boxes (not
  // owned) shows the messages.
  TFrm_DoAutoNum(TBaseSupplyer& supplier, TDialogs& boxes, QWidget* parent = nullptr);
  ~TFrm_DoAutoNum() override;
  // "请输入数据集合名称" without a dataset.
  void SetDataSet(TDataSet* dataSet);
  // "请输入索引字段名称" for an empty list.
  void SetIndexFieldNames(const std::string& names);

  // The field to number (its size is the number of positions).
  void SelectField(const std::string& name);
  TAutoNum_SetBitType* Grid() const { return grid_; }
  QListWidget& GroupList() const { return *groups_; }
  QSpinBox& StartValue() const { return *start_; }
  // Ticking group item i ticks the ones before it and unticks the ones after.
  void SetGroupChecked(int item, bool checked);
  std::string GroupFields() const;

  // The detail dialogs, replaceable by tests: a given character (0 = none, refused), and
  // a source field with its position and the sequential choice (an empty field refuses).
  std::function<bool(char&)> AskCharacter;
  std::function<bool(std::string& field, int& position, bool& sequential)> AskField;
  // Asks for the ".ANM" file of the export and import buttons (the standard dialogs when
  // empty).
  TGridToolFileChooser ChooseFile;

  // OK: numbers the records; false when nothing was done (a message was shown).
  bool Confirm();
  void ExportSettings(const std::string& fileName);
  void ImportSettings(const std::string& fileName);

 private:
  void FieldChanged();
  void SetType(TKXNumBitNode& position, int kind, int index);

  TBaseSupplyer& supplier_;
  TDialogs& boxes_;
  TDataSet* dataSet_ = nullptr;
  std::string indexFields_;
  TKXFieldComboBox* fields_;
  QSpinBox* start_;
  QListWidget* groups_;
  QWidget* placeholder_;
  TAutoNum_SetBitType* grid_ = nullptr;
  QProgressBar* gauge_;
  bool ticking_ = false;
};

// The menu's auto numbering: refused on a detail node linked to its master
// ("从库在连接到主库状态不能进行此操作"); the node's index is put back afterwards.
void RunAutoNumber(TClientDS* node, QWidget* parent, TDialogs& boxes, const TGridToolFileChooser& chooseFile = {});
