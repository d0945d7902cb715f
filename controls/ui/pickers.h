#pragma once
// Small list controls that dialogs use to pick a dataset field, a field description of
// the data dictionary, a system variable, a table reference, an index or a dictionary
// table. They hold their source (not owned), fill themselves from it, and answer what the
// user picked by name.

#include <QComboBox>
#include <QListWidget>
#include <QTreeWidget>
#include <functional>
#include <string>
#include <vector>

#include "controls/pickerfilter.h"
#include "data/dictionary.h"

class TBaseSupplyer;
class TDataSet;

class TKXFieldListBox : public QListWidget {
 public:
  explicit TKXFieldListBox(QWidget* parent = nullptr);
  void SetDataSet(TDataSet* dataSet);
  TDataSet* DataSet() const { return dataSet_; }
  TFldTypeSet FieldTypeFilter() const { return types_; }
  void SetFieldTypeFilter(TFldTypeSet v);
  TFieldKinds FieldKindFilter() const { return kinds_; }
  void SetFieldKindFilter(TFieldKinds v);
  TField* GetSelectedField() const;
  std::string GetSelectedFieldNames() const;
  std::string GetFieldName(int index) const;
  void SetSelectedFieldNames(const std::string& names);
  std::function<void()> OnClick;

 private:
  void Fill();
  TField* FieldAt(int index) const;
  TFldTypeSet types_ = 0;
  TDataSet* dataSet_ = nullptr;
  TFieldKinds kinds_ = kDefaultFieldKinds;
};

class TKXFieldComboBox : public QComboBox {
 public:
  explicit TKXFieldComboBox(QWidget* parent = nullptr);
  void SetDataSet(TDataSet* dataSet);
  TFldTypeSet FieldTypeFilter() const { return types_; }
  void SetFieldTypeFilter(TFldTypeSet v);
  TFieldKinds FieldKindFilter() const { return kinds_; }
  void SetFieldKindFilter(TFieldKinds v);
  TField* GetSelectedField() const;
  std::string GetSelectedFieldName() const;
  std::string GetFieldName(int index) const;
  void SetSelectedFieldName(const std::string& name);
  std::function<void()> OnClick;

 private:
  void Fill();
  TField* FieldAt(int index) const;
  TFldTypeSet types_ = 0;
  TDataSet* dataSet_ = nullptr;
  TFieldKinds kinds_ = kDefaultFieldKinds;
};

class TKXInfoFieldListBox : public QListWidget {
 public:
  explicit TKXInfoFieldListBox(QWidget* parent = nullptr);
  void SetDataSetInfo(TKXDataSetInfo* info);
  TFldTypeSet FieldTypeFilter() const { return types_; }
  void SetFieldTypeFilter(TFldTypeSet v);
  std::string GetSelectedFieldNames() const;
  std::string GetFieldName(int index) const;
  std::function<void()> OnClick;

 private:
  void Fill();
  TFldTypeSet types_ = 0;
  TKXDataSetInfo* info_ = nullptr;
};

class TKXSysVarListBox : public QListWidget {
 public:
  explicit TKXSysVarListBox(QWidget* parent = nullptr) : QListWidget(parent) {}
  // Raises "无数据供应对象" without a supplier.
  void LoadSysVars(TBaseSupplyer* supplier = nullptr);
  std::string GetSysVarName() const;
};

class TKXSysVarComboBox : public QComboBox {
 public:
  explicit TKXSysVarComboBox(QWidget* parent = nullptr) : QComboBox(parent) {}
  void LoadSysVars(TBaseSupplyer* supplier = nullptr);
  std::string GetSysVarName() const;
};

class TKXReferInfoListView : public QTreeWidget {
 public:
  explicit TKXReferInfoListView(QWidget* parent = nullptr);
  // Raises the dictionary's error for a reference to a table it does not describe.
  void SetDataSetInfo(TKXDataSetInfo* info);
  // Raises "没选择的引用信息" without a selection.
  void GetSelectedReferInfo(TKXReferInfo& info) const;

 private:
  TKXDataSetInfo* info_ = nullptr;
};

class TKXIndexInfoComboBox : public QComboBox {
 public:
  explicit TKXIndexInfoComboBox(QWidget* parent = nullptr) : QComboBox(parent) {}
  void SetDataSetInfo(TKXDataSetInfo* info);

 private:
  TKXDataSetInfo* info_ = nullptr;
};

class TKXDataSetListBox : public QListWidget {
 public:
  explicit TKXDataSetListBox(QWidget* parent = nullptr) : QListWidget(parent) {}
  void SetDataSetInfoList(TKXDataSetInfoList* list);
  bool ShowTable() const { return showTable_; }
  void SetShowTable(bool v);
  bool ShowQuery() const { return showQuery_; }
  void SetShowQuery(bool v);
  // The filter masks and their direction; setting refills.
  void SetFilter(const std::vector<std::string>& masks, bool reverse);
  const std::vector<std::string>& FilterMasks() const { return masks_; }
  // The entry of an item.
  TKXDataSetInfo* InfoAt(int index) const;
  std::string Hint() const { return toolTip().toStdString(); }

 private:
  void Fill();
  TKXDataSetInfoList* list_ = nullptr;
  bool showTable_ = true, showQuery_ = true, reverse_ = false;
  std::vector<std::string> masks_;
};
