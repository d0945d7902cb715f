// The configuration file: what each key becomes, and what is refused.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "app/config.h"
#include "base/textcodec.h"

namespace {

// Gives each test an empty folder of its own under the temporary directory, so tests do not see
// each other's files. Write and Read both work on that folder.
class ConfigFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep runs side by side apart. The closing "/" matters,
    // because paths are made by plain joining of strings.
    dir = (std::filesystem::temp_directory_path() /
           ("appconfig_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name()))
              .string() +
          "/";
    // A run that ended before TearDown may have left a folder of the same name.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  // The texts are UTF-8 here but GBK on disk, so the Chinese values expected below also show that
  // reading decodes them.
  void Write(const std::string& utf8) { DefaultFileEnv().ReplaceFile(dir + ConfigFileName, gbk::Encode(utf8)); }
  TPersonConfig Read() { return ReadPersonConfig(dir, DefaultFileEnv()); }

  std::string dir;
};

TEST_F(ConfigFile, EveryKeyInFileOrder) {
  // The report keys run z, a, so a list sorted by key would put 登记表 first and fail. The sections
  // also stand in another order than the one ReadPersonConfig reads them in.
  Write(
      "[CONFIG]\nDBID=RYXX\nDataSheet=人员信息采集表\nHelpFile=说明.TXT\nIcon=PERSON.ICO\n"
      "[PrintReport]\nz=花名册\na=登记表\n"
      "[NullFields]\n学历学位=A08__A0801;A08__A0807\n奖惩情况=A14__A1401\n");
  const TPersonConfig c = Read();
  EXPECT_EQ(c.DBID, "RYXX");
  EXPECT_EQ(c.DataSheet, "人员信息采集表");
  EXPECT_EQ(c.HelpPath(), dir + "说明.TXT");
  EXPECT_EQ(c.IconPath(), dir + "PERSON.ICO");
  EXPECT_EQ(c.DataFilePath(), dir + "RYXX.PD");
  EXPECT_EQ(c.NotesFilePath(), dir + "RYXX.MDM");
  EXPECT_EQ(c.PrintReports, (std::vector<std::string>{"花名册", "登记表"}));
  ASSERT_EQ(c.NullFields.size(), 2u);
  EXPECT_EQ(c.NullFields[0], (std::pair<std::string, std::string>{"学历学位", "A08__A0801;A08__A0807"}));
  EXPECT_EQ(c.NullFields[1].first, "奖惩情况");
  EXPECT_TRUE(c.Warnings.empty());
}

TEST_F(ConfigFile, OptionalSectionsAndKeysMayBeMissing) {
  // One optional section is present but empty and the other is absent; both must give an empty
  // list.
  Write("[CONFIG]\nDBID=RYXX\nDataSheet=表\n[PrintReport]\n");
  const TPersonConfig c = Read();
  EXPECT_TRUE(c.PrintReports.empty());
  EXPECT_TRUE(c.NullFields.empty());
  // Without a file name the path must be empty, not the program folder alone.
  EXPECT_EQ(c.HelpPath(), "");
  EXPECT_EQ(c.IconPath(), "");
}

TEST_F(ConfigFile, AMissingFileEndsTheProgramNamingIt) {
  try {
    // SetUp left the folder empty, so there is no file to find.
    Read();
    FAIL();
  } catch (const EConfigError& e) {
    EXPECT_TRUE(e.Fatal());
    EXPECT_NE(std::string(e.what()).find(dir + "PERSONCFG.INI"), std::string::npos) << e.what();
  }
}

TEST_F(ConfigFile, RefusedDatabaseIdsAndMissingKeysNameTheKey) {
  struct Case {
    const char* text;
    const char* key;
  } cases[] = {
      {"[CONFIG]\nDataSheet=表\n", "DBID"},
      {"[CONFIG]\nDBID=\nDataSheet=表\n", "DBID"},
      {"[CONFIG]\nDBID=RYXX\n", "DataSheet"},
      {"[OTHER]\nDBID=RYXX\nDataSheet=表\n", "DBID"},
      {"[CONFIG]\nDBID=../RYXX\nDataSheet=表\n", "DBID"},
      {"[CONFIG]\nDBID=..\nDataSheet=表\n", "DBID"},
      {"[CONFIG]\nDBID=sub/RYXX\nDataSheet=表\n", "DBID"},
      {"[CONFIG]\nDBID=sub\\RYXX\nDataSheet=表\n", "DBID"},
      {"[CONFIG]\nDBID=/tmp/RYXX\nDataSheet=表\n", "DBID"},
      {"[CONFIG]\nDBID=C:RYXX\nDataSheet=表\n", "DBID"},
  };
  // The first four cases lack a value under [CONFIG]. The other six have a DBID that
  // IsPlainFileName refuses: two for the leading '.', three for a separator, "C:RYXX" for the
  // colon. The case without DataSheet needs a good DBID, since DBID is checked first.
  for (const Case& k : cases) {
    Write(k.text);
    try {
      Read();
      // Unlike FAIL, this lets the remaining cases run.
      ADD_FAILURE() << k.text;
    } catch (const EConfigError& e) {
      EXPECT_FALSE(e.Fatal()) << k.text;
      EXPECT_NE(std::string(e.what()).find(k.key), std::string::npos) << k.text << " -> " << e.what();
    }
  }
}

TEST_F(ConfigFile, HelpAndIconOutsideTheProgramFolderAreDroppedWithAWarning) {
  Write("[CONFIG]\nDBID=RYXX\nDataSheet=表\nHelpFile=../../etc/passwd\nIcon=/usr/share/x.ico\n");
  const TPersonConfig c = Read();
  EXPECT_EQ(c.HelpPath(), "");
  EXPECT_EQ(c.IconPath(), "");
  // An ASSERT, because the lines below index the list. HelpFile comes first as it is the first one
  // read.
  ASSERT_EQ(c.Warnings.size(), 2u);
  EXPECT_NE(c.Warnings[0].find("HelpFile"), std::string::npos);
  EXPECT_NE(c.Warnings[1].find("Icon"), std::string::npos);
}

// The name the program's windows show: the form the configuration names, else its
// database, else the program's own name (never the file name of the program).
TEST_F(ConfigFile, TheProgramIsNamedAfterTheConfiguredForm) {
  struct Case {
    const char* what;
    const char* text;  // nullptr: no configuration file
    std::string name;
  } cases[] = {
      {"the form", "[CONFIG]\nDBID=RYXX\nDataSheet=人员信息采集表\n", "人员信息采集表"},
      {"no form: the database", "[CONFIG]\nDBID=RYXX\n", "RYXX"},
      {"neither", "[CONFIG]\nHelpFile=说明.TXT\n[OTHER]\nDataSheet=表\n", ProgramDisplayName},
      {"no configuration", nullptr, ProgramDisplayName},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The case without text must not find the file of the case before it.
    std::filesystem::remove(dir + ConfigFileName);
    if (c.text) Write(c.text);
    EXPECT_EQ(ProgramTitleOf(dir, DefaultFileEnv()), c.name);
    // The same folder without its '/' must lead to the same file.
    EXPECT_EQ(ProgramTitleOf(dir.substr(0, dir.size() - 1), DefaultFileEnv()), c.name) << "without the '/'";
  }
  std::filesystem::remove(dir + ConfigFileName);
  // The path now exists but is a folder, which ProgramTitleOf must not take for a configuration.
  std::filesystem::create_directory(dir + ConfigFileName);
  EXPECT_EQ(ProgramTitleOf(dir, DefaultFileEnv()), ProgramDisplayName) << "a folder in its place";
}

// Asked before the program holds its folder, the name's reading sweeps nothing there: a
// crashed write's temporary file of the configuration stays for the start to take.
TEST_F(ConfigFile, NamingTheProgramLeavesTheFolderAsItIs) {
  Write("[CONFIG]\nDBID=RYXX\nDataSheet=表\n");
  // The name has to be one the file layer sweeps for this configuration; otherwise the file would
  // survive the first reading for the wrong reason.
  const std::string stale = dir + ".PERSONCFG.INI.tmp-99999999-0001abcdef";
  DefaultFileEnv().ReplaceFile(stale, "half");
  EXPECT_EQ(ProgramTitleOf(dir, DefaultFileEnv()), "表");
  EXPECT_TRUE(std::filesystem::exists(stale));
  // This reading goes through the file layer directly, not through the read-only one, which makes
  // the difference between the two checks.
  Read();
  EXPECT_FALSE(std::filesystem::exists(stale)) << "the configuration's reading at the start sweeps it";
}

TEST(PlainFileName, StaysInItsFolder) {
  // "a..b" is allowed: only a leading '.' is refused, and without a separator the dots cannot lead
  // to another folder.
  for (const char* ok : {"RYXX", "HELP.HTM", "人员信息", "a..b", "x y"}) EXPECT_TRUE(IsPlainFileName(ok)) << ok;
  for (const char* bad : {"", ".", "..", ".hidden", "../x", "a/b", "a\\b", "/x", "C:x", "a\tb", "a\nb"})
    EXPECT_FALSE(IsPlainFileName(bad)) << bad;
}

}  // namespace
