#pragma once
// One person's records in the tables of a database tree, as they are stored and as the
// user's view shows them. The view is what the tables' guards show him (his browse
// conditions in force, data/dictrights.h); the stored records are the supplier's, whatever
// he may see. A person's records in a node are those linked to his records of the node's
// master through the node's link fields, at every level; a node without link fields, at
// whatever level, takes the records its table's reference to the root's table ties to him,
// and a node tied by neither holds no record of his (whose its records are cannot be told),
// nor do the lists linked to it.
//
// The form, 删除, 接收报送 and 生成报送 work on what the user sees of a person: with these
// counts they refuse what would remove, or leave out, records he does not see.
//
// Threads: main thread only, as the supplier.
#include <string>
#include <vector>

#include "base/variant.h"

class TClientDS;

// The person's records of one node's table.
struct TPersonTableRecords {
  std::string Title;  // the node's title (its alias)
  std::string Table;  // its table
  int Stored = 0;     // stored records of the person
  int Shown = 0;      // of them, those the user's view shows
};

// How a node's records are tied to the person: the node's link fields (Detail) and the
// fields of its master's records they hold (Master); for a node without link fields, at
// whatever level, its table's reference to the root's table: the reference's fields
// (Detail) and the root table's fields they hold (Master, ToRoot set). A node tied by
// neither has both lists empty.
struct TMasterLink {
  std::vector<std::string> Detail, Master;
  bool ToRoot = false;  // Master names fields of the root's records, not of the master's
};
TMasterLink MasterLinkOf(TClientDS& node);

// The key fields of the root's table, by the dictionary (';' list).
std::string PersonKeyFields(TClientDS& root);
// The key of the record the root's dataset stands on (empty when it stands on none).
std::vector<Variant> CurrentPersonKey(TClientDS& root);

// For each node below the root, in tree order, the records of the person of that key.
// Opens its own datasets: the tree's datasets do not move.
std::vector<TPersonTableRecords> CountPersonRecords(TClientDS& root, const std::vector<Variant>& personKey);
// The title of the first node whose table stores records of the person that his view does
// not show, among the counts (empty: none).
std::string FirstHidden(const std::vector<TPersonTableRecords>& counts);

// Whether the user's view of the root's table shows the person of that key.
bool PersonShown(TClientDS& root, const std::vector<Variant>& personKey);

// The people stored in the root's table other than the one of that key (empty: any), and
// how many of them the user's view shows.
struct TOtherPeople {
  int Stored = 0;
  int Shown = 0;
};
TOtherPeople CountOtherPeople(TClientDS& root, const std::vector<Variant>& personKey);

class TBaseSupplyer;

// Whether a is the larger of two values of one field (numbers by value, texts by their
// characters); every value is larger than a null b.
bool LargerValue(const Variant& a, const Variant& b);
// The largest value of the field among the stored records of the node's table that a new
// row of its working copy must not meet: the person's (those its link to the root, or its
// table's reference to the root's table, ties to the person of the root's working copy),
// or, for the root itself, every record; whatever the user's view hides. Nothing when
// there is none, or when the table cannot be read.
Variant LargestStoredValue(TClientDS& node, TBaseSupplyer& supplier, const std::string& field);
