/*
 * Draws the program's device calls (lines, shapes, text, pictures) through a QPainter, and wraps
 * that device in canvases for a borrowed painter, an image, a PDF held in memory and a printer.
 * Separate line segments bound for an engine other than the raster one are held back and merged
 * into one stroke; other drawing, clip changes and page ends flush them first, so the painting
 * order stays as called. Fonts, text widths and decoded pictures are cached in the device. Pen
 * modes are set around a call and then put back, and a canvas flushes its device before it ends
 * its painter.
 */
#include "gui/qtcanvas.h"

#include <QBuffer>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPageSize>
#include <QPaintEngine>
#include <QPainterPath>
#include <QPaintDevice>
#include <QPdfWriter>
#include <QPrinter>
#include <QScreen>
#include <QWidget>
#include <algorithm>
#include <cmath>

#include "base/textcodec.h"
#include "gui/metafile.h"

namespace gui {

// Stands second in the family list ToQFont builds, so characters the requested font lacks are
// looked for here, and it is the first choice when a font has no name.
QString CjkFamily() { return QStringLiteral("WenQuanYi Micro Hei"); }

namespace {

// Em height of a family per unit of cell height (ascent + descent), measured once per
// family at a large size.
double CellToEm(const QFont& base) {
  // For example, at 96 dpi the em is 100 * 96 / 72 = 133.3 units; a cell of 160 units then gives
  // 0.833, so a cell height of 24 means an em of 20.
  QFont f = base;
  f.setPointSizeF(100.0);
  const QFontMetricsF m(f);
  const double cell = m.ascent() + m.descent();
  // At 100 points and 72 units per point inch the em is 100 * dpi / 72 units.
  const double em = 100.0 * m.fontDpi() / 72.0;
  // A font that reports no height would divide by zero; its cell is then taken to be its em.
  return cell > 0 ? em / cell : 1.0;
}

// The separator keeps name and numbers apart: without it "A1" at height 2 and "A" at height 12
// would share a key. The colour is left out because Text sets it on the pen, so fonts that differ
// in colour alone share one entry.
std::string FontKey(const TDevFont& f) {
  std::string key = f.Name;
  key += '\x1f';
  key += std::to_string(f.Height);
  key += '\x1f';
  key += std::to_string(f.Style);
  return key;
}

}  // namespace

// A negative height is the em itself, a positive one the cell height (ascent + descent) that
// CellToEm scales down. At 96 dpi a height of -16 gives 16 * 72 / 96 = 12 points.
QFont ToQFont(const TDevFont& font, double dpi) {
  QFont f;
  QStringList families;
  if (!font.Name.empty()) families << QString::fromStdString(font.Name);
  families << CjkFamily();
  f.setFamilies(families);
  f.setHintingPreference(QFont::PreferNoHinting);
  f.setKerning(false);
  f.setBold((font.Style & fs::Bold) != 0);
  f.setItalic((font.Style & fs::Italic) != 0);
  f.setUnderline((font.Style & fs::Underline) != 0);
  f.setStrikeOut((font.Style & fs::StrikeOut) != 0);
  // Measured after bold and italic are set, so that the ratio is that of the face really used.
  double em = font.Height < 0 ? -font.Height : font.Height * CellToEm(f);
  // Qt refuses point sizes of zero or less, which a height of 0 would give.
  if (em < 0.01) em = 0.01;
  f.setPointSizeF(em * 72.0 / dpi);
  return f;
}

// ---- device ----

TQtDevice::TQtDevice(QPainter& painter, const TDeviceCaps& caps) : painter_(painter), caps_(caps) {
  // Shapes keep hard pixel edges; AxisHairlines depends on this and steps aside when antialiasing
  // is on.
  painter_.setRenderHint(QPainter::Antialiasing, false);
  painter_.setRenderHint(QPainter::TextAntialiasing, true);
  painter_.setRenderHint(QPainter::SmoothPixmapTransform, true);
}

// The owner may have ended the painter already; held lines can be drawn only while it is active.
TQtDevice::~TQtDevice() {
  if (painter_.isActive()) Flush();
}

// Held lines were asked for under the old clip, so they are drawn before it changes. clip_
// remembers the region so that text drawing can narrow the painter's clip and come back here to
// restore it.
void TQtDevice::SetClip(const std::optional<TDevRect>& clip) {
  Flush();
  clip_ = clip;
  if (clip) {
    painter_.setClipRect(QRectF(clip->Left, clip->Top, clip->Right - clip->Left, clip->Bottom - clip->Top));
  } else {
    painter_.setClipping(false);
  }
}

// mode_ mirrors the painter's composition mode to save needless changes. Code that sets the mode
// on the painter directly must put it back, or the early return here would leave the wrong one in
// force.
void TQtDevice::SetMode(TPenMode mode) {
  if (mode == mode_) return;
  mode_ = mode;
  switch (mode) {
    case TPenMode::Copy: painter_.setCompositionMode(QPainter::CompositionMode_SourceOver); break;
    case TPenMode::Xor: painter_.setCompositionMode(QPainter::RasterOp_SourceXorDestination); break;
    case TPenMode::Not: painter_.setCompositionMode(QPainter::RasterOp_NotDestination); break;
  }
}

// Widths below 1.5 become width 0, Qt's cosmetic pen, which stays one pixel wide under any
// transform. Callers test widthF() == 0 to tell such hairlines from wide pens.
QPen TQtDevice::MakePen(const TDevPen& pen) const {
  if (pen.Style == TPenStyle::Clear) return QPen(Qt::NoPen);
  const bool thin = pen.Width < 1.5;
  QPen p(ToQColor(pen.Rgb), thin ? 0.0 : pen.Width);
  if (thin) {
    p.setCapStyle(Qt::FlatCap);
    p.setJoinStyle(Qt::MiterJoin);
  } else {
    p.setCapStyle(Qt::RoundCap);
    p.setJoinStyle(Qt::RoundJoin);
  }
  switch (pen.Style) {
    case TPenStyle::Dash: p.setStyle(Qt::DashLine); break;
    case TPenStyle::Dot: p.setStyle(Qt::DotLine); break;
    case TPenStyle::DashDot: p.setStyle(Qt::DashDotLine); break;
    case TPenStyle::DashDotDot: p.setStyle(Qt::DashDotDotLine); break;
    default: break;
  }
  // Round caps would lengthen each dash by half the pen width at both ends and close up the gaps.
  if (pen.Style != TPenStyle::Solid && pen.Style != TPenStyle::InsideFrame && !thin) p.setCapStyle(Qt::FlatCap);
  return p;
}

QBrush TQtDevice::MakeBrush(const TDevBrush& brush) const {
  const QColor c = ToQColor(brush.Rgb);
  switch (brush.Style) {
    case TBrushStyle::Solid: return QBrush(c);
    case TBrushStyle::Clear: return QBrush(Qt::NoBrush);
    case TBrushStyle::Horizontal: return QBrush(c, Qt::HorPattern);
    case TBrushStyle::Vertical: return QBrush(c, Qt::VerPattern);
    case TBrushStyle::FDiagonal: return QBrush(c, Qt::BDiagPattern);
    case TBrushStyle::BDiagonal: return QBrush(c, Qt::FDiagPattern);
    case TBrushStyle::Cross: return QBrush(c, Qt::CrossPattern);
    case TBrushStyle::DiagCross: return QBrush(c, Qt::DiagCrossPattern);
    case TBrushStyle::Pattern: {
      // Each pattern byte is one row of the tile, its highest bit the leftmost pixel. A set bit
      // takes the background colour and a clear bit the brush colour: 0x80 gives one background
      // pixel followed by seven in the brush colour.
      QImage img(8, 8, QImage::Format_RGB32);
      const QRgb fore = c.rgb(), back = ToQColor(brush.PatternBackRgb).rgb();
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) img.setPixel(x, y, (brush.Pattern[static_cast<std::size_t>(y)] >> (7 - x)) & 1 ? back : fore);
      return QBrush(img);
    }
  }
  return QBrush(c);
}

