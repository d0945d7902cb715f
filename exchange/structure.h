#pragma once
// "DBSTRU.SCP": the description of a submission's database tree that travels with its
// tables (docs/formats/submission-structure.md). The database name, then one record per
// node in pre-order: the master's alias (empty for the root), the DataSetName naming the
// node's table file, the node's alias and its field names with display labels.
//
// Writing (generation):
//   WriteStructureFile(path, db, env);          // the whole file, replaced atomically
// Reading (receiving):
//   TSubmissionStructure s = ReadStructureFile(path);
//   TStructureTree tree = ResolveStructureTree(s);   // each record's parent, the root
#include <cstdint>
#include <string>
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

// Raises the stream's read error (EReadError) for a file that ends early or holds a
// count that runs past its end. A negative node or field count reads no records.
TSubmissionStructure ReadDataSetStructure(TStream& stream);
// Reads the file (EFOpenError when it cannot be read).
TSubmissionStructure ReadStructureFile(const std::string& path, TFileEnv& env);

// The tree the records describe, as the receiver rebuilds it: a record with an empty
// master alias becomes a root and the database's root (the last such record wins); any
// other record hangs under the first node, searched depth first in child order from the
// database's root at that moment, whose alias equals its master alias. A master alias
// that names no node read before leaves the record without a parent (Parent -1), a root
// of its own that no path from the database's root reaches.
struct TStructureTree {
  std::vector<int> Parent;                 // per record; -1 for none
  std::vector<std::vector<int>> Children;  // per record, in record order
  int Root = -1;                           // the database's root record, -1 when none
};
TStructureTree ResolveStructureTree(const TSubmissionStructure& s);
