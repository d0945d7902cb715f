/*
 * Lays out a parsed RTF document in a rectangle, in units of 0.1 mm, and either draws it or only
 * finds the character position where the rectangle is full. LayoutRichText hands the work to
 * TRichLayout, whose Flow walks the paragraphs: Pieces cuts one into measured words, tabs and
 * pictures, Lines groups them into lines, and DrawLine puts a line on the canvas. Table rows call
 * Flow again for the contents of their cells, first to measure and then to draw. The fonts and
 * their metrics are shared by all these steps through TRunFonts. The last functions place a single
 * picture in a rectangle.
 */
#include "report/richtext.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/textcodec.h"
#include "report/textout.h"

namespace {

// Converts RTF twips, 1440 to the inch, to 0.1 mm, 254 to the inch: 720 gives 127. The product is
// made in 64 bits so that large values do not overflow, and the result is cut toward zero, so 5
// gives 0.
int Twips(int v) { return static_cast<int>((std::int64_t(v) * 254) / 1440); }

// Characters of these ranges, mostly East Asian, each become a piece of their own in Pieces, so
// that a line can end between them without a space.
bool IsWide(char32_t c) {
  return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
         (c >= 0xFFE0 && c <= 0xFFE6) || c >= 0x20000;
}

// Restores the canvas state saved at construction, also on an early return or an exception. It is
// not copyable, because a copy would restore the same level a second time.
class TClipGuard {
 public:
  explicit TClipGuard(TCanvas& c) : c_(c), level_(c.SaveDC()) {}
  ~TClipGuard() { c_.RestoreDC(level_); }
  TClipGuard(const TClipGuard&) = delete;
  TClipGuard& operator=(const TClipGuard&) = delete;

 private:
  TCanvas& c_;
  int level_;
};

// Red goes into the lowest byte: red 255, green 128, blue 0 gives 0x0080FF.
TColor ColorOf(const TRtfColor& c) { return static_cast<TColor>(c.Red | (c.Green << 8) | (c.Blue << 16)); }

// Measures and draws text of one character format.
class TRunFonts {
 public:
  TRunFonts(TCanvas& canvas, const TRtfDocument& doc, TTextMeasuring* measuring)
      : canvas_(canvas), doc_(doc), measuring_(measuring) {}

  // Font is what the canvas draws with and Dev what Device measures with. Scale is the number of
  // device units in 0.1 mm across; Ascent and Descent are already converted to 0.1 mm.
  struct TMeasure {
    TFont Font;
    TDevFont Dev;
    double Scale = 1;
    int Ascent = 0;
    int Descent = 0;
    TCanvasDevice* Device = nullptr;
  };

