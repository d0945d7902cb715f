#include "report/fullprint.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/fileenv.h"
#include "db/field.h"
#include "report/fullreport.h"
#include "report/fullreport_test_fixture.h"
#include "report/pageranges.h"

namespace {

using fullreport_test::MessageOf;

// ---------------------------------------------------------------- ranges and checks

TEST(PageRanges, TypedRangesAndTheirErrors) {
  struct Case {
    const char* text;
    int maximum;
    TPageRanges ranges;
    std::string error;
  } cases[] = {
      {"2,4-5", 5, {{2, 2}, {4, 5}}, ""},
      {"1,3,5-10", 10, {{1, 1}, {3, 3}, {5, 10}}, ""},
      {"", 5, {}, ""},
      {"6", 5, {}, "截至打印页号超出最大值 5"},
      {"0", 5, {}, "无效的起始打印页号"},
      {"0-2", 5, {}, "无效的起始打印页号"},
      {"4-2", 5, {}, "截至打印页号小于起始页号"},
      {"1,,2", 5, {}, "'' is not a valid integer value"},
      {"a", 5, {}, "'a' is not a valid integer value"},
      {"1-", 5, {}, "'' is not a valid integer value"},
      {"2,", 5, {{2, 2}}, ""},
  };
  for (const Case& c : cases) {
    TPageRanges got;
    const std::string error = MessageOf([&] { got = ParseRanges(c.text, c.maximum); });
    if (c.error.empty()) {
      EXPECT_EQ(error, "(no error)") << c.text;
      ASSERT_EQ(got.size(), c.ranges.size()) << c.text;
      for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].First, c.ranges[i].First) << c.text;
        EXPECT_EQ(got[i].Last, c.ranges[i].Last) << c.text;
      }
    } else {
      EXPECT_EQ(error, c.error) << c.text;
    }
  }
}

TEST(PageRanges, MarginQuestions) {
  const std::string offsets = "选定纸张的左边或者顶边的非打印区域大于报表的边界, 继续吗?";
  // a 600-dpi printer on A4: 4960 x 7016 pixels; 1 pixel is 254/600 of 0.1 mm
  struct Case {
    int offsetX, offsetY, width, height;
    std::vector<std::string> questions;
  } cases[] = {
      {0, 0, 4960, 7016, {}},
      // 6.35 mm unprintable edges against 5 mm margins: asked once for both
      {150, 150, 4810, 6866, {offsets}},
      {150, 0, 4810, 7016, {offsets}},
      // only the width is short: two blanks between the parts
      {0, 0, 4000, 7016, {"选定纸张可打印区域的宽度  小于报表需要的区域, 继续吗?"}},
      {0, 0, 4000, 6000, {"选定纸张可打印区域的宽度 高度 小于报表需要的区域, 继续吗?"}},
      {0, 0, 4960, 6000, {"选定纸张可打印区域的高度 小于报表需要的区域, 继续吗?"}},
  };
  for (const Case& c : cases) {
    TPrinterArea a{c.offsetX, c.offsetY, c.width, c.height, 600, 600};
    EXPECT_EQ(PrintAreaQuestions(a, 50, 50, 2000, 2870), c.questions) << c.offsetX << " " << c.width;
  }
}

TEST(DynTitleValues, EveryCaptionAndTextComesBackAndOldListsReadAsBefore) {
  const std::vector<std::pair<std::string, std::string>> values = {
      {"单位", "某局"},         {"a=b", "c"},       {"行", "第一行\r\n第二行"}, {"x", "y=z"},
      {"反\\斜", "\\n"},        {"=开头", ""},      {"空", ""},               {"只换行", "\n"},
  };
  const std::string saved = SaveDynTitleValues(values);
  EXPECT_EQ(LoadDynTitleValues(saved), values);
  // lines that need nothing special are written as before
  EXPECT_EQ(SaveDynTitleValues({{"单位", "某局"}, {"x", "y=z"}}), "单位=某局\r\nx=y=z\r\n");
  // lists written before read unchanged
  EXPECT_EQ(LoadDynTitleValues("单位=某局\r\nx=y=z\nname\r\n=only"),
            (std::vector<std::pair<std::string, std::string>>{
                {"单位", "某局"}, {"x", "y=z"}, {"name", ""}, {"", "only"}}));
}

