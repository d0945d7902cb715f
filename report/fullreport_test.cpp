/*
 * Checks full reports from the model through to the drawn page: default layout, stream bytes,
 * printing, export, pagination and re-binding to another database. The printing tests put contents
 * into cells, print into a recorded TDrawing and compare the joined texts, so one expected string
 * fixes values, page numbers and drawing order together. Tests over data share a fixture's report,
 * database and data context, and moving the master record changes what later prints show. Page
 * indexes passed to the form start at 0, while printed page numbers start at 1. In mode 1 the
 * index counts output pages, including inserted ones; in mode 0, the blank form, it counts form
 * pages.
 */
#include "report/fullreport.h"

#include <gtest/gtest.h>

#include "base/drawing.h"
#include "base/format.h"
#include "base/textcodec.h"
#include "db/field.h"
#include "report/excel.h"
#include "data/datacontext.h"
#include "report/fullreport_test_fixture.h"
#include "report/textout.h"
#include "controls/rtf.h"

namespace {

using fullreport_test::MessageOf;

std::string Hex(const std::string& b) { return BytesToHex(b); }

// The texts a recorded page drew, in drawing order.
std::vector<std::string> TextsOf(const TDrawing& d) {
  std::vector<std::string> out;
  // The recording holds fills and polygons as well as texts, so get_if passes over the commands of
  // other kinds.
  for (const auto& c : d.Commands())
    if (auto* t = std::get_if<TDrawing::Text>(&c)) out.push_back(t->text);
  return out;
}

// Joins without a separator, so an expected value such as "ab1" is several drawn texts run
// together. Changing the order in which cells are drawn changes these strings too.
std::string JoinedText(const TDrawing& d) {
  std::string s;
  for (const auto& t : TextsOf(d)) s += t;
  return s;
}

// Sizes are in tenths of a millimetre, width first, so the default is an upright A4 sheet.
std::unique_ptr<TFullReport> NewReport(int w = 2100, int h = 2970) { return TEasyReport::Create<TFullReport>(w, h); }

// The cell owns the content after AdoptContent. The returned pointer is borrowed and is good only
// while the cell keeps that content.
TCaptionContent* PutCaption(TCell* cell, const std::string& text) {
  auto c = std::make_unique<TCaptionContent>(cell);
  c->SetCaption(text);
  cell->AdoptContent(std::move(c));
  return static_cast<TCaptionContent*>(cell->Content());
}

// ---------------------------------------------------------------- model and stream

TEST(FullReportModel, ANewFormHasOneGridPageOverThePrintRectangle) {
  auto r = NewReport();
  TFullReportForm& f = r->FullForm();
  ASSERT_EQ(f.PageCount(), 1);
  EXPECT_EQ(f.ActivePageIndex(), 0);
  TRptCustomGrid* g = f.GridPage(0);
  ASSERT_NE(g, nullptr);
  ASSERT_EQ(g->Count(), 1);
  EXPECT_EQ(g->GetCell(0)->GetBoundsRect(), f.GetPrintRect());
  EXPECT_EQ(g->GetCell(0)->LeftBorder().GetFormat().Width, 3);
  EXPECT_EQ(f.OutputPageCount(), 1);
}

TEST(FullReportModel, ANewListPageHasTheDefaultLayout) {
  auto r = NewReport(2100, 2970);
  TEmbedColumnar* p = r->FullForm().AddEmbeddedListPage();
  EXPECT_EQ(r->FullForm().ActivePageIndex(), 0) << "adding a list page keeps the active page";
  // The four bands stack without gaps between the margins of 100: the page head takes 200, the
  // list head 300 and the foot 200 above 2870. The body gets what is left, 600 to 2670.
  EXPECT_EQ(p->PageHeadGrid.GetBoundsRect(), Rect(100, 100, 2000, 300));
  EXPECT_EQ(p->ListHeadGrid.GetBoundsRect(), Rect(100, 300, 2000, 600));
  EXPECT_EQ(p->BodyGrid.GetBoundsRect(), Rect(100, 600, 2000, 2670));
  EXPECT_EQ(p->PageFootGrid.GetBoundsRect(), Rect(100, 2670, 2000, 2870));
  EXPECT_EQ(p->BodyGrid.RowHeight(), 100);
  EXPECT_EQ(p->PageHeadGrid.GetCell(0)->TopBorder().GetFormat().Style, 5);
}

TEST(FullReportModel, PagesAddDeleteAndNotify) {
  auto r = NewReport();
  TFullReportForm& f = r->FullForm();
  int changes = 0;
  f.OnPageIndexChange = [&](TFullReportForm*) { ++changes; };
  // The flag is cleared first so that the next check proves that AddGridPage itself set it.
  r->SetModified(false);
  EXPECT_EQ(f.AddGridPage(), 1);
  EXPECT_TRUE(r->Modified());
  EXPECT_EQ(changes, 1);
  f.DeleteActivePage();
  EXPECT_EQ(f.ActivePageIndex(), 0);
  EXPECT_EQ(f.PageCount(), 1);
  // a change of a cell on a page reaches the report
  r->SetModified(false);
  f.GridPage(0)->GetCell(0)->SetRight(1500);
  EXPECT_TRUE(r->Modified());
  // Clearing leaves the index at -1, unlike loading a form without pages, which leaves 0. In both
  // cases ActivePage is null, so test the page rather than the index.
  f.Clear();
  EXPECT_EQ(f.PageCount(), 0);
  EXPECT_EQ(f.ActivePageIndex(), -1);
  EXPECT_EQ(f.ActivePage(), nullptr);
}

// A small full report: one grid page with a caption, one list page named L.
std::unique_ptr<TFullReport> SmallReport() {
  auto r = NewReport(400, 300);
  TFullReportForm& f = r->FullForm();
  f.LeftMargin = f.TopMargin = f.RightMargin = f.BottomMargin = 10;
  // The first page was laid out with the earlier margins. Dropping it and adding another gives a
  // cell over the new print rectangle, 10, 10 to 390, 290, which the golden bytes contain.
  f.Clear();
  f.AddGridPage();
  PutCaption(f.GridPage(0)->GetCell(0), "甲");
  TEmbedColumnar* list = f.AddEmbeddedListPage();
  list->SetDataSetName("L");
  list->ExtraColumns = 1;
  list->ColumnSpacing = 7;
  return r;
}

// Integers are little-endian, and strings carry a 4-byte length: the caption 甲 is 02000000 and
// then its two GBK bytes BCD7. The list page's grids are stored as page head, page foot, list
// head, body. A page 300 high is too low for the default bands, so the body is stored with top 510
// and bottom 90, and that must survive as it is.
const char* const kGoldenForm =
    "2C010000900100000A0000000A0000000A0000000A0000000200000000010000000A0000000A00000086010000220100"
    "000000000000000000000000000000000000000000000000000000000000000000000000000000000F00000054436170"
    "74696F6E436F6E74656E7400000000000000000000000000000002000000BCD701010000004C01000000070000000100"
    "00000A0000000A00000086010000D2000000000000000000000100000000000000010000000000000001000000000000"
    "00010000000000000000000000010000000A0000005A0000008601000022010000000000000000000100000000000000"
    "01000000000000000100000000000000010000000000000000000000010000000A000000D200000086010000FE010000"
    "00000000000000000000000000000000000000000000000000000000000000000000000000000000000000010000000A"
    "000000FE010000860100005A000000000000000000000000000000000000000000000000000000000000000000000000"
    "0000000000000000000064000000";

TEST(FullReportStream, GoldenBytesOfASmallReport) {
  auto r = SmallReport();
  TMemoryStream s;
  r->SaveToStream(s);
  const std::string bytes = s.Bytes();
  // the form part starts after the head, the data source and the three pools
  TMemoryStream form;
  // The form is saved a second time by itself, so its bytes can be compared with the tail of the
  // whole report without knowing the length of the parts before it.
  r->FullForm().SaveToStream(form);
  const std::string f = form.Bytes();
  // 29 bytes are seven 4-byte integers (height before width, four margins, the page count) and the
  // kind byte of the first page.
  EXPECT_EQ(Hex(f.substr(0, 29)),
            "2C010000"    // page height 300
            "90010000"    // page width 400
            "0A0000000A0000000A0000000A000000"  // margins
            "02000000"    // two pages
            "00");        // a grid page
  // the whole form part: pages, the grid page's cell with its caption, the list page's
  // name, columns, spacing and four grids, the body's row height last
  EXPECT_EQ(Hex(f), kGoldenForm);
  ASSERT_NE(bytes.find(f), std::string::npos) << "the form part ends the report stream";
  EXPECT_EQ(bytes.substr(bytes.size() - f.size()), f);
  // the list page record: kind 1, the name, extra columns, spacing
  const std::string list = std::string("\x01\x01\x00\x00\x00L\x01\x00\x00\x00\x07\x00\x00\x00", 14);
  // The literal contains zero bytes, so its length is given: 1 for the kind, 4 + 1 for the name
  // and 4 each for columns and spacing make 14. Without the length the string would end at the
  // first zero.
  EXPECT_NE(f.find(list), std::string::npos);

  // read back and written again: the same bytes
  auto again = NewReport();
  TMemoryStream in(bytes);
  again->LoadFromStream(in);
  TMemoryStream out;
  again->SaveToStream(out);
  // Comparing the second save catches a field that is written but not read back, provided its
  // value differs from the default of a new report.
  EXPECT_EQ(Hex(out.Bytes()), Hex(bytes));
  TFullReportForm& g = again->FullForm();
  ASSERT_EQ(g.PageCount(), 2);
  EXPECT_NE(g.GridPage(0), nullptr);
  ASSERT_NE(g.ListPage(1), nullptr);
  EXPECT_EQ(g.ListPage(1)->DataSetName(), "L");
  EXPECT_EQ(g.ListPage(1)->ExtraColumns, 1);
  EXPECT_EQ(g.ListPage(1)->ColumnSpacing, 7);
  EXPECT_EQ(g.ActivePageIndex(), 0);
}

TEST(FullReportStream, DamagedPageKindsAndEmptyForms) {
  auto r = NewReport();
  TFullReportForm& f = r->FullForm();
  // Together with the page a new form already has, these make three pages, all with the default
  // layout.
  f.AddGridPage();
  f.AddGridPage();
  TMemoryStream s;
  f.SaveToStream(s);
  std::string b = s.Bytes();
  // the third page record's kind byte becomes 2
  TMemoryStream two;
  {
    auto r2 = NewReport();
    r2->FullForm().AddGridPage();
    r2->FullForm().SaveToStream(two);
  }
  // A two-page form with the same pages is as long as the three-page one up to its third page, so
  // its size is the offset of the third kind byte.
  const std::size_t third = two.Bytes().size();
  ASSERT_LT(third, b.size());
  b[third] = 2;
  TMemoryStream in(b);
  EXPECT_EQ(MessageOf([&] { f.LoadFromStream(in); }), "全息表格式错误");
  // A failed load does not restore the former pages: the form keeps the two that were read before
  // the bad kind byte.
  EXPECT_EQ(f.PageCount(), 2) << "the pages before stay";

  // no pages at all
  std::string empty = b.substr(0, 24) + std::string(4, '\0');
  // The first 24 bytes are height, width and the four margins. The four after them are the page
  // count, here replaced by zero.
  TMemoryStream e(empty);
  f.LoadFromStream(e);
  EXPECT_EQ(f.PageCount(), 0);
  EXPECT_EQ(f.ActivePageIndex(), 0);
  EXPECT_EQ(f.ActivePage(), nullptr);

  // a page count beyond the data
  std::string huge = b.substr(0, 24) + std::string("\xFF\xFF\xFF\x7F", 4);
  TMemoryStream h(huge);
  // The count is 0x7FFFFFFF and the stream ends right after it. Loading has to end in the format
  // error instead of trying to make that many pages.
  EXPECT_EQ(MessageOf([&] { f.LoadFromStream(h); }), "全息表格式错误");
}

TEST(FullReportOutput, PageNumbersInBlankModeAndDesign) {
  auto r = NewReport();
  TFullReportForm& f = r->FullForm();
  f.AddGridPage();
  TCell* cell = f.GridPage(1)->GetCell(0);
  auto pn = std::make_unique<TPageNoContent>(cell);
  // The caption is a format string, and %d receives the page number counted from 1, so page index
  // 1 prints as 2.
  pn->SetCaption("第%d页");
  cell->AdoptContent(std::move(pn));
  TDrawing d;
  TMetafileCanvas canvas(d, 2100, 2970);
  f.PrintPage(canvas, 1, 0, 100);
  EXPECT_EQ(JoinedText(d), "第2页");
  // The canvas appends to the same recording, so it is emptied before each further drawing;
  // otherwise the earlier text would be joined to the new one.
  d.Clear();
  // The design view shows the caption unformatted and in brackets, since no page number applies
  // there.
  f.DrawDesign(canvas, 1, 100);
  EXPECT_EQ(JoinedText(d), "[第%d页]");
  d.Clear();
  f.PrintPage(canvas, 5, 0, 100);
  EXPECT_TRUE(d.Empty()) << "a page past the last draws nothing";
}

TEST(ContentsModel, SpansTileAndRangesAreChecked) {
  int a = 0, b = 0;
  std::vector<int> cuts;
  for (int i = 0; i < 4; ++i) {
    SplitSpan(0, 103, 4, i, a, b);
    cuts.push_back(b - a);
  }
  // 103 over 4 parts is 25 each with 3 left over, and the first three parts take one more. The
  // parts meet exactly and add up to the whole span.
  EXPECT_EQ(cuts, (std::vector<int>{26, 26, 26, 25}));
  SplitSpan(0, 10, 3, 0, a, b);
  EXPECT_EQ(std::pair(a, b), std::pair(0, 4));
  SplitSpan(0, 10, 3, 2, a, b);
  EXPECT_EQ(std::pair(a, b), std::pair(7, 10));

  auto r = NewReport();
  TCell* cell = r->FullForm().GridPage(0)->GetCell(0);
  cell->SetBoundsRect(Rect(0, 0, 100, 50));
  TArrayContent arr(cell);
  arr.SetHorizontal(1);
  // Records count from 1, and negative numbers count back from the last record. Zero is therefore
  // refused, and so is a range that mixes the two signs.
  EXPECT_EQ(MessageOf([&] { arr.SetRange(0, 3); }), "从库记录范围错误");
  EXPECT_EQ(MessageOf([&] { arr.SetRange(-1, 3); }), "从库记录范围错误");
  arr.SetRange(1, 3);
  // The width 100 is shared by records 1 to 3. The inner edges are rounded down to 33 and 66 and
  // the last item takes the rest, unlike SplitSpan, which gives the spare units to the first
  // parts.
  EXPECT_EQ(arr.GetItemRect(0), Rect(0, 0, 33, 50));
  EXPECT_EQ(arr.GetItemRect(1), Rect(33, 0, 66, 50));
  EXPECT_EQ(arr.GetItemRect(2), Rect(66, 0, 100, 50));
  // A range whose end lies before its start is accepted, and its count is 2 - 5 + 1 = -2. After
  // that even a valid range is refused.
  arr.SetRange(5, 2);
  EXPECT_EQ(arr.RecordCount(), -2);
  EXPECT_EQ(MessageOf([&] { arr.SetRange(1, 2); }), "从库记录范围错误") << "an inverted range refuses changes";

  TRecordSeqNoContent seq(cell);
  // Number 0 stands for no record and gives an empty text. Without a caption the plain number is
  // shown; with one, the caption is the format.
  EXPECT_EQ(seq.GetText(0), "");
  EXPECT_EQ(seq.GetText(2), "2");
  seq.SetCaption("第%d号");
  EXPECT_EQ(seq.GetText(2), "第2号");

  TEmbedColumnarSubArrayContent spread(cell);
  spread.SetColumnCount(3);
  EXPECT_EQ(MessageOf([&] { spread.SetColumnCount(0); }), "分栏数不能小于1");
  TEmbedColumnarSubArrayRowContent rows(cell);
  EXPECT_EQ(MessageOf([&] { rows.SetRowCount(0); }), "分行数不能小于1");
}

TEST(Barcodes, DrawnAsBarsScaledByWholeModulesOrNotAtAll) {
  TDrawing d;
  TMetafileCanvas canvas(d, 2000, 1000);
  DrawBarcode(canvas, Rect(100, 100, 1100, 300), "12345678", 3);
  int fills = 0;
  for (const auto& c : d.Commands()) fills += std::holds_alternative<TDrawing::Fill>(c) ? 1 : 0;
  EXPECT_GT(fills, 10);
  d.Clear();
  // A cell 20 wide cannot hold this code, and bars are not squeezed to fit. The result is an empty
  // drawing and no exception.
  DrawBarcode(canvas, Rect(0, 0, 20, 100), "12345678", 3);
  EXPECT_TRUE(d.Empty()) << "a code not narrower than the cell is not drawn";
  // These pairs of text and symbology throw, whereas a cell that is too narrow passes silently, so
  // a caller has two different outcomes to deal with.
  EXPECT_THROW(DrawBarcode(canvas, Rect(0, 0, 1000, 100), "ABC", 14), EBarcodeError);
  EXPECT_THROW(DrawBarcode(canvas, Rect(0, 0, 1000, 100), "123", 7), EBarcodeError);
  const TGraphic g = BarcodeBitmap("12345678", 3, 500, 80);
  EXPECT_EQ(g.Kind(), TGraphicKind::Bitmap);
  EXPECT_EQ(g.Width(), 500);
  EXPECT_EQ(BarcodeSymbologies().size(), 23u);
}

// ---------------------------------------------------------------- over a database tree

class FullReportData : public fullreport_test::FullReportOverTree {
 protected:
  template <class T>
  T* Put(TCell* cell) {
    auto c = std::make_unique<T>(cell);
    // The pointer is taken before the move, because the unique_ptr is empty afterwards. The cell
    // owns the content from then on.
    T* p = c.get();
    cell->AdoptContent(std::move(c));
    return p;
  }

