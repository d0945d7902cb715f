/*
 * Fills list, combo and tree controls from a dataset, a data dictionary or a supplier, and turns
 * the row the user picked back into a field, a name or a description. A change of source or filter
 * empties the control and rebuilds its rows, so rows and source stay in step. Rows of dataset
 * fields carry a raw TField pointer and rows of dictionary tables an index into their list, while
 * dictionary fields and system variables are found again by their text. The sources are borrowed
 * and must outlive their use here.
 */
#include "controls/ui/pickers.h"

#include <QHeaderView>
#include <algorithm>

#include "base/stringlist.h"
#include "data/supplier.h"
#include "db/dataset.h"

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }
// Item data role for a row's link to its source: a TField pointer in the field list box, an
// integer list index in the dataset list box.
constexpr int kFieldRole = Qt::UserRole + 1;

// Undoes the QVariant::fromValue(static_cast<void*>(f)) of the Fill methods. Both sides must use
// void*, because value<void*>() on a variant holding an unrelated type gives null.
void* PtrOf(const QVariant& v) { return v.value<void*>(); }

}  // namespace

// ---- TKXFieldListBox ----

TKXFieldListBox::TKXFieldListBox(QWidget* parent) : QListWidget(parent) {}

void TKXFieldListBox::SetDataSet(TDataSet* dataSet) {
  if (dataSet == dataSet_) return;
  dataSet_ = dataSet;
  Fill();
}

void TKXFieldListBox::SetFieldTypeFilter(TFldTypeSet v) {
  if (v == types_) return;
  types_ = v;
  Fill();
}

void TKXFieldListBox::SetFieldKindFilter(TFieldKinds v) {
  if (v == kinds_) return;
  kinds_ = v;
  Fill();
}

// Makes one row per field that passes both filters, in the order FilterFields gives them. Without
// a dataset the list stays empty and OnClick is not called. With one, OnClick fires even if no
// field passed, so a handler must cope with a null GetSelectedField.
void TKXFieldListBox::Fill() {
  clear();
  if (!dataSet_) return;
  for (TField* f : FilterFields(*dataSet_, types_, kinds_)) {
    auto* item = new QListWidgetItem(Q(f->DisplayLabel()), this);
    item->setData(kFieldRole, QVariant::fromValue(static_cast<void*>(f)));
  }
  // The current row is set before OnClick runs, so the handler can already ask for the selection.
  if (count() > 0) setCurrentRow(0);
  if (OnClick) OnClick();
}

TField* TKXFieldListBox::FieldAt(int index) const {
  // currentRow() is -1 when nothing is current, so callers pass it unchecked and get null back.
  if (!dataSet_ || index < 0 || index >= count()) return nullptr;
  return static_cast<TField*>(PtrOf(item(index)->data(kFieldRole)));
}

TField* TKXFieldListBox::GetSelectedField() const {
  // In these two modes the current row need not be a selected one, so the first selected row from
  // the top is the answer. The other modes go by the current row.
  if (selectionMode() == QAbstractItemView::MultiSelection || selectionMode() == QAbstractItemView::ExtendedSelection) {
    for (int i = 0; i < count(); ++i)
      if (item(i)->isSelected()) return FieldAt(i);
    return nullptr;
  }
  return FieldAt(currentRow());
}

std::string TKXFieldListBox::GetSelectedFieldNames() const {
  if (selectionMode() == QAbstractItemView::MultiSelection || selectionMode() == QAbstractItemView::ExtendedSelection) {
    std::string out;
    for (int i = 0; i < count(); ++i)
      if (item(i)->isSelected()) {
        // The separator goes before every name but the first, and names follow row order, not
        // click order: rows NAME and CODE give "NAME;CODE".
        if (!out.empty()) out += ";";
        out += FieldAt(i)->FieldName();
      }
    return out;
  }
  TField* f = FieldAt(currentRow());
  return f ? f->FieldName() : std::string();
}

