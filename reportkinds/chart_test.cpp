// The chart model over the sample's annual appraisals (年度考核, five years: results 1, 2, 2,
// 1, 2 in 2021 to 2025): the point kinds, the overflow of a ratio, the one-series pages,
// the point streams, and a bar and a pie page drawn on our canvas.
#include "reportkinds/chart.h"

#include <gtest/gtest.h>

#include <limits>
#include <variant>

#include "base/drawing.h"
#include "base/exception.h"
#include "data/dbtree.h"
#include "data/dbtreeexpr.h"
#include "expr/exprsqlreg.h"
#include "db/dataset.h"
#include "tools/sample/samplefixture.h"

namespace {

using namespace reportkinds;

// The head is written by hand in the order LoadHeader reads it: the signature word, the database
// id, the dataset alias.
TEST(ChartHead, SignatureAndDataSource) {
  TMemoryStream s;
  s.WriteU16(0x9090);
  WriteStreamString(s, "RYXX");
  WriteStreamString(s, "年度考核");
  s.SetPosition(0);
  TEasyChart chart;
  chart.LoadHeader(s);
  EXPECT_EQ(chart.DataSource.DatabaseID, "RYXX");
  EXPECT_EQ(chart.DataSource.DataSetAlias, "年度考核");
  // Read in either byte order these two bytes give a word other than 0x9090, so LoadHeader stops
  // at the signature. The stream holds no strings for it to go on with.
  TMemoryStream bad(std::string("\x91\x90", 2));
  TEasyChart other;
  try {
    other.LoadHeader(bad);
    ADD_FAILURE();
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "非法的图表标识");
  }
  // LoadHeader raises before it assigns DataSource, so the field keeps its constructed empty
  // value.
  EXPECT_EQ(other.DataSource.DatabaseID, "");
}

TEST(ChartModel, RegistersAssignmentAndOneSeriesPages) {
  EXPECT_EQ(ChartPointClassNames().size(), 8u);
  EXPECT_EQ(ChartPointClassNames()[1], "TMaxPoint");
  EXPECT_EQ(ChartPageClassNames()[4], "TPieChartPage");
  TEasyChart chart, another;
  auto sum = MakeChartPoint("TSumPoint", &chart);
  ASSERT_NE(sum, nullptr);
  EXPECT_EQ(sum->Caption, "合计点");
  EXPECT_EQ(sum->Color, 255);
  // Before a calculation Value only gives the point some height to draw, so the test pins its
  // range and no exact number.
  EXPECT_GE(sum->Value, 0);
  EXPECT_LT(sum->Value, 200);
  EXPECT_EQ(MakeChartPoint("TNoPoint", &chart), nullptr);
  // Each row differs from sum in one respect only, first the kind and then the owning chart, so
  // the message shows which check refused it.
  struct {
    const char* kind;
    const TEasyChart* owner;
    const char* error;
  } cases[] = {
      {"TCountPoint", &chart, "类型不同，不能赋值"},
      {"TSumPoint", &another, "所属图表不同，不能赋值"},
  };
  for (const auto& c : cases) {
    auto p = MakeChartPoint(c.kind, c.owner);
    try {
      sum->Assign(p.get());
      ADD_FAILURE() << c.kind;
    } catch (const std::exception& e) {
      EXPECT_STREQ(e.what(), c.error);
    }
  }
  EXPECT_THROW(sum->Assign(nullptr), Exception);
  // The same kind and the same chart pass both checks of Assign. Its own texts are still empty, so
  // Equals can hold only if Assign copied them.
  auto copy = MakeChartPoint("TSumPoint", &chart);
  sum->ValueExpr = "A15__A1521";
  sum->Condition = "A15__A1517='2'";
  sum->Caption = "良好年度合计";
  copy->Assign(sum.get());
  EXPECT_TRUE(copy->Equals(*sum));

  // streams: the value expression of a sum comes first
  for (const char* kind : {"TSumPoint", "TCountRatioPoint", "TRatioPoint", "TSumRatioPoint", "TMinPoint"}) {
    // Every text gets a different value, so two fields swapped between saving and loading would
    // change the bytes of the second save.
    auto p = MakeChartPoint(kind, &chart);
    p->Condition = "C";
    p->ValueExpr = "V";
    p->NumeratorCondition = "N";
    p->DenominatorCondition = "D";
    p->NumeratorValueExpr = "NV";
    p->DenominatorValueExpr = "DV";
    p->Value = 12.5;
    TMemoryStream s;
    p->SaveToStream(s);
    s.SetPosition(0);
    auto back = MakeChartPoint(kind, &chart);
    back->LoadFromStream(s);
    // Loading has to use up exactly what was saved. Bytes left over would shift whatever is stored
    // behind the point.
    EXPECT_EQ(s.Remaining(), 0) << kind;
    TMemoryStream again;
    back->SaveToStream(again);
    EXPECT_EQ(again.Bytes(), s.Bytes()) << kind;
    EXPECT_EQ(back->Value, 12.5);
  }
  TMemoryStream s;
  sum->SaveToStream(s);
  // The length comes first as four bytes, low byte first: 0A 00 00 00 is 10, the length of
  // A15__A1521, and 4 + 10 makes 14. The literal needs its explicit size because it contains zero
  // bytes.
  EXPECT_EQ(s.Bytes().substr(0, 14), std::string("\x0a\0\0\0A15__A1521", 14));
  // a stored value that is no number is damage: the axes are measured from the values
  for (double bad : {std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::infinity()}) {
    // Saving stands outside the try: it takes the bad value without complaint, and the refusal is
    // expected from LoadFromStream alone.
    auto p = MakeChartPoint("TSumPoint", &chart);
    p->Value = bad;
    TMemoryStream damaged;
    p->SaveToStream(damaged);
    damaged.SetPosition(0);
    auto back = MakeChartPoint("TSumPoint", &chart);
    try {
      back->LoadFromStream(damaged);
      ADD_FAILURE() << bad;
    } catch (const Exception& e) {
      // rfind with position 0 matches only at the start of the message, so the text after this
      // prefix is free to vary.
      EXPECT_EQ(std::string(e.what()).rfind("报表格式错误：图表点的值", 0), 0u) << e.what();
    }
  }

  TChartPages pages(&chart);
  // Pie and Area must refuse the second entry. Bar runs last as the counter-case that accepts it.
  for (TChartPageKind k : {TChartPageKind::Pie, TChartPageKind::Area, TChartPageKind::Bar}) {
    TChartPage& page = pages.Add(k);
    page.AddSeries(std::make_unique<TChartSeriesEntry>());
    if (k == TChartPageKind::Bar) {
      EXPECT_NO_THROW(page.AddSeries(std::make_unique<TChartSeriesEntry>()));
      continue;
    }
    try {
      page.AddSeries(std::make_unique<TChartSeriesEntry>());
      ADD_FAILURE();
    } catch (const std::exception& e) {
      EXPECT_STREQ(e.what(), "不能加入");
    }
    // The refused entry must not have been appended before the error was raised.
    EXPECT_EQ(page.Series().size(), 1u);
  }
  // Three pages were added, with indexes 0 to 2, so 3 is the first index out of range.
  EXPECT_THROW(pages.GetPage(3), Exception);
  // accumulating before the expressions are compiled
  try {
    // Nothing in this test calls Prepare on sum, so its texts were never compiled although both
    // are set.
    sum->Accumulate();
    ADD_FAILURE();
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "未建立计算用的表达式");
  }
}

