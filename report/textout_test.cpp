// Text layout on a report canvas with fixed metrics: at 9 points a character is 32 units
// high, a single-byte character 16 units wide and a Chinese one 32.
#include "report/textout.h"

#include <gtest/gtest.h>

#include <climits>

#include "base/drawing.h"
#include "base/textcodec.h"
#include "report/resource.h"
#include "report/testreport.h"

namespace {

struct Fixture {
  TDrawing drawing;
  TMetafileCanvas canvas{drawing, 2100, 2970};
  TTextFont font{DefaultFontRecord()};
};

// The placed characters of each line, as text.
std::vector<std::string> LineTexts(const TTextOutput& out) {
  std::vector<std::string> lines;
  for (const TTextLine& l : out.Lines) {
    std::string t;
    for (int k = 0; k < l.Count; ++k) {
      const TTextChar& c = out.Chars[static_cast<std::size_t>(l.First + k)];
      if (c.Placed) gbk::AppendUtf8(t, c.Code);
    }
    lines.push_back(t);
  }
  return lines;
}

struct LayoutCase {
  const char* what;
  const char* text;
  TRect rect;
  std::uint8_t options;
  std::int16_t alignment;
  std::vector<std::string> lines;
  int result;  // of drawing
};

TEST(TextLayout, TableOfCases) {
  const TRect wide{0, 0, 1000, 1000};
  const std::vector<LayoutCase> cases = {
      {"line feed makes paragraphs", "ab\nc", wide, 0, 0, {"ab", "c"}, 0},
      {"carriage return is skipped", "ab\r\nc", wide, 0, 0, {"ab", "c"}, 0},
      {"a final line feed leaves an empty line", "ab\n", wide, 0, 0, {"ab", ""}, 0},
      {"words move whole to the next line", "abc defgh", {0, 0, 100, 1000}, 1, 0, {"abc ", "defgh"}, 0},
      {"a word longer than the line is split", "abcdefghij", {0, 0, 100, 1000}, 1, 0, {"abcdef", "ghij"}, 0},
      {"a closing mark takes the previous character along", "中文字。", {0, 0, 100, 1000}, 1, 0,
       {"中文", "字。"}, 0},
      {"an opening mark moves with the next character", "中文《书", {0, 0, 100, 1000}, 1, 0, {"中文", "《书"}, 0},
      {"closing marks of every kind", "中文字）", {0, 0, 100, 1000}, 1, 0, {"中文", "字）"}, 0},
      {"a single-byte comma may not begin a line", "ab cd,", {0, 0, 80, 1000}, 1, 0, {"ab ", "cd,"}, 0},
      {"a single-byte bracket may not end a line", "ab (cd", {0, 0, 64, 1000}, 1, 0, {"ab ", "(cd"}, 0},
      {"leading spaces of a wrapped line are dropped", "ab  cd", {0, 0, 32, 1000}, 1, 0, {"ab", "cd"}, 0},
      {"without wrapping the line runs on", "abcdefghij", {0, 0, 32, 1000}, 0, 0, {"abcdefghij"}, 0},
      {"vertical text runs in columns", "中文字", {0, 0, 1000, 64}, 3, 0, {"中文", "字"}, 0},
      {"text below the rectangle stops the drawing", "中文字中文字", {0, 0, 64, 64}, 1, 0,
       {"中文", "字中", "文字"}, 9},
      {"centred text is clipped instead", "中文字中文字", {0, 0, 64, 64}, 1, TextAlignment(1, 0),
       {"中文", "字中", "文字"}, 0},
      {"vertical text past the right edge stops", "中文字中文字", {0, 0, 64, 64}, 3, 0,
       {"中文", "字中", "文字"}, 9},
      {"a zero rectangle fits nothing", "abc", {0, 0, 0, 0}, 1, 0, {"a", "b", "c"}, 1},
      {"the start position skips bytes", "中文字", wide, 0, 0, {"文字"}, 0},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    const std::string gbkText = gbk::Encode(c.text);
    const int start = std::string(c.what) == "the start position skips bytes" ? 3 : 1;
    TTextOutput out(f.canvas, {}, &f.font, c.alignment, c.options, start, gbkText, c.rect);
    EXPECT_EQ(out.Draw(), c.result);
    EXPECT_EQ(LineTexts(out), c.lines);
  }
}

TEST(TextLayout, PlacesCharactersByAlignmentAndSpacing) {
  Fixture f;
  const std::string text = gbk::Encode("中文");
  {
    TTextOutput out(f.canvas, {}, &f.font, TextAlignment(3, 0), 0, 1, text, TRect{0, 0, 200, 100});
    out.Layout();
    EXPECT_EQ(out.Chars[0].X, 0);
    EXPECT_EQ(out.Chars[1].X + out.Chars[1].Width, 200);
  }
  {
    const std::string one = gbk::Encode("中");
    TTextOutput out(f.canvas, {}, &f.font, TextAlignment(3, 3), 0, 1, one, TRect{0, 0, 200, 100});
    out.Layout();
    EXPECT_EQ(out.Chars[0].X, 0);
    EXPECT_EQ(out.Chars[0].Y, 0);
  }
  {
    TTextOutput out(f.canvas, {}, &f.font, TextAlignment(1, 1), 0, 1, text, TRect{0, 0, 200, 100});
    out.Layout();
    EXPECT_EQ(out.Chars[0].X, 68);  // (200 - 64) / 2
    EXPECT_EQ(out.Chars[0].Y, 34);  // (100 - 32) / 2
  }
  {
    TTextOutput out(f.canvas, {}, &f.font, TextAlignment(2, 2), 0, 1, text, TRect{0, 0, 200, 100});
    out.Layout();
    EXPECT_EQ(out.Chars[1].X, 168);
    EXPECT_EQ(out.Chars[1].Y, 68);
  }
  {
    // character spacing between characters, line spacing between lines
    const std::string two = gbk::Encode("中文\n字");
    TTextOutput out(f.canvas, TTextSpacing{5, 7}, &f.font, 0, 0, 1, two, TRect{0, 0, 200, 200});
    out.Layout();
    EXPECT_EQ(out.Lines[0].Extent, 69);
    EXPECT_EQ(out.Chars[1].X, 37);
    EXPECT_EQ(out.Chars[2].Y, 39);
  }
  {
    // distributed lines spread the free height
    const std::string two = gbk::Encode("中\n文");
    TTextOutput out(f.canvas, {}, &f.font, TextAlignment(0, 3), 0, 1, two, TRect{0, 0, 200, 200});
    out.Layout();
    EXPECT_EQ(out.Chars[1].Y + out.Chars[1].Height, 200);
  }
  {
    // vertical columns go left to right; within a column characters go down
    const std::string v = gbk::Encode("中文\n字");
    TTextOutput out(f.canvas, TTextSpacing{2, 3}, &f.font, 0, textopt::Vertical, 1, v, TRect{0, 0, 200, 200});
    out.Layout();
    EXPECT_EQ(out.Chars[1].Y, 34);
    EXPECT_EQ(out.Chars[2].X, 35);
    EXPECT_EQ(out.Chars[2].Y, 0);
  }
}

TEST(TextLayout, EmptyLinesTakeTheHeightOfASpace) {
  Fixture f;
  const std::string text = gbk::Encode("a\n\nb");
  TTextOutput out(f.canvas, {}, &f.font, 0, 0, 1, text, TRect{0, 0, 200, 200});
  out.Layout();
  ASSERT_EQ(out.Lines.size(), 3u);
  EXPECT_EQ(out.Lines[1].Height, 32);
  EXPECT_EQ(out.Chars[1].Y, 64);
  EXPECT_TRUE(out.Lines[2].ParagraphStart);
}

int DrawnTexts(const TDrawing& d) {
  int n = 0;
  for (const auto& c : d.Commands()) n += std::holds_alternative<TDrawing::Text>(c) ? 1 : 0;
  return n;
}

TEST(TextOutInRect, EmptyTextAndOverflow) {
  Fixture f;
  EXPECT_EQ(TextOutInRect(f.canvas, TRect{0, 0, 100, 100}, "", 1, &f.font, 0, 1, {}), -1);
  EXPECT_EQ(DrawnTexts(f.drawing), 0);
  EXPECT_EQ(TextOutInRect(f.canvas, TRect{0, 0, 64, 64}, "中文字中文字", 1, &f.font, 0, 1, {}), 9);
  EXPECT_EQ(DrawnTexts(f.drawing), 4);
  f.drawing.Clear();
  EXPECT_EQ(TextOutInRect(f.canvas, TRect{0, 0, 64, 64}, "中文字中文字", 1, &f.font, TextAlignment(1, 0), 1, {}), 0);
  EXPECT_EQ(DrawnTexts(f.drawing), 4);
  // a closing mark hanging past the edge is still drawn (clipped)
  f.drawing.Clear();
  EXPECT_EQ(TextOutInRect(f.canvas, TRect{0, 0, 40, 64}, "中。", 1, &f.font, 0, 0, {}), 0);
  EXPECT_EQ(DrawnTexts(f.drawing), 2);
  // tiny and inverted rectangles never loop and draw nothing; where lines run past the
  // bottom, nothing fitted
  for (TRect r : {TRect{0, 0, 1, 1}, TRect{10, 10, 0, 0}, TRect{0, 0, 0, 1000}}) {
    f.drawing.Clear();
    EXPECT_EQ(TextOutInRect(f.canvas, r, "中文 abc", 1, &f.font, 0, 1, {}), r.Bottom > 100 ? 0 : 1);
    EXPECT_EQ(DrawnTexts(f.drawing), 0);
    EXPECT_EQ(TextOutInRect(f.canvas, r, "中文 abc", 1, &f.font, TextAlignment(3, 3), 3, TTextSpacing{-50, -50}), 0);
  }
}

// Lines taller than the rectangle together are drawn from its top whatever the vertical
// alignment (columns from its left edge): as many as fit, the first ones, and never none
// when one fits. Centred, two lines in a line and a half lay both across the edges.
// Distributed lines whose characters all lie inside stay where the alignment puts them.
TEST(TextOutInRect, LinesThatDoNotAllFitAreDrawnFromTheTop) {
  const struct {
    const char* what;
    const char* text;
    TRect rect;
    std::int16_t alignment;
    std::uint8_t options;
    const char* drawn;
    bool atEdge;  // the first line drawn starts at the top (the first column at the left edge)
  } cases[] = {
      {"two centred lines in a line and a half", "中文字中", {0, 0, 64, 48}, TextAlignment(1, 1), textopt::Wrap,
       "中文", true},
      {"three centred lines in two", "中文字中文字", {0, 0, 64, 64}, TextAlignment(1, 1), textopt::Wrap, "中文字中",
       true},
      {"bottom alignment", "中文字中文字", {0, 0, 64, 64}, TextAlignment(0, 2), textopt::Wrap, "中文字中", true},
      {"distributed lines all inside the rectangle stay spread, however close", "中文字中文字", {0, 0, 64, 64},
       TextAlignment(3, 3), textopt::Wrap, "中文字中文字", true},
      {"paragraphs without wrapping", "中\n文\n字", {0, 0, 64, 48}, TextAlignment(1, 1), 0, "中", true},
      {"vertical columns from the left edge", "中文字中", {0, 0, 48, 64}, TextAlignment(1, 1),
       textopt::Wrap | textopt::Vertical, "中文", true},
      {"a text that fits keeps its alignment", "中文", {0, 0, 64, 100}, TextAlignment(1, 2), textopt::Wrap, "中文",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    EXPECT_EQ(TextOutInRect(f.canvas, c.rect, c.text, 1, &f.font, c.alignment, c.options, {}), 0);
    std::string drawn;
    std::vector<double> rows;
    for (const auto& d : f.drawing.Commands())
      if (auto* t = std::get_if<TDrawing::Text>(&d)) {
        drawn += t->text;
        rows.push_back(c.options & textopt::Vertical ? t->point.X : t->point.Y);
      }
    EXPECT_EQ(drawn, c.drawn);
    if (!rows.empty()) {
      EXPECT_EQ(rows.front() == 0, c.atEdge) << rows.front();
    }
  }
}

// Cells around one, two and three lines' height (a line is 32 units). Lines that exceed the
// cell by no more than the unit the drawing allows at each edge keep their alignment and
// are drawn whole; lines that exceed it by more start at the top (columns at the left edge)
// and those that fit are drawn; and when not even the first line fits, it is drawn all the
// same, placed by its alignment and clipped to the cell.
TEST(TextOutInRect, CellsAboutAsHighAsTheirLines) {
  constexpr std::uint8_t wrap = textopt::Wrap, vertical = textopt::Wrap | textopt::Vertical;
  const std::int16_t centred = TextAlignment(1, 1), top = TextAlignment(1, 0), bottom = TextAlignment(1, 2),
                     spread = TextAlignment(1, 3);
  const char* const one = "中文";
  const char* const two = "中文字中";
  const char* const three = "中文字中文字";
  const struct {
    const char* what;
    const char* text;
    int size;  // the cell across the lines: its height (its width for vertical text)
    std::int16_t alignment;
    std::uint8_t options;
    const char* drawn;
    std::vector<int> at;  // where each character drawn starts across the lines, from the cell's top (left)
    int result;
  } cases[] = {
      {"one line centred, 2 units over", one, 30, centred, wrap, "中文", {-1, -1}, 0},
      {"one line centred, 1 unit over", one, 31, centred, wrap, "中文", {0, 0}, 0},
      {"one line centred, exact", one, 32, centred, wrap, "中文", {0, 0}, 0},
      {"one line centred, 1 unit to spare", one, 33, centred, wrap, "中文", {0, 0}, 0},
      {"one line centred in a lower cell", one, 24, centred, wrap, "中文", {-4, -4}, 0},
      {"one line at the top, 1 unit over", one, 31, top, wrap, "中文", {0, 0}, 0},
      {"one line at the top, 2 units over", one, 30, top, wrap, "中文", {0, 0}, 0},
      {"one line at the top of a lower cell", one, 24, top, wrap, "中文", {0, 0}, 0},
      {"one line at the bottom, 1 unit over", one, 31, bottom, wrap, "中文", {-1, -1}, 0},
      {"one line at the bottom, 2 units over", one, 30, bottom, wrap, "中文", {-2, -2}, 0},
      {"one line at the bottom of a lower cell", one, 24, bottom, wrap, "中文", {-8, -8}, 0},
      {"one line left and top of a lower cell: drawn, yet told as not fitting", one, 24, 0, wrap, "中文", {0, 0}, 1},
      {"two lines centred, 3 units over", two, 61, centred, wrap, "中文", {0, 0}, 0},
      {"two lines centred, 2 units over", two, 62, centred, wrap, "中文字中", {-1, -1, 31, 31}, 0},
      {"two lines centred, 1 unit over", two, 63, centred, wrap, "中文字中", {0, 0, 32, 32}, 0},
      {"two lines centred, exact", two, 64, centred, wrap, "中文字中", {0, 0, 32, 32}, 0},
      {"two paragraphs centred, 2 units over", "中文\n字中", 62, centred, 0, "中文字中", {-1, -1, 31, 31}, 0},
      {"two lines at the top, 2 units over", two, 62, top, wrap, "中文", {0, 0}, 0},
      {"two lines at the top, 1 unit over", two, 63, top, wrap, "中文字中", {0, 0, 32, 32}, 0},
      {"two lines at the bottom, 2 units over", two, 62, bottom, wrap, "中文", {0, 0}, 0},
      {"two lines at the bottom, 1 unit over", two, 63, bottom, wrap, "中文字中", {-1, -1, 31, 31}, 0},
      {"two lines spread, 2 units over", two, 62, spread, wrap, "中文字中", {0, 0, 30, 30}, 0},
      {"two lines left and top, 2 units over", two, 62, 0, wrap, "中文", {0, 0}, 5},
      {"two lines centred in a cell lower than one", two, 24, centred, wrap, "中文", {-4, -4}, 0},
      {"three lines centred, 3 units over", three, 93, centred, wrap, "中文字中", {0, 0, 32, 32}, 0},
      {"three lines centred, 2 units over", three, 94, centred, wrap, "中文字中文字", {-1, -1, 31, 31, 63, 63}, 0},
      {"three lines centred, exact", three, 96, centred, wrap, "中文字中文字", {0, 0, 32, 32, 64, 64}, 0},
      {"three lines at the bottom, 1 unit over", three, 95, bottom, wrap, "中文字中文字", {-1, -1, 31, 31, 63, 63}, 0},
      {"one column centred, 2 units over", one, 30, centred, vertical, "中文", {-1, -1}, 0},
      {"one column centred in a narrower cell", one, 24, centred, vertical, "中文", {-4, -4}, 0},
      {"one column at the right, 2 units over", one, 30, TextAlignment(2, 1), vertical, "中文", {-2, -2}, 0},
      {"one column left and top of a narrower cell", one, 24, 0, vertical, "中文", {0, 0}, 1},
      {"two columns centred, 3 units over", two, 61, centred, vertical, "中文", {0, 0}, 0},
      {"two columns centred, 2 units over", two, 62, centred, vertical, "中文字中", {-1, -1, 31, 31}, 0},
      {"three columns centred, 2 units over", three, 94, centred, vertical, "中文字中文字",
       {-1, -1, 31, 31, 63, 63}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // one device unit per unit, so that what is drawn is where the layout put it
    TFixedMetricsDevice reference(254);
    TDrawing drawing;
    TMetafileCanvas canvas(drawing, 2100, 2970, &reference);
    TTextFont font(DefaultFontRecord());
    const bool columns = c.options & textopt::Vertical;
    // two characters a line (a column); the cell lies away from the page's corner
    const TRect rect = columns ? TRect{300, 200, 300 + c.size, 264} : TRect{300, 200, 364, 200 + c.size};
    EXPECT_EQ(TextOutInRect(canvas, rect, c.text, 1, &font, c.alignment, c.options, {}), c.result);
    std::string drawn;
    std::vector<int> at;
    for (const auto& d : drawing.Commands())
      if (auto* t = std::get_if<TDrawing::Text>(&d)) {
        drawn += t->text;
        at.push_back(static_cast<int>(columns ? t->point.X - rect.Left : t->point.Y - rect.Top));
        ASSERT_TRUE(t->options.ClipRect.has_value());
        EXPECT_EQ(t->options.ClipRect->Top, rect.Top);
        EXPECT_EQ(t->options.ClipRect->Bottom, rect.Bottom);
        EXPECT_EQ(t->options.ClipRect->Left, rect.Left);
        EXPECT_EQ(t->options.ClipRect->Right, rect.Right);
      }
    EXPECT_EQ(drawn, c.drawn);
    EXPECT_EQ(at, c.at);
  }
}

// Texts with leading or trailing line feeds or blanks, and spread lines, whose lines
// together pass the cell (a line is 32 units, a Chinese character 32 wide; at 4 points 14
// and 14, at 5 points 18 and 18). Wherever every character that shows lies in the cell
// where the alignment puts the lines (give or take the unit at each edge), it is drawn
// there, at the size shrinking to fit found for that; only a text that does not starts at
// the top; and when not even one line with a character fits, the first line with one is
// drawn, placed by the alignment and clipped.
TEST(TextOutInRect, TextsWhoseCharactersFitWhereTheirAlignmentPutsThemStayThere) {
  constexpr std::uint8_t wrap = textopt::Wrap, shrink = textopt::Wrap | textopt::Shrink,
                         vertical = textopt::Wrap | textopt::Vertical;
  const struct {
    const char* what;
    const char* text;
    int width, height;
    std::int16_t alignment;
    std::uint8_t options;
    const char* drawn;
    std::vector<std::pair<int, int>> at;  // where each character drawn starts, from the cell's corner
    int result;
  } cases[] = {
      {"a leading line feed, bottom, wrapped: the empty line above the cell", "\n示例市信息中心", 150, 70,
       TextAlignment(0, 2), wrap, "示例市信息中心", {{0, 6}, {32, 6}, {64, 6}, {96, 6}, {0, 38}, {32, 38}, {64, 38}},
       0},
      {"the same, its first line one unit above the cell", "\n示例市信息中心", 150, 63, TextAlignment(0, 2), wrap,
       "示例市信息中心", {{0, -1}, {32, -1}, {64, -1}, {96, -1}, {0, 31}, {32, 31}, {64, 31}}, 0},
      {"the same, three units short of its lines", "\n示例市信息中心", 150, 93, TextAlignment(0, 2), wrap,
       "示例市信息中心", {{0, 29}, {32, 29}, {64, 29}, {96, 29}, {0, 61}, {32, 61}, {64, 61}}, 0},
      {"vertical text with a leading line feed, at the right", "\n示例市信息中心", 70, 150, TextAlignment(2, 0),
       vertical, "示例市信息中心", {{6, 0}, {6, 32}, {6, 64}, {6, 96}, {38, 0}, {38, 32}, {38, 64}}, 0},
      {"a leading line feed, shrunk to fit, centred: the size found before", "\n示例市信息中心", 320, 36,
       TextAlignment(1, 1), shrink, "示例市信息中心",
       {{97, 18}, {115, 18}, {133, 18}, {151, 18}, {169, 18}, {187, 18}, {205, 18}}, 0},
      {"centred, ending in a line feed, 3 units taller than the cell", "示例市信息中心\n", 320, 61, TextAlignment(1, 1),
       wrap, "示例市信息中心", {{48, -1}, {80, -1}, {112, -1}, {144, -1}, {176, -1}, {208, -1}, {240, -1}}, 0},
      {"centred, ending in blanks that wrap onto a line of their own", "示例市信息中心  ", 224, 61,
       TextAlignment(1, 1), wrap, "示例市信息中心", {{0, -1}, {32, -1}, {64, -1}, {96, -1}, {128, -1}, {160, -1}, {192, -1}},
       0},
      {"spread lines taller than the cell are drawn closer together", "示例市人力资源和社会保障局", 320, 60,
       TextAlignment(0, 3), wrap, "示例市人力资源和社会保障局",
       {{0, 0}, {32, 0}, {64, 0}, {96, 0}, {128, 0}, {160, 0}, {192, 0}, {224, 0}, {256, 0}, {288, 0},
        {0, 28}, {32, 28}, {64, 28}},
       0},
      {"leading blanks in a cell narrower than a character: the first line with a character", "   示例市信息中心",
       25, 15, TextAlignment(0, 2), shrink, "示", {{0, 1}}, 0},
      {"leading blanks left and top in a cell lower than a line: the first line with a character, clipped, and "
       "nothing told as fitting",
       "   示例市信息中心", 40, 15, 0, wrap, "示", {{0, 0}}, 1},
      // The ideographic blank and the tab show nothing either: a line of them passing the cell
      // moves nothing, and the first line with a character is the one drawn.
      {"a line of an ideographic blank above the cell, bottom", "　\n示例", 64, 40, TextAlignment(0, 2), wrap, "示例",
       {{0, 8}, {32, 8}}, 0},
      {"a line of a tab above the cell, bottom", "\t\n示例", 64, 40, TextAlignment(0, 2), wrap, "示例",
       {{0, 8}, {32, 8}}, 0},
      {"a line of an ideographic blank below the cell, centred: not moved down", "示例\n　", 100, 61,
       TextAlignment(0, 1), wrap, "示例", {{0, -1}, {32, -1}}, 0},
      {"an indent of ideographic blanks wrapped above the cell, bottom", "　　示例市信息中心", 64, 127,
       TextAlignment(0, 2), wrap, "示例市信息中心", {{0, -1}, {32, -1}, {0, 31}, {32, 31}, {0, 63}, {32, 63}, {0, 95}},
       0},
      {"the same, shrunk to fit", "　　示例市信息中心", 16, 97, TextAlignment(0, 2), shrink, "示例市信息中心",
       {{0, -1}, {0, 13}, {0, 27}, {0, 41}, {0, 55}, {0, 69}, {0, 83}}, 0},
      {"tabs between the words, shrunk to fit, bottom", "\t示例\t中心", 16, 70, TextAlignment(0, 2), shrink,
       "示例\t中心", {{0, 0}, {0, 14}, {0, 28}, {0, 42}, {0, 56}}, 0},
      {"an ideographic blank line left and top in a cell lower than a line: the first line with a character, "
       "nothing told as fitting",
       "　\n示例", 64, 20, 0, wrap, "示例", {{0, 0}, {32, 0}}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TFixedMetricsDevice reference(254);
    TDrawing drawing;
    TMetafileCanvas canvas(drawing, 2100, 2970, &reference);
    TTextFont font(DefaultFontRecord());
    const TRect rect{300, 200, 300 + c.width, 200 + c.height};
    EXPECT_EQ(TextOutInRect(canvas, rect, c.text, 1, &font, c.alignment, c.options, {}), c.result);
    EXPECT_EQ(font.Rec.Size, 9);
    std::string drawn;
    std::vector<std::pair<int, int>> at;
    for (const auto& d : drawing.Commands())
      if (auto* t = std::get_if<TDrawing::Text>(&d)) {
        drawn += t->text;
        at.emplace_back(static_cast<int>(t->point.X - rect.Left), static_cast<int>(t->point.Y - rect.Top));
      }
    EXPECT_EQ(drawn, c.drawn);
    EXPECT_EQ(at, c.at);
  }
}

TEST(TextOutInRect, ShrinksToTheLargestSizeThatFitsAndRestoresTheEntry) {
  Fixture f;
  TFontRecord big = DefaultFontRecord();
  big.Size = 20;
  TTextFont font(big);
  // four characters of 39 units fit one line of 160 at 11 points; at 12 (42 units) they
  // need two lines, which the 50 units of height cannot hold.
  EXPECT_EQ(TextOutInRect(f.canvas, TRect{0, 0, 160, 50}, "中中中中", 1, &font, 0, textopt::Wrap | textopt::Shrink, {}), 0);
  EXPECT_EQ(font.Rec.Size, 20);
  ASSERT_EQ(DrawnTexts(f.drawing), 4);
  const auto& t = std::get<TDrawing::Text>(f.drawing.Commands().back());
  EXPECT_NEAR(t.font.Height, -MulDiv(11, 254, 72) * 96.0 / 254, 0.01);

  // without wrapping nothing overflows, so the size stays
  f.drawing.Clear();
  TextOutInRect(f.canvas, TRect{0, 0, 160, 100}, "中中中中", 1, &font, 0, textopt::Shrink, {});
  ASSERT_EQ(DrawnTexts(f.drawing), 2);
  const auto& u = std::get<TDrawing::Text>(f.drawing.Commands().back());
  EXPECT_NEAR(u.font.Height, -MulDiv(20, 254, 72) * 96.0 / 254, 0.01);

  // nothing fits even at 4 points: drawn at 4
  f.drawing.Clear();
  EXPECT_GT(TextOutInRect(f.canvas, TRect{0, 0, 10, 10}, "中中中中", 1, &font, 0, textopt::Wrap | textopt::Shrink, {}), 0);
  EXPECT_EQ(font.Rec.Size, 20);
}

TEST(TextOutInRect, DataTextIsDrawnAsItIs) {
  Fixture f;
  TextOutInRect(f.canvas, TRect{0, 0, 1000, 100}, "%s%d%%", 1, &f.font, 0, 0, {});
  std::string drawn;
  for (const auto& c : f.drawing.Commands())
    if (auto* t = std::get_if<TDrawing::Text>(&c)) drawn += t->text;
  EXPECT_EQ(drawn, "%s%d%%");
}

TEST(TextLayout, PunctuationSets) {
  for (const char* s : {"。", "．", "；", "：", "”", "’", "〕", "）", "］", "｝", "？"}) {
    std::size_t pos = 0;
    EXPECT_TRUE(IsLineStartForbidden(gbk::NextUtf8(s, pos), 2)) << s;
  }
  for (const char* s : {"·", "‘", "“", "〈", "《", "「", "『", "【", "〔", "〖", "（", "．", "［", "｛", "￡", "￥"}) {
    std::size_t pos = 0;
    EXPECT_TRUE(IsLineEndForbidden(gbk::NextUtf8(s, pos), 2)) << s;
  }
  for (char c : std::string("),.:;?")) EXPECT_TRUE(IsLineStartForbidden(static_cast<unsigned char>(c), 1));
  for (char c : std::string("$([{")) EXPECT_TRUE(IsLineEndForbidden(static_cast<unsigned char>(c), 1));
  EXPECT_FALSE(IsLineStartForbidden('!', 1));
  EXPECT_FALSE(IsLineEndForbidden(U'。', 2));
}

}  // namespace

namespace {

TEST(TextOutInRect, StoredExtremesNeitherOverflowNorHang) {
  Fixture f;
  for (std::int32_t size : {INT32_MAX, INT32_MIN, 0, -9}) {
    TFontRecord r = DefaultFontRecord();
    r.Size = size;
    TTextFont font(r);
    TextOutInRect(f.canvas, TRect{0, 0, 500, 500}, "中文 ab", 1, &font, 0, textopt::Wrap | textopt::Shrink, {});
    EXPECT_EQ(font.Rec.Size, size);
  }
  for (TTextSpacing s : {TTextSpacing{INT32_MAX, INT32_MAX}, TTextSpacing{INT32_MIN, INT32_MIN}}) {
    for (std::int16_t a : {std::int16_t(0), TextAlignment(1, 1), TextAlignment(2, 2), TextAlignment(3, 3)}) {
      for (std::uint8_t o : {std::uint8_t(0), std::uint8_t(1), std::uint8_t(3)}) {
        TextOutInRect(f.canvas, TRect{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}, "中文\nab cd", 1, &f.font, a, o, s);
      }
    }
  }
}

}  // namespace

namespace {

TEST(TextLayout, BytesOfNoCharacterShowAsReplacementCharacters) {
  Fixture f;
  const std::string bytes = std::string("a\x81", 2);  // a lead byte cut off by the end
  TTextOutput out(f.canvas, {}, &f.font, 0, 0, 1, bytes, TRect{0, 0, 500, 100});
  out.Layout();
  ASSERT_EQ(out.Chars.size(), 2u);
  EXPECT_EQ(out.Chars[1].Code, U'\uFFFD');
  EXPECT_EQ(out.Chars[1].Len, 1);
}

}  // namespace

// ---------------------------------------------------------------- measuring

namespace {
// Fixed metrics at twice the width, counting the widths it is asked for.
class TCountingDevice : public TFixedMetricsDevice {
 public:
  TCountingDevice() : TFixedMetricsDevice(254) {}  // one device unit per 0.1 mm
  double TextWidth(std::string_view utf8, const TDevFont& font) override {
    ++Asked;
    return 2 * TFixedMetricsDevice::TextWidth(utf8, font);
  }
  int Asked = 0;
};
}  // namespace

TEST(TextMeasuring, LayoutsMeasureOnTheDeviceGivenAndAskEachCharacterOfAFontOnce) {
  Fixture f;
  TCountingDevice device;
  TTextMeasuring measuring(device);
  const std::string text = gbk::Encode("abab中");
  const TRect r{0, 0, 1000, 1000};
  TTextOutput out(f.canvas, {}, &f.font, 0, 0, 1, text, r, &measuring);
  out.Layout();
  ASSERT_EQ(out.Chars.size(), 5u);
  EXPECT_EQ(out.Chars[0].Width, 32);  // twice the canvas's own 16
  EXPECT_EQ(out.Chars[4].Width, 64);
  EXPECT_EQ(device.Asked, 3);
  TTextOutput again(f.canvas, {}, &f.font, 0, 0, 1, text, r, &measuring);
  again.Layout();
  EXPECT_EQ(device.Asked, 3) << "the widths of the font are kept";
  f.font.Rec.Size += 1;
  TTextOutput larger(f.canvas, {}, &f.font, 0, 0, 1, text, r, &measuring);
  larger.Layout();
  EXPECT_EQ(device.Asked, 6) << "another font is measured afresh";
  TTextOutput onCanvas(f.canvas, {}, &f.font, 0, 0, 1, text, r, nullptr);
  onCanvas.Layout();
  EXPECT_EQ(device.Asked, 6);
  EXPECT_LT(onCanvas.Chars[0].Width, larger.Chars[0].Width);
}

TEST(TextMeasuring, AReportLaysItsTextsOutWithTheMeasuringItIsGiven) {
  TCountingDevice reports;
  TTextMeasuring own(reports);
  auto report = TEasyReport::Create<TTestReport>(2100, 2970);
  TCell* cell = report->TestForm().AddCell(TRect{0, 0, 500, 100});
  auto caption = std::make_unique<TCaptionContent>(cell);
  caption->SetCaption("报表");
  cell->AdoptContent(std::move(caption));
  auto print = [&] {
    TDrawing d;
    TMetafileCanvas canvas(d, 2100, 2970);
    report->Form().PrintPage(canvas, 0, 0, 100);
  };

  // Without one of its own and without the program's data, the page's canvas measures.
  EXPECT_EQ(report->TextMeasuring(), nullptr);
  print();
  EXPECT_EQ(reports.Asked, 0);
  report->SetTextMeasuring(&own);
  EXPECT_EQ(report->TextMeasuring(), &own);
  print();
  EXPECT_EQ(reports.Asked, 2);
}
