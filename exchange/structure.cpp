/*
 * Flattens a database tree into records, stores them in a stream, and rebuilds the tree from them.
 * DescribeTree collects the records, WriteStructure stores them, ReadDataSetStructure reads them
 * back and TStructureResolver finds the parents. No parent index is stored, only the master's
 * alias, so a master must come before its details. WriteNode and the reader must keep the same
 * order of values, as nothing in the stream names them.
 */
#include "exchange/structure.h"

#include "base/fileenv.h"
#include "base/stream.h"
#include "data/dbtree.h"
#include "data/dictionary.h"
#include "db/field.h"

TStructureNode DescribeNode(TClientDS& node) {
  TStructureNode out;
  // Without a parent the alias stays empty, which is what marks a root for the resolver.
  if (node.Parent()) out.MasterAlias = node.Parent()->AliasName();
  out.DataSetName = node.DataSetName();
  out.AliasName = node.AliasName();
  TDataSet* ds = node.GetDataSet();
  if (node.Active() && ds) {
    for (int i = 0; i < ds->FieldCount(); ++i) {
      const TField* f = ds->Fields()[i];
      if (f->FieldKind() == fk::fkData) out.Fields.push_back({f->FieldName(), f->DisplayLabel()});
    }
  } else {
    // Looked up by table name, since a node's alias may differ from it.
    TKXFieldInfos& infos = node.Dictionary().InfoByName(node.DataSetName()).GetFieldInfos();
    for (int i = 0; i < infos.GetCount(); ++i) {
      const TKXFieldInfo& info = infos.FieldInfo(i);
      out.Fields.push_back({info.FieldName, info.DisplayName});
    }
  }
  return out;
}

void DescribeSubtree(TClientDS& node, std::vector<TStructureNode>& out) {
  // Added before the children are visited: the resolver finds only masters it has already seen.
  out.push_back(DescribeNode(node));
  for (int i = 0; i < node.GetChildCount(); ++i) DescribeSubtree(*node.GetChild(i), out);
}

TSubmissionStructure DescribeTree(TRootDB& db) {
  TSubmissionStructure s;
  s.DBName = db.DBName();
  if (db.Root()) DescribeSubtree(*db.Root(), s.Nodes);
  return s;
}

namespace {

void WriteNode(TStream& stream, const TStructureNode& n) {
  WriteStreamString(stream, n.MasterAlias);
  WriteStreamString(stream, n.DataSetName);
  WriteStreamString(stream, n.AliasName);
  stream.WriteI32(static_cast<std::int32_t>(n.Fields.size()));
  for (const auto& f : n.Fields) {
    WriteStreamString(stream, f.Name);
    WriteStreamString(stream, f.Label);
  }
}

}  // namespace

// Writes records only. ReadDataSetStructure also expects the database name and the node count in
// front.
void WriteDataSetStructure(TClientDS& node, TStream& stream) {
  WriteNode(stream, DescribeNode(node));
  for (int i = 0; i < node.GetChildCount(); ++i) WriteDataSetStructure(*node.GetChild(i), stream);
}

void WriteStructure(TStream& stream, const TSubmissionStructure& s) {
  WriteStreamString(stream, s.DBName);
  stream.WriteI32(static_cast<std::int32_t>(s.Nodes.size()));
  for (const auto& n : s.Nodes) WriteNode(stream, n);
}

void WriteStructureFile(const std::string& path, TRootDB& db, TFileEnv& env) {
  // The whole content is built in memory first, so an error while describing the tree leaves the
  // file untouched.
  TMemoryStream out;
  WriteStructure(out, DescribeTree(db));
  env.ReplaceFile(path, out.Bytes(), 0600);
}

TSubmissionStructure ReadDataSetStructure(TStream& stream, const TStructureReadCheck& check) {
  TSubmissionStructure s;
  ReadStreamString(stream, s.DBName);
  const std::int32_t count = stream.ReadI32();
  // A count equal to MaxNodes passes; so does a negative one, and the loop then does not run.
  if (count > check.MaxNodes)
    throw Exception("数据结构文件中的数据库过多（" + std::to_string(count) + "个，最多" +
                    std::to_string(check.MaxNodes) + "个）");
  for (std::int32_t i = 0; i < count; ++i) {
    TStructureNode n;
    ReadStreamString(stream, n.MasterAlias);
    ReadStreamString(stream, n.DataSetName);
    ReadStreamString(stream, n.AliasName);
    const std::int32_t fields = stream.ReadI32();
    // Nothing is reserved from the count, so a huge one fails at the end of the data instead of
    // allocating.
    for (std::int32_t k = 0; k < fields; ++k) {
      TStructureField f;
      ReadStreamString(stream, f.Name);
      ReadStreamString(stream, f.Label);
      n.Fields.push_back(std::move(f));
    }
    // Must run before the move below, which empties n.
    if (check.OnNode) check.OnNode(n);
    s.Nodes.push_back(std::move(n));
  }
  return s;
}

TSubmissionStructure ReadStructureFile(const std::string& path, TFileEnv& env, const TStructureReadCheck& check) {
  TMemoryStream in(env.ReadFile(path));
  return ReadDataSetStructure(in, check);
}

void TStructureResolver::Add(const TStructureNode& n) {
  const int i = static_cast<int>(tree_.Parent.size());
  int parent = -1;
  repeats_ = false;
  if (n.MasterAlias.empty()) {
    // A new database root: the records before it are out of its reach.
    tree_.Root = i;
    aliases_.clear();
  } else if (tree_.Root >= 0) {
    const auto at = aliases_.find(n.MasterAlias);
    if (at != aliases_.end()) parent = at->second;
  }
  tree_.Parent.push_back(parent);
  tree_.Children.emplace_back();
  // The parent was added earlier, so its depth is already final.
  tree_.Depth.push_back(parent < 0 ? 0 : tree_.Depth[static_cast<std::size_t>(parent)] + 1);
  if (parent >= 0) tree_.Children[static_cast<std::size_t>(parent)].push_back(i);
  // A record without a parent stays out of the map, so its own details find no master either.
  // emplace keeps the first holder of an alias and reports a repeat.
  if (parent >= 0 || tree_.Root == i) repeats_ = !aliases_.emplace(n.AliasName, i).second;
}

TStructureTree ResolveStructureTree(const TSubmissionStructure& s) {
  TStructureResolver r;
  for (const TStructureNode& n : s.Nodes) r.Add(n);
  return r.Take();
}
