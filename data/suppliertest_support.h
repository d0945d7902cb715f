#pragma once
// Small helpers of the supplier tests: the message an action raises, program folders named
// after the running test, and an action cut off by a kill; with the table files and
// folders they share with the supplier's benchmark (suppliertest_files.h).
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "base/killstep.h"
#include "data/suppliertest_files.h"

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

// A new program folder of the running test (named after prefix, the process and the
// test) with its three empty table folders; returned with a trailing '/'.
inline std::string MakeProgramFolder(const std::string& prefix) {
  // A parameterized test's name holds a '/': the folder stays one level deep, so that
  // removing it leaves nothing behind.
  std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  std::replace(name.begin(), name.end(), '/', '_');
  const std::string dir =
      (std::filesystem::temp_directory_path() / (prefix + std::to_string(::getpid()) + "_" + name)).string() + "/";
  std::filesystem::remove_all(dir);
  MakeTableFolders(dir);
  return dir;
}

using ::RunKilledAtStep;

}  // namespace supplier_test
