// The free-total statistics over the sample's annual appraisals (年度考核, five years:
// results 1, 2, 2, 1, 2 in 2021 to 2025), and over a table of the test's own for the
// batches of the calculation: counts, sums, averages and ratios with their formats, zero
// values, the two dispatcher kinds, shared condition terms, the stream with its flag
// byte, the result store, pages and their output.
#include "reportkinds/freetotal.h"
#include "reportkinds/sumfreetotal.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <tuple>

#include "base/drawing.h"
#include "base/exception.h"
#include "base/testzip.h"
#include "data/dbtree.h"
#include "data/dictedit.h"
#include "data/supplier.h"
#include "data/supplierrequests.h"
#include "data/suppliertables.h"
#include "db/clientdataset.h"
#include "db/field.h"
#include "report/excel.h"
#include "reportkinds/drawntexts_test.h"
#include "reportkinds/runner/runner.h"
#include "tools/sample/sampleparts.h"
#include "tools/sample/samplefixture.h"

namespace {

using namespace reportkinds;

// Turns a throwing call into its message, so a test can compare the text itself. "(no error)" is
// the marker for a call that returned normally; tests that accept whatever message comes compare
// against this marker. Exceptions not derived from std::exception pass through.
std::string MessageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

// Makes a cell 400 wide and 100 high, so cells whose x differs by 400 or whose y differs by 100
// touch without overlapping: (100, 100) is followed by (500, 100) on its right and (100, 200)
// below. The returned pointer is still used after Add, to put a content into the cell.
TCell* AddCell(TRptCustomGrid& g, int x, int y) {
  TCell* c = g.NewCell();
  c->SetBoundsRect(Rect(x, y, x + 400, y + 100));
  c->Background().SetFormat(DefaultBGFormat());
  for (int i = 0; i < 4; ++i) c->Border(i).SetFormat(DefaultLineFormat());
  g.Add(c);
  return c;
}

// Builds a content of class T for the cell and hands its ownership to the cell. The raw pointer is
// taken before the move, because the unique_ptr is empty afterwards; it is for looking at the
// content, not for deleting it.
template <class T>
T* Put(TCell* cell) {
  auto content = std::make_unique<T>(cell);
  T* p = content.get();
  cell->AdoptContent(std::move(content));
  return p;
}

// Fixture with the sample's data opened and a bound report of one blank page. SetUp's order
// matters: the supplier starts before the tree is opened, and the tree is open before NewReport
// takes its root.
class FreeTotal : public sample_test::SampleFolder {
 protected:
  void SetUp() override {
    SampleFolder::SetUp();
    StartSupplier();
    OpenSampleTree(db);
    node = db.Root()->FindByAlias("年度考核");
    report = NewReport();
    page = &Form().Pages().AddPage();
  }
  void TearDown() override {
    // The report is bound to the sample's tree, so it is released while the sample is still set
    // up.
    report.reset();
    SampleFolder::TearDown();
  }
  TFreeTotalReportForm& Form() { return report->FreeTotalForm(); }
  // A report over 年度考核 as the runner binds it: the tree's root, the node by its alias.
  std::unique_ptr<TFreeTotalReport> NewReport() {
    // the kinds' classes, which the stored reports are read back with (as the runner reads them)
    static const TReportClassRegister classes = ReportKindClasses();
    auto r = TEasyReport::Create<TFreeTotalReport>(2100, 2970);
    // The register is passed by address, which is why it is a static and not a local of this call:
    // it has to outlive the reports that refer to it.
    r->SetClassRegister(&classes);
    r->DataSource().DatabaseName = db.DBName();
    r->DataSource().DataSetName = "年度考核";
    r->DataSource().SetClientDS(db.Root());
    // Comes last, after the database name, the alias and the root that the binding works from.
    r->DataSource().Rebind();
    return r;
  }
  // Puts a statistic of class T into a cell of its own on the first page. The default position
  // suits tests with one statistic; several on a page need different positions.
  template <class T>
  T* Stat(int x = 100, int y = 100) {
    return Put<T>(AddCell(*page, x, y));
  }
  // Runs a whole calculation in one go. ASSERT_TRUE leaves this helper but not the calling test,
  // so after a failure here the test's own expectations still run. An exception from Run is not
  // caught and fails the test.
  void Calculate() {
    TFreeTotalCalculation calc(Form());
    calc.Run();
    ASSERT_TRUE(Form().Calculated);
  }
  TRootDB db;
  TClientDS* node = nullptr;
  // Declared after db, so that even without TearDown it would be destroyed before the tree it is
  // bound to.
  std::unique_ptr<TFreeTotalReport> report;
  TRptCustomGrid* page = nullptr;
};

// The expected values follow from the five records: result 1 in 2021 and 2024 gives 2, result 2 in
// the other three years gives 3, the years add up to 10115, and 10115 / 5 is 2023.
TEST_F(FreeTotal, CountsSumsAveragesAndRatiosOverTheAppraisals) {
  auto* excellent = Stat<TFreeTotalCountContent>(100, 100);
  excellent->SetCountExpr("A15__A1517 = '1'");
  auto* fit = Stat<TFreeTotalCountContent>(500, 100);
  fit->SetCountExpr("A15__A1517 = '2'");
  auto* years = Stat<TFreeTotalSumContent>(900, 100);
  years->SetSumExpr("A15__A1521");
  auto* average = Stat<TFreeTotalAverageContent>(100, 200);
  average->SetAverageExpr("A15__A1521");
  average->SetFilterExpr("A15__A1521 > 0");
  auto* rate = Stat<TFreeTotalRateContent>(500, 200);
  rate->SetTotalCondition("A15__A1521 > 0");
  rate->SetNumeratorCondition("A15__A1517 = '1'");
  rate->SetWeightExpr("1");
  // %f stands for the value and %% for a literal percent sign. Two of five records are in the
  // numerator, so 0.4 comes out as "40.00%", with two decimals.
  rate->SetCaption("%f%%");
  auto* third = Stat<TFreeTotalAverageContent>(900, 200);
  // A value without a finite decimal form, averaged over the three records with result 2. With no
  // caption set, the text shows 15 significant digits.
  third->SetAverageExpr("1.0 / 3");
  third->SetFilterExpr("A15__A1517 = '2'");
  auto* quarter = Stat<TFreeTotalRateTwoContent>(100, 300);
  quarter->SetNumeratorExpr("1");
  quarter->SetDenominatorExpr("4");
  quarter->SetCaption("%f%%");
  auto* none = Stat<TFreeTotalAverageContent>(500, 300);
  none->SetAverageExpr("A15__A1521");
  none->SetFilterExpr("A15__A1517 = '9'");
  // The caption matters for a zero: with "%f" it prints as "0.00", while the ratio below, which
  // has no caption, prints "0".
  none->SetCaption("%f");
  auto* empty = Stat<TFreeTotalRateContent>(900, 300);
  empty->SetTotalCondition("A15__A1517 = '9'");
  empty->SetNumeratorCondition("A15__A1517 = '9'");
  empty->SetWeightExpr("1");
  Calculate();

  EXPECT_EQ(excellent->GetResultText(0), "2");
  EXPECT_EQ(fit->GetResultText(0), "3");
  EXPECT_EQ(years->GetResultText(0), "10115");
  EXPECT_EQ(average->GetResultText(0), "2023");
  EXPECT_EQ(rate->GetResultText(0), "40.00%");
  EXPECT_EQ(third->GetResultText(0), "0.333333333333333");
  EXPECT_EQ(quarter->GetResultText(0), "25.00%");
  // no record passes the filter, a zero denominator: 0, printed empty unless zero values are wanted
  EXPECT_EQ(none->GetResultText(0), "");
  EXPECT_EQ(empty->GetResultText(0), "");
  // Set after the calculation and effective at once: the switch is consulted when the text is
  // made, so the results need no second run.
  report->OutputZeroValues = true;
  EXPECT_EQ(none->GetResultText(0), "0.00");
  EXPECT_EQ(empty->GetResultText(0), "0");

  // the pages show the results; the design view the placeholders
  TDrawing d;
  TMetafileCanvas canvas(d, 2100, 2970);
  Form().PrintPage(canvas, 0, 1, 100);
  // The texts come in the order the cells were added, each followed by a bar. The last two are
  // zeros, visible because OutputZeroValues is still on from above.
  EXPECT_EQ(reportkinds_test::Texts(d), "2|3|10115|2023|40.00%|0.333333333333333|25.00%|0.00|0|");
  TDrawing blank;
  TMetafileCanvas blankCanvas(blank, 2100, 2970);
  // With 0 instead of 1 as the third argument, the same calculated page draws no text at all.
  Form().PrintPage(blankCanvas, 0, 0, 100);
  EXPECT_EQ(reportkinds_test::Texts(blank), "");
  TDrawing design;
  TMetafileCanvas designCanvas(design, 2100, 2970);
  Form().DrawDesign(designCanvas, 0, 100);
  const std::string placeholders = reportkinds_test::Texts(design);
  // Looks for each placeholder separately, so neither their order nor the extra ones of the two
  // empty statistics matter. The ratio shows its weight expression, the second ratio kind its
  // numerator.
  for (const char* p : {"[计数 A15__A1517 = '1']", "[合计 A15__A1521]", "[平均 A15__A1521]", "[比例 1]", "[比例2 1]"})
    EXPECT_NE(placeholders.find(p), std::string::npos) << p << " in " << placeholders;
}

TEST_F(FreeTotal, ExpressionSettersKeepTheOldTextOnAnError) {
  auto* c = Stat<TFreeTotalCountContent>();
  c->SetCountExpr("A15__A1517 = '1'");
  // The expression is valid and its field exists, but it yields a number, which a count cannot use
  // as a condition.
  EXPECT_NE(MessageOf([&] { c->SetCountExpr("A15__A1521 + 1"); }), "(no error)") << "a count takes a condition";
  EXPECT_NE(MessageOf([&] { c->SetCountExpr("A15__NOFIELD = 1"); }), "(no error)");
  EXPECT_EQ(c->CountExpr(), "A15__A1517 = '1'");
  // A row count below one is raised to one, so row 0 exists even when there is no dispatcher.
  c->SetRowCount(0);
  EXPECT_EQ(c->RowCount(), 1);
}

// Rows are created in the order their values are first met: 2021 has result 1 and becomes row 0,
// 2022 has result 2 and becomes row 1. The sums are then 2021 + 2024 = 4045 and 2022 + 2023 + 2025
// = 6070.
TEST_F(FreeTotal, FieldDispatchersDoubleThePagesOneRowPerResult) {
  // A second, blank table page, so that the page count tells table pages and result rows apart.
  Form().Pages().AddPage();
  Put<TRecordDispatchTitleContent>(AddCell(*page, 100, 500));
  auto* all = Stat<TFreeTotalCountContent>(100, 100);
  all->SetCountExpr("A15__A1521 > 0");
  auto* sum = Stat<TFreeTotalSumContent>(500, 100);
  sum->SetSumExpr("A15__A1521");
  auto list = std::make_unique<TFieldDispatches>(report.get());
  list->SetFieldNames("A15__A1517");
  list->SetTitleExpr("'结果' + A15__A1517");
  Form().SetDispatches(std::move(list));
  // The list has no rows before the calculation, and the form then counts its table pages once.
  EXPECT_EQ(Form().OutputPageCount(), 2);
  Calculate();
  ASSERT_EQ(Form().RowCount(), 2);
  EXPECT_EQ(Form().OutputPageCount(), 4) << "two table pages for each of the two results";
  EXPECT_EQ(Form().Dispatches()->GetItem(0).Title(), "结果1");
  EXPECT_EQ(Form().Dispatches()->GetItem(1).Title(), "结果2");
  EXPECT_EQ(all->GetResultText(0), "2");
  EXPECT_EQ(all->GetResultText(1), "3");
  EXPECT_EQ(sum->GetResultText(0), "4045");
  // output page 3 (from 0: 2) is table page 0 of row 1
  TDrawing d;
  TMetafileCanvas canvas(d, 2100, 2970);
  // Output pages run through the table pages of one row before the next row: index 2 is row 1 * 2
  // table pages + page 0. The dispatcher title comes first because its cell was added first.
  Form().PrintPage(canvas, 2, 1, 100);
  EXPECT_EQ(reportkinds_test::Texts(d), "结果2|3|6070|");

  // stored: only the field names and the title; reloading gives an empty list
  TMemoryStream s;
  report->SaveToStream(s);
  auto again = NewReport();
  // Writing leaves the position at the end of the stream, so it is rewound before reading.
  s.SetPosition(0);
  again->LoadFromStream(s);
  // The cast checks that the stream restored the right kind of list, not just some list.
  auto* loaded = dynamic_cast<TFieldDispatches*>(again->FreeTotalForm().Dispatches());
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->Count(), 0);
  EXPECT_EQ(loaded->FieldNames(), "A15__A1517");
  EXPECT_EQ(loaded->TitleExpr(), "'结果' + A15__A1517");
}

