// The picture control: where it draws, how it sizes itself, its transparency and its
// repainting while a picture comes in.
#include "controls/ui/newimage.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include "base/graphic_samples.h"
#include "controls/ui/dbpicture.h"

namespace {

// The tests use these bitmaps for their size alone; the one that compares colours builds its own
// image.
TGraphic Bitmap(int w, int h) { return TGraphic::FromBytes(TGraphicKind::Bitmap, graphic_samples::Bitmap24(w, h)); }

TEST(NewImage, DrawsAtItsOwnSizeAtTheCornerCentredOrOverTheWholeArea) {
  // A centred offset is half the spare room: (105 - 50) / 2 is cut to 27 and (105 - 40) / 2 to 32.
  // The 106 wide picture has -1 to spare, and its expected 0 tells cutting toward zero from
  // rounding down, which would give -1.
  struct Case {
    int pw, ph;
    bool center, stretch;
    QRect expected;
  } cases[] = {
      {50, 40, false, false, {0, 0, 50, 40}},
      {50, 40, true, false, {27, 32, 50, 40}},
      {50, 40, false, true, {0, 0, 105, 105}},
      {50, 40, true, true, {0, 0, 105, 105}},
      // Wider and higher than the control: the offsets go negative, truncated toward zero.
      {400, 200, true, false, {-147, -47, 400, 200}},
      {400, 200, false, false, {0, 0, 400, 200}},
      {106, 105, true, false, {0, 0, 106, 105}},
  };
  for (const Case& c : cases) {
    TNewImage image;
    image.resize(105, 105);
    image.SetCenter(c.center);
    image.SetStretch(c.stretch);
    image.Picture().SetGraphic(Bitmap(c.pw, c.ph));
    EXPECT_EQ(image.DestRect(), c.expected) << c.pw << "x" << c.ph << " center " << c.center << " stretch " << c.stretch;
  }
  // A frame narrows the client area the picture is placed in.
  TNewImage framed;
  framed.setFrameStyle(QFrame::Box | QFrame::Plain);
  framed.setLineWidth(2);
  framed.resize(104, 104);
  framed.SetCenter(true);
  framed.Picture().SetGraphic(Bitmap(50, 40));
  // The frame takes 2 pixels on each side and leaves 100 by 100, so the offsets are (100 - 50) / 2
  // = 25 and (100 - 40) / 2 = 30, plus the frame itself.
  EXPECT_EQ(framed.DestRect(), QRect(2 + 25, 2 + 30, 50, 40));
}

TEST(NewImage, AutoSizeTakesThePicturesSizeOnTheSidesItsDockingLeaves) {
  // The control starts at 300 by 200 and the picture is 60 by 30, so each expected number shows
  // where that side came from: left docking takes the width 60 from the picture and keeps the
  // height 200.
  struct Case {
    TControlAlign align;
    QSize expected;
  } cases[] = {
      {TControlAlign::None, {60, 30}},   {TControlAlign::Left, {60, 200}},  {TControlAlign::Right, {60, 200}},
      {TControlAlign::Top, {300, 30}},   {TControlAlign::Bottom, {300, 30}}, {TControlAlign::Client, {300, 200}},
      {TControlAlign::Custom, {300, 200}},
  };
  for (const Case& c : cases) {
    TNewImage image;
    image.resize(300, 200);
    // Align is a plain field that triggers no new sizing, so it has to be set before the picture
    // arrives.
    image.Align = c.align;
    image.SetAutoSize(true);
    image.Picture().SetGraphic(Bitmap(60, 30));
    EXPECT_EQ(image.size(), c.expected) << static_cast<int>(c.align);
  }
  // Switching it on sizes the control to the picture it already has; an empty picture
  // leaves the size alone; without AutoSize the size stays.
  TNewImage image;
  image.resize(300, 200);
  image.Picture().SetGraphic(Bitmap(60, 30));
  EXPECT_EQ(image.size(), QSize(300, 200));
  image.SetAutoSize(true);
  EXPECT_EQ(image.size(), QSize(60, 30));
  // Auto size is still on, yet a direct resize stands, because resizeEvent doesn't apply it.
  image.resize(90, 90);
  image.Picture().Clear();
  EXPECT_EQ(image.size(), QSize(90, 90));
  // The computed size for an empty picture is zero; the control kept 90 by 90 only because
  // PictureChanged skips the resize when the picture has no width or height.
  EXPECT_EQ(image.AutoSizeFor(QSize(90, 90)), QSize(0, 0));
}

TEST(NewImage, IsOpaqueOnlyWhereAnOpaquePictureCoversIt) {
  TNewImage image;
  image.resize(105, 105);
  image.show();  // resizes reach a shown control at once
  EXPECT_FALSE(image.Opaque());  // nothing to draw
  image.Picture().SetGraphic(Bitmap(200, 200));
  EXPECT_TRUE(image.Opaque());
  image.Picture().SetGraphic(Bitmap(50, 200));
  EXPECT_FALSE(image.Opaque());  // narrower than the control
  image.SetStretch(true);
  EXPECT_TRUE(image.Opaque());
  image.SetTransparent(true);
  EXPECT_TRUE(image.GraphicTransparent());
  EXPECT_FALSE(image.Opaque());
  image.SetTransparent(false);
  // Stretch is still on and Transparent is off, so only the icon's kind can clear the flag here.
  image.Picture().SetGraphic(TGraphic::FromBytes(TGraphicKind::Icon, graphic_samples::Icon(16)));
  EXPECT_TRUE(image.GraphicTransparent());  // icons carry their own transparency
  EXPECT_FALSE(image.Opaque());
  image.SetStretch(false);
  image.Picture().SetGraphic(Bitmap(200, 200));
  // No picture or setting changes at this step, so the flag can only be renewed through
  // resizeEvent.
  image.resize(300, 300);  // the picture no longer covers it
  EXPECT_FALSE(image.Opaque());
}

TEST(NewImage, ATransparentBitmapLeavesItsCornerColourOut) {
  QImage source(4, 4, QImage::Format_RGB32);
  source.fill(Qt::red);
  // The single blue pixel differs from the red bottom-left corner, so it must survive when red is
  // left out.
  source.setPixel(1, 1, qRgb(0, 0, 255));
  QWidget parent;
  // Gives the parent a known white background, the colour expected wherever the picture lets it
  // through.
  parent.setAutoFillBackground(true);
  QPalette pal = parent.palette();
  pal.setColor(QPalette::Window, Qt::white);
  parent.setPalette(pal);
  parent.resize(40, 40);
  TNewImage image(&parent);
  image.SetStretch(true);
  image.Picture().SetGraphic(ImageToBitmapGraphic(source));
  image.setGeometry(0, 0, 40, 40);
  // Grabs the parent rather than the control, so the background behind transparent pixels is in
  // the shot. The 4 pixel image is stretched to 40, ten to one: (2, 2) falls in the red source
  // pixel (0, 0) and (15, 15) in the middle of the blue one at (1, 1).
  auto pixels = [&] {
    const QImage shot = parent.grab().toImage();
    return std::pair{QColor(shot.pixel(2, 2)), QColor(shot.pixel(15, 15))};
  };
  EXPECT_EQ(pixels(), (std::pair{QColor(Qt::red), QColor(Qt::blue)}));
  image.SetTransparent(true);
  EXPECT_EQ(pixels(), (std::pair{QColor(Qt::white), QColor(Qt::blue)}));
}

TEST(NewImage, ProgressRepaintsOnlyWithIncrementalDisplay) {
  struct Counting : TNewImage {
    int paints = 0;
    void paintEvent(QPaintEvent* e) override {
      ++paints;
      TNewImage::paintEvent(e);
    }
  } image;
  image.Picture().SetGraphic(Bitmap(20, 20));
  image.show();
  // Lets the paint caused by show happen first, so that it isn't counted later as a progress
  // repaint.
  QApplication::processEvents();
  std::vector<int> reported;
  image.OnProgress = [&](TNewImage&, int percent) { reported.push_back(percent); };
  const int before = image.paints;
  // The first two reports each lack one of the two conditions, the property and then redrawNow, so
  // neither may paint.
  image.PictureProgress(30, true);
  EXPECT_EQ(image.paints, before);
  image.IncrementalDisplay = true;
  image.PictureProgress(60, false);
  EXPECT_EQ(image.paints, before);
  image.PictureProgress(90, true);
  // No events are processed after the report, so the extra paint must have happened inside the
  // call.
  EXPECT_EQ(image.paints, before + 1);
  // The callback gets all three reports, whether or not they repainted.
  EXPECT_EQ(reported, (std::vector<int>{30, 60, 90}));
}

}  // namespace
