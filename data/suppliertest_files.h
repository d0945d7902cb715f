#pragma once
// Table files and program folders for the supplier's tests and its benchmark. The
// benchmark uses no test framework: nothing here reaches into one (the tests' own helpers
// are in suppliertest_support.h).
#include <filesystem>
#include <string>
#include <vector>

#include "base/fileenv.h"
#include "db/clientdataset.h"

namespace supplier_test {

// A table file with the given columns (anything with name, type and size) and rows, in
// the supplier's file format, written through env.
template <class TColumn>
void WriteTableFile(TFileEnv& env, const std::string& fileName, const std::vector<TColumn>& columns,
                    const std::vector<std::vector<Variant>>& rows) {
  TKXClientDataSet ds;
  for (const auto& c : columns) ds.FieldDefs().Add(c.name, c.type, c.size);
  ds.CreateDataSet();
  for (const auto& r : rows) ds.AppendRecord(r);
  ds.MergeChangeLog();
  TMemoryStream packet;
  ds.SaveToStream(packet);
  env.ReplaceFile(fileName, packet.Bytes());
}

// The same, written without syncs to keep the tests fast.
template <class TColumn>
void WriteTableFile(const std::string& fileName, const std::vector<TColumn>& columns,
                    const std::vector<std::vector<Variant>>& rows) {
  TFaultFileEnv quick{DefaultFileEnv()};
  quick.SetSyncEnabled(false);
  WriteTableFile(quick, fileName, columns, rows);
}

// The three table folders of the program folder dir (ending in '/').
inline void MakeTableFolders(const std::string& dir) {
  for (const char* sub : {"LCLSys", "LCLUser", "LCLCode"}) std::filesystem::create_directories(dir + sub);
}

}  // namespace supplier_test