// Solid hairlines along the pixel axes at whole coordinates, as the painter draws them
// (the pixels from the lower end up to the higher one, that one left out; one pixel for
// a line of no length), filled as rectangles: the painter's stroker takes much longer.
bool TQtDevice::AxisHairlines(std::span<const TDevPoint> points, const TDevPen& pen) {
  // The rectangles are filled in whole device pixels and in the normal mode, so a broken or wide
  // pen, another pen mode or a transform is left to the painter.
  if ((pen.Style != TPenStyle::Solid && pen.Style != TPenStyle::InsideFrame) || pen.Width >= 1.5 ||
      pen.Mode != TPenMode::Copy || painter_.testRenderHint(QPainter::Antialiasing) ||
      painter_.worldTransform().type() != QTransform::TxNone)
    return false;
  // The bound keeps the casts to int in range, and also the difference of two coordinates: at most
  // 2e9, below 2^31. NaN and infinity fail the test too.
  const auto whole = [](double v) { return v == std::floor(v) && std::fabs(v) < 1e9; };
  for (const TDevPoint& p : points)
    if (!whole(p.X) || !whole(p.Y)) return false;
  // Every segment is checked before the first is filled, so a false return has drawn nothing and
  // Lines can draw the whole list itself.
  for (std::size_t i = 0; i + 1 < points.size(); i += 2)
    if (points[i].X != points[i + 1].X && points[i].Y != points[i + 1].Y) return false;
  const QColor color = ToQColor(pen.Rgb);
  for (std::size_t i = 0; i + 1 < points.size(); i += 2) {
    const TDevPoint& a = points[i];
    const TDevPoint& b = points[i + 1];
    const int x0 = static_cast<int>(std::min(a.X, b.X)), x1 = static_cast<int>(std::max(a.X, b.X));
    const int y0 = static_cast<int>(std::min(a.Y, b.Y)), y1 = static_cast<int>(std::max(a.Y, b.Y));
    // A line from (10, 5) to (4, 5) gives x0 = 4 and x1 = 10: a rectangle 6 wide and 1 high that
    // covers pixels 4 to 9. The minimum of 1 gives the line its thickness across and a pixel to a
    // line of no length.
    painter_.fillRect(QRect(x0, y0, std::max(1, x1 - x0), std::max(1, y1 - y0)), color);
  }
  return true;
}

// Tells whether Lines may hold these segments back for Flush. Raster painting is excluded and has
// AxisHairlines instead; modes other than Copy are excluded because merging overlaps would change
// how often a pixel is combined.
bool TQtDevice::Batches(std::span<const TDevPoint> points, std::span<const int> counts, const TDevPen& pen) const {
  const QPaintEngine* engine = painter_.paintEngine();
  if (!engine || engine->type() == QPaintEngine::Raster || pen.Mode != TPenMode::Copy ||
      (pen.Style != TPenStyle::Solid && pen.Style != TPenStyle::InsideFrame) || points.size() != 2 * counts.size())
    return false;
  for (int c : counts)
    if (c != 2) return false;
  // A segment of no length is a dot, or nothing, depending on the pen's ends: drawn alone.
  for (std::size_t i = 0; i + 1 < points.size(); i += 2)
    if (points[i].X == points[i + 1].X && points[i].Y == points[i + 1].Y) return false;
  return true;
}