std::string TKXFieldListBox::GetFieldName(int index) const {
  TField* f = FieldAt(index);
  return f ? f->FieldName() : std::string();
}

void TKXFieldListBox::SetSelectedFieldNames(const std::string& names) {
  if (!dataSet_) return;
  if (selectionMode() == QAbstractItemView::MultiSelection || selectionMode() == QAbstractItemView::ExtendedSelection) {
    clearSelection();
    const std::vector<TField*> fields = dataSet_->GetFieldList(names);  // raises for a missing name
    // A named field that the filters hide has no row, so it is passed over without an error.
    for (int i = 0; i < count(); ++i)
      if (std::find(fields.begin(), fields.end(), FieldAt(i)) != fields.end()) item(i)->setSelected(true);
    return;
  }
  // Outside the multi-selection modes the whole string is one field name. An unknown name, or a
  // field the filters hide, leaves row at -1, which takes the current row away.
  TField* f = dataSet_->FindField(names);
  int row = -1;
  for (int i = 0; f && i < count(); ++i)
    if (FieldAt(i) == f) row = i;
  setCurrentRow(row);
}

// ---- TKXFieldComboBox ----

TKXFieldComboBox::TKXFieldComboBox(QWidget* parent) : QComboBox(parent) {}

void TKXFieldComboBox::SetDataSet(TDataSet* dataSet) {
  if (dataSet == dataSet_) return;
  dataSet_ = dataSet;
  Fill();
}

void TKXFieldComboBox::SetFieldTypeFilter(TFldTypeSet v) {
  if (v == types_) return;
  types_ = v;
  Fill();
}

void TKXFieldComboBox::SetFieldKindFilter(TFieldKinds v) {
  if (v == kinds_) return;
  kinds_ = v;
  Fill();
}

// The pointer goes into the combo's default user data, where itemData(index) in FieldAt finds it.
// As in the list box, OnClick fires for a dataset with no matching field but not when the dataset
// is null.
void TKXFieldComboBox::Fill() {
  clear();
  if (!dataSet_) return;
  for (TField* f : FilterFields(*dataSet_, types_, kinds_))
    addItem(Q(f->DisplayLabel()), QVariant::fromValue(static_cast<void*>(f)));
  setCurrentIndex(count() > 0 ? 0 : -1);
  if (OnClick) OnClick();
}

TField* TKXFieldComboBox::FieldAt(int index) const {
  if (!dataSet_ || index < 0 || index >= count()) return nullptr;
  return static_cast<TField*>(PtrOf(itemData(index)));
}

TField* TKXFieldComboBox::GetSelectedField() const { return FieldAt(currentIndex()); }

std::string TKXFieldComboBox::GetSelectedFieldName() const {
  TField* f = GetSelectedField();
  return f ? f->FieldName() : std::string();
}

std::string TKXFieldComboBox::GetFieldName(int index) const {
  TField* f = FieldAt(index);
  return f ? f->FieldName() : std::string();
}

void TKXFieldComboBox::SetSelectedFieldName(const std::string& name) {
  if (!dataSet_) return;
  TField* f = dataSet_->FindField(name);
  if (!f) return;  // no such field: the selection stays
  // A field that exists but is filtered out leaves -1 and so empties the selection, unlike an
  // unknown name, which keeps it.
  int index = -1;
  for (int i = 0; i < count(); ++i)
    if (FieldAt(i) == f) index = i;
  setCurrentIndex(index);
}

// ---- TKXInfoFieldListBox ----

TKXInfoFieldListBox::TKXInfoFieldListBox(QWidget* parent) : QListWidget(parent) {}

void TKXInfoFieldListBox::SetDataSetInfo(TKXDataSetInfo* info) {
  if (info == info_) return;
  info_ = info;
  Fill();
}

void TKXInfoFieldListBox::SetFieldTypeFilter(TFldTypeSet v) {
  if (v == types_) return;
  types_ = v;
  Fill();
}

