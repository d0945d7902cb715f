#pragma once
// Text layout of report cells. TextOutInRect lays a text out in a rectangle with a report
// font, an alignment word and option bits (wrap, vertical, shrink to fit), character and
// line spacing; applies the Chinese rules on which punctuation may not begin or end a
// line; draws the characters; and tells where the text stopped when it did not fit, so
// that the rest can flow into another cell or page. A character is drawn when it lies in
// the rectangle give or take a unit at each edge. A text whose characters all lie there
// where its alignment places its lines is drawn there, even when empty lines, blanks or
// spread lines pass the rectangle; lines (columns of a vertical text) that do not fit
// start at its top (left edge) whatever the alignment, so that the lines that fit are
// drawn, not lost to centring; and when not even one line with a character that shows
// fits, the first such line is drawn all the same, placed by the alignment and clipped, so
// that a text never leaves its cell blank for want of height (width).
//
// Texts are UTF-8; positions are 1-based byte positions in the text's GBK encoding (the
// unit stored layouts and continuation positions use). Coordinates are the canvas's
// logical units (0.1 mm on report canvases).

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/canvas.h"

class TTextFont;
struct TFontWidths;

// The device text layouts measure their characters on, so that a text breaks the same way
// on the screen, in images, in PDF files and on printers, with the widths already asked of
// it per font (every character of a font is asked of the device once). Its measures are
// taken for canvases whose logical unit is 0.1 mm. The user interface makes one over a
// high-resolution bitmap (gui::TBitmapTextMeasuring) and hands it down from the program's
// start: a report lays its texts out with TEasyReport::TextMeasuring. Main thread only, as
// all report drawing.
class TTextMeasuring {
 public:
  explicit TTextMeasuring(TCanvasDevice& device);
  virtual ~TTextMeasuring();
  TTextMeasuring(const TTextMeasuring&) = delete;
  TTextMeasuring& operator=(const TTextMeasuring&) = delete;

  TCanvasDevice& Device() const { return device_; }
  // The widths kept for a font (at most 32 fonts are kept; the 33rd starts afresh).
  TFontWidths& WidthsOf(const TDevFont& font);

 private:
  TCanvasDevice& device_;
  std::vector<std::unique_ptr<TFontWidths>> widths_;
};

struct TTextSpacing {
  std::int32_t CharSpacing = 0;
  std::int32_t LineSpacing = 0;
};

namespace textopt {
constexpr std::uint8_t Wrap = 1, Vertical = 2, Shrink = 4;
}

// Alignment word: low byte horizontal, high byte vertical; 0 left/top, 1 centre, 2
// right/bottom, 3 distributed.
constexpr std::int16_t TextAlignment(int horizontal, int vertical) {
  return static_cast<std::int16_t>((horizontal & 0xFF) | ((vertical & 0xFF) << 8));
}

struct TTextChar {
  int Pos = 0;  // 1-based GBK byte position
  int Len = 1;  // bytes
  int Width = 0;
  int Height = 0;
  std::int64_t X = 0;
  std::int64_t Y = 0;
  std::int64_t Offset = 0;
  std::uint8_t CanBreakBefore = 1;
  std::uint8_t IsSpace = 0;
  std::uint8_t Placed = 0;  // leading spaces of a wrapped line are neither placed nor drawn
  char32_t Code = 0;
};

struct TTextLine {
  int First = -1;
  int Count = 0;
  std::int64_t Extent = 0;  // horizontal: length; vertical: column width
  std::int64_t Height = 0;  // horizontal: height; vertical: column length
  std::uint8_t ParagraphStart = 0;
  std::uint8_t Counted = 0;  // holds a character other than skipped leading spaces
};

class TTextOutput {
 public:
  // With a font entry the canvas takes its font (height -(size x 254 / 72) units). The
  // characters are measured on measuring's device, or on the canvas without one.
  TTextOutput(TCanvas& canvas, TTextSpacing spacing, TTextFont* font, std::int16_t alignment, std::uint8_t options,
              int startPos, std::string_view gbkText, const TRect& rect,
              TTextMeasuring* measuring = nullptr);

  void Layout();
  // Lays out and draws; returns the position of the first character that ran past the
  // rectangle (only for a left-top aligned wrapped text), else 0.
  int Draw();
  // What Draw would return, without drawing.
  int Measure();
  // Lays out with every line placed by the alignment; whether every character that shows
  // is then drawn inside the rectangle (give or take the tolerance), so that Layout keeps
  // that placement.
  bool FitsAsAligned();
  // What Draw would return with every line placed by the alignment, without drawing.
  int MeasureAsAligned();

  std::vector<TTextChar> Chars;
  std::vector<TTextLine> Lines;

 private:
  int CharWidth(std::size_t pos, std::size_t len, char32_t code);
  // The character at byte pos of the text (before its end), measured; its length is cut
  // at the end of the text.
  TTextChar CharAt(std::size_t pos);
  void LayoutHorizontal();
  int NewLine(bool paragraph);
  void Recompute(TTextLine& line);
  void PlaceFirst(int line, int index);
  void Append(int line, int index);
  int WrapBefore(int line, int index);
  void LayoutVertical();
  std::int64_t FlowTotal() const;
  void PlaceHorizontal(int lineAlign);
  void PlaceVertical(int columnAlign);
  void LayOut(bool alignedOnly);
  // Whether a character is placed and shows: blanks (the ASCII blank, the ideographic blank
  // and the tab) take their room but show nothing, so they decide neither whether a text
  // fits nor which line is the first with a character to show.
  static bool Shows(const TTextChar& c) {
    return c.Placed && !c.IsSpace && c.Code != U'\u3000' && c.Code != U'\t';
  }
  bool ShowsWhole() const;
  bool StopsAtOverflow() const;
  bool Overflows(const TTextChar& c) const;
  int Walk(bool draw, bool alignedOnly);

  TCanvas& canvas_;
  TTextSpacing spacing_;
  std::int16_t alignment_;
  std::uint8_t options_;
  int startPos_;
  std::string_view text_;
  TRect rect_;
  TCanvasDevice* measure_ = nullptr;
  struct TFontWidths* widths_ = nullptr;  // widths kept for the measuring device
  TDevFont devFont_;
  double scaleX_ = 1;
  int charHeight_ = 0;
  int asciiWidth_[128];
  int drawnAnyway_ = -1;  // the line (column) drawn although it does not fit, or -1
};

bool IsLineStartForbidden(char32_t code, int len);
bool IsLineEndForbidden(char32_t code, int len);

// Lays out and draws text (UTF-8) from startPos; -1 for an empty text, the position of the
// first character that did not fit (left-top aligned wrapped text), else 0. With option
// bit 2 and a font entry, the entry's size is lowered (not below 4 points) until the text
// fits with its lines from the top, for this call only; when the text at that size does
// not fit where its alignment places it, the size is sought again with the lines placed as
// the layout places them. Characters are measured as TTextOutput measures them.
int TextOutInRect(TCanvas& canvas, const TRect& rect, std::string_view text, int startPos, TTextFont* font,
                  std::int16_t alignment, std::uint8_t options, TTextSpacing spacing,
                  TTextMeasuring* measuring = nullptr);
// The same on text already in GBK bytes.
int TextOutInRectGbk(TCanvas& canvas, const TRect& rect, std::string_view gbkText, int startPos, TTextFont* font,
                     std::int16_t alignment, std::uint8_t options, TTextSpacing spacing,
                     TTextMeasuring* measuring = nullptr);
