/*
 * Works table by table: a set-aside copy is settled first, the file is loaded, its fields are
 * compared with those wanted, and if some are lacking a widened copy is built in memory, filled
 * and written over the file. The two passes share no state but the files themselves. A column
 * found in the file is not added again, so both can be repeated. A failed load or write ends the
 * pass with an exception; the tables finished before it stay upgraded and the next run takes up
 * the rest.
 */
#include "data/upgrade.h"

#include <algorithm>
#include <filesystem>

#include "base/textcodec.h"
#include "data/lsupplier.h"
#include "data/supplierfiles.h"

namespace {

struct TColumn {
  const char* Name;
  TFieldType Type;
  int Size;
};

// Damage has to surface here as an exception, because ReadsBack judges a file by nothing else.
std::unique_ptr<TKXClientDataSet> LoadTable(const TLSupplyer& s, const std::string& fileName) {
  auto ds = std::make_unique<TKXClientDataSet>();
  ds->SetFileEnv(s.FileEnv());
  ds->SetDialogs(&s.Dialogs());
  s.LoadTableFile(*ds, fileName);
  ds->MergeChangeLog();
  return ds;
}

std::string PacketBytes(TKXClientDataSet& ds) {
  TMemoryStream s;
  ds.WriteDataPacket(s, false);
  return s.Bytes();
}

// A new table with the old fields and the added columns, holding every old row.
std::unique_ptr<TKXClientDataSet> WithColumns(TKXClientDataSet& old, const std::vector<TColumn>& added,
                                              bool dropPrimary) {
  auto table = std::make_unique<TKXClientDataSet>();
  table->SetDialogs(&old.Dialogs());
  for (const auto& d : old.FieldDefs()) {
    TFieldDef& n = table->FieldDefs().Add(d.Name, d.DataType, d.Size, d.Required());
    // Add is given no precision, so it is copied apart; without this the new field would lose it.
    n.Precision = d.Precision;
  }
  // The added columns go behind the old ones, so field i has the same place in both tables and the
  // rows below can be copied by position.
  for (const auto& c : added) table->FieldDefs().Add(c.Name, c.Type, c.Size);
  for (const auto& x : old.IndexDefs()) {
    TIndexOptions options = x.Options;
    // Clears the primary bit alone: ixPrimary | ixUnique becomes ixUnique, and the index keeps its
    // name and fields.
    if (dropPrimary) options &= ~ixPrimary;
    table->IndexDefs().Add(x.Name, x.Fields, options);
  }
  table->CreateDataSet();
  const int oldCount = old.FieldCount();
  for (old.First(); !old.Eof(); old.Next()) {
    table->Append();
    for (int i = 0; i < oldCount && i < table->FieldCount(); ++i) {
      TField* src = old.Fields()[i];
      // A null is skipped so that the new field stays null and does not turn into an empty value;
      // the added columns stay null in the same way.
      if (!src->IsNull()) table->Fields()[i]->Assign(*src);
    }
    table->Post();
  }
  table->MergeChangeLog();
  return table;
}

// An absent column, a null and an empty blob all give an empty string, which FillFromHeads takes
// as a row without a definition.
std::string BlobBytes(TField* f) {
  if (!f || f->IsNull()) return {};
  auto* blob = dynamic_cast<TBlobField*>(f);
  return blob ? blob->AsBytes() : f->AsString();
}

std::string RowName(TDataSet& ds, const char* column) {
  TField* f = ds.FindField(column);
  return f && !f->IsNull() ? f->AsString() : std::string();
}

// Fills the data-source columns of every report or chart row from its stored head.
void FillFromHeads(TLSupplyer& s, TKXClientDataSet& table, const char* blobColumn, const char* nameColumn,
                   const char* dbColumn, const char* dataSetColumn, const TStoredHeadReader& read) {
  for (table.First(); !table.Eof(); table.Next()) {
    const std::string bytes = BlobBytes(table.FindField(blobColumn));
    if (bytes.empty()) continue;
    std::string db, dataSet;
    try {
      TMemoryStream stream;
      stream.WriteBytes(bytes);
      // Writing leaves the position behind the last byte, and the reader starts at the current
      // one.
      stream.SetPosition(0);
      read(stream, db, dataSet);
    } catch (const std::exception& e) {
      // A head that cannot be read leaves the row as it is; the login goes on.
      s.WriteLogEvent(leStructEdit, "升级系统表时不能读出 " + RowName(table, nameColumn) + " 的格式: " + e.what());
      continue;
    }
    // Editing starts after the head has been read, so a reader that throws leaves no row in edit
    // state.
    table.Edit();
    // 40 is the size the login pass gives these columns; change both together.
    table.FieldByName(dbColumn)->SetAsString(gbk::Cut(db, 40));
    table.FieldByName(dataSetColumn)->SetAsString(gbk::Cut(dataSet, 40));
    table.Post();
  }
  table.MergeChangeLog();
}

// Whether a table file reads back whole.
bool ReadsBack(const TLSupplyer& s, const std::string& fileName) {
  try {
    LoadTable(s, fileName);
    return true;
  } catch (const Exception&) {
    return false;
  }
}

// A table whose upgrade by renaming was cut off may be left as "<name>_Old": it is put
// back when the table file is missing or damaged, and removed beside a whole one.
void RecoverOld(const TLSupplyer& s, const std::string& fileName) {
  try {
    FinishSetAside(s.FileEnv(), fileName, fileName + "_Old", [&](const std::string& f) { return ReadsBack(s, f); });
  } catch (const Exception& e) {
    throw Exception("不能恢复系统表 " + fileName + ": " + e.Message());
  }
}

void CreateIfMissing(TFileEnv& env, const std::string& fileName, const std::vector<TColumn>& columns,
                     const char* index, const char* indexFields) {
  if (env.FileExists(fileName)) return;
  TKXClientDataSet table;
  // Key columns are matched by exact name and made required: "UserID;DBID" marks those two and
  // leaves ViewInfo optional.
  const std::vector<std::string> keys = SplitFieldNames(indexFields);
  for (const auto& c : columns)
    table.FieldDefs().Add(c.Name, c.Type, c.Size, std::find(keys.begin(), keys.end(), c.Name) != keys.end());
  table.IndexDefs().Add(index, indexFields, ixPrimary | ixUnique);
  table.CreateDataSet();
  env.ReplaceFile(fileName, PacketBytes(table));
}

}  // namespace

