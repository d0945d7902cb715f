// The sample's full report "人员信息采集表": the personnel record form, built through the
// report model over the database tree of the sample and stored in L_Report. Page 1 holds
// the basic information with the photo and the education, page 2 the work history, family
// members and rewards and punishments, page 3 the annual reviews as an embedded list that
// goes on on inserted pages, page 4 the résumé (continued from page 1) and the remarks as
// rich text.
#include <memory>
#include <string>

#include "base/stream.h"
#include "data/dbtree.h"
#include "db/clientdataset.h"
#include "db/field.h"
#include "report/caption.h"
#include "report/contents.h"
#include "report/fullreport.h"
#include "report/textout.h"
#include "tools/sample/samplebuild.h"
#include "tools/sample/sampleparts.h"
#include "tools/sample/samplereport.h"

namespace {

const char* const kFormName = "人员信息采集表";

TFontRecord Font(int size, bool bold = false) {
  TFontRecord f;
  f.Name = "宋体";
  f.Size = size;
  f.Style = bold ? 1 : 0;
  return f;
}

class TFormBuilder {
 public:
  explicit TFormBuilder(TFullReport& r) : r_(r), f_(r.FullForm()) {}

  // A cell at r on the grid with the form's line (or none).
  TCell* Cell(TRptCustomGrid& g, const TRect& r, bool frame = true) {
    return AddBorderedCell(g, r, frame ? DefaultLineFormat() : InvisibleLineFormat());
  }

  template <class T>
  T* Put(TCell* c, int size = 10, int align = 1, bool bold = false) {
    auto content = std::make_unique<T>(c);
    T* p = content.get();
    if constexpr (std::is_base_of_v<TCaptionContent, T>) {
      p->SetFontRecord(Font(size, bold));
      p->SetAlignment(TextAlignment(align, 1));
      // wrapped and, where it does not fit the cell at its size, printed smaller
      p->SetOptions(textopt::Wrap | textopt::Shrink);
    }
    c->AdoptContent(std::move(content));
    return p;
  }

  void Label(TRptCustomGrid& g, const TRect& r, const std::string& text, int size = 10, bool bold = false, bool frame = true) {
    Put<TCaptionContent>(Cell(g, r, frame), size, 1, bold)->SetCaption(text);
  }
  void Field(TRptCustomGrid& g, const TRect& r, const std::string& field) {
    Put<TFieldContent>(Cell(g, r))->SetFieldName(field);
  }
  // A memo field: top-left and wrapped at its size, so that what its cell does not hold
  // goes on in the field's next cell.
  void Memo(TRptCustomGrid& g, const TRect& r, const std::string& field) {
    auto* memo = Put<TFieldContent>(Cell(g, r), 10, 0);
    memo->SetFieldName(field);
    memo->SetAlignment(TextAlignment(0, 0));
    memo->SetOptions(textopt::Wrap);
  }
  void Expr(TRptCustomGrid& g, const TRect& r, const std::string& expr) {
    Put<TExprContent>(Cell(g, r))->SetExpression(expr);
  }
  // A column of detail records from row top, n rows of height h.
  void Column(TRptCustomGrid& g, int left, int right, int top, int h, int n, const std::string& alias,
              const std::string& expr) {
    auto* a = Put<TArrayContent>(Cell(g, Rect(left, top, right, top + h * n)), 9);
    a->SetDataSetAlias(alias);
    a->SetExpression(expr);
    a->SetRange(1, n);
  }
  // A titled table of detail columns: titles row, then n rows.
  void Table(TRptCustomGrid& g, int top, const std::string& title, const std::string& alias,
             const std::vector<std::tuple<std::string, std::string, int>>& columns, int n) {
    const int h = 80;
    Label(g, Rect(100, top, 2000, top + 90), title, 12, true);
    int x = 100;
    for (const auto& [caption, expr, width] : columns) {
      const int right = x + width;
      Label(g, Rect(x, top + 90, right, top + 170), caption, 10, true);
      Column(g, x, right, top + 170, h, n, alias, expr);
      x = right;
    }
  }
  void Footer(TRptCustomGrid& g) {
    auto* pn = Put<TPageNoContent>(Cell(g, Rect(900, 2800, 1200, 2870), false), 9);
    pn->SetCaption("第%d页");
    auto* pc = Put<TPageCountContent>(Cell(g, Rect(1200, 2800, 1500, 2870), false), 9);
    pc->SetCaption("共%d页");
  }