  // Returns the cached measure of a format, or builds it on first use. The reference points into a
  // vector, so a later call with a format not yet cached can invalidate it.
  TMeasure& Of(const TRtfCharFormat& f) {
    for (auto& e : cache_)
      if (e.first == f) return e.second;
    TMeasure m;
    m.Font.PixelsPerInch = 254;
    if (f.Font >= 0 && f.Font < static_cast<int>(doc_.Fonts.size())) {
      m.Font.Name = doc_.Fonts[static_cast<std::size_t>(f.Font)].Name;
      m.Font.Charset = static_cast<std::uint8_t>(doc_.Fonts[static_cast<std::size_t>(f.Font)].Charset);
    }
    // Half points are 144 to the inch: 24 of them, a 12 point font, give 42 and so a height of
    // -42. The negative sign asks for the height of the characters rather than of the whole line
    // cell.
    m.Font.Height = -MulDiv(std::clamp(f.HalfPoints, 1, 4000), 254, 144);
    m.Font.Style = static_cast<std::uint8_t>((f.Bold ? fs::Bold : 0) | (f.Italic ? fs::Italic : 0) |
                                             (f.Underline ? fs::Underline : 0) | (f.StrikeOut ? fs::StrikeOut : 0));
    m.Font.Color = cl::Black;
    // Colour index 0, an index outside the table and an automatic colour all keep the black set
    // above.
    if (f.Color > 0 && f.Color < static_cast<int>(doc_.Colors.size()) && !doc_.Colors[std::size_t(f.Color)].Auto)
      m.Font.Color = ColorOf(doc_.Colors[static_cast<std::size_t>(f.Color)]);
    // The device font is derived from the canvas's current font, so the format's font is put in
    // for a moment and the old one set back.
    const TFont saved = canvas_.Font;
    canvas_.Font = m.Font;
    m.Dev = canvas_.DeviceFont();
    canvas_.Font = saved;
    double scaleY = 1;
    if (measuring_) {
      TCanvasDevice* dev = &measuring_->Device();
      m.Device = dev;
      const int ppi = std::max(1, dev->Caps().LogPixelsX);
      // Measuring on another device replaces the canvas's own height: -42 at 600 pixels per inch
      // becomes about -99.2, and Scale about 2.36.
      m.Dev.Height = m.Font.Height * double(ppi) / 254;
      m.Scale = scaleY = ppi / 254.0;
    } else {
      m.Device = &canvas_.Device();
      m.Scale = std::fabs(canvas_.ScaleX());
      scaleY = std::fabs(canvas_.ScaleY());
    }
    // Widths and metrics are divided by these scales, so zero must not get through.
    if (m.Scale <= 0) m.Scale = 1;
    if (scaleY <= 0) scaleY = 1;
    const TDevTextMetrics tm = m.Device->Metrics(m.Dev);
    m.Ascent = static_cast<int>(std::lround(tm.Ascent / scaleY));
    m.Descent = static_cast<int>(std::lround(tm.Descent / scaleY));
    cache_.emplace_back(f, m);
    return cache_.back().second;
  }

  int Width(const TRtfCharFormat& f, std::string_view utf8) {
    TMeasure& m = Of(f);
    // The text is measured as a whole and rounded once; widths of its single characters need not
    // add up to the same number.
    return static_cast<int>(std::lround(m.Device->TextWidth(utf8, m.Dev) / m.Scale));
  }

 private:
  TCanvas& canvas_;
  const TRtfDocument& doc_;
  TTextMeasuring* measuring_;
  std::vector<std::pair<TRtfCharFormat, TMeasure>> cache_;
};

// One laid-out piece: a word (text of one format), a tab, or a picture.
struct TPiece {
  int Pos = 0;      // position of its first character
  int Count = 0;    // positions it covers
  std::string Text; // UTF-8, empty for tabs and pictures
  // Points into the document's runs, so the document must outlive the pieces.
  const TRtfCharFormat* Format = nullptr;
  int Picture = -1;
  int Width = 0;
  // For a picture this is its full height, as pictures stand on the baseline.
  int Ascent = 0;
  int Descent = 0;
  bool Tab = false;
  bool Break = false;        // a line break
  bool BreakAfter = true;    // a line may end after it
  int Spaces = 0;            // trailing spaces (their width is in Width)
  int SpaceWidth = 0;
};

struct TLine {
  // A half-open range of indexes: First belongs to the line, End does not. SplitPiece inserts only
  // behind the piece being placed, so the ranges of finished lines stay right.
  std::size_t First = 0, End = 0;  // pieces
  int Width = 0;
  int Ascent = 0, Descent = 0;
  bool Last = false;  // ends its paragraph
};

class TRichLayout {
 public:
  TRichLayout(TCanvas& canvas, const TRect& rect, const TRtfDocument& doc, TTextMeasuring* measuring)
      : canvas_(canvas), rect_(rect), doc_(doc), fonts_(canvas, doc, measuring) {}

  // Returns the position to go on from. A start at or past the end gives the total, a negative
  // start counts as 0, and an empty rectangle makes no progress.
  int Run(int start, bool draw) {
    if (doc_.Paragraphs.empty()) return 0;
    const int total = doc_.CharCount();
    if (start >= total) return total;
    if (rect_.IsEmpty()) return std::max(start, 0);
    return Flow(doc_.Paragraphs, rect_.Left, rect_.Right, rect_.Top, rect_.Bottom, std::max(start, 0), draw).Stop;
  }

