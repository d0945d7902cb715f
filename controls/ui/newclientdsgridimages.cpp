/*
 * Paints two sets of menu and tool-bar pictures with QPainter, so no image files are loaded. Each
 * picture is a function that draws in a space 16 units wide and high; Draw scales that space to a
 * pixmap, and Icon runs the function once for each of two sizes. GridDrawings and CardDrawings
 * list the functions, and the constructor turns each list into a vector of icons. A picture's
 * number is its position in the list, so an entry put in the middle renumbers those after it.
 */
#include "controls/ui/newclientdsgridimages.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <functional>

namespace gui {

namespace {

constexpr int kScale = 2;  // drawn at twice the size, so the icon also has a sharp large form

using TDraw = std::function<void(QPainter&)>;

// The painter is scaled by side / 16, so a drawing uses the same coordinates for any side: at side
// 32 the factor is 2 and the point (8, 8) lands on pixel (16, 16). Pen widths grow by the same
// factor.
QPixmap Draw(int side, const TDraw& draw) {
  QPixmap pm(side, side);
  // A new pixmap starts with undefined contents; without the fill, pixels that the drawing doesn't
  // touch could show garbage.
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(side / 16.0, side / 16.0);
  draw(p);
  return pm;
}

// The function runs again for the 32 pixel form instead of enlarging the 16 pixel one, so it must
// give the same picture on a second call. QIcon picks a pixmap by the size asked for and doesn't
// enlarge one that is too small.
QIcon Icon(const TDraw& draw) {
  QIcon icon;
  icon.addPixmap(Draw(TBarDsgridImages::kImageSize, draw));
  icon.addPixmap(Draw(TBarDsgridImages::kImageSize * kScale, draw));
  return icon;
}

const QColor kInk(0x30, 0x30, 0x30);
const QColor kBlue(0x2A, 0x62, 0xB8);
const QColor kGreen(0x2E, 0x8B, 0x3A);
const QColor kRed(0xC8, 0x32, 0x28);
const QColor kGold(0xD8, 0xA0, 0x20);
const QColor kPaper(0xFF, 0xFF, 0xF4);

// Round caps reach half the pen width past both ends of a line: the 3 unit strokes of Plus, drawn
// from 3 to 13, cover 1.5 to 14.5. Leave that room when placing a stroke near the edge.
QPen Pen(const QColor& c, double w = 1.2) {
  QPen pen(c, w);
  pen.setCapStyle(Qt::RoundCap);
  pen.setJoinStyle(Qt::RoundJoin);
  return pen;
}

// Callers give edges at half units because a 1 unit pen is centred on the edge: at 1.5 it covers 1
// to 2, a whole pixel at size 16, and stays sharp. The ink pen and paper brush remain set on the
// painter for the steps that follow.
void Sheet(QPainter& p, QRectF r) {
  p.setPen(Pen(kInk, 1.0));
  p.setBrush(kPaper);
  p.drawRect(r);
}

// Line i lies at y + i * step: y 5.5, count 4 and step 2.2 give 5.5, 7.7, 9.9 and 12.1. The pen
// stays blue afterwards.
void Lines(QPainter& p, double x1, double x2, double y, int count, double step) {
  p.setPen(Pen(kBlue, 1.0));
  for (int i = 0; i < count; ++i) p.drawLine(QPointF(x1, y + i * step), QPointF(x2, y + i * step));
}

void Plus(QPainter& p) {
  p.setPen(Pen(kGreen, 3.0));
  p.drawLine(QPointF(8, 3), QPointF(8, 13));
  p.drawLine(QPointF(3, 8), QPointF(13, 8));
}

void Minus(QPainter& p) {
  p.setPen(Pen(kRed, 3.0));
  p.drawLine(QPointF(3, 8), QPointF(13, 8));
}

// The handle starts 3 right and 3 down of the centre, about 4.2 away, so it begins just past the
// lens radius of 4. It ends at cx + 6.5, which limits how far right or down the centre may go.
void Magnifier(QPainter& p, double cx, double cy) {
  p.setPen(Pen(kInk, 1.6));
  p.setBrush(QColor(0xD8, 0xEC, 0xFF));
  p.drawEllipse(QPointF(cx, cy), 4.0, 4.0);
  p.setPen(Pen(kInk, 2.4));
  p.drawLine(QPointF(cx + 3.0, cy + 3.0), QPointF(cx + 6.5, cy + 6.5));
}

// The gap pushes the two rings apart by the same amount each. At 0 they span 1.5 to 9.5 and 6.5 to
// 14.5 and overlap by 3 units; at 1.2 the overlap shrinks to 0.6.
void Link(QPainter& p, const QColor& c, double gap) {
  p.setPen(Pen(c, 1.8));
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(QRectF(1.5 - gap, 5.5, 8, 5), 2.5, 2.5);
  p.drawRoundedRect(QRectF(6.5 + gap, 5.5, 8, 5), 2.5, 2.5);
}

// The tick fits a square of side s with its top-left corner at (x, y). For 7, 5 and 6 it runs from
// (7, 8) down to (9.1, 10.1) and up to (13, 5).
void Check(QPainter& p, const QColor& c, double x, double y, double s) {
  QPainterPath path;
  path.moveTo(x, y + s * 0.5);
  path.lineTo(x + s * 0.35, y + s * 0.85);
  path.lineTo(x + s, y);
  p.setPen(Pen(c, 2.0));
  // QPainter fills open paths too, so a brush left by an earlier step, such as the paper of Sheet,
  // would turn the tick into a solid wedge.
  p.setBrush(Qt::NoBrush);
  p.drawPath(path);
}

// In both directions x is the left edge and the width is 7, so x 4.5 spans 4.5 to 11.5 and centres
// the triangle on 8.
void Triangle(QPainter& p, bool right, double x) {
  QPainterPath path;
  if (right) {
    path.moveTo(x, 3);
    path.lineTo(x + 7, 8);
    path.lineTo(x, 13);
  } else {
    path.moveTo(x + 7, 3);
    path.lineTo(x, 8);
    path.lineTo(x + 7, 13);
  }
  path.closeSubpath();
  p.setPen(Pen(kBlue.darker(130), 1.0));
  p.setBrush(kBlue);
  p.drawPath(path);
}

void Bar(QPainter& p, double x) {
  p.setPen(Pen(kBlue.darker(130), 1.0));
  p.setBrush(kBlue);
  p.drawRect(QRectF(x, 3, 2, 10));
}

void SmallGrid(QPainter& p, QRectF r, const QColor& line) {
  p.setPen(Pen(line, 1.0));
  p.setBrush(kPaper);
  p.drawRect(r);
  for (int i = 1; i < 3; ++i) {
    // The width is a floating-point value, so the division by 3 keeps its fraction: a left edge of
    // 1.5 and a width of 10 put the inner lines at about 4.83 and 8.17.
    const double x = r.left() + r.width() * i / 3, y = r.top() + r.height() * i / 3;
    p.drawLine(QPointF(x, r.top()), QPointF(x, r.bottom()));
    p.drawLine(QPointF(r.left(), y), QPointF(r.right(), y));
  }
}

// The pictures of the grid's menu, by image number.

// 0 edit layouts: a card with a face and lines
void EditLayoutsImage(QPainter& p) {
  Sheet(p, QRectF(1.5, 3.5, 13, 9));
  p.setPen(Pen(kInk, 1.0));
  p.setBrush(QColor(0xF0, 0xC8, 0x90));
  p.drawEllipse(QPointF(5, 7), 1.8, 1.8);
  p.drawLine(QPointF(3, 11), QPointF(7, 11));
  Lines(p, 8.5, 12.5, 6, 3, 2);
}

// 2 locked fields: a padlock
void LockImage(QPainter& p) {
  p.setPen(Pen(kInk, 1.6));
  p.setBrush(Qt::NoBrush);
  // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock, so this is
  // the upper half of the ellipse. It ends at (5, 6) and (11, 6), where the two straight legs
  // begin.
  p.drawArc(QRectF(5, 2, 6, 8), 0, 180 * 16);
  p.drawLine(QPointF(5, 6), QPointF(5, 8));
  p.drawLine(QPointF(11, 6), QPointF(11, 8));
  p.setPen(Pen(kGold.darker(140), 1.0));
  p.setBrush(kGold);
  // Drawn last so that the body covers the lower ends of the legs.
  p.drawRect(QRectF(3.5, 7.5, 9, 7));
}

// 3 shown fields: columns, one ticked
void ShownFieldsImage(QPainter& p) {
  Sheet(p, QRectF(1.5, 2.5, 13, 11));
  p.setPen(Pen(kInk, 1.0));
  p.drawLine(QPointF(6, 2.5), QPointF(6, 13.5));
  p.drawLine(QPointF(10, 2.5), QPointF(10, 13.5));
  Check(p, kGreen, 7, 5, 6);
}

// 4 carried values: two records and an arrow down
void CarryImage(QPainter& p) {
  Sheet(p, QRectF(1.5, 1.5, 9, 4));
  Sheet(p, QRectF(1.5, 10.5, 9, 4));
  p.setPen(Pen(kGreen, 1.8));
  p.drawLine(QPointF(13, 3), QPointF(13, 12));
  p.drawLine(QPointF(10.5, 9.5), QPointF(13, 12));
  p.drawLine(QPointF(15.5, 9.5), QPointF(13, 12));
}

// 5 current record: an information sign
void CurrentRecordImage(QPainter& p) {
  p.setPen(Pen(kBlue.darker(130), 1.0));
  p.setBrush(kBlue);
  p.drawEllipse(QPointF(8, 8), 6.5, 6.5);
  p.setPen(Pen(Qt::white, 2.0));
  // With a round cap a single point shows as a dot as wide as the pen, here 2 units.
  p.drawPoint(QPointF(8, 4.8));
  p.drawLine(QPointF(8, 7.5), QPointF(8, 11.5));
}

// 6 statistics: bars
void StatisticsImage(QPainter& p) {
  p.setPen(Pen(kInk, 1.0));
  p.drawLine(QPointF(1.5, 14.5), QPointF(14.5, 14.5));
  p.setBrush(kBlue);
  // Top plus height must come to 14.5 in each bar, so that it stands on the base line: 8.5 + 6,
  // 4.5 + 10 and 10.5 + 4.
  p.drawRect(QRectF(2.5, 8.5, 3, 6));
  p.setBrush(kGreen);
  p.drawRect(QRectF(6.5, 4.5, 3, 10));
  p.setBrush(kRed);
  p.drawRect(QRectF(10.5, 10.5, 3, 4));
}

// 7 text file: a page with lines
void TextFileImage(QPainter& p) {
  QPainterPath page;
  page.moveTo(3.5, 1.5);
  page.lineTo(10, 1.5);
  page.lineTo(12.5, 4);
  page.lineTo(12.5, 14.5);
  page.lineTo(3.5, 14.5);
  page.closeSubpath();
  p.setPen(Pen(kInk, 1.0));
  p.setBrush(kPaper);
  p.drawPath(page);
  Lines(p, 5.5, 10.5, 5.5, 4, 2.2);
}

// 8 quick print: a printer
void PrinterImage(QPainter& p) {
  Sheet(p, QRectF(4.5, 1.5, 7, 5));
  p.setPen(Pen(kInk, 1.0));
  p.setBrush(QColor(0xB0, 0xB0, 0xB8));
  p.drawRoundedRect(QRectF(1.5, 6.5, 13, 6), 1.5, 1.5);
  // Comes after the body, which it overlaps from 10.5 to 12.5, so the printed page appears in
  // front.
  Sheet(p, QRectF(4.5, 10.5, 7, 4));
  // Only the brush changes; the lamp's outline uses the ink pen that Sheet left.
  p.setBrush(kGreen);
  p.drawEllipse(QPointF(12.5, 8.5), 0.8, 0.8);
}

// 10 find next
void FindNextImage(QPainter& p) {
  Magnifier(p, 5.5, 5.5);
  p.setPen(Pen(kGreen, 1.6));
  p.drawLine(QPointF(9.5, 13.5), QPointF(15, 13.5));
  p.drawLine(QPointF(12.5, 11), QPointF(15, 13.5));
}

// 11 filters: a funnel
void FilterImage(QPainter& p) {
  QPainterPath f;
  f.moveTo(1.5, 2.5);
  f.lineTo(14.5, 2.5);
  f.lineTo(9.5, 8.5);
  f.lineTo(9.5, 14);
  f.lineTo(6.5, 12.5);
  f.lineTo(6.5, 8.5);
  f.closeSubpath();
  p.setPen(Pen(kInk, 1.0));
  p.setBrush(kGold);
  p.drawPath(f);
}

// 12 batch changes: stacked sheets
void BatchImage(QPainter& p) {
  // Back to front: each sheet lies 2 units further left and down and hides part of the one before,
  // so the order makes the stack.
  Sheet(p, QRectF(5.5, 1.5, 9, 9));
  Sheet(p, QRectF(3.5, 3.5, 9, 9));
  Sheet(p, QRectF(1.5, 5.5, 9, 9));
  Lines(p, 3, 9, 8.5, 3, 2);
}

// 13 indexes: lines in order and an arrow down
void IndexImage(QPainter& p) {
  p.setPen(Pen(kInk, 1.6));
  p.drawLine(QPointF(2, 3), QPointF(5, 3));
  p.drawLine(QPointF(2, 7), QPointF(7, 7));
  p.drawLine(QPointF(2, 11), QPointF(9, 11));
  p.drawLine(QPointF(2, 14.5), QPointF(11, 14.5));
  p.setPen(Pen(kBlue, 1.8));
  p.drawLine(QPointF(13, 2), QPointF(13, 13));
  p.drawLine(QPointF(10.8, 10.5), QPointF(13, 13));
  p.drawLine(QPointF(15.2, 10.5), QPointF(13, 13));
}

// 14 selection: a ticked box
void SelectionImage(QPainter& p) {
  p.setPen(Pen(kInk, 1.0));
  p.setBrush(kPaper);
  p.drawRect(QRectF(2.5, 3.5, 10, 10));
  Check(p, kGreen, 4, 2.5, 10);
}

// 15 required fields: a tick and a star
void RequiredImage(QPainter& p) {
  Check(p, kGreen, 1.5, 5.5, 9);
  p.setPen(Pen(kRed, 1.6));
  const QPointF c(12, 4.5);
  p.drawLine(c + QPointF(0, -3), c + QPointF(0, 3));
  // The offset (2.6, 1.5) is about 3 long at 30 degrees, so with the upright stroke the six arms
  // are equal and evenly spread.
  p.drawLine(c + QPointF(-2.6, -1.5), c + QPointF(2.6, 1.5));
  p.drawLine(c + QPointF(-2.6, 1.5), c + QPointF(2.6, -1.5));
}

// 16 check again: a turning arrow around a tick
void CheckAgainImage(QPainter& p) {
  p.setPen(Pen(kBlue, 1.6));
  p.setBrush(Qt::NoBrush);
  // Starts at 30 degrees and sweeps 280 anticlockwise, leaving a gap of 80 on the right. The start
  // lies near (13.2, 5), where the two strokes of the arrowhead meet.
  p.drawArc(QRectF(2, 2, 12, 12), 30 * 16, 280 * 16);
  p.drawLine(QPointF(13.2, 4.8), QPointF(13.4, 1.8));
  p.drawLine(QPointF(13.2, 4.8), QPointF(10.2, 4.6));
  Check(p, kGreen, 5, 6, 6);
}

// 17 spreadsheet in and out: a green sheet with arrows
void SpreadsheetImage(QPainter& p) {
  SmallGrid(p, QRectF(1.5, 1.5, 10, 10), kGreen);
  p.setPen(Pen(kGreen.darker(120), 1.6));
  p.drawLine(QPointF(8, 13.5), QPointF(15, 13.5));
  p.drawLine(QPointF(12.5, 11.5), QPointF(15, 13.5));
  p.drawLine(QPointF(12.5, 15.5), QPointF(15, 13.5));
}

// 18 unlink: the chain broken
void UnlinkImage(QPainter& p) {
  Link(p, kRed, 1.2);
  p.setPen(Pen(kRed, 1.2));
  p.drawLine(QPointF(8, 1), QPointF(8, 4));
  p.drawLine(QPointF(8, 12), QPointF(8, 15));
}

// The entries run from 0 to 20 and must agree in number with kGridImageCount, a separate constant.
// Link and Magnifier need more than a painter, so lambdas supply their other arguments.
std::vector<TDraw> GridDrawings() {
  return {
      EditLayoutsImage,  // 0
      // 1 link to the master
      [](QPainter& p) { Link(p, kGreen, 0); },
      LockImage,  // 2
      ShownFieldsImage,  // 3
      CarryImage,  // 4
      CurrentRecordImage,  // 5
      StatisticsImage,  // 6
      TextFileImage,  // 7
      PrinterImage,  // 8
      // 9 find
      [](QPainter& p) { Magnifier(p, 6.5, 6.5); },
      FindNextImage,  // 10
      FilterImage,  // 11
      BatchImage,  // 12
      IndexImage,  // 13
      SelectionImage,  // 14
      RequiredImage,  // 15
      CheckAgainImage,  // 16
      SpreadsheetImage,  // 17
      UnlinkImage,  // 18
      // 19 insert a record
      [](QPainter& p) { Plus(p); },
      // 20 delete the record
      [](QPainter& p) { Minus(p); },
  };
}

// Numbered apart from the grid list, with kCardImageCount as its length: insert is 5 here but 19
// there.
std::vector<TDraw> CardDrawings() {
  return {
      // 0 back to the cells
      [](QPainter& p) { SmallGrid(p, QRectF(1.5, 2.5, 13, 11), kInk); },
      // 1 first
      [](QPainter& p) {
        // The bar covers 3 to 5 and the triangle 6 to 13; the last-record picture uses 3 to 10 and
        // 11 to 13, its exact mirror image.
        Bar(p, 3);
        Triangle(p, false, 6);
      },
      // 2 prior
      [](QPainter& p) { Triangle(p, false, 4.5); },
      // 3 next
      [](QPainter& p) { Triangle(p, true, 4.5); },
      // 4 last
      [](QPainter& p) {
        Triangle(p, true, 3);
        Bar(p, 11);
      },
      // 5 insert
      [](QPainter& p) { Plus(p); },
      // 6 delete
      [](QPainter& p) { Minus(p); },
  };
}

}  // namespace

// Paints everything up front: 28 icons of two pixmaps each for one object. Pixmaps need a running
// QGuiApplication, so no object may be made before it.
TBarDsgridImages::TBarDsgridImages() {
  for (const TDraw& d : GridDrawings()) grid_.push_back(Icon(d));
  for (const TDraw& d : CardDrawings()) card_.push_back(Icon(d));
}

// Returns a copy, which is cheap because QIcon shares its data. The sign is tested before the
// cast, as a negative index would become a huge unsigned one.
QIcon TBarDsgridImages::At(const std::vector<QIcon>& list, int index) {
  return index >= 0 && index < static_cast<int>(list.size()) ? list[static_cast<std::size_t>(index)] : QIcon();
}

}  // namespace gui
