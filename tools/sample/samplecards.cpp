// The sample's cards: "家庭成员卡片", one card per family member (家庭成员及社会关系, A79),
// two columns of three cards a page; and "年度考核卡片", the annual appraisals (年度考核,
// A15) as enhanced cards, two by two under a head band, a new page for each run of the
// same result (考核结果). Both are built through the report model over the sample's tree.
#include <memory>
#include <string>

#include "base/stream.h"
#include "data/dbtree.h"
#include "report/caption.h"
#include "report/contents.h"
#include "reportkinds/card.h"
#include "tools/sample/samplebuild.h"
#include "tools/sample/sampleparts.h"

namespace {

using namespace reportkinds;

TCell* Cell(TAbstractGrid& g, const TRect& r, bool frame) {
  TCell* c = g.NewCell();
  c->SetBoundsRect(r);
  c->Background().SetFormat(DefaultBGFormat());
  for (int i = 0; i < 4; ++i) c->Border(i).SetFormat(frame ? DefaultLineFormat() : ClearLineFormat());
  g.Add(c);
  return c;
}

template <class T>
T* Put(TCell* c, int size, int align = 0, bool bold = false) {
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

// Label and value rows of a card whose first slot starts at (x, y), w wide; rows of h.
struct TRowDef {
  const char* label;
  const char* expr;
};

void CardRows(TRptCustomGrid& g, int x, int y, int w, int h, std::initializer_list<TRowDef> rows) {
  const int split = x + w * 2 / 7;
  for (const TRowDef& r : rows) {
    Put<TCaptionContent>(Cell(g, Rect(x, y, split, y + h), true), 10, 1, true)->SetCaption(r.label);
    Put<TExprContent>(Cell(g, Rect(split, y, x + w, y + h), true), 10)->SetExpression(r.expr);
    y += h;
  }
}

}  // namespace

std::string BuildSampleCardStream() {
  TRootDB db;
  OpenSampleTree(db);
  auto report = TEasyReport::Create<TCardReport>(2100, 2970);
  report->SetReportType(300);
  report->ReportName = kSampleCardName;
  report->DataSource().DatabaseName = db.DBName();
  report->DataSource().DataSetName = "家庭成员及社会关系";
  report->DataSource().SetClientDS(db.Root()->FindByAlias("家庭成员及社会关系"));
  TCardReportForm& f = report->CardForm();
  f.SetCardLayout(2, 3);
  f.CardGrid().Clear();
  // a card of 950 x 923 less a margin of 40 around it
  const int x = 140, y = 140, w = 870;
  Put<TCaptionContent>(Cell(f.CardGrid(), Rect(x, y, x + w, y + 120), true), 14, 1, true)->SetCaption("家庭成员");
  CardRows(f.CardGrid(), x, y + 120, w, 110,
           {{"称谓", "含义(A79__A7901)"}, {"姓名", "A79__A7904"}, {"出生日期", "A79__A7907"},
            {"政治面貌", "含义(A79__A7911)"}, {"工作单位", "A79__A7914"}});
  Put<TPageCountContent>(Cell(f.CardGrid(), Rect(x, y + 720, x + w, y + 800), false), 9, 2)->SetCaption("共%d页");
  TMemoryStream s;
  report->SaveToStream(s);
  return s.Bytes();
}

std::string BuildSampleEnhCardStream() {
  TRootDB db;
  OpenSampleTree(db);
  auto report = TEasyReport::Create<TEnhCardReport>(2100, 2970);
  report->SetReportType(310);
  report->ReportName = kSampleEnhCardName;
  report->DataSource().DatabaseName = db.DBName();
  report->DataSource().DataSetName = "年度考核";
  report->DataSource().SetClientDS(db.Root()->FindByAlias("年度考核"));
  TEnhCardReportForm& f = report->CardForm();
  f.SetCardLayout(2, 2);
  f.HeadGrid().Clear();
  f.FootGrid().Clear();
  f.CardGrid().Clear();
  Put<TCaptionContent>(Cell(f.HeadGrid(), Rect(100, 100, 2000, 200), false), 16, 1, true)->SetCaption("年度考核");
  Put<TPageNoContent>(Cell(f.FootGrid(), Rect(100, 2770, 2000, 2870), false), 9, 1)->SetCaption("第%d页");
  // slots of 950 x 1335 below the head band
  const int x = 140, y = 240, w = 870;
  CardRows(f.CardGrid(), x, y, w, 120,
           {{"考核年度", "A15__A1521"}, {"考核结果", "含义(A15__A1517)"}, {"考核单位", "A15__A1524"}});
  f.SetGroupExprText("A15__A1517");
  TMemoryStream s;
  report->SaveToStream(s);
  return s.Bytes();
}
