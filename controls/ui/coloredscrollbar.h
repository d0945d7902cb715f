#pragma once
// A scroll bar that paints every part in colours of the colour scheme and runs its own
// mouse handling. It reports every action to its owner as a scroll code and a position,
// as a standard scroll bar reports to its parent:
//   0 line up/left, 1 line down/right, 2 page up/left, 3 page down/right,
//   4 thumb position, 5 thumb track, 8 end of scroll.

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>
#include <functional>

#include "base/color.h"

class TColorPalette;

namespace sb {
constexpr int LineUp = 0, LineDown = 1, PageUp = 2, PageDown = 3, ThumbPosition = 4, ThumbTrack = 5,
              EndScroll = 8;
}  // namespace sb

// The event that tells recolourable controls to read the colour scheme again.
constexpr int kColorSchemeChangedEvent = 1000 + 0x13FF;

class TColoredScrollBar : public QWidget {
 public:
  TColoredScrollBar(Qt::Orientation kind, TColorPalette& palette, QWidget* parent = nullptr);

  Qt::Orientation Kind() const { return kind_; }
  int Min() const { return min_; }
  int Max() const { return max_; }
  int Position() const { return position_; }
  int PageSize() const { return page_; }
  // Position, range and page as the platform's calls set them; each repaints.
  void SetParams(int position, int min, int max);
  void SetPosition(int position);
  void SetPageSize(int page);

  TColor ButtonFaceColor = cl::BtnFace;
  TColor ButtonArrowColor = cl::Black;
  TColor ClickFrameColor = 0x00808080;
  TColor FrameColor = 0;
  TColor PageFaceColor = cl::BtnFace;
  TColor ThumbButtonColor = cl::BtnFace;
  bool PatternPage = true;
  void SetColors(TColor buttonFace, TColor arrow, TColor clickFrame, TColor frame, TColor pageFace, TColor thumb);

  // Reads the six colours from the scheme and repaints.
  void ApplyColorPalette();

  // Receives every scroll action: code and position.
  std::function<void(int code, int position)> OnScroll;

  int PressedPart() const { return pressed_; }
  bool Tracking() const { return tracking_; }

  // Geometry along the bar: arrow length and the thumb's start and end offsets.
  struct Geometry {
    int length = 0;
    int arrow = 0;
    int thumbStart = 0;
    int thumbEnd = 0;
  };
  Geometry GetGeometry() const;
  // The part at offset p along the bar; first remembers the thumb grab offset.
  int HitTest(int p, bool first);
  // The auto-repeat timing (the first repeat waits this long; then one step every
  // repeatMs).
  static constexpr int kRepeatDelayMs = 300;
  static constexpr int kRepeatMs = 50;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  bool event(QEvent* e) override;
  QSize sizeHint() const override;

 private:
  void ScrollAction(int part, int p);
  void EndLoop();
  void RepeatStep();
  int Along(const QPoint& pt) const { return kind_ == Qt::Horizontal ? pt.x() : pt.y(); }

  TColorPalette& palette_;
  Qt::Orientation kind_;
  int min_ = 0;
  int max_ = 100;
  int position_ = 0;
  int page_ = 0;
  int pressed_ = -1;
  bool tracking_ = false;
  int loopPart_ = -1;
  int grab_ = 0;
  int lastP_ = 0;
  QTimer repeat_;
  QElapsedTimer pressTime_;
};
