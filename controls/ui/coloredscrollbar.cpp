/*
 * Paints a scroll bar in palette colours and handles its mouse input. A left press finds the part
 * under the pointer and starts a loop, in which timer ticks or mouse moves repeat that part's
 * action until EndLoop finishes it. These steps go through ScrollAction, which updates the
 * position and reports to OnScroll, while SetParams and SetPosition change it silently. Painting
 * and hit testing both take their layout from GetGeometry.
 */
#include "controls/ui/coloredscrollbar.h"

#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>

#include "controls/colorpalette.h"
#include "gui/qtcanvas.h"

TColoredScrollBar::TColoredScrollBar(Qt::Orientation kind, TColorPalette& palette, QWidget* parent)
    : QWidget(parent), palette_(palette), kind_(kind) {
  // Qt does not erase the background with this attribute, so paintEvent has to cover the whole
  // widget.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setFocusPolicy(Qt::NoFocus);
  RegisterColors(palette_, ScrollBarColorDefaults());
  repeat_.setInterval(kRepeatMs);
  connect(&repeat_, &QTimer::timeout, this, [this] { RepeatStep(); });
  ApplyColorPalette();
}

QSize TColoredScrollBar::sizeHint() const {
  const int t = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  return kind_ == Qt::Horizontal ? QSize(100, t) : QSize(t, 100);
}

void TColoredScrollBar::SetColors(TColor buttonFace, TColor arrow, TColor clickFrame, TColor frame, TColor pageFace,
                                  TColor thumb) {
  ButtonFaceColor = buttonFace;
  ButtonArrowColor = arrow;
  ClickFrameColor = clickFrame;
  FrameColor = frame;
  PageFaceColor = pageFace;
  ThumbButtonColor = thumb;
  update();
}

void TColoredScrollBar::ApplyColorPalette() {
  SetColors(palette_.GetColor("滚动条按钮颜色"), palette_.GetColor("滚动条按钮箭头颜色"),
            palette_.GetColor("滚动条点击区域外框颜色"), palette_.GetColor("滚动条按钮外框颜色"),
            palette_.GetColor("滚动条翻页区颜色"), palette_.GetColor("滚动条滑块颜色"));
}

bool TColoredScrollBar::event(QEvent* e) {
  if (e->type() == static_cast<QEvent::Type>(kColorSchemeChangedEvent)) {
    ApplyColorPalette();
    return true;
  }
  // Losing the mouse or the window ends a running loop (the cancel-mode of the bar).
  if (tracking_ && (e->type() == QEvent::Hide || e->type() == QEvent::WindowDeactivate ||
                    e->type() == QEvent::UngrabMouse))
    EndLoop();
  return QWidget::event(e);
}

void TColoredScrollBar::SetParams(int position, int min, int max) {
  min_ = min;
  // An upper bound below min is raised to it, because std::clamp needs ordered bounds: (5, 10, 3)
  // gives the range 10 to 10 and position 10.
  max_ = std::max(min, max);
  position_ = std::clamp(position, min_, max_);
  update();
}

void TColoredScrollBar::SetPosition(int position) {
  position_ = std::clamp(position, min_, max_);
  update();
}

void TColoredScrollBar::SetPageSize(int page) {
  page_ = std::max(0, page);
  update();
}

// Length 200, thickness 16, range 0 to 99, page 20 and position 40 give arrows of 16, a track of
// 168, a thumb of 168 * 20 / 100 = 33 and a span of 80, so the thumb starts at 16 + 40 * 135 / 80
// = 83 and ends at 116.
TColoredScrollBar::Geometry TColoredScrollBar::GetGeometry() const {
  Geometry g;
  g.length = kind_ == Qt::Horizontal ? width() : height();
  const int thickness = kind_ == Qt::Horizontal ? height() : width();
  g.arrow = std::min(thickness, g.length / 2);
  const int track = g.length - 2 * g.arrow;
  const int range = max_ - min_;
  // Without a page size the thumb is as long as an arrow button; with one it is proportional, but
  // at least 8 pixels unless the track is shorter.
  int thumb = g.arrow;
  if (page_ > 0) thumb = std::max(8, static_cast<int>(static_cast<long long>(track) * page_ / (range + 1)));
  thumb = std::min(thumb, std::max(0, track));
  int start = g.arrow;
  const int span = page_ > 0 ? range - page_ + 1 : range;
  if (span > 0 && track > thumb)
    start += static_cast<int>(static_cast<long long>(std::clamp(position_ - min_, 0, span)) * (track - thumb) / span);
  g.thumbStart = start;
  g.thumbEnd = start + thumb;
  return g;
}

