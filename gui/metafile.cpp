#include "gui/metafile.h"

#include <libwmf/api.h>
#include <libwmf/defs.h>
#include <libwmf/ipa.h>

#include <QFont>
#include <QFontMetricsF>
#include <QPainterPath>
#include <QPolygonF>
#include <QtMath>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "base/textcodec.h"

namespace gui {

namespace {

void DrawPlaceholder(QPainter& painter, const QRectF& target) {
  painter.save();
  painter.setPen(QPen(Qt::gray, 0));
  painter.setBrush(Qt::NoBrush);
  painter.drawRect(target.adjusted(0, 0, -1, -1));
  painter.drawLine(target.topLeft(), target.bottomRight());
  painter.drawLine(target.topRight(), target.bottomLeft());
  painter.restore();
}

// A Windows metafile is played by the metafile library's reader into a device of ours
// that draws each primitive with the painter. The library hands over coordinates in its
// own device space (the box found by a scan of the records); the painter's transform maps
// that box onto the target rectangle.
struct Device {
  QPainter* painter = nullptr;
  QRectF target;
  wmfD_Rect box{};
  int saved = 0;  // painter states saved by the reader's begin and not yet restored
};

Device& Dev(wmfAPI* api) { return *static_cast<Device*>(api->device_data); }
QPainter& P(wmfAPI* api) { return *Dev(api).painter; }

QColor Rgb(const wmfRGB& c) { return QColor(c.r, c.g, c.b); }
QPointF Pt(const wmfD_Coord& c) { return QPointF(c.x, c.y); }
QRectF Rect(const wmfD_Coord& tl, const wmfD_Coord& br) {
  return QRectF(Pt(tl), Pt(br)).normalized();
}

QPen PenOf(wmfDC* dc) {
  const wmfPen* pen = dc ? dc->pen : nullptr;
  if (!pen) return QPen(Qt::black, 0);
  const unsigned style = pen->lopnStyle & PS_STYLE_MASK;
  if (style == PS_NULL) return QPen(Qt::NoPen);
  QPen p(Rgb(pen->lopnColor));
  const double w = std::isfinite(pen->width) ? std::abs(pen->width) : 0.0;
  p.setWidthF(w <= 1.0 ? 0.0 : w);
  switch (style) {
    case PS_DASH: p.setStyle(Qt::DashLine); break;
    case PS_DOT: p.setStyle(Qt::DotLine); break;
    case PS_DASHDOT: p.setStyle(Qt::DashDotLine); break;
    case PS_DASHDOTDOT: p.setStyle(Qt::DashDotDotLine); break;
    default: p.setStyle(Qt::SolidLine); break;
  }
  switch (pen->lopnStyle & PS_ENDCAP_MASK) {
    case PS_ENDCAP_SQUARE: p.setCapStyle(Qt::SquareCap); break;
    case PS_ENDCAP_FLAT: p.setCapStyle(Qt::FlatCap); break;
    default: p.setCapStyle(Qt::RoundCap); break;
  }
  switch (pen->lopnStyle & PS_JOIN_MASK) {
    case PS_JOIN_BEVEL: p.setJoinStyle(Qt::BevelJoin); break;
    case PS_JOIN_MITER: p.setJoinStyle(Qt::MiterJoin); break;
    default: p.setJoinStyle(Qt::RoundJoin); break;
  }
  return p;
}

QBrush BrushOf(wmfDC* dc) {
  const wmfBrush* brush = dc ? dc->brush : nullptr;
  if (!brush) return Qt::NoBrush;
  const QColor color = Rgb(brush->lbColor);
  switch (brush->lbStyle) {
    case BS_NULL: return Qt::NoBrush;
    case BS_HATCHED:
      switch (brush->lbHatch) {
        case HS_HORIZONTAL: return QBrush(color, Qt::HorPattern);
        case HS_VERTICAL: return QBrush(color, Qt::VerPattern);
        case HS_FDIAGONAL: return QBrush(color, Qt::FDiagPattern);
        case HS_BDIAGONAL: return QBrush(color, Qt::BDiagPattern);
        case HS_CROSS: return QBrush(color, Qt::CrossPattern);
        default: return QBrush(color, Qt::DiagCrossPattern);
      }
    case BS_PATTERN:
    case BS_DIBPATTERN:
      if (brush->bmp.data) return QBrush(*static_cast<const QImage*>(brush->bmp.data));
      return QBrush(color);
    default: return QBrush(color);
  }
}

Qt::FillRule FillRuleOf(wmfDC* dc) {
  return dc && dc->polyfillmode == WINDING ? Qt::WindingFill : Qt::OddEvenFill;
}

// Sets pen and brush for a shape; the painter state is saved by the caller.
void UseDc(wmfAPI* api, wmfDC* dc, bool fill) {
  QPainter& p = P(api);
  p.setPen(PenOf(dc));
  p.setBrush(fill ? BrushOf(dc) : QBrush(Qt::NoBrush));
  if (dc && dc->bgmode == OPAQUE) {
    p.setBackgroundMode(Qt::OpaqueMode);
    p.setBackground(Rgb(dc->bgcolor));
  } else {
    p.setBackgroundMode(Qt::TransparentMode);
  }
}

void DeviceNone(wmfAPI*) {}

void DeviceBegin(wmfAPI* api) {
  Device& d = Dev(api);
  QPainter& p = *d.painter;
  p.save();
  ++d.saved;
  p.setClipRect(d.target, Qt::IntersectClip);
  const double bw = d.box.BR.x - d.box.TL.x;
  const double bh = d.box.BR.y - d.box.TL.y;
  if (bw > 0 && bh > 0) {
    p.translate(d.target.left(), d.target.top());
    p.scale(d.target.width() / bw, d.target.height() / bh);
    p.translate(-d.box.TL.x, -d.box.TL.y);
  }
  p.setRenderHint(QPainter::Antialiasing, true);
}

void DeviceEnd(wmfAPI* api) {
  Device& d = Dev(api);
  if (d.saved > 0) {
    d.painter->restore();
    --d.saved;
  }
}

// Angle in degrees of a point seen from the centre of rect, as arcs are given.
double AngleOf(const QRectF& r, const QPointF& pt) {
  const QPointF c = r.center();
  const double rx = r.width() / 2, ry = r.height() / 2;
  if (rx <= 0 || ry <= 0) return 0;
  return qRadiansToDegrees(std::atan2(-(pt.y() - c.y()) / ry, (pt.x() - c.x()) / rx));
}

// The reader gives arcs running clockwise on the page from start to end, the points
// relative to the centre of the bounding rectangle; the painter's arcs run the other way,
// from end to start.
void ArcPath(wmfDrawArc_t* arc, QPainterPath& path, int kind) {
  const QRectF r = Rect(arc->TL, arc->BR);
  const QPointF c = r.center();
  const double a0 = AngleOf(r, c + Pt(arc->end));
  double span = AngleOf(r, c + Pt(arc->start)) - a0;
  if (span <= 0) span += 360;
  if (kind == 2) {  // pie
    path.moveTo(c);
    path.arcTo(r, a0, span);
    path.closeSubpath();
    return;
  }
  path.arcMoveTo(r, a0);
  path.arcTo(r, a0, span);
  if (kind == 1) path.closeSubpath();  // chord
}

void DrawArcKind(wmfAPI* api, wmfDrawArc_t* arc, int kind) {
  QPainter& p = P(api);
  p.save();
  UseDc(api, arc->dc, kind != 0);
  QPainterPath path;
  ArcPath(arc, path, kind);
  p.drawPath(path);
  p.restore();
}

void DrawPie(wmfAPI* api, wmfDrawArc_t* arc) { DrawArcKind(api, arc, 2); }
void DrawChord(wmfAPI* api, wmfDrawArc_t* arc) { DrawArcKind(api, arc, 1); }
void DrawArc(wmfAPI* api, wmfDrawArc_t* arc) { DrawArcKind(api, arc, 0); }

void DrawEllipse(wmfAPI* api, wmfDrawArc_t* arc) {
  QPainter& p = P(api);
  p.save();
  UseDc(api, arc->dc, true);
  p.drawEllipse(Rect(arc->TL, arc->BR));
  p.restore();
}

void DrawLine(wmfAPI* api, wmfDrawLine_t* line) {
  QPainter& p = P(api);
  p.save();
  UseDc(api, line->dc, false);
  p.drawLine(Pt(line->from), Pt(line->to));
  p.restore();
}

QPolygonF Polygon(const wmfD_Coord* pts, unsigned count) {
  QPolygonF poly;
  poly.reserve(static_cast<int>(count));
  for (unsigned i = 0; i < count; ++i) poly << Pt(pts[i]);
  return poly;
}

void PolyLine(wmfAPI* api, wmfPolyLine_t* line) {
  if (!line->pt || line->count < 2) return;
  QPainter& p = P(api);
  p.save();
  UseDc(api, line->dc, false);
  p.drawPolyline(Polygon(line->pt, line->count));
  p.restore();
}

void DrawPolygon(wmfAPI* api, wmfPolyLine_t* line) {
  if (!line->pt || line->count < 2) return;
  QPainter& p = P(api);
  p.save();
  UseDc(api, line->dc, true);
  p.drawPolygon(Polygon(line->pt, line->count), FillRuleOf(line->dc));
  p.restore();
}

void DrawPolyPolygon(wmfAPI* api, wmfPolyPoly_t* poly) {
  if (!poly->pt || !poly->count) return;
  QPainterPath path;
  path.setFillRule(FillRuleOf(poly->dc));
  for (unsigned i = 0; i < poly->npoly; ++i) {
    if (!poly->pt[i] || poly->count[i] < 2) continue;
    path.addPolygon(Polygon(poly->pt[i], poly->count[i]));
    path.closeSubpath();
  }
  QPainter& p = P(api);
  p.save();
  UseDc(api, poly->dc, true);
  p.drawPath(path);
  p.restore();
}

void DrawRectangle(wmfAPI* api, wmfDrawRectangle_t* rect) {
  QPainter& p = P(api);
  p.save();
  UseDc(api, rect->dc, true);
  if (rect->width > 0 && rect->height > 0)
    p.drawRoundedRect(Rect(rect->TL, rect->BR), rect->width / 2, rect->height / 2);
  else
    p.drawRect(Rect(rect->TL, rect->BR));
  p.restore();
}

void DrawPixel(wmfAPI* api, wmfDrawPixel_t* px) {
  P(api).fillRect(QRectF(Pt(px->pt), QSizeF(px->pixel_width, px->pixel_height)), Rgb(px->color));
}

// Raster operations over a rectangle: the pattern, black and white are drawn; the rest
// combine with what is already there and are left out.
void RopDraw(wmfAPI* api, wmfROP_Draw_t* rop) {
  const QRectF r = Rect(rop->TL, rop->BR);
  QPainter& p = P(api);
  switch (rop->ROP) {
    case PATCOPY: p.fillRect(r, BrushOf(rop->dc)); break;
    case BLACKNESS: p.fillRect(r, Qt::black); break;
    case WHITENESS: p.fillRect(r, Qt::white); break;
    default: break;
  }
}

// Bitmaps come as device-independent bitmap bytes; a file header in front makes them a
// bitmap file the image reader knows.
void BmpRead(wmfAPI*, wmfBMP_Read_t* read) {
  read->bmp.data = nullptr;
  read->bmp.width = read->bmp.height = 0;
  if (!read->buffer || read->length < 40) return;
  const unsigned char* b = read->buffer;
  const auto u32 = [&](int at) {
    return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
           std::uint32_t(b[at + 3]) << 24;
  };
  const std::uint32_t headerSize = u32(0);
  if (headerSize < 12 || headerSize > static_cast<std::uint32_t>(read->length)) return;
  std::uint32_t paletteBytes = 0;
  if (headerSize >= 40) {
    const unsigned bits = b[14] | b[15] << 8;
    std::uint32_t used = u32(32);
    if (used == 0 && bits <= 8) used = 1u << bits;
    if (used > 256) return;
    paletteBytes = used * 4;
    if (u32(16) == 3) paletteBytes += 12;  // bit-field masks
  }
  const std::uint32_t offset = 14 + headerSize + paletteBytes;
  QByteArray file(14, '\0');
  file[0] = 'B';
  file[1] = 'M';
  const std::uint32_t total = 14 + static_cast<std::uint32_t>(read->length);
  for (int i = 0; i < 4; ++i) {
    file[2 + i] = static_cast<char>(total >> (8 * i));
    file[10 + i] = static_cast<char>(offset >> (8 * i));
  }
  file.append(reinterpret_cast<const char*>(b), static_cast<qsizetype>(read->length));
  auto* img = new QImage;
  if (!img->loadFromData(file, "BMP") || img->isNull() || img->width() > 0xFFFF ||
      img->height() > 0xFFFF) {
    delete img;
    return;
  }
  read->bmp.data = img;
  read->bmp.width = static_cast<U16>(img->width());
  read->bmp.height = static_cast<U16>(img->height());
}

void BmpFree(wmfAPI*, wmfBMP* bmp) {
  delete static_cast<QImage*>(bmp->data);
  bmp->data = nullptr;
}

void BmpDraw(wmfAPI* api, wmfBMP_Draw_t* draw) {
  const auto* img = static_cast<const QImage*>(draw->bmp.data);
  if (!img) return;
  const QRect crop = QRect(draw->crop.x, draw->crop.y, draw->crop.w, draw->crop.h) & img->rect();
  if (crop.isEmpty()) return;
  // Bitmap rows run from the bottom; the crop is given that way too.
  const QRect source(crop.x(), img->height() - crop.y() - crop.height(), crop.width(), crop.height());
  const QRectF target(Pt(draw->pt), QSizeF(crop.width() * draw->pixel_width,
                                           crop.height() * draw->pixel_height));
  P(api).drawImage(target.normalized(), *img, source);
}

QString TextOf(const char* str, const wmfFont* font) {
  if (!str) return {};
  const std::string_view bytes(str);
  // Chinese fonts store their text in the Chinese code page; other fonts in Latin-1.
  if (font && (font->lfCharSet == 134 || font->lfCharSet == 136))
    return QString::fromStdString(gbk::Decode(bytes));
  return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

QFont FontOf(const wmfFont* font, double pixelHeight) {
  QFont f;
  if (font && font->lfFaceName) f.setFamily(TextOf(font->lfFaceName, font));
  f.setPixelSize(std::max(1, static_cast<int>(std::lround(std::min(pixelHeight, 10000.0)))));
  if (font) {
    f.setWeight(font->lfWeight >= 600 ? QFont::Bold : QFont::Normal);
    f.setItalic(font->lfItalic != 0);
    f.setUnderline(font->lfUnderline != 0);
    f.setStrikeOut(font->lfStrikeOut != 0);
  }
  return f;
}

void DrawText(wmfAPI* api, wmfDrawText_t* text) {
  if (!text->str || !text->dc) return;
  const wmfFont* font = text->dc->font;
  const double height = std::isfinite(text->font_height) ? std::abs(text->font_height) : 0;
  if (height <= 0) return;
  // The painter works in the device space of the metafile, where a font of the size asked
  // for may be tiny or huge; the font is laid out at 100 pixels and scaled.
  constexpr double kLayout = 100.0;
  const double scale = height / kLayout;
  QPainter& p = P(api);
  p.save();
  p.translate(Pt(text->pt));
  if (font && font->lfEscapement != 0) p.rotate(-font->lfEscapement / 10.0);
  p.scale(scale, scale);
  if (std::isfinite(text->font_ratio) && text->font_ratio > 0 && font && font->lfWidth != 0)
    p.scale(text->font_ratio, 1.0);
  p.setFont(FontOf(font, kLayout));
  p.setPen(Rgb(text->dc->textcolor));
  const QString s = TextOf(text->str, font);
  if (text->dc->bgmode == OPAQUE) {
    const QFontMetricsF fm(p.font());
    p.fillRect(QRectF(0, -fm.ascent(), fm.horizontalAdvance(s), fm.height()),
               Rgb(text->dc->bgcolor));
  }
  p.drawText(QPointF(0, 0), s);
  p.restore();
}

void RegionFrame(wmfAPI* api, wmfPolyRectangle_t* poly) {
  if (!poly->TL || !poly->BR) return;
  QPainter& p = P(api);
  const QBrush brush = BrushOf(poly->dc);
  for (unsigned i = 0; i < poly->count; ++i) {
    const QRectF r = Rect(poly->TL[i], poly->BR[i]);
    const double w = poly->width, h = poly->height;
    p.fillRect(QRectF(r.left(), r.top(), r.width(), h), brush);
    p.fillRect(QRectF(r.left(), r.bottom() - h, r.width(), h), brush);
    p.fillRect(QRectF(r.left(), r.top(), w, r.height()), brush);
    p.fillRect(QRectF(r.right() - w, r.top(), w, r.height()), brush);
  }
}

void RegionPaint(wmfAPI* api, wmfPolyRectangle_t* poly) {
  if (!poly->TL || !poly->BR) return;
  QPainter& p = P(api);
  const QBrush brush = BrushOf(poly->dc);
  for (unsigned i = 0; i < poly->count; ++i) p.fillRect(Rect(poly->TL[i], poly->BR[i]), brush);
}

void RegionClip(wmfAPI* api, wmfPolyRectangle_t* poly) {
  Device& d = Dev(api);
  QPainter& p = *d.painter;
  // The clip stays inside the target (the box in the reader's space); an empty list lifts
  // the metafile's own clip.
  QPainterPath box;
  box.addRect(QRectF(Pt(d.box.TL), Pt(d.box.BR)));
  QPainterPath clip;
  if (poly->TL && poly->BR && poly->count > 0) {
    for (unsigned i = 0; i < poly->count; ++i) clip.addRect(Rect(poly->TL[i], poly->BR[i]));
    clip = clip.intersected(box);
  } else {
    clip = box;
  }
  p.setClipPath(clip, Qt::ReplaceClip);
}

void Flood(wmfAPI*, wmfFlood_t*) {}
void UserData(wmfAPI*, wmfUserData_t*) {}

void FontMap(wmfAPI*, wmfFont*) {}

// Width of a string in points for a font of one point, which the reader uses to align text.
float StringWidth(wmfAPI*, wmfFont* font, char* str) {
  QFont f = FontOf(font, 100);
  const QFontMetricsF fm(f);
  const double w = fm.horizontalAdvance(TextOf(str, font)) / 100.0;
  return static_cast<float>(std::isfinite(w) ? w : 0.0);
}

void InstallDevice(wmfAPI* api) {
  auto* fr = static_cast<wmfFunctionReference*>(wmf_malloc(api, sizeof(wmfFunctionReference)));
  if (!fr) {
    api->err = wmf_E_InsMem;
    return;
  }
  std::memset(fr, 0, sizeof *fr);
  api->function_reference = fr;
  fr->device_open = DeviceNone;
  fr->device_close = DeviceNone;
  fr->device_begin = DeviceBegin;
  fr->device_end = DeviceEnd;
  fr->flood_interior = Flood;
  fr->flood_exterior = Flood;
  fr->draw_pixel = DrawPixel;
  fr->draw_pie = DrawPie;
  fr->draw_chord = DrawChord;
  fr->draw_arc = DrawArc;
  fr->draw_ellipse = DrawEllipse;
  fr->draw_line = DrawLine;
  fr->poly_line = PolyLine;
  fr->draw_polygon = DrawPolygon;
  fr->draw_polypolygon = DrawPolyPolygon;
  fr->draw_rectangle = DrawRectangle;
  fr->rop_draw = RopDraw;
  fr->bmp_draw = BmpDraw;
  fr->bmp_read = BmpRead;
  fr->bmp_free = BmpFree;
  fr->draw_text = DrawText;
  fr->udata_init = UserData;
  fr->udata_copy = UserData;
  fr->udata_set = UserData;
  fr->udata_free = UserData;
  fr->region_frame = RegionFrame;
  fr->region_paint = RegionPaint;
  fr->region_clip = RegionClip;

  auto* fonts = static_cast<wmfFontData*>(wmf_malloc(api, sizeof(wmfFontData)));
  if (!fonts) {
    api->err = wmf_E_InsMem;
    return;
  }
  fonts->map = FontMap;
  fonts->stringwidth = StringWidth;
  fonts->user_data = nullptr;
  api->font_data = fonts;
}

uint32_t Get32(const std::string& b, std::size_t at) {
  return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 |
         uint32_t(uint8_t(b[at + 2])) << 16 | uint32_t(uint8_t(b[at + 3])) << 24;
}
void Put32(std::string& b, std::size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
}

// The records of a placeable metafile as the reader may take them: the walk stops at the
// end record or at the first record that does not fit in the bytes, which is replaced by an
// end record; the header's total and largest record sizes are set from the walk, so the
// reader never sizes its buffers from damaged numbers. Empty when there is no header.
std::string CheckedRecords(const std::string& bytes) {
  constexpr std::size_t kPlaceable = 22, kHeader = 18;
  if (bytes.size() < kPlaceable + kHeader) return {};
  std::string out = bytes.substr(0, kPlaceable + kHeader);
  const auto u16 = [&](std::size_t at) { return unsigned(uint8_t(bytes[at])) | unsigned(uint8_t(bytes[at + 1])) << 8; };
  const unsigned type = u16(kPlaceable), headerWords = u16(kPlaceable + 2);
  if ((type != 1 && type != 2) || headerWords != 9) return {};
  uint32_t largest = 3;
  std::size_t at = kPlaceable + kHeader;
  for (;;) {
    if (at + 6 > bytes.size()) break;
    const uint32_t words = Get32(bytes, at);
    const unsigned function = u16(at + 4);
    if (words < 3 || words > (bytes.size() - at) / 2 || function == 0) break;
    out.append(bytes, at, std::size_t(words) * 2);
    largest = std::max(largest, words);
    at += std::size_t(words) * 2;
  }
  out.append("\x03\0\0\0\0\0", 6);
  Put32(out, kPlaceable + 6, static_cast<uint32_t>((out.size() - kPlaceable) / 2));
  // The largest record sits unaligned after the object count.
  out[kPlaceable + 12] = static_cast<char>(largest);
  out[kPlaceable + 13] = static_cast<char>(largest >> 8);
  out[kPlaceable + 14] = static_cast<char>(largest >> 16);
  out[kPlaceable + 15] = static_cast<char>(largest >> 24);
  return out;
}

// Plays a Windows metafile; false when the reader refuses it before drawing anything.
// A record damaged further on ends the play with what was drawn until then.
bool PlayWindowsMetafile(QPainter& painter, const QRectF& target, const std::string& bytes) {
  if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<long>::max())) return false;
  wmfAPI_Options options{};
  wmfAPI* api = nullptr;
  const unsigned long flags = WMF_OPT_FUNCTION | WMF_OPT_IGNORE_NONFATAL | WMF_OPT_NO_ERROR |
                              WMF_OPT_NO_DEBUG;
  options.function = InstallDevice;
  if (wmf_lite_create(&api, flags, &options) != wmf_E_None || !api) {
    if (api) wmf_lite_destroy(api);
    return false;
  }
  Device device;
  device.painter = &painter;
  device.target = target;
  api->device_data = &device;
  std::string copy = CheckedRecords(bytes);
  if (copy.empty()) {
    wmf_lite_destroy(api);
    return false;
  }
  bool played = false;
  if (wmf_mem_open(api, reinterpret_cast<unsigned char*>(copy.data()),
                   static_cast<long>(copy.size())) == wmf_E_None) {

    // The reader's space measures points from the window origin; the frame of the
    // placeable header, in metafile units, fills the target. The box the scan finds
    // around what is drawn serves when the header gives no frame.
    wmfD_Rect drawn{};
    if (wmf_scan(api, 0, &drawn) == wmf_E_None) {
      float width = 0, height = 0;
      const unsigned inch = api->PlaceableMetaHeader.Inch;
      if (wmf_size(api, &width, &height) == wmf_E_None && inch > 0 && width > 0 && height > 0) {
        device.box.TL = {0, 0};
        device.box.BR = {static_cast<float>(width * 72.0 / inch),
                         static_cast<float>(height * 72.0 / inch)};
      } else {
        device.box = drawn;
      }
      if (device.box.BR.x > device.box.TL.x && device.box.BR.y > device.box.TL.y) {
        played = true;
        wmfD_Rect box = device.box;  // the reader writes its scanned box back into this
        wmf_play(api, 0, &box);
      }
    }
    wmf_mem_close(api);
  }
  while (device.saved > 0) {
    painter.restore();
    --device.saved;
  }
  api->device_data = nullptr;
  wmf_lite_destroy(api);
  return played;
}

}  // namespace

void DrawMetafile(QPainter& painter, const QRectF& target, const TGraphic& graphic) {
  if (graphic.Empty() || target.isEmpty()) return;
  if (!graphic.Enhanced()) {
    // A metafile the reader refuses from the start shows the placeholder.
    painter.save();
    const bool played = PlayWindowsMetafile(painter, target, graphic.Bytes());
    painter.restore();
    if (played) return;
  }
  DrawPlaceholder(painter, target);
}

QImage RenderMetafile(const TGraphic& graphic, int width, int height) {
  QImage img(std::max(1, width), std::max(1, height), QImage::Format_RGB32);
  img.fill(Qt::white);
  QPainter p(&img);
  DrawMetafile(p, QRectF(0, 0, img.width(), img.height()), graphic);
  return img;
}

}  // namespace gui