// Expression dispatchers test each record against every condition, so their rows may overlap,
// unlike the rows of a field dispatcher. 2023 to 2025 give 3, 2021 and 2024 give 2, and no year
// lies before 2000, so that row's zero prints empty.
TEST_F(FreeTotal, ExpressionDispatchersAndAConditionThatDoesNotCompile) {
  auto* all = Stat<TFreeTotalCountContent>();
  all->SetCountExpr("A15__A1521 > 0");
  auto list = std::make_unique<TExprDispatches>(report.get());
  const std::pair<const char*, const char*> conditions[] = {
      {"近三年", "A15__A1521 >= 2023"}, {"优秀", "A15__A1517 = '1'"}, {"无", "A15__A1521 < 2000"}};
  for (auto [title, condition] : conditions) {
    auto d = list->NewItem();
    d->SetTitle(title);
    // NewItem returns the item by its base class, which has the title but not the condition; the
    // list is a TExprDispatches, so the downcast fits.
    static_cast<TExprDispatchor&>(*d).SetCondition(condition);
    list->Add(std::move(d));
  }
  // Taken before the move, since the form owns the list from the next line on; the pointer stays
  // good as long as the form keeps this list.
  TExprDispatches* kept = list.get();
  Form().SetDispatches(std::move(list));
  Calculate();
  // 2024 is both recent and excellent: it counts in both rows; none falls in the third
  EXPECT_EQ(all->GetResultText(0), "3");
  EXPECT_EQ(all->GetResultText(1), "2");
  EXPECT_EQ(all->GetResultText(2), "");

  // index checks of the list
  EXPECT_EQ(MessageOf([&] { kept->GetItem(-1); }), "下标不能小于0");
  EXPECT_EQ(MessageOf([&] { kept->GetItem(3); }), "下标3超界");
  EXPECT_EQ(kept->IndexOfTitle("优秀"), 1);

  // a condition that does not compile is stored, and stops the next calculation with its
  // message instead of leaving its row at zero
  kept->Item(2).SetCondition("A15__A1521 <");
  EXPECT_EQ(kept->Item(2).Condition(), "A15__A1521 <");
  TFreeTotalCalculation calc(Form());
  const std::string message = MessageOf([&] { calc.Run(); });
  // rfind with position 0 tests for a prefix; the compiler's own message follows it and is left
  // open here. The prefix names the dispatcher by its title.
  EXPECT_EQ(message.rfind("记录分派器“无”的条件有错误：", 0), 0u) << message;
  // The flag was true after the first calculation, so the failed run has also cleared it: old
  // results do not pass for current ones.
  EXPECT_FALSE(Form().Calculated);
}