// Draws the held segments as one path. It sets no pen mode, since held lines are in Copy mode;
// callers must therefore flush before they switch the mode, not after.
void TQtDevice::Flush() {
  // Makes repeated calls cheap, such as the second one when Rectangle goes through FillRect.
  if (pending_.empty()) return;
  std::vector<std::pair<QPointF, QPointF>> segments;
  segments.swap(pending_);
  // Segments along one line: (line, from, to), from < to.
  struct Span {
    double line, from, to;
    // Sorting by line and then by start puts segments that can be joined next to each other, which
    // the single pass in join needs.
    bool operator<(const Span& o) const { return line != o.line ? line < o.line : from < o.from; }
  };
  std::vector<Span> across, down;
  QPainterPath path;
  for (const auto& [a, b] : segments) {
    // Exact comparison is enough to sort the segments by direction. None has both coordinates
    // equal, as Batches turns those away; slanted ones go into the path unmerged.
    if (a.y() == b.y()) {
      across.push_back({a.y(), std::min(a.x(), b.x()), std::max(a.x(), b.x())});
    } else if (a.x() == b.x()) {
      down.push_back({a.x(), std::min(a.y(), b.y()), std::max(a.y(), b.y())});
    } else {
      path.moveTo(a);
      path.lineTo(b);
    }
  }
  // One stroke paints the union of its segments, whatever their order: those that meet
  // or overlap along a line become one.
  auto join = [&path](std::vector<Span>& spans, bool horizontal) {
    std::sort(spans.begin(), spans.end());
    for (std::size_t i = 0; i < spans.size();) {
      Span s = spans[i++];
      while (i < spans.size() && spans[i].line == s.line && spans[i].from <= s.to) s.to = std::max(s.to, spans[i++].to);
      path.moveTo(horizontal ? QPointF(s.from, s.line) : QPointF(s.line, s.from));
      path.lineTo(horizontal ? QPointF(s.to, s.line) : QPointF(s.line, s.to));
    }
  };
  join(across, true);
  join(down, false);
  painter_.setPen(MakePen(pendingPen_));
  // drawPath also fills with the current brush, so it has to be off.
  painter_.setBrush(Qt::NoBrush);
  painter_.drawPath(path);
}

// points holds the polylines one after another, and counts gives the number of points in each.
// Segments are either held for Flush, filled as hairlines or handed to the painter, in that order
// of choice.
void TQtDevice::Lines(std::span<const TDevPoint> points, std::span<const int> counts, const TDevPen& pen) {
  if (pen.Style == TPenStyle::Clear) return;
  if (Batches(points, counts, pen)) {
    // One path has one pen, so a change of colour, width or style ends the batch. The mode needs
    // no comparison, since Batches admits Copy alone.
    if (!pending_.empty() && (pen.Rgb != pendingPen_.Rgb || pen.Width != pendingPen_.Width || pen.Style != pendingPen_.Style))
      Flush();
    pendingPen_ = pen;
    for (std::size_t i = 0; i + 1 < points.size(); i += 2)
      pending_.emplace_back(QPointF(points[i].X, points[i].Y), QPointF(points[i + 1].X, points[i + 1].Y));
    return;
  }
  // From here the lines are painted at once, so those held earlier must go first.
  Flush();
  bool pairs = points.size() == 2 * counts.size();
  for (int c : counts) pairs = pairs && c == 2;
  if (pairs && AxisHairlines(points, pen)) return;
  SetMode(pen.Mode);
  painter_.setPen(MakePen(pen));
  bool allPairs = true;
  for (int c : counts) allPairs = allPairs && c == 2;
  // The points are passed to Qt without copying, which requires TDevPoint to be laid out like
  // QPointF: X, then Y, in the same number type. Keep that in mind when changing its fields.
  static_assert(sizeof(TDevPoint) == sizeof(QPointF));
  const auto* q = reinterpret_cast<const QPointF*>(points.data());
  if (allPairs) {
    painter_.drawLines(q, static_cast<int>(counts.size()));
  } else {
    std::size_t at = 0;
    for (int c : counts) {
      // Stops when a count asks for more points than are left, so nothing past the end of the span
      // is read.
      if (at + static_cast<std::size_t>(c) > points.size()) break;
      // A polyline of fewer than two points draws nothing, but its points are still stepped over
      // to keep the next one aligned.
      if (c >= 2) painter_.drawPolyline(q + at, c);
      at += static_cast<std::size_t>(c);
    }
  }
  SetMode(TPenMode::Copy);
}

// The pen's mode applies to the fill as well as to the outline. With the odd-even rule, areas that
// a self-crossing outline encloses twice stay empty.
void TQtDevice::Polygon(std::span<const TDevPoint> points, const TDevPen& pen, const TDevBrush& brush) {
  Flush();
  SetMode(pen.Mode);
  painter_.setPen(MakePen(pen));
  painter_.setBrush(MakeBrush(brush));
  painter_.drawPolygon(reinterpret_cast<const QPointF*>(points.data()), static_cast<int>(points.size()),
                       Qt::OddEvenFill);
  painter_.setBrush(Qt::NoBrush);
  SetMode(TPenMode::Copy);
}

// Fills up to but not including Right and Bottom, in the Copy mode that the other methods leave
// behind.
void TQtDevice::FillRect(const TDevRect& r, const TDevBrush& brush) {
  Flush();
  if (brush.Style == TBrushStyle::Clear) return;
  const QRectF q(r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top);
  if (brush.Style == TBrushStyle::Solid)
    painter_.fillRect(q, ToQColor(brush.Rgb));
  else
    painter_.fillRect(q, MakeBrush(brush));
}