  // A cell at r on grid page i.
  TCell* CellAt(int page, const TRect& r) {
    TRptCustomGrid* g = Form().GridPage(page);
    TCell* c = g->NewCell();
    c->SetBoundsRect(r);
    c->Background().SetFormat(DefaultBGFormat());
    for (int i = 0; i < 4; ++i) c->Border(i).SetFormat(DefaultLineFormat());
    // Cells are drawn in the order they are added here, whatever their position, and the expected
    // strings of the tests depend on that.
    g->Add(c);
    return c;
  }

  // Draws into a fresh recording at each call, so texts of an earlier page cannot leak into the
  // result. Mode 1 fills in data; mode 0 prints the blank form.
  std::string Print(int page, std::uint8_t mode = 1) {
    TDrawing d;
    TMetafileCanvas canvas(d, 2100, 2970);
    Form().PrintPage(canvas, page, mode, 100);
    return JoinedText(d);
  }
};

TEST_F(FullReportData, AReportWithoutItsOwnMeasuringTakesTheProgramsFromTheData) {
  TFixedMetricsDevice programs, reports;
  TTextMeasuring program(programs), own(reports);
  TCaptionContent* caption = Put<TCaptionContent>(CellAt(0, Rect(100, 100, 900, 200)));
  EXPECT_EQ(report->TextMeasuring(), nullptr);
  data->Parts().TextMeasuring = &program;
  // The caption was made before the data context had a measuring, yet it finds it: the lookup
  // happens when asked for, with the report's own measuring first and the data context's second.
  EXPECT_EQ(report->TextMeasuring(), &program);
  EXPECT_EQ(ContentTextMeasuring(*caption), &program);
  report->SetTextMeasuring(&own);
  EXPECT_EQ(ContentTextMeasuring(*caption), &own);
  data->Parts().TextMeasuring = nullptr;
  EXPECT_EQ(report->TextMeasuring(), &own);
  // Both pointers are reset because program and own are locals and die before the fixture's report
  // and data context.
  report->SetTextMeasuring(nullptr);
  EXPECT_EQ(report->TextMeasuring(), nullptr);
}

TEST_F(FullReportData, FieldsPrintByTheirTypeAndNothingInBlankMode) {
  TCell* name = CellAt(0, Rect(100, 100, 900, 200));
  Put<TFieldContent>(name)->SetFieldName("A01__A0101");
  TCell* dy = CellAt(0, Rect(100, 200, 900, 300));
  Put<TFieldContent>(dy)->SetFieldName("A01__DY");
  TCell* birth = CellAt(0, Rect(100, 300, 1900, 400));
  Put<TFieldContent>(birth)->SetFieldName("A01__A0111");
  TCell* age = CellAt(0, Rect(100, 400, 900, 500));
  auto* e = Put<TExprContent>(age);
  e->SetExpression("A01__AGE + 1");
  // The age in the current record is 40, so the expression prints 41. The date and the DY field
  // are formatted by their field types.
  EXPECT_EQ(Print(0), "张三是1980年05月01日41");
  EXPECT_EQ(Print(0, 0), "");
  // a missing field refuses and keeps the old name
  auto* f = static_cast<TFieldContent*>(name->Content());
  EXPECT_NE(MessageOf([&] { f->SetFieldName("A01__NONE"); }), "(no error)");
  EXPECT_EQ(f->FieldName(), "A01__A0101");
  // the display format of an expression after "!!!"
  e->SetFormatText("%.1f");
  // The format is kept inside the expression string itself, so code that reads Expression() gets
  // the suffix too. Setting an empty format removes the separator along with it.
  EXPECT_EQ(e->Expression(), "A01__AGE + 1!!!%.1f");
  e->SetFormatText("");
  EXPECT_EQ(e->Expression(), "A01__AGE + 1");
  // zero values
  e->SetExpression("A01__AGE - 40");
  // 40 - 40 is 0, and a zero gives an empty text unless the report has OutputZeroValues set.
  EXPECT_EQ(e->GetValueText(), "");
  report->OutputZeroValues = true;
  EXPECT_EQ(e->GetValueText(), "0");
  report->OutputZeroValues = false;
  // a design view shows placeholders
  TDrawing d;
  TMetafileCanvas canvas(d, 2100, 2970);
  Form().DrawDesign(canvas, 0, 100);
  EXPECT_EQ(JoinedText(d), "[字段 A01__A0101][字段 A01__DY][字段 A01__A0111][表达式 A01__AGE - 40]");
}

TEST_F(FullReportData, AFailingContentPrintsItsErrorAndThePageGoesOn) {
  TCell* name = CellAt(0, Rect(100, 100, 1900, 200));
  Put<TFieldContent>(name)->SetFieldName("A01__A0101");
  PutCaption(CellAt(0, Rect(100, 200, 900, 300)), "后面");
  // the report is re-bound to a node that lacks the field
  report->DataSource().SetClientDS(Node(*db, "A07"));
  // The printed page contains a message naming the missing field, and the caption added after it
  // is still drawn.
  const std::string text = Print(0);
  EXPECT_NE(text.find("A01__A0101"), std::string::npos) << text;
  EXPECT_NE(text.find("后面"), std::string::npos);
  // the caller asking for the text hears the failure
  EXPECT_ANY_THROW(static_cast<TFieldContent*>(name->Content())->GetDisplayText());
}

TEST_F(FullReportData, DetailRunsPrintTheirRecordsAndSeparators) {
  TCell* cell = CellAt(0, Rect(100, 100, 1600, 200));
  auto* a = Put<TArrayContent>(cell);
  a->SetDataSetAlias("A07");
  a->SetExpression("A07__NOTE");
  a->SetHorizontal(1);
  // Four items over three records: the fourth item stays empty and adds nothing to the text.
  a->SetRange(1, 4);
  EXPECT_EQ(Print(0), "abc");
  a->SetRange(-1, -1);
  EXPECT_EQ(Print(0), "c");
  // -2 to -1 means the last two of a, b and c, in their normal order.
  a->SetRange(-2, -1);
  EXPECT_EQ(Print(0), "bc");
  EXPECT_EQ(MessageOf([&] { a->SetDataSetAlias("A01"); }), "从库列表项的数据库不可以为根数据库");
  // export: four frames side by side, the last one empty
  a->SetRange(1, 4);
  TOutToExcelPage sheet;
  Form().ExportPage(sheet, 0, 1);
  std::vector<std::string> texts;
  // The run's frames are picked out by their top and bottom, since other cells of the page may be
  // exported as well. Kind 1 carries text; the "-" stands for a frame without it.
  for (const auto& i : sheet.Items)
    if (i.Bounds.Top == 100 && i.Bounds.Bottom == 200) texts.push_back(i.Kind == 1 ? i.Text : "-");
  EXPECT_EQ(texts, (std::vector<std::string>{"a", "b", "c", "-"}));
}

TEST_F(FullReportData, AListContinuesOnInsertedPages) {
  TEmbedColumnar* list = Form().AddEmbeddedListPage();
  Form().AddGridPage();
  list->SetDataSetName("A07");
  // a body of one row: one record per output page
  TCell* body = list->BodyGrid.GetCell(0);
  body->SetBottom(body->Top() + 100);
  auto* e = Put<TEmbedColumnarContent>(body);
  e->SetDataSetName("A07");
  e->SetExpression("A07__NOTE");
  auto* pn = Put<TPageNoContent>(list->PageHeadGrid.GetCell(0));
  pn->SetCaption("%d");
  auto* pc = Put<TPageNoContent>(Form().GridPage(2)->GetCell(0));
  pc->SetCaption("%d");
  EXPECT_EQ(list->PageCount(), 3);
  // One grid page, three pages of the list with one record each, and one more grid page give 5.
  EXPECT_EQ(Form().OutputPageCount(), 5);
  int j = 0, s = 0;
  ASSERT_TRUE(Form().LocatePage(3, j, s));
  // Output pages 1 to 3 belong to form page 1, so output page 3 is its sub-page 2, counted from 0.
  EXPECT_EQ(std::pair(j, s), std::pair(1, 2));
  EXPECT_EQ(Print(1), "2a");
  // An inserted page shows the number of its form page and then its own count among the inserted
  // ones. The first page of the list has no such suffix.
  EXPECT_EQ(Print(2), "2 插页 1b");
  EXPECT_EQ(Print(3), "2 插页 2c");
  EXPECT_EQ(Print(4), "3") << "the page after the list: its form page's number";
  EXPECT_EQ(Print(2, 0), "3") << "blank mode: one page per form page";
  // another master record has two records; one with none prints one page
  Goto(*db, "P3");
  EXPECT_EQ(list->PageCount(), 2);
  Goto(*db, "P2");
  // The count follows the current master record and does not fall below one, so a list without
  // records still prints its page head.
  EXPECT_EQ(list->PageCount(), 1);
  EXPECT_EQ(Print(1), "2");
  // two copies side by side with three rows each hold six records per page
  body->SetBottom(body->Top() + 300);
  list->ExtraColumns = 1;
  Goto(*db, "P1");
  EXPECT_EQ(list->PageCount(), 1);
}

TEST_F(FullReportData, AGridPageContinuesOnInsertedPagesWhileItsLastRunOverflows) {
  // page 0: a run of two items over A07 (three records a, b, c); page 1: a page number
  Form().AddGridPage();
  auto* a = Put<TArrayContent>(CellAt(0, Rect(100, 100, 900, 300)));
  a->SetDataSetAlias("A07");
  a->SetExpression("A07__NOTE");
  a->SetRange(1, 2);
  Put<TPageNoContent>(CellAt(0, Rect(100, 400, 900, 500)))->SetCaption("%d");
  Put<TPageNoContent>(CellAt(1, Rect(100, 400, 900, 500)))->SetCaption("%d");
  // Three records over two items need two pages, so form page 1 moves to output page 2.
  EXPECT_EQ(Form().OutputPagesOf(0), 2);
  EXPECT_EQ(Form().OutputPageCount(), 3);
  EXPECT_EQ(Form().FirstOutputPage(1), 2);
  int j = 0, s = 0;
  ASSERT_TRUE(Form().LocatePage(1, j, s));
  EXPECT_EQ(std::pair(j, s), std::pair(0, 1));
  EXPECT_EQ(Print(0), "ab1");
  EXPECT_EQ(Print(1), "c1 插页 1") << "the rest of the run under the number of the page it continues";
  EXPECT_EQ(Print(2), "2") << "the page after the inserted page: its form page's number";
  EXPECT_EQ(Print(1, 0), "2") << "blank mode: one page per form page";
  EXPECT_EQ(Form().RunSubPage(*a, 2), 1);
  // exported the same way: the third record on the inserted page, an empty item after it
  TOutToExcelPage sheet;
  Form().ExportPage(sheet, 1, 1);
  std::vector<std::string> items;
  for (const auto& i : sheet.Items)
    if (i.Bounds.Left == 100 && i.Bounds.Bottom <= 300) items.push_back(i.Kind == 1 ? i.Text : "-");
  EXPECT_EQ(items, (std::vector<std::string>{"c", "-"}));
  // runs that do not continue: another run over A07 ends later (the form continues the
  // records there itself), or the run counts from the last record
  auto* later = Put<TArrayContent>(CellAt(1, Rect(100, 100, 900, 200)));
  later->SetDataSetAlias("A07");
  later->SetExpression("A07__NOTE");
  later->SetRange(3, 3);
  // The later run reaches record 3, beyond the end of the first run, so the first one no longer
  // inserts pages and the total falls back to two.
  EXPECT_EQ(Form().OutputPageCount(), 2);
  // The number comes before the record because its cell was added to the page first.
  EXPECT_EQ(Print(1), "2c");
  EXPECT_EQ(Form().RunStart(*a, 1), 1);
  later->SetRange(-1, -1);
  a->SetRange(-2, -1);
  EXPECT_EQ(Form().OutputPageCount(), 2);
  // a run that fits gives no inserted page; another master record with fewer records
  // neither
  a->SetRange(1, 3);
  EXPECT_EQ(Form().OutputPageCount(), 2);
  a->SetRange(1, 1);
  Goto(*db, "P3");
  // One item over the two records of P3 needs two pages. The other run counts from the last record
  // and does not prevent this one from continuing.
  EXPECT_EQ(Form().OutputPagesOf(0), 2);
  Goto(*db, "P2");
  EXPECT_EQ(Form().OutputPagesOf(0), 1);
}

TEST_F(FullReportData, ListPagesFindTheirRecordsInAnyOrderFilteredOrNot) {
  TEmbedColumnar* list = Form().AddEmbeddedListPage();
  list->SetDataSetName("A07");
  TCell* body = list->BodyGrid.GetCell(0);
  body->SetBottom(body->Top() + 100);
  auto* e = Put<TEmbedColumnarContent>(body);
  e->SetDataSetName("A07");
  e->SetExpression("A07__NOTE");
  TDataSet* ds = Node(*db, "A07")->GetDataSet();
  struct Case {
    bool filtered;
    std::vector<int> order;
    std::vector<std::string> want;  // by output page, from 1
  };
  for (const Case& c : {Case{false, {3, 1, 2, 3}, {"a", "b", "c"}}, Case{true, {2, 1, 2}, {"a", "c"}}}) {
    SCOPED_TRACE(c.filtered);
    if (c.filtered) {
      ds->SetOnFilterRecordProp([](TDataSet& d, bool& accept) { accept = d.FieldByName("A07__NOTE")->AsString() != "b"; });
      // With the filter on, b is neither counted nor printed, so the list shrinks to two pages.
      ds->SetFilteredProp(true);
    }
    ASSERT_EQ(list->PageCount(), static_cast<int>(c.want.size()));
    // Output page 0 is the grid page, so list pages start at 1. Going back and repeating pages
    // shows that a print does not depend on where the previous one left the data set.
    for (int page : c.order) EXPECT_EQ(Print(page), c.want[static_cast<std::size_t>(page - 1)]) << "page " << page;
  }
  // The data set belongs to the fixture's database, so it is left unfiltered.
  ds->SetFilteredProp(false);
}

TEST_F(FullReportData, PaginationAdvancesWithRowsTallerThanTheBodyOrNoBody) {
  TEmbedColumnar* list = Form().AddEmbeddedListPage();
  list->SetDataSetName("A07");
  TCell* body = list->BodyGrid.GetCell(0);
  auto* e = Put<TEmbedColumnarContent>(body);
  e->SetDataSetName("A07");
  e->SetExpression("A07__NOTE");
  for (int height : {0, 50, -30}) {
    SCOPED_TRACE(height);
    // Dividing these heights by the row height of 100 gives no whole row. At least one record must
    // still be taken per page, or the pagination would never advance.
    body->SetBottom(body->Top() + height);  // a row of 10 mm never fits
    EXPECT_EQ(list->PageCount(), 3) << "one record per page, never more pages than records";
    EXPECT_EQ(Print(1) + Print(2) + Print(3), "abc");
  }
  // The body still has its height of -30 here. A row height of zero cannot serve as a divisor, and
  // the result must still be one record per page.
  list->BodyGrid.SetRowHeight(0);
  EXPECT_EQ(list->PageCount(), 3);
}

TEST_F(FullReportData, AMemoFlowsFromCellToCell) {
  TDataSet* ds = db->Root()->GetDataSet();
  std::string memo;
  for (int i = 0; i < 60; ++i) memo += "备注文字" + std::to_string(i) + " ";
  ds->Edit();
  ds->FieldByName("A01__MEMO")->SetAsString(memo);
  ds->Post();
  Form().AddGridPage();
  Form().AddGridPage();
  auto flow = [&](TCell* c) {
    auto* f = Put<TFieldContent>(c);
    f->SetFieldName("A01__MEMO");
    f->SetOptions(textopt::Wrap);
    return f;
  };
  // The first cell is 200 high and holds only a part of the memo. The cell on page 2 is high
  // enough for the rest, and page 1 between them has no cell for this field.
  flow(CellAt(0, Rect(100, 100, 1000, 300)));
  flow(CellAt(2, Rect(100, 100, 1000, 3000)));
  const std::string first = Print(0), second = Print(2);
  EXPECT_FALSE(first.empty());
  EXPECT_FALSE(second.empty());
  std::string all = first + second, want = memo;
  // Blanks are removed on both sides because the text may lose them where a line wraps; only the
  // remaining characters have to match.
  std::erase(all, ' ');
  std::erase(want, ' ');
  EXPECT_EQ(all, want) << "the second cell goes on where the first stopped";
  // export puts only the visible part into the first cell
  TOutToExcelPage sheet;
  Form().ExportPage(sheet, 0, 1);
  std::string exported;
  for (const auto& i : sheet.Items)
    if (i.Kind == 1) exported += i.Text;
  std::erase(exported, ' ');
  std::string f2 = first;
  std::erase(f2, ' ');
  EXPECT_EQ(exported, f2);
  // a text that fits leaves the later cell empty
  ds->Edit();
  ds->FieldByName("A01__MEMO")->SetAsString("短");
  ds->Post();
  EXPECT_EQ(Print(0), "短");
  EXPECT_EQ(Print(2), "");
}

TEST_F(FullReportData, TextCutInTheLastCellThatShowsItIsMarked) {
  // Counts the polygons drawn on a page. The mark for cut text is the polygon these pages are
  // expected to show, so the count is the number of marked cells.
  auto marks = [&](int page) {
    TDrawing d;
    TMetafileCanvas canvas(d, 2100, 2970);
    Form().PrintPage(canvas, page, 1, 100);
    int n = 0;
    for (const auto& c : d.Commands()) n += std::holds_alternative<TDrawing::Polygon>(c);
    return n;
  };
  TDataSet* ds = db->Root()->GetDataSet();
  std::string memo;
  for (int i = 0; i < 60; ++i) memo += "备注文字" + std::to_string(i) + " ";
  ds->Edit();
  ds->FieldByName("A01__MEMO")->SetAsString(memo);
  ds->Post();
  auto flow = [&](TCell* c) {
    auto* f = Put<TFieldContent>(c);
    f->SetFieldName("A01__MEMO");
    f->SetOptions(textopt::Wrap);
  };
  flow(CellAt(0, Rect(100, 100, 1000, 300)));
  EXPECT_EQ(marks(0), 1) << "cut and shown nowhere else";
  Form().AddGridPage();
  flow(CellAt(1, Rect(100, 100, 1000, 3000)));
  // The same cell is still cut, but a later cell for the same field takes the rest, so the mark
  // disappears. Whether a cell is marked thus depends on the other pages of the form.
  EXPECT_EQ(marks(0), 0) << "the rest goes on on the next page";
  EXPECT_EQ(marks(1), 0);
  // a list row whose text does not fit its row
  TEmbedColumnar* list = Form().AddEmbeddedListPage();
  list->SetDataSetName("A07");
  TCell* body = list->BodyGrid.GetCell(0);
  // The cell is narrowed to 300 so that the long text below wraps into more lines than a list row
  // can hold.
  body->SetRight(body->Left() + 300);
  auto* e = Put<TEmbedColumnarContent>(body);
  e->SetDataSetName("A07");
  e->SetExpression("A07__NOTE");
  e->SetOptions(textopt::Wrap);
  const int listPage = 2;
  // The notes a, b and c fit their rows, which shows that the marks counted next come from the
  // long text.
  EXPECT_EQ(marks(listPage), 0);
  e->SetExpression("A07__NOTE + '一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十'");
  EXPECT_EQ(marks(listPage), 3) << "each of the three rows";
}

}  // namespace

