/*
 * Checks the loading and lookup of notes on streams built in memory, on real files in a temporary
 * directory and on randomly damaged copies of a good stream. MdmBytes writes a stream and Load
 * parses it. Tests of damaged input fill the notes first, since a refused load has to leave the
 * earlier items in place.
 */
#include "report/form/modulememo.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <unistd.h>

namespace {

struct Item {
  std::string field, extra, text;
};

// The count goes out as given, not taken from items, so a stream may promise more items than it
// holds, or a negative number.
std::string MdmBytes(std::int16_t version, std::int32_t count, const std::vector<Item>& items) {
  TMemoryStream s;
  s.WriteI16(version);
  s.WriteI32(count);
  for (const Item& i : items) {
    WriteStreamString(s, i.field);
    WriteStreamString(s, i.extra);
    WriteStreamString(s, i.text);
  }
  return s.Bytes();
}

void Load(TModuleMemo& notes, const std::string& bytes) {
  TMemoryStream s(bytes);
  notes.LoadFromStream(s);
}

// The last two names differ only in letter case, so a lookup of either has to give index 1, not 2.
const std::vector<Item> kThree = {
    {"A01__A0101", "", "{\\rtf1 填写本人姓名}"}, {"a01__a0107", "x", "性别"}, {"A01__A0107", "", "第二条"}};

TEST(ModuleMemo, FilesAndWhatTheyGive) {
  struct Case {
    const char* name;
    std::string bytes;
    int count;            // -1: the load fails
    const char* message;  // a part of the error's text
  };
  // Three bytes fewer cut into the last text; the count check still passes, and the error comes
  // from reading that string.
  std::string cut = MdmBytes(256, 3, kThree);
  cut.resize(cut.size() - 3);
  std::string longString = MdmBytes(256, 1, {{"A", "", ""}});
  // The last four bytes are the length of the empty MemoText; little-endian, they now say 1048576
  // with nothing after them.
  longString.replace(longString.size() - 4, 4, std::string("\x00\x00\x10\x00", 4));
  // The 6000 empty items take 12 bytes each, just enough for their count to pass. A count of 5
  // over three items passes too, as more than 60 bytes follow it, and fails at the fourth item.
  const Case cases[] = {
      {"no items", MdmBytes(256, 0, {}), 0, ""},
      {"three items", MdmBytes(256, 3, kThree), 3, ""},
      {"6000 items", MdmBytes(256, 6000, std::vector<Item>(6000)), 6000, ""},
      {"6001 items", MdmBytes(256, 6001, std::vector<Item>(6001)), -1, "MDM数据项数量超出0-6000范围"},
      {"a negative count", MdmBytes(256, -1, {}), -1, "MDM数据项数量超出0-6000范围"},
      {"version 257", MdmBytes(257, 0, {}), -1, "MDM数据流版本格式错误"},
      {"a count beyond the items", MdmBytes(256, 5, kThree), -1, "数据不完整或已损坏"},
      {"a file ending inside an item", cut, -1, "数据不完整或已损坏"},
      {"a string running past the end", longString, -1, "数据不完整或已损坏"},
      {"a file ending in the count", std::string("\x00\x01\x03", 3), -1, "数据不完整或已损坏"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TModuleMemo notes;
    Load(notes, MdmBytes(256, 1, {{"KEPT", "", "kept"}}));
    if (c.count >= 0) {
      Load(notes, c.bytes);
      EXPECT_EQ(notes.Count(), c.count);
    } else {
      try {
        Load(notes, c.bytes);
        ADD_FAILURE() << "loaded";
      } catch (const Exception& e) {
        EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
      }
      // a bad file leaves the notes as they were
      ASSERT_EQ(notes.Count(), 1);
      EXPECT_EQ(notes.Items()[0].MemoText, "kept");
    }
  }
}

TEST(ModuleMemo, LookupIgnoresCaseAndTheFirstItemWins) {
  TModuleMemo notes;
  Load(notes, MdmBytes(256, 3, kThree));
  EXPECT_EQ(notes.IndexOf("a01__a0101"), 0);
  EXPECT_EQ(notes.IndexOf("A01__A0107"), 1);
  EXPECT_EQ(notes.IndexOf("A01__A0108"), -1);
  TItemMemo item;
  notes.GetItem(1, item);
  EXPECT_EQ(item.Extra, "x");
  EXPECT_EQ(item.MemoText, "性别");
  TModuleMemo copy;
  copy.Assign(notes);
  EXPECT_EQ(copy.Count(), 3);
  Load(notes, MdmBytes(256, 0, {}));
  EXPECT_EQ(notes.IndexOf("A01__A0101"), -1);
}

TEST(ModuleMemo, AnIndexOutsideTheListNamesTheRange) {
  TModuleMemo notes;
  TItemMemo item;
  try {
    notes.GetItem(-1, item);
    FAIL();
  } catch (const EModuleMemoError& e) {
    // With no items the upper bound is Count() - 1 = -1, hence the two dashes.
    EXPECT_STREQ(e.what(), "下标 -1 超出范围 0--1");
  }
  Load(notes, MdmBytes(256, 3, kThree));
  EXPECT_THROW(notes.GetItem(3, item), EModuleMemoError);
}

TEST(ModuleMemo, FilesAreReadThroughTheFileLayerAndNamedInErrors) {
  const std::string dir = (std::filesystem::temp_directory_path() / ("mdm_" + std::to_string(::getpid()))).string() + "/";
  std::filesystem::create_directories(dir);
  TModuleMemo notes;
  EXPECT_THROW(notes.LoadFromFile(dir + "RYXX.MDM", DefaultFileEnv()), EFOpenError);
  DefaultFileEnv().ReplaceFile(dir + "RYXX.MDM", MdmBytes(256, 3, kThree));
  notes.LoadFromFile(dir + "RYXX.MDM", DefaultFileEnv());
  EXPECT_EQ(notes.Count(), 3);
  DefaultFileEnv().ReplaceFile(dir + "BAD.MDM", MdmBytes(2, 0, {}));
  try {
    notes.LoadFromFile(dir + "BAD.MDM", DefaultFileEnv());
    FAIL();
  } catch (const Exception& e) {
    EXPECT_NE(std::string(e.what()).find("BAD.MDM"), std::string::npos);
    EXPECT_NE(std::string(e.what()).find("MDM数据流版本格式错误"), std::string::npos);
  }
  EXPECT_EQ(notes.Count(), 3);
  std::filesystem::remove_all(dir);
}

TEST(ModuleMemo, DamagedFilesNeverCrashAndNeverChangeTheNotes) {
  const std::string good = MdmBytes(256, 3, kThree);
  // The fixed seed gives the same damage on every run, so a round printed on failure can be
  // repeated.
  std::mt19937 rng(6000);
  for (int round = 0; round < 5000; ++round) {
    std::string bytes = good;
    if (round % 3 == 0) {
      bytes.resize(rng() % bytes.size());
    } else if (round % 3 == 1) {
      // The first 20 bytes are the version (2), the count (4), the first length (4) and the first
      // FieldName (10).
      bytes[rng() % 20] = static_cast<char>(rng());
    } else {
      for (int k = 0; k < 3; ++k) bytes[rng() % bytes.size()] = static_cast<char>(rng());
    }
    TModuleMemo notes;
    Load(notes, good);
    try {
      // A changed byte inside a text may still load, so success is accepted and only a refused
      // load is checked.
      Load(notes, bytes);
    } catch (const Exception&) {
      ASSERT_EQ(notes.Count(), 3) << round;
      ASSERT_EQ(notes.Items()[2].MemoText, "第二条") << round;
    }
  }
}

}  // namespace
