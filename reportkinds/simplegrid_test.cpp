// Quick grid print: column widths, the records of each page, the page numbers and the
// refusals, printed into recorded pages.
#include "reportkinds/simplegrid.h"

#include <gtest/gtest.h>

#include <variant>

#include "base/drawing.h"
#include "base/exception.h"
#include "db/clientdataset.h"
#include "db/field.h"
#include "reportkinds/drawntexts_test.h"

namespace {

using namespace reportkinds;

// The recorded pages of a run (kept by the test: the grid frees its sink at the end).
struct Recorded {
  std::vector<std::unique_ptr<TDrawing>> pages;
  bool ended = false, aborted = false;
};
// Holds only a reference to Recorded, because Print takes ownership of the sink. The test can
// still read the pages and flags after the sink is gone.
struct RecordingSink : TGridPageSink {
  explicit RecordingSink(Recorded& r) : out(r) {}
  Recorded& out;
  std::unique_ptr<TMetafileCanvas> canvas;
  void Begin() override {}
  TCanvas& NewPage(bool) override {
    // Each drawing has its own heap block, so growing the vector does not move the one the current
    // canvas writes to. Replacing the canvas ends the use of the reference returned for the
    // previous page.
    out.pages.push_back(std::make_unique<TDrawing>());
    canvas = std::make_unique<TMetafileCanvas>(*out.pages.back(), 2100, 2970);
    return *canvas;
  }
  void End() override { out.ended = true; }
  void Abort() override { out.aborted = true; }
};

struct Records {
  TKXClientDataSet ds;
  explicit Records(int n) {
    ds.FieldDefs().Add("NAME", ftString, 6);
    ds.FieldDefs().Add("NO", ftInteger);
    ds.CreateDataSet();
    ds.FieldByName("NAME")->SetDisplayLabel("人员姓名");  // 8 bytes, display width 6
    for (int i = 1; i <= n; ++i) {
      ds.Append();
      ds.FieldByName("NAME")->SetAsString("P" + std::to_string(i));
      ds.FieldByName("NO")->SetAsInteger(i);
      ds.Post();
    }
  }
};

// The records a page shows: the texts starting with "P".
int RowsOf(const TDrawing& d) {
  int n = 0;
  for (const auto& c : d.Commands())
    if (auto* t = std::get_if<TDrawing::Text>(&c)) n += t->text == "P";
  return n;
}

// The default of 20 records a page splits 45 records into 20 + 20 + 5, hence three pages.
TEST(SimpleGrid, FortyFiveRecordsPrintTwentyTwentyAndFive) {
  Records r(45);
  TSimpleGrid g;
  g.TitleText = "人员名单";
  g.SetDataSet(&r.ds);
  g.AddField("NAME");
  g.AddField("NO");
  EXPECT_EQ(g.PageCount(), 3);
  Recorded rec;
  Recorded* s = &rec;
  auto sink = std::make_unique<RecordingSink>(rec);
  int ends = 0;
  g.OnEndPrint = [&] { ++ends; };
  g.Print(1, 3, std::move(sink));
  // Print only starts the run. The pages come from the Step calls, which return true as long as
  // there is more to do.
  EXPECT_TRUE(g.Printing());
  while (g.Step()) {
  }
  EXPECT_FALSE(g.Printing());
  EXPECT_EQ(ends, 1);
  EXPECT_EQ(g.ErrorMessage(), "");
  EXPECT_TRUE(s->ended);
  ASSERT_EQ(s->pages.size(), 3u);
  EXPECT_EQ(RowsOf(*s->pages[0]), 20);
  EXPECT_EQ(RowsOf(*s->pages[1]), 20);
  EXPECT_EQ(RowsOf(*s->pages[2]), 5);
  const std::string third = reportkinds_test::Texts(*s->pages[2]);
  EXPECT_EQ(third.substr(third.size() - std::string("第3页|").size()), "第3页|") << third;
  // A position of 0 means the page starts with the title and the column heads. NAME shows its
  // display label, while NO, which was given none, shows its field name.
  EXPECT_EQ(third.find("人员名单|人员姓名|NO|"), 0u) << third;

  // from page 3 to page 1 prints page 3 only
  Recorded backRec;
  Recorded* b = &backRec;
  auto back = std::make_unique<RecordingSink>(backRec);
  // The same grid runs a second time, so the last page has to be found again after the first run
  // has read through the records.
  g.Print(3, 1, std::move(back));
  while (g.Step()) {
  }
  ASSERT_EQ(b->pages.size(), 1u);
  EXPECT_EQ(RowsOf(*b->pages[0]), 5);
}

TEST(SimpleGrid, RefusalsAndTheirMessages) {
  Records r(45);
  TSimpleGrid g;
  g.SetDataSet(&r.ds);
  Recorded unused;
  // Returns the message of the exception f throws, or an empty string when f returns normally.
  auto message = [](auto f) -> std::string {
    try {
      f();
      return "";
    } catch (const std::exception& e) {
      return e.what();
    }
  };
  EXPECT_EQ(message([&] { g.Print(1, 1, std::make_unique<RecordingSink>(unused)); }), "没有选择字段");
  g.AddField("NAME");
  // 45 records at 20 a page make three pages, so page 4 is the first start page refused. The
  // refusal must leave no run open.
  EXPECT_EQ(message([&] { g.Print(4, 4, std::make_unique<RecordingSink>(unused)); }), "起始页号超过记录现有数");
  EXPECT_FALSE(g.Printing());
  // 0 and 101 lie just outside the range 1 to 100. A refused value leaves the former count of 20
  // in force.
  for (int bad : {0, 101}) {
    EXPECT_EQ(message([&] { g.SetRecordCount(bad); }), "记录数应在1-100之间");
    EXPECT_EQ(g.RecordCount(), 20);
  }
  g.SetRecordCount(10);
  EXPECT_EQ(g.PageCount(), 5);
  Records none(0);
  g.SetDataSet(&none.ds);
  // An empty data set still counts as one page.
  EXPECT_EQ(g.PageCount(), 1);
  EXPECT_EQ(g.PageNoText(3), "第3页");
  g.PageNoFmt = "- %d -";
  EXPECT_EQ(g.PageNoText(3), "- 3 -");
}

TEST(SimpleGrid, ColumnWidthsAndTheLayoutAgainstThePaper) {
  Records r(1);
  TSimpleGrid g;
  g.SetDataSet(&r.ds);
  g.AddField("NAME");
  // "人员姓名" is 8 bytes, wider than the display width 6: (w x 10) div 2 + 20
  const int w = (g.Fields()[0].Width - 20) * 2 / 10;
  EXPECT_GT(w, 20);
  // Both divisions drop the remainder, so this holds only if Width - 20 is a multiple of 5: w = 24
  // gives 24 * 10 / 2 + 20 = 140, and 120 * 2 / 10 is 24 again.
  EXPECT_EQ(g.Fields()[0].Width, (w * 10) / 2 + 20);
  // 9 points are 32 high
  EXPECT_EQ(g.TitleHeight(), 32 * 7 / 4 + 20);
  EXPECT_EQ(g.HeaderHeight(), 32 * 3 / 2 + 20);
  // Integer division rounds down: 192 / 5 is 38, so a row is 58 high. Twenty such rows take 1160
  // and fit, while a hundred take 5800 and do not.
  EXPECT_EQ(g.RowHeight(), 32 * 6 / 5 + 20);
  EXPECT_FALSE(g.TooTall());
  g.SetRecordCount(100);
  EXPECT_TRUE(g.TooTall());
  // The same field may be added repeatedly. With w above 20 each column is at least 125 wide, so
  // 21 of them need 2625 or more.
  for (int i = 0; i < 20; ++i) g.AddField("NAME");
  EXPECT_TRUE(g.TooWide());
}

TEST(SimpleGrid, AnErrorWhilePrintingEndsTheRunAndIsKept) {
  Records r(45);
  TSimpleGrid g;
  g.SetDataSet(&r.ds);
  g.AddField("NAME");
  g.OnGetContent = [](TField&, std::string&) { throw Exception("取值出错"); };
  Recorded rec;
  Recorded* s = &rec;
  auto sink = std::make_unique<RecordingSink>(rec);
  g.Print(1, 3, std::move(sink));
  // The exception from the handler does not leave Step. Step returns false, the message is kept in
  // the grid, and the sink is told to abort.
  EXPECT_FALSE(g.Step());
  EXPECT_EQ(g.ErrorMessage(), "取值出错");
  EXPECT_TRUE(s->aborted);
  EXPECT_FALSE(g.Printing());
}

}  // namespace
