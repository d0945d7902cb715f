// The sample's lists across the tree, built through the report model over the sample's
// tree: "工作经历一览表" (one row per job, the person's name merged over them),
// "年度考核分组表" (the appraisals grouped by result and unit, a total of the years per
// result group) and "年度考核增强分组表" (a page per run of equal results, rows numbered
// from 1 on every page).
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

// Title, page number and the column headers of a list over node.
template <class R>
std::unique_ptr<R> NewList(TRootDB& db, int type, const char* name, const char* dataSet, const char* title) {
  auto report = NewSampleReport<R>(db, type, name, dataSet);
  TColumnarReportForm& f = report->ListForm();
  f.TitleGrid().Clear();
  f.FootGrid().Clear();
  f.HeaderGrid().Clear();
  f.BodyGrid().Clear();
  SamplePut<TCaptionContent>(SampleCell(f.TitleGrid(), Rect(100, 100, 2000, 250), false), 18, true)->SetCaption(title);
  SamplePut<TPageNoContent>(SampleCell(f.FootGrid(), Rect(100, 1400, 2000, 1480), false), 9)->SetCaption("第%d页");
  return report;
}

void Header(TColumnarReportForm& f, const TColumn& c) {
  SamplePut<TCaptionContent>(SampleCell(f.HeaderGrid(), Rect(c.left, 250, c.right, 350), true), 11, true)
      ->SetCaption(c.title);
}

}  // namespace

std::string BuildSampleMDListStream() {
  TRootDB db;
  OpenSampleTree(db);
  auto report = NewList<TMDListReport>(db, 110, kSampleMDListName, "基本情况", "工作经历");
  TMDListReportForm& f = report->MDForm();
  const TColumn columns[] = {{"姓名", "基本情况", "A01__A0101", 100, 400},
                             {"工作单位", "工作经历", "A19__A1907", 400, 1300},
                             {"职务", "工作经历", "A19__A1911", 1300, 2000}};
  for (const TColumn& c : columns) {
    Header(f, c);
    auto* v = SamplePut<TMDListBodyContent>(SampleCell(f.BodyGrid(), Rect(c.left, 350, c.right, 1350), true), 10);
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
  auto report = NewList<TGDListReport>(db, 120, kSampleGDListName, "年度考核", "年度考核分组");
  TGDListReportForm& f = report->GDForm();
  f.GDLinks().AddField("A15__A1517");
  f.GDLinks().AddField("A15__A1524");
  const struct {
    TColumn c;
    int level;
    int total;
  } columns[] = {{{"考核结果", "年度考核", "A15__A1517", 100, 500}, 0, 3},
                 {{"考核单位", "年度考核", "A15__A1524", 500, 1500}, 1, 0},
                 {{"考核年度", "年度考核", "A15__A1521", 1500, 2000}, 1, 1}};
  for (const auto& c : columns) {
    Header(f, c.c);
    auto* v = SamplePut<TGDListBodyContent>(SampleCell(f.BodyGrid(), Rect(c.c.left, 350, c.c.right, 1350), true), 10);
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
  auto report = NewList<TEnhGDListReport>(db, 130, kSampleEnhGDListName, "年度考核", "年度考核（按考核结果分页）");
  TEnhGDListReportForm& f = report->EnhForm();
  f.EnhLinks().AddExpr("A15__A1517");
  f.EnhLinks().AddExpr("A15__A1521");
  // the page's group in its heading
  auto* head = SamplePut<TExprContent>(SampleCell(f.TitleGrid(), Rect(100, 180, 2000, 250), false), 10);
  head->SetExpression("A15__A1517");
  SamplePut<TEnhGDListSeqNoContent>(SampleCell(f.BodyGrid(), Rect(100, 350, 300, 1350), true), 10);
  Header(f, TColumn{"序号", "", "", 100, 300});
  const TColumn columns[] = {{"考核年度", "年度考核", "A15__A1521", 300, 800},
                             {"考核结果", "年度考核", "A15__A1517", 800, 1200},
                             {"考核单位", "年度考核", "A15__A1524", 1200, 2000}};
  for (const TColumn& c : columns) {
    Header(f, c);
    SamplePut<TEnhGDListBodyContent>(SampleCell(f.BodyGrid(), Rect(c.left, 350, c.right, 1350), true), 10)
        ->SetExpression(c.expr);
  }
  f.BodyGrid().SetRowHeight(100);
  return SampleReportBytes(*report);
}
