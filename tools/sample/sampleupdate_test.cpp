// The sample program folder made again by an update of the sample or of its builder: a
// folder as the build wrote it gets the new sample, one holding a person's work keeps it
// and the build says so.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <functional>
#include <sys/wait.h>

#include "base/testdialogs.h"
#include "data/storedrows.h"
#include "data/dictionary.h"
#include "tools/sample/samplefixture.h"
#include "tools/sample/sampleupdate.h"

#ifndef PERSONNEL_BUILD_SAMPLE
#error "PERSONNEL_BUILD_SAMPLE names the builder program"
#endif

namespace sample_test {
namespace {

void ReplaceIn(const std::string& file, const std::string& what, const std::string& with) {
  std::string text = DefaultFileEnv().ReadFile(file);
  const auto at = text.find(what);
  ASSERT_NE(at, std::string::npos) << what << " in " << file;
  text.replace(at, what.size(), with);
  DefaultFileEnv().ReplaceFile(file, text);
}

// A program folder and its record in a temporary folder of the test's own, and copies of
// the sample text to change.
class SampleUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '_');
    work = TempFolder("update_" + name);
    std::filesystem::remove_all(work);
    std::filesystem::create_directories(work);
    dir = work + "program/";
    quick.SetSyncEnabled(false);
  }
  void TearDown() override { std::filesystem::remove_all(work); }

  // A copy of the sample text, changed by edit.
  std::string SampleText(const std::string& name, const std::function<void(const std::string&)>& edit) {
    const std::string text = work + name + "/";
    std::filesystem::copy(SampleSource, text, std::filesystem::copy_options::recursive);
    edit(text);
    return text;
  }
  // The update of a sample: the person's name and the help changed.
  static void NewRows(const std::string& text) {
    ReplaceIn(text + "person/A01.txt", "李文博", "李文杰");
    ReplaceIn(text + "files/HELP.HTM", "<title>填写说明</title>", "<title>填写须知</title>");
  }
  // The update of a sample's tables: a new field of 基本情况.
  static void NewField(const std::string& text) {
    ReplaceIn(text + "tables/A01.txt", "A01__A0199 | 附件         | W   |              |            |            |                         |\n",
              "A01__A0199 | 附件         | W   |              |            |            |                         |\n"
              "A01__A0121 | 婚姻状况     | A2  |              |            |            |                         |\n");
  }

  std::string File(const std::string& path) { return DefaultFileEnv().ReadFile(dir + path); }
  void Alter(const std::string& path) { DefaultFileEnv().ReplaceFile(dir + path, File(path) + "stored"); }

  std::string work, dir;
  TFaultFileEnv quick{DefaultFileEnv()};
};

// What a person did in the folder between two builds, and what the update with the new
// sample (NewRows, or NewField) then leaves there.
struct TUpdateCase {
  const char* name;
  std::function<void(const std::string& dir)> act;
  bool newField;  // the update is NewField (else NewRows)
  std::vector<std::string> personWork;  // what holds the person's work
  std::vector<std::string> keptFiles;   // other files kept
  bool structureChanged;
  std::vector<std::string> unrecorded = {};  // those of the two the build's record says nothing of
};

std::string Bytes(const std::string& file) { return DefaultFileEnv().ReadFile(file); }
void Put(const std::string& file, const std::string& bytes) { DefaultFileEnv().ReplaceFile(file, bytes); }