// Conditions are split at .AND. into terms, and equal terms are kept once. The five terms written
// here reduce to three: the year test and the two result tests.
TEST_F(FreeTotal, ASharedConditionTermIsEvaluatedOncePerRecord) {
  auto* a = Stat<TFreeTotalCountContent>(100, 100);
  a->SetCountExpr("A15__A1521 > 2000 .AND. A15__A1517 = '1'");
  auto* b = Stat<TFreeTotalCountContent>(500, 100);
  b->SetCountExpr("A15__A1521 > 2000 .AND. A15__A1517 = '2'");
  auto* c = Stat<TFreeTotalAverageContent>(900, 100);
  c->SetAverageExpr("A15__A1521");
  c->SetFilterExpr("a15__a1521 > 2000");  // the same term in other letter case
  Calculate();
  EXPECT_EQ(a->GetResultText(0), "2");
  EXPECT_EQ(b->GetResultText(0), "3");
  ASSERT_EQ(Form().FactorCount(), 3);
  // The year test is met first and so has index 0. Five records give 5 evaluations; without
  // sharing, the three contents would need 15.
  EXPECT_EQ(Form().Factor(0).Evaluations, 5) << "one evaluation per record for the three contents that share it";
}

TEST_F(FreeTotal, AnEvaluationErrorStopsTheCalculationWithItsMessage) {
  auto* c = Stat<TFreeTotalSumContent>();
  // The divisor is zero for 2023, the third record, so the error arises in the middle of a run,
  // after two records were added without trouble.
  c->SetSumExpr("1 / (A15__A1521 - 2023)");
  TFreeTotalCalculation calc(Form());
  const std::string message = MessageOf([&] { calc.Run(); });
  EXPECT_NE(message, "(no error)");
  EXPECT_FALSE(Form().Calculated);
}

