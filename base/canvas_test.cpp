/*
 * Checks integer geometry, font sizing, canvas mapping and clipping, recorded drawings and colour
 * lookup. The mapping tests share a fixture that builds a fixed-metrics device and a canvas over
 * it afresh for each test. The drawing tests put a recording device under a canvas, draw, and read
 * back the command list; the replay tests then draw that recording through a second canvas onto
 * another recording. Many expected figures come from ratios such as 600/254 or 96/254, so changing
 * a resolution or an extent means recomputing them.
 */
#include "base/canvas.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/drawing.h"

namespace {

// The last row has a product of 6000000000, which exceeds 32 bits although the quotient fits, so
// the multiplication has to be done in a wider type.
TEST(Geometry, MulDivRoundsHalfAwayFromZero) {
  struct Case {
    int a, b, c, want;
  } cases[] = {
      {9, 254, 72, 32},    // 31.75 -> 32
      {5, 1, 2, 3},        // 2.5 -> 3
      {-5, 1, 2, -3},      // -2.5 -> -3
      {7, 3, -2, -11},     // -10.5 -> -11
      {1, 1, 0, -1},       // division by zero
      {2000000000, 2, 1, -1},  // does not fit
      {2000000000, 3, 4, 1500000000},
  };
  for (const auto& c : cases) EXPECT_EQ(MulDiv(c.a, c.b, c.c), c.want) << c.a << "*" << c.b << "/" << c.c;
}

TEST(Geometry, RectangleHelpers) {
  EXPECT_EQ(IntersectRect(Rect(0, 0, 10, 10), Rect(5, 5, 20, 20)), Rect(5, 5, 10, 10));
  EXPECT_EQ(IntersectRect(Rect(0, 0, 10, 10), Rect(10, 0, 20, 10)), TRect{});
  // An empty rectangle adds nothing to a union; counted as a point it would pull the result to (0,
  // 0, 3, 4).
  EXPECT_EQ(UnionRect(Rect(0, 0, 0, 0), Rect(1, 2, 3, 4)), Rect(1, 2, 3, 4));
  EXPECT_EQ(UnionRect(Rect(0, 0, 2, 2), Rect(1, 1, 3, 4)), Rect(0, 0, 3, 4));
  EXPECT_TRUE(Rect(0, 0, 3, 3).Contains(TPoint{0, 2}));
  EXPECT_FALSE(Rect(0, 0, 3, 3).Contains(TPoint{3, 0}));
}

// Height is minus size * PixelsPerInch / 72, rounded: 9 * 254 / 72 = 31.75 gives -32, and back 32
// * 72 / 254 = 9.07 gives 9.
TEST(Font, SizeAndHeightFollowPixelsPerInch) {
  TFont f;
  f.PixelsPerInch = 254;
  f.SetSize(9);
  EXPECT_EQ(f.Height, -32);
  EXPECT_EQ(f.Size(), 9);
  f.PixelsPerInch = 96;
  f.SetSize(12);
  EXPECT_EQ(f.Height, -16);
}

// A report page on a 600 dpi device: 254 logical units an inch.
class ReportMapping : public ::testing::Test {
 protected:
  TFixedMetricsDevice device{600, 4961, 7016};
  // Takes the address of device, so device must stay declared before it: members are built in
  // order and destroyed in reverse.
  TCanvas canvas{&device};
  void SetUp() override {
    canvas.SetMapMode(TMapMode::Anisotropic);
    canvas.SetWindowExt(254, 254);
    canvas.SetViewportExt(600, 600);
    canvas.Font.PixelsPerInch = 254;
  }
};

TEST_F(ReportMapping, LogicalUnitIsATenthOfAMillimetre) {
  EXPECT_EQ(canvas.LPtoDP(TPoint{254, 2540}), (TPoint{600, 6000}));
  EXPECT_EQ(canvas.DPtoLP(TPoint{600, 6000}), (TPoint{254, 2540}));
  canvas.SetWindowOrg(100, 50);
  canvas.SetViewportOrg(-30, -40);
  // The window origin is subtracted before scaling and the viewport origin added after it, so the
  // one lands exactly on the other.
  EXPECT_EQ(canvas.LPtoDP(TPoint{100, 50}), (TPoint{-30, -40}));
  // X goes out as (1234 - 100) * 600 / 254 = 2678.7, so 2679 - 30 = 2649, and back as 2679 * 254 /
  // 600 = 1134.1, so 1134 + 100 = 1234. The trip is exact because a pixel is smaller than a
  // logical unit.
  EXPECT_EQ(canvas.DPtoLP(canvas.LPtoDP(TPoint{1234, 567})), (TPoint{1234, 567}));
}

TEST_F(ReportMapping, TextModeIgnoresExtentsButKeepsOrigins) {
  canvas.SetMapMode(TMapMode::Text);
  canvas.SetWindowOrg(10, 20);
  EXPECT_EQ(canvas.LPtoDP(TPoint{10, 20}), (TPoint{0, 0}));
  // With the fixture's extents in force one unit would become 2.36 pixels and round to 2.
  EXPECT_EQ(canvas.LPtoDP(TPoint{11, 21}), (TPoint{1, 1}));
}

TEST_F(ReportMapping, ZeroExtentIsRefused) {
  canvas.SetWindowExt(0, 5);
  // One zero refuses the whole pair; the valid 5 is not kept either.
  EXPECT_EQ(canvas.WindowExt(), (TPoint{254, 254}));
}

TEST_F(ReportMapping, FontMeasuresInLogicalUnits) {
  canvas.Font.SetSize(9);  // 32 units
  // Fixed metrics: one em per Chinese character, half an em per ASCII character.
  EXPECT_EQ(canvas.TextExtent("中文"), (TSize{64, 32}));
  EXPECT_EQ(canvas.TextExtent("ab"), (TSize{32, 32}));
  EXPECT_EQ(canvas.TextExtent(""), (TSize{0, 32}));
  const TTextMetrics m = canvas.GetTextMetrics();
  EXPECT_EQ(m.Ascent + m.Descent, m.Height);
  EXPECT_NEAR(m.Ascent, 26, 1);
}

TEST_F(ReportMapping, SaveAndRestoreBringBackMappingClipAndObjects) {
  canvas.IntersectClipRect(Rect(0, 0, 254, 254));
  const int level = canvas.SaveDC();
  canvas.SetWindowOrg(500, 500);
  canvas.Font.Name = "黑体";
  canvas.Pen.Width = 7;
  // Under the moved origin this covers device pixels 0 to about 236, inside the first clip's 0 to
  // 600, so the intersection leaves it whole.
  canvas.IntersectClipRect(Rect(500, 500, 600, 600));
  EXPECT_EQ(canvas.ClipRect(), Rect(500, 500, 600, 600));
  EXPECT_TRUE(canvas.RestoreDC(level));
  EXPECT_EQ(canvas.WindowOrg(), (TPoint{0, 0}));
  EXPECT_EQ(canvas.Font.Name, "宋体");
  EXPECT_EQ(canvas.Pen.Width, 1);
  EXPECT_EQ(canvas.ClipRect(), Rect(0, 0, 254, 254));
  EXPECT_FALSE(canvas.RestoreDC());
  canvas.ResetClip();
  // Without a clip the whole device counts: 4961 * 254 / 600 = 2100.2 and 7016 * 254 / 600 =
  // 2970.1.
  EXPECT_EQ(canvas.ClipRect(), Rect(0, 0, 2100, 2970));
}

TEST_F(ReportMapping, IntersectingDisjointClipsLeavesNothing) {
  canvas.IntersectClipRect(Rect(0, 0, 100, 100));
  canvas.IntersectClipRect(Rect(200, 200, 300, 300));
  // An empty clip must stay distinct from no clip at all, which would let all drawing through.
  ASSERT_TRUE(canvas.ClipRegion().has_value());
  EXPECT_TRUE(canvas.ClipRegion()->IsEmpty());
}

// Recording keeps device coordinates; replay stretches the frame onto the target.
TEST(Drawing, RecordsInReferenceUnitsAndReplaysStretched) {
  TDrawing page;
  {
    TMetafileCanvas mc(page, 2100, 2970);  // A4 in 0.1 mm, 96 dpi reference
    EXPECT_NEAR(page.Width(), 2100 * 96 / 254.0, 1e-9);
    mc.Pen.Width = 3;
    mc.MoveTo(0, 0);
    mc.LineTo(254, 0);
    mc.Font.SetSize(9);
    mc.Brush.Style = TBrushStyle::Clear;
    mc.TextOut(254, 508, "姓名");
  }
  // MoveTo and the pen, font and brush changes record nothing by themselves; the line and the text
  // carry the state they were drawn with.
  ASSERT_EQ(page.Commands().size(), 2u);
  const auto& line = std::get<TDrawing::Lines>(page.Commands()[0]);
  EXPECT_NEAR(line.points[1].X, 96.0, 1e-9);
  EXPECT_NEAR(line.pen.Width, 3 * 96 / 254.0, 1e-9);
  const auto& text = std::get<TDrawing::Text>(page.Commands()[1]);
  EXPECT_EQ(text.text, "姓名");
  EXPECT_FALSE(text.options.BackRgb.has_value());
  EXPECT_NEAR(text.font.Height, -32 * 96 / 254.0, 1e-9);

  // Replay at twice the size with an offset, onto another recording.
  TDrawing copy;
  copy.SetFrame(2000, 2000);
  TRecordingDevice target(copy, nullptr);
  TCanvas out(&target);
  // The casts cut the width 1587.4 to 1587, so the horizontal scale is a little under 2; the
  // position checks below allow for that.
  out.Draw(Rect(10, 20, 10 + static_cast<int>(page.Width() * 2), 20 + static_cast<int>(page.Height() * 2)), page);
  ASSERT_GE(copy.Commands().size(), 3u);
  const auto& line2 = std::get<TDrawing::Lines>(copy.Commands()[0]);
  EXPECT_NEAR(line2.points[0].X, 10.0, 0.01);
  EXPECT_NEAR(line2.points[1].X, 10.0 + 192.0, 0.1);
  EXPECT_NEAR(line2.pen.Width, 2 * 3 * 96 / 254.0, 0.01);
  const auto& text2 = std::get<TDrawing::Text>(copy.Commands()[1]);
  EXPECT_NEAR(text2.point.Y, 20.0 + 2 * 192.0, 0.1);
  EXPECT_NEAR(text2.font.Height, 2 * -32 * 96 / 254.0, 0.02);
  // The target's clip (none) is set back at the end.
  EXPECT_FALSE(std::get<TDrawing::Clip>(copy.Commands().back()).rect.has_value());
}

TEST(Drawing, ReplayClipsToTheCanvasClip) {
  TDrawing d;
  d.SetFrame(100, 100);
  {
    TRecordingDevice rec(d, nullptr);
    TCanvas c(&rec);
    c.IntersectClipRect(Rect(0, 0, 50, 50));
    c.FillRect(Rect(0, 0, 100, 100));
  }
  TDrawing out;
  out.SetFrame(400, 400);
  TRecordingDevice target(out, nullptr);
  TCanvas c(&target);
  c.IntersectClipRect(Rect(0, 0, 60, 300));
  c.Draw(Rect(0, 0, 200, 200), d);
  // SetClip(canvas), then the drawing's clip scaled and intersected, the fill, the reset.
  ASSERT_EQ(out.Commands().size(), 4u);
  // The 100-unit frame is drawn at 200, so the recorded clip of 50 becomes 100; the canvas clip of
  // 60 by 300 then limits the right edge to 60 but not the bottom.
  const auto& inner = std::get<TDrawing::Clip>(out.Commands()[1]);
  ASSERT_TRUE(inner.rect.has_value());
  EXPECT_DOUBLE_EQ(inner.rect->Right, 60);
  EXPECT_DOUBLE_EQ(inner.rect->Bottom, 100);
  const auto& reset = std::get<TDrawing::Clip>(out.Commands()[3]);
  ASSERT_TRUE(reset.rect.has_value());
  EXPECT_DOUBLE_EQ(reset.rect->Bottom, 300);
}

TEST(Canvas, ClearPenDrawsNoLinesButMoves) {
  TDrawing d;
  d.SetFrame(100, 100);
  TRecordingDevice rec(d, nullptr);
  TCanvas c(&rec);
  c.Pen.Style = TPenStyle::Clear;
  c.MoveTo(1, 1);
  c.LineTo(5, 5);
  c.Polyline(std::vector<TPoint>{{0, 0}, {3, 3}});
  EXPECT_TRUE(d.Empty());
  // LineTo moves the position even when nothing is drawn, while Polyline leaves it alone;
  // otherwise it would be (3, 3).
  EXPECT_EQ(c.PenPos(), (TPoint{5, 5}));
}

TEST(Canvas, TextRectWithSolidBrushFillsTheRectangle) {
  TDrawing d;
  d.SetFrame(100, 100);
  TRecordingDevice rec(d, nullptr);
  TCanvas c(&rec);
  c.Brush.Color = cl::Yellow;
  c.TextRect(Rect(5, 5, 50, 20), 7, 6, "x");
  ASSERT_EQ(d.Commands().size(), 1u);
  const auto& t = std::get<TDrawing::Text>(d.Commands()[0]);
  ASSERT_TRUE(t.options.OpaqueRect.has_value());
  EXPECT_EQ(*t.options.BackRgb, 0x00FFFFu);
  EXPECT_DOUBLE_EQ(t.options.ClipRect->Right, 50);
  // An empty text still fills.
  c.TextRect(Rect(0, 0, 3, 3), 0, 0, "");
  EXPECT_TRUE(std::holds_alternative<TDrawing::Fill>(d.Commands().back()));
}

// Characters placed one by one reach a device without runs as one text each, at its own
// place, clipped to the rectangle and never on a filled background.
TEST(Canvas, PlacedTextGoesCharacterByCharacterToADeviceWithoutRuns) {
  TDrawing d;
  d.SetFrame(100, 100);
  TRecordingDevice rec(d, nullptr);
  TCanvas c(&rec);
  c.Brush.Color = cl::Yellow;
  c.SetViewportOrg(10, 20);
  // One point per character, not per byte: the text below has four characters in nine bytes.
  const std::vector<TPoint> at = {{1, 2}, {5, 2}, {9, 2}, {1, 8}};
  // The literal is split before b because a hex escape takes in all hex digits that follow it, and
  // b is one.
  c.PlacedTextRect(Rect(0, 0, 12, 9), at, "a张\xF0\x9F\x98\x80" "b");
  ASSERT_EQ(d.Commands().size(), 4u);
  const char* chars[] = {"a", "张", "\xF0\x9F\x98\x80", "b"};
  for (std::size_t i = 0; i < 4; ++i) {
    const auto& t = std::get<TDrawing::Text>(d.Commands()[i]);
    EXPECT_EQ(t.text, chars[i]);
    EXPECT_DOUBLE_EQ(t.point.X, at[i].X + 10);
    EXPECT_DOUBLE_EQ(t.point.Y, at[i].Y + 20);
    ASSERT_TRUE(t.options.ClipRect.has_value());
    EXPECT_DOUBLE_EQ(t.options.ClipRect->Right, 22);
    EXPECT_FALSE(t.options.BackRgb.has_value());
  }
  // Nothing to place, nothing drawn.
  c.PlacedTextRect(Rect(0, 0, 12, 9), {}, "");
  EXPECT_EQ(d.Commands().size(), 4u);
}

TEST(Color, SystemColoursAndIdentifiers) {
  EXPECT_EQ(ColorToRGB(0x00123456), 0x123456u);
  EXPECT_EQ(ColorToRGB(cl::Window), 0xFFFFFFu);
  EXPECT_EQ(ColorToRGB(cl::WindowText), 0u);
  EXPECT_EQ(ColorToRGB(static_cast<TColor>(0x800000FFu)), 0u);  // unknown index
  TColor c = 0;
  EXPECT_TRUE(IdentToColor("clBtnFace", c));
  EXPECT_EQ(c, cl::BtnFace);
  EXPECT_TRUE(IdentToColor("CLRED", c));
  EXPECT_EQ(c, cl::Red);
  EXPECT_FALSE(IdentToColor("clNoSuch", c));
  std::string ident;
  EXPECT_TRUE(ColorToIdent(cl::Highlight, ident));
  EXPECT_EQ(ident, "clHighlight");
  EXPECT_FALSE(ColorToIdent(0x123456, ident));
}

}  // namespace
