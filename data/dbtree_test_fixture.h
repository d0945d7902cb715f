#pragma once
// A personnel database for the tree tests, on top of the dictionary fixture:
//
//   RS:  1 A01 (人员)                      P1, P2, P3
//        ├─ 2 A05 (学历, by A01__A0100)      P1: 1 北京大学, 2 清华大学
//        │   └─ 3 A06 (by A05__A0100;A05__SEQ; index of three fields)
//        │                                  P1/1: 1, 2   P1/2: 1
//        └─ 4 A07 (工资, by A01__A0100)      P1: 10, 20, 30   P3: 1, 2
//
// A07 holds an integer, a float, a date, a text and a logical column. L_MD also describes
// the databases BAD (a node whose parent comes later), NOTAB (a node of a table the
// dictionary does not know) and DUP (two nodes of one alias).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "data/dbtree.h"
#include "data/dbtreeexpr.h"
#include "data/dicttest_fixture.h"

namespace tree_test {

using dict_test::Column;
using dict_test::FieldDesc;
using dict_test::I;
using dict_test::S;
using dict_test::WriteTable;

// A row of a table of cases: an expression text and what it gives (a value, a text, a
// message).
struct TextCase {
  const char* text;
  const char* expected;
};

// A value of an expression as text: texts as they are, logicals as T or F, numbers and dates
// by the printf format.
inline std::string ValueText(const TExprValueNode& v, const char* floatFormat = "%g") {
  switch (v.ValueType) {
    case evtString: return v.Str;
    case evtInteger: return std::to_string(v.Int);
    case evtLogical: return v.Logical ? "T" : "F";
    default: {
      char buf[64];
      std::snprintf(buf, sizeof buf, floatFormat, v.Float);
      return buf;
    }
  }
}

inline std::vector<Column> MDColumns() {
  return {S("DBID"), I("DataSetID"), I("ParentID"), S("DataSetName"), S("AliasName"), S("IndexFields", 255),
          S("MasterFields", 255), S("BDEFilter", 255), dict_test::M("FixedFilters")};
}

class TreeFolder : public dict_test::DictFolder {
 protected:
  void ExtraDescriptions() override {
    AddTable("A06", "学历细目");
    AddTable("A07", "工资");
    AddFields("A06", {{"A06__A0100", "编号", "A", 10, true, true},
                      {"A06__SEQ", "序号", "I", 0, true, true},
                      {"A06__N", "细目", "I", 0, true, true},
                      {"A06__TEXT", "内容", "A", 20}});
    // The link field is longer than the master's key: a prefix link in SQL.
    AddFields("A07", {{"A07__A0100", "编号", "A", 20, true, true},
                      {"A07__SEQ", "序号", "I", 0, true, true},
                      {"A07__SAL", "工资", "I", 0},
                      {"A07__AMT", "金额", "F", 0},
                      {"A07__DAY", "日期", "D", 0},
                      {"A07__NOTE", "说明", "A", 20},
                      {"A07__OK", "有效", "L", 0}});
    WriteTable(UserFile("A06"), {S("A06__A0100", 10), I("A06__SEQ"), I("A06__N"), S("A06__TEXT", 20)});
    WriteTable(UserFile("A07"), {S("A07__A0100", 20), I("A07__SEQ"), I("A07__SAL"), {"A07__AMT", ftFloat, 0},
                                 {"A07__DAY", ftDate, 0}, S("A07__NOTE", 20), dict_test::B("A07__OK")});
    std::vector<std::vector<Variant>> md = {
        // Out of DataSetID order on purpose: the request gives them in order.
        {"RS", 4, 1, "A07", "A07", "", "A01__A0100", "", ""},
        {"RS", 1, 0, "A01", "A01", "", "", "", "在职___A01__A0107 = ''1''\r\n男性___A01__A0107=''1''"},
        {"RS", 2, 1, "A05", "A05", "", "A01__A0100", "", ""},
        {"RS", 3, 2, "A06", "A06", "A06__A0100;A06__SEQ;A06__N", "A05__A0100;A05__SEQ", "", ""},
        {"BAD", 1, 0, "A01", "A01", "", "", "", ""},
        {"BAD", 2, 5, "A05", "A05", "", "A01__A0100", "", ""},
        {"BAD", 5, 1, "A07", "A07", "", "A01__A0100", "", ""},
        {"NOTAB", 1, 0, "A01", "A01", "", "", "", ""},
        {"NOTAB", 2, 1, "X99", "X99", "", "A01__A0100", "", ""},
        {"DUP", 1, 0, "A01", "A01", "", "", "", ""},
        {"DUP", 2, 1, "A05", "A05", "", "A01__A0100", "", ""},
        {"DUP", 3, 2, "A06", "X", "A06__A0100;A06__SEQ;A06__N", "A05__A0100;A05__SEQ", "", ""},
        {"DUP", 4, 1, "A07", "X", "", "A01__A0100", "", ""},
    };
    WriteTable(SysFile("L_MD"), MDColumns(), md);
  }

  void SetUp() override {
    DictFolder::SetUp();
    auto a01 = Sup().OpenTable("A01", false, "", "");
    a01->Open();
    a01->AppendRecord({"P3", "王五", "1", Variant::Null(), "U1", 50, Variant::Null(), Variant::Null(), false});
    auto a06 = Sup().OpenTable("A06", false, "", "");
    a06->Open();
    a06->AppendRecord({"P1", 1, 1, "一"});
    a06->AppendRecord({"P1", 1, 2, "二"});
    a06->AppendRecord({"P1", 2, 1, "三"});
    auto a07 = Sup().OpenTable("A07", false, "", "");
    a07->Open();
    a07->AppendRecord({"P1", 1, 10, 1.0, Variant::FromDateTime(EncodeDate(2020, 1, 1)), "a", true});
    a07->AppendRecord({"P1", 2, 20, 2.0, Variant::FromDateTime(EncodeDate(2020, 1, 2)), "b", true});
    a07->AppendRecord({"P1", 3, 30, 3.5, Variant::FromDateTime(EncodeDate(2020, 1, 4)), "c", false});
    a07->AppendRecord({"P3", 1, 1, 1.0, Variant::FromDateTime(EncodeDate(2021, 1, 1)), "x", true});
    a07->AppendRecord({"P3", 2, 2, 2.0, Variant::FromDateTime(EncodeDate(2021, 1, 2)), "y", true});
  }

  // The tree of RS, open, at person id.
  std::unique_ptr<TRootDB> OpenTree(const std::string& person = "P1") {
    auto db = std::make_unique<TRootDB>();
    db->SetDBName("RS");
    db->Open();
    Goto(*db, person);
    return db;
  }

  static void Goto(TRootDB& db, const std::string& person) {
    EXPECT_TRUE(db.Root()->DataSet()->Locate("A01__A0100", Variant(person), 0)) << person;
  }

  static TClientDS* Node(TRootDB& db, const std::string& alias) {
    TClientDS* n = db.Root()->FindByAlias(alias);
    EXPECT_NE(n, nullptr) << alias;
    return n;
  }

  // The values of one column of the records the node's readable dataset shows.
  static std::vector<std::string> Values(TClientDS* node, const std::string& field) {
    std::vector<std::string> out;
    TDataSet* ds = node->GetDataSet();
    TBookmark bm = ds->GetBookmark();
    for (ds->First(); !ds->Eof(); ds->Next()) out.push_back(ds->FieldByName(field)->AsString());
    if (!bm.empty()) ds->GotoBookmark(bm);
    return out;
  }
};

}  // namespace tree_test
