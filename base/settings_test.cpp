#include "base/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "base/stringlist.h"
#include "base/textcodec.h"

namespace {

namespace fs = std::filesystem;

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("settings_test_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    file_ = (dir_ / "cfg" / "personnel" / "settings.ini").string();
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
  std::string file_;
};

TEST_F(SettingsTest, ValuesSurviveAsWritten) {
  const std::string key = "Software\\TELMLocal 4.0\\Local\\InputHis";
  struct Case {
    const char* name;
    const char* value;
  } cases[] = {
      {"请输入年份", "2008\r\n2007\r\n"},
      {"  padded name  ", "  padded value  "},
      {"a=b", "x=y"},
      {";[\"odd\"", "\"quoted\""},
      {"back\\slash", "C:\\temp\\"},
      {"tab", "a\tb\x01"},
      {"not utf-8 \xFF", "a\xFF\xD6z"},  // stray bytes come back as they went in
  };
  {
    TSettings s(file_, DefaultFileEnv());
    for (const auto& c : cases) s.WriteString(key, c.name, c.value);
    s.WriteInteger(key, "count", -123456789012LL);
    s.WriteBinary(key, "bytes", std::string("\0\xFF\r\n", 4));
  }
  TSettings s(file_, DefaultFileEnv());  // a fresh reader sees what was written
  for (const auto& c : cases) EXPECT_EQ(s.ReadString(key, c.name, "default"), c.value) << c.name;
  EXPECT_EQ(s.ReadInteger(key, "count"), -123456789012LL);
  EXPECT_EQ(s.ReadBinary(key, "bytes"), std::string("\0\xFF\r\n", 4));
  // Kinds do not mix, case does not matter, "/" separates too.
  EXPECT_EQ(s.ReadInteger(key, "tab", 7), 7);
  EXPECT_EQ(s.ReadString(key, "count", "d"), "d");
  EXPECT_EQ(s.ReadString("software/telmlocal 4.0/LOCAL/inputhis", "TAB"), "a\tb\x01");
  EXPECT_TRUE(s.ValueExists(key, "Count"));
  EXPECT_FALSE(s.ValueExists(key, "other"));
  EXPECT_THROW(s.ReadString("", "x"), ESettingsError);
  EXPECT_THROW(s.WriteString("\\\\", "x", "y"), ESettingsError);
}

// The file as a person saves it in an editor: UTF-8, with or without a byte-order mark, or
// GBK (as the file was written before it was kept in UTF-8). Each reads as it stands; the
// next change writes it in UTF-8, keeping every value and line, and it reads the same again.
TEST_F(SettingsTest, AFileSavedInAnEditorReadsAsItStands) {
  const std::string lines = "; 用户的设置\n[Supplier]\nPresetUserName=s:张三\nPresetPassword = s:口令 \n";
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"UTF-8", lines},
      {"UTF-8 with a byte-order mark", "\xEF\xBB\xBF" + lines},
      {"GBK", gbk::Encode(lines)},
      {"GBK with a byte that is no character", gbk::Encode(lines) + "; \xFF\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::create_directories(fs::path(file_).parent_path());
    DefaultFileEnv().ReplaceFile(file_, c.bytes);
    {
      TSettings s(file_, DefaultFileEnv());
      EXPECT_EQ(s.ReadString("Supplier", "PresetUserName"), "张三");
      EXPECT_EQ(s.ReadString("Supplier", "PresetPassword"), "口令");
      s.WriteString("Supplier", "Other", "李四");
    }
    const std::string written = DefaultFileEnv().ReadFile(file_);
    EXPECT_EQ(written.find('\xFF'), std::string::npos) << "a byte no UTF-8 text holds";
    EXPECT_EQ(written.rfind("; 用户的设置\r\n[Supplier]\r\nPresetUserName=s:张三\r\n", 0), 0u) << written;
    TSettings s(file_, DefaultFileEnv());
    EXPECT_EQ(s.ReadString("Supplier", "PresetUserName"), "张三");
    EXPECT_EQ(s.ReadString("Supplier", "PresetPassword"), "口令");
    EXPECT_EQ(s.ReadString("Supplier", "Other"), "李四");
  }
}

