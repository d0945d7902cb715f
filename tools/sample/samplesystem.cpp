// The system tables of the sample: their columns from system/tables.txt, the rows that
// stand as they are from system/rows.txt.
#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "data/dicttypes.h"
#include "db/clientdataset.h"
#include "tools/sample/sampleparts.h"
#include "tools/sample/samplevalues.h"

// Searches what ReadSystemTableColumns stored, so that must have run first. The reference points
// into SystemTables and is good until the list is filled again.
const std::vector<TSampleColumn>& TSampleContext::SystemColumns(const std::string& table) const {
  for (const auto& [name, columns] : SystemTables)
    if (name == table) return columns;
  throw ESampleText("system/tables.txt has no table " + table);
}

std::vector<std::string> TSampleContext::TextFiles(const std::string& subFolder) const {
  std::vector<std::string> files;
  const std::string folder = Source + subFolder;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    if (e.is_regular_file() && e.path().extension() == ".txt") files.push_back(e.path().string());
  // A directory iterator gives its entries in no fixed order; sorting the paths makes the files
  // come in the same order on each run.
  std::sort(files.begin(), files.end());
  return files;
}

// Each section is a table and each line a column, so "Name | type | key" gives a key column.
// SystemTables keeps the order of the file, which is also the order WriteSystemTables follows.
void ReadSystemTableColumns(TSampleContext& ctx) {
  const TSampleFile file = TSampleFile::Read(ctx.Source + "system/tables.txt");
  ctx.SystemTables.clear();
  for (const auto& section : file.Sections) {
    std::vector<TSampleColumn> columns;
    for (const auto& line : section.Lines) {
      const TSampleRow row = SplitSampleRow(line.Text);
      if (row.size() < 2 || !row[0] || !row[1]) section.Fail(line.Number, "expected: column | type [| key]");
      TSampleColumn c;
      c.Name = *row[0];
      std::uint8_t type = 0;
      try {
        TextToFieldType(*row[1], type, c.Size);
      } catch (const std::exception&) {
        // The conversion error is raised again through the section, so that it names the file and
        // line. Type 0 is refused as well, a little further down.
        section.Fail(line.Number, "not a field type: " + *row[1]);
      }
      if (type == 0) section.Fail(line.Number, "not a field type: " + *row[1]);
      c.Type = static_cast<TFieldType>(type);
      // A size is kept for ftString alone; what the conversion gave for other types is dropped.
      if (c.Type != ftString) c.Size = 0;
      if (row.size() > 2 && row[2]) {
        if (*row[2] != "key") section.Fail(line.Number, "unknown flag " + *row[2]);
        c.Key = true;
      }
      columns.push_back(std::move(c));
    }
    ctx.SystemTables.emplace_back(section.Name, std::move(columns));
  }
}

namespace {

// The table's dataset, created empty with its columns and its key index.
void CreateSystemTable(TKXClientDataSet& ds, const std::string& table, const std::vector<TSampleColumn>& columns) {
  std::string keys;
  for (const auto& c : columns) {
    ds.FieldDefs().Add(c.Name, c.Type, c.Size, c.Key);
    // Key columns A and B give "A;B", in column order. A table without key columns leaves this
    // empty and gets no index.
    if (c.Key) keys += (keys.empty() ? "" : ";") + c.Name;
  }
  if (!keys.empty()) ds.IndexDefs().Add("PK_" + table, keys, ixPrimary | ixUnique);
  ds.CreateDataSet();
}

// Merging the change log first makes the appended rows plain data in the file instead of pending
// changes.
void SaveTable(TSampleContext& ctx, TKXClientDataSet& ds, const std::string& fileName) {
  ds.MergeChangeLog();
  ds.SetFileEnv(*ctx.Env);
  ds.SetDialogs(ctx.MessageBoxes);
  ds.SaveToFile(fileName);
}

}  // namespace

void WriteEmptySystemTable(TSampleContext& ctx, const std::string& table) {
  TKXClientDataSet ds;
  CreateSystemTable(ds, table, ctx.SystemColumns(table));
  SaveTable(ctx, ds, ctx.Target + "LCLSys/" + table);
}

void WriteSystemTables(TSampleContext& ctx) {
  const TSampleFile rows = TSampleFile::Read(ctx.Source + "system/rows.txt");
  // Called for its exception alone: a misspelt table name stops the run before the first table is
  // written.
  for (const auto& section : rows.Sections) ctx.SystemColumns(section.Name);  // every section names a table
  for (const auto& [table, columns] : ctx.SystemTables) {
    TKXClientDataSet ds;
    CreateSystemTable(ds, table, columns);
    // A table without a section in rows.txt is still written, with its columns and no rows.
    if (const TSampleSection* section = rows.FindSection(table)) AppendSampleRows(ds, *section);
    SaveTable(ctx, ds, ctx.Target + "LCLSys/" + table);
  }
}