const TUpdateCase kUpdateCases[] = {
    // The lock files a start left (they are no work).
    {"Untouched",
     [](const std::string& d) {
       Put(d + ".program.lck", "");
       Put(d + "LCLUser/.commit.lck", "");
     },
     false, {}, {}, false},
    {"UntouchedNewField", [](const std::string&) {}, true, {}, {}, false},
    {"TablesMissing",
     [](const std::string& d) {
       std::filesystem::remove(d + "LCLUser/A08");
       std::filesystem::remove(d + "LCLSys/L_Report");
       std::filesystem::remove(d + "PERSONCFG.INI");
     },
     false, {}, {}, false},
    {"TableStored", [](const std::string& d) { Put(d + "LCLUser/A15", Bytes(d + "LCLUser/A15") + "stored"); }, false,
     {"LCLUser/A15"}, {}, false},
    {"FormSaved", [](const std::string& d) { Put(d + "RYXX.PD", "form"); }, false, {"RYXX.PD"}, {}, false},
    {"KeptCopy", [](const std::string& d) { Put(d + "RYXX.clerk.PD", "form"); }, false, {"RYXX.clerk.PD"}, {}, false},
    {"CommitUnderWay", [](const std::string& d) { Put(d + "LCLUser/.journal", "journal"); }, false,
     {"LCLUser/.journal"}, {}, false},
    {"LoggedIn", [](const std::string& d) { Put(d + "LCLSys/L_Log", Bytes(d + "LCLSys/L_Log") + "logged"); }, false,
     {}, {"LCLSys/L_Log"}, false},
    {"StoredAndLogged",
     [](const std::string& d) {
       Put(d + "LCLUser/A01", Bytes(d + "LCLUser/A01") + "stored");
       Put(d + "LCLSys/L_Log", Bytes(d + "LCLSys/L_Log") + "logged");
     },
     false, {"LCLUser/A01"}, {"LCLSys/L_Log"}, false},
    {"StoredAndNewField", [](const std::string& d) { Put(d + "LCLUser/A15", Bytes(d + "LCLUser/A15") + "stored"); },
     true, {"LCLUser/A15"}, {}, true},
    // The record gone (a folder built before there was one, or copied here): what differs
    // from the new sample is kept, and nothing tells who changed it.
    {"NoRecord", [](const std::string& d) { std::filesystem::remove(SampleRecordOf(d)); }, false, {"LCLUser/A01"},
     {"HELP.HTM"}, false, {"LCLUser/A01", "HELP.HTM"}},
    {"NoRecordTableMissing",
     [](const std::string& d) {
       std::filesystem::remove(SampleRecordOf(d));
       std::filesystem::remove(d + "LCLUser/A01");
     },
     false, {}, {"HELP.HTM"}, false, {"HELP.HTM"}},
    {"NoRecordFormSaved",
     [](const std::string& d) {
       std::filesystem::remove(SampleRecordOf(d));
       Put(d + "RYXX.PD", "form");
     },
     false, {"LCLUser/A01", "RYXX.PD"}, {"HELP.HTM"}, false, {"LCLUser/A01", "HELP.HTM"}},
    {"NoRecordNewField", [](const std::string& d) { std::filesystem::remove(SampleRecordOf(d)); }, true,
     {"LCLUser/A01"}, {}, true, {"LCLUser/A01"}},
    // A record without the line of a file.
    {"HelpNotRecorded",
     [](const std::string& d) {
       std::string record = Bytes(SampleRecordOf(d));
       const std::size_t end = record.find(" HELP.HTM\n"), begin = record.rfind('\n', end) + 1;
       record.erase(begin, end + std::string(" HELP.HTM\n").size() - begin);
       Put(SampleRecordOf(d), record);
     },
     false, {}, {"HELP.HTM"}, false, {"HELP.HTM"}},
};

void PrintTo(const TUpdateCase& c, std::ostream* os) { *os << c.name; }

class SampleUpdateCases : public SampleUpdateTest, public ::testing::WithParamInterface<TUpdateCase> {};

