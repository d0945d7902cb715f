#include "reportkinds/simplelist.h"

#include <gtest/gtest.h>

#include "base/stream.h"
#include "db/dataset.h"
#include "report/excel.h"
#include "reportkinds/columnarprint.h"
#include "reportkinds/simplelist_test_fixture.h"

namespace simplelist_test {
namespace {

// Row number and salary of records first..last, row by row.
std::string Rows(int first, int last) {
  std::string s;
  for (int n = first; n <= last; ++n) s += std::to_string(n) + "|" + std::to_string(10 * n) + "|";
  return s;
}

int Sum(int first, int last) {
  int s = 0;
  for (int n = first; n <= last; ++n) s += 10 * n;
  return s;
}

using SimpleList = SimpleListOverTree;

TEST_F(SimpleList, FixedPagingPlacesEveryPageFromItsNumber) {
  ASSERT_TRUE(Form().HasFixedPaging());
  EXPECT_EQ(Form().DataRowCount(), 10);
  EXPECT_EQ(Form().BodyPageCount(), 3);
  // the last page first: records 21 to 25, then five empty rows
  EXPECT_EQ(Texts(*Page(2)), "序号|工资|" + Rows(21, 25));
  EXPECT_EQ(Texts(*Page(0)), "序号|工资|" + Rows(1, 10));
  EXPECT_EQ(Texts(*Page(1)), "序号|工资|" + Rows(11, 20));
  // the data moved by someone else between two pages: the page is placed again
  DSTreeFirst(Node(*db, "A07"));
  EXPECT_EQ(Texts(*Page(2)), "序号|工资|" + Rows(21, 25));
}

TEST_F(SimpleList, APageTotalRowKeepsPagingFixed) {
  sum->SetStatKind(3);
  sum->SetStatRange(1);
  ASSERT_TRUE(Form().HasFixedPaging());
  EXPECT_EQ(Form().DataRowCount(), 9);
  EXPECT_EQ(Form().BodyPageCount(), 3);
  // straight to the last page: records 19 to 25, numbered 19 to 25, and their total
  EXPECT_EQ(Texts(*Page(2)), "序号|工资|" + Rows(19, 25) + std::to_string(Sum(19, 25)) + "|");
  EXPECT_EQ(Texts(*Page(0)), "序号|工资|" + Rows(1, 9) + std::to_string(Sum(1, 9)) + "|");
}

TEST_F(SimpleList, RunningTotalsArePaginatedAndCarriedBetweenPages) {
  sum->SetStatKind(3);
  sum->SetStatRange(3);
  ASSERT_FALSE(Form().HasFixedPaging());
  EXPECT_EQ(Form().DataRowCount(), 8);
  // no page found yet: only the first can be drawn
  EXPECT_EQ(MessageOf([&] { Page(2); }), "不能打印");
  TColumnarPagination pagination(Form());
  int steps = 0;
  while (pagination.Step()) ++steps;
  EXPECT_EQ(pagination.Error(), "");
  EXPECT_EQ(steps, 4);  // 8 + 8 + 8 + 1
  EXPECT_EQ(Form().BodyPageCount(), 4);
  EXPECT_TRUE(Form().PaginationComplete());
  // any page again, in any order: the running total includes every page before it
  EXPECT_EQ(Texts(*Page(2)), "序号|工资|" + Rows(17, 24) + std::to_string(Sum(17, 24)) + "|" +
                                 std::to_string(Sum(1, 24)) + "|");
  EXPECT_EQ(Texts(*Page(3)), "序号|工资|" + Rows(25, 25) + "250|" + std::to_string(Sum(1, 25)) + "|");
  EXPECT_EQ(Texts(*Page(0)), "序号|工资|" + Rows(1, 8) + std::to_string(Sum(1, 8)) + "|" +
                                 std::to_string(Sum(1, 8)) + "|");
  // a change of the form (a column edited) drops the pages found
  TSimpleBodySumContent edited(sum->Cell);
  edited.Assign(*sum);
  edited.SetStatKind(4);
  sum->Cell->SetContent(&edited);
  EXPECT_EQ(Form().Bookmarks.GetCount(), 0);
  EXPECT_EQ(MessageOf([&] { Page(1); }), "不能打印");
}

TEST_F(SimpleList, ColumnSetsFillLeftFirstAndTotalPerSet) {
  Form().RepeatCount = 1;
  Form().RepeatGap = 50;
  sum->SetStatKind(3);
  sum->SetStatRange(1);
  EXPECT_EQ(Form().BodyPageCount(), 2);  // 25 records, 9 x 2 a page
  const std::string header = "序号|工资|";
  EXPECT_EQ(Texts(*Page(0)), header + header + Rows(1, 9) + std::to_string(Sum(1, 9)) + "|" + Rows(10, 18) +
                                 std::to_string(Sum(10, 18)) + "|");
  // the second set of the last page has no record: no total either
  EXPECT_EQ(Texts(*Page(1)), header + header + Rows(19, 25) + std::to_string(Sum(19, 25)) + "|");
}

TEST_F(SimpleList, TheEmptyFormReadsNoRecord) {
  sum->SetStatKind(3);
  sum->SetStatRange(3);
  TDataSet* ds = Node(*db, "A07")->GetDataSet();
  ds->MoveBy(3);
  const int recNo = ds->RecNo();
  const auto d = Page(5, 0);  // any page: nothing is positioned
  EXPECT_EQ(ds->RecNo(), recNo);
  EXPECT_EQ(Texts(*d), "序号|工资|");
  // separator lines of the nine lower rows in both columns
  int lines = 0;
  for (const auto& c : d->Commands()) lines += std::holds_alternative<TDrawing::Lines>(c);
  EXPECT_GE(lines, 18);
}

TEST_F(SimpleList, PageCountsFollowRecordsRowsAndColumnSets) {
  struct Case {
    int records, rows, repeat;
    bool pageTotal;
    int pages;
  } cases[] = {
      {45, 10, 1, false, 3}, {45, 10, 1, true, 3}, {40, 10, 0, true, 5},
      {0, 1, 0, false, 0},   {0, 10, 0, false, 1}, {25, 10, 0, false, 3},
  };
  for (const Case& c : cases) {
    Layout(c.rows);
    Form().RepeatCount = c.repeat;
    if (c.pageTotal) {
      sum->SetStatKind(3);
      sum->SetStatRange(1);
    }
    EXPECT_EQ(Form().FixedPageCount(c.records), c.pages) << c.records << " " << c.rows << " " << c.repeat;
  }
}

TEST_F(SimpleList, LayoutsThatCannotBePaginatedAreRefused) {
  // one row, taken by the page total: no row for records
  Layout(1);
  sum->SetStatKind(3);
  sum->SetStatRange(1);
  EXPECT_EQ(Form().FixedPageCount(25), 0) << "no division by zero";
  EXPECT_EQ(MessageOf([&] { Page(0); }), "表体没有放置记录的行：请增加表体的行数或者减少统计行");
  // running totals: pagination ends with the message instead of looping
  sum->SetStatRange(3);
  Layout(2);
  sum->SetStatKind(3);
  sum->SetStatRange(3);
  TColumnarPagination p(Form());
  EXPECT_FALSE(p.Step());
  EXPECT_EQ(p.Error(), "表体没有放置记录的行：请增加表体的行数或者减少统计行");
  // a row taller than the page
  Layout(2);
  Form().BodyGrid().SetRowHeight(3000);
  EXPECT_EQ(MessageOf([&] { Page(0); }), "表体的行高 3000 超过页面的可打印高度 2770");
}

TEST_F(SimpleList, ExportWritesTheSameRowsAndTotals) {
  sum->SetStatKind(3);
  sum->SetStatRange(1);
  TOutToExcelPage sheet;
  Form().ExportPage(sheet, 2, 1);
  std::string texts;
  int frames = 0;
  for (const TExcelCellInfo& i : sheet.Items) {
    if (i.Kind == 1) texts += i.Text + "|";
    frames += i.Kind == 0;
  }
  EXPECT_EQ(texts, "序号|工资|" + Rows(19, 25) + std::to_string(Sum(19, 25)) + "|");
  EXPECT_EQ(frames, 3);  // title, foot, and the row number's cell of the total row
}

TEST_F(SimpleList, AStoredExpressionColumnComesBackAsAValueColumn) {
  // a plain expression column in the stream
  TSimpleListReportForm& f = Form();
  TCell* cell = f.BodyGrid().Cells().back();
  auto plain = std::make_unique<TSimpleBodyContent>(cell);
  plain->SetCaption("A07__SAL");
  TFontRecord font;
  font.Size = 14;
  plain->SetFontRecord(font);
  plain->SetAlignment(2);
  cell->AdoptContent(std::move(plain));
  TMemoryStream s;
  report->SaveToStream(s);
  s.SetPosition(0);
  auto again = TEasyReport::Create<TSimpleListReport>(1000, 1000);
  again->DataSource().SetClientDS(Node(*db, "A07"));
  again->LoadFromStream(s);
  TContent* c = again->ListForm().BodyGrid().Cells().back()->Content();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->ClassName(), "TSimpleBodySumContent");
  auto* v = static_cast<TSimpleBodySumContent*>(c);
  EXPECT_EQ(v->Caption(), "A07__SAL");
  EXPECT_EQ(v->GetFontRecord().Size, 14);
  EXPECT_EQ(v->Alignment(), 2);
  EXPECT_EQ(v->StatKind, 0);
  EXPECT_EQ(again->ListForm().PageWidth, 2100);
}

}  // namespace
}  // namespace simplelist_test