  void Build() {
    f_.Clear();
    BuildBasicPage();
    BuildHistoryPage();
    BuildReviewPage();
    BuildRemarksPage();
    f_.SetActivePageIndex(0);
  }

 private:
  // Page 1: basic information, photo, education.
  void BuildBasicPage() {
    f_.AddGridPage();
    TRptCustomGrid& p1 = *f_.GridPage(0);
    p1.Clear();
    Label(p1, Rect(100, 100, 2000, 230), kFormName, 20, true, false);
    Put<TSysVarContent>(Cell(p1, Rect(100, 230, 1300, 300), false), 9, 0)->SetCaption("单位名称");
    const int rh = 100;
    struct TRow {
      const char* a;
      const char* ea;
      const char* b;
      const char* eb;
    };
    const TRow rows[] = {
        {"姓名", "A01__A0101", "性别", "含义(A01__A0107)"},
        {"出生日期", "A01__A0111", "民族", "含义(A01__A0117)"},
        {"籍贯", "含义(A01__A0114)", "出生地", "含义(A01__A0115)"},
        {"政治面貌", "含义(A01__A0141)", "入党时间", "A01__A0144"},
        {"参加工作时间", "A01__A0134", "健康状况", "含义(A01__A0187)"},
        {"学历", "含义(A01__A0171)", "学位", "含义(A01__A0174)"},
    };
    int y = 300;
    for (const auto& row : rows) {
      Label(p1, Rect(100, y, 360, y + rh), row.a);
      Expr(p1, Rect(360, y, 880, y + rh), row.ea);
      Label(p1, Rect(880, y, 1140, y + rh), row.b);
      Expr(p1, Rect(1140, y, 1600, y + rh), row.eb);
      y += rh;
    }
    Field(p1, Rect(1600, 300, 2000, 800), "A01__A0194");
    Label(p1, Rect(1600, 800, 2000, 900), "照片");
    Label(p1, Rect(100, y, 360, y + rh), "专业技术职务");
    Field(p1, Rect(360, y, 2000, y + rh), "A01__A0177");
    y += rh;
    Label(p1, Rect(100, y, 360, y + rh), "公民身份号码");
    Field(p1, Rect(360, y, 1140, y + rh), "A01__A0184");
    auto* bar = Put<TBarCodeFieldContent>(Cell(p1, Rect(1140, y, 2000, y + rh)));
    bar->SetFieldName("A01__A0184");
    bar->SetSymbology(6);
    y += rh;
    Table(p1, y + 40, "学历学位", "学历学位",
          {{"入学时间", "A08__A0801", 300}, {"毕业时间", "A08__A0804", 300}, {"学校名称", "A08__A0807", 600},
           {"所学专业", "A08__A0811", 400}, {"学历", "含义(A08__A0814)", 300}},
          4);
    y += 40 + 170 + 4 * 80 + 40;
    Label(p1, Rect(100, y, 360, 2760), "简历");
    Memo(p1, Rect(360, y, 2000, 2760), "A01__A0195");
    Footer(p1);
  }

  // Page 2: work history, family, rewards and punishments.
  void BuildHistoryPage() {
    f_.AddGridPage();
    TRptCustomGrid& p2 = *f_.GridPage(1);
    p2.Clear();
    Table(p2, 100, "工作经历", "工作经历",
          {{"起始时间", "A19__A1901", 280}, {"终止时间", "A19__A1904", 280}, {"工作单位", "A19__A1907", 700},
           {"职务", "A19__A1911", 380}, {"证明人", "A19__A1914", 260}},
          6);
    Table(p2, 900, "家庭成员及社会关系", "家庭成员及社会关系",
          {{"称谓", "含义(A79__A7901)", 200}, {"姓名", "A79__A7904", 300}, {"出生日期", "A79__A7907", 300},
           {"政治面貌", "含义(A79__A7911)", 300}, {"工作单位及职务", "A79__A7914", 800}},
          5);
    Table(p2, 1650, "奖惩情况", "奖惩情况",
          {{"奖惩名称", "A14__A1401", 600}, {"类别", "A14__A1404", 200}, {"批准日期", "A14__A1407", 300},
           {"批准机关", "A14__A1411", 800}},
          4);
    Footer(p2);
  }

