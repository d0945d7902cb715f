#pragma once
// Small helpers of the supplier tests: the message an action raises, message boxes
// recorded instead of shown, table files and program folders, and an action cut off by a
// kill. The table files and folders also serve the supplier's benchmark, which uses no
// test framework: what it calls does not reach into one.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <exception>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <filesystem>

#include "base/dialogs.h"
#include "base/fileenv.h"
#include "base/killstep.h"
#include "db/clientdataset.h"

namespace supplier_test {

// The text of the exception fn raises; "" when it raises none.
inline std::string MessageOf(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// Records every message box as "caption:text" with its kind; questions are answered No.
struct RecordingDialogs : TDialogs {
  std::vector<std::string> messages;
  std::vector<TMsgKind> kinds;
  void Message(const std::string& text, const std::string& caption, TMsgKind kind) override {
    messages.push_back(caption + ":" + text);
    kinds.push_back(kind);
  }
  bool Confirm(const std::string&, const std::string&) override { return false; }
};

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

// A new program folder of the running test (named after prefix, the process and the
// test) with its three empty table folders; returned with a trailing '/'.
inline std::string MakeProgramFolder(const std::string& prefix) {
  const std::string dir = (std::filesystem::temp_directory_path() /
                           (prefix + std::to_string(::getpid()) + "_" +
                            ::testing::UnitTest::GetInstance()->current_test_info()->name()))
                              .string() +
                          "/";
  std::filesystem::remove_all(dir);
  MakeTableFolders(dir);
  return dir;
}

using ::RunKilledAtStep;

}  // namespace supplier_test