void TQtDevice::Rectangle(const TDevRect& r, const TDevPen& pen, const TDevBrush& brush) {
  Flush();
  const double w = r.Right - r.Left, h = r.Bottom - r.Top;
  // The inside is filled before the pen's mode is set, so an Xor or Not pen affects the outline
  // alone.
  if (brush.Style != TBrushStyle::Clear) FillRect(r, brush);
  if (pen.Style == TPenStyle::Clear) return;
  SetMode(pen.Mode);
  const QPen p = MakePen(pen);
  painter_.setPen(p);
  painter_.setBrush(Qt::NoBrush);
  if (p.widthF() == 0.0) {
    // A hairline outline covers one pixel more than the rectangle's size. From 0 to 10 the width
    // passed is 9 and the outline takes pixels 0 to 9, inside the rectangle.
    painter_.drawRect(QRectF(r.Left, r.Top, std::max(0.0, w - 1), std::max(0.0, h - 1)));
  } else {
    // MakePen rounds the corners of wide pens; a rectangle needs square ones.
    QPen square = p;
    square.setJoinStyle(Qt::MiterJoin);
    painter_.setPen(square);
    // A stroke lies half on each side of its path, so the path moves in by half the width. A pen
    // of 4 on 0..20 runs along 2..18 and its ink fills 0..20 exactly.
    const double half = p.widthF() / 2;
    painter_.drawRect(QRectF(r.Left + half, r.Top + half, std::max(0.0, w - p.widthF()), std::max(0.0, h - p.widthF())));
  }
  SetMode(TPenMode::Copy);
}

void TQtDevice::Ellipse(const TDevRect& r, const TDevPen& pen, const TDevBrush& brush) {
  Flush();
  SetMode(pen.Mode);
  const QPen p = MakePen(pen);
  painter_.setPen(p);
  painter_.setBrush(MakeBrush(brush));
  // Keeps the outline within the rectangle: half the pen width for a wide pen, half a pixel for a
  // hairline, and nothing without a pen so that the fill reaches the edges.
  const double inset = p.style() == Qt::NoPen ? 0.0 : (p.widthF() == 0.0 ? 0.5 : p.widthF() / 2);
  painter_.drawEllipse(QRectF(r.Left + inset, r.Top + inset, std::max(0.0, r.Right - r.Left - 2 * inset),
                              std::max(0.0, r.Bottom - r.Top - 2 * inset)));
  painter_.setBrush(Qt::NoBrush);
  SetMode(TPenMode::Copy);
}

// Returns the cached entry of a font, building it on first use. The reference holds until a
// different font makes the cache clear itself; asking for the same font again is answered from
// lastFont_ and disturbs nothing.
TQtDevice::FontEntry& TQtDevice::Font(const TDevFont& font) {
  // Consecutive texts often share a font; this spares them building the key string.
  if (lastFont_ && font.Height == lastHeight_ && font.Style == lastStyle_ && font.Name == lastName_) return *lastFont_;
  std::string key = FontKey(font);
  auto it = fonts_.find(key);
  if (it == fonts_.end()) {
    auto e = std::make_unique<FontEntry>();
    const double dpi = caps_.LogPixelsY > 0 ? caps_.LogPixelsY : 96;
    e->font = ToQFont(font, dpi);
    // Metrics at the device's resolution: point sizes convert with that resolution.
    e->metrics.emplace(e->font, painter_.device());
    const QFontMetricsF& m = *e->metrics;
    e->ascent = m.ascent();
    e->descent = m.descent();
    e->leading = m.leading();
    e->average = m.averageCharWidth();
    e->maximum = m.maxWidth();
    // The em as ToQFont chose it; what the cell has beyond it is the internal leading. With a
    // height of -16, an ascent of 15 and a descent of 4 it is 19 - 16 = 3.
    const double em = font.Height < 0 ? -font.Height : (e->ascent + e->descent) * CellToEm(e->font);
    e->internal = std::max(0.0, e->ascent + e->descent - em);
    // Unshaped drawing is set up for raster painting only, and not for underlined or struck-out
    // fonts, because glyph runs are drawn without those lines. The key carries the resolution
    // since plainTexts_ can be shared by devices that differ in it.
    const QPaintEngine* engine = painter_.paintEngine();
    if (plainTexts_ && engine && engine->type() == QPaintEngine::Raster && !e->font.underline() &&
        !e->font.strikeOut())
      e->plain = plainTexts_->FontFor(key + '\x1f' + std::to_string(dpi), QFont(e->font, painter_.device()));
    if (fonts_.size() > 64) {
      // The new entry is not in the map yet, so it survives the clearing. setFont_ would point to
      // a destroyed entry and is reset; lastFont_ is set anew below.
      fonts_.clear();
      setFont_ = nullptr;
    }
    it = fonts_.emplace(key, std::move(e)).first;
  }
  lastName_ = font.Name;
  lastHeight_ = font.Height;
  lastStyle_ = font.Style;
  lastFont_ = it->second.get();
  return *lastFont_;
}

// Lays a text out unshaped when its font and characters allow (see gui/plaintext.h).
bool TQtDevice::LayOutPlain(FontEntry& e, std::string_view utf8) {
  // A layout lives in plainTexts_ until the next one is made, so its width, ink and glyphs must be
  // used before another text is measured.
  return e.plain && plainTexts_ && plainTexts_->LayOut(*e.plain, utf8);
}