TEST_F(FreeTotal, TheFlagByteCarriesTheDispatcherKindAndTheResultStore) {
  auto* c = Stat<TFreeTotalRateContent>();
  c->SetTotalCondition("A15__A1521 > 0");
  c->SetNumeratorCondition("A15__A1517 = '1'");
  c->SetWeightExpr("1");
  c->SetNumeratorField("A15__A1521");
  EXPECT_EQ(c->NumeratorField(), "") << "without a result store the names are not kept";
  Form().SetHasResultStore(true);
  // The store is now on but has no database yet, so a field name has nothing to be checked against
  // and is refused.
  EXPECT_EQ(MessageOf([&] { c->SetNumeratorField("A15__A1521"); }), "请设置统计结果储存数据库");
  // only a database of the program opens
  EXPECT_EQ(MessageOf([&] { Form().ResultInfo()->SetDatabaseName("../../etc"); }),
            "统计结果储存数据库“../../etc”不是本程序的数据库");
  EXPECT_EQ(MessageOf([&] { Form().ResultInfo()->SetDatabaseName("NODB"); }),
            "统计结果储存数据库“NODB”不是本程序的数据库");
  // The refused names leave no data set behind.
  EXPECT_EQ(Form().ResultInfo()->DataSet(), nullptr);
  Form().ResultInfo()->SetDatabaseName("RYXX");
  ASSERT_NE(Form().ResultInfo()->DataSet(), nullptr);
  // The same field is refused as row number and accepted as report id two lines below: the type
  // decides, integer for the one, string for the other.
  EXPECT_EQ(MessageOf([&] { Form().ResultInfo()->SetRowNoField("A01__A0101"); }), "记录行号储存字段类型必须为整数型");
  EXPECT_EQ(MessageOf([&] { Form().ResultInfo()->SetReportIDField("A01__A0111"); }), "上报标识储存字段类型必须为字符型");
  Form().ResultInfo()->SetReportIDField("A01__A0101");
  // A value other than the default, so that it can be recognised after the round trip through the
  // stream.
  c->SetRowNo(3);

  auto list = std::make_unique<TFieldDispatches>(report.get());
  list->SetFieldNames("A15__A1517");
  list->SetTitleExpr("A15__A1517");
  Form().SetDispatches(std::move(list));
  TMemoryStream s;
  report->SaveToStream(s);
  auto again = NewReport();
  s.SetPosition(0);
  again->LoadFromStream(s);
  TFreeTotalReportForm& f = again->FreeTotalForm();
  ASSERT_TRUE(f.HasResultStore());
  EXPECT_EQ(f.ResultInfo()->DatabaseName(), "RYXX");
  EXPECT_EQ(f.ResultInfo()->ReportIDField(), "A01__A0101");
  ASSERT_EQ(f.StatisticContents().size(), 1u);
  EXPECT_EQ(f.StatisticContents()[0]->RowNo(), 3);
  EXPECT_NE(dynamic_cast<TFieldDispatches*>(f.Dispatches()), nullptr);

  // the flag byte sits after the six integers of the page: kind 3 is refused
  std::string bytes = s.Bytes();
  auto head = NewReport();
  // the form's stream ends the report's; its flag follows the six integers of the page
  TMemoryStream formStream;
  Form().SaveToStream(formStream);
  // The size difference is the offset at which the form's part begins; six integers of four bytes
  // make the 24. This relies on the form writing the same bytes again, so the form must not be
  // changed between the two saves.
  const std::size_t flagAt = bytes.size() - formStream.Bytes().size() + 24;
  // The value written for a field dispatcher list together with a result store. Checking it first
  // makes sure that the byte overwritten below really is the flag.
  ASSERT_EQ(static_cast<std::uint8_t>(bytes[flagAt]), 0x06);
  bytes[flagAt] = 0x03;
  TMemoryStream bad(bytes);
  EXPECT_EQ(MessageOf([&] { head->LoadFromStream(bad); }), "无效记录分派器类型");

  // switching the store off clears the contents' field names
  Form().SetHasResultStore(false);
  EXPECT_EQ(c->NumeratorField(), "");
}

