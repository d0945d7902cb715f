#pragma once
// "DBSTRU.SCP": the description of a submission's database tree that travels with its
// tables (docs/formats/submission-structure.md). The database name, then one record per
// node in pre-order: the master's alias (empty for the root), the DataSetName naming the
// node's table file, the node's alias and its field names with display labels.
//
// Writing (generation):
//   WriteStructureFile(path, db, env);          // the whole file, replaced atomically
// Reading (receiving):
//   TSubmissionStructure s = ReadStructureFile(path, env);
//   TStructureTree tree = ResolveStructureTree(s);   // each record's parent, the root
// or, checking each record as it comes (a receiver refuses a bad file at its first bad
// record): TStructureResolver with TStructureReadCheck::OnNode.
#include <climits>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

class TClientDS;
class TRootDB;
class TStream;
class TFileEnv;

struct TStructureField {
  std::string Name;
  std::string Label;
  bool operator==(const TStructureField&) const = default;
};

struct TStructureNode {
  std::string MasterAlias;  // empty only for a root
  std::string DataSetName;
  std::string AliasName;
  std::vector<TStructureField> Fields;
};

struct TSubmissionStructure {
  std::string DBName;
  std::vector<TStructureNode> Nodes;  // pre-order: a master precedes its details
};

// ---- writing

// The node's record: its fields are the data fields of its readable dataset when the node
// is active (name and display label, calculated and lookup fields left out), otherwise the
// field descriptions of its table in the dictionary (name and display name).
TStructureNode DescribeNode(TClientDS& node);
// The records of node and its subtree in pre-order.
void DescribeSubtree(TClientDS& node, std::vector<TStructureNode>& out);
// The structure of the whole tree (the database name and every node).
TSubmissionStructure DescribeTree(TRootDB& db);

// The node's record, then those of its children in order, recursively.
void WriteDataSetStructure(TClientDS& node, TStream& stream);
void WriteStructure(TStream& stream, const TSubmissionStructure& s);
// Writes the structure of db to path through env (atomic replacement, new file mode 0600).
void WriteStructureFile(const std::string& path, TRootDB& db, TFileEnv& env);

// ---- reading

// What a reader checks as it goes: a node count above MaxNodes raises "数据结构文件中的数据库
// 过多" before any record is read, and OnNode sees each record as soon as it is read (it may
// raise to stop the reading there).
struct TStructureReadCheck {
  std::int32_t MaxNodes = INT32_MAX;
  std::function<void(const TStructureNode&)> OnNode;
};

// Raises the stream's read error (EReadError) for a file that ends early or holds a
// count that runs past its end. A negative node or field count reads no records.
TSubmissionStructure ReadDataSetStructure(TStream& stream, const TStructureReadCheck& check = {});
// Reads the file (EFOpenError when it cannot be read).
TSubmissionStructure ReadStructureFile(const std::string& path, TFileEnv& env, const TStructureReadCheck& check = {});

// The tree the records describe, as the receiver rebuilds it: a record with an empty
// master alias becomes a root and the database's root (the last such record wins); any
// other record hangs under the node of the database's root's tree at that moment whose
// alias equals its master alias (of two such nodes the one read first). A master alias
// that names no node read before leaves the record without a parent (Parent -1), a root
// of its own that no path from the database's root reaches.
struct TStructureTree {
  std::vector<int> Parent;                 // per record; -1 for none
  std::vector<std::vector<int>> Children;  // per record, in record order
  std::vector<int> Depth;                  // per record: levels below its root (0 for a root)
  int Root = -1;                           // the database's root record, -1 when none
};

// Builds the tree record by record, in file order, in time linear in the records: each
// master is found through a map of the aliases under the database's current root.
class TStructureResolver {
 public:
  // Places the next record.
  void Add(const TStructureNode& n);
  // Whether the record added last repeats the alias of a node under the current root
  // (aliases are unique in a tree; the repeated one can never be found as a master).
  bool RepeatsAlias() const { return repeats_; }
  const TStructureTree& Tree() const { return tree_; }
  TStructureTree Take() { return std::move(tree_); }

 private:
  TStructureTree tree_;
  std::unordered_map<std::string, int> aliases_;  // the current root's tree
  bool repeats_ = false;
};
TStructureTree ResolveStructureTree(const TSubmissionStructure& s);
