#include "gui/metafile.h"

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

}  // namespace

void DrawMetafile(QPainter& painter, const QRectF& target, const TGraphic& graphic) {
  if (graphic.Empty() || target.isEmpty()) return;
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
