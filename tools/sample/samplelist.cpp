// The sample's simple list "年度考核简表": the person's annual appraisals (年度考核, A15),
// two a page under a title, the results by their meaning, with the page total and the
// running total of the appraisals counted (rows labelled 页计 and 累计), built through the
// report model over the sample's tree and added to L_Report.
#include <cstdint>
#include <memory>
#include <string>

#include "base/stream.h"
#include "data/dbtree.h"
#include "db/clientdataset.h"
#include "db/field.h"
#include "report/caption.h"
#include "report/contents.h"
#include "reportkinds/simplelist.h"
#include "tools/sample/samplebuild.h"
#include "tools/sample/sampleparts.h"
#include "tools/sample/samplereport.h"

namespace {

using reportkinds::TSimpleListReport;

}  // namespace

std::string BuildSampleSimpleListStream() {
  TRootDB db;
  OpenSampleTree(db);
  auto report = NewSampleReport<TSimpleListReport>(db, 100, kSampleSimpleListName, "年度考核");
  reportkinds::TSimpleListReportForm& f = report->ListForm();
  f.TitleGrid().Clear();
  f.FootGrid().Clear();
  f.HeaderGrid().Clear();
  f.BodyGrid().Clear();
  SamplePut<TCaptionContent>(SampleCell(f.TitleGrid(), Rect(100, 100, 2000, 250), false), 18, true)->SetCaption("年度考核");
  SamplePut<TPageNoContent>(SampleCell(f.FootGrid(), Rect(100, 800, 1050, 880), false), 9)->SetCaption("第%d页");
  SamplePut<TPageCountContent>(SampleCell(f.FootGrid(), Rect(1050, 800, 2000, 880), false), 9)->SetCaption("共%d页");
  // The year labels the total rows; the count of appraisals is what they total.
  const struct {
    const char* title;
    const char* expr;
    int left, right;
    int statKind;  // 0 the value, 1 the labels 页计/累计, 3 the sums
  } columns[] = {{"考核年度", "A15__A1521", 100, 450, 1},
                 {"考核结果", "含义(A15__A1517)", 450, 800, 0},
                 {"考核单位", "A15__A1524", 800, 1700, 0},
                 {"次数", "1", 1700, 2000, 3}};
  for (const auto& c : columns) {
    SamplePut<TCaptionContent>(SampleCell(f.HeaderGrid(), Rect(c.left, 250, c.right, 350), true), 11, true)->SetCaption(c.title);
    // four rows: two appraisals, the page total, the running total
    auto* v = SamplePut<TSimpleBodySumContent>(SampleCell(f.BodyGrid(), Rect(c.left, 350, c.right, 750), true), 10);
    v->SetCaption(c.expr);
    if (c.statKind != 0) {
      v->SetStatKind(static_cast<std::uint8_t>(c.statKind));
      v->SetStatRange(3);
    }
  }
  f.BodyGrid().SetRowHeight(100);
  return SampleReportBytes(*report);
}

void AppendSampleReport(TSampleContext& ctx, const std::string& name, int type, const std::string& dataSet,
                        const std::string& stream) {
  TKXClientDataSet ds;
  ds.SetFileEnv(*ctx.Env);
  ds.SetDialogs(ctx.MessageBoxes);
  ds.LoadFromFile(ctx.Target + "LCLSys/L_Report");
  ds.Append();
  ds.FieldByName("ReportName")->SetAsString(name);
  ds.FieldByName("ReportType")->SetAsInteger(type);
  static_cast<TBlobField*>(ds.FieldByName("ReportFormat"))->SetAsBytes(stream);
  ds.FieldByName("DBID")->SetAsString(SampleDBID);
  ds.FieldByName("DataSet")->SetAsString(dataSet);
  ds.FieldByName("DataSheetShow")->SetAsBoolean(false);
  ds.FieldByName("Show")->SetAsBoolean(true);
  ds.Post();
  ds.MergeChangeLog();
  ds.SaveToFile(ctx.Target + "LCLSys/L_Report");
}
