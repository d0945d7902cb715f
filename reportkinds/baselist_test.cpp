// The lists over a chain of levels on the test tree: person P1 has the salaries 10, 20,
// 30 (notes a, b, c; valid, valid, not valid), to which the fixture adds 40 (note c, not
// valid) and 50, 60 (no note, valid). Persons P1, P2 (no salary) and P3 (1, 2).
#include <gtest/gtest.h>

#include "reportkinds/baselist.h"

#include "data/dbtreeexpr.h"
#include "report/classreg.h"
#include "report/excel.h"
#include "reportkinds/columnarprint.h"
#include "reportkinds/enhgdlist.h"
#include "reportkinds/simplelist_test_fixture.h"

namespace lists_test {
namespace {

using namespace reportkinds;
using simplelist_test::MessageOf;
using reportkinds_test::Texts;

class ListsOverTree : public tree_test::TreeFolder {
 protected:
  void SetUp() override {
    TreeFolder::SetUp();
    RegisterReportKinds(classes);
    auto a07 = Sup().OpenTable("A07", false, "", "");
    a07->Open();
    a07->AppendRecord({"P1", 4, 40, 4.0, Variant::FromDateTime(EncodeDate(2020, 1, 5)), "c", false});
    a07->AppendRecord({"P1", 5, 50, 5.0, Variant::FromDateTime(EncodeDate(2020, 1, 6)), Variant::Null(), true});
    a07->AppendRecord({"P1", 6, 60, 6.0, Variant::FromDateTime(EncodeDate(2020, 1, 7)), Variant::Null(), true});
    db = OpenTree("P1");
  }
  void TearDown() override {
    report.reset();
    db.reset();
    TreeFolder::TearDown();
  }

  template <class R>
  R* Make(const std::string& alias) {
    auto r = TEasyReport::Create<R>(2100, 2970);
    r->SetClassRegister(&classes);
    r->DataSource().DataSetName = alias;
    r->DataSource().SetClientDS(Node(*db, alias));
    R* raw = r.get();
    report = std::move(r);
    auto& f = static_cast<TColumnarReportForm&>(report->Form());
    f.TitleGrid().Clear();
    f.FootGrid().Clear();
    f.HeaderGrid().Clear();
    f.BodyGrid().Clear();
    return raw;
  }
  TColumnarReportForm& Form() { return static_cast<TColumnarReportForm&>(report->Form()); }

  TCell* Column(int left, int right, int rows) {
    TCell* c = Form().BodyGrid().NewCell();
    c->SetBoundsRect(Rect(left, 400, right, 400 + 100 * rows));
    c->Background().SetFormat(DefaultBGFormat());
    for (int i = 0; i < 4; ++i) c->Border(i).SetFormat(DefaultLineFormat());
    Form().BodyGrid().Add(c);
    return c;
  }
  template <class T>
  T* Put(TCell* cell) {
    auto c = std::make_unique<T>(cell);
    T* p = c.get();
    cell->AdoptContent(std::move(c));
    return p;
  }

  // Paginates, then the texts of every body page in order, one string per page.
  std::vector<std::string> Pages() {
    TColumnarPagination p(Form());
    int guard = 0;
    while (p.Step() && ++guard < 100) {
    }
    EXPECT_EQ(p.Error(), "");
    std::vector<std::string> out;
    for (int i = 0; i < Form().BodyPageCount(); ++i) {
      TDrawing d;
      TMetafileCanvas canvas(d, 2100, 2970);
      Form().PrintPage(canvas, i, 1, 100);
      out.push_back(Texts(d));
    }
    return out;
  }

  // A grouped list over P1's salaries: chain [note, valid]; the note at level 0 with the
  // caption "小计" in total rows, the salary summed at level 1.
  TGDListReportForm& Grouped(int rows) {
    TGDListReportForm& f = Make<TGDListReport>("A07")->GDForm();
    f.GDLinks().AddField("A07__NOTE");
    f.GDLinks().AddField("A07__OK");
    note = Put<TGDListBodyContent>(Column(100, 500, rows));
    note->SetDataSetAlias("A07");
    note->SetExpression("A07__NOTE");
    note->SetLinkIndex(0);
    note->SetTotalType(3);
    note->SetTotalText("小计");
    sal = Put<TGDListBodyContent>(Column(500, 900, rows));
    sal->SetDataSetAlias("A07");
    sal->SetExpression("A07__SAL");
    sal->SetLinkIndex(1);
    sal->SetTotalType(1);
    f.BodyGrid().SetRowHeight(100);
    return f;
  }