// Opens the sample's dataset tree for each test and keeps the appraisal node at hand. The node is
// looked up in db's tree and not owned here; the points made by Add belong to their series entry
// and refer to chart.
class SampleChart : public sample_test::SampleFolder {
 protected:
  // The order matters: the tree is opened after the supplier has started, and the alias can be
  // found only in an opened tree.
  void SetUp() override {
    SampleFolder::SetUp();
    StartSupplier();
    OpenSampleTree(db);
    node = db.Root()->FindByAlias("年度考核");
  }
  // Returns a reference to the point so a test can set the ratio texts or the colour. It stays
  // valid when later calls grow Points, because the vector holds pointers and the point itself
  // does not move.
  TChartPoint& Add(TChartSeriesEntry& s, const char* kind, const char* caption, const char* cond = "",
                   const char* value = "") {
    // kind has to be a registered class name, as MakeChartPoint gives nullptr for any other.
    s.Points.push_back(MakeChartPoint(kind, &chart));
    TChartPoint& p = *s.Points.back();
    p.Caption = caption;
    p.Condition = cond;
    p.ValueExpr = value;
    return p;
  }
  TRootDB db;
  TClientDS* node = nullptr;
  TEasyChart chart;
};

// Covers the aggregate kinds over the same five records, with empty conditions, a condition
// without matches and ratios with an empty side.
TEST_F(SampleChart, PointsOverTheAppraisals) {
  TChartPage page(TChartPageKind::Bar, &chart);
  TChartSeriesEntry& s = page.AddSeries(std::make_unique<TChartSeriesEntry>());
  Add(s, "TCountPoint", "称职", "A15__A1517='1'");
  Add(s, "TCountPoint", "全部");
  Add(s, "TSumPoint", "良好年度合计", "A15__A1517='2'", "A15__A1521");
  Add(s, "TAveragePoint", "平均年度", "", "A15__A1521");
  Add(s, "TMaxPoint", "最近年度", "", "A15__A1521");
  Add(s, "TMinPoint", "最早年度", "", "A15__A1521");
  Add(s, "TMaxPoint", "没有记录", "A15__A1517='9'", "A15__A1521");
  // The denominator condition stays empty and so takes all five records: 2 x 100 / 5 = 40.
  TChartPoint& ratio = Add(s, "TCountRatioPoint", "称职比例");
  ratio.NumeratorCondition = "A15__A1517='1'";
  // Both sides count 0 records. The zero numerator decides, so the result is 0 and not an
  // overflow.
  TChartPoint& none = Add(s, "TCountRatioPoint", "空比例");
  none.NumeratorCondition = "A15__A1517='9'";
  none.DenominatorCondition = ".F.";
  // ValueExpr serves both sums here. The numerator takes 2024 + 2025 = 4049, the denominator all
  // years, 10115, which gives about 40.03.
  TChartPoint& sumRatio = Add(s, "TSumRatioPoint", "年度比例", "", "A15__A1521");
  sumRatio.NumeratorCondition = "A15__A1521>=2024";
  page.Calculate(node);
  // In the order of the Add calls. The average is 10115 / 5 = 2023, and the maximum without a
  // matching record is 0.
  const double want[] = {2, 5, 2022 + 2023 + 2025, 2023, 2025, 2021, 0, 40, 0, (2024.0 + 2025) * 100 / 10115};
  for (std::size_t i = 0; i < s.Points.size(); ++i) {
    EXPECT_DOUBLE_EQ(s.Points[i]->Value, want[i]) << s.Points[i]->Caption;
    EXPECT_TRUE(s.Points[i]->Calculated);
  }
  // numerator records over no denominator record
  TChartPage overflow(TChartPageKind::Bar, &chart);
  TChartSeriesEntry& o = overflow.AddSeries(std::make_unique<TChartSeriesEntry>());
  // Two records meet the numerator condition and none the denominator, so Finish cannot give a
  // ratio.
  TChartPoint& bad = Add(o, "TCountRatioPoint", "溢出");
  bad.NumeratorCondition = "A15__A1517='1'";
  bad.DenominatorCondition = ".F.";
  try {
    overflow.Calculate(node);
    ADD_FAILURE();
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "计算溢出");
  }
  // the dataset stays where it was
  EXPECT_FALSE(node->GetDataSet()->Eof());
}