namespace simplelist_test {
namespace {

TEST_F(SimpleList, DetailColumnsSpreadTheirRecordsOverSubColumns) {
  // schools of P1 (北京大学 with details 一 and 二, 清华大学 with 三), the details placed in
  // sub-columns 0 and 2 of three: sub-column 1 stays empty
  auto r = TEasyReport::Create<TSimpleListReport>(2100, 2970);
  r->DataSource().DataSetName = "A05";
  r->DataSource().SetClientDS(Node(*db, "A05"));
  TSimpleListReportForm& f = r->ListForm();
  f.HeaderGrid().Clear();
  f.BodyGrid().Clear();
  Cell(f.HeaderGrid(), Rect(100, 300, 700, 400));
  Cell(f.HeaderGrid(), Rect(700, 300, 1600, 400));
  Put<TSimpleBodySumContent>(Cell(f.BodyGrid(), Rect(100, 400, 700, 700)))->SetCaption("A05__SCHOOL");
  auto* a = Put<TSimpleBodySubArraySumContent>(Cell(f.BodyGrid(), Rect(700, 400, 1600, 700)));
  a->SetDataSetAlias("A06");
  a->SetExpression("A06__TEXT");
  a->SetPositionExpr("A06__N * 2 - 2");
  a->SetTitleExpr("'细目'");
  a->SetColumnCount(3);
  f.BodyGrid().SetRowHeight(100);
  TDrawing d;
  TMetafileCanvas canvas(d, 2100, 2970);
  f.PrintPage(canvas, 0, 1, 100);
  EXPECT_EQ(Texts(d), "北京大学|一|二|清华大学|三|细目|细目|");
  // "二" lies in the third sub-column (1300..1600), "一" and "三" in the first
  for (const auto& c : d.Commands()) {
    auto* t = std::get_if<TDrawing::Text>(&c);
    if (!t) continue;
    const double x = t->point.X * 254 / 96.0;
    if (t->text == "二") {
      EXPECT_GT(x, 1300);
    } else if (t->text == "一" || t->text == "三") {
      EXPECT_LT(x, 1000) << t->text;
    }
  }
}

}  // namespace
}  // namespace simplelist_test