// ---------------------------------------------------------------- runs

// What an output was asked to print: "person:page/RecordNo".
class TRecordingOutput : public TPrintOutput {
 public:
  explicit TRecordingOutput(std::vector<std::string>& log, TClientDS* root) : log_(log), root_(root) {}
  void Begin() override {
    if (failBegin) throw Exception("打印机不能开始打印");
    log_.push_back("begin");
  }
  void OutputPage(TFullReportForm& form, int pageIndex, std::uint8_t mode, bool first,
                  const TPrintPageSettings&) override {
    if (failAtPage == static_cast<int>(log_.size())) throw Exception("页面出错");
    const std::string id = root_ ? root_->GetDataSet()->FieldByName("A01__A0100")->AsString() : "-";
    log_.push_back(id + ":" + std::to_string(pageIndex + 1) + "/" + std::to_string(form.RecordNo) +
                   (first ? "*" : "") + (mode ? "" : "b"));
  }
  void End() override {
    log_.push_back("end");
    if (failEnd) throw Exception("保存失败");
  }
  void Abort() override { log_.push_back("abort"); }
  bool failBegin = false, failEnd = false;
  int failAtPage = -1;

 private:
  std::vector<std::string>& log_;
  TClientDS* root_;
};

class FullPrintRun : public fullreport_test::FullReportOverTree {
 protected:
  void SetUp() override {
    FullReportOverTree::SetUp();
    // grid page, a list of A07 with one record per page, grid page:
    // P1 (three A07 records) has 5 output pages, P2 (none) 3, P3 (two) 4
    TFullReportForm& f = report->FullForm();
    TEmbedColumnar* list = f.AddEmbeddedListPage();
    f.AddGridPage();
    list->SetDataSetName("A07");
    TCell* body = list->BodyGrid.GetCell(0);
    body->SetBottom(body->Top() + 100);
  }
  void TearDown() override {
    run.reset();
    FullReportOverTree::TearDown();
  }

  std::string Current() { return db->Root()->DataSet()->FieldByName("A01__A0100")->AsString(); }

  TRecordingOutput* Make(TPageRanges records, TPageRanges pages, bool blank = false) {
    TFullPrintJob job;
    job.Records = std::move(records);
    job.Pages = std::move(pages);
    job.BlankForm = blank;
    auto out = std::make_unique<TRecordingOutput>(log, db->Root());
    TRecordingOutput* p = out.get();
    run = std::make_unique<TFullPrintRun>(*report, job, std::move(out));
    run->OnProgress = [this](std::int64_t n, std::int64_t total) {
      progress.push_back(std::to_string(n) + "/" + std::to_string(total));
    };
    return p;
  }

  void RunAll() {
    run->Start();
    while (run->Step()) {
    }
  }

  std::unique_ptr<TFullPrintRun> run;
  std::vector<std::string> log, progress;
};

TEST_F(FullPrintRun, RecordAndPageRangesPrintInOrderAndThePositionComesBack) {
  struct Case {
    TPageRanges records, pages;
    std::vector<std::string> log;
  } cases[] = {
      // records 2-3, pages 1-2 of each
      {{{2, 3}}, {{1, 2}}, {"begin", "P2:1/2*", "P2:2/2", "P3:1/3", "P3:2/3", "end"}},
      // the current record, not moved first
      {{{0, 0}}, {{5, 5}, {1, 1}}, {"begin", "P1:5/0*", "P1:1/0", "end"}},
      // records past the last one stop at it; pages past a record's own are left out
      {{{3, 7}}, {{3, 6}}, {"begin", "P3:3/3*", "P3:4/3", "end"}},
      {{{4, 9}}, {{1, 1}}, {"begin", "abort"}},
      // every page of every record, as the dialogs ask for "全部"
      {{{1, 3}},
       {kAllPages},
       {"begin", "P1:1/1*", "P1:2/1", "P1:3/1", "P1:4/1", "P1:5/1", "P2:1/2", "P2:2/2", "P2:3/2", "P3:1/3",
        "P3:2/3", "P3:3/3", "P3:4/3", "end"}},
  };
  for (const Case& c : cases) {
    log.clear();
    progress.clear();
    tree_test::TreeFolder::Goto(*db, "P1");
    Make(c.records, c.pages);
    RunAll();
    EXPECT_EQ(log, c.log);
    EXPECT_TRUE(run->Succeeded()) << run->Error();
    EXPECT_EQ(run->Total(), static_cast<std::int64_t>(c.log.size()) - 2);
    EXPECT_EQ(run->Done(), run->Total());
    // progress ticks once per page output, against the real total
    ASSERT_EQ(progress.size(), static_cast<std::size_t>(run->Done()));
    if (!progress.empty()) {
      EXPECT_EQ(progress.back(), std::to_string(run->Total()) + "/" + std::to_string(run->Total()));
    }
    EXPECT_EQ(Current(), "P1");
    EXPECT_EQ(report->FullForm().RecordNo, 0);
  }
}