// The bar after each text lets a search for "2|" match only where a text ends, not a 2 in the
// middle of another one.
std::string AllTexts(const TDrawing& d) {
  std::string s;
  for (const auto& c : d.Commands())
    if (auto* t = std::get_if<TDrawing::Text>(&c)) s += t->text + "|";
  return s;
}

// Counts the recorded commands of type T; holds_alternative adds 0 or 1 for each.
template <class T>
int Count(const TDrawing& d) {
  int n = 0;
  for (const auto& c : d.Commands()) n += std::holds_alternative<T>(c);
  return n;
}

TEST_F(SampleChart, BarAndPiePagesOfTheSampleAreDrawn) {
  TChartPages pages(&chart);
  TChartPage& bar = pages.Add(TChartPageKind::Bar);
  bar.Title = "年度考核结果";
  bar.Foot = "示例";
  TChartSeriesEntry& s = bar.AddSeries(std::make_unique<TChartSeriesEntry>());
  // The sample gives this point 2 and the next one 3; the marks and the bar heights checked below
  // follow from these.
  Add(s, "TCountPoint", "称职", "A15__A1517='1'").Color = 0x0000FF;
  Add(s, "TCountPoint", "良好", "A15__A1517='2'").Color = 0x00FF00;
  bar.Calculate(node);
  TChartPage& pie = pages.Add(TChartPageKind::Pie);
  TChartSeriesEntry& ps = pie.AddSeries(std::make_unique<TChartSeriesEntry>());
  Add(ps, "TCountPoint", "称职", "A15__A1517='1'");
  Add(ps, "TCountPoint", "良好", "A15__A1517='2'");
  pie.Calculate(node);

  TDrawing d;
  TMetafileCanvas canvas(d, 1500, 1000);
  DrawChartPage(canvas, pages.GetPage(0), Rect(0, 0, 1500, 1000));
  const std::string texts = AllTexts(d);
  for (const char* t : {"年度考核结果", "示例", "2", "3", "称职", "良好"})
    EXPECT_NE(texts.find(std::string(t) + "|"), std::string::npos) << t << " in " << texts;
  // two bars, the second half as high again as the first
  std::vector<TDevRect> bars;
  // Keeps the order of drawing, which the checks below take to be the order of the points.
  for (const auto& c : d.Commands())
    if (auto* r = std::get_if<TDrawing::Rectangle>(&c)) bars.push_back(r->rect);
  ASSERT_EQ(bars.size(), 2u);
  // Bottom minus Top is the height, as y grows downwards. The values 2 and 3 give 1.5 only when
  // the bars rise from 0; the tolerance leaves room for rounding to device units.
  const double h1 = bars[0].Bottom - bars[0].Top, h2 = bars[1].Bottom - bars[1].Top;
  EXPECT_NEAR(h2 / h1, 1.5, 0.02);
  EXPECT_LT(bars[0].Right, bars[1].Left);

  TDrawing p;
  TMetafileCanvas pc(p, 1000, 1000);
  DrawChartPage(pc, pages.GetPage(1), Rect(0, 0, 1000, 1000));
  // One polygon is expected for each of the two non-zero points.
  EXPECT_EQ(Count<TDrawing::Polygon>(p), 2);  // two slices
  EXPECT_NE(AllTexts(p).find("图表|"), std::string::npos);
}

