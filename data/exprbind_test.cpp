/*
 * Exercises expressions bound to a dataset: how field references are typed, how values are read
 * from the current record, how reference chains and table lookups borrow cached tables, and how
 * values compare. The usual path is to point an expression at a dataset, set its text, which types
 * and checks it, then calculate it again after the dataset moves or changes. Fixture tests run
 * against a supplier and its dictionary, while the field tests build client datasets in memory.
 * Counting the entries of the dictionary's shared table cache shows whether borrowed tables were
 * given back.
 */
#include "data/exprbind.h"

#include <cmath>
#include <cstring>

#include "data/dicttest_fixture.h"
#include "db/clientdataset.h"

namespace {

using namespace dict_test;

using ExprBind = DictFolder;

// The caller owns the result and must keep it alive while an expression points at it, because the
// expression holds only a plain pointer. Tests that need the dataset still closed call OpenTable
// themselves.
std::unique_ptr<TDataSet> Open(TLSupplyer& s, const char* table, const char* keys) {
  auto ds = s.OpenTable(table, false, "", keys);
  ds->Open();
  return ds;
}

// The expression keeps the text, so a later CalcText alone evaluates it again on whatever record
// is then current. Inside MessageOf a raise from either step is caught, so such a check does not
// tell which of the two raised.
std::string Text(TDataSetExpr& e, const std::string& text) {
  e.SetText(text);
  return e.CalcText(true);
}

TEST_F(ExprBind, FieldsAreTypedFromTheDictionaryUntilTheDataIsOpen) {
  // Left closed on purpose: the types checked before Open can then come only from the dictionary.
  auto a01 = Sup().OpenTable("A01", false, "", "A01__A0100");
  TDataSetExpr e;
  e.DataSet = a01.get();
  e.SetText("A01__AGE");
  EXPECT_EQ(e.GetResultType(), evtInteger);
  e.SetText("A01__A0111");
  EXPECT_EQ(e.GetResultType(), evtDate);
  EXPECT_NE(MessageOf([&] { e.SetText("A01__NOPE"); }), "");  // neither knows it
  a01->Open();
  e.SetText("A01__AGE + 1");
  TExprValueNode v;
  e.Calculate(v);
  EXPECT_EQ(v.Int, 41);
  // The trailing bar asks for the field's display text, which is a string.
  e.SetText("A01__A0107|");
  EXPECT_EQ(e.GetResultType(), evtString);
  // The text is set before the move to the last record, so the 2 shows that the number is read at
  // calculation. Numbering starts at 1.
  e.SetText("RECNO");
  a01->Last();
  e.Calculate(v);
  EXPECT_EQ(v.Int, 2);
  a01->Edit();
  a01->FieldByName("A01__AGE")->Clear();
  // A null integer prints as 0, so the text alone cannot tell null from zero; 空字段 can.
  EXPECT_EQ(Text(e, "A01__AGE"), "0");
  EXPECT_EQ(Text(e, "空字段(A01__AGE)"), "是");
  a01->Cancel();
  // A record of a detail needs a master level, whether or not the field is known.
  for (const char* text : {"[B01.1]A01__AGE", "[B01.1]X", "[B01.-2]B01__B0105"}) {
    EXPECT_EQ(MessageOf([&] { e.SetText(text); }), "不能获得数据库的上级数据库") << text;
    // Closing sends typing to the dictionary, so the refusal is checked on that path as well. The
    // dataset is reopened so that the next text starts from an open one.
    a01->Close();
    EXPECT_EQ(MessageOf([&] { e.SetText(text); }), "不能获得数据库的上级数据库") << text << " (closed)";
    a01->Open();
  }
}

// A field is read by name wherever it stands: in another dataset the expression is moved
// to, after fields were added in front of it, after the dataset was built anew.
TEST(ExprBindFields, AFieldIsReadWhereverItStandsNow) {
  // Builds an open dataset holding one record, which stays current after the append, so callers
  // can read it without moving. Only string fields get a width.
  auto make = [](std::vector<std::pair<const char*, TFieldType>> defs, std::vector<Variant> values) {
    auto ds = std::make_unique<TKXClientDataSet>();
    for (const auto& [name, type] : defs) ds->FieldDefs().Add(name, type, type == ftString ? 10 : 0);
    ds->CreateDataSet();
    ds->AppendRecord(values);
    return ds;
  };
  auto first = make({{"AGE", ftInteger}, {"NAME", ftString}}, {Variant(40), Variant("甲")});
  auto second = make({{"NAME", ftString}, {"NOTE", ftString}, {"AGE", ftInteger}}, {Variant("乙"), Variant("x"), Variant(7)});
  TDataSetExpr name, age;
  name.DataSet = age.DataSet = first.get();
  name.SetText("NAME");
  age.SetText("AGE + 1");
  // Evaluates without setting the texts again, so whatever the expressions remember from the first
  // dataset is put to the test.
  auto both = [&] { return name.CalcText(true) + ":" + age.CalcText(true); };
  EXPECT_EQ(both(), "甲:41");
  // AGE stands first in one dataset and third in the other. A remembered position would read NAME
  // here instead of 7, and the sum would not be 8.
  name.DataSet = age.DataSet = second.get();
  EXPECT_EQ(both(), "乙:8");
  // The dataset object keeps its address while its fields are made anew, so comparing the pointer
  // alone would not notice the change. AGE moves from third place to first, and 9 + 1 gives 10.
  second->Close();
  second->FieldDefs().Clear();
  second->FieldDefs().Add("AGE", ftInteger);
  second->FieldDefs().Add("NAME", ftString, 10);
  second->CreateDataSet();
  second->AppendRecord({Variant(9), Variant("丙")});
  EXPECT_EQ(both(), "丙:10");
}

// Every field gives the expression what the field's own reads give, whether the binding
// reads the record's bytes itself (plain text and number fields) or asks the field: in
// every record, a null one included, in the record being edited, and as display text.
TEST(ExprBindFields, FieldsReadAsTheFieldsThemselvesRead) {
  TKXClientDataSet ds;
  const std::vector<std::pair<const char*, TFieldType>> defs = {
      {"S", ftString},  {"LONG", ftString}, {"I", ftInteger}, {"SI", ftSmallint}, {"W", ftWord},
      {"F", ftFloat},   {"C", ftCurrency},  {"B", ftBoolean}, {"D", ftDate},      {"T", ftDateTime}};
  for (const auto& [name, type] : defs)
    ds.FieldDefs().Add(name, type, type != ftString ? 0 : std::string(name) == "LONG" ? 400 : 12);
  ds.CreateDataSet();
  const std::string longText(300, 'x'), longChinese = "长" + std::string(200, 'y') + "文";
  // The records hold edge values of each width. W at 65535 would read as -1 if its two bytes were
  // taken as signed, and SI goes down to -32768 and, in the next record, up to 32767.
  ds.AppendRecord({Variant("abc"), Variant(longText), Variant(123456), Variant(-32768), Variant(65535), Variant(1.5),
                   Variant(2.25), Variant(true), Variant::FromDateTime(45000), Variant::FromDateTime(45000.75)});
  ds.AppendRecord({Variant("中文字段值"), Variant(longChinese), Variant(-1), Variant(32767), Variant(0), Variant(-0.125),
                   Variant(1e15), Variant(false), Variant::FromDateTime(2), Variant::FromDateTime(-1.5)});
  // One record with every field null, followed by one with zeros and an empty string, so that null
  // and zero are both covered.
  ds.AppendRecord(std::vector<Variant>(defs.size(), Variant::Null()));
  ds.AppendRecord({Variant("123456789012"), Variant(""), Variant(2147483647), Variant(-1), Variant(1), Variant(0.0),
                   Variant(0.0), Variant(true), Variant::FromDateTime(0), Variant::FromDateTime(0)});

  // Works out the wanted value from the field's own reads. Display comes before the null test
  // because display text is a string even for a null field, whereas a plain null read gives an
  // empty value of the expression's type.
  auto expected = [](TField& f, TExprValueType type, bool display) {
    if (display) return TExprValueNode::FromString(f.DisplayText());
    if (f.IsNull()) return TExprValueNode::Empty(type);
    switch (type) {
      case evtString: return TExprValueNode::FromString(f.AsString());
      case evtInteger: return TExprValueNode::FromInteger(static_cast<std::int32_t>(f.AsLargeInt()));
      case evtFloat: return TExprValueNode::FromFloat(f.AsFloat());
      // A date keeps the whole day only, while a date-time keeps its fraction, so 45000.75 in T
      // must come back unchanged.
      case evtDate: return TExprValueNode::FromFloat(std::trunc(f.AsDateTime()), evtDate);
      case evtDateTime: return TExprValueNode::FromFloat(f.AsDateTime(), evtDateTime);
      default: return TExprValueNode::FromLogical(f.AsBoolean());
    }
  };
  // Compares the types first, then only the member that type uses. Dates and floats share the
  // Float member and are compared byte by byte: == would accept -0.0 for 0.0.
  auto same = [](const TExprValueNode& a, const TExprValueNode& b) {
    if (a.ValueType != b.ValueType) return false;
    switch (a.ValueType) {
      case evtString: return a.Str == b.Str;
      case evtInteger: return a.Int == b.Int;
      case evtLogical: return a.Logical == b.Logical;
      default: return std::memcmp(&a.Float, &b.Float, sizeof a.Float) == 0;
    }
  };
  std::vector<std::unique_ptr<TDataSetExpr>> exprs;
  // Two expressions for each field, bare and with the bar, in the order of the definitions. That
  // makes exprs[0] the bare S, which the literal checks below rely on.
  for (const auto& [name, type] : defs)
    for (const char* suffix : {"", "|"}) {
      exprs.push_back(std::make_unique<TDataSetExpr>());
      exprs.back()->DataSet = &ds;
      exprs.back()->SetText(std::string(name) + suffix);
    }
  auto check = [&](const std::string& where) {
    for (auto& e : exprs) {
      const bool display = e->Text().back() == '|';
      // The field name is recovered from the expression's own text, less the bar if it has one.
      TField* f = ds.FieldByName(display ? e->Text().substr(0, e->Text().size() - 1) : e->Text());
      TExprValueNode v;
      e->Calculate(v);
      const TExprValueNode want = expected(*f, e->GetResultType(), display);
      EXPECT_TRUE(same(v, want)) << e->Text() << " in " << where << ": " << v.Str << "/" << want.Str;
    }
  };
  int record = 0;
  for (ds.First(); !ds.Eof(); ds.Next()) check("record " + std::to_string(++record));
  ds.First();
  ds.Edit();
  ds.FieldByName("S")->SetAsString("改过");
  ds.FieldByName("I")->Clear();
  ds.FieldByName("F")->SetAsFloat(-7.5);
  check("the record being edited");
  // The check above compares two reads of the same dataset, which could agree and both miss the
  // edit. A literal ties the result to the value just set.
  EXPECT_EQ(exprs[0]->CalcText(true), "改过");
  ds.Cancel();
  check("the record after the edit was cancelled");
  EXPECT_EQ(exprs[0]->CalcText(true), "abc");
}

TEST_F(ExprBind, ReferenceChainsOverTwoLinks) {
  auto a05 = Open(Sup(), "A05", "A05__A0100;A05__SEQ");
  TDataSetExpr e;
  e.DataSet = a05.get();
  // Each link looks up the next table: the person in A05 leads to a record of A01, whose
  // A01__A0130 leads to a record of B01. Two links therefore hold two tables.
  e.SetText("A05__A0100~A01__A0130~B01__B0105");
  EXPECT_EQ(e.GetResultType(), evtString);
  EXPECT_EQ(e.CalcText(true), "第一研究所");
  EXPECT_EQ(Dict().ReferCache()->Count(), 2);  // held while the chain is evaluated
  a05->Append();
  a05->FieldByName("A05__A0100")->SetAsString("P2");
  // The same compiled chain follows the new key in the unposted record, with no new SetText.
  EXPECT_EQ(e.CalcText(true), "第二研究所");
  a05->FieldByName("A05__A0100")->SetAsString("NOBODY");  // the referenced record is missing
  // A broken link gives an empty string and does not raise.
  EXPECT_EQ(e.CalcText(true), "");
  a05->Cancel();
  e.Clear();
  EXPECT_EQ(Dict().ReferCache()->Count(), 0);

  // Destinations are checked when the text is set. A05__A0100 leads to A01, so a field of B01
  // directly after it is refused, and a field unknown to the right table gets a message of its
  // own.
  EXPECT_EQ(MessageOf([&] { e.SetText("A05__SEQ~B01__B0105"); }), "表达式引用 A05__SEQ~B01__B0105 的目的字段错误");
  EXPECT_EQ(MessageOf([&] { e.SetText("A05__A0100~B01__B0105"); }), "表达式引用 A05__A0100~B01__B0105 的目的字段错误");
  EXPECT_EQ(MessageOf([&] { e.SetText("A05__A0100~A01__NONE"); }), "人员 中没有名称为 A01__NONE 字段");
}

// The cached tables belong to the dictionary: when its data stops first, an expression
// that still holds a chain goes without giving them back.
TEST_F(ExprBind, AnExpressionMayOutliveTheDataItsChainsRead) {
  auto a05 = Open(Sup(), "A05", "A05__A0100;A05__SEQ");
  auto e = std::make_unique<TDataSetExpr>();
  e->DataSet = a05.get();
  e->SetText("A05__A0100~A01__A0130~B01__B0105");
  EXPECT_EQ(e->CalcText(true), "第一研究所");
  Stop();
  // The expression refers to the cache through a weak pointer, which does not keep it alive. There
  // is nothing to assert: the test passes if destruction gets through after the stop.
  e.reset();
}

TEST_F(ExprBind, TwoChainsTakeTurnsWithoutLeaking) {
  auto a05 = Open(Sup(), "A05", "");
  TDataSetExpr e;
  e.DataSet = a05.get();
  // An expression keeps the tables of one chain at a time, so these two displace each other in
  // every round. A use not given back on a switch would leave the final count above 0.
  e.SetText("A05__A0100~A01__A0101 + A05__A0100~A01__A0130~B01__B0101");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(e.CalcText(true), "张三U1");
  EXPECT_LE(Dict().ReferCache()->Count(), 2);
  TDataSetExpr other;
  other.DataSet = a05.get();
  other.SetText("A05__A0100~A01__A0101");
  EXPECT_EQ(other.CalcText(true), "张三");
  e.Clear();
  other.Clear();
  EXPECT_EQ(Dict().ReferCache()->Count(), 0);
}

TEST_F(ExprBind, CacheEntriesAreSharedAndReleased) {
  TKXDataSetInfo& b01 = Dict().InfoByName("B01");
  TKXDataSetInfo& a01 = Dict().InfoByName("A01");
  TDataSet* x = Dict().ReferCache()->Acquire(b01, "", false);
  TDataSet* y = Dict().ReferCache()->Acquire(a01, "", false);
  // Same table and key, so the same dataset comes back with a second use. The first Release then
  // only lowers the count, and the second one frees it.
  EXPECT_EQ(Dict().ReferCache()->Acquire(b01, "", false), x);
  EXPECT_EQ(Dict().ReferCache()->UseCount(x), 2);
  Dict().ReferCache()->Release(x);
  Dict().ReferCache()->Release(x);
  EXPECT_EQ(Dict().ReferCache()->Count(), 1);  // the later entry moved down and still works
  // Entries own their datasets through a unique_ptr, so moving an entry within the vector leaves
  // the pointer y valid.
  EXPECT_EQ(y->FieldByName("A01__A0101")->AsString(), "张三");
  TKXClientDataSet stranger;
  // This dataset lives on the stack and was never opened by the cache, so Release must not free
  // it.
  Dict().ReferCache()->Release(&stranger);
  Dict().ReferCache()->Release(y);
  EXPECT_EQ(Dict().ReferCache()->Count(), 0);
}

TEST_F(ExprBind, TheFourDictionaryFunctions) {
  auto a01 = Open(Sup(), "A01", "A01__A0100");
  auto b01 = Open(Sup(), "B01", "B01__B0101");
  TDataSetExpr e;
  e.DataSet = a01.get();
  EXPECT_EQ(Text(e, "含义(A01__A0107)"), "男");
  a01->Last();
  EXPECT_EQ(e.CalcText(true), "女");
  a01->Edit();
  a01->FieldByName("A01__A0107")->Clear();
  // A null code has an empty meaning, but a code the dictionary lacks raises, and only at
  // calculation, since the text was accepted long before.
  EXPECT_EQ(e.CalcText(true), "");
  a01->FieldByName("A01__A0107")->SetAsString("9");
  EXPECT_EQ(MessageOf([&] { e.CalcText(true); }), "代码字典 性别 中不存在代码 9");
  a01->Cancel();
  EXPECT_EQ(MessageOf([&] { e.SetText("含义(A01__A0101)"); }), "字段 A01__A0101 没有代码引用信息");
  EXPECT_EQ(MessageOf([&] { e.SetText("含义('1')"); }), "含义函数的参数必须为字段");

  EXPECT_EQ(Text(e, "代码字典('性别', '2')"), "女");
  EXPECT_EQ(Text(e, "代码字典('行政区划', '1101')"), "北京市市辖区");
  EXPECT_EQ(MessageOf([&] { Text(e, "代码字典('无此字典', '1')"); }), "代码字典 无此字典 不存在");
  EXPECT_EQ(MessageOf([&] { e.SetText("代码字典(1, '1')"); }), "代码字典函数的参数必须为字符型");

  EXPECT_EQ(Text(e, "代码附加字段('行政区划', 'JC', '31')"), "沪");
  EXPECT_EQ(MessageOf([&] { e.SetText("代码附加字段(A01__A0101, 'JC', '31')"); }), "代码附加字段函数的第一参数必须为字符常量");
  EXPECT_EQ(MessageOf([&] { e.SetText("代码附加字段('行政区划', A01__A0101, '31')"); }),
            "代码附加字段函数的第二参数必须为字符常量");
  TDataSetExpr u;
  u.DataSet = b01.get();
  b01->First();
  EXPECT_EQ(Text(u, "代码附加字段(B01__B0110, 'JC')"), "东城");  // a partial-code reference: cut to six
  b01->Edit();
  // Seven characters cut to six give 110101, which finds the same entry as before.
  b01->FieldByName("B01__B0110")->SetAsString("1101019");
  EXPECT_EQ(u.CalcText(true), "东城");
  b01->Cancel();

  EXPECT_EQ(Text(e, "查表('A01__A0100', 'A01__A0101', 'P2')"), "李四");
  // The result takes the type of the target field, so the age 40 can be added to.
  EXPECT_EQ(Text(e, "查表('A01__A0100', 'A01__AGE', 'P1') + 1"), "41");
  EXPECT_EQ(Text(e, "查表('A01__A0100', 'A01__A0101', 'P9')"), "");
  // Key fields are separated by semicolons, and each needs its own search value, in the same
  // order.
  EXPECT_EQ(Text(e, "查表('A01__A0100;A01__A0101', 'A01__AGE', 'P2', '李四')"), "30");
  EXPECT_EQ(Dict().ReferCache()->Count(), 1);  // the tables of earlier texts went with them
  struct Case {
    const char* text;
    const char* message;
  } errors[] = {
      {"查表('A01__A0100', 'A01__A0101', 1)", "查表函数的查找字段 A01__A0100 类型不符"},
      {"查表('A01__MEMO', 'A01__A0101', 'x')", "查表函数的查找字段 A01__MEMO 类型是Blob类型，不能查表"},
      {"查表('A01__NOPE', 'A01__A0101', 'x')", "查表函数的查找字段 A01__NOPE 不存在"},
      {"查表('A01__A0100', 'X99__A', 'x')", "查表函数的目标值字段 X99__A 不存在"},
      {"查表('A01__A0100', 'A01__NOPE', 'x')", "查表函数的查找字段 A01__NOPE 不存在"},
      {"查表('', 'A01__A0101', 'x')", "查表函数的查找字段必须设置"},
      {"查表('A01__A0100')", "查表函数的至少三个参数"},
      {"查表(A01__A0101, 'A01__A0101', 'x')", "查表函数的第一参数必须为字符常量"},
      {"查表('A01__A0100', 'A01__A0101', 'x', 'y')", "查表函数的查找字段个数与查找值个数不一致"},
  };
  // All of these are refused by SetText, before any record is read. The count of 0 after Clear
  // shows that the refused texts left no table held.
  for (const auto& c : errors) EXPECT_EQ(MessageOf([&] { e.SetText(c.text); }), c.message) << c.text;
  e.Clear();
  EXPECT_EQ(Dict().ReferCache()->Count(), 0);
}

TEST_F(ExprBind, TablesAreReleasedWhenAnEvaluationRaises) {
  auto a05 = Open(Sup(), "A05", "");
  for (const char* text : {"A05__A0100~A01__A0101 = '张三' .AND. 代码字典('无此字典', 'x') = ''",
                           "查表('A01__A0100', 'A01__A0107', A05__A0100) = '1' .AND. 代码字典('无此字典', 'x') = ''"}) {
    {
      // The inner scope ends before the count is read, so the destructor alone must give the
      // tables back; nothing calls Clear.
      TDataSetExpr e;
      e.DataSet = a05.get();
      // Stands outside MessageOf because the text itself is accepted: the missing code dictionary
      // is noticed only on calculation.
      e.SetText(text);
      EXPECT_EQ(MessageOf([&] { e.CalcText(true); }), "代码字典 无此字典 不存在");
    }
    EXPECT_EQ(Dict().ReferCache()->Count(), 0) << text;
  }
}

TEST(VarEquals, Cases) {
  EXPECT_TRUE(VarEquals(Variant(), Variant()));
  // Unassigned and null are separate states and do not match each other.
  EXPECT_FALSE(VarEquals(Variant(), Variant::Null()));
  EXPECT_TRUE(VarEquals(Variant::Null(), Variant::Null()));
  EXPECT_FALSE(VarEquals(Variant::Null(), Variant(1)));
  EXPECT_TRUE(VarEquals(Variant(1), Variant(1)));
  EXPECT_TRUE(VarEquals(Variant("a"), Variant("a")));
  EXPECT_FALSE(VarEquals(Variant("a"), Variant("A")));
  EXPECT_TRUE(VarEquals(Variant::FromArray({}), Variant::FromArray({Variant(1)})));
  EXPECT_TRUE(VarEquals(Variant::FromArray({Variant::Null(), Variant(2)}), Variant::FromArray({Variant::Null(), Variant(2)})));
  // A null element is not taken for 0, even though the other elements agree.
  EXPECT_FALSE(VarEquals(Variant::FromArray({Variant::Null(), Variant(2)}), Variant::FromArray({Variant(0), Variant(2)})));
}

}  // namespace