TEST_F(FreeTotal, TheWorkbookHoldsTheResultsOfEveryRow) {
  auto* all = Stat<TFreeTotalCountContent>();
  all->SetCountExpr("A15__A1521 > 0");
  auto list = std::make_unique<TFieldDispatches>(report.get());
  list->SetFieldNames("A15__A1517");
  list->SetTitleExpr("A15__A1517");
  Form().SetDispatches(std::move(list));
  Calculate();
  const std::string file = dir + "freetotal.xlsx";
  TOutToExcel excel{DefaultFileEnv()};
  // One table page and two result rows make two output pages, and each gets a sheet of its own. A
  // page is flushed before the next one is started.
  for (int p = 0; p < Form().OutputPageCount(); ++p) {
    TOutToExcelPage& sheet = excel.NewPage();
    Form().ExportPage(sheet, p, 1);
    excel.FlushPage();
  }
  excel.SaveAs(file);
  ASSERT_TRUE(std::filesystem::exists(file));
  // Cell values may stand in the shared strings or in the sheets themselves, so both are joined
  // and searched together. The angle brackets in the searches make sure the whole value matches,
  // not a digit inside a longer number.
  std::string sheets = ZipMember(file, "xl/sharedStrings.xml");
  for (int i = 1; i <= 2; ++i) sheets += ZipMember(file, "xl/worksheets/sheet" + std::to_string(i) + ".xml");
  EXPECT_NE(ZipMember(file, "xl/worksheets/sheet2.xml"), "") << "one sheet per row";
  EXPECT_NE(sheets.find(">2<"), std::string::npos);
  EXPECT_NE(sheets.find(">3<"), std::string::npos);
}

// One statistic kind as the result store sees it: its results of a row in the order
// GetResultFields names their fields.
struct TStoreKind {
  const char* kind;
  std::function<TBaseFreeTotalContent*(TCell*)> create;
  // field is an index into fields: 0 for the first result, 1 for the second where the kind has
  // one.
  std::function<void(TBaseFreeTotalContent&, int field, const std::string& name)> nameField;
  std::function<std::vector<double>(TBaseFreeTotalContent&, int row)> results;
  std::function<void(TBaseFreeTotalContent&, int row, const std::vector<double>&)> setResults;
  std::vector<std::string> fields;  // the store fields of the results, in that order
  std::vector<double> values;       // row 0's results
};

// A cast to a reference throws std::bad_cast on a wrong class, so a mismatch fails the test
// instead of giving a null pointer.
template <class T>
T& As(TBaseFreeTotalContent& c) {
  return dynamic_cast<T&>(c);
}

