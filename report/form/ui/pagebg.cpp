/*
 * Draws a page with a thin border and a drop shadow on a coloured margin, and passes keyboard
 * focus on to the control around it. TPageBackGround fills the page white and then calls the base
 * Paint, which adds margin, shadow and border and runs OnPaint last, on top of them.
 */
#include "report/form/ui/pagebg.h"

#include <QAbstractScrollArea>
#include <QFocusEvent>
#include <QMouseEvent>
#include <QPainter>

#include "gui/qtcanvas.h"

namespace {

// The control that takes the focus in place of the page: its parent, or the scroll box
// whose viewport the parent is.
QWidget* FocusTarget(QWidget* page) {
  QWidget* p = page->parentWidget();
  if (!p) return nullptr;
  if (auto* area = qobject_cast<QAbstractScrollArea*>(p->parentWidget()); area && area->viewport() == p) return area;
  return p;
}

}  // namespace

TCustomPageBackground::TCustomPageBackground(QWidget* parent) : QWidget(parent) {
  // Other controls (the page image, the in-place editor) live on the page.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void TCustomPageBackground::SetColor(TColor color) {
  if (color == color_) return;
  color_ = color;
  update();
}

// Leaves 20 pixels at the right and bottom for margin: a 220 by 320 widget has a page of 200 by
// 300.
TRect TCustomPageBackground::PageRect() const { return Rect(0, 0, width() - 20, height() - 20); }

void TCustomPageBackground::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  gui::TPainterCanvas canvas(painter, *this);
  Paint(canvas);
}

void TCustomPageBackground::Paint(TCanvas& canvas) {
  const TRect p = PageRect();
  const int l = p.Left, t = p.Top, r = p.Right, b = p.Bottom;
  canvas.Pen.Color = cl::Black;
  canvas.Pen.Style = TPenStyle::Solid;
  canvas.Pen.Width = 1;
  canvas.Brush.Style = TBrushStyle::Solid;
  canvas.Brush.Color = color_;
  // For that page the margin strips start at x 197 and y 297, and the shadow then covers them up
  // to 200 and 300. It begins 3 pixels down and 3 in, so those corners keep the margin colour and
  // the shadow looks offset. The border runs at 196 and 296, just inside it.
  canvas.FillRect(Rect(r - 3, t, r + 20, b + 20));
  canvas.FillRect(Rect(l, b - 3, r + 20, b + 20));
  canvas.Brush.Color = cl::Black;
  canvas.FillRect(Rect(r - 3, t + 3, r, b));
  canvas.FillRect(Rect(l + 3, b - 3, r, b));
  canvas.MoveTo(l, t);
  canvas.LineTo(r - 4, t);
  canvas.LineTo(r - 4, b - 4);
  canvas.LineTo(l, b - 4);
  canvas.LineTo(l, t);
  if (OnPaint) OnPaint(this);
}

TPageBackGround::TPageBackGround(QWidget* parent) : TCustomPageBackground(parent) {
  setFocusPolicy(Qt::ClickFocus);
}

void TPageBackGround::Paint(TCanvas& canvas) {
  const TRect p = PageRect();
  canvas.Brush.Style = TBrushStyle::Solid;
  canvas.Brush.Color = cl::White;
  canvas.Pen.Color = cl::Black;
  // Has to precede the base Paint, or the white would cover the shadow and border.
  canvas.FillRect(p);
  TCustomPageBackground::Paint(canvas);
}

void TPageBackGround::focusInEvent(QFocusEvent* e) {
  TCustomPageBackground::focusInEvent(e);
  // Without a parent there is no target, and the page keeps the focus.
  if (QWidget* p = FocusTarget(this)) p->setFocus(Qt::OtherFocusReason);
}

void TPageBackGround::mousePressEvent(QMouseEvent* e) {
  TCustomPageBackground::mousePressEvent(e);
  if (QWidget* p = FocusTarget(this)) p->setFocus(Qt::MouseFocusReason);
}
