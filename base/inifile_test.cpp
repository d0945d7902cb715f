/*
 * Checks INI reading and writing against real files in a temporary folder. Tests put bytes on disk
 * or start without a file, work through TIniFile, and compare either the values it returns or the
 * exact bytes it leaves. Since each change is saved at once by default, the file can be inspected
 * right after a write. The later tests cover two objects on one file, delayed saving and files
 * that cannot be read or created.
 */
#include "base/inifile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "base/stringlist.h"
#include "base/textcodec.h"

namespace {

namespace fs = std::filesystem;

// Gives each test its own folder, named after the process and the test so that parallel runs do
// not collide. The INI file itself is not created, so a test that skips WriteRaw starts without
// one.
class IniFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("inifile_test_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    file_ = (dir_ / "PERSONCFG.INI").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Bypasses TIniFile. Binary mode keeps the line breaks as given, and the stream closes on
  // return, so the bytes are in the file before a TIniFile opens it.
  void WriteRaw(const std::string& bytes) {
    std::ofstream out(file_, std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  std::string ReadRaw() {
    std::ifstream in(file_, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  fs::path dir_;
  std::string file_;
};

TEST_F(IniFileTest, ReadsWithThePlatformRules) {
  // The object below uses the default GBK storage, so the literal is encoded first. Line breaks
  // are mixed on purpose: both "\n" and "\r\n" must end a line.
  WriteRaw(gbk::Encode(
      "; the program's configuration\n"
      "[CONFIG]\r\n"
      "DBID = PERSON \r\n"
      "DataSheet=\"登记表\"\r\n"
      "Quoted='  padded  '\n"
      "Half=\"open\n"
      "Number=0x1F\n"
      "Bad=12abc\n"
      "Flag=2\n"
      "dbid=second\n"
      "bare\n"
      "  [ PrintReport ]  \n"
      "1=个人简历表\n"));
  TIniFile ini(file_, DefaultFileEnv());
  struct Case {
    const char* section;
    const char* key;
    const char* expected;
  } cases[] = {
      {"CONFIG", "DBID", "PERSON"},         // blanks around the value go
      {"config", "dbid", "PERSON"},         // names ignore case; the first of two counts
      {" CONFIG ", " DBID ", "PERSON"},
      {"CONFIG", "DataSheet", "登记表"},    // one pair of quotes goes
      {"CONFIG", "Quoted", "  padded  "},
      {"CONFIG", "Half", "\"open"},
      {"CONFIG", "bare", ""},
      {"PrintReport", "1", "个人简历表"},
      {"CONFIG", "Missing", "default"},
      {"Nowhere", "DBID", "default"},
  };
  for (const auto& c : cases) EXPECT_EQ(ini.ReadString(c.section, c.key, "default"), c.expected) << c.key;
  EXPECT_EQ(ini.ReadInteger("CONFIG", "Number", -1), 31);
  // Digits followed by letters are not read as 12; the whole value must be a number or the default
  // is returned.
  EXPECT_EQ(ini.ReadInteger("CONFIG", "Bad", -1), -1);
  EXPECT_TRUE(ini.ReadBool("CONFIG", "Flag", false));
  EXPECT_TRUE(ini.ReadBool("CONFIG", "Missing", true));
  TStringList keys;
  ini.ReadSection("config", keys);
  // The second "dbid" is dropped as a repeat of "DBID", while "bare" counts as a key although it
  // has no '='.
  EXPECT_EQ(keys.CommaText(), "DBID,DataSheet,Quoted,Half,Number,Bad,Flag,bare");
  TStringList sections;
  ini.ReadSections(sections);
  EXPECT_EQ(sections.CommaText(), "CONFIG,PrintReport");
  TStringList values;
  ini.ReadSectionValues("PrintReport", values);
  EXPECT_EQ(values.Text(), "1=个人简历表\r\n");
  EXPECT_TRUE(ini.ValueExists("CONFIG", "half"));
  EXPECT_FALSE(ini.ValueExists("CONFIG", "nothing"));
}

TEST_F(IniFileTest, WritesKeepTheRestOfTheFile) {
  WriteRaw("; comment\r\n[A]\r\nx=1\r\n\r\n[B]\r\ny=2\r\n");
  TIniFile ini(file_, DefaultFileEnv());
  ini.WriteString("a", "X", "changed");  // the key keeps its spelling
  ini.WriteString("A", "z", "new");      // after the last key, before the blank line
  ini.WriteInteger("C", "n", -5);        // a new section at the end
  EXPECT_EQ(ReadRaw(), "; comment\r\n[A]\r\nx=changed\r\nz=new\r\n\r\n[B]\r\ny=2\r\n[C]\r\nn=-5\r\n");
  ini.DeleteKey("B", "Y");
  EXPECT_FALSE(ini.SectionExists("B"));  // a section without keys does not count
  ini.EraseSection("a");
  // The blank line belonged to section A and went with it. The comment stands before the first
  // header, so it stays, as does the header of B, which has no keys left.
  EXPECT_EQ(ReadRaw(), "; comment\r\n[B]\r\n[C]\r\nn=-5\r\n");
  // Text is stored in GBK.
  ini.WriteString("C", "名称", "值");
  EXPECT_NE(ReadRaw().find("\xC3\xFB\xB3\xC6=\xD6\xB5"), std::string::npos);
}

TEST_F(IniFileTest, RefusesWritesThatWouldBreakTheLineFormat) {
  TIniFile ini(file_, DefaultFileEnv());
  ini.WriteString("S", "k", "v");
  const std::string before = ReadRaw();
  // Written unchecked, the first value would add a section of its own, "a=b" would read back as
  // key "a", and ";k" as a comment. The break in "S\n" is caught because trimming removes only
  // spaces and tabs.
  struct Case {
    const char* section;
    const char* key;
    const char* value;
  } cases[] = {
      {"S", "k", "line1\r\n[Other]\r\nx=1"},
      {"S", "a=b", "v"},
      {"S", "", "v"},
      {"", "k", "v"},
      {"S\n", "k", "v"},
      {"S", ";k", "v"},
  };
  for (const auto& c : cases) EXPECT_THROW(ini.WriteString(c.section, c.key, c.value), EIniFileException) << c.key;
  EXPECT_EQ(ReadRaw(), before);
}

TEST_F(IniFileTest, SeesChangesOfOtherWritersAndSavesAtomically) {
  TIniFile first(file_, DefaultFileEnv());
  TIniFile second(file_, DefaultFileEnv());
  first.WriteString("S", "a", "1");
  second.WriteString("S", "b", "2");  // reads the first writer's change before writing
  // The first object's stamp of the file no longer matches, so it parses the file again before
  // answering.
  EXPECT_EQ(first.ReadString("S", "b", ""), "2");
  EXPECT_EQ(first.ReadString("S", "a", ""), "1");
  // No temporary file is left beside it.
  int files = 0;
  for (const auto& e : fs::directory_iterator(dir_)) {
    (void)e;
    ++files;
  }
  EXPECT_EQ(files, 1);
  // An existing file keeps its permission bits.
  ::chmod(file_.c_str(), 0640);
  // Saving replaces the file, so the bits have to be carried over to the new one.
  first.WriteString("S", "c", "3");
  struct stat st {};
  ASSERT_EQ(::stat(file_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(IniFileTest, AutoSaveOffWritesOnUpdate) {
  TIniFile ini(file_, DefaultFileEnv());
  ini.SetAutoSave(false);
  ini.WriteString("S", "k", "v");
  EXPECT_FALSE(fs::exists(file_));
  // Pending changes stop the object from reading the file again, so the value comes from memory.
  EXPECT_EQ(ini.ReadString("S", "k", ""), "v");
  ini.UpdateFile();
  EXPECT_EQ(ReadRaw(), "[S]\r\nk=v\r\n");
}

TEST_F(IniFileTest, FailuresAreReported) {
  // A folder that does not exist: writing fails with the file's name, nothing is left.
  TIniFile missing((dir_ / "no" / "x.ini").string(), DefaultFileEnv());
  EXPECT_EQ(missing.ReadString("S", "k", "d"), "d");
  EXPECT_THROW(missing.WriteString("S", "k", "v"), EFCreateError);
  // A file that is there but cannot be read is not treated as empty.
  if (::geteuid() != 0) {
    WriteRaw("[S]\nk=v\n");
    ::chmod(file_.c_str(), 0);
    EXPECT_THROW(TIniFile(file_, DefaultFileEnv()), EFOpenError);
  }
  // A folder in the file's place.
  fs::create_directories(dir_ / "dir.ini");
  // Opening must raise here too: something exists under the name, so it may not pass for a missing
  // file.
  EXPECT_THROW(TIniFile((dir_ / "dir.ini").string(), DefaultFileEnv()), EFOpenError);
}

}  // namespace
