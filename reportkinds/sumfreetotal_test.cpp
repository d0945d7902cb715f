// The summed free-total report over a results dataset of the test's own: sums per row
// number, columns by dispatcher title in the order they occur, the page mapping, the
// stream with its field checks, and empty data.
#include "reportkinds/sumfreetotal.h"

#include <gtest/gtest.h>

#include "base/drawing.h"
#include "data/dbtree.h"
#include "db/clientdataset.h"
#include "db/field.h"
#include "reportkinds/drawntexts_test.h"
#include "reportkinds/runner/runner.h"

namespace {

using namespace reportkinds;

// The kinds' classes, which the stored reports are read back with (as the runner reads them).
const TReportClassRegister& KindClasses() {
  // Built once and kept until the program ends, because the reports are given a pointer to it.
  static const TReportClassRegister classes = ReportKindClasses();
  return classes;
}

// One row of the results dataset in the order the tests write it: {1, "A", 30, 100, 2} is row
// number 1, title A, numerator 30, denominator 100, count 2.
struct TResultRow {
  int row;
  const char* title;
  double numerator, denominator;
  int count;
};

// The results: R__ROW, R__TITLE, R__ID, R__ORDER, R__NUM, R__DEN, R__CNT.
struct TResults {
  std::unique_ptr<TClientDS> node = TClientDS::Create();
  explicit TResults(std::initializer_list<TResultRow> rows) {
    auto ds = std::make_unique<TKXClientDataSet>();
    ds->FieldDefs().Add("R__ROW", ftInteger);
    ds->FieldDefs().Add("R__TITLE", ftString, 20);
    ds->FieldDefs().Add("R__ID", ftString, 20);
    ds->FieldDefs().Add("R__ORDER", ftInteger);
    ds->FieldDefs().Add("R__NUM", ftFloat);
    ds->FieldDefs().Add("R__DEN", ftFloat);
    ds->FieldDefs().Add("R__CNT", ftInteger);
    ds->CreateDataSet();
    for (const TResultRow& r : rows)
      ds->AppendRecord({Variant(r.row), Variant(r.title), Variant("P1"), Variant(0), Variant(r.numerator),
                        Variant(r.denominator), Variant(r.count)});
    ds->MergeChangeLog();
    TDataSetNode v;
    v.AliasName = "R";
    node->SetNodeValues(v, "");
    node->SetDataSet(std::move(ds));
    node->DataSet()->Open();
    node->SetActive(true);
  }
};

// Adds a bordered cell of 400 by 100 with its top left corner at x, y. The tests place cells 500
// apart across and 200 down, so they do not overlap.
TCell* AddCell(TRptCustomGrid& g, int x, int y) {
  TCell* c = g.NewCell();
  c->SetBoundsRect(Rect(x, y, x + 400, y + 100));
  c->Background().SetFormat(DefaultBGFormat());
  for (int i = 0; i < 4; ++i) c->Border(i).SetFormat(DefaultLineFormat());
  g.Add(c);
  return c;
}

template <class T>
T* Put(TCell* cell) {
  auto content = std::make_unique<T>(cell);
  // The pointer is taken before ownership moves to the cell; it stays usable while the cell keeps
  // this content.
  T* p = content.get();
  cell->AdoptContent(std::move(content));
  return p;
}

// The node is bound before the field names are set, because setting a name checks it against the
// dataset and raises without one. The report identifier and dispatch order fields stay unset.
std::unique_ptr<TSumFreeTotalReport> NewReport(TResults& data) {
  auto r = TEasyReport::Create<TSumFreeTotalReport>(2100, 2970);
  r->DataSource().DataSetName = "R";
  r->DataSource().SetClientDS(data.node.get());
  r->SumForm().ResultInfo().SetRowNoField("R__ROW");
  r->SumForm().ResultInfo().SetDispatcherTitleField("R__TITLE");
  return r;
}

// Returns a fixed text when nothing is raised, so a comparison with an expected message fails if
// the error does not come.
std::string MessageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

// Row number 1 adds up to 50 of 200 with a count of 2, row number 2 to 7 with a count of 5, and
// row number 3 has no rows. There is no dispatcher list, so all totals are in column 0.
TEST(SumFreeTotal, RatesAveragesAndSumsAddTheRowsOfTheirRowNumber) {
  TResults data({{1, "A", 30, 100, 2}, {1, "A", 20, 100, 0}, {2, "A", 7, 0, 5}});
  auto r = NewReport(data);
  TRptCustomGrid& g = r->SumForm().Pages().AddPage();
  auto* rate = Put<TSumFreeTotalRateContent>(AddCell(g, 0, 0));
  rate->SetRowNo(1);
  rate->SetNumeratorField("R__NUM");
  rate->SetDenominatorField("R__DEN");
  auto* formatted = Put<TSumFreeTotalRateContent>(AddCell(g, 500, 0));
  formatted->Assign(*rate);
  // Set after Assign, which copies the caption part as well and could otherwise replace it.
  formatted->SetCaption("%f%%");
  auto* sum = Put<TSumFreeTotalSumContent>(AddCell(g, 1000, 0));
  sum->SetRowNo(2);
  sum->SetValueField("R__NUM");
  auto* count = Put<TSumFreeTotalCountContent>(AddCell(g, 1500, 0));
  count->SetRowNo(1);
  count->SetValueField("R__CNT");
  auto* average = Put<TSumFreeTotalAverageContent>(AddCell(g, 0, 200));
  average->SetRowNo(2);
  average->SetSumField("R__NUM");
  average->SetCountField("R__CNT");
  auto* noCount = Put<TSumFreeTotalAverageContent>(AddCell(g, 500, 200));
  noCount->SetRowNo(3);
  noCount->SetSumField("R__NUM");
  noCount->SetCountField("R__CNT");
  r->SumForm().SumResults();
  EXPECT_EQ(rate->GetText(0), "25");
  EXPECT_EQ(formatted->GetText(0), "25.00%");
  EXPECT_EQ(sum->GetText(0), "7");
  EXPECT_EQ(count->GetText(0), "2");
  EXPECT_EQ(average->GetText(0), "1.4");
  EXPECT_EQ(noCount->GetText(0), "") << "a count of 0 gives 0, shown empty";
  // No new SumResults is needed: GetText looks at this setting on each call, while the total stays
  // 0.
  r->OutputZeroValues = true;
  EXPECT_EQ(noCount->GetText(0), "0");
  EXPECT_EQ(MessageOf([&] { sum->SetValueField("R__NONE"); }).empty(), false);
  // The name is stored only after a successful lookup, so the old one is still there.
  EXPECT_EQ(sum->ValueField(), "R__NUM");
  TResultFieldList fields;
  average->ListFields(fields);
  // The order is that of Fields(), sum before count, although the value slots read the count
  // first.
  EXPECT_EQ(fields, (TResultFieldList{{"R__NUM", 2}, {"R__CNT", 2}}));
}

// B occurs first and becomes column 0 with 1 + 4 = 5; A becomes column 1 with 2. All three pages
// hold the same statistic, so the texts differ only by page number and column.
TEST(SumFreeTotal, TitlesMakeColumnsInTheOrderTheyOccur) {
  TResults data({{1, "B", 1, 1, 1}, {1, "A", 2, 1, 1}, {1, "B", 4, 1, 1}});
  auto r = NewReport(data);
  TSumFreeTotalReportForm& f = r->SumForm();
  f.SetHasDispatches(true);
  for (int p = 0; p < 3; ++p) {
    TRptCustomGrid& g = f.Pages().AddPage();
    Put<TPageNoContent>(AddCell(g, 0, 0))->SetCaption("第%d页");
    Put<TRecordDispatchTitleContent>(AddCell(g, 500, 0));
    auto* sum = Put<TSumFreeTotalSumContent>(AddCell(g, 1000, 0));
    sum->SetRowNo(1);
    sum->SetValueField("R__NUM");
  }
  // The list is still empty and counts as one column: 3 pages times 1. After summing it is 3 times
  // 2.
  EXPECT_EQ(f.OutputPageCount(), 3);
  f.SumResults();
  ASSERT_EQ(f.ColumnCount(), 2);
  EXPECT_EQ(f.Dispatches()->GetItem(0).Title(), "B");
  EXPECT_EQ(f.Dispatches()->GetItem(1).Title(), "A");
  EXPECT_EQ(f.OutputPageCount(), 6);
  std::string pages;
  for (int p = 0; p < 6; ++p) {
    TDrawing d;
    TMetafileCanvas canvas(d, 2100, 2970);
    f.PrintPage(canvas, p, 1, 100);
    pages += reportkinds_test::Texts(d);
  }
  // The page number is that of the table page, so it starts again at 1 when the second column
  // begins.
  EXPECT_EQ(pages, "第1页|B|5|第2页|B|5|第3页|B|5|第1页|A|2|第2页|A|2|第3页|A|2|");
  // the blank form: the table pages alone, no statistics and no titles
  TDrawing blank;
  TMetafileCanvas canvas(blank, 2100, 2970);
  // Without data, index 1 is the second table page, and only its page number is drawn.
  f.PrintPage(canvas, 1, 0, 100);
  EXPECT_EQ(reportkinds_test::Texts(blank), "第2页|");
}

TEST(SumFreeTotal, TheStreamChecksTheFieldsAgainstTheResults) {
  TResults data({});
  auto r = NewReport(data);
  TSumFreeTotalReportForm& f = r->SumForm();
  f.SetHasDispatches(true);
  TRptCustomGrid& g = f.Pages().AddPage();
  auto* rate = Put<TSumFreeTotalRateContent>(AddCell(g, 0, 0));
  rate->SetRowNo(4);
  rate->SetNumeratorField("R__NUM");
  rate->SetDenominatorField("R__DEN");
  // empty results: zeros, one column, the list stays empty
  f.SumResults();
  EXPECT_EQ(f.ColumnCount(), 1);
  EXPECT_EQ(f.Dispatches()->Count(), 0);
  EXPECT_EQ(rate->GetText(0), "");

  TMemoryStream s;
  r->SaveToStream(s);
  auto again = TEasyReport::Create<TSumFreeTotalReport>(2100, 2970);
  again->SetClassRegister(&KindClasses());
  // Bound before loading, because the stored field names are checked against this dataset while
  // they are read.
  again->DataSource().SetClientDS(data.node.get());
  // Saving leaves the position at the end of the stream, so it must go back to the start for
  // reading.
  s.SetPosition(0);
  again->LoadFromStream(s);
  EXPECT_NE(again->SumForm().Dispatches(), nullptr);
  EXPECT_EQ(again->SumForm().ResultInfo().RowNoField(), "R__ROW");
  ASSERT_EQ(again->SumForm().SumContents().size(), 1u);
  auto* loaded = dynamic_cast<TSumFreeTotalRateContent*>(again->SumForm().SumContents()[0]);
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->RowNo(), 4);
  EXPECT_EQ(loaded->NumeratorField(), "R__NUM");
  EXPECT_EQ(loaded->DenominatorField(), "R__DEN");

