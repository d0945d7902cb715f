/*
 * Tests session configuration, aliases, database opens and table queries, with a scratch directory
 * as the program folder and an environment of its own. Files, settings values and folder choosers
 * are mostly set up before Open, because that is when a session reads its configuration. The
 * checks then look at the session's fields, the result codes and the files left on disk.
 */
#include "paradox/pdxsession.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/inifile.h"
#include "base/settings.h"
#include "base/textcodec.h"
#include "paradox/pdxtestutil.h"

using namespace pdxtest;

namespace {

// The cast is unchecked, so this holds only while the environment still has its in-memory store,
// not after a test has replaced Config.
std::shared_ptr<TMemoryConfigStore> Store(ScratchDir& dir) {
  return std::static_pointer_cast<TMemoryConfigStore>(dir.Env().Config);
}

TEST(PdxSession, FirstStartWritesDefaults) {
  ScratchDir dir;
  TPXSession s("Default", dir.Env());
  s.Open();
  EXPECT_EQ(s.BlockSize, 2048);
  EXPECT_EQ(s.Language, "DBWINUS0");
  EXPECT_EQ(s.SharedPath, dir.Path());
  // The path falls back to the program folder, but that does not count as a configured one.
  EXPECT_FALSE(s.SharedPathSet);
  EXPECT_EQ(Store(dir)->ReadString("Block Size"), "2048");
  EXPECT_EQ(Store(dir)->ReadString("Language"), "DBWINUS0");
  // The settings entry gets a shared path only when a user chooses one, while the configuration
  // file gets an empty value straight away.
  EXPECT_FALSE(Store(dir)->Has("Shared Path"));
  TIniFile ini(dir / "PDXConfig.CFG", DefaultFileEnv());
  EXPECT_EQ(ini.ReadString("PARAMETERS", "Block Size", "?"), "2048");
  EXPECT_EQ(ini.ReadString("PARAMETERS", "Language", "?"), "DBWINUS0");
  EXPECT_TRUE(ini.ValueExists("PARAMETERS", "Shared Path"));
  EXPECT_EQ(ini.ReadString("PARAMETERS", "Shared Path", "?"), "");
}

TEST(PdxSession, SettingsStoreHoldsTheEngineEntry) {
  ScratchDir dir;
  auto settings = std::make_shared<TSettings>(dir / "settings.ini", DefaultFileEnv());
  // From here on Store(dir) must not be used in this test, since Config is no longer the in-memory
  // store.
  dir.Env().Config = std::make_shared<TSettingsConfigStore>(settings);
  {
    // This first session creates the configuration file and fills the settings entry. The scope
    // ends it before the entry is changed.
    TPXSession s("Default", dir.Env());
    s.Open();
  }
  EXPECT_EQ(settings->ReadInteger(TSettingsConfigStore::kKey, "Block Size", 0), 2048);
  EXPECT_EQ(settings->ReadString(TSettingsConfigStore::kKey, "Language"), "DBWINUS0");
  // A value of the wrong kind reads as a failure and the default stands.
  std::filesystem::remove(dir / "PDXConfig.CFG");
  // Takes effect only because the configuration file was just removed: with the file present the
  // entry would not be read.
  settings->WriteString(TSettingsConfigStore::kKey, "Block Size", "big");
  settings->WriteString(TSettingsConfigStore::kKey, "Language", "china");
  TPXSession s("Default", dir.Env());
  s.Open();
  EXPECT_EQ(s.BlockSize, 2048);
  EXPECT_EQ(s.Language, "china");
}

TEST(PdxSession, AliasFileInProgramFolderSetsTheSharedPath) {
  ScratchDir dir;
  // The presence of the file is enough; it needs no aliases in it.
  WriteAll(dir / "PDXAlias.CFG", "");
  TPXSession s("Default", dir.Env());
  s.Open();
  EXPECT_TRUE(s.SharedPathSet);
  EXPECT_EQ(s.SharedPath, dir.Path());
}

// Sessions read the environment they are made with: two programs' folders side by side
// keep their own configuration.
TEST(PdxSession, EachEnvironmentKeepsItsOwnConfiguration) {
  ScratchDir one, two;
  WriteAll(one / "PDXConfig.CFG", "[PARAMETERS]\r\nBlock Size=4096\r\nLanguage=china\r\n");
  // The second folder has no configuration file, so its value comes from this entry.
  Store(two)->WriteInteger("Block Size", 1024);
  TPXSession first("Default", one.Env()), second("Default", two.Env());
  first.Open();
  second.Open();
  EXPECT_EQ(first.BlockSize, 4096);
  EXPECT_EQ(first.Language, "china");
  EXPECT_EQ(second.BlockSize, 1024);
  EXPECT_EQ(second.Language, "DBWINUS0");
  EXPECT_FALSE(Store(one)->Has("Block Size")) << "the first folder's file existed: its entry is not consulted";
  std::string language;
  int block = 0;
  // Both arguments ask for a default, and the values come from a session made for this call, not
  // from first.
  TakeSessionDefaults(one.Env(), language, block);
  EXPECT_EQ(language, "china");
  EXPECT_EQ(block, 4096);
}

TEST(PdxSession, ExistingConfigurationKeepsItsValues) {
  ScratchDir dir;
  WriteAll(dir / "PDXConfig.CFG", "[PARAMETERS]\r\nBlock Size=4096\r\n");
  Store(dir)->WriteString("Language", "china");
  TPXSession s("Default", dir.Env());
  s.Open();
  EXPECT_EQ(s.BlockSize, 4096);
  EXPECT_EQ(s.Language, "DBWINUS0");  // the file existed: the machine entry is not consulted
  TIniFile ini(dir / "PDXConfig.CFG", DefaultFileEnv());
  // The language missing from the file was written back to it with the built-in default.
  EXPECT_EQ(ini.ReadString("PARAMETERS", "Language", "?"), "DBWINUS0");
  EXPECT_EQ(ini.ReadString("PARAMETERS", "Block Size", "?"), "4096");
}

TEST(PdxSession, MachineEntryFillsANewConfiguration) {
  ScratchDir dir;
  // The folder has to exist, because a stored shared path that does not is ignored.
  std::filesystem::create_directory(dir / "shared");
  Store(dir)->WriteInteger("Block Size", 4096);
  // The surrounding spaces check that the value is trimmed before it reaches the new file and the
  // session.
  Store(dir)->WriteString("Language", "  china ");
  Store(dir)->WriteString("Shared Path", dir / "shared");
  TPXSession s("Default", dir.Env());
  s.Open();
  EXPECT_EQ(s.BlockSize, 4096);
  EXPECT_EQ(s.Language, "china");
  EXPECT_TRUE(s.SharedPathSet);
  EXPECT_EQ(s.SharedPath, dir / "shared/");
}

TEST(PdxSession, AliasLines) {
  ScratchDir dir;
  std::filesystem::create_directory(dir / "a");
  std::filesystem::create_directory(dir / "b c");
  // The four lines are a good alias, one whose folder is missing, one without a folder, and the
  // first name again in lower case with a space in its path. Only one alias comes out of them.
  WriteAll(dir / "PDXAlias.CFG", "\"SALES\",\"" + (dir / "a") + "\"\r\n"
                                 "\"GONE\",\"" + (dir / "missing") + "\"\r\n"
                                 "ONLYNAME\r\n"
                                 "\"sales\",\"" + (dir / "b c") + "\"\r\n");
  TPXSession s("Default", dir.Env());
  s.Open();
  ASSERT_EQ(s.AliasCount(), 1);
  std::uint8_t desc[288];
  ASSERT_EQ(s.GetAliasDesc(1, desc), 0);
  // The first line gives the spelling and the last one gives the path.
  EXPECT_STREQ(reinterpret_cast<char*>(desc), "SALES");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(desc + 26)), dir / "b c/");
  EXPECT_EQ(desc[287], 0);
  // The index starts at 1, so with one alias both 2 and 0 are out of range.
  EXPECT_EQ(s.GetAliasDesc(2, desc), 108);
  EXPECT_EQ(s.GetAliasDesc(0, desc), 108);
}

