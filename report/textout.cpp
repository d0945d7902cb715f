#include "report/textout.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>
#include <unordered_map>

#include "base/textcodec.h"
#include "report/resource.h"

namespace {
constexpr char32_t kStartForbidden[] = {U'。', U'．', U'；', U'：', U'”', U'’', U'〕', U'）', U'］', U'｝', U'？'};
constexpr char32_t kEndForbidden[] = {U'·', U'‘', U'“', U'〈', U'《', U'「', U'『', U'【',
                                      U'〔', U'〖', U'（', U'．', U'［', U'｛', U'￡', U'￥'};

bool IsWordByte(unsigned char b) {
  return (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b == '_';
}

int ClampInt(std::int64_t v) { return static_cast<int>(std::clamp<std::int64_t>(v, INT_MIN / 2, INT_MAX / 2)); }

// The character at pos: a byte that starts no valid character (or is cut off by the end
// of the text) shows as the replacement character.
char32_t CodeAt(std::string_view text, std::size_t pos, std::size_t len) {
  const unsigned char b = static_cast<unsigned char>(text[pos]);
  if (len == 1) return b < 0x80 ? b : U'\uFFFD';
  std::size_t size = 0;
  const char32_t cp = gbk::DecodeCharAt(text, pos, size);
  return size == len && !(cp >= 0xD800 && cp <= 0xDFFF) ? cp : U'\uFFFD';
}
}  // namespace

// Widths measured on the measuring device, per font, so that every character of a font is
// asked of the device once. Main thread only, as all report drawing.
struct TFontWidths {
  TDevFont font;
  std::unordered_map<char32_t, double> widths;
};

namespace {
bool SameDevFont(const TDevFont& a, const TDevFont& b) {
  return a.Height == b.Height && a.Style == b.Style && a.Charset == b.Charset && a.Name == b.Name;
}

// Places n items along an axis from lo to hi, size(i) long and gap apart, the whole run
// (total long) at the start (align 0), centred (1) or at the end (2); with align 3 each
// item after the first takes an equal share of the room still left. place(i, start).
template <class Size, class Place>
void Stack(int n, Size size, std::int64_t total, std::int64_t gap, int align, std::int64_t lo, std::int64_t hi,
           Place place) {
  std::int64_t at = align == 1 ? lo + (hi - lo - total) / 2 : align == 2 ? hi - total : lo;
  std::int64_t remaining = total;
  for (int i = 0; i < n; ++i) {
    if (i > 0) {
      const std::int64_t prev = size(i - 1);
      if (align == 3) {
        remaining -= prev + gap;
        at += (hi - at - remaining) / (n - i);
      } else {
        at += prev + gap;
      }
    }
    place(i, at);
  }
}

// The amount by which a character may pass each edge of the rectangle and still be drawn.
constexpr std::int64_t kEdgeTolerance = 1;

// Whether what starts at start and is size long lies from lo to hi, give or take the
// tolerance at each edge.
bool Within(std::int64_t start, std::int64_t size, std::int64_t lo, std::int64_t hi) {
  return start + kEdgeTolerance >= lo && start + size <= hi + kEdgeTolerance;
}

}  // namespace

TTextMeasuring::TTextMeasuring(TCanvasDevice& device) : device_(device) {}
TTextMeasuring::~TTextMeasuring() = default;

TFontWidths& TTextMeasuring::WidthsOf(const TDevFont& font) {
  for (auto& w : widths_)
    if (SameDevFont(w->font, font)) return *w;
  if (widths_.size() >= 32) widths_.clear();
  widths_.push_back(std::make_unique<TFontWidths>());
  widths_.back()->font = font;
  return *widths_.back();
}

bool IsLineStartForbidden(char32_t code, int len) {
  if (len == 1) return code == ')' || code == ',' || code == '.' || code == ':' || code == ';' || code == '?';
  return std::find(std::begin(kStartForbidden), std::end(kStartForbidden), code) != std::end(kStartForbidden);
}

bool IsLineEndForbidden(char32_t code, int len) {
  if (len == 1) return code == '$' || code == '(' || code == '[' || code == '{';
  return std::find(std::begin(kEndForbidden), std::end(kEndForbidden), code) != std::end(kEndForbidden);
}

TTextOutput::TTextOutput(TCanvas& canvas, TTextSpacing spacing, TTextFont* font, std::int16_t alignment,
                         std::uint8_t options, int startPos, std::string_view gbkText, const TRect& rect,
                         TTextMeasuring* measuring)
    : canvas_(canvas),
      spacing_(spacing),
      alignment_(alignment),
      options_(options),
      startPos_(std::max(startPos, 1)),
      text_(gbkText),
      rect_(rect) {
  if (font) {
    canvas_.Font = font->GetFont();
    // fonts made in memory may be larger than a stream may hold: they are drawn at its limit
    const int size = std::clamp(font->Rec.Size, -kMaxFontPoints, kMaxFontPoints);
    canvas_.Font.Height = -MulDiv(size, 254, 72);
  }
  devFont_ = canvas_.DeviceFont();
  double scaleY = 1;
  if (measuring) {
    // the font at its point size on the measuring device; extents back in 0.1 mm
    measure_ = &measuring->Device();
    const int ppi = std::max(1, measure_->Caps().LogPixelsX);
    const int fontPpi = canvas_.Font.PixelsPerInch > 0 ? canvas_.Font.PixelsPerInch : 254;
    devFont_.Height = (canvas_.Font.Height != 0 ? canvas_.Font.Height : -12) * double(ppi) / fontPpi;
    scaleX_ = scaleY = ppi / 254.0;
    widths_ = &measuring->WidthsOf(devFont_);
  } else {
    measure_ = &canvas_.Device();
    scaleX_ = std::fabs(canvas_.ScaleX());
    scaleY = std::fabs(canvas_.ScaleY());
  }
  if (scaleX_ <= 0) scaleX_ = 1;
  if (scaleY <= 0) scaleY = 1;
  const TDevTextMetrics m = measure_->Metrics(devFont_);
  charHeight_ = static_cast<int>(std::lround((m.Ascent + m.Descent) / scaleY));
  std::fill(std::begin(asciiWidth_), std::end(asciiWidth_), -1);
}

int TTextOutput::CharWidth(std::size_t pos, std::size_t len, char32_t code) {
  if (code < 128 && len == 1 && asciiWidth_[code] >= 0) return asciiWidth_[code];
  double device = -1;
  if (widths_) {
    auto it = widths_->widths.find(code);
    if (it != widths_->widths.end()) device = it->second;
  }
  if (device < 0) {
    std::string utf8;
    gbk::AppendUtf8(utf8, code);
    device = measure_->TextWidth(utf8, devFont_);
    if (widths_) widths_->widths.emplace(code, device);
  }
  const int w = static_cast<int>(std::lround(device / scaleX_));
  if (code < 128 && len == 1) asciiWidth_[code] = w;
  return w;
}

// Lines (columns) are placed by the alignment. A text that shows every character inside
// the rectangle there, give or take the tolerance at each edge, stays there, however far
// empty lines, blanks or spread lines pass it. Otherwise the lines stay there when all of
// them lie inside across the flow and take no more room than it and the tolerance at both
// edges (spread lines would pile up); else they start at the top (the left edge) and those
// that fit are drawn; and when not even one line with a character that shows fits, the
// first such line is placed alone by the alignment and drawn all the same, clipped.
void TTextOutput::Layout() { LayOut(false); }

void TTextOutput::LayOut(bool alignedOnly) {
  Chars.clear();
  Lines.clear();
  drawnAnyway_ = -1;
  const bool vertical = options_ & textopt::Vertical;
  if (vertical)
    LayoutVertical();
  else
    LayoutHorizontal();
  const int align = vertical ? alignment_ & 0xFF : (alignment_ >> 8) & 0xFF;
  const std::int64_t lo = vertical ? rect_.Left : rect_.Top, hi = vertical ? rect_.Right : rect_.Bottom;
  auto fits = [&](const TTextChar& c) {
    return vertical ? Within(c.X, c.Width, lo, hi) : Within(c.Y, c.Height, lo, hi);
  };
  auto place = [&](int flowAlign) {
    if (vertical)
      PlaceVertical(flowAlign);
    else
      PlaceHorizontal(flowAlign);
  };
  place(align);
  if (alignedOnly || ShowsWhole()) return;
  const bool allFit = std::all_of(Chars.begin(), Chars.end(), [&](const TTextChar& c) { return !c.Placed || fits(c); });
  if (allFit && FlowTotal() <= hi - lo + 2 * kEdgeTolerance) return;
  if (align != 0) place(0);
  if (std::any_of(Chars.begin(), Chars.end(), [&](const TTextChar& c) { return Shows(c) && fits(c); })) return;
  for (int i = 0; i < static_cast<int>(Lines.size()); ++i) {
    const TTextLine& l = Lines[static_cast<std::size_t>(i)];
    auto ch = [&](int k) -> TTextChar& { return Chars[static_cast<std::size_t>(l.First + k)]; };
    bool shows = false;
    for (int k = 0; k < l.Count && !shows; ++k) shows = Shows(ch(k));
    if (!shows) continue;
    const std::int64_t size = vertical ? l.Extent : l.Height;
    Stack(1, [&](int) { return size; }, size, 0, align, lo, hi, [&](int, std::int64_t at) {
      for (int k = 0; k < l.Count; ++k)
        if (ch(k).Placed) (vertical ? ch(k).X : ch(k).Y) = at;
    });
    drawnAnyway_ = i;
    return;
  }
}

// Whether the characters, where they are placed, are all drawn: each that shows lies
// inside the rectangle give or take the tolerance, and none comes after the character a
// text that stops at the edge stops at.
bool TTextOutput::ShowsWhole() const {
  bool stopped = false;
  for (const TTextChar& c : Chars) {
    if (!c.Placed) continue;
    stopped = stopped || (StopsAtOverflow() && Overflows(c));
    if (!Shows(c)) continue;
    if (stopped || !Within(c.X, c.Width, rect_.Left, rect_.Right) || !Within(c.Y, c.Height, rect_.Top, rect_.Bottom))
      return false;
  }
  return true;
}

bool TTextOutput::FitsAsAligned() {
  LayOut(true);
  return ShowsWhole();
}

bool TTextOutput::StopsAtOverflow() const { return alignment_ == 0 && (options_ & textopt::Wrap); }

// Whether a character runs past the end of the flow (the bottom; the right edge of a
// vertical text) by more than the tolerance.
bool TTextOutput::Overflows(const TTextChar& c) const {
  return options_ & textopt::Vertical ? c.X + c.Width > std::int64_t(rect_.Right) + kEdgeTolerance
                                      : c.Y + c.Height > std::int64_t(rect_.Bottom) + kEdgeTolerance;
}

// The room the lines (columns) take across the flow, with the line spacing between them.
std::int64_t TTextOutput::FlowTotal() const {
  const bool vertical = options_ & textopt::Vertical;
  std::int64_t total = std::int64_t(spacing_.LineSpacing) * (static_cast<std::int64_t>(Lines.size()) - 1);
  for (const TTextLine& l : Lines) total += vertical ? l.Extent : l.Height;
  return total;
}

TTextChar TTextOutput::CharAt(std::size_t pos) {
  std::size_t len = gbk::CharSizeAt(text_, pos);
  if (pos + len > text_.size()) len = text_.size() - pos;
  TTextChar c;
  c.Code = CodeAt(text_, pos, len);
  c.Pos = static_cast<int>(pos + 1);
  c.Len = static_cast<int>(len);
  c.Width = CharWidth(pos, len, c.Code);
  c.Height = charHeight_;
  c.IsSpace = (len == 1 && text_[pos] == ' ') ? 1 : 0;
  return c;
}

// A new line of a horizontal layout (a paragraph's first when paragraph); its index.
int TTextOutput::NewLine(bool paragraph) {
  TTextLine l;
  l.Height = charHeight_;
  l.ParagraphStart = paragraph ? 1 : 0;
  Lines.push_back(l);
  return static_cast<int>(Lines.size()) - 1;
}

// Extent of a line's characters: leading spaces of a line that is not a paragraph start
// take no width; character spacing lies between the counted characters.
void TTextOutput::Recompute(TTextLine& l) {
  const std::int64_t cs = spacing_.CharSpacing;
  std::int64_t extent = 0;
  bool counted = false;
  l.Height = charHeight_;
  for (int k = 0; k < l.Count; ++k) {
    TTextChar& c = Chars[static_cast<std::size_t>(l.First + k)];
    l.Height = std::max<std::int64_t>(l.Height, c.Height);
    if (!counted && !l.ParagraphStart && c.IsSpace) {
      c.Offset = 0;
      continue;
    }
    c.Offset = counted ? extent + cs : 0;
    extent = counted ? extent + cs + c.Width : c.Width;
    counted = true;
  }
  l.Extent = extent;
  l.Counted = counted ? 1 : 0;
}

// Character idx as the first of line li.
void TTextOutput::PlaceFirst(int li, int idx) {
  TTextLine& l = Lines[static_cast<std::size_t>(li)];
  TTextChar& c = Chars[static_cast<std::size_t>(idx)];
  l.First = idx;
  l.Count = 1;
  c.Offset = 0;
  l.Counted = (l.ParagraphStart || !c.IsSpace) ? 1 : 0;
  l.Extent = l.Counted ? c.Width : 0;
  l.Height = c.Height;
}

// Character idx after the others of line li.
void TTextOutput::Append(int li, int idx) {
  const std::int64_t cs = spacing_.CharSpacing;
  TTextLine& l = Lines[static_cast<std::size_t>(li)];
  TTextChar& c = Chars[static_cast<std::size_t>(idx)];
  ++l.Count;
  if (!l.Counted) {
    c.Offset = 0;
    if (!c.IsSpace) {
      l.Extent = c.Width;
      l.Counted = 1;
    }
  } else {
    c.Offset = l.Extent + cs;
    l.Extent += cs + c.Width;
  }
  l.Height = std::max<std::int64_t>(l.Height, c.Height);
}

// Character idx does not fit on line li: a new line starts with it, or with the characters
// before it that the rules on line starts and ends keep with it. The new line's index.
int TTextOutput::WrapBefore(int li, int idx) {
  TTextLine& line = Lines[static_cast<std::size_t>(li)];
  const TTextChar& c = Chars[static_cast<std::size_t>(idx)];
  auto at = [&](int k) -> const TTextChar& { return Chars[static_cast<std::size_t>(line.First + k)]; };
  const bool giveUp = !c.CanBreakBefore || IsLineStartForbidden(c.Code, c.Len) ||
                      (line.Count > 1 && IsLineEndForbidden(at(line.Count - 1).Code, at(line.Count - 1).Len));
  int brk = 0;
  if (giveUp) {
    brk = line.Count - 1;
    while (brk > 0 && (!at(brk).CanBreakBefore || IsLineEndForbidden(at(brk - 1).Code, at(brk - 1).Len))) --brk;
  }
  if (!giveUp || brk == 0) {
    const int next = NewLine(false);
    PlaceFirst(next, idx);
    return next;
  }
  const int first = line.First + brk;
  const int count = line.Count - brk + 1;
  line.Count = brk;
  Recompute(line);
  const int next = NewLine(false);
  TTextLine& tail = Lines[static_cast<std::size_t>(next)];
  tail.First = first;
  tail.Count = count;
  Recompute(tail);
  return next;
}

void TTextOutput::LayoutHorizontal() {
  const bool wrap = options_ & textopt::Wrap;
  const std::int64_t width = std::int64_t(rect_.Right) - rect_.Left;
  const std::int64_t cs = spacing_.CharSpacing;
  int cur = -1;
  bool pending = true;
  bool prevWord = false;
  const std::size_t n = text_.size();
  std::size_t pos = static_cast<std::size_t>(startPos_ - 1);
  while (pos <= n) {
    if (cur < 0) cur = NewLine(pending);
    const unsigned char b = pos < n ? static_cast<unsigned char>(text_[pos]) : 0;
    if (b == 0) break;
    if (b == 10) {
      cur = -1;
      pending = true;
      prevWord = false;
      ++pos;
      continue;
    }
    if (b == 13) {
      ++pos;
      continue;
    }
    TTextChar c = CharAt(pos);
    const bool word = c.Len == 1 && IsWordByte(b);
    c.CanBreakBefore = (word && prevWord) ? 0 : 1;
    prevWord = word;
    Chars.push_back(c);
    const int idx = static_cast<int>(Chars.size()) - 1;
    pos += static_cast<std::size_t>(c.Len);

    const TTextLine& line = Lines[static_cast<std::size_t>(cur)];
    if (line.Count == 0) {
      PlaceFirst(cur, idx);
    } else if (!wrap || width >= line.Extent + cs + c.Width) {
      Append(cur, idx);
    } else {
      pending = false;
      cur = WrapBefore(cur, idx);
    }
  }
}

void TTextOutput::PlaceHorizontal(int va) {
  const int ha = alignment_ & 0xFF;
  const std::int64_t ls = spacing_.LineSpacing, cs = spacing_.CharSpacing;
  const int nLines = static_cast<int>(Lines.size());
  auto line = [&](int i) -> const TTextLine& { return Lines[static_cast<std::size_t>(i)]; };
  Stack(nLines, [&](int i) { return line(i).Height; }, FlowTotal(), ls, va, rect_.Top, rect_.Bottom,
        [&](int i, std::int64_t y) {
    const TTextLine& l = line(i);
    int k0 = 0;
    if (!l.ParagraphStart)
      while (k0 < l.Count && Chars[static_cast<std::size_t>(l.First + k0)].IsSpace) ++k0;
    auto ch = [&](int k) -> TTextChar& { return Chars[static_cast<std::size_t>(l.First + k0 + k)]; };
    Stack(l.Count - k0, [&](int k) { return std::int64_t(ch(k).Width); }, l.Extent, cs, ha, rect_.Left, rect_.Right,
          [&](int k, std::int64_t x) {
            TTextChar& c = ch(k);
            c.X = x;
            c.Y = y;
            c.Placed = 1;
          });
  });
}

void TTextOutput::LayoutVertical() {
  const bool wrap = options_ & textopt::Wrap;
  const std::int64_t height = std::int64_t(rect_.Bottom) - rect_.Top;
  const std::int64_t cs = spacing_.CharSpacing;
  int cur = -1;
  auto newColumn = [&] {
    TTextLine l;
    l.Extent = charHeight_;  // width of an empty column: the height of a space
    l.ParagraphStart = 1;
    Lines.push_back(l);
    cur = static_cast<int>(Lines.size()) - 1;
  };
  const std::size_t n = text_.size();
  std::size_t pos = static_cast<std::size_t>(startPos_ - 1);
  while (pos <= n) {
    if (cur < 0) newColumn();
    const unsigned char b = pos < n ? static_cast<unsigned char>(text_[pos]) : 0;
    if (b == 0) break;
    if (b == 10) {
      cur = -1;
      ++pos;
      continue;
    }
    if (b == 13) {
      ++pos;
      continue;
    }
    const TTextChar c = CharAt(pos);
    Chars.push_back(c);
    const int idx = static_cast<int>(Chars.size()) - 1;
    pos += static_cast<std::size_t>(c.Len);
    if (Lines[static_cast<std::size_t>(cur)].Count > 0 && wrap &&
        height < Lines[static_cast<std::size_t>(cur)].Height + cs + c.Height)
      newColumn();
    TTextLine& col = Lines[static_cast<std::size_t>(cur)];
    TTextChar& ch = Chars[static_cast<std::size_t>(idx)];
    if (col.Count == 0) {
      col.First = idx;
      col.Count = 1;
      col.Extent = ch.Width;
      col.Height = ch.Height;
      ch.Offset = 0;
    } else {
      ++col.Count;
      ch.Offset = col.Height + cs;
      col.Extent = std::max<std::int64_t>(col.Extent, ch.Width);
      col.Height += cs + ch.Height;
    }
  }
}

void TTextOutput::PlaceVertical(int ha) {
  const int va = (alignment_ >> 8) & 0xFF;
  const std::int64_t ls = spacing_.LineSpacing, cs = spacing_.CharSpacing;
  const int nCols = static_cast<int>(Lines.size());
  auto column = [&](int i) -> const TTextLine& { return Lines[static_cast<std::size_t>(i)]; };
  Stack(nCols, [&](int i) { return column(i).Extent; }, FlowTotal(), ls, ha, rect_.Left, rect_.Right,
        [&](int i, std::int64_t x) {
    const TTextLine& col = column(i);
    auto ch = [&](int k) -> TTextChar& { return Chars[static_cast<std::size_t>(col.First + k)]; };
    Stack(col.Count, [&](int k) { return std::int64_t(ch(k).Height); }, col.Height, cs, va, rect_.Top, rect_.Bottom,
          [&](int k, std::int64_t y) {
            TTextChar& c = ch(k);
            c.X = x;
            c.Y = y;
            c.Placed = 1;
          });
  });
}

int TTextOutput::Walk(bool draw, bool alignedOnly) {
  LayOut(alignedOnly);
  if (Chars.empty()) return 0;
  const bool vertical = options_ & textopt::Vertical;
  const std::int64_t left = rect_.Left, right = rect_.Right, top = rect_.Top, bottom = rect_.Bottom;
  if (draw) canvas_.Brush.Style = TBrushStyle::Clear;
  // Each character keeps the place the layout gave it; the characters drawn go to the
  // canvas together, as one run.
  std::string utf8;
  std::vector<TPoint> at;
  // A line (column) drawn although it does not fit is the only one drawn, wherever it lies
  // across the lines, clipped; along the line the rule stays. Where a text that stops at
  // the edge stops is told as for the others.
  int anywayFrom = 0, anywayTo = 0;
  if (drawnAnyway_ >= 0) {
    const TTextLine& l = Lines[static_cast<std::size_t>(drawnAnyway_)];
    anywayFrom = l.First;
    anywayTo = l.First + l.Count;
  }
  int stop = 0;
  for (int i = 0; i < static_cast<int>(Chars.size()); ++i) {
    const TTextChar& c = Chars[static_cast<std::size_t>(i)];
    if (!c.Placed) continue;
    const bool anyway = i >= anywayFrom && i < anywayTo;
    if (StopsAtOverflow() && !stop && Overflows(c)) stop = c.Pos;
    if (!draw) {
      if (stop) break;
      continue;
    }
    if (drawnAnyway_ >= 0) {
      if (!anyway) continue;
    } else if (stop) {
      break;
    }
    const bool alongLine = vertical ? Within(c.Y, c.Height, top, bottom) : Within(c.X, c.Width, left, right);
    const bool acrossLines =
        anyway || (vertical ? Within(c.X, c.Width, left, right) : Within(c.Y, c.Height, top, bottom));
    if ((alongLine && acrossLines) || IsLineStartForbidden(c.Code, c.Len)) {
      gbk::AppendUtf8(utf8, c.Code);
      at.push_back(TPoint{ClampInt(c.X), ClampInt(c.Y)});
    }
  }
  if (!at.empty()) canvas_.PlacedTextRect(rect_, at, utf8);
  return stop;
}

int TTextOutput::Draw() { return Walk(true, false); }
int TTextOutput::Measure() { return Walk(false, false); }
int TTextOutput::MeasureAsAligned() { return Walk(false, true); }

int TextOutInRectGbk(TCanvas& canvas, const TRect& rect, std::string_view gbkText, int startPos, TTextFont* font,
                     std::int16_t alignment, std::uint8_t options, TTextSpacing spacing, TTextMeasuring* measuring) {
  if (gbkText.empty()) return -1;
  if (!(options & textopt::Shrink) || !font) {
    TTextOutput out(canvas, spacing, font, alignment, options, startPos, gbkText, rect, measuring);
    return out.Draw();
  }
  // Shrink to fit: find the largest size (from 4 points up to the entry's own) at which
  // the text fits the rectangle with its lines from the top, and draw at that size when it
  // fits there as aligned; else find it again with the lines placed as they are drawn. The
  // entry gets its size back.
  const std::int32_t saved = font->Rec.Size;
  struct Restore {
    TTextFont* f;
    std::int32_t size;
    ~Restore() { f->Rec.Size = size; }
  } restore{font, saved};
  const TRect origin{0, 0, static_cast<int>(std::clamp<std::int64_t>(std::int64_t(rect.Right) - rect.Left, 0, INT_MAX)),
                     static_cast<int>(std::clamp<std::int64_t>(std::int64_t(rect.Bottom) - rect.Top, 0, INT_MAX))};
  auto largest = [&](bool asAligned) {
    auto fits = [&](std::int32_t size) {
      font->Rec.Size = size;
      TTextOutput out(canvas, spacing, font, 0, options, startPos, gbkText, origin, measuring);
      return (asAligned ? out.MeasureAsAligned() : out.Measure()) <= 0;
    };
    if (fits(saved)) return saved;
    if (!fits(4)) return std::int32_t{4};
    std::int64_t lo = 4, hi = saved;
    while (hi - lo > 1) {
      const std::int64_t mid = lo + (hi - lo) / 2;
      if (fits(static_cast<std::int32_t>(mid)))
        lo = mid;
      else
        hi = mid;
    }
    return static_cast<std::int32_t>(lo);
  };
  font->Rec.Size = largest(true);
  {
    TTextOutput out(canvas, spacing, font, alignment, options, startPos, gbkText, rect, measuring);
    if (out.FitsAsAligned()) return out.Draw();
  }
  font->Rec.Size = largest(false);
  TTextOutput out(canvas, spacing, font, alignment, options, startPos, gbkText, rect, measuring);
  return out.Draw();
}

int TextOutInRect(TCanvas& canvas, const TRect& rect, std::string_view text, int startPos, TTextFont* font,
                  std::int16_t alignment, std::uint8_t options, TTextSpacing spacing, TTextMeasuring* measuring) {
  return TextOutInRectGbk(canvas, rect, gbk::Encode(text), startPos, font, alignment, options, spacing, measuring);
}
