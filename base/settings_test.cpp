#include "base/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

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
// next change writes it in UTF-8 after a byte-order mark, keeping every value and line (a
// byte that is no character as it was), and it reads the same again.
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
    EXPECT_EQ(written.find('\xFF') != std::string::npos, c.bytes.find('\xFF') != std::string::npos) << written;
    EXPECT_EQ(written.rfind("\xEF\xBB\xBF; 用户的设置\r\n[Supplier]\r\nPresetUserName=s:张三\r\n", 0), 0u) << written;
    TSettings s(file_, DefaultFileEnv());
    EXPECT_EQ(s.ReadString("Supplier", "PresetUserName"), "张三");
    EXPECT_EQ(s.ReadString("Supplier", "PresetPassword"), "口令");
    EXPECT_EQ(s.ReadString("Supplier", "Other"), "李四");
  }
}

// Lines of text joined by the given line break.
std::string Joined(const std::vector<std::string>& lines, const std::string& lineBreak) {
  std::string out;
  for (const std::string& line : lines) out += line + lineBreak;
  return out;
}

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// A name that an earlier version wrote in GBK reads as that name, and so does one that an
// editor saved in UTF-8, even where the name's bytes are text in the other encoding too:
// the GBK bytes of 郑伟 are well-formed UTF-8 (֣ΰ), the UTF-8 bytes of 张三 are GBK
// (寮犱笁). A stray byte in a comment of a UTF-8 file leaves the rest UTF-8. The next change
// writes the file in UTF-8 after a byte-order mark, every other line's text as it was and a
// line that is no text in either encoding byte for byte, and it reads the same again.
TEST_F(SettingsTest, ANameReadsAsWrittenWhicheverEncodingItsBytesFit) {
  // GBK names whose bytes are well-formed UTF-8 as well (found by a program going through
  // the GBK characters): two-byte UTF-8 characters across the lead bytes C2..DF, Cyrillic
  // and Latin-1 among them (肖小 ФС, 韦梅 Τ÷); a GBK character whose second byte is ASCII
  // (昇 95 4E, so 卢岚昇 is ¬ᰕN); three-byte UTF-8 characters (濮娟芳 姾근). Some read as
  // likely text both ways, by the same sum: a hanzi of F0A1..F0BF and one whose bytes go on
  // from it as one four-byte UTF-8 hanzi (皓博 F0 A9 B2 A9 is 𩲩, 皓辰 𩳽, 皓波 𩲨, 皓晨 𩳿,
  // 稷华 𢻪), three hanzi as two three-byte characters (杞峰华 轷廪, 瑜峰博 褷岩, 琛锋华 衷滪)
  // or as a hanzi and full-width punctuation (瑜达健 褴｡).
  const std::vector<std::string> gbkNames = {"郑伟",   "卢平",   "石英",   "肖小",   "韦梅",   "叶倩",
                                             "卢岚昇", "濮娟芳", "皓博",   "皓辰",   "皓波",   "皓晨",
                                             "稷华",   "杞峰华", "瑜峰博", "琛锋华", "瑜达健"};
  // UTF-8 names whose bytes are GBK as well, those whose GBK reading is closest to Chinese
  // text first (任丽 浠讳附, 尹峰 灏瑰嘲).
  const std::vector<std::string> utf8Names = {"张三", "任丽", "尹峰"};
  for (const std::string& name : gbkNames) ASSERT_TRUE(gbk::IsWellFormedUtf8(gbk::Encode(name))) << name;
  for (const std::string& name : utf8Names) ASSERT_FALSE(gbk::HasUndecodedBytes(gbk::Decode(name))) << name;

  const std::string inputs = "[Software\\TELMLocal 4.0\\Local\\InputHis]";
  const std::string history = "请输入年份=s:2008\\r\\n2007\\r\\n";
  const struct {
    const char* what;
    std::vector<std::string> lines;        // the text of the file
    std::function<std::string(const std::vector<std::string>&)> bytes;
  } files[] = {
      {"GBK, as an earlier version wrote it",
       {"[Supplier]", "PresetUserName=s:{}", "PresetPassword=s:pw-2008"},
       [](const auto& lines) { return gbk::Encode(Joined(lines, "\r\n")); }},
      {"GBK, as an earlier version wrote it, with other values",
       {"[Supplier]", "PresetUserName=s:{}", "PresetPassword=s:口令", inputs, history},
       [](const auto& lines) { return gbk::Encode(Joined(lines, "\r\n")); }},
      {"UTF-8 without a byte-order mark",
       {"[Supplier]", "PresetUserName = s:{}", "PresetPassword=s:pw-2008"},
       [](const auto& lines) { return Joined(lines, "\n"); }},
      {"UTF-8 with a byte-order mark",
       {"; 用户的设置", "[Supplier]", "PresetUserName=s:{}", "PresetPassword=s:口令", inputs, history},
       [](const auto& lines) { return std::string(kByteOrderMark) + Joined(lines, "\n"); }},
      {"UTF-8 with a stray byte in a comment",
       {"; 用户的设置\xB0", "[Supplier]", "PresetUserName=s:{}", "PresetPassword=s:pw-2008"},
       [](const auto& lines) { return Joined(lines, "\n"); }},
      {"UTF-8 with a stray byte in a comment, with other values",
       {"[Supplier]", "; 用户\x80的设置", "PresetUserName=s:{}", "PresetPassword=s:口令", inputs, history,
        "备注=s:旧\xFF值"},
       [](const auto& lines) { return Joined(lines, "\r\n"); }},
  };
  std::vector<std::string> names = gbkNames;
  names.insert(names.end(), utf8Names.begin(), utf8Names.end());
  for (const auto& f : files) {
    for (const std::string& name : names) {
      SCOPED_TRACE(std::string(f.what) + ": " + name);
      std::vector<std::string> lines = f.lines;
      for (std::string& line : lines)
        if (const std::size_t at = line.find("{}"); at != std::string::npos) line.replace(at, 2, name);
      fs::create_directories(fs::path(file_).parent_path());
      DefaultFileEnv().ReplaceFile(file_, f.bytes(lines));
      const std::string password = Joined(lines, "").find("口令") != std::string::npos ? "口令" : "pw-2008";
      {
        TSettings s(file_, DefaultFileEnv());
        EXPECT_EQ(s.ReadString("Supplier", "PresetUserName"), name);
        EXPECT_EQ(s.ReadString("Supplier", "PresetPassword"), password);
        s.WriteString("Supplier", "Other", "李四");
      }
      const auto passwordLine =
          std::find_if(lines.begin(), lines.end(), [](const auto& l) { return l.rfind("PresetPassword", 0) == 0; });
      lines.insert(passwordLine + 1, "Other=s:李四");  // after the last key of [Supplier]
      EXPECT_EQ(DefaultFileEnv().ReadFile(file_), std::string(kByteOrderMark) + Joined(lines, "\r\n"));
      TSettings s(file_, DefaultFileEnv());
      EXPECT_EQ(s.ReadString("Supplier", "PresetUserName"), name);
      EXPECT_EQ(s.ReadString("Supplier", "PresetPassword"), password);
      EXPECT_EQ(s.ReadString("Supplier", "Other"), "李四");
    }
  }
}

