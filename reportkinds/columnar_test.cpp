/*
 * Exercises the columnar base through a simple list report, since the base leaves the records to
 * its kinds. The first two tests need no fixture and walk the registered content kinds, checking
 * how each one dispatches and identifies itself. The others draw a page into a recorded drawing or
 * export it into a sheet object, then compare the texts, positions or cell kinds that come out.
 * The last two run the report through memory streams, first unharmed and then cut or patched at
 * byte offsets. TitleCells replaces the title band wherever a test needs contents that depend on
 * the page.
 */
#include "reportkinds/columnar.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "base/stream.h"
#include "report/excel.h"
#include "report/fullreport.h"
#include "report/sign.h"
#include "reportkinds/contentkinds_test.h"
#include "reportkinds/enhgdlist.h"
#include "reportkinds/freetotal.h"
#include "reportkinds/sumfreetotal.h"
#include "reportkinds/simplelist_test_fixture.h"

namespace simplelist_test {
namespace {

using Columnar = SimpleListOverTree;

// The kind each content visits as.
class TKindOf : public TContentVisitor {
 public:
  // Stays empty if Accept reaches no overload, which matches neither a class name nor "Other" and
  // so fails the comparison.
  std::string Kind;
  void Other(TContent&) override { Kind = "Other"; }
  void Visit(TCaptionContent&) override { Kind = "TCaptionContent"; }
  void Visit(TDynCaptionContent&) override { Kind = "TDynCaptionContent"; }
  void Visit(TSysVarContent&) override { Kind = "TSysVarContent"; }
  void Visit(TPrintDateContent&) override { Kind = "TPrintDateContent"; }
  void Visit(TPrintTimeContent&) override { Kind = "TPrintTimeContent"; }
  void Visit(TPageNoContent&) override { Kind = "TPageNoContent"; }
  void Visit(TPageCountContent&) override { Kind = "TPageCountContent"; }
  void Visit(TRichTextContent&) override { Kind = "TRichTextContent"; }
  void Visit(TGraphicContent&) override { Kind = "TGraphicContent"; }
  void Visit(TFieldContent&) override { Kind = "TFieldContent"; }
  void Visit(TBarCodeFieldContent&) override { Kind = "TBarCodeFieldContent"; }
  void Visit(TExprContent&) override { Kind = "TExprContent"; }
  void Visit(TArrayContent&) override { Kind = "TArrayContent"; }
  void Visit(TRecordSeqNoContent&) override { Kind = "TRecordSeqNoContent"; }
};

// A kind derived from one with a Visit (a barcode field from a field, a list body column
// from a caption) must not pass for its base in the exporters' walk.
TEST(ContentVisitor, EveryRegisteredKindVisitsAsItselfOrAsOther) {
  // Mirrors the Visit overloads of TKindOf. A kind that gains its own overload must be entered in
  // both places, because this set decides the expected name and also whether the walk was
  // complete.
  const std::set<std::string> visited = {
      "TCaptionContent", "TDynCaptionContent", "TSysVarContent",   "TPrintDateContent", "TPrintTimeContent",
      "TPageNoContent",  "TPageCountContent",  "TRichTextContent", "TGraphicContent",   "TFieldContent",
      "TBarCodeFieldContent", "TExprContent", "TArrayContent", "TRecordSeqNoContent"};
  reportkinds_test::EveryContentKind every;
  std::set<std::string> seen;
  for (const auto& [name, content] : every.Kinds) {
    ASSERT_NE(content, nullptr) << name;
    TKindOf v;
    content->Accept(v);
    // A kind outside the set has to land in Other. A barcode field that fell back to its base's
    // overload would report TFieldContent here and fail.
    EXPECT_EQ(v.Kind, visited.count(name) ? name : "Other") << name;
    if (v.Kind != "Other") seen.insert(v.Kind);
  }
  EXPECT_EQ(seen, visited) << "every kind with a Visit is registered";
}

// The exact-kind test the forms choose their code by passes a content for the kind it is
// and for no other, as comparing class names did: not for its base (a barcode field for a
// field, a sum column for a simple list column, a sum of sums for a count of sums).
TEST(ContentKinds, EachRegisteredKindIsExactlyItselfAndNoOther) {
  using TIs = bool (*)(const TContent&);
  // The TIs type of the map's value picks the overload of IsExactly that takes a reference; the
  // pointer forms are called directly further down.
  const std::map<std::string, TIs> kinds = {
      {"TCaptionContent", IsExactly<TCaptionContent>},
      {"TSysVarContent", IsExactly<TSysVarContent>},
      {"TPrintDateContent", IsExactly<TPrintDateContent>},
      {"TPrintTimeContent", IsExactly<TPrintTimeContent>},
      {"TPageNoContent", IsExactly<TPageNoContent>},
      {"TPageCountContent", IsExactly<TPageCountContent>},
      {"TLineCaptionContent", IsExactly<TLineCaptionContent>},
      {"TDynCaptionContent", IsExactly<TDynCaptionContent>},
      {"TRichTextContent", IsExactly<TRichTextContent>},
      {"TGraphicContent", IsExactly<TGraphicContent>},
      {"TSimpleBodyContent", IsExactly<TSimpleBodyContent>},
      {"TSimpleBodySeqNoContent", IsExactly<TSimpleBodySeqNoContent>},
      {"TSimpleBodySumContent", IsExactly<TSimpleBodySumContent>},
      {"TSimpleBodySubArraySumContent", IsExactly<TSimpleBodySubArraySumContent>},
      {"TFieldContent", IsExactly<TFieldContent>},
      {"TBarCodeFieldContent", IsExactly<TBarCodeFieldContent>},
      {"TExprContent", IsExactly<TExprContent>},
      {"TArrayContent", IsExactly<TArrayContent>},
      {"TRecordSeqNoContent", IsExactly<TRecordSeqNoContent>},
      {"TSignContent", IsExactly<TSignContent>},
      {"TSignDateContent", IsExactly<TSignDateContent>},
      {"TEmbedColumnarContent", IsExactly<TEmbedColumnarContent>},
      {"TEmbedColumnarSubArrayContent", IsExactly<TEmbedColumnarSubArrayContent>},
      {"TEmbedColumnarSubArrayRowContent", IsExactly<TEmbedColumnarSubArrayRowContent>},
      {"TMDListBodyContent", IsExactly<reportkinds::TMDListBodyContent>},
      {"TGDListBodyContent", IsExactly<reportkinds::TGDListBodyContent>},
      {"TEnhGDListBodyContent", IsExactly<reportkinds::TEnhGDListBodyContent>},
      {"TEnhGDListSeqNoContent", IsExactly<reportkinds::TEnhGDListSeqNoContent>},
      {"TFreeTotalCountContent", IsExactly<reportkinds::TFreeTotalCountContent>},
      {"TFreeTotalSumContent", IsExactly<reportkinds::TFreeTotalSumContent>},
      {"TFreeTotalAverageContent", IsExactly<reportkinds::TFreeTotalAverageContent>},
      {"TFreeTotalRateContent", IsExactly<reportkinds::TFreeTotalRateContent>},
      {"TFreeTotalRateTwoContent", IsExactly<reportkinds::TFreeTotalRateTwoContent>},
      {"TRecordDispatchTitleContent", IsExactly<reportkinds::TRecordDispatchTitleContent>},
      {"TSumFreeTotalCountContent", IsExactly<reportkinds::TSumFreeTotalCountContent>},
      {"TSumFreeTotalSumContent", IsExactly<reportkinds::TSumFreeTotalSumContent>},
      {"TSumFreeTotalAverageContent", IsExactly<reportkinds::TSumFreeTotalAverageContent>},
      {"TSumFreeTotalRateContent", IsExactly<reportkinds::TSumFreeTotalRateContent>}};
  reportkinds_test::EveryContentKind every;
  std::set<std::string> registered;
  for (const auto& [name, content] : every.Kinds) {
    ASSERT_NE(content, nullptr) << name;
    registered.insert(name);
    // Tests the full cross product, so a derived kind is also asked whether it is its base: for a
    // barcode field the TFieldContent entry must answer false.
    for (const auto& [kind, is] : kinds) EXPECT_EQ(is(*content), kind == name) << name << " taken for " << kind;
    // With several kinds listed, one match is enough. The extra parentheses keep the comma between
    // the template arguments from splitting the macro's arguments.
    EXPECT_EQ((IsExactly<TPageNoContent, TPageCountContent>(content.get())),
              name == "TPageNoContent" || name == "TPageCountContent")
        << name;
  }
  // The loop above cannot notice a registered kind that the map lacks, as every entry rightly
  // answers false for it. Comparing the two name sets catches that, and also a listed kind that is
  // not registered.
  std::set<std::string> listed;
  for (const auto& [kind, is] : kinds) listed.insert(kind);
  EXPECT_EQ(registered, listed) << "every registered kind is listed";
  // A null pointer is of no kind. The cast supplies the pointer type that a bare nullptr would
  // not.
  EXPECT_FALSE(IsExactly<TCaptionContent>(static_cast<const TContent*>(nullptr)));
}

// On a page of 2100 by 2970 tenths of a millimetre the bands leave 100 free on all four sides, and
// each starts where the one above ends: 300, 600, 2670.
TEST_F(Columnar, TheDefaultLayoutFillsThePage) {
  auto r = TEasyReport::Create<TSimpleListReport>(2100, 2970);
  TColumnarReportForm& f = r->ListForm();
  EXPECT_EQ(f.TitleGrid().GetBoundsRect(), Rect(100, 100, 2000, 300));
  EXPECT_EQ(f.HeaderGrid().GetBoundsRect(), Rect(100, 300, 2000, 600));
  EXPECT_EQ(f.BodyGrid().GetBoundsRect(), Rect(100, 600, 2000, 2670));
  EXPECT_EQ(f.FootGrid().GetBoundsRect(), Rect(100, 2670, 2000, 2870));
  EXPECT_EQ(f.BodyGrid().RowHeight(), 100);
  EXPECT_EQ(f.CoverPageCount(), 0);
}

TEST_F(Columnar, ColumnSetsRepeatHeaderAndBodyToTheRight) {
  // a header 600 wide, two repeats 50 apart: sets at 0, 650 and 1300
  Form().RepeatCount = 2;
  Form().RepeatGap = 50;
  EXPECT_EQ(Form().ColumnSetOffset(0), 0);
  EXPECT_EQ(Form().ColumnSetOffset(1), 650);
  EXPECT_EQ(Form().ColumnSetOffset(2), 1300);
  TOutToExcelPage sheet;
  Form().ExportPage(sheet, 0, 1);
  std::vector<int> headerLefts;
  // The heading of the first column occurs once per column set, so its left edges give the sets'
  // positions: 100 plus the offsets 0, 650 and 1300.
  for (const TExcelCellInfo& i : sheet.Items)
    if (i.Kind == 1 && i.Text == "序号") headerLefts.push_back(i.Bounds.Left);
  EXPECT_EQ(headerLefts, (std::vector<int>{100, 750, 1400}));
  EXPECT_EQ(sheet.OffsetX, 0) << "the offset comes back";
  // the same on paper, and the window origin comes back
  auto d = std::make_unique<TDrawing>();
  TMetafileCanvas canvas(*d, 2100, 2970);
  const TPoint before = canvas.WindowOrg();
  Form().PrintPage(canvas, 0, 1, 100);
  EXPECT_EQ(canvas.WindowOrg(), before);
  std::vector<double> xs;
  // The drawing holds the heading's first character as a text of its own, hence the search for one
  // character where the sheet was searched for the whole heading.
  for (const auto& c : d->Commands())
    if (auto* t = std::get_if<TDrawing::Text>(&c); t && t->text == "序") xs.push_back(t->point.X);
  ASSERT_EQ(xs.size(), 3u);
  // Converts tenths of a millimetre to pixels at 96 per inch: 650 x 96 / 254 is about 245.7.
  // Comparing differences cancels the text's place inside its cell, and the tolerance of 1 absorbs
  // rounding.
  EXPECT_NEAR(xs[1] - xs[0], 650 * 96 / 254.0, 1);
  EXPECT_NEAR(xs[2] - xs[0], 1300 * 96 / 254.0, 1);
}

// Title cells: a caption, a page number, a page count, a system variable and the date.
void TitleCells(TColumnarReportForm& f) {
  TRptCustomGrid& t = f.TitleGrid();
  // Drops the default title cells, so the texts of the band are exactly those set here.
  t.Clear();
  const char* kinds[] = {"TCaptionContent", "TPageNoContent", "TPageCountContent", "TDynCaptionContent"};
  const char* captions[] = {"年度考核", "第%d页", "共%d页", "单位"};
  for (int i = 0; i < 4; ++i) {
    TCell* c = t.NewCell();
    // Four cells of 400 side by side: cell 0 spans 100 to 500 and cell 3 spans 1300 to 1700.
    c->SetBoundsRect(Rect(100 + 400 * i, 100, 500 + 400 * i, 200));
    c->Background().SetFormat(DefaultBGFormat());
    for (int b = 0; b < 4; ++b) c->Border(b).SetFormat(ClearLineFormat());
    t.Add(c);
    std::unique_ptr<TContent> content = CoreReportClasses().FindClass(kinds[i])->MakeContent(c);
    // The cast holds for all four kinds because each derives from the caption content, whose
    // caption doubles as the number format of the page kinds.
    static_cast<TCaptionContent*>(content.get())->SetCaption(captions[i]);
    // A dynamic caption outputs this text and not its caption, so the pages show it in place of
    // the caption set above.
    if (i == 3) static_cast<TDynCaptionContent*>(content.get())->OutputText = "某局";
    c->AdoptContent(std::move(content));
  }
}

TEST_F(Columnar, TheBlankFormLeavesOutWhatDependsOnDataOrTime) {
  TitleCells(Form());
  // Page index 1 prints as page 2. The fixture's pages take ten records, so this one carries
  // numbers 11 to 20, each followed by its value.
  EXPECT_EQ(Texts(*Page(1)), "年度考核|第2页|共3页|某局|序号|工资|" + std::string("11|110|12|120|13|130|14|140|15|150|16|160|17|170|18|180|19|190|20|200|"));
  EXPECT_EQ(Texts(*Page(1, 0)), "年度考核|某局|序号|工资|");
  // in the workbook they are empty cells: frame and background only
  TOutToExcelPage sheet;
  Form().ExportPage(sheet, 1, 0);
  std::string texts;
  int frames = 0;
  for (const TExcelCellInfo& i : sheet.Items) {
    if (i.Kind == 1) texts += i.Text + "|";
    // Kind 0 is a cell without text. The page number and page count cells give two of them, so the
    // bound of 3 asks for at least one more elsewhere on the page.
    frames += i.Kind == 0;
  }
  EXPECT_EQ(texts, "年度考核|某局|序号|工资|");
  EXPECT_GE(frames, 3);
}

TEST_F(Columnar, CoverPagesComeWithTheirOwnRules) {
  TRptCustomGrid& p = Form().CoverPages().AddPage();
  const char* kinds[] = {"TCaptionContent", "TPageNoContent", "TPageCountContent", "TPrintDateContent"};
  for (int i = 0; i < 4; ++i) {
    TCell* c = p.NewCell();
    c->SetBoundsRect(Rect(100, 100 + 200 * i, 2000, 300 + 200 * i));
    c->Background().SetFormat(DefaultBGFormat());
    p.Add(c);
    std::unique_ptr<TContent> content = CoreReportClasses().FindClass(kinds[i])->MakeContent(c);
    // For the kinds other than the plain caption this is a format: "%d" for the page number and
    // count, "yyyy" for the date, which therefore prints as the year alone.
    static_cast<TCaptionContent*>(content.get())->SetCaption(i == 0 ? "封面" : i == 3 ? "yyyy" : "%d");
    c->AdoptContent(std::move(content));
  }
  // page numbers and counts show nothing; the date only with data
  auto cover = [&](int index, int mode) {
    auto d = std::make_unique<TDrawing>();
    TMetafileCanvas canvas(*d, 2100, 2970);
    Form().PrintCoverPage(canvas, index, mode, 100);
    return Texts(*d);
  };
  const std::string year = FormatDateTime("yyyy", Now());
  EXPECT_EQ(cover(0, 1), "封面|" + year + "|");
  EXPECT_EQ(cover(0, 0), "封面|");
  // With one cover page, index 1 is just past the end. Printing ignores an index outside the list,
  // whereas GetPage raises a message for it.
  EXPECT_EQ(cover(1, 1), "") << "an index equal to the count does nothing";
  EXPECT_EQ(cover(-1, 1), "");
  // exported: the page number and count cells are missing, the date an empty cell without data
  TOutToExcelPage sheet;
  Form().ExportCoverPage(sheet, 0, 0);
  ASSERT_EQ(sheet.Items.size(), 2u);
  EXPECT_EQ(sheet.Items[0].Text, "封面");
  EXPECT_EQ(sheet.Items[1].Kind, 0);
}

// Each change is made after a page has been drawn again, so the list is refilled and the zero that
// follows belongs to that change alone.
TEST_F(Columnar, AChangeAnywhereDropsThePagesFound) {
  sum->SetStatKind(3);
  sum->SetStatRange(2);
  Page(0);
  // With the sum column set up as above, drawing the first page records one entry. Without this
  // check the zeros below could come from a list that was never filled.
  ASSERT_EQ(Form().Bookmarks.GetCount(), 1);
  Form().CoverPages().AddPage();
  EXPECT_EQ(Form().Bookmarks.GetCount(), 0) << "a cover page";
  Page(0);
  Form().HeaderGrid().Cells()[0]->SetRight(Form().HeaderGrid().Cells()[0]->Right() + 10);
  EXPECT_EQ(Form().Bookmarks.GetCount(), 0) << "a header cell";
  Page(0);
  Form().TitleGrid().Cells()[0]->SetBottom(Form().TitleGrid().Cells()[0]->Bottom() - 10);
  EXPECT_EQ(Form().Bookmarks.GetCount(), 0) << "the title";
}

TEST_F(Columnar, TheStreamComesBackWithItsCoverPages) {
  Form().RepeatCount = 2;
  Form().RepeatGap = 30;
  TitleCells(Form());
  Form().CoverPages().AddPage();
  TRptCustomGrid& p = Form().CoverPages().AddPage();
  TCell* c = p.NewCell();
  c->SetBoundsRect(Rect(0, 0, 500, 500));
  p.Add(c);
  TMemoryStream s;
  report->SaveToStream(s);
  auto again = [&] {
    // The new report starts at another page size, so what matches afterwards must have come from
    // the stream and not from construction.
    auto r = TEasyReport::Create<TSimpleListReport>(1000, 1000);
    r->DataSource().SetClientDS(Node(*db, "A07"));
    TMemoryStream in(s.Bytes());
    r->LoadFromStream(in);
    return r;
  };
  auto r = again();
  TSimpleListReportForm& f = r->ListForm();
  EXPECT_EQ(f.RepeatCount, 2);
  EXPECT_EQ(f.RepeatGap, 30);
  ASSERT_EQ(f.CoverPageCount(), 2);
  // One empty page and one with a single cell show that the order of the cover pages and their
  // contents both survive.
  EXPECT_EQ(f.CoverPages().GetPage(0).Count(), 0);
  EXPECT_EQ(f.CoverPages().GetPage(1).Count(), 1);
  EXPECT_EQ(f.TitleGrid().Count(), 4);
  EXPECT_EQ(f.BodyGrid().Count(), 2);
  TMemoryStream s2;
  r->SaveToStream(s2);
  // Saving the loaded report must give the same bytes, which also covers the stored values that
  // are not compared one by one above.
  EXPECT_EQ(s2.Bytes(), s.Bytes());
  EXPECT_EQ(MessageOf([&] { f.CoverPages().GetPage(2); }), "封面页下标 2 超界");
}

TEST_F(Columnar, DamagedStreamsAreRefusedWithoutHarm) {
  TMemoryStream s;
  report->SaveToStream(s);
  const std::string good = s.Bytes();
  // Loads into a fresh report each time, so a failed load cannot affect the next case. The result
  // is the message raised, or "(no error)".
  auto load = [&](const std::string& bytes) {
    auto r = TEasyReport::Create<TSimpleListReport>(1000, 1000);
    TMemoryStream in(bytes);
    return MessageOf([&] { r->LoadFromStream(in); });
  };
  EXPECT_EQ(load(good), "(no error)");
  // every cut ends in an error, never a crash or a hang
  for (std::size_t n = 0; n < good.size(); n += 7) EXPECT_NE(load(good.substr(0, n)), "(no error)") << n;
  // the form's own fields, found after the six page values at the form's start
  TMemoryStream probe;
  // Saves the form by itself and looks for those bytes in the whole report, which gives the form's
  // start without counting what the report writes before it.
  report->Form().SaveToStream(probe);
  const std::string form = probe.Bytes();
  const std::size_t at = good.rfind(form);
  ASSERT_NE(at, std::string::npos);
  auto patched = [&](std::size_t offset, std::int32_t v) {
    std::string b = good;
    // Overwrites four bytes, lowest first, as the stream stores an int32: 100000 becomes A0 86 01
    // 00.
    for (int i = 0; i < 4; ++i) b[at + offset + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return b;
  };
  // Six page values of four bytes fill offsets 0 to 23, so the repeat count is at 24, the gap at
  // 28 and the cover page count at 32.
  EXPECT_EQ(load(patched(24, -1)), "报表格式错误：重复栏数 -1 无效");
  // Far above kMaxRepeatCount, which is 99.
  EXPECT_EQ(load(patched(24, 100000)), "报表格式错误：重复栏数 100000 无效");
  EXPECT_EQ(load(patched(28, -5)), "报表格式错误：栏间距 -5 无效");
  // The largest int32 is refused because the count is held against the length of the data.
  EXPECT_EQ(load(patched(32, 0x7FFFFFFF)), "报表格式错误：封面页数 2147483647 与数据长度不符");
  // the body's row height is the form's last value
  {
    std::string b = good;
    // The row height occupies the form's last four bytes, so its place is counted back from the
    // end and does not depend on the size of the bands before it.
    const std::size_t end = at + form.size() - 4;
    for (int i = 0; i < 4; ++i) b[end + i] = 0;
    EXPECT_EQ(load(b), "报表格式错误：表体行高 0 无效");
  }
}

}  // namespace
}  // namespace simplelist_test
