#pragma once
// Showing metafiles kept as their own bytes (base/graphic.h). Placeable Windows metafiles
// are played record by record (shapes, text, bitmaps, clipping); enhanced metafiles, and
// Windows metafiles whose records cannot be read at all, show a framed cross instead.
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
