// The sample's cards: "家庭成员卡片", one card per family member (家庭成员及社会关系, A79),
// two columns of three cards a page; and "年度考核卡片", the annual appraisals (年度考核,
// A15) as enhanced cards, two by two under a head band that names the page's result, a
// new page for each run of the same result (考核结果). Both are built through the report
// model over the sample's tree.
#include <memory>
#include <string>

#include "base/stream.h"
#include "data/dbtree.h"
#include "report/caption.h"
#include "report/contents.h"
#include "reportkinds/card.h"
#include "tools/sample/samplebuild.h"
#include "tools/sample/sampleparts.h"
#include "tools/sample/samplereport.h"

namespace {

using namespace reportkinds;

// Label and value rows of a card whose first slot starts at (x, y), w wide; rows of h.
struct TRowDef {
  const char* label;
  const char* expr;
};

void CardRows(TRptCustomGrid& g, int x, int y, int w, int h, std::initializer_list<TRowDef> rows) {
  const int split = x + w * 2 / 7;
  for (const TRowDef& r : rows) {
    SamplePut<TCaptionContent>(SampleCell(g, Rect(x, y, split, y + h), true), 10, true)->SetCaption(r.label);
    SamplePut<TExprContent>(SampleCell(g, Rect(split, y, x + w, y + h), true), 10, false, 0)->SetExpression(r.expr);
    y += h;
  }
}

}  // namespace

std::string BuildSampleCardStream() {
  TRootDB db;
  OpenSampleTree(db);
  auto report = NewSampleReport<TCardReport>(db, 300, kSampleCardName, "家庭成员及社会关系");
  TCardReportForm& f = report->CardForm();
  f.SetCardLayout(2, 3);
  f.CardGrid().Clear();
  // a card of 950 x 923 less a margin of 40 around it
  const int x = 140, y = 140, w = 870;
  SamplePut<TCaptionContent>(SampleCell(f.CardGrid(), Rect(x, y, x + w, y + 120), true), 14, true)->SetCaption("家庭成员");
  CardRows(f.CardGrid(), x, y + 120, w, 110,
           {{"称谓", "含义(A79__A7901)"}, {"姓名", "A79__A7904"}, {"出生日期", "A79__A7907"},
            {"政治面貌", "含义(A79__A7911)"}, {"工作单位", "A79__A7914"}});
  SamplePut<TPageCountContent>(SampleCell(f.CardGrid(), Rect(x, y + 720, x + w, y + 800), false), 9, false, 2)
      ->SetCaption("共%d页");
  return SampleReportBytes(*report);
}

std::string BuildSampleEnhCardStream() {
  TRootDB db;
  OpenSampleTree(db);
  auto report = NewSampleReport<TEnhCardReport>(db, 310, kSampleEnhCardName, "年度考核");
  TEnhCardReportForm& f = report->CardForm();
  f.SetCardLayout(2, 2);
  f.HeadGrid().Clear();
  f.FootGrid().Clear();
  f.CardGrid().Clear();
  // the title, then the page's result (its first card's) by its meaning, each in a band
  // that holds its line
  SamplePut<TCaptionContent>(SampleCell(f.HeadGrid(), Rect(100, 100, 2000, 210), false), 16, true)
      ->SetCaption("年度考核");
  SamplePut<TExprContent>(SampleCell(f.HeadGrid(), Rect(100, 210, 2000, 285), false), 10)
      ->SetExpression("'考核结果：' + 含义(A15__A1517)");
  SamplePut<TPageNoContent>(SampleCell(f.FootGrid(), Rect(100, 2770, 2000, 2870), false), 9)->SetCaption("第%d页");
  // slots of 950 x 1242 below the head band
  const int x = 140, y = 325, w = 870;
  CardRows(f.CardGrid(), x, y, w, 120,
           {{"考核年度", "A15__A1521"}, {"考核结果", "含义(A15__A1517)"}, {"考核单位", "A15__A1524"}});
  f.SetGroupExprText("A15__A1517");
  return SampleReportBytes(*report);
}