TEST_F(SettingsTest, KeysListAndDelete) {
  TSettings s(file_, DefaultFileEnv());
  s.WriteString("Software\\App\\One", "v", "1");
  s.WriteString("Software\\App\\Two\\Deep", "v", "2");
  s.WriteString("Software\\Apple", "v", "3");
  TStringList names;
  s.GetKeyNames("software\\app", names);
  EXPECT_EQ(names.CommaText(), "One,Two");
  EXPECT_TRUE(s.KeyExists("Software\\App\\Two"));
  EXPECT_TRUE(s.KeyExists("Software"));
  EXPECT_FALSE(s.KeyExists("Software\\Ap"));
  s.GetValueNames("Software\\App\\One", names);
  EXPECT_EQ(names.CommaText(), "v");
  s.DeleteKey("Software\\App");
  EXPECT_FALSE(s.KeyExists("Software\\App"));
  EXPECT_EQ(s.ReadString("Software\\Apple", "v"), "3");
  s.DeleteValue("Software\\Apple", "V");
  EXPECT_FALSE(s.KeyExists("Software\\Apple"));
}

TEST_F(SettingsTest, TheFileIsPrivateToTheUser) {
  TSettings s(file_, DefaultFileEnv());
  s.WriteString("K", "v", "secret-ish");
  struct stat st {};
  ASSERT_EQ(::stat(file_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(fs::path(file_).parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(SettingsTest, FolderThatCannotBeMadeIsAClearError) {
  fs::create_directories(dir_);
  { std::FILE* f = std::fopen((dir_ / "cfg").c_str(), "w"); std::fclose(f); }  // a file where a folder goes
  TSettings s(file_, DefaultFileEnv());
  try {
    s.WriteString("K", "v", "x");
    ADD_FAILURE() << "no error";
  } catch (const ESettingsError& e) {
    EXPECT_NE(e.Message().find((dir_ / "cfg").string()), std::string::npos) << e.Message();
  }
  EXPECT_TRUE(fs::is_regular_file(dir_ / "cfg"));
}

TEST_F(SettingsTest, TwoWritersAtOnceLoseNothing) {
  constexpr int kEach = 40;
  pid_t children[2];
  for (int w = 0; w < 2; ++w) {
    children[w] = ::fork();
    ASSERT_GE(children[w], 0);
    if (children[w] == 0) {
      TSettings s(file_, DefaultFileEnv());
      for (int i = 0; i < kEach; ++i) s.WriteInteger("K", "w" + std::to_string(w) + "_" + std::to_string(i), i);
      ::_exit(0);
    }
  }
  for (pid_t c : children) {
    int status = 0;
    ::waitpid(c, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  TSettings s(file_, DefaultFileEnv());
  TStringList names;
  s.GetValueNames("K", names);
  EXPECT_EQ(names.Count(), 2 * kEach);
}

TEST(SettingsPlaces, FoldersOfTheProgramAndTheUser) {
  const std::string folder = ProgramFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder.back(), '/');
  EXPECT_EQ(ProgramFile().substr(0, folder.size()), folder);
  EXPECT_TRUE(fs::exists(ProgramFile()));
  EXPECT_FALSE(ComputerName().empty());

  const char* oldXdg = std::getenv("XDG_CONFIG_HOME");
  const std::string saved = oldXdg ? oldXdg : "";
  ::setenv("XDG_CONFIG_HOME", "/some/where/", 1);
  EXPECT_EQ(UserConfigFolder(), "/some/where");
  EXPECT_EQ(DefaultSettingsFile(), "/some/where/personnel/settings.ini");
  ::setenv("XDG_CONFIG_HOME", "relative", 1);  // not absolute: ignored
  EXPECT_EQ(UserConfigFolder().substr(UserConfigFolder().size() - 8), "/.config");
  if (oldXdg) ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1); else ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
