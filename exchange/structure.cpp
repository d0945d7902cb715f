#include "exchange/structure.h"

#include "base/fileenv.h"
#include "base/stream.h"
#include "data/dbtree.h"
#include "data/dictionary.h"
#include "db/field.h"

TStructureNode DescribeNode(TClientDS& node) {
  TStructureNode out;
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
    TKXFieldInfos& infos = node.Dictionary().InfoByName(node.DataSetName()).GetFieldInfos();
    for (int i = 0; i < infos.GetCount(); ++i) {
      const TKXFieldInfo& info = infos.FieldInfo(i);
      out.Fields.push_back({info.FieldName, info.DisplayName});
    }
  }
  return out;
}

void DescribeSubtree(TClientDS& node, std::vector<TStructureNode>& out) {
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
  TMemoryStream out;
  WriteStructure(out, DescribeTree(db));
  env.ReplaceFile(path, out.Bytes(), 0600);
}

TSubmissionStructure ReadDataSetStructure(TStream& stream) {
  TSubmissionStructure s;
  ReadStreamString(stream, s.DBName);
  const std::int32_t count = stream.ReadI32();
  for (std::int32_t i = 0; i < count; ++i) {
    TStructureNode n;
    ReadStreamString(stream, n.MasterAlias);
    ReadStreamString(stream, n.DataSetName);
    ReadStreamString(stream, n.AliasName);
    const std::int32_t fields = stream.ReadI32();
    for (std::int32_t k = 0; k < fields; ++k) {
      TStructureField f;
      ReadStreamString(stream, f.Name);
      ReadStreamString(stream, f.Label);
      n.Fields.push_back(std::move(f));
    }
    s.Nodes.push_back(std::move(n));
  }
  return s;
}

TSubmissionStructure ReadStructureFile(const std::string& path, TFileEnv& env) {
  TMemoryStream in(env.ReadFile(path));
  return ReadDataSetStructure(in);
}

TStructureTree ResolveStructureTree(const TSubmissionStructure& s) {
  TStructureTree t;
  const int n = static_cast<int>(s.Nodes.size());
  t.Parent.assign(static_cast<std::size_t>(n), -1);
  t.Children.resize(static_cast<std::size_t>(n));
  // Depth first in child order from `at`, without recursion (a long chain of records
  // must not exhaust the stack).
  auto find = [&](int from, const std::string& alias) {
    std::vector<int> stack{from};
    while (!stack.empty()) {
      const int at = stack.back();
      stack.pop_back();
      if (s.Nodes[static_cast<std::size_t>(at)].AliasName == alias) return at;
      const auto& kids = t.Children[static_cast<std::size_t>(at)];
      for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back(*it);
    }
    return -1;
  };
  for (int i = 0; i < n; ++i) {
    const std::string& master = s.Nodes[static_cast<std::size_t>(i)].MasterAlias;
    if (master.empty()) {
      t.Root = i;
      continue;
    }
    const int parent = t.Root < 0 ? -1 : find(t.Root, master);
    if (parent < 0) continue;
    t.Parent[static_cast<std::size_t>(i)] = parent;
    t.Children[static_cast<std::size_t>(parent)].push_back(i);
  }
  return t;
}