void UpgradeSystemTablesAtLogin(TLSupplyer& s, const TStoredHeadReaders& heads) {
  const std::string sys = s.SystemFolder();
  // Must come before the creation below: with L_TAVSCP present only as L_TAVSCP_Old, an empty new
  // table would otherwise count as whole and the copy with the rows would be removed.
  for (const char* name : {"L_Report", "L_Chart", "L_Table", "L_MD", "L_DB", "L_Group", "L_TAVSCP", "L_MDLVIEW"})
    RecoverOld(s, sys + name);

  CreateIfMissing(s.FileEnv(), sys + "L_TAVSCP",
                  {{"SCPNAME", ftString, 40}, {"PROT", ftString, 25}, {"SCPDONE", ftString, 1}, {"SCPPRG", ftBlob, 0},
                   {"SCPRES", ftBlob, 0}, {"SCPFORM", ftBlob, 0}},
                  "PK_L_TAVSCP", "SCPNAME");
  CreateIfMissing(s.FileEnv(), sys + "L_MDLVIEW", {{"UserID", ftString, 20}, {"DBID", ftString, 40}, {"ViewInfo", ftBlob, 0}},
                  "PK_L_MDLVIEW", "UserID;DBID");

  struct TTable {
    const char* Name;
    std::vector<TColumn> Columns;
  };
  const std::vector<TTable> tables = {
      {"L_Report", {{"DBID", ftString, 40}, {"DataSet", ftString, 40}}},
      {"L_Chart", {{"DBID", ftString, 40}, {"ChartDataSet", ftString, 40}}},
      {"L_Table", {{"CarryInfo", ftBlob, 0}, {"QUICKDATA", ftBlob, 0}}},
      {"L_MD", {{"FixedFilters", ftMemo, 0}}},
      {"L_DB", {{"DBDiscript", ftBlob, 0}}},
      {"L_Group",
       {{"GroupVar1", ftString, 100}, {"GroupVar2", ftString, 100}, {"GroupVar3", ftString, 100},
        {"GroupVar4", ftString, 100}, {"GroupVar5", ftString, 100}}},
      {"L_TAVSCP", {{"SCPRES", ftBlob, 0}, {"SCPFORM", ftBlob, 0}, {"PROT", ftString, 25}}},
  };
  for (const auto& t : tables) {
    const std::string fileName = sys + t.Name;
    // Tables other than the two created above must exist; a missing one fails the login here.
    auto old = LoadTable(s, fileName);
    std::vector<TColumn> missing;
    if (std::string(t.Name) == "L_Group") {
      // The five group variables come together, with the first.
      if (!old->FindField("GroupVar1")) missing = t.Columns;
    } else {
      // An L_TAVSCP with just SCPNAME and SCPDONE gets SCPRES, SCPFORM and PROT as fields 2 to 4,
      // while a newly created one has PROT at 1, so look these fields up by name.
      for (const auto& c : t.Columns)
        if (!old->FindField(c.Name)) missing.push_back(c);
    }
    if (missing.empty()) continue;
    auto table = WithColumns(*old, missing, false);
    // Heads are read only in the run that adds a column. Rows left empty then, for want of a
    // reader or a readable head, are not tried again at later logins.
    if (std::string(t.Name) == "L_Report" && heads.Report) {
      FillFromHeads(s, *table, "ReportFormat", "ReportName", "DBID", "DataSet", heads.Report);
    } else if (std::string(t.Name) == "L_Chart" && heads.Chart) {
      FillFromHeads(s, *table, "ChartFormat", "ChartName", "DBID", "ChartDataSet", heads.Chart);
    }
    s.FileEnv().ReplaceFile(fileName, PacketBytes(*table));
  }
}

void AddStartupColumns(TLSupplyer& s) {
  struct TAdded {
    const char* Table;
    const char* Column;
    bool Value;
  };
  // L_Report stands here twice and goes through two full rounds; the second loads the file the
  // first wrote.
  const TAdded added[] = {{"L_DB", "Show", true}, {"L_Report", "DataSheetShow", false}, {"L_Report", "Show", true}};
  for (const auto& a : added) {
    const std::string fileName = s.SystemFolder() + a.Table;
    RecoverOld(s, fileName);
    auto old = LoadTable(s, fileName);
    if (old->FindField(a.Column)) continue;
    // Unlike the login pass, this one drops the primary flag from the table's indexes.
    auto table = WithColumns(*old, {{a.Column, ftBoolean, 0}}, true);
    // The default is set just in the run that adds the column, so values changed later are kept.
    for (table->First(); !table->Eof(); table->Next()) {
      table->Edit();
      table->FieldByName(a.Column)->SetAsBoolean(a.Value);
      table->Post();
    }
    // WithColumns merged before these edits were made, so they need a merge of their own.
    table->MergeChangeLog();
    s.FileEnv().ReplaceFile(fileName, PacketBytes(*table));
  }
}