namespace {

// Re-binding a report to the database DUP: A01 maps onto its root with two fields, A07 onto
// its node X with one field; A05 has no map node.
class FullReportRebind : public FullReportData {
 protected:
  void SetUp() override {
    // The base comes first because the map below points to nodes of its database.
    FullReportData::SetUp();
    target.SetDBName("DUP");
    map.SourceNode = db->Root();
    map.TargetNode = target.Root();
    map.Fields = {{"A01__A0101", "B01__NAME"}, {"A01__AGE", "B01__AGE"}};
    auto a07 = std::make_unique<TReportDataMap>();
    a07->SourceNode = Node(*db, "A07");
    a07->TargetNode = target.Root()->GetChild(1);  // alias X
    // Both pairs are needed by the test below: the list body's expression uses A07__SAL and the
    // detail run uses A07__NOTE.
    a07->Fields = {{"A07__SAL", "X__PAY"}, {"A07__NOTE", "X__MEMO"}};
    map.Children.push_back(std::move(a07));
  }
  void TearDown() override {
    // The form holds a plain pointer to map, which is a member of this class and is destroyed
    // before the members of the base, so the pointer is cleared first.
    Form().ReferenceMap = nullptr;
    FullReportData::TearDown();
  }

  std::string ClassAt(TRptCustomGrid& g, int i) {
    const TContent* c = g.GetCell(i)->Content();
    return c ? std::string(c->ClassName()) : "-";
  }

