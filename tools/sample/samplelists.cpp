// The sample's lists across the tree, built through the report model over the sample's
// tree: "工作经历一览表" (one row per job, the person's name merged over them),
// "年度考核分组表" (the appraisals grouped by result and unit, each result group closed by
// the count of its appraisals) and "年度考核增强分组表" (a page per run of equal results
// named under the title, rows numbered from 1 on every page). Results print as their
// meanings.
#include <memory>
#include <string>

#include "base/stream.h"
#include "data/dbtree.h"
#include "report/caption.h"
#include "report/contents.h"
#include "reportkinds/baselist.h"
#include "reportkinds/enhgdlist.h"
#include "tools/sample/samplebuild.h"
#include "tools/sample/sampleparts.h"
#include "tools/sample/samplereport.h"

namespace {

using namespace reportkinds;

struct TColumn {
  const char* title;
  const char* alias;  // the dataset of the column
  const char* expr;
  int left, right;
};

// Where the bands of a list lie from the top of the page: the title down to TitleBottom
// (a page heading may follow it), the column headers of 100 from Header, ten body rows of
// 100 below them and the page number under the body.
struct TListLayout {
  int TitleBottom = 250;
  int Header = 250;
  int Body() const { return Header + 100; }
  int BodyBottom() const { return Body() + 1000; }
  // The body cell of a column.
  TRect Column(int left, int right) const { return Rect(left, Body(), right, BodyBottom()); }
};

// Title and page number of a list over node.
template <class R>
std::unique_ptr<R> NewList(TRootDB& db, int type, const char* name, const char* dataSet, const char* title,
                           const TListLayout& at) {
  auto report = NewSampleReport<R>(db, type, name, dataSet);
  TColumnarReportForm& f = report->ListForm();
  f.TitleGrid().Clear();
  f.FootGrid().Clear();
  f.HeaderGrid().Clear();
  f.BodyGrid().Clear();
  SamplePut<TCaptionContent>(SampleCell(f.TitleGrid(), Rect(100, 100, 2000, at.TitleBottom), false), 18, true)
      ->SetCaption(title);
  const int foot = at.BodyBottom() + 50;
  SamplePut<TPageNoContent>(SampleCell(f.FootGrid(), Rect(100, foot, 2000, foot + 80), false), 9)->SetCaption("第%d页");
  return report;
}

void Header(TColumnarReportForm& f, const TColumn& c, const TListLayout& at) {
  SamplePut<TCaptionContent>(SampleCell(f.HeaderGrid(), Rect(c.left, at.Header, c.right, at.Body()), true), 11, true)
      ->SetCaption(c.title);
}

}  // namespace

std::string BuildSampleMDListStream() {
  TRootDB db;
  OpenSampleTree(db);
  const TListLayout at;
  auto report = NewList<TMDListReport>(db, 110, kSampleMDListName, "基本情况", "工作经历", at);
  TMDListReportForm& f = report->MDForm();
  const TColumn columns[] = {{"姓名", "基本情况", "A01__A0101", 100, 400},
                             {"工作单位", "工作经历", "A19__A1907", 400, 1300},
                             {"职务", "工作经历", "A19__A1911", 1300, 2000}};
  for (const TColumn& c : columns) {
    Header(f, c, at);
    auto* v = SamplePut<TMDListBodyContent>(SampleCell(f.BodyGrid(), at.Column(c.left, c.right), true), 10);
    v->SetDataSetAlias(c.alias);
    v->SetExpression(c.expr);
    v->SetLinkIndex(f.MDLinks().AddLink(c.alias));
  }
  f.BodyGrid().SetRowHeight(100);
  return SampleReportBytes(*report);
}

std::string BuildSampleGDListStream() {
  TRootDB db;
  OpenSampleTree(db);
  const TListLayout at;
  auto report = NewList<TGDListReport>(db, 120, kSampleGDListName, "年度考核", "年度考核分组", at);
  TGDListReportForm& f = report->GDForm();
  f.GDLinks().AddField("A15__A1517");
  f.GDLinks().AddField("A15__A1524");
  // the results by their meaning, each group closed by the count of its appraisals
  const struct {
    TColumn c;
    int level;
    int total;
  } columns[] = {{{"考核结果", "年度考核", "含义(A15__A1517)", 100, 450}, 0, 3},
                 {{"考核单位", "年度考核", "A15__A1524", 450, 1350}, 1, 0},
                 {{"考核年度", "年度考核", "A15__A1521", 1350, 1700}, 1, 0},
                 {{"次数", "年度考核", "1", 1700, 2000}, 1, 1}};
  for (const auto& c : columns) {
    Header(f, c.c, at);
    auto* v = SamplePut<TGDListBodyContent>(SampleCell(f.BodyGrid(), at.Column(c.c.left, c.c.right), true), 10);
    v->SetDataSetAlias(c.c.alias);
    v->SetExpression(c.c.expr);
    v->SetLinkIndex(c.level);
    v->SetTotalType(static_cast<std::uint8_t>(c.total));
    if (c.total == 3) v->SetTotalText("小计");
  }
  f.BodyGrid().SetRowHeight(100);
  return SampleReportBytes(*report);
}

std::string BuildSampleEnhGDListStream() {
  TRootDB db;
  OpenSampleTree(db);
  // the title, then the page's result by its meaning, each in a band that holds its line
  const TListLayout at{215, 290};
  auto report =
      NewList<TEnhGDListReport>(db, 130, kSampleEnhGDListName, "年度考核", "年度考核（按考核结果分页）", at);
  TEnhGDListReportForm& f = report->EnhForm();
  f.EnhLinks().AddExpr("A15__A1517");
  f.EnhLinks().AddExpr("A15__A1521");
  SamplePut<TExprContent>(SampleCell(f.TitleGrid(), Rect(100, at.TitleBottom, 2000, at.Header), false), 10)
      ->SetExpression("'考核结果：' + 含义(A15__A1517)");
  SamplePut<TEnhGDListSeqNoContent>(SampleCell(f.BodyGrid(), at.Column(100, 300), true), 10);
  Header(f, TColumn{"序号", "", "", 100, 300}, at);
  const TColumn columns[] = {{"考核年度", "年度考核", "A15__A1521", 300, 800},
                             {"考核结果", "年度考核", "含义(A15__A1517)", 800, 1200},
                             {"考核单位", "年度考核", "A15__A1524", 1200, 2000}};
  for (const TColumn& c : columns) {
    Header(f, c, at);
    SamplePut<TEnhGDListBodyContent>(SampleCell(f.BodyGrid(), at.Column(c.left, c.right), true), 10)
        ->SetExpression(c.expr);
  }
  f.BodyGrid().SetRowHeight(100);
  return SampleReportBytes(*report);
}