TEST_F(FullPrintRun, BlankFormRepeatsTheFormPagesWithoutMoving) {
  tree_test::TreeFolder::Goto(*db, "P3");
  Make({{1, 1}}, {kAllPages}, true);
  RunAll();
  EXPECT_EQ(log, (std::vector<std::string>{"begin", "P3:1/1*b", "P3:2/1b", "P3:3/1b", "end"}));
}

TEST_F(FullPrintRun, CancellingFailingPagesAndFailingEndsAreReported) {
  // cancelled after the second page: the job is aborted, the position comes back
  Make({{1, 3}}, {kAllPages});
  run->Start();
  ASSERT_TRUE(run->Step());
  ASSERT_TRUE(run->Step());
  run->Cancel();
  EXPECT_FALSE(run->Step());
  EXPECT_EQ(log, (std::vector<std::string>{"begin", "P1:1/1*", "P1:2/1", "abort"}));
  EXPECT_FALSE(run->Succeeded());
  EXPECT_TRUE(run->Error().empty());
  EXPECT_EQ(Current(), "P1");

  // a printer that does not start
  log.clear();
  Make({{2, 2}}, {kAllPages})->failBegin = true;
  RunAll();
  EXPECT_EQ(run->Error(), "打印机不能开始打印");
  EXPECT_TRUE(run->Finished());
  EXPECT_TRUE(log.empty());

  // a page that fails ends the run, the job aborted
  log.clear();
  Make({{1, 2}}, {{1, 2}})->failAtPage = 3;
  RunAll();
  EXPECT_EQ(log, (std::vector<std::string>{"begin", "P1:1/1*", "P1:2/1", "abort"}));
  EXPECT_EQ(run->Error(), "页面出错");
  EXPECT_EQ(Current(), "P1");

  // an end that fails
  log.clear();
  Make({{0, 0}}, {{1, 1}})->failEnd = true;
  RunAll();
  EXPECT_EQ(run->Error(), "保存失败");
  EXPECT_FALSE(run->Succeeded());

  // a run dropped half-way ends its job
  log.clear();
  Make({{1, 3}}, {kAllPages});
  run->Start();
  run->Step();
  run.reset();
  EXPECT_EQ(log.back(), "abort");
  EXPECT_EQ(Current(), "P1");
}

TEST_F(FullPrintRun, ACancelledExportSavesThePagesDoneSoFar) {
  const std::string file = dir + "out.xlsx";
  TFullPrintJob job;
  job.Records = {{1, 1}};
  job.Pages = {kAllPages};
  TFullPrintRun x(*report, job, std::make_unique<TExcelPrintOutput>(file, DefaultFileEnv()));
  x.Start();
  ASSERT_TRUE(x.Step());
  ASSERT_TRUE(x.Step());
  x.Finish();
  EXPECT_TRUE(x.Error().empty()) << x.Error();
  ASSERT_TRUE(std::filesystem::exists(file));

  // a workbook that cannot be saved says so
  TFullPrintRun y(*report, job, std::make_unique<TExcelPrintOutput>(dir + "missing/out.xlsx", DefaultFileEnv()));
  y.Start();
  while (y.Step()) {
  }
  EXPECT_FALSE(y.Error().empty());
  EXPECT_NE(y.Error().find("out.xlsx"), std::string::npos) << y.Error();
}

}  // namespace
