#include "report/richtext.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "base/drawing.h"
#include "base/graphic_samples.h"
#include "controls/rtf.h"

namespace {

const char* kHead = "{\\rtf1\\ansi\\ansicpg936\\deff0\\deflang1033\\deflangfe2052{\\fonttbl{\\f0\\fnil\\fcharset134 \\'cb\\'ce\\'cc\\'e5;}"
                    "{\\f1\\fswiss\\fcharset0 Arial;}}\r\n{\\colortbl ;\\red255\\green0\\blue0;\\red0\\green128\\blue0;}\r\n"
                    "\\viewkind4\\uc1\\pard\\lang2052\\f0\\fs18 ";

std::string Head(const std::string& body) { return std::string(kHead) + body + "}\r\n"; }

TEST(Rtf, RandomBytesNeverBreakTheReader) {
  std::mt19937 rng(7);
  const std::vector<std::string> alphabet = {"{", "}", "\\", "'", "a", "b", "c", "d", "e", "f", "u", "0", "1", "9",
                                             "-", " ", ";", "\r", "\n", "中", "€", "\\cell ", "\\row ", "\\intbl ",
                                             "\\pard ", "\\trowd ", "\\cellx", "\\trrh-", "\\clcbpat"};
  TDrawing drawing;
  TMetafileCanvas canvas(drawing, 2100, 2970);
  const std::string base = Head("\\b x\\'d6\\'d0{\\pict\\pngblip 0a0b}\\u-10179?\\par");
  for (int i = 0; i < 2000; ++i) {
    std::string s = i % 2 ? base : "{\\rtf1 ";
    const int n = static_cast<int>(rng() % 60);
    for (int k = 0; k < n; ++k) {
      const std::size_t at = s.empty() ? 0 : rng() % s.size();
      std::size_t p = at;
      while (p > 0 && (static_cast<unsigned char>(s[p]) & 0xC0) == 0x80) --p;  // not inside a character
      s.insert(p, alphabet[rng() % alphabet.size()]);
    }
    // bytes of no character next to others may pair up once written; after that the
    // text is stable
    const TRtfDocument d = ReadRtf(ReadRtf(s).PlainText().empty() ? s : WriteRtf(ReadRtf(s)));
    const TRtfDocument again = ReadRtf(WriteRtf(d));
    EXPECT_EQ(again.PlainText(), d.PlainText()) << s;
    // laying it out in small rectangles always reaches the end
    int p = 0, rects = 0;
    const int total = d.CharCount();
    while (p < total && rects <= total) {
      const int next = LayoutRichText(canvas, Rect(0, 0, 300, 60), d, p, true);
      p = next > p ? next : p + 1;
      ++rects;
    }
    EXPECT_LE(rects, total) << s;
    drawing.Clear();
  }
}

// Rich text laid out on a recording canvas with fixed metrics.
class RichTextLayout : public ::testing::Test {
 protected:
  TDrawing drawing;
  TMetafileCanvas canvas{drawing, 2100, 2970};

