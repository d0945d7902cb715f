/*
 * Shows a picture inside a frame and keeps the decoded image, the control's size and Qt's opaque
 * flag in step with it. A new picture or a changed display setting leads to PictureChanged, which
 * drops the decoded image, resizes under auto size and requests a repaint. Decoding waits for
 * paintEvent, which takes the target from DestRect and the pixels from Image.
 */
#include "controls/ui/newimage.h"

#include <QPainter>

#include "gui/qtcanvas.h"

namespace {

// The image without the pixels of the colour of its bottom-left pixel.
QImage WithoutKeyColour(const QImage& source) {
  // A null image has no bottom-left pixel to read.
  if (source.isNull()) return source;
  QImage img = source.convertToFormat(QImage::Format_ARGB32);
  // Alpha is forced to 255 here and in the comparison, so only red, green and blue count. The key
  // is read before the loop, which clears that very pixel.
  const QRgb key = img.pixel(0, img.height() - 1) | 0xFF000000u;
  for (int y = 0; y < img.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
    for (int x = 0; x < img.width(); ++x)
      if ((line[x] | 0xFF000000u) == key) line[x] = 0;
  }
  return img;
}

bool OwnTransparency(TGraphicKind kind) { return kind == TGraphicKind::Icon || kind == TGraphicKind::Metafile; }

}  // namespace

TNewImage::TNewImage(QWidget* parent) : QFrame(parent) {
  setFrameShape(QFrame::NoFrame);
  resize(105, 105);
  picture_.OnChange = [this] { PictureChanged(); };
}

void TNewImage::SetCenter(bool value) {
  if (center_ == value) return;
  center_ = value;
  PictureChanged();
}

void TNewImage::SetStretch(bool value) {
  if (stretch_ == value) return;
  stretch_ = value;
  PictureChanged();
}

void TNewImage::SetTransparent(bool value) {
  if (transparent_ == value) return;
  transparent_ = value;
  PictureChanged();
}

void TNewImage::SetAutoSize(bool value) {
  if (autoSize_ == value) return;
  autoSize_ = value;
  // Switching off keeps the present size, so there is nothing to work out again.
  if (value) PictureChanged();
}

QSize TNewImage::FrameExtra() const { return size() - contentsRect().size(); }

QRect TNewImage::DestRect() const {
  const QRect client = contentsRect();
  const TEditRect r =
      PictureDestRect(client.width(), client.height(), picture_.Width(), picture_.Height(), stretch_, false, center_);
  // The computed offsets are relative to the client area; with a 2 pixel frame, 25 becomes 27 in
  // widget coordinates.
  return QRect(client.left() + r.Left, client.top() + r.Top, r.Width, r.Height);
}

QSize TNewImage::AutoSizeFor(const QSize& wanted) const {
  const QSize extra = FrameExtra();
  // The frame is taken off before the computation and added back after: with 4 pixels of frame, a
  // picture 60 wide gives an undocked control 64 wide.
  const TEditSize s = PictureAutoSize(Align, picture_.Width(), picture_.Height(), wanted.width() - extra.width(),
                                      wanted.height() - extra.height());
  return QSize(s.Width, s.Height) + extra;
}

bool TNewImage::GraphicTransparent() const {
  return picture_.HasGraphic() && (OwnTransparency(picture_.Graphic().Kind()) || transparent_);
}

QSize TNewImage::sizeHint() const {
  if (picture_.Width() > 0 && picture_.Height() > 0) return QSize(picture_.Width(), picture_.Height()) + FrameExtra();
  return QSize(105, 105);
}

void TNewImage::PictureChanged() {
  image_ = QImage();
  imageSize_ = QSize();
  const int pw = picture_.Width(), ph = picture_.Height();
  if (autoSize_ && pw > 0 && ph > 0) resize(AutoSizeFor(size()));
  // Needed even after the resize, which may change nothing, and whose event waits while the
  // control is hidden.
  UpdateOpaque();
  update();
}

void TNewImage::UpdateOpaque() {
  const QRect client = contentsRect();
  const bool covers = stretch_ || (picture_.Width() >= client.width() && picture_.Height() >= client.height());
  // With this flag Qt doesn't clear the background before painting, so a gap or a transparent
  // pixel would keep stale contents.
  setAttribute(Qt::WA_OpaquePaintEvent,
               picture_.HasGraphic() && !GraphicTransparent() && covers && frameWidth() == 0);
}

void TNewImage::resizeEvent(QResizeEvent* e) {
  QFrame::resizeEvent(e);
  // Whether the graphic covers the control changes with the control's size.
  UpdateOpaque();
}

void TNewImage::PictureProgress(int percent, bool redrawNow) {
  if (IncrementalDisplay && redrawNow) repaint();
  if (OnProgress) OnProgress(*this, percent);
}

const QImage& TNewImage::Image(const QSize& size) const {
  const TGraphic& g = picture_.Graphic();
  const bool metafile = g.Kind() == TGraphicKind::Metafile;
  // A bitmap is decoded once and scaled when drawn, while a metafile is rendered again for each
  // new size. A failed decode leaves a null image and is tried again at the next paint.
  if (!image_.isNull() && (!metafile || imageSize_ == size)) return image_;
  image_ = gui::GraphicToImage(g, size.width(), size.height());
  if (transparent_ && !OwnTransparency(g.Kind())) image_ = WithoutKeyColour(image_);
  imageSize_ = size;
  return image_;
}

void TNewImage::paintEvent(QPaintEvent* e) {
  QFrame::paintEvent(e);
  if (!picture_.HasGraphic()) return;
  const QRect r = DestRect();
  if (r.width() <= 0 || r.height() <= 0) return;
  const QImage& img = Image(r.size());
  if (img.isNull()) return;
  QPainter p(this);
  // A picture larger than the client area would otherwise paint over the frame.
  p.setClipRect(contentsRect());
  p.drawImage(r, img);
}
