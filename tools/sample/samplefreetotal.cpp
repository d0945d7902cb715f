// The sample's free-total statistics "年度考核统计表" over the annual appraisals (年度考核,
// A15): how many years were 优秀 and 称职, the share of 优秀, the years rated 称职 or
// better (a sum), and the average of the appraisal years, in a framed table of label and
// value cells under a title; built through the report model over the sample's tree and
// added to L_Report.
#include <memory>
#include <string>

#include "base/stream.h"
#include "data/dbtree.h"
#include "report/caption.h"
#include "reportkinds/freetotal.h"
#include "tools/sample/samplebuild.h"
#include "tools/sample/sampleparts.h"
#include "tools/sample/samplereport.h"

namespace {
using namespace reportkinds;
}  // namespace

std::string BuildSampleFreeTotalStream() {
  TRootDB db;
  OpenSampleTree(db);
  auto report = NewSampleReport<TFreeTotalReport>(db, 400, kSampleFreeTotalName, "年度考核");
  TFreeTotalReportForm& f = report->FreeTotalForm();
  TRptCustomGrid& g = f.Pages().AddPage();
  SamplePut<TCaptionContent>(SampleCell(g, Rect(200, 200, 1900, 340), false), 18, true)->SetCaption("年度考核统计表");
  const int left = 300, split = 1100, right = 1800, h = 120;
  int y = 420;
  SamplePut<TCaptionContent>(SampleCell(g, Rect(left, y, split, y + h), true), 11, true)->SetCaption("项目");
  SamplePut<TCaptionContent>(SampleCell(g, Rect(split, y, right, y + h), true), 11, true)->SetCaption("统计结果");
  auto row = [&](const char* label) {
    y += h;
    SamplePut<TCaptionContent>(SampleCell(g, Rect(left, y, split, y + h), true), 11, false, 0)->SetCaption(label);
    return SampleCell(g, Rect(split, y, right, y + h), true);
  };
  SamplePut<TFreeTotalCountContent>(row("考核年度数"), 11, false, 2)->SetCountExpr("A15__A1521 > 0");
  SamplePut<TFreeTotalCountContent>(row("优秀（次）"), 11, false, 2)->SetCountExpr("A15__A1517 = '1'");
  SamplePut<TFreeTotalCountContent>(row("称职（次）"), 11, false, 2)->SetCountExpr("A15__A1517 = '2'");
  auto* rate = SamplePut<TFreeTotalRateContent>(row("优秀比例"), 11, false, 2);
  rate->SetTotalCondition("A15__A1521 > 0");
  rate->SetNumeratorCondition("A15__A1517 = '1'");
  rate->SetWeightExpr("1");
  rate->SetCaption("%f%%");
  SamplePut<TFreeTotalSumContent>(row("称职以上（次）"), 11, false, 2)
      ->SetSumExpr("选值(A15__A1517 = '1' .OR. A15__A1517 = '2', 1, 0)");
  auto* average = SamplePut<TFreeTotalAverageContent>(row("平均考核年度"), 11, false, 2);
  average->SetAverageExpr("A15__A1521");
  average->SetFilterExpr("A15__A1521 > 0");
  SamplePut<TPageNoContent>(SampleCell(g, Rect(200, 2700, 1900, 2800), false), 9)->SetCaption("第%d页");
  return SampleReportBytes(*report);
}