 private:
  struct TFlow {
    int Stop = 0;         // the position of the first character not drawn
    std::int64_t Y = 0;   // where the text drawn ends
  };

  // Lays out paragraphs (positions from 0) between left and right from top down to bottom,
  // from position start on.
  TFlow Flow(const std::vector<TRtfParagraph>& paras, int rectLeft, int rectRight, std::int64_t top,
             std::int64_t bottom, int start, bool draw) {
    int pos = 0;
    std::size_t pi = 0;
    for (; pi < paras.size(); ++pi) {
      const int len = doc_.ParagraphLength(paras[pi]);
      // A paragraph takes its length plus one position for its end: lengths 5 and 3 begin at 0 and
      // 6. A start of 5, on the end of the first, therefore goes on with the second.
      if (start <= pos || start < pos + len) break;
      pos += len + 1;
    }
    std::int64_t y = top;
    if (pi >= paras.size()) return TFlow{pos > 0 ? pos - 1 : 0, y};
    bool first = true;
    for (; pi < paras.size(); ++pi) {
      const TRtfParagraph& para = paras[pi];
      const int len = doc_.ParagraphLength(para);
      if (const TRtfTableRow* row = doc_.RowOf(para)) {
        // a row is drawn whole in one rectangle; one taller than the rectangle it starts
        // at the top of is cut there and the text goes on after it
        const int h = RowHeight(*row, rectLeft);
        // The row's first position is returned, so the whole row moves to the next rectangle. A
        // start that falls inside a row likewise begins with the whole row.
        if (y + h > bottom && !first) return TFlow{pos, y};
        if (draw) DrawRow(*row, rectLeft, rectRight, y, h);
        y += h;
        first = false;
        pos += len + 1;
        continue;
      }
      // False when the paragraph is continued from an earlier rectangle; it then gets neither its
      // space before nor its first-line indent again.
      const bool fromStart = start <= pos;
      std::vector<TPiece> pieces = Pieces(para, pos, std::max(start, pos));
      const TRtfParaFormat& pf = para.Format;
      // Space before is dropped at the top of the rectangle, where nothing has been placed yet.
      if (fromStart && !first) y += Twips(pf.SpaceBefore);
      const int left = rectLeft + Twips(pf.LeftIndent);
      const int right = rectRight - Twips(pf.RightIndent);
      std::vector<TLine> lines = Lines(pieces, right - left, fromStart ? Twips(pf.FirstIndent) : 0, para);
      for (std::size_t li = 0; li < lines.size(); ++li) {
        const TLine& line = lines[li];
        int h = line.Ascent + line.Descent;
        // Without the multiple flag, a positive spacing is a minimum and a negative one an exact
        // height. With it, the spacing counts in 240ths of the natural height: 360 turns 42 into
        // 63.
        if (pf.LineSpacing > 0 && !pf.LineMultiple) h = std::max(h, Twips(pf.LineSpacing));
        else if (pf.LineSpacing < 0 && !pf.LineMultiple) h = Twips(-pf.LineSpacing);
        else if (pf.LineSpacing > 0 && pf.LineMultiple) h = static_cast<int>(std::int64_t(h) * pf.LineSpacing / 240);
        // Nothing of this line has been drawn, so its first piece is where the text goes on. When
        // not even the first line fits, the result is the position the flow began at.
        if (y + h > bottom) return TFlow{line.First < pieces.size() ? pieces[line.First].Pos : pos + len, y};
        if (draw) DrawLine(pieces, line, left, right, y, fromStart && li == 0 ? Twips(pf.FirstIndent) : 0, pf);
        y += h;
        first = false;
      }
      y += Twips(pf.SpaceAfter);
      pos += len + 1;
    }
    // The end position of the last paragraph is not counted: lengths 5 and 3 bring pos to 10 and
    // the result to 9.
    return TFlow{pos > 0 ? pos - 1 : 0, y};
  }

