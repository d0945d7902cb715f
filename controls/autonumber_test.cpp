/*
 * Runs TKXAutoNumber and the settings-file functions against small tables built on the spot and
 * one table of the sample tree. Codes fills a client data set and, once recording is on, logs each
 * post and raises clash when a posted value is still held by another record of the same group. The
 * AutoNumber fixture runs Prepare and then Apply and turns an exception into its text, so tests
 * can compare messages, final values and write order. The AutoNumberFile tests need no supplier
 * and cover writing, reading and checking positions.
 */
#include "controls/autonumber.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "base/format.h"
#include "base/stream.h"
#include "controls/ui/sampletree_fixture.h"
#include "db/clientdataset.h"

namespace {

using sample_test::SampleTree;

// A table of records: ID, a group field GRP, the numbered field CODE (size n) and a
// source field SRC. Every post is recorded and checked: a value posted is never one that
// another record of its group holds at that moment.
struct Codes {
  TKXClientDataSet ds;
  std::vector<std::string> writes;  // "id=value" in the order of the posts
  // Maps a record's ID to the "group|code" text it holds now. Add seeds it and AfterPost keeps it
  // current, so a comparison also sees records not yet renumbered.
  std::map<int, std::string> holding;
  bool clash = false;
  // Stays false while Add fills the table, so the filling posts neither enter writes nor count as
  // clashes; Number turns it on.
  bool recording = false;

