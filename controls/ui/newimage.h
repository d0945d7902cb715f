#pragma once
// The picture control: shows the graphic of its own TNewPicture.
//
//   TNewImage image(parent);
//   image.SetCenter(true);
//   image.Picture().SetGraphic(graphic);   // repaints, and with AutoSize takes its size
//
// Where the graphic is drawn (DestRect, virtual): with Stretch the whole client area;
// otherwise the graphic's own size at the top-left corner, or centred with Center. The
// graphic is always drawn stretched into that rectangle. The client area is the frame's
// contents (no frame by default).
//
// Transparent: a bitmap or JPEG is drawn without the pixels of the colour of its
// bottom-left pixel; icons and metafiles are drawn with their own transparency. The
// control paints its whole client area (it is opaque) only when the graphic is not
// transparent and covers that area.

#include <QFrame>
#include <QImage>
#include <functional>

#include "controls/fieldgeom.h"
#include "controls/picture.h"

class TNewImage : public QFrame {
 public:
  explicit TNewImage(QWidget* parent = nullptr);

  TNewPicture& Picture() { return picture_; }
  const TNewPicture& Picture() const { return picture_; }
  // Takes a copy of the picture's graphic.
  void SetPicture(const TNewPicture& picture) { picture_.SetGraphic(picture.Graphic()); }

  bool Center() const { return center_; }
  void SetCenter(bool value);
  bool Stretch() const { return stretch_; }
  void SetStretch(bool value);
  bool Transparent() const { return transparent_; }
  void SetTransparent(bool value);
  // Repaints as a decoder reports progress (see PictureProgress).
  bool IncrementalDisplay = false;
  // The control takes the size of every picture of positive width and height it gets.
  bool AutoSize() const { return autoSize_; }
  void SetAutoSize(bool value);
  // The side the parent docks the control to; decides which sides AutoSize sets.
  TControlAlign Align = TControlAlign::None;

  // Where the graphic is drawn, in widget coordinates.
  virtual QRect DestRect() const;
  // The size the control accepts instead of the given one while AutoSize is on.
  QSize AutoSizeFor(const QSize& wanted) const;
  // The graphic is drawn transparently (see above).
  bool GraphicTransparent() const;
  // The control paints every pixel of its client area.
  bool Opaque() const { return testAttribute(Qt::WA_OpaquePaintEvent); }

  // A decoder's progress report: with IncrementalDisplay, redrawNow repaints at once;
  // then OnProgress runs.
  void PictureProgress(int percent, bool redrawNow);
  std::function<void(TNewImage&, int percent)> OnProgress;

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  void PictureChanged();
  void UpdateOpaque();
  QSize FrameExtra() const;
  // The decoded graphic at the size drawn (bitmap and JPEG transparency applied).
  const QImage& Image(const QSize& size) const;

  TNewPicture picture_;
  bool center_ = false, stretch_ = false, transparent_ = false, autoSize_ = false;
  mutable QImage image_;
  mutable QSize imageSize_;
};