  // The edges of a row's cells in logical units, the first cell's left edge first; a cell
  // never ends before it starts.
  std::vector<int> CellEdges(const TRtfTableRow& row, int rectLeft, int rectRight) {
    std::vector<int> edges;
    edges.push_back(row.Left);
    // Edges are collected in twips and converted only at the end, so rounding does not add up from
    // cell to cell.
    for (const auto& c : row.Cells) edges.push_back(std::max(c.Right, edges.back()));
    int shift = 0;
    const int width = Twips(edges.back() - edges.front());
    // A row 1270 wide in a rectangle of 2000 is moved by 365 when centred and by 730 when set
    // right. A row wider than the rectangle is not moved.
    if (row.Alignment == 1) shift = std::max(0, (rectRight - rectLeft - width) / 2);
    else if (row.Alignment == 2) shift = std::max(0, rectRight - rectLeft - width);
    for (int& e : edges) e = rectLeft + shift + Twips(e);
    return edges;
  }

  // Far below anything a 32-bit coordinate reaches, so that Flow does not stop for lack of height
  // while a cell is measured.
  static constexpr std::int64_t kUnbounded = std::int64_t(1) << 40;

  // Flows the cell from 0 without drawing; where the text ends is then its height.
  int CellHeight(const TRtfCell& cell, int left, int right) {
    return static_cast<int>(Flow(cell.Paragraphs, left, right, 0, kUnbounded, 0, false).Y);
  }

  int RowHeight(const TRtfTableRow& row, int rectLeft) {
    // The right edge does not matter here: passing rectLeft twice makes the alignment shift 0, and
    // the shift moves all edges alike without changing a cell's width.
    const std::vector<int> edges = CellEdges(row, rectLeft, rectLeft);
    const int gap = Twips(row.Gap);
    int h = 0;
    for (std::size_t i = 0; i < row.Cells.size(); ++i)
      h = std::max(h, CellHeight(row.Cells[i], edges[i] + gap, std::max(edges[i] + gap, edges[i + 1] - gap)));
    // A positive row height is a minimum, a negative one is exact even if the contents need more.
    // The result is at least 1, so each row moves the flow down.
    if (row.Height > 0) h = std::max(h, Twips(row.Height));
    if (row.Height < 0) h = Twips(-row.Height);
    return std::max(h, 1);
  }

  void DrawRow(const TRtfTableRow& row, int rectLeft, int rectRight, std::int64_t y, int h) {
    const std::vector<int> edges = CellEdges(row, rectLeft, rectRight);
    const int gap = Twips(row.Gap);
    const int top = static_cast<int>(y), bottom = static_cast<int>(y + h);
    // Shading and borders need a solid brush; the caller's brush is put back after each, before
    // more text is drawn.
    const TBrush keep = canvas_.Brush;
    for (std::size_t i = 0; i < row.Cells.size(); ++i) {
      const TRtfCell& c = row.Cells[i];
      const TRect box{edges[i], top, edges[i + 1], bottom};
      if (c.Shading > 0 && c.Shading < static_cast<int>(doc_.Colors.size())) {
        canvas_.Brush.Style = TBrushStyle::Solid;
        canvas_.Brush.Color = ColorOf(doc_.Colors[static_cast<std::size_t>(c.Shading)]);
        canvas_.FillRect(box);
        canvas_.Brush = keep;
      }
      const int left = edges[i] + gap, right = std::max(left, edges[i + 1] - gap);
      std::int64_t textTop = top;
      if (c.VerticalAlign != 0) {
        // With a row of 100 and contents of 60, free is 40: alignment 1 starts the text 20 lower,
        // any other nonzero value 40 lower. Contents taller than the row start at its top.
        const int free = std::max(0, h - CellHeight(c, left, right));
        textTop += c.VerticalAlign == 1 ? free / 2 : free;
      }
      {
        // The guard's block ends before the borders are drawn, so the clip holds only for the
        // contents, which can be wider than a narrow cell.
        TClipGuard clip(canvas_);
        canvas_.IntersectClipRect(box);
        Flow(c.Paragraphs, left, right, textTop, bottom, 0, true);
      }
      // borders lie inside the cell
      canvas_.Brush.Style = TBrushStyle::Solid;
      canvas_.Brush.Color = cl::Black;
      // A border is at least one unit wide, as a thin one such as 5 twips would otherwise round to
      // nothing.
      auto line = [&](int width) { return std::max(1, Twips(width)); };
      if (c.BorderLeft) canvas_.FillRect(TRect{box.Left, top, box.Left + line(c.BorderLeft), bottom});
      if (c.BorderRight) canvas_.FillRect(TRect{box.Right - line(c.BorderRight), top, box.Right, bottom});
      if (c.BorderTop) canvas_.FillRect(TRect{box.Left, top, box.Right, top + line(c.BorderTop)});
      if (c.BorderBottom) canvas_.FillRect(TRect{box.Left, bottom - line(c.BorderBottom), box.Right, bottom});
      canvas_.Brush = keep;
    }
  }

