#pragma once
// The full report as the electronic form loads it: a TFullReport whose form lists, after
// every load, the cells the person may type into. Each such cell edits one field and is
// known by its cell key:
//
//   <form page index> "<" <field reference> ">" <dataset title>     e.g. 2<A01__A0101>基本情况
//
// The title is the AliasName of the tree node the field belongs to. A field reference
// holding a carriage return describes a reference cell: its first line is a ';' list of
// field names (the first is the data field), its second line the meaning expression.
//
// The list is ordered by form page, then by the cell's top edge, then by its left edge.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "report/fullreport.h"

class TClientDS;
class TCell;

// The key of a cell; SplitCellKey reads its three parts back (split at the first "<" and
// the first ">"), false when "<" does not stand before ">" or the page is no number.
std::string MakeCellKey(int pageIndex, const std::string& title, const std::string& fieldRef);
bool SplitCellKey(const std::string& key, int& pageIndex, std::string& title, std::string& fieldRef);

class TEditFullReportForm : public TFullReportForm {
 public:
  TEditFullReportForm(TEasyReport* report, int pageWidth, int pageHeight);
  std::string_view ClassName() const override { return "TEditFullReportForm"; }

  int EditCellCount() const { return static_cast<int>(cells_.size()); }
  const std::string& EditCellKeys(int i) const { return cells_.at(static_cast<std::size_t>(i)).first; }
  TCell* EditCellObjects(int i) const { return cells_.at(static_cast<std::size_t>(i)).second; }

  // Lists the editable cells of every form page from scratch. An expression that does not
  // compile raises (the load fails).
  void BuildEditCells();

  void Clear() override;
  void LoadFromStream(TStream& s) override;

 private:
  void AddEditCell(TCell& cell, int formPage);
  std::vector<std::pair<std::string, TCell*>> cells_;
};

class TEditFullReport : public TFullReport {
 public:
  std::string_view ClassName() const override { return "TEditFullReport"; }
  TEditFullReportForm& EditForm() { return static_cast<TEditFullReportForm&>(Form()); }

 protected:
  std::unique_ptr<TReportForm> CreateForm(int pageWidth, int pageHeight) override;
  friend class TEasyReport;
};

// Loads the full report of that name from the report table (request 111) over the tree
// of root (when given). Raises "没有找到名称为<name>的报表" when there is no such row and
// "<name>指明的报表不是全息表" when its type is not 200; a damaged stream or an expression
// that does not compile reaches the caller, nothing is kept.
std::unique_ptr<TEditFullReport> LoadEditFullReport(const std::string& name, TClientDS* root);