int TColoredScrollBar::HitTest(int p, bool first) {
  const Geometry g = GetGeometry();
  if (p <= g.arrow) return sb::LineUp;
  if (p < g.thumbStart) return sb::PageUp;
  if (p < g.thumbEnd) {
    // The offset is taken from the thumb's end and only at the press, so p - grab_ later gives
    // where that end should be. Pressing at 100 on a thumb ending at 116 stores -16.
    if (first) grab_ = p - g.thumbEnd;
    return sb::ThumbTrack;
  }
  return p < g.length - g.arrow ? sb::PageDown : sb::LineDown;
}

void TColoredScrollBar::ScrollAction(int part, int p) {
  int reportPos = 0;
  int code = part;
  switch (part) {
    case sb::LineUp:
    case sb::PageUp:
      if (position_ > min_) --position_;
      break;
    case sb::LineDown:
    case sb::PageDown:
      if (position_ < max_) ++position_;
      break;
    case sb::ThumbPosition:
    case sb::ThumbTrack: {
      const Geometry g = GetGeometry();
      const int d = g.arrow;
      const int t = std::max(1, g.length - 2 * d);
      long long pos;
      if (page_ == 0) {
        const int den = t - d;
        // p - grab_ is the thumb's end; taking off the arrow and the thumb, both d long, leaves
        // the way travelled. With d 16, t 168, range 0 to 100 and the end at 108, that is 100 * 76
        // / 152 = 50.
        pos = den == 0 ? min_ : min_ + static_cast<long long>(max_ - min_) * (p - grab_ - 2 * d) / den;
      } else {
        // The thumb's end stands for the end of the page. With range 0 to 99, page 20 and the
        // thumb at the track's end, this gives 99 - 20 + 1 = 80.
        pos = static_cast<long long>(max_ - min_) * (p - grab_ - d) / t + min_ - page_ + 1;
      }
      position_ = static_cast<int>(std::clamp<long long>(pos, min_, max_));
      reportPos = position_;
      break;
    }
    default:
      pressed_ = sb::EndScroll;
      code = sb::EndScroll;
      break;
  }
  if (OnScroll) OnScroll(code, reportPos);
  update();
}

void TColoredScrollBar::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) {
    QWidget::mousePressEvent(e);
    return;
  }
  if (tracking_) {  // a press during a loop ends that loop
    EndLoop();
    return;
  }
  const int p = Along(e->position().toPoint());
  lastP_ = p;
  const int part = HitTest(p, true);
  pressed_ = part;
  loopPart_ = part;
  tracking_ = true;
  ScrollAction(part, p);
  pressTime_.start();
  repeat_.start();
}

void TColoredScrollBar::RepeatStep() {
  if (!tracking_) return;
  // Only line and page parts repeat; the comparison relies on the thumb codes being numbered above
  // PageDown.
  if (pressTime_.elapsed() < kRepeatDelayMs || loopPart_ > sb::PageDown) return;
  // Paging stops once the thumb has reached the pointer, and pauses while the pointer is off the
  // pressed part.
  if (HitTest(lastP_, false) != loopPart_) return;
  ScrollAction(loopPart_, lastP_);
}

void TColoredScrollBar::mouseMoveEvent(QMouseEvent* e) {
  if (!tracking_) return;
  if (!(e->buttons() & Qt::LeftButton)) {
    EndLoop();
    return;
  }
  lastP_ = Along(e->position().toPoint());
  // A drag is held while the pointer is over an arrow. Only the coordinate along the bar counts,
  // so moving off sideways does not stop it.
  const int under = HitTest(lastP_, false);
  if (loopPart_ == sb::ThumbTrack && (under == sb::PageUp || under == sb::PageDown || under == sb::ThumbTrack))
    ScrollAction(sb::ThumbTrack, lastP_);
}

void TColoredScrollBar::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton && tracking_) {
    lastP_ = Along(e->position().toPoint());
    EndLoop();
  }
}