  std::unique_ptr<TRootDB> db;
  // the engine's classes and the lists', which the reports are read back with
  TReportClassRegister classes = CoreReportClasses();
  std::unique_ptr<TEasyReport> report;
  TGDListBodyContent* note = nullptr;
  TGDListBodyContent* sal = nullptr;
};

TEST_F(ListsOverTree, GroupsShowEveryRecordOnceAndCarryTheirTotalsAcrossPages) {
  // rows per page: the totals come out the same however the pages fall, also when a page
  // holds nothing but total rows
  for (int rows : {12, 4, 3, 2, 1}) {
    SCOPED_TRACE(rows);
    Grouped(rows);
    std::string all;
    for (const std::string& page : Pages()) all += page;
    // the group values of the notes are drawn where their groups close or pages end
    std::string numbers;
    std::size_t from = 0;
    while (from < all.size()) {
      const std::size_t bar = all.find('|', from);
      const std::string t = all.substr(from, bar - from);
      if (t != "a" && t != "b" && t != "c") numbers += t + "|";
      from = bar + 1;
    }
    // c has two records with equal group values (30 and 40); the records without a note
    // are one group (null equals null)
    EXPECT_EQ(numbers, "10|小计|10|20|小计|20|30|40|小计|70|50|60|小计|110|");
  }
}

TEST_F(ListsOverTree, TotalsAreSummedFromTheValuesNotFromTheShownText) {
  TGDListReportForm& f = Grouped(12);
  // a shown text with a thousands separator and a unit would not read back as a number
  sal->SetExpression("A07__SAL * 1000");
  sal->SetTotalType(1);
  sal->SetTotalText("%.0f元");
  {
    TDrawing d;
    TMetafileCanvas canvas(d, 2100, 2970);
    f.DrawDesign(canvas, 0, 100);
    EXPECT_EQ(Texts(d), "[A07__NOTE]|[A07__SAL * 1000]|");
  }
  const std::vector<std::string> pages = Pages();
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_NE(pages[0].find("70000元"), std::string::npos) << pages[0];
  EXPECT_NE(pages[0].find("110000元"), std::string::npos) << pages[0];
}

TEST_F(ListsOverTree, TheWorkbookBordersFollowTheGroupsAndTheirTotalRows) {
  // rows: 10 | total a | 20 | total b | 30 40 | total c | 50 60 | total (none) | 2 empty
  TGDListReportForm& f = Grouped(12);
  TLineFormatRecord dotted, dashed, thin;
  dotted.Style = 2;
  dotted.Width = 1;
  dashed.Style = 1;
  dashed.Width = 2;
  thin.Color = 0x808080;
  thin.Width = 1;
  note->SetLineFormat(dotted);
  sal->SetLineFormat(dashed);
  TCell* blank = Column(900, 1100, 12);
  for (int i = 0; i < 4; ++i) blank->Border(i).SetFormat(thin);
  TOutToExcelPage sheet;
  f.ExportPage(sheet, 0, 1);
  auto column = [&](int left) {
    std::vector<const TExcelCellInfo*> out;
    for (const TExcelCellInfo& i : sheet.Items)
      if (i.Bounds.Left == left) out.push_back(&i);
    return out;
  };
  const TLineFormatRecord own = DefaultLineFormat(), heavy{0, 0, {}, 3};
  auto same = [](const TLineFormatRecord& a, const TLineFormatRecord& b) { return a.Same(b); };

  // the empty cell: its own frame first, then one frame a total row with a heavy line above
  // and the group's line below
  const auto blanks = column(900);
  ASSERT_EQ(blanks.size(), 5u);
  EXPECT_EQ(blanks[0]->Bounds, Rect(900, 400, 1100, 1600));
  EXPECT_TRUE(same(blanks[0]->TopLine, thin) && same(blanks[0]->BottomLine, thin));
  const int totalRows[] = {1, 3, 6, 9};
  for (int k = 0; k < 4; ++k) {
    SCOPED_TRACE(totalRows[k]);
    const TExcelCellInfo& i = *blanks[static_cast<std::size_t>(k) + 1];
    EXPECT_EQ(i.Bounds, Rect(900, 400 + 100 * totalRows[k], 1100, 500 + 100 * totalRows[k]));
    EXPECT_EQ(i.Kind, 0);
    EXPECT_TRUE(same(i.TopLine, heavy));
    EXPECT_TRUE(same(i.BottomLine, dotted));
  }

  // the group c: its note merged over rows 4 and 5 with no line above it (the total row
  // before it closed the group b), then its caption and sum in row 6
  const TExcelCellInfo* merged = nullptr;
  const TExcelCellInfo* caption = nullptr;
  for (const TExcelCellInfo* i : column(100)) {
    if (i->Bounds == Rect(100, 800, 500, 1000)) merged = i;
    if (i->Bounds == Rect(100, 1000, 500, 1100)) caption = i;
  }
  ASSERT_TRUE(merged && caption);
  EXPECT_EQ(merged->Text, "c");
  EXPECT_EQ(merged->TopLine.Style, 5);
  EXPECT_TRUE(same(merged->BottomLine, dotted));
  EXPECT_EQ(caption->Text, "小计");
  EXPECT_TRUE(same(caption->TopLine, dotted) && same(caption->BottomLine, dotted));
  const TExcelCellInfo* sum = nullptr;
  for (const TExcelCellInfo* i : column(500))
    if (i->Bounds == Rect(500, 1000, 900, 1100)) sum = i;
  ASSERT_NE(sum, nullptr);
  EXPECT_EQ(sum->Text, "70");
  EXPECT_TRUE(same(sum->TopLine, dashed) && same(sum->BottomLine, dotted));
  // the first block starts at the cell's own top border
  EXPECT_TRUE(same(column(100).front()->TopLine, own));
}

TEST_F(ListsOverTree, PagesOutOfTurnAndABrokenCarryOverAreRefused) {
  TGDListReportForm& f = Grouped(3);
  TDrawing d;
  TMetafileCanvas canvas(d, 2100, 2970);
  EXPECT_EQ(MessageOf([&] { f.PrintPage(canvas, 3, 1, 100); }), "不能打印");
  ASSERT_GT(Pages().size(), 2u);
  f.Bookmarks.SetObject(0, new TPageState("\x01\x02"));
  EXPECT_EQ(MessageOf([&] { f.PrintPage(canvas, 1, 1, 100); }), "内部错误　－　装载上页统计结果");
}

TEST_F(ListsOverTree, MasterDetailRowsFollowTheDeepestDatasetWithOrWithoutEmptyMasters) {
  const struct {
    bool showEmpty;
    const char* want;
  } cases[] = {{false, "10|20|30|40|50|P1|60|1|P3|2|"}, {true, "10|20|30|40|50|P1|60|P2|1|P3|2|"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.showEmpty);
    TMDListReportForm& f = Make<TMDListReport>("A01")->MDForm();
    DSTreeFirst(db->Root());
    f.MDLinks().ShowEmptyMasters = c.showEmpty;
    auto* id = Put<TMDListBodyContent>(Column(100, 500, 20));
    id->SetDataSetAlias("A01");
    id->SetExpression("A01__A0100");
    id->SetLinkIndex(f.MDLinks().AddLink("A01"));
    auto* s = Put<TMDListBodyContent>(Column(500, 900, 20));
    s->SetDataSetAlias("A07");
    s->SetExpression("A07__SAL");
    s->SetLinkIndex(f.MDLinks().AddLink("A07"));
    EXPECT_EQ(f.MDLinks().Count(), 2);
    f.BodyGrid().SetRowHeight(100);
    const std::vector<std::string> pages = Pages();
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0], c.want);
  }
}

