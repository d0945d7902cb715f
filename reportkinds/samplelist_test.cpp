// The sample's simple list over the annual appraisals, opened by name as the report menu
// opens it: five appraisals (2021 to 2025), two a page, with page and running totals of
// the appraisals counted.
#include <gtest/gtest.h>

#include "base/drawing.h"
#include "reportkinds/drawntexts_test.h"
#include "data/dbtree.h"
#include "reportkinds/columnarprint.h"
#include "reportkinds/runner/runner.h"
#include "reportkinds/simplelist.h"
#include "tools/sample/samplefixture.h"

namespace {

using namespace reportkinds;

using reportkinds_test::Texts;

class SampleSimpleList : public sample_test::SampleFolder {};

TEST_F(SampleSimpleList, FiveAppraisalsMakeThreePagesWithTheirTotals) {
  StartSupplier();
  TRootDB db;
  OpenSampleTree(db);
  TReportRunner runner{DefaultFileEnv()};
  auto report = runner.LoadReportByName("年度考核简表", false, SampleDBID, db.Root(), nullptr, nullptr);
  auto* list = dynamic_cast<TSimpleListReport*>(report.get());
  ASSERT_NE(list, nullptr);
  TSimpleListReportForm& f = list->ListForm();
  EXPECT_EQ(f.RecordCount(), 5);
  EXPECT_EQ(f.DataRowCount(), 2);
  TColumnarPagination p(f);
  while (p.Step()) {
  }
  ASSERT_EQ(p.Error(), "");
  EXPECT_EQ(f.BodyPageCount(), 3);
  // each result by its meaning; the year column labels the total rows, the count of the
  // appraisals is what they total
  const char* want[] = {"2021|优秀|示例市人力资源和社会保障局|1|2022|称职|示例市人力资源和社会保障局|1|页计|2|累计|2|",
                        "2023|称职|示例市人力资源和社会保障局|1|2024|优秀|示例市人力资源和社会保障局|1|页计|2|累计|4|",
                        "2025|称职|示例市人力资源和社会保障局|1|页计|1|累计|5|"};
  for (int page = 2; page >= 0; --page) {
    TDrawing d;
    TMetafileCanvas canvas(d, f.PageWidth, f.PageHeight);
    f.PrintPage(canvas, page, 1, 100);
    // title and foot, then the header and the rows
    EXPECT_EQ(Texts(d), "年度考核|第" + std::to_string(page + 1) + "页|共3页|考核年度|考核结果|考核单位|次数|" + want[page])
        << page;
  }
  report.reset();
}

}  // namespace