// QWidget would otherwise hand the double click to mousePressEvent.
void TColoredScrollBar::mouseDoubleClickEvent(QMouseEvent*) {}  // the second click is ignored

void TColoredScrollBar::EndLoop() {
  repeat_.stop();
  // Cleared before OnScroll is called, so that a handler that hides the bar does not make event()
  // end the loop a second time. A drag reports ThumbPosition first, then EndScroll.
  tracking_ = false;
  if (loopPart_ == sb::ThumbTrack) ScrollAction(sb::ThumbPosition, lastP_);
  ScrollAction(sb::EndScroll, 0);
  loopPart_ = -1;
}

void TColoredScrollBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  gui::TPainterCanvas c(painter, *this);
  const Geometry g = GetGeometry();
  const bool h = kind_ == Qt::Horizontal;
  auto part = [&](int from, int to) {
    return h ? Rect(from, 0, to, height()) : Rect(0, from, width(), to);
  };
  auto frame = [&](const TRect& r, bool clicked) {
    c.Brush.Style = TBrushStyle::Solid;
    c.Brush.Color = clicked ? ClickFrameColor : FrameColor;
    c.FrameRect(r);
  };
  auto fill = [&](const TRect& r, TColor color) {
    c.Brush.Style = TBrushStyle::Solid;
    c.Brush.Color = color;
    c.FillRect(r);
  };
  auto pageArea = [&](const TRect& r) {
    if (PatternPage) {
      c.Brush.Style = TBrushStyle::Pattern;
      c.Brush.Pattern = {0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA};
      c.Brush.Color = PageFaceColor;
      c.Brush.PatternBackColor = cl::White;
      c.FillRect(r);
      c.Brush.Style = TBrushStyle::Solid;
    } else {
      fill(r, PageFaceColor);
    }
  };
  auto arrow = [&](const TRect& b, bool first) {
    // The arrow sits in about the middle third: a 16 x 16 button at the origin gives x1 = y1 = 6
    // and x2 = y2 = 10, so the left arrow is (6,8), (10,10), (10,6).
    const int x1 = b.Left + b.Width() / 3 + 1, y1 = b.Top + b.Height() / 3 + 1;
    const int x2 = b.Left + 2 * b.Width() / 3, y2 = b.Top + 2 * b.Height() / 3;
    std::vector<TPoint> pts;
    if (h)
      pts = first ? std::vector<TPoint>{{x1, (y1 + y2) / 2}, {x2, y2}, {x2, y1}}
                  : std::vector<TPoint>{{x1, y1}, {x2, (y1 + y2) / 2}, {x1, y2}};
    else
      pts = first ? std::vector<TPoint>{{(x1 + x2) / 2, y1}, {x2, y2}, {x1, y2}}
                  : std::vector<TPoint>{{x1, y1}, {(x1 + x2) / 2, y2}, {x2, y1}};
    c.Pen.Color = ButtonArrowColor;
    c.Pen.Width = 1;
    c.Brush.Style = TBrushStyle::Solid;
    c.Brush.Color = ButtonArrowColor;
    c.Polygon(pts);
  };
  const TRect first = part(0, g.arrow);
  fill(first, ButtonFaceColor);
  arrow(first, true);
  // The frame comes after the fill, which would cover it. Page areas, unlike the buttons, are
  // framed only while pressed.
  frame(first, pressed_ == sb::LineUp);
  const TRect page1 = part(g.arrow, g.thumbStart);
  if (!page1.IsEmpty()) {
    pageArea(page1);
    if (pressed_ == sb::PageUp) frame(page1, true);
  }
  const TRect thumb = part(g.thumbStart, g.thumbEnd);
  if (!thumb.IsEmpty()) {
    fill(thumb, ThumbButtonColor);
    frame(thumb, pressed_ >= sb::ThumbPosition && pressed_ <= 7);
  }
  const TRect page2 = part(g.thumbEnd, g.length - g.arrow);
  if (!page2.IsEmpty()) {
    pageArea(page2);
    if (pressed_ == sb::PageDown) frame(page2, true);
  }
  const TRect second = part(g.length - g.arrow, g.length);
  fill(second, ButtonFaceColor);
  arrow(second, false);
  frame(second, pressed_ == sb::LineDown);
}
