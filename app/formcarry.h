#pragma once
// New rows of the electronic form take the carry-over of their table (the table's
// carry-over settings in the dictionary): when a row of a working copy is posted with a
// carried field still empty, a field that is counted up takes the largest value of the
// copy's other rows counted up by its step, or, in the first row, the field's minimum in
// the dictionary (or the step itself for a number without one); a carried field that is
// not counted up takes the value of the last row that has one. Link fields (the master's
// key in a detail) and the blank row are left alone, and so is every field the person
// filled. So a record started from nothing gets its number and its rows their sequence
// numbers without a cell for them.
//
// A number counted up is also past every number the table stores for the person (the
// master's: for anybody): his records that the user's browse conditions hide, and the
// records removed from the form but still stored, keep theirs, so a new row never takes
// the key of a stored record.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/variant.h"

class TBaseSupplyer;
class TClientDS;
class TDataSet;
class TKXCustomClientDataSet;
class TKXDataSetInfoList;

struct TCarryRule {
  std::string FieldName;
  bool CountUp = false;
  int Step = 1;
  Variant First;  // the first row's value of a counted-up field (empty: none)
};

// Fills the empty carried fields of the row being posted in copy from its other rows. A
// counted-up field also counts past storedLargest (when given): the largest value of the
// field among the stored records the new row must not meet.
void FillCarriedFields(TKXCustomClientDataSet& copy, const std::vector<TCarryRule>& rules,
                       const std::function<Variant(const std::string& field)>& storedLargest = {});

class TFormCarryOver {
 public:
  TFormCarryOver() = default;
  ~TFormCarryOver();
  TFormCarryOver(const TFormCarryOver&) = delete;
  TFormCarryOver& operator=(const TFormCarryOver&) = delete;

  // Hooks the working copies of the tree's root and its details (nodes without a working
  // copy or without carried fields are skipped). Raises nothing: unreadable settings
  // carry nothing.
  void Attach(TClientDS* root, TKXDataSetInfoList& dictionary, TBaseSupplyer& supplier);
  // Unhooks every copy.
  void Detach();

 private:
  struct THooked {
    TDataSet* copy;
    std::vector<TCarryRule> rules;
    TClientDS* node;
  };
  std::vector<std::unique_ptr<THooked>> hooked_;
};