TEST_F(ListsOverTree, AMasterDetailListWithoutLevelsEndsAfterOnePage) {
  TMDListReportForm& f = Make<TMDListReport>("A01")->MDForm();
  Column(100, 500, 5);
  f.BodyGrid().SetRowHeight(100);
  EXPECT_EQ(Pages(), std::vector<std::string>{""});
  EXPECT_TRUE(f.PaginationComplete());
}

TEST_F(ListsOverTree, AMasterDetailContentMustUseTheDatasetOfItsLevel) {
  TMDListReportForm& f = Make<TMDListReport>("A01")->MDForm();
  auto* s = Put<TMDListBodyContent>(Column(100, 500, 5));
  s->SetDataSetAlias("A07");
  s->SetExpression("A07__SAL");
  s->SetLinkIndex(f.MDLinks().AddLink("A07"));
  auto* id = Put<TMDListBodyContent>(Column(500, 900, 5));
  id->SetDataSetAlias("A01");
  id->SetExpression("A01__A0100");
  EXPECT_EQ(MessageOf([&] { id->SetLinkIndex(1); }), "一览表中表达式使用的数据库必须与关联数据库相同");
  EXPECT_EQ(MessageOf([&] { id->SetTotalType(1); }), "表达式的结果类型不是数值类型, 不可统计.");
  EXPECT_EQ(MessageOf([&] { id->SetTotalText("x"); }), "单元格没有统计类型, 不能设置统计标题或者数字格式");
}