  // the wrong types are refused when set and when loaded
  const struct {
    void (TSumTotalResultInfo::*set)(const std::string&);
    const char* field;
    const char* message;
  } cases[] = {
      {&TSumTotalResultInfo::SetRowNoField, "R__TITLE", "记录行号储存字段类型必须为整数型"},
      {&TSumTotalResultInfo::SetDispatchOrderField, "R__NUM", "分派顺序号储存字段类型必须为整数型"},
      {&TSumTotalResultInfo::SetDispatcherTitleField, "R__ROW", "分派器标题储存字段类型必须为字符型"},
      {&TSumTotalResultInfo::SetReportIDField, "R__ORDER", "上报标识储存字段类型必须为字符型"},
  };
  // Each setter gets a field that exists but has the wrong type, so the message comes from the
  // type check and not from a failed lookup.
  for (const auto& c : cases) EXPECT_EQ(MessageOf([&] { (f.ResultInfo().*c.set)(c.field); }), c.message);
  EXPECT_EQ(f.ResultInfo().RowNoField(), "R__ROW");
  f.ResultInfo().SetReportIDField("R__ID");
  f.ResultInfo().SetDispatchOrderField("R__ORDER");

  // a stored row-number field of string type: the load stops with the message
  std::string bytes = s.Bytes();
  // A stored string is a 4-byte length, lowest byte first, followed by its characters: 6 for
  // R__ROW and 8 for R__TITLE. The explicit size of 4 keeps the zero bytes, at which a plain
  // literal would end.
  const std::string from = std::string("\x06\x00\x00\x00", 4) + "R__ROW";
  const std::size_t at = bytes.find(from);
  ASSERT_NE(at, std::string::npos);
  // Length and name are replaced together, so everything after them is still read from the right
  // place and the field type is the only thing wrong.
  bytes.replace(at, from.size(), std::string("\x08\x00\x00\x00", 4) + "R__TITLE");
  TMemoryStream bad(bytes);
  auto third = TEasyReport::Create<TSumFreeTotalReport>(2100, 2970);
  third->SetClassRegister(&KindClasses());
  third->DataSource().SetClientDS(data.node.get());
  EXPECT_EQ(MessageOf([&] { third->LoadFromStream(bad); }), "记录行号储存字段类型必须为整数型");
}

}  // namespace
