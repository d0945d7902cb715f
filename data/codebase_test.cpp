/*
 * Checks the code dictionaries from the folder's list of them down to one line of a definition.
 * The CodeBase tests run on the files DictFolder writes: Codes() reads the definitions, a
 * TCodeClass opens its table when it is asked for, and meanings, field values and the TCodeList
 * are taken from that table. What a test writes to the files is seen after Codes().Reload() or a
 * new Start(), while edits through GetCodeDataSet() act on the open table at once. The TCodeList
 * and TCodeClassDef tests need no folder and build their data in place.
 */
#include "data/codebase.h"

#include <functional>

#include "base/textcodec.h"
#include "data/dicttest_fixture.h"
#include "db/clientdataset.h"

namespace {

using namespace dict_test;

using CodeBase = DictFolder;

TEST_F(CodeBase, ReadsEveryDictionaryAtStart) {
  ASSERT_EQ(Codes().GetCount(), 2);
  EXPECT_EQ(Codes().GetCodeClass(0)->Title(), "行政区划");  // GBK order: D0D0 before D0D4
  // An index past the end gives null and raises nothing, as does a title that is not there.
  EXPECT_EQ(Codes().GetCodeClass(5), nullptr);
  TCodeClass* x = Codes().FindByCodeName("xzqh");
  ASSERT_NE(x, nullptr);
  // Looking a dictionary up by code name leaves its table closed. FindCodeClass, which looks up by
  // title, activates it, as the next test shows.
  EXPECT_FALSE(x->Active());
  EXPECT_EQ(x->CodeLen(), 6);
  ASSERT_EQ(x->Def().ExtraFieldCount, 1);
  EXPECT_EQ(x->Def().ExtraFields[0].Name, "JC");
  EXPECT_EQ(x->Def().ExtraFields[0].FieldType, ftString);
  EXPECT_EQ(x->Def().ExtraFields[0].Size, 8);
  EXPECT_EQ(Codes().FindCodeClass("没有的字典"), nullptr);
}

TEST_F(CodeBase, MeaningsAtEachLevel) {
  TCodeClass* x = Codes().FindCodeClass("行政区划");
  ASSERT_NE(x, nullptr);
  EXPECT_TRUE(x->Active());
  struct Case {
    const char* code;
    bool exact;
    const char* meaning;
  } cases[] = {
      {"11", true, "北京市"},        {"1101", true, "北京市市辖区"}, {"110101", true, "东城区"},
      {"110101", false, "东城区"},   {"1101019", false, "东城区9"},  {"110101甲", false, "东城区甲"},
  };
  // An inexact lookup cuts the code to the dictionary's six characters, finds that part and puts
  // the rest behind the meaning: 1101019 is 110101 and 9, so 东城区9. A shorter code such as 1101 is
  // looked up as it is, at its own level.
  for (const auto& c : cases) EXPECT_EQ(x->Meaning(c.code, c.exact), c.meaning) << c.code;
  EXPECT_EQ(MessageOf([&] { x->Meaning("99", true); }), "代码字典 行政区划 中不存在代码 99");
  EXPECT_EQ(MessageOf([&] { x->Meaning("1101019", true); }), "代码字典 行政区划 中不存在代码 1101019");
  // The message of an inexact lookup names the part that was searched for, 990101, and not the
  // seven characters passed in. The exact lookup above names the whole code.
  EXPECT_EQ(MessageOf([&] { x->Meaning("9901019", false); }), "代码字典 行政区划 中不存在代码 990101");
  Variant v;
  // The same cut to 110101 applies to an extra field, but the 9 left over is not put behind the
  // value as it is with a meaning.
  x->GetCodeFieldValue("JC", "1101019", false, v);
  EXPECT_EQ(v.AsString(), "东城");
  EXPECT_EQ(MessageOf([&] { x->GetCodeFieldValue("JC", "77", true, v); }), "代码字典 行政区划 中不存在代码 77");
  EXPECT_NE(MessageOf([&] { x->GetCodeFieldValue("NOPE", "11", true, v); }), "");
  TDataSet* table = x->GetCodeDataSet();
  EXPECT_EQ(table->FieldByName("Code")->DisplayLabel(), "代码");
  EXPECT_EQ(table->FieldByName("CodeMean")->DisplayLabel(), "代码含义");
  EXPECT_EQ(table->FieldByName("JC")->DisplayLabel(), "简称");
}

// The cache holds the last answer under the code and the exact flag together. A post to the table
// does not clear it, unlike the code list in the test below.
TEST_F(CodeBase, OneEntryCacheKeyedByCodeAndExactness) {
  TCodeClass* x = Codes().FindCodeClass("行政区划");
  EXPECT_EQ(x->Meaning("11", true), "北京市");
  TDataSet* t = x->GetCodeDataSet();
  ASSERT_TRUE(t->Locate("Code", Variant("11"), 0));
  t->Edit();
  t->FieldByName("CodeMean")->SetAsString("北京");
  t->Post();
  EXPECT_EQ(x->Meaning("11", true), "北京市");  // the cached answer
  EXPECT_EQ(x->Meaning("11", false), "北京");   // another exactness reads the table
  // The inexact call took the place of the single entry, so this exact call finds nothing cached
  // and reads the changed table.
  EXPECT_EQ(x->Meaning("11", true), "北京");
}

// The codes as "code=meaning" in list order.
std::string Listed(const TCodeList& list) {
  // A space follows each entry, the last one too, so the expected texts must end in a space.
  std::string out;
  for (const TCodeEntry& e : list.Entries()) out += e.Code + "=" + e.Mean + " ";
  return out;
}

// For the index setters, which the cases call on the client dataset. The cast is to a reference,
// so a table of another type raises std::bad_cast instead of giving null.
TKXCustomClientDataSet& Client(TDataSet* table) { return dynamic_cast<TKXCustomClientDataSet&>(*table); }

// The cases build on one another: each changes the table as the case before left it, so their
// order matters and a new one belongs at the end or needs the later lists adapted.
TEST_F(CodeBase, TheCodeListIsReadOnceAndAgainAfterTheTableChanged) {
  TCodeClass* x = Codes().FindCodeClass("行政区划");
  ASSERT_NE(x, nullptr);
  TDataSet* t = x->GetCodeDataSet();
  const std::string original = "11=北京市 1101=北京市市辖区 110101=东城区 31=上海市 ";
  struct Case {
    const char* what;
    std::function<void()> change;
    // Whether CodeList() must give a new object. The text alone can't tell, since some changes,
    // such as a switch to ascending order and back to the table's order, list the same rows.
    bool readAgain;
    std::string listed;  // after the change
  } cases[] = {
      {"reading meanings and moving", [&] { x->Meaning("1101", true); t->Last(); t->First(); }, false, original},
      {"an edit cancelled", [&] { t->Edit(); t->FieldByName("CodeMean")->SetAsString("X"); t->Cancel(); }, false, original},
      {"a meaning written",
       [&] {
         // A failed ASSERT here leaves the lambda, not the test; the comparisons after change()
         // still run.
         ASSERT_TRUE(t->Locate("Code", Variant("31"), 0));
         t->Edit();
         t->FieldByName("CodeMean")->SetAsString("上海");
         t->Post();
       },
       true, "11=北京市 1101=北京市市辖区 110101=东城区 31=上海 "},
      {"a code added", [&] { t->AppendRecord({"3101", "上海市辖区", "沪辖"}); }, true,
       "11=北京市 1101=北京市市辖区 110101=东城区 31=上海 3101=上海市辖区 "},
      {"a code deleted",
       [&] {
         ASSERT_TRUE(t->Locate("Code", Variant("1101"), 0));
         t->Delete();
       },
       true, "11=北京市 110101=东城区 31=上海 3101=上海市辖区 "},
      {"a filter", [&] { t->SetFilter("Code='11'"); t->SetFilteredProp(true); }, true, "11=北京市 "},
      {"the filter off", [&] { t->SetFilteredProp(false); }, true, "11=北京市 110101=东城区 31=上海 3101=上海市辖区 "},
      {"a filter handler",
       [&] {
         // The text Code='11' is still set from the earlier case, merely switched off. It is
         // cleared so that the handler alone decides once filtering is on again.
         t->SetFilter("");
         t->SetOnFilterRecordProp([](TDataSet& d, bool& accept) { accept = d.FieldByName("Code")->AsString() != "11"; });
         t->SetFilteredProp(true);
       },
       true, "110101=东城区 31=上海 3101=上海市辖区 "},
      {"no handler", [&] { t->SetFilteredProp(false); t->SetOnFilterRecordProp(nullptr); }, true,
       "11=北京市 110101=东城区 31=上海 3101=上海市辖区 "},
      {"an order by meaning, descending",
       [&] {
         // The expected order is that of the GBK bytes: 北 (B1), 东 (B6), 上 (C9), here reversed. By
         // Unicode code points 上 would come before 东 and 北.
         Client(t).SetIndexFieldNames("CodeMean");
         Client(t).SetIndexDescending(true);
       },
       true, "3101=上海市辖区 31=上海 110101=东城区 11=北京市 "},
      {"ascending", [&] { Client(t).SetIndexDescending(false); }, true, "11=北京市 110101=东城区 31=上海 3101=上海市辖区 "},
      {"the table's order", [&] { Client(t).SetIndexFieldNames(""); }, true,
       "11=北京市 110101=东城区 31=上海 3101=上海市辖区 "},
      {"a meaning typed in but not posted",
       [&] {
         // The edit stays open on purpose: the list must show the typed 沪辖区, and the next case
         // closes the table and expects the value to have been kept.
         ASSERT_TRUE(t->Locate("Code", Variant("3101"), 0));
         t->Edit();
         t->FieldByName("CodeMean")->SetAsString("沪辖区");
       },
       true, "11=北京市 110101=东城区 31=上海 3101=沪辖区 "},
      {"the table closed and opened", [&] { x->SetActive(false); }, true, "11=北京市 110101=东城区 31=上海 3101=沪辖区 "},
  };
  // Holding the old list keeps its address in use, so a list read again can't land on the same
  // address and pass for the old one in the comparison below.
  std::shared_ptr<const TCodeList> before = x->CodeList();
  EXPECT_EQ(Listed(*before), original);
  EXPECT_EQ(before->Levels(), (std::vector<int>{2, 4, 6}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.change();
    std::shared_ptr<const TCodeList> after = x->CodeList();
    EXPECT_EQ(after != before, c.readAgain);
    EXPECT_EQ(Listed(*after), c.listed);
    EXPECT_EQ(x->CodeList(), after);  // and kept again
    before = after;
  }
  // Reading the list leaves the table's record where it was.
  t = x->GetCodeDataSet();
  ASSERT_TRUE(t->Locate("Code", Variant("31"), 0));
  t->Edit();
  t->FieldByName("CodeMean")->SetAsString("上海市");
  t->Post();
  // The post just made forces this call to walk the whole table. 31 is third among 11, 110101, 31
  // and 3101, hence index 2, and the line below checks that the walk went back to it.
  EXPECT_EQ(x->CodeList()->Find("31"), 2);
  EXPECT_EQ(t->FieldByName("Code")->AsString(), "31");
}

// Finding a code in a list in any order, with codes that are not ASCII.
TEST(CodeList, FindsTheFirstOfEqualCodesInAnyOrder) {
  // 31 stands at 0 and 3 and must be found at 0, whatever order a search uses inside. The codes 3
  // and 甲 are mere beginnings of entries and must not match.
  const TCodeList list({{"31", "上海"}, {"甲1", "甲一"}, {"11", "北京"}, {"31", "沪"}, {"1101", "市辖区"}}, {2, 4});
  struct Case {
    const char* code;
    int entry;
  } cases[] = {{"31", 0}, {"甲1", 1}, {"11", 2}, {"1101", 4}, {"甲", -1}, {"3", -1}, {"", -1}, {"1102", -1}};
  for (const Case& c : cases) EXPECT_EQ(list.Find(c.code), c.entry) << c.code;
  // Find takes the code in the program's text encoding, StoredCode and FindStored deal in GBK
  // bytes. The two differ for 甲1 and are the same for ASCII codes, as the last line of the test
  // shows.
  EXPECT_EQ(list.StoredCode(1), gbk::Encode("甲1"));
  EXPECT_EQ(list.FindStored(gbk::Encode("甲1")), 1);
  const TCodeList ascii({{"02", "乙"}, {"01", "甲"}, {"02", "丙"}}, {2});
  EXPECT_EQ(ascii.Find("02"), 0);
  EXPECT_EQ(ascii.Find("01"), 1);
  EXPECT_EQ(ascii.StoredCode(2), "02");
}

// The codes under a code, as a code tree shows them under its node: in any order, with
// codes that are not ASCII; a last-level code and a code with no codes under it have none.
TEST(CodeList, TellsWhetherACodeHasCodesUnderIt) {
  const TCodeList list({{"2", "博士"}, {"1", "名誉博士"}, {"甲", "甲类"}, {"201", "哲学博士"}, {"2", "博士"},
                        {"3", "硕士"}, {"甲01", "甲一"}, {"401", "学士"}},
                       {1, 3});
  struct Case {
    const char* code;
    bool under;
  } cases[] = {{"2", true}, {"甲", true}, {"1", false}, {"201", false}, {"甲01", false},
               {"3", false}, {"4", true}, {"5", false}};
  // What counts is a longer entry that begins with the code: 4 is no entry itself but has 401
  // under it, while the second 2 is not under the first. 2 is true because of 201.
  for (const Case& c : cases) EXPECT_EQ(list.HasCodesUnder(c.code), c.under) << c.code;
}

TEST_F(CodeBase, AtMostThirtyActive) {
  // 31 more dictionaries of one level each.
  auto codes = std::vector<std::vector<Variant>>(codeRows);
  // C0 to C30 come on top of the fixture's two, which makes the 33 counted below. Each gets a
  // table file of its own, since activating it opens that file.
  for (int i = 0; i < 31; ++i) {
    const std::string name = "C" + std::to_string(i);
    codes.push_back({"字典" + std::to_string(i), name, 1, 10, 2, 0, 0, 0, ""});
    WriteTable(CodeFile(name), {S("Code", 2), S("CodeMean", 10)}, {{"01", "甲" + std::to_string(i)}});
  }
  // The column definitions of L_Code are taken by position, so index 12 must stay its place in
  // SystemTables().
  WriteTable(SysFile("L_Code"), SystemTables()[12].second, codes);
  Codes().Reload();
  ASSERT_EQ(Codes().GetCount(), 33);
  TCodeClass* first = Codes().FindCodeClass("字典0");
  ASSERT_NE(first, nullptr);
  for (int i = 1; i < 30; ++i) ASSERT_NE(Codes().FindCodeClass("字典" + std::to_string(i)), nullptr);
  EXPECT_EQ(Codes().ActiveCount(), 30);
  EXPECT_TRUE(first->Active());
  // 字典0 to 字典29 fill the thirty places. This one is the thirty-first, and 字典0, activated first and
  // not used since, is closed for it. The object behind first stays valid; it just loses its open
  // table.
  ASSERT_NE(Codes().FindCodeClass("字典30"), nullptr);
  EXPECT_EQ(Codes().ActiveCount(), 30);
  EXPECT_FALSE(first->Active());
  EXPECT_FALSE(first->GetCodeDataSet() == nullptr);  // reactivating works and closes another
  EXPECT_EQ(Codes().ActiveCount(), 30);
  // The most recently activated dictionary stands at the front of the list.
  EXPECT_EQ(Codes().ActiveList().front(), first);
  EXPECT_EQ(first->Meaning("01", true), "甲0");
}

TEST_F(CodeBase, TableNotMatchingItsDefinitionIsDropped) {
  WriteTable(CodeFile("XB"), {S("Code", 2), S("CodeMean", 10)}, {{"1", "男"}});
  Codes().Reload();
  TCodeClass* xb = Codes().FindByCodeName("XB");
  // The file itself can be read, so the reload keeps the dictionary. Its columns are compared with
  // the definition when the table is opened, and that failure takes it off the list, leaving one
  // of two.
  ASSERT_NE(xb, nullptr);
  EXPECT_EQ(MessageOf([&] { xb->GetCodeDataSet(); }), "代码字典：性别 对应数据库结构错误");
  EXPECT_EQ(Codes().FindCodeClass("性别"), nullptr);
  EXPECT_EQ(Codes().GetCount(), 1);
}

// A dictionary that cannot be read is left out of the start, which goes on: one message
// box names it and why, its fields show their stored codes, and the supervisor (or anyone)
// still logs in. Once repaired it is read again.
TEST_F(CodeBase, ADictionaryThatCannotBeReadIsLeftOutOfTheStart) {
  const std::string xb = CodeFile("XB");
  const std::string good = fileEnv.ReadFile(xb);
  const std::string codes = fileEnv.ReadFile(SysFile("L_Code"));
  // Changes the definition through the running program, which is why each case calls Start()
  // before its damage and again after it.
  auto setDefinition = [&](const char* column, const char* value) {
    auto rows = Sup().OpenSystemData(rqSysTable, "L_Code", "Title='性别'");
    rows->Edit();
    rows->FieldByName(column)->SetAsString(value);
    rows->Post();
  };
  struct Case {
    const char* name;
    std::function<void()> damage;
    const char* why;
  };
  const Case cases[] = {
      {"file missing", [&] { std::filesystem::remove(xb); }, "性别：代码表文件 XB 不存在"},
      {"file empty", [&] { fileEnv.ReplaceFile(xb, ""); }, "性别：代码表文件 XB 已损坏"},
      {"file cut short", [&] { fileEnv.ReplaceFile(xb, good.substr(0, good.size() / 2)); }, "性别：代码表文件 XB 已损坏"},
      {"file of other bytes", [&] { fileEnv.ReplaceFile(xb, std::string(good.size(), '\x5A')); },
       "性别：代码表文件 XB 已损坏"},
      {"table renamed to one that is not there", [&] { setDefinition("CodeName", "NOSUCH"); },
       "性别：代码表文件 NOSUCH 不存在"},
      {"table name that is no file name", [&] { setDefinition("CodeName", "../XB"); }, "性别：代码表文件 ../XB 不存在"},
      {"extra field line without a comma", [&] { setDefinition("Others", "JC 简称"); }, "性别：定义有误"},
  };
  for (const auto& c : cases) {
    for (const char* user : {"qelbox", "clerk"}) {
      SCOPED_TRACE(std::string(c.name) + " / " + user);
      Start();
      c.damage();
      // Drops the boxes of the first start, so that the one expected below comes from the start on
      // damaged files.
      dialogs.Clear();
      const std::string started = MessageOf([&] { Start(user, user == std::string("clerk") ? "Pw1" : user); });
      ASSERT_EQ(started, "");
      EXPECT_EQ(dialogs.CaptionedMessages(),
                std::vector<std::string>{"代码字典:下列代码字典不能读出，这次不装入，相关字段显示所存的代码；"
                                         "请超级用户修复：\r\n" +
                                         std::string(c.why)});
      EXPECT_EQ(Codes().GetCount(), 1);
      EXPECT_EQ(Codes().FindCodeClass("性别"), nullptr);
      ASSERT_NE(Codes().FindCodeClass("行政区划"), nullptr);
      EXPECT_EQ(Codes().FindCodeClass("行政区划")->Meaning("11", true), "北京市");
      auto a01 = Dict().InfoByName("A01").OpenDataSet("");
      a01->Open();
      // With no dictionary to translate it the field shows the stored 1; after the repair the same
      // field shows 男.
      EXPECT_EQ(a01->FieldByName("A01__A0107")->DisplayText(), "1");
      // repaired
      Stop();
      // Both files are put back whichever one the case damaged, and while the program is stopped,
      // so the next case starts from good ones.
      fileEnv.ReplaceFile(xb, good);
      fileEnv.ReplaceFile(SysFile("L_Code"), codes);
      dialogs.Clear();
      Start(user, user == std::string("clerk") ? "Pw1" : user);
      EXPECT_TRUE(dialogs.Boxes.empty());
      auto again = Dict().InfoByName("A01").OpenDataSet("");
      again->Open();
      EXPECT_EQ(again->FieldByName("A01__A0107")->DisplayText(), "男");
    }
  }
}

// Just the first LayerCount lengths are looked at, so the trailing 0 of {2, 4, 6, 0} does no harm,
// and CodeLen becomes the last of them, 6. A 0 within the count has its own message, although {2,
// 0} is out of order as well.
TEST(CodeClassDef, Validation) {
  struct Case {
    int count;
    std::array<std::uint8_t, 4> layers;
    const char* message;
    int codeLen;
  } cases[] = {
      {3, {2, 4, 6, 0}, "", 6},
      {1, {1, 0, 0, 0}, "", 1},
      {0, {2, 0, 0, 0}, "代码字典：T 的代码层数应该大于0", 0},
      {2, {2, 2, 0, 0}, "代码字典：T 的各层代码长度之间顺序错误", 0},
      {2, {4, 2, 0, 0}, "代码字典：T 的各层代码长度之间顺序错误", 0},
      {2, {2, 0, 0, 0}, "代码字典：T 的代码长度定义错误", 0},
  };
  for (const auto& c : cases) {
    TCodeClassDef def;
    def.Title = "T";
    def.LayerCount = static_cast<std::uint8_t>(c.count);
    def.Layers = c.layers;
    EXPECT_EQ(MessageOf([&] { ValidateCodeClassDef(def); }), c.message);
    if (!*c.message) {
      EXPECT_EQ(def.CodeLen, c.codeLen);
    }
  }
}

TEST(CodeClassDef, ExtraFieldLines) {
  TCodeExtraField f;
  ParseExtraField("XB,性别,A1", f);
  EXPECT_EQ(f.Name, "XB");
  EXPECT_EQ(f.Title, "性别");
  EXPECT_EQ(f.FieldType, ftString);
  EXPECT_EQ(f.Size, 1);
  ParseExtraField("N,数,i", f);
  EXPECT_EQ(f.FieldType, ftInteger);
  // A letter that stands for no known type is no error: the type becomes 0 and the size is still
  // read.
  ParseExtraField("Q,其他,Z12", f);
  EXPECT_EQ(f.FieldType, 0);
  EXPECT_EQ(f.Size, 12);
  // Without a first comma the message quotes the whole line; without a second it quotes what is
  // left after the first, 性别A1.
  EXPECT_EQ(MessageOf([&] { ParseExtraField("XB性别A1", f); }), "代码的其他字段信息描述错误:\r\nXB性别A1");
  EXPECT_EQ(MessageOf([&] { ParseExtraField("XB,性别A1", f); }), "代码的其他字段信息描述错误:\r\n性别A1");
  EXPECT_NE(MessageOf([&] { ParseExtraField("XB,性别,Ax", f); }), "");

  std::vector<TCodeExtraField> fields = {{"XB", "性别", ftString, 1}, {"N", "数", ftInteger, 4}, {"C", "钱", ftCurrency, 8}};
  std::string text;
  FormatExtraFields(3, fields, text);
  // An integer is written without its size, and currency, having no letter of its own, as Z with
  // its size. Lines are parted by CR LF, with none after the last.
  EXPECT_EQ(text, "XB,性别,A1\r\nN,数,I\r\nC,钱,Z8");
  // The count decides, not the length of the vector: 0 writes no field and empties the text left
  // by the call before.
  FormatExtraFields(0, fields, text);
  EXPECT_EQ(text, "");
}

}  // namespace
