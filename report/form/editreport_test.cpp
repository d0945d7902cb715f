/*
 * Tests the cell keys, the list of editable cells and loading by name. The key test needs no data;
 * the EditReport tests run on the sample database, one on a form built cell by cell and one on a
 * stored report; the error test first adds rows to the report table on disk and only then starts
 * the supplier. Expected keys are written out in full, so they check page number, field, title and
 * order at once.
 */
#include "report/form/editreport.h"

#include <gtest/gtest.h>

#include "base/stream.h"
#include "data/dbtree.h"
#include "db/clientdataset.h"
#include "db/field.h"
#include "report/caption.h"
#include "report/contents.h"
#include "tools/sample/samplefixture.h"

namespace sample_test {
namespace {

// Turns the outcome into text, so that success can be compared like an error: a call that does not
// throw gives "(no error)". Only exceptions derived from std::exception are caught.
std::string MessageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

std::vector<std::string> Keys(TEditFullReportForm& f) {
  std::vector<std::string> keys;
  for (int i = 0; i < f.EditCellCount(); ++i) keys.push_back(f.EditCellKeys(i));
  return keys;
}

TEST(CellKeys, MadeAndSplitAtTheFirstMarkers) {
  EXPECT_EQ(MakeCellKey(2, "A", "F"), "2<F>A");
  EXPECT_EQ(MakeCellKey(0, "学历学位", "A08__A0807;A08__X\r\n含义(A08__X)"), "0<A08__A0807;A08__X\r\n含义(A08__X)>学历学位");
  struct Case {
    const char* key;
    bool ok;
    int page;
    const char* title;
    const char* field;
  };
  // The refused keys each break one rule: markers in the wrong order, no ">", no "<", a page that
  // is no number, and an empty page. "0<>" passes, since field and title may both be empty.
  const Case cases[] = {
      {"2<F>A", true, 2, "A", "F"},
      {"12<A01__A0101>基本情况", true, 12, "基本情况", "A01__A0101"},
      {"0<a<b>c>T", true, 0, "c>T", "a<b"},  // the first "<" and the first ">"
      {"0<>", true, 0, "", ""},
      {"1>F<A", false, 0, "", ""},
      {"1<F", false, 0, "", ""},
      {"F>A", false, 0, "", ""},
      {"x<F>A", false, 0, "", ""},
      {"<F>A", false, 0, "", ""},
  };
  for (const Case& c : cases) {
    // No case expects page -7, so finding it again after a refused key proves that SplitCellKey
    // did not touch the output.
    int page = -7;
    std::string title = "?", field = "?";
    EXPECT_EQ(SplitCellKey(c.key, page, title, field), c.ok) << c.key;
    if (!c.ok) {
      EXPECT_EQ(page, -7) << c.key;
      continue;
    }
    EXPECT_EQ(page, c.page) << c.key;
    EXPECT_EQ(title, c.title) << c.key;
    EXPECT_EQ(field, c.field) << c.key;
  }
}

class EditReport : public SampleFolder {
 protected:
  void SetUp() override {
    SampleFolder::SetUp();
    StartSupplier();
    db = std::make_unique<TRootDB>();
    db->SetDBName("RYXX");
    db->Open();
  }
  void TearDown() override {
    // The report's data source points at the root of db, so the report has to go first.
    report.reset();
    db.reset();
    SampleFolder::TearDown();
  }

  // A fresh form over the tree with one more grid page and an embedded list page.
  TEditFullReportForm& NewForm() {
    report = TEasyReport::Create<TEditFullReport>(2100, 2970);
    report->DataSource().DatabaseName = "RYXX";
    report->DataSource().DataSetName = db->Root()->AliasName();
    report->DataSource().SetClientDS(db->Root());
    TEditFullReportForm& f = report->EditForm();
    f.AddGridPage();
    // Empties both grid pages so that they hold just the cells a test puts there. The grids are
    // pages 0 and 1, and the list page added next becomes page 2.
    for (int p = 0; p < 2; ++p) f.GridPage(p)->Clear();
    f.AddEmbeddedListPage()->SetDataSetName("年度考核");
    return f;
  }
  TCell* CellAt(TRptCustomGrid& g, const TRect& r, bool floating = false) {
    TCell* c = g.NewCell();
    c->SetBoundsRect(r);
    c->Floating = floating ? 1 : 0;
    g.Add(c);
    return c;
  }
  template <class T>
  T* Put(TCell* c) {
    auto content = std::make_unique<T>(c);
    // The bare pointer is taken before the move, because content is null afterwards. The cell owns
    // the object from then on.
    T* p = content.get();
    c->AdoptContent(std::move(content));
    return p;
  }
  void Field(TRptCustomGrid& g, const TRect& r, const std::string& name, bool floating = false) {
    Put<TFieldContent>(CellAt(g, r, floating))->SetFieldName(name);
  }
  void Expr(TRptCustomGrid& g, const TRect& r, const std::string& text) {
    Put<TExprContent>(CellAt(g, r))->SetExpression(text);
  }