// Count and sum keep one result per row and share a maker, as do the two ratios with their
// numerator and denominator. The average is written out because it pairs a sum with a whole-number
// count. The values are exactly representable in binary, so the tests can compare them with ==.
std::vector<TStoreKind> StoreKinds() {
  using Count = TFreeTotalCountContent;
  using Sum = TFreeTotalSumContent;
  using Average = TFreeTotalAverageContent;
  using Rate = TFreeTotalRateContent;
  using RateTwo = TFreeTotalRateTwoContent;
  // The tag carries no data; it only passes the class into the generic lambda, which reads it back
  // through decltype. The inner lambdas capture nothing, so they remain valid after this function
  // returns.
  auto one = [](auto tag, const char* kind, double value) {
    using T = typename decltype(tag)::type;
    return TStoreKind{
        kind,
        [](TCell* cell) -> TBaseFreeTotalContent* { return Put<T>(cell); },
        [](TBaseFreeTotalContent& c, int, const std::string& name) { As<T>(c).SetResultField(name); },
        [](TBaseFreeTotalContent& c, int row) { return std::vector<double>{As<T>(c).Results.at(row)}; },
        [](TBaseFreeTotalContent& c, int row, const std::vector<double>& v) { As<T>(c).Results.at(row) = v[0]; },
        {"TJ01__V1"},
        {value}};
  };
  auto ratio = [](auto tag, const char* kind) {
    using T = typename decltype(tag)::type;
    return TStoreKind{
        kind,
        [](TCell* cell) -> TBaseFreeTotalContent* { return Put<T>(cell); },
        [](TBaseFreeTotalContent& c, int i, const std::string& name) {
          i == 0 ? As<T>(c).SetNumeratorField(name) : As<T>(c).SetDenominatorField(name);
        },
        [](TBaseFreeTotalContent& c, int row) {
          return std::vector<double>{As<T>(c).Numerators.at(row), As<T>(c).Denominators.at(row)};
        },
        [](TBaseFreeTotalContent& c, int row, const std::vector<double>& v) {
          As<T>(c).Numerators.at(row) = v[0];
          As<T>(c).Denominators.at(row) = v[1];
        },
        {"TJ01__V1", "TJ01__V2"},
        {1.5, 6.25}};
  };
  return {
      one(std::type_identity<Count>{}, "count", 7),
      one(std::type_identity<Sum>{}, "sum", 2.5),
      TStoreKind{
          "average",
          [](TCell* cell) -> TBaseFreeTotalContent* { return Put<Average>(cell); },
          [](TBaseFreeTotalContent& c, int i, const std::string& name) {
            i == 0 ? As<Average>(c).SetValueField(name) : As<Average>(c).SetCountField(name);
          },
          [](TBaseFreeTotalContent& c, int row) {
            return std::vector<double>{As<Average>(c).Sums.at(row), double(As<Average>(c).Counts.at(row))};
          },
          [](TBaseFreeTotalContent& c, int row, const std::vector<double>& v) {
            As<Average>(c).Sums.at(row) = v[0];
            // The count travels as a double in the common vector and is turned back here; the
            // numbers used, such as 3 and 31, survive this exactly.
            As<Average>(c).Counts.at(row) = static_cast<std::int32_t>(v[1]);
          },
          {"TJ01__V1", "TJ01__N"},
          {7.5, 3}},
      ratio(std::type_identity<Rate>{}, "rate"),
      ratio(std::type_identity<RateTwo>{}, "rate two"),
  };
}

// The report with a result store: the database TJJG of the test's own, registered in the
// copy of the sample as the program's databases are (a table described in the dictionary
// and built by the supplier, a row in L_DB, its root node in L_MD). Its root table TJ01
// has the four bookkeeping fields, a whole-number field for counts and two float fields.
class FreeTotalStore : public FreeTotal {
 protected:
  // The steps build on each other: the table is created, the dictionary reloaded to know it, the
  // database and its node registered, and only then is the form's store pointed at the database.
  // The report already exists by then, so the name is looked up when it is set.
  void SetUp() override {
    FreeTotal::SetUp();
    TKXEditDataSetInfo table(startedData->Dictionary());
    table.Table.TableName = "TJ01";
    table.Table.TableTitle = "统计结果";
    const struct {
      const char* name;
      const char* title;
      TFieldType type;
      int size;
    } fields[] = {{"TJ01__ID", "上报标识", ftString, 20},   {"TJ01__ORDER", "分派顺序号", ftInteger, 0},
                  {"TJ01__TITLE", "分派器标题", ftString, 40}, {"TJ01__ROWNO", "记录行号", ftInteger, 0},
                  {"TJ01__N", "数量", ftInteger, 0},          {"TJ01__V1", "数值一", ftFloat, 0},
                  {"TJ01__V2", "数值二", ftFloat, 0}};
    for (const auto& f : fields) {
      TKXFieldInfo info;
      info.FieldName = f.name;
      info.DisplayName = f.title;
      info.FieldType = static_cast<std::uint8_t>(f.type);
      info.FieldSize = f.size;
      // The report id is the table's key field, and the node's IndexFields below names the same
      // field.
      info.IsPKField = std::string(f.name) == "TJ01__ID" ? 1 : 0;
      table.Fields().AddField(info);
    }
    table.CreateAndSave();
    startedData->Dictionary().Reload();
    TBaseSupplyer& s = startedData->Supplier();
    auto databases = s.OpenSystemData(rqEmptySysTable, SystemTableName(s, stDB), "");
    databases->Append();
    databases->FieldByName("DBID")->SetAsString("TJJG");
    databases->FieldByName("DBName")->SetAsString("统计结果");
    databases->FieldByName("Show")->SetAsBoolean(true);
    databases->Post();
    auto nodes = s.OpenSystemData(rqEmptySysTable, SystemTableName(s, stMD), "");
    nodes->Append();
    nodes->FieldByName("DBID")->SetAsString("TJJG");
    nodes->FieldByName("DataSetID")->SetAsInteger(1);
    nodes->FieldByName("ParentID")->SetAsInteger(0);
    nodes->FieldByName("DataSetName")->SetAsString("TJ01");
    nodes->FieldByName("AliasName")->SetAsString("统计结果");
    nodes->FieldByName("IndexFields")->SetAsString("TJ01__ID");
    nodes->Post();

    // Comes before ResultInfo is dereferenced and before any content names a field: names given
    // without a store are dropped.
    Form().SetHasResultStore(true);
    TTotalResultInfo& store = *Form().ResultInfo();
    store.SetDatabaseName("TJJG");
    store.SetReportIDField("TJ01__ID");
    store.SetDispatchOrderField("TJ01__ORDER");
    store.SetDispatcherTitleField("TJ01__TITLE");
    store.SetRowNoField("TJ01__ROWNO");
  }
  // Valid once a database name has been accepted; until then DataSet is null.
  TDataSet& Store() { return *Form().ResultInfo()->DataSet(); }
  // A statistic of that kind in a cell of its own.
  TBaseFreeTotalContent& NewContent(const TStoreKind& k) {
    // Fills rows of four cells: the sixth content, n = 5, goes to column 1 of row 1, at (500,
    // 200). The counter starts at 0 in each test, as gtest builds a new fixture for each.
    const int n = cells_++;
    return *k.create(AddCell(*page, 100 + n % 4 * 400, 100 + n / 4 * 100));
  }

