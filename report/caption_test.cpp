/*
 * Exercises the caption contents against a real report with one cell: defaults, change
 * notification, font sharing, text output, copying, streaming and the diagonal line. The font
 * tests look at the use counts of the report's pool, so the number of contents alive in a test
 * matters. Drawing is checked by recording it to a metafile and reading back the points.
 */
#include "report/caption.h"

#include <gtest/gtest.h>

#include "base/drawing.h"
#include "report/testreport.h"

namespace {

// The report must be declared before the cell, whose initializer uses it. Tests create the fixture
// first, so contents on the stack are destroyed before the report and can still return their pool
// entries.
struct CaptionFixture {
  std::unique_ptr<TTestReport> report = TEasyReport::Create<TTestReport>(2100, 2970);
  TCell* cell = report->TestForm().AddCell(TRect{0, 0, 300, 100});
};

TEST(CaptionContent, StartsWithTheDefaultFormat) {
  CaptionFixture f;
  TCaptionContent c(f.cell);
  EXPECT_EQ(c.Caption(), "");
  EXPECT_TRUE(SameFontRecord(c.GetFontRecord(), DefaultFontRecord()));
  EXPECT_EQ(c.GetFontRecord().Name, "宋体");
  EXPECT_EQ(c.Font()->UseCount, 1);
}

TEST(CaptionContent, SettersFireOnlyOnRealChanges) {
  CaptionFixture f;
  TCaptionContent c(f.cell);
  int changes = 0;
  c.OnChange = [&](TNotifyClass*) { ++changes; };
  // These four calls repeat the default values, so none may notify.
  c.SetCaption("");
  c.SetAlignment(0);
  c.SetSpacing(0, 0);
  c.SetFontRecord(DefaultFontRecord());
  EXPECT_EQ(changes, 0);
  c.SetCaption("x");
  // Only one of the two spacings differs, and the call counts as a single change.
  c.SetSpacing(0, 3);
  EXPECT_EQ(changes, 2);
}

TEST(CaptionContent, EqualFontsShareOnePoolEntry) {
  CaptionFixture f;
  TCaptionContent a(f.cell), b(f.cell);
  EXPECT_EQ(a.Font(), b.Font());
  EXPECT_EQ(a.Font()->UseCount, 2);
  TFontRecord bold = DefaultFontRecord();
  bold.Style = 1;
  // Moves a to a new entry and leaves b alone on the old one: two entries with one use each.
  a.SetFontRecord(bold);
  EXPECT_NE(a.Font(), b.Font());
  EXPECT_EQ(b.Font()->UseCount, 1);
  EXPECT_EQ(a.Font()->UseCount, 1);
  EXPECT_EQ(f.report->Resource().TextFonts.Count(), 2);
}

TEST(CaptionContent, TextKinds) {
  CaptionFixture f;
  TPageNoContent page(f.cell);
  page.SetCaption("第%d页");
  EXPECT_EQ(page.GetText(0), "第1页");
  page.SetCaption("%d");
  EXPECT_EQ(page.GetText(4), "5");
  TPageCountContent count(f.cell);
  count.SetCaption("共%d页");
  EXPECT_EQ(count.GetText(12), "共12页");
  // The page count is an integer, so %s in the pattern has to fail instead of printing something
  // odd.
  count.SetCaption("共%s页");
  EXPECT_THROW(count.GetText(12), EConvertError);

  const TDateTime day = EncodeDate(2024, 3, 5) + EncodeTime(8, 9, 10, 0);
  TPrintDateContent date(f.cell);
  EXPECT_EQ(date.GetText(day), "2024/03/05");
  // Quoted parts are copied literally, while a single m or d prints without a leading zero: March
  // 5 gives 3 and 5.
  date.SetFormatText("yyyy'年'm'月'd'日'");
  EXPECT_EQ(date.Caption(), "yyyy'年'm'月'd'日'");
  EXPECT_EQ(date.GetText(day), "2024年3月5日");
  TPrintTimeContent time(f.cell);
  time.SetFormatText("hh:nn");
  EXPECT_EQ(time.GetText(day), "08:09");
  TSysVarContent var(f.cell);
  var.SetCaption("单位");
  // The base SetFormatText does nothing, so a kind that does not override it keeps its caption.
  var.SetFormatText("ignored");
  EXPECT_EQ(var.Caption(), "单位");
}

TEST(CaptionContent, AssignAndCopyCaptionFormat) {
  CaptionFixture f;
  TDynCaptionContent dyn(f.cell);
  dyn.SetCaption("标题");
  dyn.SetProgramDefined(1);
  dyn.OutputText = "值";
  dyn.SetAlignment(TextAlignment(1, 1));
  // The cell stores a copy, not dyn itself; that is why OutputText is empty there while the stored
  // fields match.
  f.cell->SetContent(&dyn);
  auto* copy = static_cast<TDynCaptionContent*>(f.cell->Content());
  EXPECT_EQ(copy->ProgramDefined(), 1);
  EXPECT_EQ(copy->OutputText, "");
  EXPECT_EQ(copy->Caption(), "标题");

  TPageNoContent page(f.cell);
  CopyCaptionFormat(*f.cell, page);
  EXPECT_EQ(page.Alignment(), TextAlignment(1, 1));
  EXPECT_EQ(page.Caption(), "");
  // Assign demands the same class, whereas CopyCaptionFormat above works between different caption
  // kinds.
  EXPECT_THROW(page.Assign(dyn), EReportError);
}

TEST(CaptionContent, StreamsReadFontIndexesOutsideThePoolAsEntryZero) {
  CaptionFixture f;
  TLineCaptionContent line(f.cell);
  line.SetCaption("斜线");
  line.SetDirection(1);
  TFontRecord big = DefaultFontRecord();
  big.Size = 20;
  line.SetFontRecord(big);
  f.cell->SetContent(&line);
  TMemoryStream s;
  f.cell->SaveToStream(s);
  std::string bytes = s.Bytes();
  // 19 is the length of the class name; the font index follows directly, and overwriting its low
  // byte makes it 9.
  const std::size_t fontAt = bytes.find("TLineCaptionContent") + 19;
  bytes[fontAt] = 9;  // font index 9 of 2
  TMemoryStream in(bytes);
  TCell* other = f.report->TestForm().AddCell(TRect{});
  other->LoadFromStream(in);
  auto* back = static_cast<TLineCaptionContent*>(other->Content());
  // The 9 expected here is the size of the default font in entry 0, not the index written above;
  // the saved font had size 20.
  EXPECT_EQ(back->GetFontRecord().Size, 9);
  EXPECT_EQ(back->Direction(), 1);
  EXPECT_EQ(back->Caption(), "斜线");
  // Ending exactly at the end shows that loading consumes as many bytes as saving wrote.
  EXPECT_EQ(in.Position(), in.Size());
}

TEST(CaptionContent, DiagonalLineFollowsItsDirection) {
  CaptionFixture f;
  TLineCaptionContent line(f.cell);
  // Draws with empty text so that only the diagonal yields a Lines command. The inner block
  // destroys the canvas before the commands are read.
  auto lines = [&](const TLineCaptionContent& c) {
    TDrawing d;
    {
      TMetafileCanvas canvas(d, 2100, 2970);
      DrawCaptionText(canvas, *f.cell, c, "");
    }
    std::vector<TDevPoint> pts;
    for (const auto& cmd : d.Commands())
      if (auto* l = std::get_if<TDrawing::Lines>(&cmd)) pts = l->points;
    return pts;
  };
  line.SetDirection(1);
  auto pts = lines(line);
  ASSERT_EQ(pts.size(), 2u);
  // Direction 1 starts at the top right: the first point has the larger X and the smaller Y.
  EXPECT_GT(pts[0].X, pts[1].X);
  EXPECT_LT(pts[0].Y, pts[1].Y);
  line.SetDirection(0);
  pts = lines(line);
  ASSERT_EQ(pts.size(), 2u);
  EXPECT_LT(pts[0].X, pts[1].X);
  // A format with all fields zero draws no line, so no points are recorded.
  line.SetLineFormat(TLineFormatRecord{0, 0, {}, 0});
  EXPECT_TRUE(lines(line).empty());
}

}  // namespace