  // The size the document asks for, in twips, goes before the pixel size, which is taken at 96 per
  // inch. The percentage comes last: a goal width of 1440 gives 254, and 127 at 50 percent.
  void PictureSize(const TRtfPicture& p, int& w, int& h) {
    w = p.GoalWidth > 0 ? Twips(p.GoalWidth) : MulDiv(p.Width, 254, 96);
    h = p.GoalHeight > 0 ? Twips(p.GoalHeight) : MulDiv(p.Height, 254, 96);
    w = static_cast<int>(std::int64_t(std::max(w, 0)) * std::clamp(p.ScaleX, 1, 1000) / 100);
    h = static_cast<int>(std::int64_t(std::max(h, 0)) * std::clamp(p.ScaleY, 1, 1000) / 100);
  }

  // The pieces of a paragraph from position from (pos is the paragraph's first position).
  std::vector<TPiece> Pieces(const TRtfParagraph& para, int pos, int from) {
    std::vector<TPiece> out;
    TPiece word;
    bool open = false;
    // Measures the open word and stores it. The width of its trailing spaces is kept apart as
    // well, because Lines and DrawLine leave it out at the end of a line.
    auto close = [&] {
      if (!open) return;
      word.Width = fonts_.Width(*word.Format, word.Text);
      if (word.Spaces) word.SpaceWidth = fonts_.Width(*word.Format, std::string(word.Spaces, ' '));
      const auto& m = fonts_.Of(*word.Format);
      word.Ascent = m.Ascent;
      word.Descent = m.Descent;
      out.push_back(std::move(word));
      word = TPiece{};
      open = false;
    };
    int p = pos;
    for (const auto& run : para.Runs) {
      if (run.Picture >= 0) {
        if (p >= from) {
          close();
          TPiece pic;
          pic.Pos = p;
          pic.Count = 1;
          pic.Picture = run.Picture;
          pic.Format = &run.Format;
          int w = 0, h = 0;
          // A picture number outside the document's list gives a piece of size 0, which still
          // takes its position.
          if (run.Picture < static_cast<int>(doc_.Pictures.size()))
            PictureSize(doc_.Pictures[static_cast<std::size_t>(run.Picture)], w, h);
          pic.Width = w;
          pic.Ascent = h;
          out.push_back(pic);
        }
        // Counted also for pictures before the starting position, so that each Pos stays a
        // position in the whole text.
        ++p;
        continue;
      }
      std::size_t i = 0;
      while (i < run.Text.size()) {
        const std::size_t at = i;
        const char32_t c = gbk::NextUtf8(run.Text, i);
        // Positions count characters while i and at count bytes: a three-byte character moves p by
        // one.
        const int cp = p++;
        if (cp < from) continue;
        const std::string_view ch(run.Text.data() + at, i - at);
        if (c == '\t' || c == '\n') {
          close();
          TPiece t;
          t.Pos = cp;
          t.Count = 1;
          t.Format = &run.Format;
          t.Tab = c == '\t';
          t.Break = c == '\n';
          const auto& m = fonts_.Of(run.Format);
          t.Ascent = m.Ascent;
          t.Descent = m.Descent;
          out.push_back(t);
          continue;
        }
        const bool space = c == ' ';
        const bool wide = IsWide(c);
        // A word ends at a change of run, before a wide character and before the first other
        // character after spaces: "ab  cd" gives "ab  " and "cd".
        if (open && (word.Format != &run.Format || wide || (word.Spaces > 0 && !space))) close();
        if (!open) {
          word.Pos = cp;
          word.Format = &run.Format;
          open = true;
        }
        word.Text += ch;
        ++word.Count;
        if (space) ++word.Spaces;
        if (wide) close();
      }
      // a word going on in the next run cannot end a line between the runs
      if (open && word.Spaces == 0 && !run.Text.empty()) {
        close();
        if (!out.empty()) out.back().BreakAfter = false;
      }
    }
    close();
    return out;
  }