// p is the top left corner of the text cell, not the baseline. The text is laid out or converted
// first, then the clip, background and glyphs follow in that order.
void TQtDevice::Text(const TDevPoint& p, std::string_view utf8, const TDevFont& font,
                     const TDevTextOptions& options) {
  Flush();
  FontEntry& e = Font(font);
  // Plain texts are left to right in themselves; only a painter set to right to left
  // lays them out otherwise.
  const bool plain = painter_.layoutDirection() != Qt::RightToLeft && LayOutPlain(e, utf8);
  // The conversion to QString is skipped for plain texts, which need it only if the painter turns
  // out to use another font.
  const QString text = plain ? QString() : QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
  bool clipped = false;
  if (options.ClipRect) {
    // Clipping costs; text that lies inside the rectangle needs none.
    const TDevRect& c = *options.ClipRect;
    // The right edge: of a plain text its ink and a pixel of smoothing; of another a quick
    // upper bound (every character at most one em and a half) that saves measuring text
    // that obviously fits.
    const double em = font.Height < 0 ? -font.Height : e.ascent + e.descent;
    // For a shaped text with an em of 20 and four characters the bound is 1.5 * 20 * 4 = 120, so
    // it goes unclipped if 120 units are free to the right of p.
    const double right = plain ? plainTexts_->InkRight() + 1 : 1.5 * em * static_cast<double>(text.size());
    const bool inside = p.X >= c.Left && p.Y >= c.Top && p.Y + e.ascent + e.descent <= c.Bottom && p.X + right <= c.Right;
    if (!inside) {
      // The text's rectangle narrows the device's clip if there is one. Without one it replaces
      // the painter's clip, and SetClip at the end restores either state.
      clipped = true;
      painter_.setClipRect(QRectF(c.Left, c.Top, c.Right - c.Left, c.Bottom - c.Top),
                           clip_ ? Qt::IntersectClip : Qt::ReplaceClip);
    }
  }
  if (options.BackRgb) {
    QRectF back;
    if (options.OpaqueRect) {
      const TDevRect& o = *options.OpaqueRect;
      back = QRectF(o.Left, o.Top, o.Right - o.Left, o.Bottom - o.Top);
    } else {
      // TextWidth may make a new layout in plainTexts_, so it is called only when no plain layout
      // is waiting to be drawn.
      back = QRectF(p.X, p.Y, plain ? plainTexts_->Width() : TextWidth(utf8, font), e.ascent + e.descent);
    }
    painter_.fillRect(back, ToQColor(*options.BackRgb));
  }
  // Setting a font on the painter is skipped while the same entry is still in force.
  if (&e != setFont_) {
    painter_.setFont(e.font);
    setFont_ = &e;
  }
  painter_.setPen(ToQColor(font.Rgb));
  const QPointF at(p.X, p.Y + e.ascent);
  if (plain && !e.drawsPlainKnown) {
    // The painter resolves our font against its device's; it must come out the same.
    e.drawsPlainKnown = true;
    e.drawsPlain = painter_.font() == QFont(e.font, painter_.device());
  }
  if (plain && e.drawsPlain) {
    plainTexts_->Draw(painter_, at);
    ++plainCount_;
  } else {
    // For a plain text the string was left empty above and is made now.
    painter_.drawText(at, plain ? QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())) : text);
  }
  if (clipped) SetClip(clip_);
}

void TQtDevice::PlacedText(std::span<const TDevPoint> points, std::string_view utf8, const TDevFont& font,
                           const TDevTextOptions& options) {
  Flush();
  // On the screen and in images each character takes the tuned way of Text; in PDF files
  // and on printers the characters become one text object, each glyph at its own place.
  const QPaintEngine* engine = painter_.paintEngine();
  FontEntry& e = Font(font);
  // These cases go character by character: raster painting, a single point, a background to fill,
  // decorations that a glyph run lacks, and right-to-left painters.
  if (!engine || engine->type() == QPaintEngine::Raster || points.size() < 2 || options.BackRgb ||
      e.font.underline() || e.font.strikeOut() || painter_.layoutDirection() == Qt::RightToLeft) {
    TCanvasDevice::PlacedText(points, utf8, font, options);
    return;
  }
  // The lookup is tried once per entry; a failure is remembered as an empty raw, which sends later
  // calls to the base class at once.
  if (!e.rawKnown) {
    e.rawKnown = true;
    QRawFont raw = QRawFont::fromFont(QFont(e.font, painter_.device()));
    if (raw.isValid()) e.raw = std::move(raw);
  }
  if (!e.raw) {
    TCanvasDevice::PlacedText(points, utf8, font, options);
    return;
  }
  QList<quint32> glyphs;
  QList<QPointF> positions;
  glyphs.reserve(static_cast<qsizetype>(points.size()));
  positions.reserve(static_cast<qsizetype>(points.size()));
  // Characters the face lacks go through Text, which finds them in another font.
  std::vector<std::pair<std::size_t, std::pair<std::size_t, std::size_t>>> others;
  bool inside = true;
  const TDevRect* clip = options.ClipRect ? &*options.ClipRect : nullptr;
  const double cell = e.ascent + e.descent;
  std::size_t pos = 0;
  // Points and characters are paired in order, and the shorter of the two ends the loop.
  for (std::size_t i = 0; i < points.size() && pos < utf8.size(); ++i) {
    const std::size_t from = pos;
    const char32_t code = gbk::NextUtf8(utf8, pos);
    QChar units[2];
    int n = 0;
    // Characters beyond the basic plane take two UTF-16 units: U+20000 becomes D840 and DC00. Both
    // together must still give one glyph.
    if (code >= 0x10000) {
      units[n++] = QChar::highSurrogate(code);
      units[n++] = QChar::lowSurrogate(code);
    } else {
      units[n++] = QChar(static_cast<char16_t>(code));
    }
    quint32 glyph[2] = {0, 0};
    int count = 2;
    // Glyph 0 is the font's sign for a missing character. Such characters are noted with their
    // point and byte range for Text.
    if (!e.raw->glyphIndexesForChars(units, n, glyph, &count) || count != 1 || glyph[0] == 0) {
      others.push_back({i, {from, pos - from}});
      continue;
    }
    const TDevPoint& p = points[i];
    // One glyph that sticks out is enough to need the clip for the whole run, so measuring stops
    // after the first.
    if (clip && inside) {
      QPointF advance;
      e.raw->advancesForGlyphIndexes(glyph, &advance, 1);
      inside = p.X >= clip->Left && p.Y >= clip->Top && p.Y + cell <= clip->Bottom && p.X + advance.x() <= clip->Right;
    }
    glyphs.push_back(glyph[0]);
    // Positions are absolute baseline points, which is why the run is drawn at (0, 0).
    positions.push_back(QPointF(p.X, p.Y + e.ascent));
  }
  if (!glyphs.isEmpty()) {
    if (!inside)
      painter_.setClipRect(QRectF(clip->Left, clip->Top, clip->Right - clip->Left, clip->Bottom - clip->Top),
                           clip_ ? Qt::IntersectClip : Qt::ReplaceClip);
    QGlyphRun run;
    run.setRawFont(*e.raw);
    run.setGlyphIndexes(glyphs);
    run.setPositions(positions);
    painter_.setPen(ToQColor(font.Rgb));
    painter_.drawGlyphRun(QPointF(0, 0), run);
    if (!inside) SetClip(clip_);
  }
  // These are drawn after the shared run; Text applies the clip rectangle to each by itself.
  for (const auto& [i, bytes] : others) Text(points[i], utf8.substr(bytes.first, bytes.second), font, options);
}