TEST(PdxSession, OpenDatabaseRoads) {
  ScratchDir dir;
  std::filesystem::create_directory(dir / "data");
  TPXSession s("Default", dir.Env());
  s.Open();
  TPXDatabase* db = nullptr;
  EXPECT_EQ(s.OpenDatabase("", "", false, false, db), 112);
  EXPECT_EQ(s.OpenDatabase("X", dir / "nowhere", false, false, db), 112);
  // A bare directory opens without adding an alias.
  ASSERT_EQ(s.OpenDatabase("", dir / "data", false, false, db), 0);
  EXPECT_EQ(db->Directory, dir / "data/");
  EXPECT_TRUE(std::filesystem::exists(dir / "data/PDXLocks.LCK"));
  // The first user of a folder gets slot 1.
  EXPECT_EQ(db->Lock->UserSlot(), 1);
  ASSERT_EQ(s.CloseDatabase(db), 0);
  EXPECT_FALSE(std::filesystem::exists(dir / "data/PDXLocks.LCK"));
  // The database is already destroyed here. The call only compares the pointer with the open ones,
  // so it can answer 42.
  EXPECT_EQ(s.CloseDatabase(db), 42);
  // A name with a directory adds a temporary alias; naming it again with its directory
  // gives 109, and closing the database forgets it.
  TPXDatabase* named = nullptr;
  ASSERT_EQ(s.OpenDatabase("WORK", dir / "data", false, false, named), 0);
  // Found in lower case, since alias names are compared without regard to case.
  EXPECT_EQ(s.Aliases.IndexOf("work"), 0);
  TPXDatabase* again = nullptr;
  EXPECT_EQ(s.OpenDatabase("WORK", dir / "data", false, false, again), 109);
  ASSERT_EQ(s.CloseDatabase(named), 0);
  EXPECT_EQ(s.Aliases.IndexOf("WORK"), -1);
}