  // Page 3: annual reviews, continued on inserted pages.
  void BuildReviewPage() {
    TEmbedColumnar* list = f_.AddEmbeddedListPage();
    list->SetDataSetName("年度考核");
    Put<TCaptionContent>(list->PageHeadGrid.GetCell(0), 14, 1, true)->SetCaption("年度考核");
    // the page number and count where the other pages have them
    list->PageFootGrid.Clear();
    Footer(list->PageFootGrid);
    TCell* head = list->ListHeadGrid.GetCell(0);
    TCell* body = list->BodyGrid.GetCell(0);
    // four rows of 15 mm
    list->BodyGrid.SetRowHeight(150);
    body->SetBottom(body->Top() + 600);
    head->SetBottom(head->Top() + 100);
    body->SetTop(head->Bottom());
    body->SetBottom(body->Top() + 600);
    list->ListHeadGrid.SplitCell(head, 500, DefaultLineFormat(), false);
    list->ListHeadGrid.SplitCell(list->ListHeadGrid.GetCell(1), 900, DefaultLineFormat(), false);
    const char* titles[] = {"考核年度", "考核结果", "考核单位"};
    const char* exprs[] = {"A15__A1521", "含义(A15__A1517)", "A15__A1524"};
    for (int i = 0; i < list->ListHeadGrid.Count() && i < 3; ++i)
      Put<TCaptionContent>(list->ListHeadGrid.GetCell(i), 10, 1, true)->SetCaption(titles[i]);
    for (int i = 0; i < list->BodyGrid.Count() && i < 3; ++i) {
      auto* e = Put<TEmbedColumnarContent>(list->BodyGrid.GetCell(i), 10);
      e->SetDataSetName("年度考核");
      e->SetExpression(exprs[i]);
    }
  }

  // Page 4: résumé continued, remarks as rich text.
  void BuildRemarksPage() {
    f_.AddGridPage();
    TRptCustomGrid& p4 = *f_.GridPage(3);
    p4.Clear();
    Label(p4, Rect(100, 100, 2000, 200), "简历（续）", 12, true);
    Memo(p4, Rect(100, 200, 2000, 1400), "A01__A0195");
    Label(p4, Rect(100, 1450, 2000, 1550), "备注", 12, true);
    Field(p4, Rect(100, 1550, 2000, 2700), "A01__A0197");
    Footer(p4);
  }

  TFullReport& r_;
  TFullReportForm& f_;
};

}  // namespace

namespace {
std::string BuildSampleDataSheet(TRootDB& db) {
  auto report = NewSampleReport<TFullReport>(db, 200, kFormName, db.Root()->AliasName());
  TFormBuilder(*report).Build();
  return SampleReportBytes(*report);
}
}  // namespace

std::string BuildSampleDataSheetStream() {
  TRootDB db;
  OpenSampleTree(db);
  return BuildSampleDataSheet(db);
}

void WriteSampleDataSheet(TSampleContext& ctx, const std::string& stream) {
  TKXClientDataSet ds;
  ds.SetDialogs(ctx.MessageBoxes);
  std::string keys;
  for (const auto& c : ctx.SystemColumns("L_Report")) {
    ds.FieldDefs().Add(c.Name, c.Type, c.Size, c.Key);
    if (c.Key) keys += (keys.empty() ? "" : ";") + c.Name;
  }
  if (!keys.empty()) ds.IndexDefs().Add("PK_L_Report", keys, ixPrimary | ixUnique);
  ds.CreateDataSet();
  ds.Append();
  ds.FieldByName("ReportName")->SetAsString(kFormName);
  ds.FieldByName("ReportType")->SetAsInteger(200);
  static_cast<TBlobField*>(ds.FieldByName("ReportFormat"))->SetAsBytes(stream);
  ds.FieldByName("DBID")->SetAsString("RYXX");
  ds.FieldByName("DataSet")->SetAsString("基本情况");
  ds.FieldByName("DataSheetShow")->SetAsBoolean(true);
  ds.FieldByName("Show")->SetAsBoolean(true);
  ds.Post();
  ds.MergeChangeLog();
  ds.SetFileEnv(*ctx.Env);
  ds.SaveToFile(ctx.Target + "LCLSys/L_Report");
}