TDevTextMetrics TQtDevice::Metrics(const TDevFont& font) {
  FontEntry& e = Font(font);
  TDevTextMetrics m;
  m.Ascent = e.ascent;
  m.Descent = e.descent;
  m.ExternalLeading = e.leading;
  m.InternalLeading = e.internal;
  m.AveCharWidth = e.average;
  m.MaxCharWidth = e.maximum;
  return m;
}

// Plain texts are added up from their glyph advances. Others are measured once and kept in the
// font's entry, keyed by the text.
double TQtDevice::TextWidth(std::string_view utf8, const TDevFont& font) {
  FontEntry& e = Font(font);
  if (LayOutPlain(e, utf8)) return plainTexts_->Width();
  std::string key(utf8);
  auto it = e.widths.find(key);
  if (it != e.widths.end()) return it->second;
  const double w = e.metrics->horizontalAdvance(QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())));
  // Bounds the memory that ever-changing texts can take; the widths are simply measured again.
  if (e.widths.size() > 4096) e.widths.clear();
  e.widths.emplace(std::move(key), w);
  return w;
}

void TQtDevice::Image(const TDevRect& dest, const TGraphic& graphic) {
  Flush();
  const QRectF target(dest.Left, dest.Top, dest.Right - dest.Left, dest.Bottom - dest.Top);
  if (graphic.Kind() == TGraphicKind::Metafile) {
    DrawMetafile(painter_, target, graphic);
    return;
  }
  // Asks for the picture as it is, without flattening or alpha conversion. A picture that cannot
  // be decoded draws nothing.
  const QImage img = Prepared(graphic, false, false);
  if (img.isNull()) return;
  painter_.drawImage(target, img);
}

namespace {

// The picture as colours over an alpha channel that give, drawn normally, the picture
// itself on white and the exact product with any colour below for grey pixels: alpha is
// how far the pixel's darkest channel is from white, and the colour what remains of it.
QImage MultiplyAsAlpha(const QImage& picture) {
  QImage out = picture.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < out.height(); ++y) {
    auto* row = reinterpret_cast<QRgb*>(out.scanLine(y));
    for (int x = 0; x < out.width(); ++x) {
      const int r = qRed(row[x]), g = qGreen(row[x]), b = qBlue(row[x]);
      const int low = std::min({r, g, b});
      const int a = 255 - low;
      // White changes nothing when multiplied, so it becomes fully transparent; this also keeps a
      // zero out of the division below.
      if (a == 0) {
        row[x] = 0;
        continue;
      }
      // The pixel (255, 200, 100) has low = 100 and a = 155, and becomes (255, 165, 0) at alpha
      // 155. Over white, 200 comes back as 165 * 155 / 255 + 100, about 200. Adding a / 2 rounds
      // to nearest.
      auto part = [&](int c) { return ((c - low) * 255 + a / 2) / a; };
      row[x] = qRgba(part(r), part(g), part(b), a);
    }
  }
  return out;
}

}  // namespace