TEST(PdxSession, UnknownAliasAsksForFolders) {
  ScratchDir dir;
  std::filesystem::create_directory(dir / "shared");
  std::filesystem::create_directory(dir / "sales");
  std::vector<std::string> titles;
  // The first question is for the shared path and the next for the data folder, so the answer
  // depends on how many titles have been recorded.
  dir.Env().ChooseFolder = [&](const std::string& title, const std::string&, std::string& chosen) {
    titles.push_back(title);
    chosen = titles.size() == 1 ? dir / "shared" : dir / "sales";
    return true;
  };
  TPXSession s("Default", dir.Env());
  s.Open();
  TPXDatabase* db = nullptr;
  // The name is passed as the path. Having no path characters, it is taken as an alias.
  ASSERT_EQ(s.OpenDatabase("", "SALES", false, false, db), 0);
  EXPECT_EQ(titles, (std::vector<std::string>{"Select Shared Path for Alias information", "Select Data Path for Alias: SALES"}));
  EXPECT_EQ(db->Directory, dir / "sales/");
  EXPECT_EQ(Store(dir)->ReadString("Shared Path"), dir / "shared/");
  // The alias line keeps the folder as chosen, without the trailing slash that the shared path and
  // the database's directory get.
  EXPECT_EQ(ReadAll(dir / "shared/PDXAlias.CFG"), "\"SALES\",\"" + (dir / "sales") + "\"\r\n");
  // Cancelled: the shared path stays unset and the open fails with 130.
  ScratchDir other;
  other.Env().ChooseFolder = [](const std::string&, const std::string&, std::string&) { return false; };
  TPXSession t("Default", other.Env());
  t.Open();
  EXPECT_EQ(t.OpenDatabase("NONE", "", false, false, db), 130);
}

TEST(PdxSession, TableQueriesThroughAnInternalSession) {
  ScratchDir dir;
  // The block size is stored in the header in units of 1024, so 4096 becomes 4.
  ASSERT_EQ(Create(dir / "t", {Field("A", pk::Long)}, {}, {}, 4096, "china"), 0);
  int size = 0;
  EXPECT_EQ(GetTableBlockSize(dir.Env(), DefaultFileEnv(), dir / "t.DB", size), 0);
  EXPECT_EQ(size, 4096);
  EXPECT_EQ(GetTableBlockSize(dir.Env(), DefaultFileEnv(), dir / "none.DB", size), 25);
  EXPECT_EQ(GetTableBlockSize(dir.Env(), DefaultFileEnv(), "", size), 0);
  // Without a path the answer is the session default, not the 4096 read from the table above.
  EXPECT_EQ(size, 2048);
  EXPECT_EQ(GetTableLanguage(dir.Env(), DefaultFileEnv(), dir / "t.DB"), "CHINA");
  EXPECT_EQ(GetTableLanguage(dir.Env(), DefaultFileEnv(), ""), "DBWINUS0");
}

TEST(PdxSession, AliasFileIsInTheProgramCodePage) {
  ScratchDir dir;
  std::filesystem::create_directory(dir / "人事");
  std::filesystem::create_directory(dir / "档案");
  // Encoded by hand because the session decodes the alias file from this code page; the source
  // text's own bytes would come back as other characters.
  WriteAll(dir / "PDXAlias.CFG", gbk::Encode("\"工资\",\"" + (dir / "人事") + "\"\r\n"));
  // Only the data folder is asked for: the alias file in the program folder has already settled
  // the shared path.
  dir.Env().ChooseFolder = [&](const std::string&, const std::string&, std::string& chosen) {
    chosen = dir / "档案";
    return true;
  };
  TPXSession s("Default", dir.Env());
  s.Open();
  // This also proves the decoding, because an alias whose folder cannot be found is skipped.
  ASSERT_EQ(s.AliasCount(), 1);
  EXPECT_EQ(s.Aliases.At(0).Name, "工资");
  EXPECT_EQ(s.Aliases.At(0).Path, dir / "人事/");
  // A new alias is appended in the same code page.
  TPXDatabase* db = nullptr;
  ASSERT_EQ(s.OpenDatabase("", "DOCS", false, false, db), 0);
  EXPECT_EQ(db->Directory, dir / "档案/");
  // The whole file is rewritten when an alias is added, so the old line is compared byte for byte
  // along with the new one.
  EXPECT_EQ(ReadAll(dir / "PDXAlias.CFG"),
            gbk::Encode("\"工资\",\"" + (dir / "人事") + "\"\r\n\"DOCS\",\"" + (dir / "档案") + "\"\r\n"));
}

}  // namespace
