/*
 * Tests the dictionary's lookups, the exact texts of its exceptions and the QUICKDATA cache. The
 * fixture supplies the dictionary through Dict() and its supplier through Sup(). Tests that change
 * system rows do so through the supplier and then call Dict().Reload(), because entries already
 * built would hide the change. The QuickData tests at the end need no dictionary: they run the
 * stream reader and writer on entries without a list.
 */
#include "data/dictionary.h"

#include "data/dictstream.h"
#include "data/dicttest_fixture.h"

namespace {

using namespace dict_test;

using Dictionary = DictFolder;

// The QUICKDATA bytes of a table's L_Table row ("" when null).
std::string QuickData(TBaseSupplyer& s, const std::string& table) {
  auto row = s.OpenSystemData(rqTableByName, table, "");
  TField* f = row->FieldByName("QUICKDATA");
  return f->IsNull() ? std::string() : static_cast<TBlobField*>(f)->AsBytes();
}

// Changes the stored row only. An entry already in memory does not notice, so a test has to call
// Dict().Reload() before it looks at the effect.
void SetQuickData(TBaseSupplyer& s, const std::string& table, const std::string& bytes) {
  auto row = s.OpenSystemData(rqTableByName, table, "");
  row->Edit();
  static_cast<TBlobField*>(row->FieldByName("QUICKDATA"))->SetAsBytes(bytes);
  row->Post();
}

TEST_F(Dictionary, ListsEveryTable) {
  ASSERT_EQ(Dict().GetCount(), 3);
  EXPECT_EQ(Dict().IndexOfTable("a01"), Dict().IndexOfTable("A01"));
  EXPECT_GE(Dict().IndexOfTable("A01"), 0);
  EXPECT_EQ(Dict().IndexOfTable("X99"), -1);
  EXPECT_EQ(Dict().Title(Dict().IndexOfTable("B01")), "单位");
  // With three tables the valid positions are 0 to 2, so 3 is the first one refused; the last
  // number in the message is the count.
  EXPECT_EQ(MessageOf([&] { Dict().GetInfo(3); }), "数据库信息的下标 3 超界, 应在 0 - 3");
  EXPECT_EQ(MessageOf([&] { Dict().GetInfo(-1); }), "数据库信息的下标 -1 超界, 应在 0 - 3");
  EXPECT_EQ(MessageOf([&] { Dict().InfoByName("X99"); }), "没有名称为 X99 的数据库");
  // Addresses are compared, not contents: both spellings must lead to the one entry kept in the
  // list.
  EXPECT_EQ(&Dict().InfoByName("a01"), &Dict().InfoByName("A01"));
  EXPECT_EQ(&Dict().InfoOfField("A01__A0101"), &Dict().InfoByName("A01"));
}

// The list still holds the name and title of B01, so the name lookup succeeds and the request for
// the row is what fails. B01 must not have been asked for earlier in the test, since a built entry
// is returned without looking at its row.
TEST_F(Dictionary, RowGoneSinceTheReload) {
  auto rows = Sup().OpenSystemData(rqTableByName, "B01", "");
  rows->Delete();
  EXPECT_EQ(MessageOf([&] { Dict().InfoByName("B01"); }), "数据字典中没有关于 单位 - B01 的数据库描述");
}

TEST_F(Dictionary, FieldsIndexesAndReferences) {
  TKXDataSetInfo& a01 = Dict().InfoByName("A01");
  EXPECT_EQ(a01.TableTitle(), "人员");
  EXPECT_TRUE(a01.Table.EnableVal);
  TKXFieldInfos& fields = a01.GetFieldInfos();
  ASSERT_EQ(fields.GetCount(), 9);
  EXPECT_EQ(fields.KeyFields(), "A01__A0100");
  const TKXFieldInfo& age = fields.FieldInfoByName("A01__AGE");
  EXPECT_EQ(age.FieldType, ftInteger);
  EXPECT_EQ(age.MinValue, "18");
  EXPECT_EQ(age.FieldIndex, 5);
  // 255 and 1 are the two different "set" values that loading gives to the key flag and the
  // required flag.
  EXPECT_EQ(fields.FieldInfo(0).IsPKField, 255);
  EXPECT_EQ(fields.FieldInfo(0).Required, 1);
  // Lookup suffixes are dropped; names compare exactly.
  struct Case {
    const char* name;
    int index;
  } cases[] = {{"A01__A0101", 1}, {"A01__A0101___2", 1}, {"A01__A0101___", 1}, {"a01__a0101", -1}, {"A01__X", -1}};
  // A bare "___" without a number is dropped as well. The lower-case name misses here, although
  // table names ignore letter case.
  for (const auto& c : cases) EXPECT_EQ(fields.IndexOfName(c.name), c.index) << c.name;
  EXPECT_EQ(MessageOf([&] { fields.FieldInfoByName("A01__X"); }), "人员 中没有名称为 A01__X 字段");
  EXPECT_EQ(MessageOf([&] { fields.FieldInfo(9); }), "人员 库的字段下标 9 超界, 0 - 9");
  TKXFieldInfo info;
  fields.GetFieldInfoByDisplayName("姓名", info);
  EXPECT_EQ(info.FieldName, "A01__A0101");
  EXPECT_EQ(MessageOf([&] { fields.GetFieldInfoByDisplayName("无", info); }), "人员 中没有显示名称为 无 的字段");
  std::string names;
  // The blank after ';' must not become part of the second name, which would then not be found,
  // nor may it show up in the result.
  fields.GetDisplayNames("A01__A0100; A01__A0101", names);
  EXPECT_EQ(names, "编号;姓名");
  // One unknown name makes the whole call fail; there is no partial result.
  EXPECT_NE(MessageOf([&] { fields.GetDisplayNames("A01__A0100;A01__X", names); }), "");

  TKXIndexInfos& indexes = a01.GetIndexInfos();
  ASSERT_EQ(indexes.GetCount(), 1);
  EXPECT_EQ(indexes.IndexOfIndexName("ix_name"), 0);
  TKXIndexInfo ix;
  EXPECT_EQ(MessageOf([&] { indexes.GetIndexInfoByName("NONE", ix); }), "人员 中没有名称为 NONE 索引");
  EXPECT_EQ(MessageOf([&] { indexes.GetIndexInfo(1, ix); }), "人员 库的索引下标 1 超界, 0 - 1");

  TKXReferInfos& refers = a01.GetReferInfos();
  ASSERT_EQ(refers.GetCount(), 1);
  ASSERT_EQ(refers.GetCodeCount(), 1);
  EXPECT_EQ(refers.Refers[0].ReferTable, "B01");
  EXPECT_EQ(refers.Refers[0].MeanCount, 1);
  EXPECT_EQ(refers.CodeRefers[0].ReferType, 1);
  // Loading does not read meanings for code references, so the count stays at its default.
  EXPECT_EQ(refers.CodeRefers[0].MeanCount, 0);
  TKXReferInfo r;
  // A01__A0107 does have a reference, but a code reference; the search by fields covers table
  // references only.
  EXPECT_EQ(MessageOf([&] { refers.GetReferInfoByFields("A01__A0107", r); }),
            "人员 库中没有参与字段为 A01__A0107 的引用定义");
  EXPECT_EQ(MessageOf([&] { refers.GetReferInfo(1, r); }), "人员 库的引用信息下标 1 超界, 0 - 1");
  EXPECT_EQ(MessageOf([&] { refers.GetCodeReferInfo(2, r); }), "人员 库的代码引用信息下标 2 超界, 0 - 1");
  Dict().GetReferInfo("A01__A0130", r);
  EXPECT_EQ(r.ReferFields, "B01__B0101");

  // The reverse direction: A05 is the table that refers to A01, so it appears as ReferTable. Code
  // references are not kept apart in this list.
  TKXReferedInfos& refered = a01.GetReferedInfos();
  ASSERT_EQ(refered.GetCount(), 1);
  EXPECT_EQ(refered.Refers[0].ReferTable, "A05");
  EXPECT_EQ(refered.Refers[0].ReferType, 5);
  EXPECT_EQ(refered.GetCodeCount(), 0);

  std::string referTable, referFields;
  EXPECT_TRUE(FindReferByFields("A01", "A01__A0130", referTable, referFields));
  EXPECT_EQ(referTable, "B01");
  EXPECT_FALSE(FindReferByFields("A01", "A01__A0101", referTable, referFields));
}

TEST_F(Dictionary, FieldHelpers) {
  EXPECT_TRUE(IsPictureField("A01__PHOTO"));
  EXPECT_FALSE(IsPictureField("A01__MEMO"));
  EXPECT_FALSE(IsPictureField(""));
  // The unknown table raises inside the helper, which answers false; FindFieldCodeClass below lets
  // the same failure through.
  EXPECT_FALSE(IsPictureField("X99__A"));
  EXPECT_FALSE(IsDocumentField("A01__PHOTO"));
  std::uint8_t type = 0;
  // The suffix "___1" has to be dropped before the code references are searched, as they store
  // plain field names.
  TCodeClass* xb = FindFieldCodeClass("A01__A0107___1", &type);
  ASSERT_NE(xb, nullptr);
  EXPECT_EQ(xb->Title(), "性别");
  EXPECT_EQ(type, 1);
  EXPECT_EQ(FindFieldCodeClass("A01__A0101"), nullptr);
  EXPECT_EQ(MessageOf([&] { GetFieldCodeClass("A01__A0101", type); }), "字段 A01__A0101 没有代码引用信息");
  EXPECT_EQ(MessageOf([&] { FindFieldCodeClass("X99__A"); }), "没有名称为 X99 的数据库");
  ASSERT_NE(GetFieldCodeClass("B01__B0110", type), nullptr);
  EXPECT_EQ(type, 3);
}

TEST_F(Dictionary, QueryEntriesHaveNoParts) {
  {
    auto t = Sup().OpenSystemTable(stTable, "");
    t->AppendRecord({"Q1", "查询", true, "A01", false, false, "", "", false, 0});
    auto q = Sup().OpenSystemTable(stQuery, "");
    q->AppendRecord({"Q1", "T1", "SELECT 1", "A=1", "B"});
  }
  // The list was filled before the row was added, so Q1 is unknown until it is read again.
  Dict().Reload();
  TKXDataSetInfo& q = Dict().InfoByName("Q1");
  EXPECT_TRUE(q.IsQuery());
  EXPECT_EQ(q.Query.Statement, "SELECT 1");
  EXPECT_EQ(q.GetFieldInfos().GetCount(), 0);
  EXPECT_EQ(q.GetIndexInfos().GetCount(), 0);
  // Counts cannot be negative, so a sum of 0 means that both lists are empty.
  EXPECT_EQ(q.GetReferInfos().GetCount() + q.GetReferInfos().GetCodeCount(), 0);
  EXPECT_EQ(q.GetReferedInfos().GetCount(), 0);
  EXPECT_EQ(q.GetFieldInfos().KeyFields(), "");
  // Written to the cache: head, conditions and the four texts only.
  const std::string quick = QuickData(Sup(), "Q1");
  // The head with the empty audit text takes 136 bytes. Each query text adds 4 bytes to its own
  // length: 6 + 12 + 7 + 5 = 30, so 166 in all, with nothing for fields, indexes or references.
  EXPECT_EQ(quick.size(), 2u + 41 + 41 + 1 + 41 + 4 + 1 + 1 + 4 + (4 + 2) + (4 + 8) + (4 + 3) + (4 + 1));
}

TEST_F(Dictionary, EntryIsCachedInItsRowAndReadFromThere) {
  EXPECT_EQ(QuickData(Sup(), "A01"), "");
  TKXDataSetInfo& a01 = Dict().InfoByName("A01");
  // Asking for the entry was enough to fill the column. No part was requested by the test, so the
  // full size below shows that writing the cache loads them all.
  const std::string quick = QuickData(Sup(), "A01");
  // head + no audit text + 9 fields + 1 index + (1 table reference with one meaning pair,
  // 1 code reference) + (1 reverse reference, no code references)
  const std::size_t expected = 2 + 41 + 41 + 1 + 41 + 4 + 1 + 1 + 4 + 4 + 9 * kQuickFieldRecordSize + 4 +
                               1 * kQuickIndexRecordSize + 4 + (kQuickReferRecordSize + 4 + 512) + 4 +
                               (kQuickReferRecordSize + 4) + 4 + (kQuickReferRecordSize + 4) + 4;
  ASSERT_EQ(quick.size(), expected);
  EXPECT_EQ(a01.GetFieldInfos().GetCount(), 9);

  // The field records lie where the format says.
  const std::size_t fieldsAt = 2 + 41 + 41 + 1 + 41 + 4 + 1 + 1 + 4 + 4;
  const char* f0 = quick.data() + fieldsAt;
  EXPECT_EQ(f0[0], 0);                                   // FieldIndex
  // The length byte 10 precedes the ten characters. The literal is split in two because a hex
  // escape takes as many hex digits as follow, and "A01" would be read as part of it.
  EXPECT_EQ(std::string(f0 + 1, 11), "\x0a" "A01__A0100");  // FieldName
  // One byte of FieldIndex and two names of 1 + 20 bytes put the type at 1 + 21 + 21 = 43.
  EXPECT_EQ(f0[43], ftString);
  // Where char is signed the byte 255 would read as -1, hence the cast.
  EXPECT_EQ(static_cast<unsigned char>(f0[48]), 255);    // IsPKField
  EXPECT_EQ(f0[49], 1);                                  // Required
  EXPECT_EQ(std::string(f0 + 404, 48), std::string(48, '\0'));

  // A later list builds the entry from the cache, even when the rows change meanwhile.
  auto fieldRows = Sup().OpenSystemData(rqTableFields, "A01", "");
  fieldRows->Last();
  fieldRows->Delete();
  Dict().Reload();
  EXPECT_EQ(Dict().InfoByName("A01").GetFieldInfos().GetCount(), 9);
  TMemoryStream again;
  // Writing an entry that came from the cache must give the same bytes, so nothing is lost or
  // altered in reading.
  WriteDataSetInfo(Dict().InfoByName("A01"), again);
  EXPECT_EQ(again.Bytes(), quick);

  // A cache of another version is rebuilt from the rows and written again.
  std::string wrong = quick;
  // The stream begins with the two-byte version, so changing the first byte is enough to make the
  // reader refuse it.
  wrong[0] = 1;
  SetQuickData(Sup(), "A01", wrong);
  Dict().Reload();
  // Eight fields prove that the rows were used, and the smaller blob proves that the refused cache
  // was replaced.
  EXPECT_EQ(Dict().InfoByName("A01").GetFieldInfos().GetCount(), 8);
  EXPECT_EQ(QuickData(Sup(), "A01").size(), expected - kQuickFieldRecordSize);
  // So is a cut one.
  SetQuickData(Sup(), "A01", quick.substr(0, 1000));
  Dict().Reload();
  EXPECT_EQ(Dict().InfoByName("A01").GetFieldInfos().GetCount(), 8);
}

// The filler after the version is not a valid entry. Position 2 shows that the reader stopped
// before it, and the empty table name that the entry was not touched.
TEST(QuickData, VersionIsCheckedFirst) {
  for (std::uint16_t version : {0, 1, 255, 257, 65535}) {
    TMemoryStream s;
    s.WriteU16(version);
    s.WriteBytes(std::string(200, 'x'));
    s.SetPosition(0);
    TKXDataSetInfo info(nullptr);
    EXPECT_EQ(MessageOf([&] { ReadDataSetInfo(info, s); }), "无效DataSet信息流版本");
    EXPECT_EQ(s.Position(), 2);
    EXPECT_EQ(info.Table.TableName, "");
  }
}

TEST(QuickData, RoundTripOfAFilledEntry) {
  TKXDataSetInfo info(nullptr);
  info.Table = {"T01", "测试表", false, "", "!!!!!T01__A>1", true};
  info.UpdateSeq = -7;
  info.Builded = true;
  auto fields = std::make_unique<TKXFieldInfos>(&info);
  TKXFieldInfo f;
  f.FieldIndex = 3;
  f.FieldName = "T01__名称很长的字段名字";  // cut at 20 bytes, not inside a character
  f.DisplayName = "名称";
  f.FieldType = ftString;
  f.FieldSize = 40;
  f.IsPKField = 255;
  f.MaxValue = "Z";
  // Longer than the 255 bytes the format can hold; the check below expects a cut, not an error.
  f.AssistExpr = std::string(300, 'a');
  f.OrigIndex = 12;
  fields->Items.push_back(f);
  info.SetFieldInfos(std::move(fields));
  auto indexes = std::make_unique<TKXIndexInfos>(&info);
  indexes->Items.push_back({"PK_T01", "T01__A;T01__B", kIxUnique | kIxDescending, -1});
  info.SetIndexInfos(std::move(indexes));
  auto refers = std::make_unique<TKXReferInfos>(&info);
  TKXReferInfo r;
  r.ReferTable = "B01";
  r.FieldNames = "T01__A";
  r.Visible = 1;
  r.ReferType = 4;
  r.ReferFields = "B01__A";
  r.MeanFields = "B01__B;B01__C";
  r.MeanCount = 2;
  refers->Refers.push_back(r);
  // Keeps the meaning text but sets the count to 0. The writer must go by the count, so the text
  // is expected to come back empty.
  TKXReferInfo none = r;
  none.MeanCount = 0;
  refers->Refers.push_back(none);
  info.SetReferInfos(std::move(refers));
  // Set although empty: a missing part would be loaded on first use, and an entry without a list
  // would turn to the global supplier for that.
  info.SetReferedInfos(std::make_unique<TKXReferedInfos>(&info));

  TMemoryStream s;
  WriteDataSetInfo(info, s);
  s.SetPosition(0);
  TKXDataSetInfo back(nullptr);
  ReadDataSetInfo(back, s);
  // The reader must consume exactly what the writer produced; a rest would mean that the two
  // disagree on the layout.
  EXPECT_EQ(s.Remaining(), 0);
  EXPECT_EQ(back.Table.ValidExprs, "!!!!!T01__A>1");
  EXPECT_EQ(back.UpdateSeq, -7);
  EXPECT_TRUE(back.Table.EnableVal);
  const TKXFieldInfo& g = back.GetFieldInfos().FieldInfo(0);
  // "T01__" takes 5 bytes and seven two-byte characters take 14, which makes 19; an eighth would
  // make 21.
  EXPECT_EQ(g.FieldName, "T01__名称很长的字段");  // 19 bytes: the next character would pass 20
  EXPECT_EQ(g.AssistExpr.size(), 255u);
  EXPECT_EQ(g.OrigIndex, 12);
  EXPECT_EQ(back.GetIndexInfos().Items[0].Options, kIxUnique | kIxDescending);
  ASSERT_EQ(back.GetReferInfos().GetCount(), 2);
  EXPECT_EQ(back.GetReferInfos().Refers[0].MeanFields, "B01__B;B01__C");
  // Two meaning fields without captions must give an empty text again, not a lone separator.
  EXPECT_EQ(back.GetReferInfos().Refers[0].MeanTitles, "");
  EXPECT_EQ(back.GetReferInfos().Refers[0].MeanCount, 2);
  EXPECT_EQ(back.GetReferInfos().Refers[1].MeanFields, "");
  // Texts were cut in the first writing, so the second one has nothing left to cut and must match
  // byte for byte.
  TMemoryStream again;
  WriteDataSetInfo(back, again);
  EXPECT_EQ(again.Bytes(), s.Bytes());

  // Every cut of the stream is refused by the reader, never read past its end.
  for (std::size_t n = 0; n < s.Bytes().size(); n += 7) {
    TMemoryStream cut;
    cut.WriteBytes(std::string_view(s.Bytes()).substr(0, n));
    cut.SetPosition(0);
    TKXDataSetInfo x(nullptr);
    EXPECT_THROW(ReadDataSetInfo(x, cut), Exception) << n;
  }
}

}  // namespace
