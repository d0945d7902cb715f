#pragma once
// A sheet of paper lying on the desk: a framed page with a three-pixel black shadow at its
// right and bottom edges, inside a 20-pixel margin of the control's own colour.
//
// TCustomPageBackground paints the margins, the shadow and the frame; the page itself is
// left to its descendant (the electronic form draws its page image there). TPageBackGround
// fills the page white and never keeps the focus: a click or focus passes to its parent
// (the scroll box), so wheel and scroll keys act on the box.

#include <QWidget>
#include <functional>

#include "base/canvas.h"

class TCustomPageBackground : public QWidget {
 public:
  explicit TCustomPageBackground(QWidget* parent = nullptr);

  TColor Color() const { return color_; }
  // Repaints; the margins take the colour.
  void SetColor(TColor color);
  // Fired at the end of painting.
  std::function<void(TCustomPageBackground* sender)> OnPaint;

  // The page rectangle (client rectangle with right and bottom reduced by 20), as the
  // painting uses it.
  TRect PageRect() const;

 protected:
  void paintEvent(QPaintEvent* e) override;
  // Margins, shadow and frame onto a canvas in pixels of the client area.
  virtual void Paint(TCanvas& canvas);

 private:
  TColor color_ = cl::BtnFace;
};

class TPageBackGround : public TCustomPageBackground {
 public:
  explicit TPageBackGround(QWidget* parent = nullptr);

 protected:
  void Paint(TCanvas& canvas) override;
  void focusInEvent(QFocusEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
};