TEST_P(SampleUpdateCases, TheFolderKeepsWhatThePersonStoredAndGetsTheRest) {
  const TUpdateCase& c = GetParam();
  UpdateSampleProgramFolder(SampleSource, dir, quick);
  EXPECT_TRUE(std::filesystem::exists(SampleRecordOf(dir)));
  c.act(dir);
  const auto before = FolderBytes(dir);

  const std::string text = SampleText("update", c.newField ? NewField : NewRows);
  const TSampleUpdate u = UpdateSampleProgramFolder(text, dir, quick);
  EXPECT_EQ(u.PersonWork, c.personWork);
  EXPECT_EQ(u.KeptFiles, c.keptFiles);
  EXPECT_EQ(u.StructureChanged, c.structureChanged);
  EXPECT_EQ(u.Unrecorded, c.unrecorded);
  const std::string said = SampleUpdateMessage(dir, u);
  EXPECT_EQ(said.empty(), c.personWork.empty() && c.keptFiles.empty()) << said;
  EXPECT_FALSE(std::filesystem::exists(work + "program.building")) << "the builder's own folder is removed";

  const auto after = FolderBytes(dir);
  // The files that are not as expected.
  auto differ = [&](const std::map<std::string, std::string>& expected) {
    std::vector<std::string> out;
    for (const auto& [path, bytes] : expected)
      if (!after.count(path) || after.at(path) != bytes) out.push_back(path);
    for (const auto& [path, bytes] : after)
      if (!expected.count(path)) out.push_back(path);
    return out;
  };
  if (!c.personWork.empty()) {
    // With the person's tables, every file stays but the help, the one file the new rows
    // change besides the person's; a new field changes the tables, and nothing is written.
    auto expected = before;
    if (!c.structureChanged && std::count(c.keptFiles.begin(), c.keptFiles.end(), "HELP.HTM") == 0)
      expected["HELP.HTM"] = Bytes(text + "files/HELP.HTM");
    EXPECT_EQ(differ(expected), std::vector<std::string>{});
  } else {
    // The new sample as a fresh build makes it, but for the kept files; the files the build
    // does not write left as they were.
    BuildSampleProgramFolder(text, work + "fresh/", quick);
    auto expected = FolderBytes(work + "fresh/");
    for (const std::string& path : c.keptFiles) expected[path] = before.at(path);
    for (const auto& [path, bytes] : before)
      if (!expected.count(path)) expected[path] = bytes;
    EXPECT_EQ(differ(expected), std::vector<std::string>{});
  }

  if (said.empty()) return;
  EXPECT_NE(said.find(dir), std::string::npos) << said;
  for (const std::string& path : c.personWork) EXPECT_NE(said.find(path), std::string::npos) << said;
  for (const std::string& path : c.keptFiles) EXPECT_NE(said.find(path), std::string::npos) << said;
  EXPECT_NE(said.find("docs/sample.md"), std::string::npos) << said;
  EXPECT_EQ(said.find("不一致") != std::string::npos, c.structureChanged) << said;
  // A file is said to hold the person's work, or to have been changed by the program, only
  // where the record tells that the build wrote it otherwise; of the rest the build says
  // it has no record.
  auto recorded = [&](const std::vector<std::string>& paths) {
    return std::any_of(paths.begin(), paths.end(), [&](const std::string& path) {
      return std::count(c.unrecorded.begin(), c.unrecorded.end(), path) == 0;
    });
  };
  auto says = [&](const char* words) { return said.find(words) != std::string::npos; };
  EXPECT_EQ(says("使用者保存的数据（"), recorded(c.personWork)) << said;
  EXPECT_EQ(says("已被程序改动") || says("程序改动过的 "), recorded(c.keptFiles)) << said;
  EXPECT_EQ(says("没有构建记录") || says("里没有这些与示例不同的文件"), !c.unrecorded.empty()) << said;
  for (const std::string& path : c.unrecorded) EXPECT_NE(said.find(path), std::string::npos) << said;
}