 private:
  int cells_ = 0;
};

// Each kind writes the results of a row into the store's current record, takes them back
// into another row (replacing what that row held) and adds them to it once more.
TEST_F(FreeTotalStore, EachKindSavesLoadsAndAddsItsResultsThroughTheStore) {
  for (const TStoreKind& k : StoreKinds()) {
    SCOPED_TRACE(k.kind);
    TBaseFreeTotalContent& c = NewContent(k);
    for (std::size_t i = 0; i < k.fields.size(); ++i) k.nameField(c, static_cast<int>(i), k.fields[i]);
    c.SetRowNo(2);
    c.SetRowCount(2);
    std::vector<double> other;
    // Makes row 1 differ from row 0 in every value, 7 against 71 for the count, so that a load
    // which changed nothing, or which added, would be noticed.
    for (double v : k.values) other.push_back(v * 10 + 1);
    k.setResults(c, 0, k.values);
    k.setResults(c, 1, other);

    TDataSet& store = Store();
    store.Append();
    store.FieldByName("TJ01__ID")->SetAsString(k.kind);
    store.FieldByName("TJ01__ORDER")->SetAsInteger(1);
    store.FieldByName("TJ01__TITLE")->SetAsString("全部");
    store.FieldByName("TJ01__ROWNO")->SetAsInteger(c.RowNo());
    // SaveResult writes into the record being edited, so it has to stand between Append and Post.
    // The test fills the bookkeeping fields itself.
    c.SaveResult(0);
    store.Post();
    for (std::size_t i = 0; i < k.fields.size(); ++i)
      EXPECT_EQ(store.FieldByName(k.fields[i])->AsFloat(), k.values[i]) << k.fields[i];
    EXPECT_EQ(k.results(c, 1), other) << "saving leaves the rows as they are";

    // Reads the current record, which after Post is still the one just written. The argument is
    // the content's row: saved from row 0, loaded into row 1.
    c.LoadResult(1);
    EXPECT_EQ(k.results(c, 1), k.values);
    // Adds the same record again, so a count of 7 becomes 14, and an average's sum and count
    // become 15 and 6. Row 0 must stay untouched.
    c.AddResult(1);
    std::vector<double> twice;
    for (double v : k.values) twice.push_back(v * 2);
    EXPECT_EQ(k.results(c, 1), twice);
    EXPECT_EQ(k.results(c, 0), k.values);
  }
  // One record for each of the five kinds, all in the same store.
  EXPECT_EQ(Store().RecordCount(), 5);
}

// The fields a content names, with its row number: all of its kind's fields, some of
// them, none.
TEST_F(FreeTotalStore, ResultFieldsAreListedWithTheRowNumberAndCompleteOnlyWhenAllAreNamed) {
  for (const TStoreKind& k : StoreKinds()) {
    for (std::size_t named = 0; named <= k.fields.size(); ++named) {
      SCOPED_TRACE(std::string(k.kind) + " with " + std::to_string(named) + " fields named");
      TBaseFreeTotalContent& c = NewContent(k);
      c.SetRowNo(4);
      // An entry that is there beforehand shows that GetResultFields appends and does not clear
      // the list.
      TResultFieldList expected{{"已有", 9}};
      for (std::size_t i = 0; i < named; ++i) {
        k.nameField(c, static_cast<int>(i), k.fields[i]);
        expected.emplace_back(k.fields[i], 4);
      }
      TResultFieldList list{{"已有", 9}};
      c.GetResultFields(list);
      EXPECT_EQ(list, expected) << "the fields are added to the list";
      EXPECT_EQ(c.HasResultFields(), named == k.fields.size());
    }
  }
  // a ratio with its denominator only named lists that one
  auto* rate = Stat<TFreeTotalRateContent>(100, 900);
  rate->SetDenominatorField("TJ01__V2");
  TResultFieldList list;
  rate->GetResultFields(list);
  // The row number is 0 because none was set on this content.
  EXPECT_EQ(list, (TResultFieldList{{"TJ01__V2", 0}}));
  EXPECT_FALSE(rate->HasResultFields());
}