  std::vector<TLine> Lines(std::vector<TPiece>& pieces, int width, int firstIndent, const TRtfParagraph& para) {
    std::vector<TLine> lines;
    // Pieces has already cached each format that SplitPiece measures, so no entry is added while
    // the lines are made and this reference stays valid.
    const auto& pm = fonts_.Of(para.Runs.empty() ? TRtfCharFormat{} : para.Runs.front().Format);
    const int tabStep = 127;  // half an inch
    std::size_t i = 0;
    bool firstLine = true;
    // An empty paragraph still gets one line, as high as its first format.
    if (pieces.empty()) {
      lines.push_back(TLine{0, 0, 0, pm.Ascent, pm.Descent, true});
      return lines;
    }
    while (i < pieces.size()) {
      TLine line;
      line.First = i;
      const int indent = firstLine ? firstIndent : 0;
      // At least 1, so that indents wider than the rectangle do not lead to a zero or negative
      // width.
      const int avail = std::max(1, width - indent);
      std::int64_t x = 0;
      std::size_t lastBreak = i;  // pieces before this index end the line cleanly
      std::size_t j = i;
      while (j < pieces.size()) {
        TPiece& pc = pieces[j];
        // A line break belongs to the line it ends, so the next line begins behind it.
        if (pc.Break) {
          ++j;
          lastBreak = j;
          break;
        }
        int w = pc.Width;
        // A tab reaches to the next multiple of 127 from the line's start: at x = 300 it is 81
        // wide and ends at 381. DrawLine uses the same step, so the two must be changed together.
        if (pc.Tab) w = static_cast<int>(tabStep - (x % tabStep));
        if (pc.Picture >= 0 && pc.Width > avail && pc.Width > 0) {
          // A picture too wide for the line is shrunk in proportion: 800 by 400 with 600 available
          // becomes 600 by 300. The height comes first because it needs the old width.
          pc.Ascent = static_cast<int>(std::int64_t(pc.Ascent) * avail / pc.Width);
          pc.Width = avail;
          w = avail;
        }
        const int fit = w - pc.SpaceWidth;  // trailing spaces may hang past the edge
        // The first piece of a line is always taken, however wide, or the outer loop would not
        // move on.
        if (x + fit > avail && j > i) break;
        if (x + fit > avail && j == i && pc.Count > 1 && !pc.Text.empty()) {
          SplitPiece(pieces, j, static_cast<int>(avail - x));
          // The insertion in SplitPiece can move the pieces in memory, so the width is read by
          // index and pc is not used again.
          w = pieces[j].Width;
        }
        x += w;
        ++j;
        if (pieces[j - 1].BreakAfter) lastBreak = j;
      }
      // When the overflow falls inside a word that spans runs, the line goes back to its last
      // clean end: after "one ", "bo" and "ld", an "ld" that does not fit takes "bo" to the next
      // line with it. Without an earlier clean end the word is broken between the runs, so that
      // the line is not left empty.
      if (j < pieces.size() && lastBreak > i && lastBreak < j) j = lastBreak;
      line.End = j;
      line.Last = j >= pieces.size();
      for (std::size_t k = line.First; k < line.End; ++k) {
        line.Ascent = std::max(line.Ascent, pieces[k].Ascent);
        line.Descent = std::max(line.Descent, pieces[k].Descent);
      }
      // A line that holds only pieces without height, such as a missing picture, takes the height
      // of the paragraph's first format.
      if (line.Ascent == 0 && line.Descent == 0) {
        line.Ascent = pm.Ascent;
        line.Descent = pm.Descent;
      }
      lines.push_back(line);
      i = j;
      firstLine = false;
    }
    return lines;
  }

