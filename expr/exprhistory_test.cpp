/*
 * Runs the expression history against real files: each fixture test gets its own temporary folder,
 * lets TClientDSExprHis work on ClExpr.His in it, and checks the entries in memory or the raw
 * bytes on disk. Add rewrites the file at once, so a second object on the same folder shows what a
 * reload gives. Splitting text into entries is tested without a file.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/textcodec.h"
#include "expr/exprhistory.h"

namespace {

class ExprHistory : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id plus test name keeps test processes running side by side out of each other's
    // folders.
    folder_ = std::filesystem::temp_directory_path() /
              ("exprhis_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  std::string File() const { return (folder_ / "ClExpr.His").string(); }
  std::string FileBytes() const {
    // Binary mode, because the tests compare exact bytes and "\r\n" must not be translated.
    std::ifstream in(File(), std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  void WriteFile(const std::string& bytes) const {
    std::ofstream out(File(), std::ios::binary);
    out << bytes;
  }
  std::filesystem::path folder_;
};

TEST_F(ExprHistory, MissingFileIsCreatedEmpty) {
  TClientDSExprHis his(folder_.string(), DefaultFileEnv());
  EXPECT_EQ(his.GetCount(), 0);
  // FileBytes also gives "" for a file that cannot be opened, so existence needs its own check.
  EXPECT_TRUE(std::filesystem::exists(File()));
  EXPECT_EQ(FileBytes(), "");
}

TEST_F(ExprHistory, NewestFirstAtMostTwenty) {
  TClientDSExprHis his(folder_.string(), DefaultFileEnv());
  // Each Add goes to the front, so "A > 1" is the oldest entry and the one the reload drops: index
  // 0 is then 21 and index 19 is 2.
  for (int i = 1; i <= 21; ++i) his.Add("A > " + std::to_string(i));
  EXPECT_EQ(his.GetCount(), 21);  // in memory until the next load
  TClientDSExprHis again(folder_.string(), DefaultFileEnv());
  ASSERT_EQ(again.GetCount(), 20);
  EXPECT_EQ(again.GetItem(0), "A > 21");
  EXPECT_EQ(again.GetItem(19), "A > 2");
}

TEST_F(ExprHistory, DuplicatesIgnoringCaseChangeNothing) {
  TClientDSExprHis his(folder_.string(), DefaultFileEnv());
  his.Add("a > 1");
  his.Add("B = 2");
  const std::string before = FileBytes();
  his.Add("A > 1");
  EXPECT_EQ(FileBytes(), before);
  EXPECT_EQ(his.GetItem(0), "B = 2");  // not moved to the top
}

TEST_F(ExprHistory, MultiLineEntriesAndGbkFile) {
  TClientDSExprHis his(folder_.string(), DefaultFileEnv());
  his.Add("姓名 = '张三'\r\n.AND. 年龄 > 30");
  EXPECT_EQ(FileBytes(), gbk::Encode("!!!!!姓名 = '张三'\r\n.AND. 年龄 > 30\r\n"));
  TClientDSExprHis again(folder_.string(), DefaultFileEnv());
  ASSERT_EQ(again.GetCount(), 1);
  EXPECT_EQ(again.GetItem(0), "姓名 = '张三'\r\n.AND. 年龄 > 30");
  // The one-line form removes the line break and puts no blank in its place.
  EXPECT_EQ(again.GetItemLine(0), "姓名 = '张三'.AND. 年龄 > 30");
}

TEST(ExprHistoryFormat, Entries) {
  // Text before the first marker belongs to no entry. A lone "\r" or "\n" also ends a line, and
  // the lines of an entry are joined again with "\r\n".
  const struct {
    const char* text;
    std::vector<std::string> entries;
  } cases[] = {
      {"no marker\r\nat all", {}},
      {"ignored\r\n!!!!!A\r\nB\n!!!!!C\rD", {"A\r\nB", "C\r\nD"}},
      {"x!!!!!A", {"!A"}},  // the marker anywhere starts an entry; five characters dropped
      {"中!!!!!A", {"!!A"}},  // ... counted in the file's bytes: 中 is two of them
      {"!!!!!", {""}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(TExprHistory::ParseEntries(c.text), c.entries) << c.text;
}

TEST_F(ExprHistory, UnreadableFileGivesAnEmptyHistory) {
  std::filesystem::create_directories(File());  // a folder where the file should be
  TClientDSExprHis his(folder_.string(), DefaultFileEnv());
  EXPECT_EQ(his.GetCount(), 0);
  his.Add("A > 1");  // the failed rewrite is ignored
}

// The file is replaced whole: a rewrite that fails at any step is ignored and leaves the
// history as it was or as it is to be, never cut short.
TEST_F(ExprHistory, AFailedRewriteLeavesTheFileWhole) {
  TClientDSExprHis(folder_.string(), DefaultFileEnv()).Add("A > 1");
  const std::string before = FileBytes();
  TFaultFileEnv env{DefaultFileEnv()};
  // A run without a hook gives the finished file and the number of steps a rewrite takes.
  TClientDSExprHis(folder_.string(), env).Add("B > 2");
  const std::string after = FileBytes();
  const int steps = env.StepCount();
  ASSERT_GT(steps, 4);
  for (int k = 0; k < steps; ++k) {
    // Every round starts from the old content, since the round before may have completed its
    // rewrite.
    WriteFile(before);
    env.Reset();
    env.SetHook(TFaultFileEnv::FailAt(k));
    TClientDSExprHis(folder_.string(), env).Add("B > 2");
    env.SetHook(nullptr);
    EXPECT_TRUE(FileBytes() == before || FileBytes() == after) << k;
  }
}

TEST_F(ExprHistory, ObjectsStayWithTheirEntries) {
  WriteFile("!!!!!A\r\n!!!!!B\r\n");
  TClientDSExprHis his(folder_.string(), DefaultFileEnv());
  // Entries keep the order of the file, so index 1 is "B"; with two entries, index 2 is already
  // out of range.
  his.SetObject(1, 42);
  EXPECT_EQ(std::any_cast<int>(his.GetObject(1)), 42);
  EXPECT_FALSE(his.GetObject(0).has_value());
  EXPECT_THROW(his.GetItem(2), std::out_of_range);
}

}  // namespace