void TQtDevice::ImageMultiply(const TDevRect& dest, const TGraphic& graphic) {
  Flush();
  const QRectF target(dest.Left, dest.Top, dest.Right - dest.Left, dest.Bottom - dest.Top);
  QImage img;
  if (graphic.Kind() == TGraphicKind::Metafile) {
    // played onto white at the size it takes on the device
    const QRectF onDevice = painter_.transform().mapRect(target);
    // Limits the size of the rendered image, and so its memory. A larger target gets the image
    // stretched, and an empty one still gets a side of one pixel.
    constexpr double kMaxSide = 2048;
    img = RenderMetafile(graphic, static_cast<int>(std::clamp(std::ceil(onDevice.width()), 1.0, kMaxSide)),
                         static_cast<int>(std::clamp(std::ceil(onDevice.height()), 1.0, kMaxSide)));
  }
  // only the raster engine blends for real (PDF files and printers say they can but write
  // the picture as it is)
  const bool blends = painter_.paintEngine() && painter_.paintEngine()->type() == QPaintEngine::Raster;
  // Other pictures come from the cache ready for the engine; metafiles are rendered anew, since
  // their size depends on the target.
  if (graphic.Kind() != TGraphicKind::Metafile) {
    img = Prepared(graphic, true, blends);
    if (img.isNull()) return;
  } else if (!blends) {
    img = MultiplyAsAlpha(img);
  }
  if (blends) {
    // The mode is changed behind SetMode's back, so it must be restored for mode_ to stay true.
    const QPainter::CompositionMode keep = painter_.compositionMode();
    painter_.setCompositionMode(QPainter::CompositionMode_Multiply);
    painter_.drawImage(target, img);
    painter_.setCompositionMode(keep);
    return;
  }
  // engines that cannot blend: the picture made over an alpha channel
  painter_.drawImage(target, img);
}

// Returns a decoded picture in the form its use needs, cached by content so that equal pictures
// share one entry.
QImage TQtDevice::Prepared(const TGraphic& graphic, bool multiply, bool blends) {
  std::string key;
  key += static_cast<char>(graphic.Kind());
  // One picture can be kept in three forms: as it is (p), flattened on white for blending (b), and
  // turned into alpha (m).
  key += multiply ? (blends ? 'b' : 'm') : 'p';
  key += graphic.Bytes();
  if (auto it = prepared_.find(key); it != prepared_.end()) return it->second;
  QImage img = GraphicToImage(graphic);
  if (img.isNull()) return img;
  if (multiply) {
    if (img.hasAlphaChannel()) {
      // Transparent parts must leave what is below unchanged, and white does that in a
      // multiplication.
      QImage onWhite(img.size(), QImage::Format_RGB32);
      onWhite.fill(Qt::white);
      QPainter p(&onWhite);
      p.drawImage(0, 0, img);
      p.end();
      img = onWhite;
    }
    if (!blends) img = MultiplyAsAlpha(img);
  }
  if (prepared_.size() >= 16) prepared_.clear();
  prepared_.emplace(std::move(key), img);
  return img;
}

// White combined by Xor inverts the colours below, so drawing the same rectangle again removes it.
void TQtDevice::FocusRect(const TDevRect& r) {
  Flush();
  const TPenMode keep = mode_;
  SetMode(TPenMode::Xor);
  QPen p(Qt::white, 0, Qt::DotLine);
  painter_.setPen(p);
  painter_.setBrush(Qt::NoBrush);
  painter_.drawRect(QRectF(r.Left, r.Top, std::max(0.0, r.Right - r.Left - 1), std::max(0.0, r.Bottom - r.Top - 1)));
  SetMode(keep);
}

// ---- graphics ----

QImage GraphicToImage(const TGraphic& graphic, int width, int height) {
  // Decodes a picture, or plays a metafile at the given size; a size of zero or less means the
  // graphic's own. Width and height do not affect other kinds.
  std::shared_ptr<void>* cache = graphic.DeviceCache();
  if (!cache) return QImage();
  if (graphic.Kind() == TGraphicKind::Metafile) {
    if (width <= 0) width = std::max(1, graphic.Width());
    if (height <= 0) height = std::max(1, graphic.Height());
    // Not cached, because the result depends on the size asked for.
    return RenderMetafile(graphic, width, height);
  }
  // A failed decoding is stored too, as a null image, and is not tried again.
  if (*cache) return *static_cast<const QImage*>(cache->get());
  QImage img;
  const std::string& b = graphic.Bytes();
  const char* format = graphic.Kind() == TGraphicKind::Jpeg ? "JPEG" : graphic.Kind() == TGraphicKind::Icon ? "ICO" : "BMP";
  img.loadFromData(reinterpret_cast<const uchar*>(b.data()), static_cast<int>(b.size()), format);
  *cache = std::make_shared<QImage>(img);
  return img;
}

// ---- canvases ----

TDeviceCaps PaintDeviceCaps(const QPaintDevice& device) {
  // The whole surface counts as printable, so the physical size equals the usable one.
  TDeviceCaps c;
  c.HorzRes = c.PhysicalWidth = device.width();
  c.VertRes = c.PhysicalHeight = device.height();
  c.LogPixelsX = device.logicalDpiX();
  c.LogPixelsY = device.logicalDpiY();
  return c;
}

// The painter is borrowed: it must outlive the canvas, and its owner ends it.
TPainterCanvas::TPainterCanvas(QPainter& painter, const TDeviceCaps& caps) : device_(painter, caps) {
  SetDevice(&device_);
}

TPainterCanvas::TPainterCanvas(QPainter& painter, const QWidget& widget)
    : TPainterCanvas(painter, PaintDeviceCaps(widget)) {}

TImageCanvas::TImageCanvas(int width, int height, int pixelsPerInch, QImage::Format format)
    : image_(std::max(1, width), std::max(1, height), format) {
  // Images store dots per metre: 96 per inch is 3779.5, rounded to 3780. Fonts convert points with
  // the image's resolution, so it has to agree with the caps given to the device.
  const int dpm = static_cast<int>(std::lround(pixelsPerInch / 0.0254));
  image_.setDotsPerMeterX(dpm);
  image_.setDotsPerMeterY(dpm);
  image_.fill(Qt::white);
  painter_ = std::make_unique<QPainter>(&image_);
  TDeviceCaps caps;
  caps.HorzRes = caps.PhysicalWidth = image_.width();
  caps.VertRes = caps.PhysicalHeight = image_.height();
  caps.LogPixelsX = caps.LogPixelsY = pixelsPerInch;
  device_ = std::make_unique<TQtDevice>(*painter_, caps);
  SetDevice(device_.get());
}