  explicit Codes(int size) {
    ds.FieldDefs().Add("ID", ftInteger);
    ds.FieldDefs().Add("GRP", ftString, 4);
    ds.FieldDefs().Add("CODE", ftString, size);
    ds.FieldDefs().Add("SRC", ftString, 10);
    ds.CreateDataSet();
    ds.AfterPost = [this](TDataSet& d) {
      if (!recording) return;
      const int id = d.FieldByName("ID")->AsInteger();
      const std::string v = d.FieldByName("CODE")->AsString();
      writes.push_back(std::to_string(id) + "=" + v);
      const std::string key = d.FieldByName("GRP")->AsString() + "|" + v;
      // The map still has this record's previous key here, so its own ID is left out. The flag is
      // never cleared, so one collision marks the whole run.
      for (const auto& [k, held] : holding) clash |= k != id && held == key;
      holding[id] = key;
    };
  }
  // Appends a record whose ID is its 1-based place in the table. The count is read before Post for
  // the ID and after Post for holding, and both must give the same number: with two records
  // stored, the third gets ID 3 and holding[3].
  void Add(const std::string& code, const std::string& group = "", const std::string& src = "") {
    ds.Append();
    ds.FieldByName("ID")->SetAsInteger(ds.RecordCount() + 1);
    ds.FieldByName("GRP")->SetAsString(group);
    ds.FieldByName("CODE")->SetAsString(code);
    ds.FieldByName("SRC")->SetAsString(src);
    ds.Post();
    holding[ds.RecordCount()] = group + "|" + code;
  }
  std::vector<std::string> Values() {
    std::vector<std::string> out;
    for (ds.First(); !ds.Eof(); ds.Next()) out.push_back(ds.FieldByName("CODE")->AsString());
    return out;
  }
};

// The braces fill TKXNumBitNode in declaration order: kind, source field, given character, source
// position, working digit. Reordering the struct's members would change what these four helpers
// build.
TKXNumBitNode Fixed() { return {nbkFixed, "", 0, 0, '0'}; }
TKXNumBitNode Given(char c) { return {nbkSpecify, "", c, 0, '0'}; }
TKXNumBitNode From(const std::string& f, int p) { return {nbkField, f, 0, p, '0'}; }
TKXNumBitNode Digit() { return {nbkAutoNum, "", 0, 0, '0'}; }

class AutoNumber : public SampleTree {
 protected:
  // Numbers CODE of t with the layout; the error text, or "" when it went through.
  std::string Number(Codes& t, std::vector<TKXNumBitNode> layout, const std::string& start,
                     const std::string& groups = "") {
    TKXAutoNumber n(db.Supplier());
    n.SetDataSet(&t.ds);
    n.SetFieldName("CODE");
    n.SetGroupFields(groups);
    n.SetStartValue(start);
    n.Positions() = std::move(layout);
    // Recording starts before Prepare, so a post made there would show up in writes as well.
    t.recording = true;
    try {
      n.Prepare();
      n.Apply();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }
};

// Each case fills a fresh table, numbers it and compares the new values, or the message plus the
// unchanged values. One digit from 7 gives 7, 8, 9 to three records; a fourth has no value left
// and the whole run is refused.
TEST_F(AutoNumber, BuildsEachValueFromItsLayout) {
  struct Case {
    const char* name;
    int size;
    // groups and sources may be shorter than values; missing entries become empty text when the
    // records are added.
    std::vector<std::string> values, groups, sources;
    std::vector<TKXNumBitNode> layout;
    std::string start, groupFields;
    std::vector<std::string> expected;  // new values (right blanks ignored)
    std::string error;                  // or the message
  };
  // 张三 takes four GBK bytes, two per character, so a digit at byte 2 would replace the second half
  // of 张.
  const std::string cut = "第 1 条记录的新编号会拆开一个汉字，不能进行自动编号";
  const std::vector<Case> cases = {
      {"given characters and a counter", 5, {"", "", ""}, {}, {}, {Given('A'), Given('B'), Digit(), Digit(), Digit()},
       "1", "", {"AB001", "AB002", "AB003"}, ""},
      {"the last step is no overflow", 1, {"", "", ""}, {}, {}, {Digit()}, "7", "", {"7", "8", "9"}, ""},
      {"a fourth record overflows", 1, {"a", "b", "c", "d"}, {}, {}, {Digit()}, "7", "", {},
       "不能够进行自动编号，自动编号溢出"},
      {"a long start value keeps its last digits", 2, {"", ""}, {}, {}, {Digit(), Digit()}, "12345", "",
       {"45", "46"}, ""},
      {"the counter starts again with each group", 1, {"", "", ""}, {"X", "X", "Y"}, {}, {Digit()}, "1", "GRP",
       {"1", "2", "1"}, ""},
      {"a group's last step is no overflow", 1, {"", ""}, {"X", "Y"}, {}, {Digit()}, "9", "GRP", {"9", "9"}, ""},
      {"a source position past the source text is a blank", 3, {"", ""}, {}, {"ab", "abc"},
       {From("SRC", 1), From("SRC", 3), Digit()}, "1", "", {"a 1", "ac2"}, ""},
      {"fixed positions keep the value", 4, {"12"}, {}, {}, {Fixed(), Fixed(), Fixed(), Fixed()}, "1", "", {"12"}, ""},
      {"a Chinese character is copied whole", 3, {"", ""}, {}, {"张三", "李四"},
       {From("SRC", 3), From("SRC", 4), Digit()}, "1", "", {"三1", "四2"}, ""},
      {"half a Chinese character is refused", 4, {"张三"}, {}, {}, {Fixed(), Digit(), Fixed(), Fixed()}, "1", "", {},
       cut},
      {"half a source character is refused", 2, {""}, {}, {"张三"}, {From("SRC", 1), Digit()}, "1", "", {}, cut},
  };
  // For a text of blanks alone find_last_not_of returns npos, and npos + 1 wraps to 0, so the
  // whole text is erased.
  auto rtrim = [](std::string s) { return s.erase(s.find_last_not_of(' ') + 1); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Codes t(c.size);
    for (std::size_t i = 0; i < c.values.size(); ++i)
      t.Add(c.values[i], i < c.groups.size() ? c.groups[i] : "", i < c.sources.size() ? c.sources[i] : "");
    const std::vector<std::string> before = t.Values();
    EXPECT_EQ(Number(t, c.layout, c.start, c.groupFields), c.error);
    std::vector<std::string> got = t.Values();
    for (std::string& v : got) v = rtrim(v);
    EXPECT_EQ(got, c.error.empty() ? c.expected : before);
    EXPECT_FALSE(t.clash);
  }
}

// The records hold 3, 1, 2 and want 1, 2, 3: each wanted value is held by another record, so no
// record can take its final value first.
TEST_F(AutoNumber, ExchangedNumbersGoThroughATemporaryValue) {
  Codes t(1);
  t.Add("3");
  t.Add("1");
  t.Add("2");
  EXPECT_EQ(Number(t, {Digit()}, "1"), "");
  EXPECT_EQ(t.Values(), (std::vector<std::string>{"1", "2", "3"}));
  // Record 2 (holding 1) is set aside as "!", record 1 takes 1, record 3 takes 3, and
  // record 2 takes 2 last.
  EXPECT_EQ(t.writes, (std::vector<std::string>{"2=!", "1=1", "3=3", "2=2"}));
  EXPECT_FALSE(t.clash);
}

TEST_F(AutoNumber, LongChainsAndCyclesNeverHoldOneValueTwice) {
  // Every record moves one up (a chain), then the order is reversed (many cycles).
  Codes t(3);
  for (int i = 0; i < 300; ++i) t.Add(Format("%.3d", {i + 1}));
  // Record i holds i and wants i + 1, which record i + 1 still holds, so the writes have to begin
  // at the last record, whose 301 is free.
  EXPECT_EQ(Number(t, {Digit(), Digit(), Digit()}, "2"), "");
  EXPECT_FALSE(t.clash);
  EXPECT_EQ(t.Values().front(), "002");
  EXPECT_EQ(t.Values().back(), "301");
  // One post per record: a chain has a free end, so no temporary value is spent on it.
  EXPECT_EQ(t.writes.size(), 300u);

  Codes r(3);
  for (int i = 300; i >= 1; --i) r.Add(Format("%.3d", {i}));
  // Record i holds 301 - i and wants i, so records i and 301 - i exchange values. That makes 150
  // pairs, and no record keeps its value because 301 is odd.
  EXPECT_EQ(Number(r, {Digit(), Digit(), Digit()}, "1"), "");
  EXPECT_FALSE(r.clash);
  std::vector<std::string> want;
  for (int i = 1; i <= 300; ++i) want.push_back(Format("%.3d", {i}));
  EXPECT_EQ(r.Values(), want);
}

// One numberer is completed step by step, which pins the order of the checks in Prepare: data set,
// field name, positions.
TEST_F(AutoNumber, MissingPartsAreRefusedBeforeAnythingIsRead) {
  TKXAutoNumber n(db.Supplier());
  EXPECT_THROW(
      {
        try {
          n.Prepare();
        } catch (const Exception& e) {
          EXPECT_STREQ(e.what(), "不存在自动编号的数据表");
          // Passed on so that the surrounding EXPECT_THROW still sees the exception.
          throw;
        }
      },
      Exception);
  Codes t(2);
  n.SetDataSet(&t.ds);
  try {
    n.Prepare();
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "不存在自动编号的字段名称");
  }
  n.SetFieldName("CODE");
  try {
    n.Prepare();
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "不存在自动编号的设置信息");
  }
}