TEST_F(SampleChart, PointsTranslateToTheServersAggregatesInBothDialects) {
  // the texts a server supplier would run (the tree's expressions under a server's kind):
  // kind 4 writes IF expressions, the others CASE
  static TExprFixedEnvironment server;
  server.Kind = 5;
  // Being static, the context and its environment outlive the fixture, so db holds no dangling
  // pointer when a failed ASSERT leaves the test before the context is taken off again.
  static TExprContext context;
  context.Environment = &server;
  db.SetExprContext(&context);
  TChartPage page(TChartPageKind::Bar, &chart);
  TChartSeriesEntry& s = page.AddSeries(std::make_unique<TChartSeriesEntry>());
  TChartPoint& sum = Add(s, "TSumPoint", "良好年度合计", "A15__A1517='2'", "A15__A1521");
  TChartPoint& ratio = Add(s, "TCountRatioPoint", "称职比例", "A15__A1521>=2022");
  ratio.NumeratorCondition = "A15__A1517='1'";
  ratio.DenominatorCondition = "A15__A1521>=2022";
  std::string text = "unchanged";
  // GetSQL needs the compiled expressions just as Accumulate does, so it raises before Prepare.
  try {
    TExprToSQLReg reg;
    sum.GetSQL(4, &reg, text);
    ADD_FAILURE();
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "未建立计算用的表达式");
  }
  sum.Prepare(node);
  ratio.Prepare(node);
  // COND1, COND2, SINCE and YEAR stand for translated expressions filled in below. A ratio gives
  // two aggregates, numerator first, parted by a line break. Records outside the condition add 0
  // to a SUM but must be NULL for COUNT, which would count a 0.
  const struct {
    TChartPoint* point;
    int kind;
    const char* want;
  } cases[] = {
      {&sum, 4, "SUM(IF COND2 THEN YEAR ELSE 0 ENDIF)"},
      {&sum, 1, "SUM(CASE WHEN COND2 THEN YEAR ELSE 0 END)"},
      {&ratio, 4, "COUNT(IF COND1 THEN 1 ELSE NULL ENDIF)\r\nCOUNT(IF SINCE THEN 1 ELSE NULL ENDIF)"},
      {&ratio, 2, "COUNT(CASE WHEN COND1 THEN 1 ELSE NULL END)\r\nCOUNT(CASE WHEN SINCE THEN 1 ELSE NULL END)"},
  };
  std::string cond1, cond2, since, year;
  // Translates each expression on its own, so the cases check how GetSQL combines the pieces and
  // not how an expression is translated.
  for (auto [text, out] : {std::pair<const char*, std::string*>{"A15__A1517='1'", &cond1}, {"A15__A1517='2'", &cond2},
                            {"A15__A1521>=2022", &since}, {"A15__A1521", &year}}) {
    TClientDSExpression e(node);
    e.SetText(text);
    TExprToSQLReg reg;
    ASSERT_TRUE(e.GetSQL(*out, &reg)) << text;
  }
  for (const auto& c : cases) {
    std::string want = c.want;
    // Replaces a name until it no longer occurs. This ends only because no translated text
    // contains the name it replaces.
    for (auto [name, value] : {std::pair<std::string, std::string>{"COND1", cond1}, {"COND2", cond2}, {"SINCE", since},
                               {"YEAR", year}})
      for (std::size_t at; (at = want.find(name)) != std::string::npos;) want.replace(at, name.size(), value);
    TExprToSQLReg reg;
    ASSERT_TRUE(c.point->GetSQL(c.kind, &reg, text)) << c.want;
    EXPECT_EQ(text, want);
  }
  // Had the translation come out empty, both sides of the comparisons could still agree; this
  // makes sure the field is really in the text.
  EXPECT_NE(cond1.find("A1517"), std::string::npos) << cond1;
  db.SetExprContext(nullptr);
}

}  // namespace
