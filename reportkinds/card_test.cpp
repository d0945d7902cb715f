/*
 * Checks the layout, paging, storing and export of card reports. The notes of the records are the
 * letters a, b, c and so on, so the texts of a drawn page tell which records it holds and in what
 * order. The first tests use the plain card, whose page count follows from records and slots by
 * division. The EnhCard tests add a group expression that can end a page early; there
 * TColumnarPagination finds the pages step by step and the form keeps a bookmark for each, without
 * which a later page cannot be drawn.
 */
#include "reportkinds/card.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "base/scoped_tmpdir.h"
#include "base/stream.h"
#include "base/testzip.h"
#include "db/dataset.h"
#include "report/excel.h"
#include "reportkinds/columnarprint.h"
#include "reportkinds/card_test_fixture.h"

namespace card_test {
namespace {

// 1900 / 3 leaves a remainder of 1, which goes to the first column: the widths are 634, 633 and
// 633. Each column starts where the one before ends, so no unit is lost. The card itself has the
// plain quotients, 633 wide and 2770 / 4 = 692 high.
TEST_F(CardOverTree, ColumnsOfAPrintingWidthOf1900AreCutWithTheFirstOneUnitWider) {
  Fill(3);
  auto r = Make<TCardReport>();
  TCardReportForm& f = r->CardForm();
  f.SetCardLayout(3, 4);
  struct Case {
    int index, start, end;
  } const columns[] = {{0, 0, 634}, {1, 634, 1267}, {2, 1267, 1900}};
  for (const Case& c : columns) {
    int s = 0, e = 0;
    f.GetColumnBounds(c.index, s, e);
    EXPECT_EQ(s, c.start) << c.index;
    EXPECT_EQ(e, c.end) << c.index;
  }
  // the default card fills the first slot
  EXPECT_EQ(f.CardGrid().GetBoundsRect(), Rect(100, 100, 100 + 633, 100 + 2770 / 4));
}

TEST_F(CardOverTree, PrintOrdersPlaceTheCardsDownTheColumnsOrAcrossTheRows) {
  Fill(4);
  auto r = Make<TCardReport>();
  TCardReportForm& f = r->CardForm();
  f.SetCardLayout(2, 3);
  ShowNote(f);
  ASSERT_EQ(f.GetPageCount(), 1);

  // Places keys its map by the text drawn, so this works only while each letter appears once on
  // the page.
  auto byColumn = Places(*Page(f, 0));
  ASSERT_EQ(byColumn.size(), 4u);
  EXPECT_EQ(byColumn["a"].first, byColumn["b"].first);
  EXPECT_EQ(byColumn["a"].first, byColumn["c"].first);
  EXPECT_LT(byColumn["a"].second, byColumn["b"].second);
  EXPECT_LT(byColumn["b"].second, byColumn["c"].second);
  EXPECT_GT(byColumn["d"].first, byColumn["a"].first) << "the fourth card opens the right column";
  EXPECT_EQ(byColumn["d"].second, byColumn["a"].second);

  // Order 1 fills the rows first: a and b on top, c and d below. Only a keeps the place it had
  // when the columns were filled first.
  f.SetPrintOrder(1);
  auto byRow = Places(*Page(f, 0));
  EXPECT_EQ(byRow["a"].second, byRow["b"].second);
  EXPECT_GT(byRow["b"].first, byRow["a"].first);
  EXPECT_EQ(byRow["c"].first, byRow["a"].first);
  EXPECT_EQ(byRow["c"].second, byRow["d"].second);
  EXPECT_GT(byRow["c"].second, byRow["a"].second);
  EXPECT_EQ(byRow["a"], byColumn["a"]);
}

TEST_F(CardOverTree, PagesFollowFromTheRecordCount) {
  Fill(14);
  auto r = Make<TCardReport>();
  TCardReportForm& f = r->CardForm();
  f.SetCardLayout(2, 3);
  ShowNote(f);
  ShowPageCount(f);

  // 14 records in 2 x 3 = 6 slots fill two pages and leave two records for a third.
  EXPECT_EQ(f.GetPageCount(), 3);
  // the third page straight away: records 13 and 14 in its first two slots
  const std::string third = Texts(*Page(f, 2));
  EXPECT_EQ(third, "m|共3页|n|共3页|");
  const std::string first = "a|共3页|";
  EXPECT_EQ(Texts(*Page(f, 0)).substr(0, first.size()), first);
  // past the last page: no card
  EXPECT_EQ(Texts(*Page(f, 3)), "");
  // the blank form shows the layout in every slot, without data
  EXPECT_EQ(Texts(*Page(f, 0, 0)), "");

  // The quotient is rounded up: 14 records in 3 slots need 5 pages, while 3 x 5 = 15 slots hold
  // them all on one.
  struct Case {
    int columns, rows, pages;
  } const cases[] = {{1, 3, 5}, {2, 3, 3}, {1, 14, 1}, {3, 5, 1}, {1, 1, 14}};
  for (const Case& c : cases) {
    f.SetCardLayout(c.columns, c.rows);
    EXPECT_EQ(f.GetPageCount(), c.pages) << c.columns << "x" << c.rows;
  }
}

TEST_F(CardOverTree, AnEmptyNodeGivesOnePageOfEmptySlotsOrNoneWithASingleSlot) {
  Fill(3);
  Goto(*db, "P2");  // no salary
  auto r = Make<TCardReport>();
  TCardReportForm& f = r->CardForm();
  ASSERT_EQ(f.RecordCount(), 0);
  f.SetCardLayout(2, 2);
  // With no records a layout of several slots still gives a page, but a single slot gives none, so
  // callers must be ready for a page count of 0.
  EXPECT_EQ(f.GetPageCount(), 1);
  f.SetCardLayout(1, 1);
  EXPECT_EQ(f.GetPageCount(), 0);
}

TEST_F(CardOverTree, CountsThatLeaveNoSlotAreRefusedWhenSetAndWhenLoaded) {
  Fill(3);
  auto r = Make<TCardReport>();
  TCardReportForm& f = r->CardForm();
  // The upper limits come from integer division: 2770 units shared by 2771 rows, or 1900 by 1901
  // columns, leave 0 for a card.
  struct Case {
    int columns, rows;
    const char* message;
  } const cases[] = {
      {0, 3, "每页卡片列数 0 无效（应大于0）"},
      {2, 0, "每页卡片行数 0 无效（应大于0）"},
      {-1, 3, "每页卡片列数 -1 无效（应大于0）"},
      {2, 2771, "每页卡片行数 2771 太多：卡片行高为0"},
      {1901, 1, "每页卡片列数 1901 太多：卡片宽度为0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MessageOf([&] { f.SetCardLayout(c.columns, c.rows); }), c.message);
    // the same counts written into a stored definition
    TMemoryStream s;
    // A valid layout is saved first and its bytes are then patched, because the setter would
    // refuse the bad counts before they could reach the stream.
    f.SetCardLayout(2, 3);
    f.SaveToStream(s);
    std::string bytes = s.Bytes();
    TMemoryStream probe;
    // The qualified call writes just the part of the base class. Its length is therefore the
    // offset at which the card's own fields begin: the columns as a 32-bit integer, then the rows
    // four bytes later.
    f.TReportForm::SaveToStream(probe);
    const std::size_t at = probe.Bytes().size();
    le::PutI32(&bytes[at], c.columns);
    le::PutI32(&bytes[at + 4], c.rows);
    auto other = Make<TCardReport>();
    TMemoryStream in(bytes);
    const std::string m = MessageOf([&] { other->CardForm().LoadFromStream(in); });
    // Loading may wrap the message in more text, so it is searched for here, while the setter
    // above must give it exactly.
    EXPECT_NE(m.find(c.message), std::string::npos) << m;
  }
  EXPECT_EQ(f.Columns(), 2);
}

// ---------------------------------------------------------------- enhanced card

class EnhCard : public CardOverTree {
 protected:
  // The group expression is false for records 1 to 3 and true for 4 to 9, so the group changes
  // once, between c and d. With four slots to a page that change falls inside the first page.
  void SetUp() override {
    CardOverTree::SetUp();
    Fill(9);  // records 1-3 with SEQ up to 3, records 4-9 above
    r = Make<TEnhCardReport>();
    TEnhCardReportForm& f = r->CardForm();
    f.SetCardLayout(2, 2);
    ShowNote(f);
    f.SetGroupExprText("A07__SEQ > 3");
  }
  void TearDown() override {
    // The report goes before the tree, since its data source was given a node of that tree.
    r.reset();
    CardOverTree::TearDown();
  }
  TEnhCardReportForm& Form() { return r->CardForm(); }
  std::unique_ptr<TEnhCardReport> r;
};

TEST_F(EnhCard, RowsShareTheHeightBetweenTheBands) {
  // a printing area 2970 high less the two bands of 100
  Form().TopMargin = Form().BottomMargin = 0;
  // 2770 / 4 is 692 with 2 left over, so the first two rows are 693 high and the last two 692.
  Form().SetCardLayout(1, 4);
  EXPECT_EQ(Form().RowSpan(), 2770);
  struct Case {
    int start, end;
  } const rows[] = {{0, 693}, {693, 1386}, {1386, 2078}, {2078, 2770}};
  for (int i = 0; i < 4; ++i) {
    int s = 0, e = 0;
    Form().GetRowBounds(i, s, e);
    EXPECT_EQ(s, rows[i].start) << i;
    EXPECT_EQ(e, rows[i].end) << i;
  }
}

TEST_F(EnhCard, AGroupChangeEndsThePage) {
  // Each successful step adds one page. The first closes after c because d belongs to the next
  // group, the second is full with d to g, and the third takes the remaining h and i.
  TColumnarPagination p(Form());
  std::vector<int> counts;
  while (p.Step()) counts.push_back(p.PageCount());
  EXPECT_EQ(p.Error(), "");
  EXPECT_EQ(counts, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(Form().Bookmarks.GetCount(), 3);
  EXPECT_EQ(Texts(*Page(Form(), 0)), "a|b|c|") << "one slot stays empty";
  EXPECT_EQ(Texts(*Page(Form(), 1)), "d|e|f|g|");
  EXPECT_EQ(Texts(*Page(Form(), 2)), "h|i|");
  EXPECT_EQ(Form().Bookmarks.GetCount(), 3) << "drawing again records nothing new";
  // the other order moves the cards of a page, not its records
  Form().SetPrintOrder(1);
  EXPECT_EQ(Form().Bookmarks.GetCount(), 3);
  EXPECT_EQ(Texts(*Page(Form(), 1)), "d|e|f|g|");
}

TEST_F(EnhCard, WithoutAGroupThePagesAreThoseOfTheCard) {
  // Without the group only the four slots limit a page: 9 records give 4, 4 and 1, which leaves i
  // alone on the last page.
  Form().SetGroupExprText("");
  TColumnarPagination p(Form());
  while (p.Step()) {
  }
  EXPECT_EQ(p.PageCount(), 3);
  EXPECT_EQ(Texts(*Page(Form(), 2)), "i|");
}

TEST_F(EnhCard, APageNotCountedYetCannotBePrinted) {
  // Drawing page 0 without a pagination run records that one page, so page 2 has no starting
  // record yet.
  Page(Form(), 0);
  EXPECT_EQ(Form().Bookmarks.GetCount(), 1);
  EXPECT_EQ(MessageOf([&] { Page(Form(), 2); }), "不能打印");
  // a change of the layout drops the pagination
  Form().SetCardLayout(2, 2);
  EXPECT_EQ(Form().Bookmarks.GetCount(), 0);
}

TEST_F(EnhCard, ABadGroupExpressionEndsThePaginationWithItsMessage) {
  // The comparison lacks its right operand. The failure must not escape from Step: the loop simply
  // ends, with the message in Error and no page counted.
  Form().SetGroupExprText("A07__SEQ >");
  TColumnarPagination p(Form());
  while (p.Step()) {
  }
  EXPECT_NE(p.Error(), "");
  EXPECT_EQ(p.PageCount(), 0);
}

TEST_F(EnhCard, TheStoredOrderAndGroupSurviveSavingAndBadCountsAreRefused) {
  Form().SetPrintOrder(1);
  TMemoryStream s;
  Form().SaveToStream(s);
  auto other = Make<TEnhCardReport>();
  TMemoryStream in(s.Bytes());
  other->CardForm().LoadFromStream(in);
  EXPECT_EQ(other->CardForm().PrintOrder(), 1);
  EXPECT_EQ(other->CardForm().GroupExprText(), "A07__SEQ > 3");
  EXPECT_EQ(other->CardForm().Columns(), 2);
  EXPECT_EQ(other->CardForm().Rows(), 2);

  TMemoryStream probe;
  Form().TReportForm::SaveToStream(probe);
  // Behind the base part come the columns, the rows at offset 4 and the print order as a single
  // byte at offset 8.
  const std::size_t at = probe.Bytes().size();
  struct Case {
    int columns, rows, order;
    const char* message;
  } const cases[] = {
      {0, 2, 0, "每页卡片列数 0 无效"},
      {2, 0, 0, "每页卡片行数 0 无效"},
      {2, 2771, 0, "卡片行高为0"},
      {2, 2, 7, "卡片输出顺序 7 无效"},
  };
  for (const Case& c : cases) {
    std::string bytes = s.Bytes();
    le::PutI32(&bytes[at], c.columns);
    le::PutI32(&bytes[at + 4], c.rows);
    bytes[at + 8] = static_cast<char>(c.order);
    auto bad = Make<TEnhCardReport>();
    TMemoryStream bin(bytes);
    const std::string m = MessageOf([&] { bad->CardForm().LoadFromStream(bin); });
    EXPECT_NE(m.find(c.message), std::string::npos) << m;
  }
}

// ---------------------------------------------------------------- export

TEST_F(EnhCard, TheWorkbookHoldsASheetPerPageWithTheCards) {
  ScopedTmpDir dir;
  const std::string file = dir.Dir() + "/增强卡片.xlsx";
  TColumnarPrintJob job;
  // The range counts pages from 1, so it asks for d to g and h to i. No pagination was run on the
  // form beforehand.
  job.BodyRanges = {{2, 3}};  // the run counts the pages it needs
  TColumnarPrintRun run(Form(), job, std::make_unique<TExcelPageOutput>(file, DefaultFileEnv()));
  run.Start();
  while (run.Step()) {
  }
  ASSERT_EQ(run.Error(), "");
  // Sheets are numbered by what is written, not by page: pages 2 and 3 become sheet1 and sheet2,
  // and a sheet3 would mean a page too many.
  EXPECT_NE(ZipMember(file, "xl/worksheets/sheet2.xml"), "");
  EXPECT_EQ(ZipMember(file, "xl/worksheets/sheet3.xml"), "");
  const std::string all = ZipMember(file, "xl/sharedStrings.xml");
  // The angle brackets tie each letter to a whole cell text, so a letter inside a tag name cannot
  // match.
  for (const char* v : {">d<", ">g<", ">h<", ">i<"}) EXPECT_NE(all.find(v), std::string::npos) << v << all;
  EXPECT_EQ(all.find(">a<"), std::string::npos);
}

}  // namespace
}  // namespace card_test