// Every GBK character whose two bytes are also a UTF-8 character, in names an earlier
// version wrote, and every hanzi of GB2312 in names an editor saved in UTF-8 whose bytes are
// also GBK: each line of such a file reads both ways, and each goes by its likelier reading.
TEST_F(SettingsTest, EveryNameOfAmbiguousBytesReadsAsWritten) {
  std::vector<std::string> gbkChars, hanzi;
  for (int lead = 0x81; lead <= 0xFE; ++lead) {
    for (int trail = 0x40; trail <= 0xFE; ++trail) {
      const std::string bytes{static_cast<char>(lead), static_cast<char>(trail)};
      const std::string text = gbk::Decode(bytes);
      if (gbk::HasUndecodedBytes(text)) continue;
      if (gbk::IsWellFormedUtf8(bytes)) gbkChars.push_back(text);
      if (lead >= 0xB0 && lead <= 0xF7 && trail >= 0xA1 && (lead != 0xD7 || trail <= 0xF9)) hanzi.push_back(text);
    }
  }
  ASSERT_EQ(gbkChars.size(), 1920u);
  ASSERT_EQ(hanzi.size(), 6763u);
  const struct {
    const char* what;
    const std::vector<std::string>& chars;
    std::size_t step;  // pairs each character with the one this far on
    bool gbk;
  } files[] = {
      {"GBK", gbkChars, 1, true},
      {"GBK", gbkChars, 997, true},
      {"UTF-8", hanzi, 1, false},
      {"UTF-8", hanzi, 3001, false},
  };
  for (const auto& f : files) {
    SCOPED_TRACE(f.what);
    std::vector<std::string> names;
    std::string text;
    for (std::size_t i = 0; i < f.chars.size(); ++i) {
      const std::string name = f.chars[i] + f.chars[(i + f.step) % f.chars.size()];
      if (!f.gbk && gbk::HasUndecodedBytes(gbk::Decode(name))) continue;  // reads one way only
      if (names.size() % 100 == 0) text += "[K" + std::to_string(names.size() / 100) + "]\r\n";
      text += "n" + std::to_string(names.size()) + "=s:" + name + "\r\n";
      names.push_back(name);
    }
    fs::create_directories(fs::path(file_).parent_path());
    DefaultFileEnv().ReplaceFile(file_, f.gbk ? gbk::Encode(text) : text);
    TSettings s(file_, DefaultFileEnv());
    int misread = 0;
    for (std::size_t i = 0; i < names.size(); ++i) {
      const std::string read = s.ReadString("K" + std::to_string(i / 100), "n" + std::to_string(i));
      if (read != names[i] && ++misread <= 10) ADD_FAILURE() << names[i] << " read as " << read;
    }
    EXPECT_EQ(misread, 0) << "of " << names.size();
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
