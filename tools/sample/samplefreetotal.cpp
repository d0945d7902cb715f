// The sample's free-total statistics "年度考核统计表" over the annual appraisals (年度考核,
// A15): how many years were 优秀 and 称职, the share of 优秀, the sum and the average of the
// appraisal years, in a framed table of label and value cells under a title; built
// through the report model over the sample's tree and added to L_Report.
#include <memory>
#include <string>

#include "base/stream.h"
#include "data/dbtree.h"
#include "report/caption.h"
#include "reportkinds/freetotal.h"
#include "tools/sample/samplebuild.h"
#include "tools/sample/sampleparts.h"

namespace {

using namespace reportkinds;

TCell* Cell(TRptCustomGrid& g, const TRect& r, bool frame) {
  TCell* c = g.NewCell();
  c->SetBoundsRect(r);
  c->Background().SetFormat(DefaultBGFormat());
  for (int i = 0; i < 4; ++i) c->Border(i).SetFormat(frame ? DefaultLineFormat() : ClearLineFormat());
  g.Add(c);
  return c;
}

template <class T>
T* Put(TCell* c, int size, int align, bool bold = false) {
  auto content = std::make_unique<T>(c);
  T* p = content.get();
  TFontRecord f;
  f.Name = "宋体";
  f.Size = size;
  f.Style = bold ? 1 : 0;
  p->SetFontRecord(f);
  p->SetAlignment(TextAlignment(align, 1));
  c->AdoptContent(std::move(content));
  return p;
}

}  // namespace

std::string BuildSampleFreeTotalStream() {
  TRootDB db;
  OpenSampleTree(db);
  auto report = TEasyReport::Create<TFreeTotalReport>(2100, 2970);
  report->SetReportType(400);
  report->ReportName = kSampleFreeTotalName;
  report->DataSource().DatabaseName = db.DBName();
  report->DataSource().DataSetName = "年度考核";
  report->DataSource().SetClientDS(db.Root()->FindByAlias("年度考核"));
  TFreeTotalReportForm& f = report->FreeTotalForm();
  TRptCustomGrid& g = f.Pages().AddPage();
  Put<TCaptionContent>(Cell(g, Rect(200, 200, 1900, 340), false), 18, 1, true)->SetCaption("年度考核统计表");
  const int left = 300, split = 1100, right = 1800, h = 120;
  int y = 420;
  Put<TCaptionContent>(Cell(g, Rect(left, y, split, y + h), true), 11, 1, true)->SetCaption("项目");
  Put<TCaptionContent>(Cell(g, Rect(split, y, right, y + h), true), 11, 1, true)->SetCaption("统计结果");
  auto row = [&](const char* label) {
    y += h;
    Put<TCaptionContent>(Cell(g, Rect(left, y, split, y + h), true), 11, 0)->SetCaption(label);
    return Cell(g, Rect(split, y, right, y + h), true);
  };
  Put<TFreeTotalCountContent>(row("考核年度数"), 11, 2)->SetCountExpr("A15__A1521 > 0");
  Put<TFreeTotalCountContent>(row("优秀（次）"), 11, 2)->SetCountExpr("A15__A1517 = '1'");
  Put<TFreeTotalCountContent>(row("称职（次）"), 11, 2)->SetCountExpr("A15__A1517 = '2'");
  auto* rate = Put<TFreeTotalRateContent>(row("优秀比例"), 11, 2);
  rate->SetTotalCondition("A15__A1521 > 0");
  rate->SetNumeratorCondition("A15__A1517 = '1'");
  rate->SetWeightExpr("1");
  rate->SetCaption("%f%%");
  Put<TFreeTotalSumContent>(row("考核年度合计"), 11, 2)->SetSumExpr("A15__A1521");
  auto* average = Put<TFreeTotalAverageContent>(row("平均考核年度"), 11, 2);
  average->SetAverageExpr("A15__A1521");
  average->SetFilterExpr("A15__A1521 > 0");
  Put<TPageNoContent>(Cell(g, Rect(200, 2700, 1900, 2800), false), 9, 1)->SetCaption("第%d页");
  TMemoryStream s;
  report->SaveToStream(s);
  return s.Bytes();
}
