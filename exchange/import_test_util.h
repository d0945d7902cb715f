#pragma once
// What the import tests share: a received tree of in-memory tables standing for the
// tables of a package, the columns of its people and education, the maps as text, and a
// user interface answering from a script.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "data/dbtree.h"
#include "data/dbtree_test_fixture.h"
#include "db/clientdataset.h"
#include "exchange/import.h"
#include "exchange/maps.h"
#include "exchange/receive_test_util.h"

namespace import_test {

struct Col {
  const char* name;
  TFieldType type;
  int size = 0;
  const char* label = "";
};

// A received tree: bare nodes over in-memory tables, as the receive builds over the
// tables of a package.
class ReceivedTree {
 public:
  TClientDS* Add(TClientDS* parent, const std::string& alias, const std::string& table, const std::vector<Col>& cols,
                 const std::vector<std::vector<Variant>>& rows, bool withSeq = true) {
    TClientDS* node;
    if (parent) {
      node = TClientDS::Create(*parent);
      parent->AddChild(node);
    } else {
      root_ = TClientDS::Create();
      node = root_.get();
    }
    TDataSetNode values;
    values.DataSetName = table;
    values.AliasName = alias;
    node->SetNodeValues(values, "");
    auto ds = std::make_unique<TKXClientDataSet>();
    if (withSeq) ds->FieldDefs().Add("SAAA", ftAutoInc);
    for (const Col& c : cols) ds->FieldDefs().Add(c.name, c.type, c.size);
    ds->CreateDataSet();
    for (const Col& c : cols)
      if (*c.label) ds->FieldByName(c.name)->SetDisplayLabel(c.label);
    for (const auto& r : rows) {
      std::vector<Variant> values;
      if (withSeq) values.push_back(Variant::Null());
      values.insert(values.end(), r.begin(), r.end());
      ds->AppendRecord(values);
    }
    node->SetDataSet(std::move(ds));
    return node;
  }
  TClientDS* Root() const { return root_.get(); }

 private:
  std::unique_ptr<TClientDS> root_;
};

// The unit is in every package row: the local rules refuse a person without one.
inline const std::vector<Col> kA01 = {
    {"A01__A0100", ftString, 10}, {"A01__A0101", ftString, 20}, {"A01__AGE", ftInteger}, {"A01__A0130", ftString, 10}};
inline const std::vector<Col> kA05 = {{"A05__A0100", ftString, 10}, {"A05__SEQ", ftInteger}, {"A05__SCHOOL", ftString, 40}};

// Every map's pairs as "source>target" lines, map by map.
inline std::vector<std::string> MapLines(const TMDMaps& maps) {
  std::vector<std::string> out;
  for (int i = 0; i < maps.Count(); ++i) {
    const TMapNode& m = maps.Items(i);
    std::string line = m.SourceAlias + ">" + m.TargetAlias + ":";
    for (int k = 0; k < m.PairCount(); ++k)
      line += " " + m.SourceFields[static_cast<std::size_t>(k)] + ">" + m.TargetFields[static_cast<std::size_t>(k)];
    out.push_back(line);
  }
  return out;
}

// A user interface that answers the conflict dialog from a script and records what it
// was asked.
class ScriptedUI : public TReceiveUI {
 public:
  bool AskYesNo(const std::string& text, const std::string&) override {
    asked.push_back(text);
    return yes;
  }
  bool AskOkCancel(const std::string& text, const std::string&) override {
    asked.push_back(text);
    return yes;
  }
  void Message(const std::string& text, const std::string&, TMsgKind) override { asked.push_back(text); }
  TConflictAction ShowConflict(TConflictView& view) override {
    std::string line = view.Caption + ":";
    for (const auto& f : view.LocalFields) line += " " + f;
    conflicts.push_back(line);
    return answers.empty() ? TConflictAction::Skip : answers.at(std::min(conflicts.size(), answers.size()) - 1);
  }
  bool yes = true;
  std::vector<TConflictAction> answers;
  std::vector<std::string> asked, conflicts;
};

// The tree fixture's database opened, with a received tree, maps and a scripted user
// interface for an import run.
class Import : public tree_test::TreeFolder {
 protected:
  void SetUp() override {
    TreeFolder::SetUp();
    db = OpenTree();
  }
  void TearDown() override {
    db.reset();
    TreeFolder::TearDown();
  }

  // A package of P1 renamed and aged, P9 new; P1's education: school 1 changed, 3 new.
  void ReceiveP1AndP9() {
    TClientDS* r = received.Add(nullptr, "A01", "A01", kA01, {{"P1", "张三丰", 40, "U1"}, {"P9", "新人", 30, "U2"}});
    received.Add(r, "A05", "A05", kA05, {{"P1", 1, "北京大学（本部）"}, {"P1", 3, "复旦大学"}, {"P9", 1, "南开大学"}});
  }

  void Run(std::uint8_t type = 1) {
    BuildAutomaticMaps(maps, *received.Root(), *db->Root());
    params.ReceiveType = type;
    params.Maps = &maps;
    params.TempRoot = received.Root();
    ImportMappedData(params, *db, mapping, ui);
  }

  std::vector<std::string> Rows(const char* table, const std::vector<const char*>& cols) {
    return receive_test::SortedRows(Sup(), table, cols);
  }

  std::unique_ptr<TRootDB> db;
  ReceivedTree received;
  TMDMaps maps;
  TMapMtDlg mapping;
  TRootDBImportParams params;
  ScriptedUI ui;
};

}  // namespace import_test