INSTANTIATE_TEST_SUITE_P(Sample, SampleUpdateCases, ::testing::ValuesIn(kUpdateCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A kept file stays kept through later updates, the record still telling what the build
// wrote there; put back as it was, it gets the sample again.
TEST_F(SampleUpdateTest, AKeptFileGetsTheSampleOnceItIsAsBuiltAgain) {
  UpdateSampleProgramFolder(SampleSource, dir, quick);
  const std::string help = File("HELP.HTM");
  Alter("HELP.HTM");
  const std::string rows = SampleText("rows", NewRows);
  EXPECT_EQ(UpdateSampleProgramFolder(rows, dir, quick).KeptFiles, std::vector<std::string>{"HELP.HTM"});
  EXPECT_EQ(File("HELP.HTM"), help + "stored");
  Put(dir + "HELP.HTM", help);
  EXPECT_TRUE(UpdateSampleProgramFolder(rows, dir, quick).KeptFiles.empty());
  EXPECT_EQ(File("HELP.HTM"), Bytes(rows + "files/HELP.HTM"));
}

// A folder built before the builder kept a record: where it equals the sample it is taken
// as built (a build of an unchanged sample goes on as before); where it does not, nothing
// tells that the build wrote it, and the person's tables are kept.
TEST_F(SampleUpdateTest, AFolderWithoutRecordIsAsBuiltOnlyWhereItIsTheSample) {
  BuildSampleProgramFolder(SampleSource, dir, quick);
  ASSERT_FALSE(std::filesystem::exists(SampleRecordOf(dir)));
  const TSampleUpdate same = UpdateSampleProgramFolder(SampleSource, dir, quick);
  EXPECT_TRUE(same.PersonWork.empty());
  EXPECT_TRUE(same.KeptFiles.empty());
  EXPECT_TRUE(std::filesystem::exists(SampleRecordOf(dir)));

  std::filesystem::remove(SampleRecordOf(dir));
  const auto before = FolderBytes(dir);
  const TSampleUpdate rows = UpdateSampleProgramFolder(SampleText("rows", NewRows), dir, quick);
  EXPECT_EQ(rows.PersonWork, std::vector<std::string>{"LCLUser/A01"});
  EXPECT_EQ(rows.KeptFiles, std::vector<std::string>{"HELP.HTM"});
  EXPECT_TRUE(FolderBytes(dir) == before);
}

// The record names files of the folder only: a line naming another file, with its very
// digest, neither removes it nor counts it as built.
TEST_F(SampleUpdateTest, ARecordLineOutsideTheFolderIsIgnored) {
  UpdateSampleProgramFolder(SampleSource, dir, quick);
  const std::string outside = work + "outside";
  Put(outside, "the person's own file");
  const TFileDigest d = DigestOf(Bytes(outside));
  char line[128];
  std::snprintf(line, sizeof line, "%" PRIu64 " %016" PRIx64 " ../outside\n", d.Size, d.Hash);
  DefaultFileEnv().AppendFile(SampleRecordOf(dir), line);
  const TSampleUpdate u = UpdateSampleProgramFolder(SampleSource, dir, quick);
  EXPECT_TRUE(u.KeptFiles.empty());
  EXPECT_TRUE(std::filesystem::exists(outside));
  EXPECT_EQ(Bytes(SampleRecordOf(dir)).find("outside"), std::string::npos);
}

// A sample that does not build leaves the program folder as it was.
TEST_F(SampleUpdateTest, ASampleThatDoesNotBuildChangesNothing) {
  UpdateSampleProgramFolder(SampleSource, dir, quick);
  const auto before = FolderBytes(dir);
  const std::string record = Bytes(SampleRecordOf(dir));
  const std::string broken = SampleText("broken", [](const std::string& text) {
    ReplaceIn(text + "person/A15.txt", "0001       | 2022 ", "0001       | 2021 ");
  });
  EXPECT_THROW(UpdateSampleProgramFolder(broken, dir, quick), std::exception);
  EXPECT_TRUE(FolderBytes(dir) == before);
  EXPECT_EQ(Bytes(SampleRecordOf(dir)), record);
  EXPECT_FALSE(std::filesystem::exists(work + "program.building"));
}

// The build's own program, as the build runs it after an update of the builder: the
// person's name stored by the program stays, and the program says so.
class SampleBuilderProgram : public SampleUpdateTest {
 protected:
  // Runs the builder on dir; its exit status and what it printed.
  std::pair<int, std::string> Build() {
    const std::string out = work + "said.txt";
    const std::string command = std::string("'") + PERSONNEL_BUILD_SAMPLE + "' '" + SampleSource + "' '" + dir +
                                "' >'" + out + "' 2>&1";
    const int status = std::system(command.c_str());
    std::string said;
    DefaultFileEnv().ReadFileIfExists(out, said);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, said};
  }

  // The person's record, on the data started on dir.
  static std::unique_ptr<TDataSet> Person(TSampleData& data) {
    auto a01 = data.Dictionary().InfoByName("A01").OpenDataSet("");
    a01->Open();
    a01->First();
    return a01;
  }
  std::string Name() {
    TRecordedDialogs dialogs;
    auto data = StartSampleData(dir, quick, SampleSupervisor, SampleSupervisor, &dialogs);
    return Person(*data)->FieldByName("A01__A0101")->AsString();
  }
};

TEST_F(SampleBuilderProgram, AnUpdateKeepsThePersonStoredAndSaysSo) {
  auto [status, said] = Build();
  ASSERT_EQ(status, 0) << said;
  EXPECT_EQ(said, "");
  {
    // The person's name typed and checked into the tables.
    TRecordedDialogs dialogs;
    auto data = StartSampleData(dir, quick, SampleSupervisor, SampleSupervisor, &dialogs);
    auto a01 = Person(*data);
    a01->Edit();
    a01->FieldByName("A01__A0101")->SetAsString("张伟");
    a01->Post();
  }
  ASSERT_EQ(Name(), "张伟");
  const auto stored = FolderBytes(dir);

  std::tie(status, said) = Build();
  ASSERT_EQ(status, 0) << said;
  const auto after = FolderBytes(dir);
  for (const char* path : {"LCLUser/A01", "LCLUser/A08", "LCLSys/L_Log"})
    EXPECT_TRUE(after.at(path) == stored.at(path)) << path << " changed";
  EXPECT_EQ(Name(), "张伟");
  EXPECT_NE(said.find("build_sample: "), std::string::npos) << said;
  EXPECT_NE(said.find(dir), std::string::npos) << said;
  EXPECT_NE(said.find("LCLUser/A01"), std::string::npos) << said;
  EXPECT_NE(said.find("docs/sample.md"), std::string::npos) << said;

}

}  // namespace
}  // namespace sample_test