TEST_F(ListsOverTree, AStoredChainNamingAMissingDatasetIsRefusedAtLoad) {
  TMDListReportForm& f = Make<TMDListReport>("A01")->MDForm();
  TMemoryStream s;
  s.WriteU8(0);
  WriteStreamString(s, "X99");
  s.Seek(0, SeekOrigin::Beginning);
  EXPECT_EQ(MessageOf([&] { f.MDLinks().LoadFromStream(s); }), "一览表关联的数据库不存在：X99");
  // a saved list reads back with its chain and levels
  auto* id = Put<TMDListBodyContent>(Column(100, 500, 5));
  id->SetDataSetAlias("A07");
  id->SetExpression("A07__SAL");
  id->SetLinkIndex(f.MDLinks().AddLink("A07"));
  TMemoryStream saved;
  report->SaveToStream(saved);
  saved.Seek(0, SeekOrigin::Beginning);
  auto back = TEasyReport::Create<TMDListReport>(2100, 2970);
  back->SetClassRegister(&classes);
  back->DataSource().SetClientDS(db->Root());
  back->LoadFromStream(saved);
  EXPECT_EQ(back->MDForm().MDLinks().Count(), 2);
}

TEST_F(ListsOverTree, TheEnhancedListBreaksPagesOnEveryLevelButTheDeepest) {
  // levels (D, S, name): (D1, S1, a), (D2, S2, b), (D2, S2, c) and on
  TEnhGDListReportForm& f = Make<TEnhGDListReport>("A07")->EnhForm();
  f.EnhLinks().AddExpr("A07__SEQ > 1");
  f.EnhLinks().AddExpr("A07__SEQ > 1");
  f.EnhLinks().AddExpr("A07__NOTE");
  Put<TEnhGDListSeqNoContent>(Column(100, 300, 10));
  Put<TEnhGDListBodyContent>(Column(300, 700, 10))->SetExpression("A07__SAL");
  f.BodyGrid().SetRowHeight(100);
  {
    TDrawing d;
    TMetafileCanvas canvas(d, 2100, 2970);
    f.DrawDesign(canvas, 0, 100);
    EXPECT_EQ(Texts(d), "[序号]|[A07__SAL]|");
  }
  const std::vector<std::string> pages = Pages();
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0], "1|10|");
  EXPECT_EQ(pages[1], "1|20|2|30|3|40|4|50|5|60|");
  auto* last = dynamic_cast<TPageNumber*>(f.Bookmarks.GetObject(1));
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->Number, 0);
}

TEST_F(ListsOverTree, ChainsFollowAReferenceMapAndLoseTheLevelsThatDoNotMap) {
  // the tree mapped onto itself: A07's NOTE renamed to SAL, SEQ to SAL; OK has no pair
  TReportDataMap map;
  map.SourceNode = Node(*db, "A07");
  map.TargetNode = Node(*db, "A07");
  map.Fields = {{"A07__NOTE", "A07__SAL"}, {"A07__SEQ", "A07__SAL"}};

  TGDListReportForm& g = Grouped(12);
  g.GDLinks().Remap(map);
  ASSERT_EQ(g.GDLinks().Count(), 1);
  EXPECT_EQ(g.GDLinks().Level(0)->FieldName(), "A07__SAL");
  EXPECT_EQ(note->GroupFieldName, "A07__SAL");
  EXPECT_EQ(sal->LinkIndex(), 0) << "a content of a removed level goes to the deepest";

  TEnhGDListReportForm& e = Make<TEnhGDListReport>("A07")->EnhForm();
  e.EnhLinks().AddExpr("A07__SEQ > 1");
  e.EnhLinks().AddExpr("A07__OK");
  e.EnhLinks().Remap(map);
  ASSERT_EQ(e.EnhLinks().Count(), 1);
  EXPECT_NE(e.EnhLinks().Level(0)->ExprText().find("A07__SAL"), std::string::npos) << e.EnhLinks().Level(0)->ExprText();

  // a master-detail chain keeps the datasets that have a map node
  TMDListReportForm& m = Make<TMDListReport>("A01")->MDForm();
  m.MDLinks().AddLink("A07");
  ASSERT_EQ(m.MDLinks().Count(), 2);
  TReportDataMap persons;
  persons.SourceNode = persons.TargetNode = db->Root();
  TReportDataMap copy;
  copy.SourceNode = copy.TargetNode = db->Root();
  m.MDLinks().Remap(persons);
  EXPECT_EQ(m.MDLinks().Count(), 1) << "A07 has no map node";
  auto salaries = std::make_unique<TReportDataMap>();
  salaries->SourceNode = salaries->TargetNode = Node(*db, "A07");
  copy.Children.push_back(std::move(salaries));
  m.MDLinks().AddLink("A07");
  m.MDLinks().Remap(copy);
  EXPECT_EQ(m.MDLinks().Count(), 2);
}

}  // namespace
}  // namespace lists_test