// The third post throws after two have got past the handler, so Apply has something to take back.
// Both the values in the data set and the bytes of the files are compared with their earlier
// state.
TEST_F(AutoNumber, AFailureWhileWritingLeavesTheTableFilesAsTheyWere) {
  TClientDS* node = db.Root()->FindByAlias("家庭成员及社会关系");
  TDataSet& ds = *node->GetDataSet();
  const auto files = sample_test::FolderBytes(dir + "LCLUser/");
  std::vector<std::string> before;
  for (ds.First(); !ds.Eof(); ds.Next()) before.push_back(ds.FieldByName("A79__A7904")->AsString());
  int posts = 0;
  ds.BeforePost = [&posts](TDataSet&) {
    if (++posts == 3) throw Exception("写入失败");
  };
  TKXAutoNumber n(db.Supplier());
  n.SetDataSet(&ds);
  n.SetFieldName("A79__A7904");
  n.SetStartValue("1");
  std::vector<TKXNumBitNode> layout(20, Fixed());
  layout[0] = Given('N');
  // A single digit starting at 1 covers at most nine records, and no group field restarts it. A
  // tenth record would make Prepare raise the overflow outside the EXPECT_THROW.
  layout[1] = Digit();
  n.Positions() = layout;
  n.Prepare();
  EXPECT_THROW(n.Apply(), Exception);
  // The handler refers to the local counter posts, while the data set comes from the tree's node,
  // so it is detached once Apply is done.
  ds.BeforePost = nullptr;
  std::vector<std::string> after;
  for (ds.First(); !ds.Eof(); ds.Next()) after.push_back(ds.FieldByName("A79__A7904")->AsString());
  EXPECT_EQ(after, before);
  EXPECT_EQ(sample_test::FolderBytes(dir + "LCLUser/"), files);
}

