/*
 * Keeps one field pointer bound to a stored field name and caches whether that field can be edited
 * now. Changes of name, active state or layout all rebind through UpdateField and SetField, which
 * refresh the cached state before asking the editor to reload. Only UpdateEditing changes
 * editing_, so Edit returns what the last refresh found.
 */
#include "controls/fielddatalink.h"

#include "base/dialogs.h"
#include "data/dictionary.h"

void TKXFieldDataLink::SetControlDataSource(TDataSource* source) {
  if (source == DataSource()) return;
  if (DataSourceFixed) throw EDatabaseError(kNotInGrid);
  SetDataSource(source);
}

void TKXFieldDataLink::SetFieldName(const std::string& name) {
  if (name == fieldName_) return;
  fieldName_ = name;
  UpdateField();
}

// Unbinds first, so a name that is not found leaves no field bound. Binding the same field again
// still passes through null and makes the editor reload.
void TKXFieldDataLink::UpdateField() {
  SetField(nullptr);
  if (Active() && !fieldName_.empty()) {
    TField* f = DataSet()->FindField(fieldName_);
    if (!f) {
      if (ControlName.empty()) DatabaseErrorFmt("Field '%s' not found", {fieldName_});
      DatabaseErrorFmt("%s: Field '%s' not found", {ControlName, fieldName_});
    }
    SetField(f);
  }
}

void TKXFieldDataLink::SetField(TField* field) {
  if (field_ == field) return;
  field_ = field;
  UpdateEditing();
  RecordChanged(nullptr);
}

void TKXFieldDataLink::UpdateEditing() {
  const bool value = TDataLink::Editing() && CanModify();
  if (value != editing_) {
    editing_ = value;
    modified_ = false;
    if (OnEditingChange) OnEditingChange();
  }
}

bool TKXFieldDataLink::Edit() {
  if (CanModify()) {
    try {
      TDataLink::Edit();
    } catch (...) {
      // Shown in the boxes of the dataset that would not edit.
      const TDataSet* ds = DataSet() ? DataSet() : field_->DataSet();
      HandleCurrentDataException(ds ? ds->Dialogs() : ConsoleDialogs());
    }
  }
  return editing_;
}

bool TKXFieldDataLink::CanModify() const { return !ReadOnly() && field_ && field_->CanModify(); }

void TKXFieldDataLink::Reset() { RecordChanged(nullptr); }

TCodeClass* TKXFieldDataLink::CodeClass() const {
  if (!field_) return nullptr;
  try {
    return FindFieldCodeClass(field_->FieldName());
  } catch (const std::exception&) {
    return nullptr;
  }
}

void TKXFieldDataLink::ActiveChanged() {
  UpdateField();
  if (OnActiveChange) OnActiveChange();
}

void TKXFieldDataLink::EditingChanged() { UpdateEditing(); }

// A null field stands for the whole record; changes to other fields are ignored. The flag is
// cleared after the handler, so a mark set while the editor reloads is dropped.
void TKXFieldDataLink::RecordChanged(TField* field) {
  if (field == nullptr || field == field_) {
    if (OnDataChange) OnDataChange();
    modified_ = false;
  }
}

void TKXFieldDataLink::LayoutChanged() { UpdateField(); }

void TKXFieldDataLink::UpdateData() {
  if (modified_) {
    if (field_ && OnUpdateData) OnUpdateData();
    // Cleared only after the handler returns: if the write throws, the text still counts as
    // modified.
    modified_ = false;
  }
}

void TKXFieldDataLink::FocusControl(TField* field) {
  if (field && field == field_ && OnFocusControl) OnFocusControl();
}