void TKXInfoFieldListBox::Fill() {
  clear();
  if (!info_) return;
  const TKXFieldInfos& fields = info_->GetFieldInfos();
  for (const auto& f : fields.Items)
    if (InFldTypeSet(types_, f.FieldType)) addItem(Q(f.DisplayName));
  if (count() > 0) setCurrentRow(0);
  if (OnClick) OnClick();
}

// The rows keep no link but their text, so the display name is looked up in the dictionary again.
// Display names must be unique within a table for each row to give its own field.
std::string TKXInfoFieldListBox::GetFieldName(int index) const {
  if (!info_ || index < 0 || index >= count()) return {};
  TKXFieldInfo f;
  info_->GetFieldInfos().GetFieldInfoByDisplayName(item(index)->text().toStdString(), f);
  return f.FieldName;
}

std::string TKXInfoFieldListBox::GetSelectedFieldNames() const {
  if (selectionMode() == QAbstractItemView::MultiSelection || selectionMode() == QAbstractItemView::ExtendedSelection) {
    std::string out;
    for (int i = 0; i < count(); ++i)
      if (item(i)->isSelected()) {
        if (!out.empty()) out += ";";
        out += GetFieldName(i);
      }
    return out;
  }
  return GetFieldName(currentRow());
}

// ---- system variables ----

namespace {
// A null supplier means the one GetSupplyer returns. The sort compares std::string values, so it
// is case-sensitive and puts "Z" before "a".
std::vector<std::string> SortedSysVars(TBaseSupplyer* supplier) {
  TBaseSupplyer& s = supplier ? *supplier : GetSupplyer();
  std::vector<std::string> names;
  s.GetSysVarNames(names);
  std::sort(names.begin(), names.end());
  return names;
}
}  // namespace

void TKXSysVarListBox::LoadSysVars(TBaseSupplyer* supplier) {
  // The names are fetched before clear(), so an error from the supplier leaves the old rows in
  // place.
  const std::vector<std::string> names = SortedSysVars(supplier);
  clear();
  for (const auto& n : names) addItem(Q(n));
}

std::string TKXSysVarListBox::GetSysVarName() const {
  // An item can be current without being selected, so both are checked before its text counts as a
  // choice.
  return currentItem() && currentItem()->isSelected() ? currentItem()->text().toStdString() : std::string();
}

void TKXSysVarComboBox::LoadSysVars(TBaseSupplyer* supplier) {
  const std::vector<std::string> names = SortedSysVars(supplier);
  clear();
  for (const auto& n : names) addItem(Q(n));
  // QComboBox makes the first item added to an empty box current. Resetting to -1 keeps
  // GetSysVarName empty until a choice is made.
  setCurrentIndex(-1);
}

std::string TKXSysVarComboBox::GetSysVarName() const {
  return currentIndex() >= 0 ? currentText().toStdString() : std::string();
}

// ---- TKXReferInfoListView ----

TKXReferInfoListView::TKXReferInfoListView(QWidget* parent) : QTreeWidget(parent) {
  setRootIsDecorated(false);
  setHeaderLabels({"参与字段", "被引用的库名", "被引用字段", "被引用库索引名"});
  header()->setSectionResizeMode(QHeaderView::ResizeToContents);
}

void TKXReferInfoListView::SetDataSetInfo(TKXDataSetInfo* info) {
  if (info == info_) return;
  // Row i must stay reference i, because GetSelectedReferInfo uses the row's position as the
  // reference index. Sorting would move rows and break that match.
  setSortingEnabled(false);
  info_ = info;
  clear();
  if (!info) return;
  TKXReferInfos& refers = info->GetReferInfos();
  for (int i = 0; i < refers.GetCount(); ++i) {
    TKXReferInfo r;
    refers.GetReferInfo(i, r);
    std::string names, referNames;
    info->GetFieldInfos().GetDisplayNames(r.FieldNames, names);
    // The referenced fields get their display names from the other table's description, so that
    // table must be in the same dictionary list.
    TKXDataSetInfo& referred = info->List()->InfoByName(r.ReferTable);
    referred.GetFieldInfos().GetDisplayNames(r.ReferFields, referNames);
    auto* item = new QTreeWidgetItem(this);
    item->setText(0, Q(names));
    item->setText(1, Q(referred.TableTitle()));
    item->setText(2, Q(referNames));
    item->setText(3, Q(r.ReferIndex));
  }
}

