#pragma once
// The sample program folder as a test fixture: built once per test program from the
// sample text of the source tree, and copied for each test, which may change its copy
// freely. StartSupplier starts the local data on the copy as the program does (the
// supplier with its code base and dictionary); StopSupplier and TearDown stop it, and
// TearDown removes the copy.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include "base/fileenv.h"
#include "base/testdialogs.h"
#include "data/dbtree.h"
#include "data/lsupplier.h"
#include "data/supplier.h"
#include "data/suppliertest_support.h"
#include "tools/sample/samplebuild.h"
#include "tools/sample/samplestart.h"

namespace sample_test {

#ifndef PERSONNEL_SAMPLE_SOURCE
#error "PERSONNEL_SAMPLE_SOURCE names the sample text folder (ending in '/')"
#endif
inline const std::string SampleSource = PERSONNEL_SAMPLE_SOURCE;

inline std::string TempFolder(const std::string& name) {
  return (std::filesystem::temp_directory_path() / ("sample_" + std::to_string(::getpid()) + "_" + name)).string() +
         "/";
}

// Every file below a folder: path relative to it -> bytes.
inline std::map<std::string, std::string> FolderBytes(const std::string& folder) {
  std::map<std::string, std::string> out;
  TFileEnv& env = DefaultFileEnv();
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
    if (e.is_regular_file())
      out[std::filesystem::relative(e.path(), folder).string()] = env.ReadFile(e.path().string());
  return out;
}

class SampleFolder : public ::testing::Test {
 protected:
  static std::string& Built() {
    static std::string folder;
    return folder;
  }

  static void SetUpTestSuite() {
    if (!Built().empty()) return;
    const std::string folder = TempFolder("built");
    std::filesystem::remove_all(folder);
    // Syncs are skipped: the folder is thrown away after the tests.
    TFaultFileEnv quick{DefaultFileEnv()};
    quick.SetSyncEnabled(false);
    BuildSampleProgramFolder(SampleSource, folder, quick);
    Built() = folder;
  }

  static void TearDownTestSuite() {
    if (!Built().empty()) std::filesystem::remove_all(Built());
    Built().clear();
  }

  void SetUp() override {
    // a parameterised test's name holds a '/'
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '_');
    dir = TempFolder(name);
    std::filesystem::remove_all(dir);
    std::filesystem::copy(Built(), dir, std::filesystem::copy_options::recursive);
    env.SetSyncEnabled(false);
  }

  void TearDown() override {
    StopSupplier();
    std::filesystem::remove_all(dir);
  }

  // Starts the supplier on the copy, logged in as the program logs in (the preset
  // login) or as another user.
  void StartSupplier(const std::string& user = SampleSupervisor, const std::string& password = SampleSupervisor) {
    startedData.reset();
    startedData = StartSampleData(dir, env, user, password, &dialogs);
  }
  void StopSupplier() { startedData.reset(); }
  // Sets the user's right to delete records of each table in his rows of L_Rights, as the
  // supervisor: the supplier is started as the supervisor for it and left started.
  void SetDeleteRight(const std::string& user, const std::vector<std::string>& tables, bool may) {
    StartSupplier();
    auto rights = startedData->Supplier().OpenSystemTable(stRights, "");
    for (const std::string& table : tables) {
      ASSERT_TRUE(rights->Locate("UserName;TableName", Variant::FromArray({user.c_str(), table.c_str()}), 0)) << table;
      rights->Edit();
      rights->FieldByName("DeleteRight")->SetAsBoolean(may);
      rights->Post();
    }
  }

  std::string dir;
  TFaultFileEnv env{DefaultFileEnv()};
  TRecordedDialogs dialogs;  // the started data's message boxes
  std::unique_ptr<TSampleData> startedData;  // while started
};

// The sample folder with its supplier started and the person's tree open in db.
class SampleTreeFolder : public SampleFolder {
 protected:
  void SetUp() override {
    SampleFolder::SetUp();
    StartSupplier();
    db = std::make_unique<TRootDB>();
    OpenSampleTree(*db);
  }
  void TearDown() override {
    db.reset();
    SampleFolder::TearDown();
  }

  std::unique_ptr<TRootDB> db;
};

}  // namespace sample_test