  // Cuts a word at the last character that fits in room (at least one character).
  void SplitPiece(std::vector<TPiece>& pieces, std::size_t j, int room) {
    TPiece& pc = pieces[j];
    std::size_t p = 0;
    std::size_t cut = 0;
    int count = 0;
    while (p < pc.Text.size()) {
      std::size_t q = p;
      gbk::NextUtf8(pc.Text, q);
      // The beginning of the word is measured again with each added character. The first character
      // is accepted even if it is too wide, so that a narrow column still moves forward.
      if (count > 0 && fonts_.Width(*pc.Format, std::string_view(pc.Text).substr(0, q)) > room) break;
      cut = q;
      p = q;
      ++count;
    }
    if (cut == 0 || cut >= pc.Text.size()) return;
    // Copied before pc is shortened, so the rest keeps the trailing spaces and the BreakAfter of
    // the whole word. A word of 8 characters at 10, cut after 5, leaves a rest of 3 at 15.
    TPiece rest = pc;
    rest.Text = pc.Text.substr(cut);
    rest.Pos = pc.Pos + count;
    rest.Count = pc.Count - count;
    rest.Width = fonts_.Width(*pc.Format, rest.Text);
    pc.Text.resize(cut);
    pc.Count = count;
    pc.Spaces = 0;
    pc.SpaceWidth = 0;
    pc.Width = fonts_.Width(*pc.Format, pc.Text);
    pc.BreakAfter = true;
    // Comes last, as the insertion can invalidate pc.
    pieces.insert(pieces.begin() + static_cast<std::ptrdiff_t>(j) + 1, std::move(rest));
  }

  void DrawLine(const std::vector<TPiece>& pieces, const TLine& line, int left, int right, std::int64_t y,
                int indent, const TRtfParaFormat& pf) {
    std::int64_t width = 0;
    int gaps = 0;
    int trailing = 0;
    for (std::size_t k = line.First; k < line.End; ++k) {
      width += pieces[k].Width;
      // Spaces after the last piece are no gap, since nothing follows that they could push along.
      if (k + 1 < line.End && pieces[k].Spaces) ++gaps;
    }
    // Left out of the used width, so that right-aligned text ends at the margin with its letters
    // and not with its spaces.
    if (line.End > line.First) trailing = pieces[line.End - 1].SpaceWidth;
    const std::int64_t room = std::int64_t(right) - left - indent;
    const std::int64_t used = width - trailing;
    std::int64_t x = left + indent;
    double extra = 0;
    // 1 centres, 2 sets right and 3 justifies, except on a paragraph's last line. With room for
    // 1000, 940 used and 4 gaps, each gap grows by 15.
    if (pf.Alignment == 1) x += std::max<std::int64_t>(0, (room - used) / 2);
    else if (pf.Alignment == 2) x += std::max<std::int64_t>(0, room - used);
    else if (pf.Alignment == 3 && !line.Last && gaps > 0) extra = double(std::max<std::int64_t>(0, room - used)) / gaps;
    const std::int64_t baseline = y + line.Ascent;
    double shift = 0;
    const int tabStep = 127;
    for (std::size_t k = line.First; k < line.End; ++k) {
      const TPiece& pc = pieces[k];
      // The added space is summed as a fraction and rounded anew for each piece, so rounding
      // errors do not build up along the line.
      const int px = static_cast<int>(x + std::lround(shift));
      if (pc.Tab) {
        x += tabStep - ((x - left - indent) % tabStep);
        continue;
      }
      if (pc.Break) continue;
      if (pc.Picture >= 0) {
        if (pc.Picture < static_cast<int>(doc_.Pictures.size())) {
          const TGraphic g = RtfPictureGraphic(doc_.Pictures[static_cast<std::size_t>(pc.Picture)]);
          if (!g.Empty() && pc.Width > 0 && pc.Ascent > 0)
            canvas_.StretchDraw(Rect(px, static_cast<int>(baseline - pc.Ascent), px + pc.Width, static_cast<int>(baseline)), g);
        }
        x += pc.Width;
        continue;
      }
      const auto& m = fonts_.Of(*pc.Format);
      canvas_.Font = m.Font;
      std::string_view text = pc.Text;
      while (!text.empty() && text.back() == ' ' && k + 1 == line.End) text.remove_suffix(1);
      // TextOut takes the top of the text, so each font's own ascent is subtracted to set mixed
      // sizes on one baseline.
      if (!text.empty()) canvas_.TextOut(px, static_cast<int>(baseline - m.Ascent), text);
      x += pc.Width;
      if (pc.Spaces && k + 1 < line.End) shift += extra;
    }
  }