void TKXReferInfoListView::GetSelectedReferInfo(TKXReferInfo& info) const {
  QTreeWidgetItem* item = currentItem();
  if (!item || !info_) throw Exception("没选择的引用信息");
  info_->GetReferInfos().GetReferInfo(indexOfTopLevelItem(item), info);
}

// ---- TKXIndexInfoComboBox ----

void TKXIndexInfoComboBox::SetDataSetInfo(TKXDataSetInfo* info) {
  // There is no early return for an unchanged description here, so passing the same one again
  // reloads the entries.
  info_ = info;
  clear();
  if (!info) return;
  const TKXFieldInfos& fields = info->GetFieldInfos();
  std::string keys;
  fields.GetKeyFields(keys);
  // The primary key, if there is one, takes row 0 and shifts the rest: indexes.Items[0] is then at
  // row 1, and at row 0 in a table without a key.
  if (!keys.empty()) {
    std::string names;
    fields.GetDisplayNames(keys, names);
    addItem(Q("主索引 -- " + names));
  }
  TKXIndexInfos& indexes = info->GetIndexInfos();
  for (const auto& ix : indexes.Items) {
    std::string names;
    fields.GetDisplayNames(ix.IndexFields, names);
    addItem(Q(ix.IndexName + " -- " + names));
  }
  setCurrentIndex(-1);
}

// ---- TKXDataSetListBox ----

void TKXDataSetListBox::SetDataSetInfoList(TKXDataSetInfoList* list) {
  if (list == list_) return;
  list_ = list;
  Fill();
}

void TKXDataSetListBox::SetShowTable(bool v) {
  if (v == showTable_) return;
  showTable_ = v;
  Fill();
}

void TKXDataSetListBox::SetShowQuery(bool v) {
  if (v == showQuery_) return;
  showQuery_ = v;
  Fill();
}

void TKXDataSetListBox::SetFilter(const std::vector<std::string>& masks, bool reverse) {
  masks_ = masks;
  reverse_ = reverse;
  Fill();
}

// Filtering makes row numbers differ from list positions: if entry 0 is hidden, row 0 may hold
// index 1. The stored index is used for that reason, and it holds only while the list keeps its
// order.
TKXDataSetInfo* TKXDataSetListBox::InfoAt(int index) const {
  if (!list_ || index < 0 || index >= count()) return nullptr;
  return &list_->GetInfo(item(index)->data(kFieldRole).toInt());
}

void TKXDataSetListBox::Fill() {
  clear();
  if (!list_) return;
  std::vector<TDataSetListEntry> entries;
  // One entry is added per list position, none skipped, so the Index of a shown item can later go
  // straight to GetInfo.
  for (int i = 0; i < list_->GetCount(); ++i) {
    TKXDataSetInfo& info = list_->GetInfo(i);
    entries.push_back({info.TableName(), info.TableTitle(), info.IsQuery()});
  }
  const std::vector<TDataSetListItem> shown = FilterDataSetList(entries, showTable_, showQuery_, masks_, reverse_);
  for (const auto& s : shown) {
    auto* item = new QListWidgetItem(Q(s.Title), this);
    item->setData(kFieldRole, s.Index);
  }
  // The tooltip is also the storage for the hint text: Hint() reads it back. It is built last
  // because count() must already be the number of rows shown.
  setToolTip(Q(DataSetListHint(list_->GetCount(), count(), masks_, reverse_)));
}
