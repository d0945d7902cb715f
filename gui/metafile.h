#pragma once
// Showing metafiles kept as their own bytes (base/graphic.h).
#include <QImage>
#include <QPainter>
#include <QRectF>

#include "base/graphic.h"

namespace gui {

// Draws the metafile stretched into target.
void DrawMetafile(QPainter& painter, const QRectF& target, const TGraphic& graphic);
// The metafile played into an image of the given size (white background).
QImage RenderMetafile(const TGraphic& graphic, int width, int height);

}  // namespace gui
