#pragma once
// The reference combo box's work on data, free of any window system: which fields of the
// reference a box edits, the candidate list of the referenced table, and completing the
// later referring fields from the chosen row.

#include <memory>
#include <string>
#include <vector>

#include "base/variant.h"

class TDataSet;
class TDataSource;
class TField;

inline constexpr const char* kReferFieldMissing = "关联字段未找到";

// The fields a box edits, from the reference's referring fields, the box's data field
// and the referenced table's index (or key) fields, all ';' lists.
struct TReferPrefixes {
  std::vector<std::string> Referring;  // the referring fields in order
  int DataPos = -1;                    // the data field among them; -1 when absent
  std::string LocalPrefix;             // referring fields up to the data field
  std::string ReferPrefix;             // as many index fields
  std::string TargetField;             // the index field that matches the data field
};
TReferPrefixes ComputeReferPrefixes(const std::string& referFieldNames, const std::string& dataField,
                                    const std::string& indexFields);

// Whether two sets of master values are the same: both empty or both not, and element
// by element for arrays, both null or equal.
bool SameMasterValues(const Variant& a, const Variant& b);

// The candidate list: for each row of the dataset from its current row to its end, the
// text of the meaning expression (zeros shown) and the row's value of valueField. With
// skipRepeats a value already listed is skipped; with blank an empty first item and
// value. Sorted lists insert each item in text order, and the value at the same place.
// Raises kReferFieldMissing when the dataset lacks valueField, and the expression
// language's error for a meaning expression that does not parse.
void FillReferList(TDataSet& dataSet, bool blank, std::vector<std::string>& items, bool skipRepeats,
                   const std::string& valueField, const std::string& meanExpr, std::vector<Variant>& values,
                   bool sorted = false);

// After the box stored its value: when the referenced table has a row whose referenced
// fields equal all referring fields, nothing more; otherwise the row whose ReferPrefix
// fields equal the LocalPrefix fields gives the referenced fields after the prefix, copied
// into the referring fields after the data field; without such a row the data field and
// every referring field after it become null.
void CompleteReference(TDataSet& edited, TDataSet& referenced, const TReferPrefixes& prefixes,
                       const std::string& referFields);

// The state of a reference combo box bound to one field of an edited dataset: the
// reference it edits (from the data dictionary), the referenced table it opened and the
// candidate list of the current master values.
class TReferBoxModel {
 public:
  TReferBoxModel();
  ~TReferBoxModel();
  TReferBoxModel(const TReferBoxModel&) = delete;
  TReferBoxModel& operator=(const TReferBoxModel&) = delete;

  std::string ReferFieldNames;   // ';' list of this table's referring fields
  std::string ReferMeanExprStr;  // meaning expression over the referenced table
  bool Sorted = false;
  // The source of the edited dataset that the box is bound to. The referenced table is
  // made its detail through the supplier, so that it holds only the rows whose leading
  // index fields equal the referring fields before the data field. Without one the model
  // links the referenced table to a source of its own over the field's dataset.
  TDataSource* MasterSource = nullptr;

  // Finds the reference of the field's table whose referring fields equal ReferFieldNames
  // (raises "%s 库中没有参与字段为 %s 的引用定义" when there is none), works out the
  // prefixes and fills the list. Nothing without a field or with an empty text.
  void Rebuild(TField* field);
  bool Built() const { return built_; }
  TField* Field() const { return field_; }
  const TReferPrefixes& Prefixes() const { return prefixes_; }
  const std::string& ReferTable() const { return referTable_; }
  const std::string& ReferFields() const { return referFields_; }
  // The referenced table (opened on first need; owned).
  TDataSet& Referenced();

  // Fills the list again when the master values (the referring fields before the data
  // field) changed since the last fill; true when it did. The list holds the rows of the
  // referenced table's master range.
  bool Refill();
  const std::vector<std::string>& Items() const { return items_; }
  const std::vector<Variant>& Values() const { return values_; }
  // The item of the field's current value after a refill; -1 for an empty value or a
  // value not in the list.
  int DisplayIndex();
  // Stores the value of item `selected` (-1 or the blank item: null) and completes the
  // later referring fields.
  void WriteBack(int selected);

 private:
  void OpenReferenced();
  TField* field_ = nullptr;
  bool built_ = false;
  TReferPrefixes prefixes_;
  std::string referTable_, referFields_, referIndex_, indexFields_;
  std::unique_ptr<TDataSource> ownSource_;
  std::unique_ptr<TDataSet> referenced_;
  Variant master_;
  std::vector<std::string> items_;
  std::vector<Variant> values_;
};