  std::vector<std::string> Texts() const {
    std::vector<std::string> out;
    for (const auto& c : drawing.Commands())
      if (auto* t = std::get_if<TDrawing::Text>(&c)) out.push_back(t->text);
    return out;
  }
};

TEST_F(RichTextLayout, EmptyTextDrawsNothing) {
  EXPECT_EQ(DrawRichText(canvas, Rect(0, 0, 500, 500), "", 100, 0), 0);
  EXPECT_TRUE(Texts().empty());
}

TEST_F(RichTextLayout, ALongTextContinuesInASecondRectangle) {
  std::string body;
  for (int i = 0; i < 40; ++i) body += "\\'d6\\'d0\\'ce\\'c4 word ";
  const std::string rtf = Head(body + "\\par second\\par");
  const TRtfDocument doc = ReadRtf(rtf);
  const int total = doc.CharCount();
  const int stop = DrawRichText(canvas, Rect(100, 100, 600, 200), rtf, 100, 0);
  EXPECT_GT(stop, 0);
  EXPECT_LT(stop, total);
  // nothing drawn below the rectangle
  for (const auto& c : drawing.Commands())
    if (auto* t = std::get_if<TDrawing::Text>(&c)) {
      EXPECT_LT(canvas.DPtoLP(TPoint{int(t->point.X), int(t->point.Y)}).Y, 200);
    }
  std::string first;
  for (auto& t : Texts()) first += t;
  drawing.Clear();
  const int end = DrawRichText(canvas, Rect(100, 300, 600, 2900), rtf, 100, stop);
  EXPECT_EQ(end, total);
  std::string rest;
  for (auto& t : Texts()) rest += t;
  // the two parts give the whole text once, apart from spaces at line ends
  std::string all = first + rest, want = doc.PlainText();
  std::erase(all, ' ');
  std::erase(want, ' ');
  std::erase(want, '\r');
  std::erase(want, '\n');
  EXPECT_EQ(all, want);
  // drawing again from the end draws nothing and stays at the end
  drawing.Clear();
  EXPECT_EQ(DrawRichText(canvas, Rect(100, 300, 600, 2900), rtf, 100, end), total);
  EXPECT_TRUE(Texts().empty());
}

TEST_F(RichTextLayout, ARectangleTooSmallForOneLineDrawsNothingAndStaysPut) {
  const std::string rtf = Head("\\fs48 big text\\par");
  EXPECT_EQ(DrawRichText(canvas, Rect(0, 0, 500, 10), rtf, 100, 0), 0);
  EXPECT_EQ(DrawRichText(canvas, Rect(0, 0, 0, 0), rtf, 100, 3), 3);
  EXPECT_TRUE(Texts().empty());
  // a word wider than the line is cut, never looped on
  EXPECT_EQ(MeasureRichText(canvas, Rect(0, 0, 5, 2000), Head("abcdefghij\\par"), 0), 10);
}

TEST_F(RichTextLayout, AlignmentPlacesLines) {
  auto leftOf = [&](const std::string& para) {
    drawing.Clear();
    DrawRichText(canvas, Rect(0, 0, 1000, 1000), Head(para + " ab\\par"), 100, 0);
    for (const auto& c : drawing.Commands())
      if (auto* t = std::get_if<TDrawing::Text>(&c)) return canvas.DPtoLP(TPoint{int(t->point.X), int(t->point.Y)}).X;
    return -1;
  };
  const int l = leftOf("\\ql"), c = leftOf("\\qc"), r = leftOf("\\qr"), i = leftOf("\\li1440");
  EXPECT_LE(l, 1);
  EXPECT_GT(c, 400);
  EXPECT_LT(c, 500);
  EXPECT_GT(r, 900);
  EXPECT_NEAR(i, 254, 2);
}

TEST_F(RichTextLayout, TableRowsAreDrawnCellByCell) {
  // two cells of one and two inches, no gap; a shaded second cell with borders
  const std::string row =
      "\\trowd\\trgaph0\\trleft0\\cellx1440\\clcbpat2\\clbrdrb\\brdrw20\\brdrs\\cellx4320\\intbl L\\cell R\\cell\\row";
  const std::string rtf = Head("before\\par" + row + "\\pard after\\par");
  EXPECT_EQ(DrawRichText(canvas, Rect(0, 0, 1500, 1500), rtf, 100, 0), ReadRtf(rtf).CharCount());
  std::map<std::string, TPoint> at;
  bool shaded = false;
  for (const auto& c : drawing.Commands()) {
    if (auto* t = std::get_if<TDrawing::Text>(&c)) at[t->text] = canvas.DPtoLP(TPoint{int(t->point.X), int(t->point.Y)});
    if (auto* f = std::get_if<TDrawing::Fill>(&c); f && f->brush.Rgb == 0x008000) shaded = true;
  }
  ASSERT_EQ(at.size(), 4u);
  EXPECT_NEAR(at["L"].X, 0, 1);
  EXPECT_NEAR(at["R"].X, 254, 1);
  EXPECT_EQ(at["L"].Y, at["R"].Y);
  EXPECT_GT(at["L"].Y, at["before"].Y);
  EXPECT_GT(at["after"].Y, at["L"].Y);
  EXPECT_TRUE(shaded);
}

TEST_F(RichTextLayout, RowsGoWholeToTheNextRectangle) {
  std::string body;
  for (int i = 0; i < 6; ++i) body += "\\trowd\\cellx1440\\cellx2880\\intbl r" + std::to_string(i) + "\\cell x\\cell\\row";
  const std::string rtf = Head(body);
  const TRtfDocument doc = ReadRtf(rtf);
  const int rowHeight = [&] {
    TDrawing d;
    TMetafileCanvas c(d, 2100, 2970);
    // two rows fit from twice the height of one
    for (int h = 1; h < 1000; ++h)
      if (MeasureRichText(c, Rect(0, 0, 1000, h), rtf, 0) >= 12) return h / 2;
    return 0;
  }();
  ASSERT_GT(rowHeight, 0);
  // two and a half rows fit: two rows are drawn, the third starts the next rectangle
  const int stop = DrawRichText(canvas, Rect(0, 0, 1000, rowHeight * 5 / 2), rtf, 100, 0);
  EXPECT_EQ(stop, 2 * (5 + 1));  // a row: r0 and its cell end, x and its cell end; then the row's end
  std::vector<std::string> texts = Texts();
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "r2"), 0);
  drawing.Clear();
  EXPECT_EQ(DrawRichText(canvas, Rect(0, 0, 1000, 2000), rtf, 100, stop), doc.CharCount());
  texts = Texts();
  EXPECT_EQ(texts.front(), "r2");
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "r1"), 0);
  // a row taller than the whole rectangle is drawn cut and the text goes on after it
  drawing.Clear();
  EXPECT_EQ(DrawRichText(canvas, Rect(0, 0, 1000, rowHeight / 2), rtf, 100, 0), 6);
}

TEST(GraphicFitted, KeepsProportionsAndCentres) {
  EXPECT_EQ(FittedRect(Rect(0, 0, 100, 100), 200, 100), Rect(0, 25, 100, 75));
  EXPECT_EQ(FittedRect(Rect(0, 0, 100, 100), 100, 200), Rect(25, 0, 75, 100));
  EXPECT_TRUE(FittedRect(Rect(0, 0, 100, 100), 0, 100).IsEmpty());
  TDrawing d;
  TMetafileCanvas canvas(d, 1000, 1000);
  DrawGraphicFitted(canvas, Rect(0, 0, 100, 100), TGraphic());
  EXPECT_TRUE(d.Empty());
  DrawGraphicFitted(canvas, Rect(0, 0, 100, 100), TGraphic::FromBytes(TGraphicKind::Bitmap, graphic_samples::Bitmap24(2, 1)));
  EXPECT_EQ(d.Commands().size(), 1u);
}

}  // namespace
