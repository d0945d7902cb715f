/*
 * Checks the range stepper on its own against a table of cases, then whole print runs over a
 * simple list with one cover page and four body pages. The runs go through a recording output that
 * keeps each page's texts and a log of begin, end and abort, except the last test, which writes a
 * real workbook and looks into its zip members. The expected figures follow from 25 records valued
 * 10, 20 and so on to 250, at eight records a page.
 */
#include "reportkinds/columnarprint.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/scoped_tmpdir.h"
#include "base/testzip.h"
#include "db/dataset.h"
#include "report/excel.h"
#include "reportkinds/simplelist_test_fixture.h"

namespace simplelist_test {
namespace {

// Records what each page drew.
class TRecordingOutput : public TPageOutput {
 public:
  // Pages and log belong to the caller, because the run owns this output and destroys it before
  // the results are checked.
  explicit TRecordingOutput(std::vector<std::string>& pages, std::string& log) : pages_(pages), log_(log) {}
  void Begin() override { log_ += "begin|"; }
  void OutputPage(const TOutputPage& page, bool first, const TPrintPageSettings&) override {
    TDrawing d;
    TMetafileCanvas canvas(d, page.Form->PageWidth, page.Form->PageHeight);
    page.Print(canvas, 100);
    pages_.push_back((first ? "*" : "") + Texts(d));
    // FailAt counts pages from 1 and is tested after the page is recorded, so the failing page is
    // among the results; 0 never matches.
    if (FailAt == static_cast<int>(pages_.size())) throw Exception("纸张用完");
  }
  void End() override { log_ += "end|"; }
  void Abort() override { log_ += "abort|"; }
  int FailAt = 0;

 private:
  std::vector<std::string>& pages_;
  std::string& log_;
};

class ColumnarPrint : public SimpleListOverTree {
 protected:
  void SetUp() override {
    SimpleListOverTree::SetUp();
    TRptCustomGrid& p = Form().CoverPages().AddPage();
    TCell* c = Cell(p, Rect(100, 100, 2000, 300));
    Put<TCaptionContent>(c)->SetCaption("封面");
    sum->SetStatKind(3);
    sum->SetStatRange(3);  // 8 records a page: 4 body pages, found as the run goes
  }

  std::vector<std::string> Run(TColumnarPrintJob job, int failAt = 0) {
    std::vector<std::string> pages;
    auto out = std::make_unique<TRecordingOutput>(pages, log);
    // Set before the output is moved into the run, after which out is null.
    out->FailAt = failAt;
    TColumnarPrintRun run(Form(), std::move(job), std::move(out));
    run.Start();
    while (run.Step()) progress.push_back(run.Done());
    error = run.Error();
    total = run.Total();
    return pages;
  }

