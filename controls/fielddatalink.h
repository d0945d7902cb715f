#pragma once
// The link from one field editor to one field of the dataset behind a data source. It
// binds the field by name while the source is active, says whether the editor may change
// the field, and tells the editor (through its handlers) when to reload, write back or
// switch between read-only and writable.

#include <functional>
#include <string>

#include "db/dataset.h"

class TCodeClass;

// Raised for a setting a grid copy cannot take, and for a change the fixed data source of
// a grid copy does not allow.
inline constexpr const char* kNotReplicatable = "Control cannot be used in a DBCtrlGrid";
inline constexpr const char* kNotInGrid = "Operation not allowed in a DBCtrlGrid";

class TKXFieldDataLink : public TDataLink {
 public:
  TKXFieldDataLink() = default;

  TField* Field() const { return field_; }
  const std::string& FieldName() const { return fieldName_; }
  // A different name is stored and the field bound again.
  void SetFieldName(const std::string& name);
  // The control's name in "field not found" messages.
  std::string ControlName;
  // Set while a grid paints copies of the control: the grid's data source is fixed.
  bool DataSourceFixed = false;
  // The control's own DataSource setter: while the source is fixed another source is
  // refused with kNotInGrid (the same source again is no change).
  void SetControlDataSource(TDataSource* source);

  // The dataset is editing and the field may be changed through the link.
  bool Editing() const { return editing_; }
  bool Modified() const { return modified_; }
  void Modified(bool v) { modified_ = v; }
  void MarkModified() { modified_ = true; }
  // Puts the dataset into edit state when the field may be changed; an error there is
  // shown through the data exception handler. Returns Editing().
  bool Edit();
  // Not read-only, a field bound, and the field can be modified.
  bool CanModify() const;
  // The editor reloads its text as for a record change.
  void Reset();
  // The code dictionary of the bound field (looked up on every call), or nullptr.
  TCodeClass* CodeClass() const;

  std::function<void()> OnDataChange;
  std::function<void()> OnEditingChange;
  std::function<void()> OnUpdateData;
  std::function<void()> OnActiveChange;
  // Asked to move the focus to the editor; true when it took it.
  std::function<bool()> OnFocusControl;

 protected:
  void ActiveChanged() override;
  void EditingChanged() override;
  void RecordChanged(TField* field) override;
  void LayoutChanged() override;
  void UpdateData() override;
  void FocusControl(TField* field) override;

 private:
  void UpdateField();
  void SetField(TField* field);
  void UpdateEditing();

  TField* field_ = nullptr;
  std::string fieldName_;
  bool editing_ = false;
  bool modified_ = false;
};