// A table of the test's own: n rows of T__N (1..n) and T__S ("a" or "b" by turns).
struct TOwnTable {
  std::unique_ptr<TClientDS> node = TClientDS::Create();
  explicit TOwnTable(int n) {
    auto ds = std::make_unique<TKXClientDataSet>();
    ds->FieldDefs().Add("T__N", ftInteger);
    ds->FieldDefs().Add("T__S", ftString, 10);
    ds->CreateDataSet();
    for (int i = 1; i <= n; ++i) ds->AppendRecord({Variant(i), Variant(i % 2 ? "a" : "b")});
    // Makes the appended rows the data set's base data, so they no longer count as pending
    // changes.
    ds->MergeChangeLog();
    TDataSetNode v;
    v.AliasName = "T";
    node->SetNodeValues(v, "");
    node->SetDataSet(std::move(ds));
    node->DataSet()->Open();
    node->SetActive(true);
  }
};

// Progress is reported at the start of a batch with the number of records done so far: 61 records
// make batches of 30, 30 and 1 and the calls 0, 30, 60. Exactly 30 records give one call, so no
// empty batch follows a full one.
TEST(FreeTotalCalculation, BatchesOfThirtyRecordsReportTheirProgress) {
  for (const auto& [records, calls, processed] :
       {std::tuple{61, std::vector<int>{0, 30, 60}, 61}, std::tuple{30, std::vector<int>{0}, 30},
        std::tuple{1, std::vector<int>{0}, 1}}) {
    // Declared before the report, which gets a plain pointer to the node and therefore has to be
    // destroyed first.
    TOwnTable table(records);
    auto report = TEasyReport::Create<TFreeTotalReport>(2100, 2970);
    report->DataSource().SetClientDS(table.node.get());
    TRptCustomGrid& g = report->FreeTotalForm().Pages().AddPage();
    auto* sum = Put<TFreeTotalSumContent>(AddCell(g, 0, 0));
    sum->SetSumExpr("T__N");
    TFreeTotalCalculation calc(report->FreeTotalForm());
    std::vector<int> seen;
    calc.OnProgress = [&](int p) { seen.push_back(p); };
    calc.Start();
    int steps = 0;
    while (calc.Step()) ++steps;
    EXPECT_EQ(seen, calls) << records;
    EXPECT_EQ(calc.Processed, processed);
    EXPECT_TRUE(report->FreeTotalForm().Calculated);
    // The sum of 1 to n: for 61 records 61 * 62 / 2 = 1891, so a record skipped or taken twice at
    // a batch border would show.
    EXPECT_EQ(sum->GetResultValue(0), records * (records + 1) / 2.0);
  }
}

TEST(FreeTotalCalculation, AFieldDispatcherRowAppearsWithItsFirstRecord) {
  TOwnTable table(4);
  auto report = TEasyReport::Create<TFreeTotalReport>(2100, 2970);
  report->DataSource().SetClientDS(table.node.get());
  TRptCustomGrid& g = report->FreeTotalForm().Pages().AddPage();
  auto* sum = Put<TFreeTotalSumContent>(AddCell(g, 0, 0));
  sum->SetSumExpr("T__N");
  auto list = std::make_unique<TFieldDispatches>(report.get());
  list->SetFieldNames("T__S");
  list->SetTitleExpr("T__S");
  report->FreeTotalForm().SetDispatches(std::move(list));
  TFreeTotalCalculation calc(report->FreeTotalForm());
  calc.Start();
  // Goes past the batches and takes a single record, so the growth of the rows can be watched:
  // record 1 opens row "a", record 2 row "b".
  report->FreeTotalForm().CalcStep();
  EXPECT_EQ(report->FreeTotalForm().RowCount(), 1);
  EXPECT_EQ(sum->RowCount(), 1);
  report->FreeTotalForm().CalcStep();
  EXPECT_EQ(sum->RowCount(), 2) << "a new value grows every content before it is added";
  // CalcStep returns true when the records are finished, the reverse of the calculation's Step,
  // which returns true while there is more to do.
  while (!report->FreeTotalForm().CalcStep()) {
  }
  EXPECT_EQ(sum->GetResultText(0), "4");
  EXPECT_EQ(sum->GetResultText(1), "6");
  // a second run starts the rows anew
  calc.Run();
  // Still two rows, and 2 + 4 = 6 for "b"; rows or sums carried over from the first run would give
  // four rows or 12.
  EXPECT_EQ(report->FreeTotalForm().RowCount(), 2);
  EXPECT_EQ(sum->GetResultText(1), "6");
}

}  // namespace