  std::string log, error;
  std::int64_t total = 0;
  std::vector<std::int64_t> progress;
};

// The ranges as typed against a report of pages 1 to n: what steps out, and the count the
// progress starts from.
TEST(PageRangeStepper, StepsTheRangesAsTypedWithinThePages) {
  struct Case {
    const char* what;
    TPageRanges ranges;
    std::int64_t pageCount;
    std::vector<std::int64_t> pages;
  } const cases[] = {
      {"inside", {{2, 3}}, 5, {2, 3}},
      {"crossing the end", {{4, 7}}, 5, {4, 5}},
      {"crossing the start", {{-1, 2}}, 5, {1, 2}},
      {"from page 0", {{0, 1}}, 5, {1}},
      {"wholly before page 1", {{-3, 0}}, 5, {}},
      {"wholly past the end", {{6, 8}}, 5, {}},
      {"reversed", {{3, 2}}, 5, {}},
      {"no range", {}, 5, {}},
      {"no page", {{1, 3}}, 0, {}},
      {"typed order, repeats kept", {{3, 3}, {1, 2}, {2, 2}}, 5, {3, 1, 2, 2}},
      {"a range past the end, then one inside", {{4, 9}, {3, 2}, {1, 1}}, 5, {4, 5, 1}},
  };
  for (const Case& c : cases) {
    TPageRangeStepper stepper(c.ranges);
    std::vector<std::int64_t> pages;
    // Page numbers start at 1, so 0 can serve as the end of the loop.
    while (const std::int64_t p = stepper.Next([&](std::int64_t page) { return page <= c.pageCount; }))
      pages.push_back(p);
    EXPECT_EQ(pages, c.pages) << c.what;
    // This exists accepts every page, so a 0 can only come from the ranges being used up.
    EXPECT_EQ(stepper.Next([](std::int64_t) { return true; }), 0) << c.what << ": done stays done";
    // Counting after the stepper has run out shows that the count does not depend on the position.
    EXPECT_EQ(stepper.CountWithin(c.pageCount), static_cast<std::int64_t>(c.pages.size())) << c.what;
  }
}

TEST_F(ColumnarPrint, CoverPagesGoFirstThenTheBodyRangesAsTyped) {
  TColumnarPrintJob job;
  // Asking for page 4 first makes the run paginate all four pages; page 2 is then already recorded
  // when its turn comes.
  job.BodyRanges = {{4, 4}, {2, 2}, {3, 1}};  // a reversed range is skipped
  job.CoverRanges = {{1, 1}};
  TDataSet* ds = Node(*db, "A07")->GetDataSet();
  // Moves off the first record, so that a restored position can be told from a mere rewind.
  ds->MoveBy(5);
  const int recNo = ds->RecNo();
  const auto pages = Run(job);
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(pages[0], "*封面|");
  // Page 4 holds only record 25 with value 250. Its page total is 250 and its running total 10 ×
  // (1 + … + 25) = 3250.
  EXPECT_NE(pages[1].find("25|250|250|3250|"), std::string::npos) << pages[1];
  // Page 2 starts after the eight records of page 1, at record 9 with value 90.
  EXPECT_NE(pages[2].find("9|90|"), std::string::npos) << pages[2];
  EXPECT_EQ(log, "begin|end|");
  EXPECT_EQ(error, "");
  EXPECT_EQ(ds->RecNo(), recNo) << "the records are where they were";
  EXPECT_EQ(Form().Bookmarks.GetCount(), 4) << "the run found the pages it needed";
}

TEST_F(ColumnarPrint, RangesPastTheLastPageStopThere) {
  TColumnarPrintJob job;
  job.CoverRanges = {{1, 5}};
  job.BodyRanges = {{3, 9}};
  const auto pages = Run(job);
  EXPECT_EQ(pages.size(), 3u);  // the cover, body pages 3 and 4
  EXPECT_EQ(error, "");
}

TEST_F(ColumnarPrint, AFailedPageAbortsAndKeepsTheMessage) {
  TColumnarPrintJob job;
  job.BodyRanges = {{1, 4}};
  // The output raises on the second page, so pages 3 and 4 are never handed over and the run ends
  // with abort instead of end.
  const auto pages = Run(job, 2);
  EXPECT_EQ(pages.size(), 2u);
  EXPECT_EQ(log, "begin|abort|");
  EXPECT_EQ(error, "纸张用完");
}

TEST_F(ColumnarPrint, TheBlankFormHasOneBodyPage) {
  TColumnarPrintJob job;
  job.BlankForm = true;
  job.CoverRanges = {{1, 1}};
  job.BodyRanges = {{1, 3}};
  const auto pages = Run(job);
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[1], "序号|工资|");
  // One cover page plus one body page: range 1-3 is cut to the single page of a blank form, both
  // in the total and in the stepping.
  EXPECT_EQ(total, 2);
}

TEST_F(ColumnarPrint, TheWorkbookHoldsOneSheetPerPageWithTheValues) {
  ScopedTmpDir dir;
  const std::string file = dir.Dir() + "/简表.xlsx";
  TColumnarPrintJob job;
  job.CoverRanges = {{1, 1}};
  job.BodyRanges = {{2, 3}};
  TColumnarPrintRun run(Form(), job, std::make_unique<TExcelPageOutput>(file, DefaultFileEnv()));
  run.Start();
  while (run.Step()) {
  }
  ASSERT_EQ(run.Error(), "");
  ASSERT_TRUE(std::filesystem::exists(file));
  // Sheet 1 is the cover, sheets 2 and 3 are body pages 2 and 3, so a fourth must not exist.
  EXPECT_NE(ZipMember(file, "xl/worksheets/sheet3.xml"), "");
  EXPECT_EQ(ZipMember(file, "xl/worksheets/sheet4.xml"), "");
  // every value of body page 3, with its totals, is in the workbook
  const std::string all = ZipMember(file, "xl/sharedStrings.xml") + ZipMember(file, "xl/worksheets/sheet3.xml");
  // Page 3 holds records 17 to 24, valued 170 to 240: they add up to 1640, and the running total
  // is 10 × (1 + … + 24) = 3000. Shared strings are searched too, because a worksheet may refer to
  // its texts there.
  for (const char* v : {"封面", "170", "240", "1640", "3000"}) EXPECT_NE(all.find(v), std::string::npos) << v;
}

}  // namespace
}  // namespace simplelist_test