  std::unique_ptr<TRootDB> db;
  std::unique_ptr<TEditFullReport> report;
};

TEST_F(EditReport, KeysInPageTopLeftOrderForEachKindOfContent) {
  TEditFullReportForm& f = NewForm();
  TRptCustomGrid& p0 = *f.GridPage(0);
  TRptCustomGrid& p1 = *f.GridPage(1);
  TEmbedColumnar& list = *f.ListPage(2);
  // Cells are added out of order on purpose: on page 1 both tops are 500 and the one at left 900
  // comes first, yet the list must start with the one at left 100.
  Field(p1, Rect(900, 500, 1200, 600), "A01__A0101");
  Field(p1, Rect(100, 500, 400, 600), "A01__A0111");
  Field(p0, Rect(100, 900, 400, 1000), "A01__A0177");
  Expr(p0, Rect(500, 100, 900, 200), "含义(A01__A0107)");
  Expr(p0, Rect(100, 100, 500, 200), "A01__A0101 + A01__A0177");  // two fields: "!!!"
  Expr(p0, Rect(100, 200, 500, 300), "'常量'");                     // no field
  Field(p0, Rect(100, 300, 500, 400), "A01__A0184", true);          // floating on a grid page
  // A caption belongs to none of the content kinds AddEditCell handles, so it must not show up in
  // the list.
  Put<TCaptionContent>(CellAt(p0, Rect(500, 300, 900, 400)))->SetCaption("标签");
  auto* a = Put<TArrayContent>(CellAt(p0, Rect(100, 1200, 600, 1600)));
  a->SetDataSetAlias("学历学位");
  a->SetExpression("A08__A0807");
  a->SetRange(1, 4);
  // floating cells of an embedded list page's grids are listed like the others
  Field(list.PageHeadGrid, Rect(1500, 120, 1900, 180), "A01__A0101", true);
  auto* e = Put<TEmbedColumnarContent>(list.BodyGrid.GetCell(0));
  e->SetDataSetName("年度考核");
  e->SetExpression("A15__A1521");
  // Called by hand because these cells were placed directly, without a load that would build the
  // list.
  f.BuildEditCells();

  // Page 0 keeps tops 100, 900 and 1200. The sum, the constant, the floating cell and the caption
  // are missing.
  const std::vector<std::string> expected = {
      "0<A01__A0107>基本情况", "0<A01__A0177>基本情况", "0<A08__A0807>学历学位",
      "1<A01__A0111>基本情况", "1<A01__A0101>基本情况", "2<A01__A0101>基本情况", "2<A15__A1521>年度考核",
  };
  EXPECT_EQ(Keys(f), expected);
  // Keys and cells share one index: entry 0 is the 含义 expression at left 500, not the sum at left
  // 100 in the same row.
  EXPECT_EQ(f.EditCellObjects(0)->Left(), 500);
  EXPECT_EQ(f.EditCellObjects(6), list.BodyGrid.GetCell(0));

  // Reloading the form stream rebuilds the list from scratch.
  TMemoryStream s;
  report->SaveToStream(s);
  s.SetPosition(0);
  report->LoadFromStream(s);
  EXPECT_EQ(Keys(report->EditForm()), expected);
  report->EditForm().Clear();
  EXPECT_EQ(report->EditForm().EditCellCount(), 0);
}

TEST_F(EditReport, TheSampleFormLoadsByNameWithItsEditableCells) {
  report = LoadEditFullReport("人员信息采集表", db->Root());
  EXPECT_EQ(report->ReportType, 200);
  TEditFullReportForm& f = report->EditForm();
  const auto keys = Keys(f);
  // Stops the test here when the list is empty, since front() on an empty vector is undefined.
  ASSERT_FALSE(keys.empty());
  EXPECT_EQ(keys.front(), "0<A01__A0101>基本情况");
  for (const char* k : {"0<A01__A0107>基本情况", "0<A01__A0194>基本情况", "0<A01__A0195>基本情况",
                        "0<A08__A0801>学历学位", "1<A19__A1907>工作经历", "1<A79__A7901>家庭成员及社会关系",
                        "2<A15__A1517>年度考核", "3<A01__A0197>基本情况"})
    EXPECT_NE(std::find(keys.begin(), keys.end(), k), keys.end()) << k;
  // ordered by page, top, left
  for (int i = 1; i < f.EditCellCount(); ++i) {
    int pa = 0, pb = 0;
    std::string t, x;
    ASSERT_TRUE(SplitCellKey(keys[i - 1], pa, t, x));
    ASSERT_TRUE(SplitCellKey(keys[i], pb, t, x));
    const TCell* a = f.EditCellObjects(i - 1);
    const TCell* b = f.EditCellObjects(i);
    // The left edges may be equal, because the sort leaves cells with the same page, top and left
    // in the order they were found.
    EXPECT_TRUE(pa < pb || (pa == pb && (a->Top() < b->Top() || (a->Top() == b->Top() && a->Left() <= b->Left()))))
        << keys[i - 1] << " before " << keys[i];
  }
}

// Has no SetUp that starts the supplier, unlike EditReport, because the report table must be
// rewritten first.
class EditReportErrors : public SampleFolder {};

TEST_F(EditReportErrors, MissingWrongKindAndDamagedReportsFailWithTheirTexts) {
  // Two more rows in the report table: a list report and a damaged full report.
  {
    TKXClientDataSet t;
    t.SetFileEnv(env);
    t.LoadFromFile(dir + "LCLSys/L_Report");
    t.First();
    const std::string good = static_cast<TBlobField*>(t.FieldByName("ReportFormat"))->AsBytes();
    // Each row can fail in one way only: 花名册 has an intact format but type 100, while 坏表 passes
    // the type check with 200 and breaks when half a format is read.
    for (const auto& [name, type, bytes] : {std::tuple<std::string, int, std::string>{"花名册", 100, good},
                                            {"坏表", 200, good.substr(0, good.size() / 2)}}) {
      t.Append();
      t.FieldByName("ReportName")->SetAsString(name);
      t.FieldByName("ReportType")->SetAsInteger(type);
      static_cast<TBlobField*>(t.FieldByName("ReportFormat"))->SetAsBytes(bytes);
      t.Post();
    }
    t.MergeChangeLog();
    t.SaveToFile(dir + "LCLSys/L_Report");
  }
  StartSupplier();
  TRootDB db;
  db.SetDBName("RYXX");
  db.Open();
  EXPECT_EQ(MessageOf([&] { LoadEditFullReport("没有的表", db.Root()); }), "没有找到名称为没有的表的报表");
  EXPECT_EQ(MessageOf([&] { LoadEditFullReport("花名册", db.Root()); }), "花名册指明的报表不是全息表");
  // Only the failure is checked, not its text, because the message comes from the reading code and
  // not from LoadEditFullReport.
  EXPECT_NE(MessageOf([&] { LoadEditFullReport("坏表", db.Root()); }), "(no error)");
  // The name goes into the request's filter as a quoted literal: quotes in it neither
  // break the filter nor widen it.
  for (const char* name : {"人员信息采集表' OR ReportName <> '", "x'", "'"})
    EXPECT_EQ(MessageOf([&] { LoadEditFullReport(name, db.Root()); }), std::string("没有找到名称为") + name + "的报表")
        << name;
  // The same supplier and tree still load a proper report after all the failures above.
  EXPECT_EQ(MessageOf([&] { LoadEditFullReport("人员信息采集表", db.Root()); }), "(no error)");
}

}  // namespace
}  // namespace sample_test