TEST(AutoNumberFile, SettingsGoThereAndBackAndBadFilesAreRefused) {
  TAutoNumSettings s{"A79__A7904", "12", {Given('A'), From("A79__A7901", 2), Fixed(), Digit()}};
  TMemoryStream out;
  WriteAutoNumSettings(out, s);
  {
    TMemoryStream in(out.Bytes());
    const TAutoNumSettings back = ReadAutoNumSettings(in, 10);
    EXPECT_EQ(back.FieldName, s.FieldName);
    EXPECT_EQ(back.StartValue, "12");
    ASSERT_EQ(back.Positions.size(), 4u);
    EXPECT_EQ(back.Positions[0].Specify, 'A');
    EXPECT_EQ(back.Positions[1].Kind, nbkField);
    EXPECT_EQ(back.Positions[1].SourceField, "A79__A7901");
    EXPECT_EQ(back.Positions[1].SourcePosition, 2);
    EXPECT_EQ(back.Positions[3].Kind, nbkAutoNum);
  }
  {
    // A dialog whose field is shorter reads only as many positions as it has.
    TMemoryStream in(out.Bytes());
    EXPECT_EQ(ReadAutoNumSettings(in, 2).Positions.size(), 2u);
  }
  // A kind above 3, and every truncation, is refused.
  std::string bad = out.Bytes();
  // Offset 24: a 4-byte length and the 10 bytes of the field name, a 4-byte length and the 2 bytes
  // of "12", then 4 more bytes before the first kind. Changing the texts in s moves it, which the
  // assertion below catches.
  const std::size_t firstKind = 4 + 10 + 4 + 2 + 4;
  ASSERT_EQ(bad[firstKind], char(nbkSpecify));
  bad[firstKind] = 4;
  TMemoryStream badIn(bad);
  try {
    ReadAutoNumSettings(badIn, 10);
    FAIL();
  } catch (const EReadError& e) {
    EXPECT_STREQ(e.what(), "自动编号文件中第 1 个编码位的类型无效");
  }
  // Runs over each proper prefix, from no bytes to one byte short. The limit 10 exceeds the four
  // stored positions, so the reader wants them all.
  for (std::size_t n = 0; n < out.Bytes().size(); ++n) {
    TMemoryStream cut(out.Bytes().substr(0, n));
    EXPECT_THROW(ReadAutoNumSettings(cut, 10), EReadError) << n;
  }
}

TEST(AutoNumberFile, SourcePositionsMustLieWithinTheirField) {
  Codes t(4);
  // Source positions are 1-based and SRC has size 10, so 10 is the last accepted and 11 the first
  // refused.
  EXPECT_NO_THROW(CheckAutoNumPositions(t.ds, {From("SRC", 10), Digit()}));
  try {
    CheckAutoNumPositions(t.ds, {From("SRC", 11)});
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "自动编号文件中第 1 个编码位的来源字段 SRC 的位置 11 超出字段长度 10");
  }
  // NOPE is no field of the table; ID exists but is an integer field, and a source must be a
  // string field.
  EXPECT_THROW(CheckAutoNumPositions(t.ds, {Fixed(), From("NOPE", 1)}), Exception);
  EXPECT_THROW(CheckAutoNumPositions(t.ds, {From("ID", 1)}), Exception);
}

}  // namespace
