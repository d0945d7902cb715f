#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/exception.h"
#include "data/supplierfiles.h"
#include "data/suppliertables.h"
#include "db/filter.h"

namespace fs = std::filesystem;

namespace {

TEST(SupplierCatalogue, NamesTitlesAndKeys) {
  struct Case {
    int type;
    const char* name;
    const char* title;
    const char* keys;
  };
  const Case cases[] = {
      {stUser, "L_User", "用户信息表", "UserName"},
      {stRefer, "L_Refer", "用户表之间引用信息", "TableName;ReferTable;FieldNames"},
      {stEdit, "L_Edit", "编辑界面控件表", "IDENTIFY;TableOrder;Content"},
      {stLog, "L_Log", "操作日志", ""},
      {stMDLVIEW, "L_MDLVIEW", "模块视图表", "UserID;DBID"},
  };
  InitSystemTableNames();
  for (const auto& c : cases) {
    EXPECT_EQ(SystemTableName(c.type), c.name);
    EXPECT_EQ(SystemTableTitle(c.type), c.title);
    EXPECT_EQ(SystemTableKeyFields(c.type), c.keys);
  }
  EXPECT_THROW(SystemTableName(30), Exception);
  EXPECT_THROW(SystemTableName(-1), Exception);
}

TEST(SupplierCatalogue, UpperCaseWorkingCopyForKindSeven) {
  InitSystemTableNames(true);
  EXPECT_EQ(SystemTableName(stUser), "L_USER");
  EXPECT_EQ(SystemTableName(stPriEdit), "L_PRIEDIT");
  EXPECT_EQ(SystemTableKeyFields(stPriEdit), "IDENTIFY");
  EXPECT_STREQ(SystemTableDefs()[stUser].Name, "L_User");
  InitSystemTableNames(false);
  EXPECT_EQ(SystemTableName(stUser), "L_User");
}

TEST(SupplierCatalogue, LogEventCodes) {
  ASSERT_EQ(LogEventCodes().size(), 16u);
  EXPECT_STREQ(LogEventCodes()[leLogin].Code, "UA");
  EXPECT_STREQ(LogEventCodes()[leDataEdit].Code, "BA");
  EXPECT_STREQ(LogEventCodes()[leEditFormEdit].Code, "AH");
  EXPECT_STREQ(LogEventCodes()[leMenuEdit].Code, "AG");
  EXPECT_EQ(LogEventName("UA"), "用户登录");
  EXPECT_EQ(LogEventName("ZZ"), "未知类型");
  EXPECT_EQ(LogEventName(""), "未知类型");
}

TEST(SupplierFiles, FilterArgumentQuotingDoublesApostrophes) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"", "''"},
      {"张三", "'张三'"},
      {"O'Brien", "'O''Brien'"},
      {"x' OR '1'='1", "'x'' OR ''1''=''1'"},
      {"''", "''''''"},
  };
  for (const auto& c : cases) EXPECT_EQ(FilterQuote(c.in), c.out) << c.in;
}

TEST(SupplierFiles, TableFileNameCheck) {
  for (const char* ok : {"A01", "L_User", "人员基本情况", "a.b", "..x"}) EXPECT_NO_THROW(CheckTableFileName(ok)) << ok;
  const std::string bads[] = {"", ".", "..", "../L_User", "a/b", "a\\b", "a\nb", "a\tb", "a\x7f"};
  for (const std::string& bad : bads)
    EXPECT_THROW(CheckTableFileName(bad), Exception) << bad;
}

class ReplaceFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("supplierfiles_" + std::to_string(::getpid()) + "_" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override {
    SetReplaceFaultHook(nullptr);
    SetFileSync(nullptr);
    fs::remove_all(dir);
  }
  std::string Path(const char* name) { return (dir / name).string(); }
  static std::string Read(const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  static void Write(const std::string& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }
  int FileCount() { return static_cast<int>(std::distance(fs::directory_iterator(dir), fs::directory_iterator())); }
  fs::path dir;
};

TEST_F(ReplaceFilesTest, WritesEveryFile) {
  Write(Path("A"), "old A");
  ReplaceFiles({{Path("A"), "new A"}, {Path("B"), "new B"}});
  EXPECT_EQ(Read(Path("A")), "new A");
  EXPECT_EQ(Read(Path("B")), "new B");
  EXPECT_EQ(FileCount(), 2);
}

TEST_F(ReplaceFilesTest, FailureWhileWritingLeavesEveryFileOld) {
  Write(Path("A"), "old A");
  Write(Path("B"), "old B");
  Write(Path("C"), "old C");
  SetReplaceFaultHook([](std::size_t i, const std::string&) {
    if (i == 2) throw EWriteError("disk full");
  });
  EXPECT_THROW(ReplaceFiles({{Path("A"), "new A"}, {Path("B"), "new B"}, {Path("C"), "new C"}}), EWriteError);
  EXPECT_EQ(Read(Path("A")), "old A");
  EXPECT_EQ(Read(Path("B")), "old B");
  EXPECT_EQ(Read(Path("C")), "old C");
  EXPECT_EQ(FileCount(), 3);  // no temporary file left behind
}

TEST_F(ReplaceFilesTest, FailureWhileRenamingLeavesEachFileWhole) {
  Write(Path("A"), "old A");
  fs::create_directories(dir / "B" / "inner");  // a folder cannot be replaced by a file
  EXPECT_THROW(ReplaceFiles({{Path("A"), "new A"}, {Path("B"), "new B"}}), EWriteError);
  EXPECT_EQ(Read(Path("A")), "new A");
  EXPECT_TRUE(fs::is_directory(dir / "B"));
  EXPECT_EQ(FileCount(), 2);
}

// What a sync call sees: the file behind the descriptor and what the target holds then.
struct SyncCall {
  std::string path;
  std::string targetThen;
};

TEST_F(ReplaceFilesTest, EveryTemporaryFileIsFlushedBeforeAnyRename) {
  Write(Path("A"), "old A");
  std::vector<SyncCall> calls;
  SetFileSync([&](int fd) {
    std::string path = fs::read_symlink("/proc/self/fd/" + std::to_string(fd)).string();
    calls.push_back({path, fs::is_regular_file(path) ? Read(Path("A")) : std::string("folder")});
    return 0;
  });
  ReplaceFiles({{Path("A"), "new A"}, {Path("B"), "new B"}});
  ASSERT_EQ(calls.size(), 3u);  // two files, then their one folder
  EXPECT_EQ(calls[0].path.rfind(Path("A") + ".tmp", 0), 0u) << calls[0].path;
  EXPECT_EQ(calls[1].path.rfind(Path("B") + ".tmp", 0), 0u) << calls[1].path;
  EXPECT_EQ(calls[0].targetThen, "old A");
  EXPECT_EQ(calls[1].targetThen, "old A");
  EXPECT_EQ(calls[2].path, fs::canonical(dir).string());
  EXPECT_EQ(Read(Path("A")), "new A");
}

TEST_F(ReplaceFilesTest, AFailingFlushLeavesEveryFileOldAndIsRaised) {
  Write(Path("A"), "old A");
  Write(Path("B"), "old B");
  int n = 0;
  SetFileSync([&](int) {
    if (++n < 2) return 0;
    errno = EIO;
    return -1;
  });
  EXPECT_THROW(ReplaceFiles({{Path("A"), "new A"}, {Path("B"), "new B"}}), EWriteError);
  EXPECT_EQ(Read(Path("A")), "old A");
  EXPECT_EQ(Read(Path("B")), "old B");
  EXPECT_EQ(FileCount(), 2);
}

TEST_F(ReplaceFilesTest, MissingFolderRaises) {
  EXPECT_THROW(ReplaceFile((dir / "nofolder" / "A").string(), "x"), EFCreateError);
}

}  // namespace
