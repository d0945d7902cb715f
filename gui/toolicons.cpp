/*
 * Paints small pictures from plain shapes on a transparent 32 by 32 pixmap and hands each out as
 * an icon. One switch chooses the shapes, with helpers for the arrow and the tray that several
 * pictures share. Coordinates are pixels of that square. Later shapes cover earlier ones, and pen
 * and brush stay set until changed, so the order of the statements matters.
 */
#include "gui/toolicons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace gui {
namespace {

void Arrow(QPainter& p, QPointF from, QPointF to, const QColor& colour) {
  p.setPen(QPen(colour, 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.drawLine(from, to);
  // Runs from the tip back to the tail, so both head strokes start at the tip. For an arrow from
  // (5, 16) to (27, 16) its angle is 180 degrees, and the strokes point to 215 and 145.
  const QLineF line(to, from);
  QLineF a = line;
  a.setLength(9);
  a.setAngle(line.angle() + 35);
  QLineF b = line;
  b.setLength(9);
  b.setAngle(line.angle() - 35);
  p.drawLine(a);
  p.drawLine(b);
}

// The outline dips from y 20 to y 24 around x 16, where the arrows of the callers stand. They draw
// the arrow after the tray so that it lies on top.
void Tray(QPainter& p) {
  p.setPen(QPen(QColor(70, 70, 70), 2));
  p.setBrush(QColor(225, 225, 225));
  QPainterPath path;
  path.moveTo(4, 20);
  path.lineTo(10, 20);
  path.lineTo(12, 24);
  path.lineTo(20, 24);
  path.lineTo(22, 20);
  path.lineTo(28, 20);
  path.lineTo(28, 29);
  path.lineTo(4, 29);
  path.closeSubpath();
  p.drawPath(path);
}

void Draw(QPainter& p, TToolPicture picture) {
  const QColor blue(32, 96, 176), green(40, 140, 60), red(190, 40, 40);
  switch (picture) {
    case TToolPicture::Save:
      p.setPen(QPen(QColor(30, 50, 90), 2));
      p.setBrush(blue);
      p.drawRoundedRect(QRectF(4, 4, 24, 24), 2, 2);
      p.setBrush(Qt::white);
      p.drawRect(QRectF(9, 5, 14, 9));
      p.setBrush(QColor(210, 210, 210));
      p.drawRect(QRectF(9, 19, 14, 9));
      break;
    case TToolPicture::Clear:
      p.setPen(QPen(QColor(80, 80, 80), 2));
      p.setBrush(QColor(235, 235, 235));
      p.drawRect(QRectF(8, 9, 16, 19));
      p.drawLine(QPointF(5, 8), QPointF(27, 8));
      p.drawLine(QPointF(13, 5), QPointF(19, 5));
      p.setPen(QPen(red, 3, Qt::SolidLine, Qt::RoundCap));
      p.drawLine(QPointF(11, 13), QPointF(21, 24));
      p.drawLine(QPointF(21, 13), QPointF(11, 24));
      break;
    case TToolPicture::Receive:
      Tray(p);
      Arrow(p, QPointF(16, 2), QPointF(16, 19), green);
      break;
    case TToolPicture::Generate:
      Tray(p);
      Arrow(p, QPointF(16, 19), QPointF(16, 2), blue);
      break;
    case TToolPicture::PriorPage:
      Arrow(p, QPointF(27, 16), QPointF(5, 16), blue);
      break;
    case TToolPicture::NextPage:
      Arrow(p, QPointF(5, 16), QPointF(27, 16), blue);
      break;
    case TToolPicture::Print:
      p.setPen(QPen(QColor(60, 60, 60), 2));
      p.setBrush(Qt::white);
      p.drawRect(QRectF(9, 3, 14, 10));
      p.setBrush(QColor(150, 150, 150));
      p.drawRoundedRect(QRectF(3, 12, 26, 12), 2, 2);
      p.setBrush(Qt::white);
      // The lower sheet comes after the body, whose lower edge at y 24 it covers, and so seems to
      // come out of it.
      p.drawRect(QRectF(9, 20, 14, 9));
      p.setPen(QPen(QColor(120, 120, 120), 1));
      p.drawLine(QPointF(11, 24), QPointF(21, 24));
      p.drawLine(QPointF(11, 27), QPointF(19, 27));
      break;
    case TToolPicture::Help: {
      p.setPen(QPen(QColor(20, 70, 140), 2));
      p.setBrush(QColor(80, 150, 230));
      p.drawEllipse(QRectF(3, 3, 26, 26));
      QFont f = p.font();
      // A size in pixels, not points, keeps the mark fitting the disc at any screen resolution.
      f.setPixelSize(20);
      f.setBold(true);
      p.setFont(f);
      p.setPen(Qt::white);
      p.drawText(QRectF(3, 3, 26, 26), Qt::AlignCenter, QStringLiteral("?"));
      break;
    }
    case TToolPicture::Exit:
      p.setPen(QPen(QColor(90, 60, 30), 2));
      p.setBrush(QColor(200, 160, 110));
      p.drawRect(QRectF(6, 3, 14, 26));
      p.setBrush(QColor(90, 60, 30));
      p.drawEllipse(QRectF(16, 15, 2.5, 2.5));
      Arrow(p, QPointF(17, 16), QPointF(30, 16), red);
      break;
  }
}

}  // namespace

QIcon ToolIcon(TToolPicture picture) {
  QPixmap pixmap(32, 32);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  Draw(p, picture);
  // Painting ends before the icon takes the pixmap, which should not be shared while a painter is
  // active on it.
  p.end();
  QIcon icon(pixmap);
  return icon;
}

}  // namespace gui
