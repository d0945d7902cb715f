#pragma once
// The compact control that edits one line format of a report cell: a pen-style list, a
// pen-width list (tenths of a millimetre) and a colour button, each drawing its own items.

#include <QComboBox>
#include <QFrame>
#include <functional>

#include "report/resource.h"

class TColorSpeedButton;

namespace gui {

// A drop-down list of fixed-height items that the control draws itself: every item on
// white in a 1-pixel frame, blue when it is the selected one.
class TOwnerDrawComboBox : public QComboBox {
 public:
  explicit TOwnerDrawComboBox(QWidget* parent = nullptr);
  // Draws item index (its sample) into rect; the frame is drawn already.
  virtual void DrawItem(QPainter& painter, const QRect& rect, int index) const = 0;
};

// Pen styles by their numbers in a line record: the items are clear (5), solid (0), dash
// (1), dot (2), dash-dot (3) and dash-dot-dot (4), in this order.
class TLinePenStyleComboBox : public TOwnerDrawComboBox {
 public:
  explicit TLinePenStyleComboBox(QWidget* parent = nullptr);
  // The chosen style; with nothing chosen the solid item is chosen first.
  int PenStyle();
  // Chooses the item of the style, the solid item for an unknown style.
  void SetPenStyle(int style);
  void DrawItem(QPainter& painter, const QRect& rect, int index) const override;
};

// Pen widths: "0.1毫米" 1, "0.3毫米" 3, "0.5毫米" 5, "0.7毫米" 7, "  1毫米" 10. Only a solid
// line has a width to choose; for any other style the list is disabled at 0.1 mm.
class TLinePenWidthComboBox : public TOwnerDrawComboBox {
 public:
  explicit TLinePenWidthComboBox(QWidget* parent = nullptr);
  // The chosen width; with nothing chosen the first item is chosen first.
  int PenWidth();
  // Chooses the item of the width, the first item for an unknown width.
  void SetPenWidth(int width);
  int PenStyle() const { return penStyle_; }
  void SetPenStyle(int style);
  TColor LineColor() const { return lineColor_; }
  // A white line on a white list turns the list navy with white text, so the samples show.
  void SetLineColor(TColor color);
  void DrawItem(QPainter& painter, const QRect& rect, int index) const override;

 private:
  int penStyle_ = 0;
  TColor lineColor_ = cl::Black;
};

class TLineFormatPanel : public QFrame {
 public:
  // A black solid line 0.3 mm wide.
  explicit TLineFormatPanel(QWidget* parent = nullptr);
  const TLineFormatRecord& LineFormat() const { return line_; }
  // Shows another line (no change event).
  void SetLineFormat(const TLineFormatRecord& line);
  // Fired after the user changed the line.
  std::function<void()> OnChange;

  TLinePenStyleComboBox* StyleBox() const { return style_; }
  TLinePenWidthComboBox* WidthBox() const { return width_; }
  TColorSpeedButton* ColorButton() const { return color_; }

  // What the user's choices do (the controls' own events call them).
  void StyleChosen();
  void WidthChosen();
  void ColorChosen();

 protected:
  void resizeEvent(QResizeEvent* e) override;
  void showEvent(QShowEvent* e) override;

 private:
  void Refresh();
  TLineFormatRecord line_;
  int updating_ = 0;
  TLinePenStyleComboBox* style_;
  TLinePenWidthComboBox* width_;
  TColorSpeedButton* color_;
};

}  // namespace gui