  TRootDB target;
  TReportDataMap map;
};

TEST_F(FullReportRebind, ContentsFollowTheMapAndThoseThatCannotAreDropped) {
  // one grid page of contents, a list page over A07 and one over A05
  struct Built {
    TArrayContent* array;
    TEmbedColumnar* kept;
    TEmbedColumnarContent* body;
  };
  auto build = [&](TFullReport& r) {
    TFullReportForm& f = r.FullForm();
    TRptCustomGrid& g = *f.GridPage(0);
    // Cells are looked up by index later: the caption is 0, and the calls below make 1 to 7 in
    // order. A new cell in between shifts the expected lists.
    auto cell = [&](int top) {
      TCell* c = g.NewCell();
      c->SetBoundsRect(Rect(0, top, 10, top + 10));
      g.Add(c);
      return c;
    };
    PutCaption(g.GetCell(0), "标题");
    Put<TFieldContent>(cell(0))->SetFieldName("A01__A0101");
    Put<TFieldContent>(cell(10))->SetFieldName("A01__A0107");  // no pair
    Put<TExprContent>(cell(20))->SetExpression("A01__AGE + 1");
    Put<TExprContent>(cell(30))->SetExpression("A01__A0107 = '1'");  // no pair
    auto* a = Put<TArrayContent>(cell(40));
    a->SetDataSetAlias("A07");
    a->SetExpression("A07__NOTE");
    auto* a5 = Put<TArrayContent>(cell(50));
    a5->SetDataSetAlias("A05");
    a5->SetExpression("A05__SEQ");  // no map node
    Put<TRecordSeqNoContent>(cell(60));
    TEmbedColumnar* kept = f.AddEmbeddedListPage();
    kept->SetDataSetName("A07");
    auto* body = Put<TEmbedColumnarContent>(kept->BodyGrid.GetCell(0));
    body->SetDataSetName("A07");
    body->SetExpression("A07__SAL * 2");
    PutCaption(kept->PageHeadGrid.GetCell(0), "表头");
    f.AddEmbeddedListPage()->SetDataSetName("A05");
    // Only items that the mapped refresh keeps are returned. The unmapped call ignores the result,
    // because there the refresh removes these very objects.
    return Built{a, kept, body};
  };
  auto kinds = [&](TFullReport& r) {
    TRptCustomGrid& g = *r.FullForm().GridPage(0);
    std::vector<std::string> out;
    for (int i = 0; i < g.Count(); ++i) out.push_back(ClassAt(g, i));
    return out;
  };

  // without a map every data content goes, captions and sequence numbers stay
  auto unmapped = NewReport();
  // The data source is bound before build so that the field and node names can be resolved against
  // the source database.
  unmapped->DataSource().SetClientDS(db->Root());
  build(*unmapped);
  ASSERT_EQ(unmapped->FullForm().PageCount(), 3);
  unmapped->FullForm().RefreshReferences();
  EXPECT_EQ(unmapped->FullForm().PageCount(), 1) << "both list pages name nodes without a map node";
  // The refresh empties cells but does not remove them, so the indexes stay the same and a dropped
  // content shows as "-".
  EXPECT_EQ(kinds(*unmapped),
            (std::vector<std::string>{"TCaptionContent", "-", "-", "-", "-", "-", "-", "TRecordSeqNoContent"}));

  const Built b = build(*report);
  // The map must be set before the refresh, which otherwise drops the data contents as in the
  // unmapped report.
  Form().ReferenceMap = &map;
  Form().RefreshReferences();
  ASSERT_EQ(Form().PageCount(), 2);
  // The kept list page is the same object, changed in place, so pointers to it stay good. Only the
  // page over A05 is gone, taking the count from 3 to 2.
  EXPECT_EQ(Form().ListPage(1), b.kept);
  EXPECT_EQ(b.kept->DataSetName(), "X");
  EXPECT_EQ(b.body->DataSetName(), "X");
  // The expression is written out again with the new names: the operation gets parentheses and the
  // replaced field a blank on either side. The text therefore differs from the input in more than
  // the name.
  EXPECT_EQ(b.body->Expression(), "( X__PAY  * 2)");
  EXPECT_EQ(ClassAt(b.kept->PageHeadGrid, 0), "TCaptionContent");
  EXPECT_EQ(kinds(*report), (std::vector<std::string>{"TCaptionContent", "TFieldContent", "-", "TExprContent", "-",
                                                      "TArrayContent", "-", "TRecordSeqNoContent"}));
  TRptCustomGrid& g = *Form().GridPage(0);
  EXPECT_EQ(static_cast<TFieldContent*>(g.GetCell(1)->Content())->FieldName(), "B01__NAME");
  EXPECT_EQ(static_cast<TExprContent*>(g.GetCell(3)->Content())->Expression(), "( B01__AGE  + 1)");
  EXPECT_EQ(b.array->DataSetAlias(), "X");
  // A lone field gets the same blanks but no parentheses, as there is no operation around it.
  EXPECT_EQ(b.array->Expression(), " X__MEMO ");
}

}  // namespace