  TCanvas& canvas_;
  TRect rect_;
  const TRtfDocument& doc_;
  TRunFonts fonts_;
};

}  // namespace

// The result can be passed back as start to go on in the next rectangle.
int LayoutRichText(TCanvas& canvas, const TRect& rect, const TRtfDocument& doc, int start, bool draw,
                   TTextMeasuring* measuring) {
  if (doc.Paragraphs.empty()) return 0;
  // Made before the clip is narrowed, so that the clip ends with this call.
  TClipGuard guard(canvas);
  if (draw) {
    canvas.IntersectClipRect(rect);
    canvas.Brush.Style = TBrushStyle::Clear;
  }
  return TRichLayout(canvas, rect, doc, measuring).Run(start, draw);
}

int DrawRichText(TCanvas& canvas, const TRect& rect, std::string_view rtf, int /*scalePercent*/, int start,
                 TTextMeasuring* measuring) {
  if (rtf.empty()) return 0;
  return LayoutRichText(canvas, rect, ReadRtf(rtf), start, true, measuring);
}

// Takes the same path as DrawRichText but draws nothing, so the same arguments give the position
// at which drawing would stop.
int MeasureRichText(TCanvas& canvas, const TRect& rect, std::string_view rtf, int start, TTextMeasuring* measuring) {
  if (rtf.empty()) return 0;
  return LayoutRichText(canvas, rect, ReadRtf(rtf), start, false, measuring);
}

// The largest rectangle with the proportions gw to gh, centred in rect; small pictures are
// enlarged too. A 50 by 50 picture in 200 by 100 becomes 100 by 100, set 50 from the left.
TRect FittedRect(const TRect& rect, int gw, int gh) {
  if (gw <= 0 || gh <= 0) return TRect{};
  const std::int64_t w = rect.Width(), h = rect.Height();
  std::int64_t pw, ph;
  // Compares the two proportions by cross products in 64 bits, which avoids the rounding of a
  // division.
  if (h * gw < w * gh) {
    ph = h;
    pw = h * gw / gh;
  } else {
    pw = w;
    ph = w * gh / gw;
  }
  const int left = static_cast<int>(rect.Left + (w - pw) / 2);
  const int top = static_cast<int>(rect.Top + (h - ph) / 2);
  return TRect{left, top, static_cast<int>(left + pw), static_cast<int>(top + ph)};
}

void DrawGraphicFitted(TCanvas& canvas, const TRect& rect, const TGraphic& graphic) {
  if (graphic.NoPicture() || graphic.Width() <= 0 || graphic.Height() <= 0) return;
  const TRect r = FittedRect(rect, graphic.Width(), graphic.Height());
  // A very flat or narrow picture can shrink to nothing: 1000 by 1 in 100 by 100 gets height 0.
  if (r.IsEmpty()) return;
  // laid on white and multiplied into the page: white parts leave what is below them, so a
  // picture on a plain cell looks the same, and a coloured cell or a line shows through
  // the light parts of the picture (metafiles too, played onto white first)
  canvas.StretchDrawMultiply(r, graphic);
}

void DrawGraphicFittedMasked(TCanvas& canvas, const TRect& rect, const TGraphic& graphic) {
  // the transparent colour of a masked picture stays white
  DrawGraphicFitted(canvas, rect, graphic);
}