// Held lines need a live painter, so the flush comes before the end. After Finish the painter is
// inactive and both steps are skipped.
TImageCanvas::~TImageCanvas() {
  if (painter_ && painter_->isActive()) device_->Flush();
  if (painter_ && painter_->isActive()) painter_->end();
}

// Ends the painting, so nothing can be drawn afterwards; further calls return the same image.
const QImage& TImageCanvas::Finish() {
  if (painter_ && painter_->isActive()) device_->Flush();
  if (painter_ && painter_->isActive()) painter_->end();
  return image_;
}

TPdfCanvas::TPdfCanvas(int widthTenthMm, int heightTenthMm, int resolution, const std::string& title)
    : buffer_(std::make_unique<QBuffer>()) {
  buffer_->open(QIODevice::WriteOnly);
  writer_ = std::make_unique<QPdfWriter>(buffer_.get());
  writer_->setResolution(resolution);
  writer_->setCreator(QStringLiteral("personnel"));
  if (!title.empty()) writer_->setTitle(QString::fromStdString(title));
  // Size and margins are set before the painter starts, because starting it opens the first page.
  writer_->setPageLayout(QPageLayout(QPageSize(QSizeF(widthTenthMm / 10.0, heightTenthMm / 10.0), QPageSize::Millimeter),
                                     QPageLayout::Portrait, QMarginsF(0, 0, 0, 0)));
  painter_ = std::make_unique<QPainter>(writer_.get());
  TDeviceCaps caps;
  caps.LogPixelsX = caps.LogPixelsY = resolution;
  // An inch has 254 tenths of a millimetre: a width of 2100 at 300 dots per inch is 2480.3,
  // rounded to 2480.
  caps.HorzRes = caps.PhysicalWidth = static_cast<int>(std::lround(widthTenthMm * resolution / 254.0));
  caps.VertRes = caps.PhysicalHeight = static_cast<int>(std::lround(heightTenthMm * resolution / 254.0));
  device_ = std::make_unique<TQtDevice>(*painter_, caps);
  SetDevice(device_.get());
}

TPdfCanvas::~TPdfCanvas() {
  if (painter_ && painter_->isActive()) device_->Flush();
  if (painter_ && painter_->isActive()) painter_->end();
}

// Held lines belong to the page being left, so they are drawn first. The canvas's clip is then set
// again for the new page.
void TPdfCanvas::NewPage() {
  device_->Flush();
  writer_->newPage();
  device_->SetClip(ClipRegion());
}

std::string TPdfCanvas::Finish() {
  if (painter_ && painter_->isActive()) {
    device_->Flush();
    // Ending the painter completes the PDF, so the bytes are copied only after it. A second call
    // returns the stored copy.
    painter_->end();
    buffer_->close();
    bytes_.assign(buffer_->data().constData(), static_cast<std::size_t>(buffer_->data().size()));
  }
  return bytes_;
}

// The physical size is the whole sheet, the resolution size its printable part, and the offsets
// the distance between their top left corners. A printable area that starts 40 pixels into the
// sheet gives an offset of 40.
TDeviceCaps TPrinterCanvas::PrinterCaps(QPrinter& printer) {
  TDeviceCaps c;
  const QRectF paper = printer.paperRect(QPrinter::DevicePixel);
  const QRectF page = printer.pageRect(QPrinter::DevicePixel);
  c.LogPixelsX = printer.logicalDpiX();
  c.LogPixelsY = printer.logicalDpiY();
  c.PhysicalWidth = static_cast<int>(std::lround(paper.width()));
  c.PhysicalHeight = static_cast<int>(std::lround(paper.height()));
  c.HorzRes = static_cast<int>(std::lround(page.width()));
  c.VertRes = static_cast<int>(std::lround(page.height()));
  c.PhysicalOffsetX = static_cast<int>(std::lround(page.left() - paper.left()));
  c.PhysicalOffsetY = static_cast<int>(std::lround(page.top() - paper.top()));
  return c;
}

TPrinterCanvas::TPrinterCanvas(QPrinter& printer) : printer_(printer) {
  painter_ = std::make_unique<QPainter>();
  // Begun by hand rather than in the constructor so that a failure can be reported; the device is
  // made only on a working painter.
  if (!painter_->begin(&printer_)) throw Exception("打印机不能开始打印");
  device_ = std::make_unique<TQtDevice>(*painter_, PrinterCaps(printer_));
  SetDevice(device_.get());
}

TPrinterCanvas::~TPrinterCanvas() {
  if (painter_ && painter_->isActive()) device_->Flush();
  if (painter_ && painter_->isActive()) painter_->end();
}

void TPrinterCanvas::NewPage() {
  device_->Flush();
  if (!printer_.newPage()) throw Exception("打印机不能开始新的一页");
  device_->SetClip(ClipRegion());
}

void TPrinterCanvas::EndDoc() {
  // Does nothing the second time, and leaves the destructor nothing to do.
  if (painter_->isActive()) device_->Flush();
  if (painter_->isActive()) painter_->end();
}

// Held lines are not flushed, as the job is being dropped. The painter is ended after the abort,
// and the destructor then finds it inactive.
void TPrinterCanvas::Abort() {
  printer_.abort();
  if (painter_->isActive()) painter_->end();
}

}  // namespace gui
