#pragma once
// Tool-bar controls for text attributes: a colour button that drops down a 4 x 4 colour
// grid, and a font picker (face, size with the Chinese size names, bold, italic,
// underline, colour) that holds one report font record and reports each change with the
// parts that changed.

#include <QComboBox>
#include <QImage>
#include <QPointer>
#include <QToolButton>
#include <QWidget>
#include <functional>

#include "base/fontrecord.h"

class TColorPopupWindow;

class TColorSpeedButton : public QToolButton {
 public:
  explicit TColorSpeedButton(QWidget* parent = nullptr);
  const QImage& Bitmap() const { return bitmap_; }
  void SetBitmap(const QImage& picture);
  TColor ShowColor() const { return showColor_; }
  void SetShowColor(TColor color);
  std::function<void()> OnColorChange;
  // Opens the colour pop-up below the button (or above it in the lower half of the screen).
  void OpenPopup();
  TColorPopupWindow* Popup() { return popup_; }
  // Where the pop-up goes for a button at buttonRect (screen pixels) on a screen.
  static QRect PopupPlacement(const QRect& buttonRect, const QRect& screen);
  // The 20 x 20 glyph.
  QImage Glyph() const;

 private:
  void Redraw();
  QImage bitmap_;
  TColor showColor_ = cl::Black;
  QPointer<TColorPopupWindow> popup_;
};

// The 16 colours of the pop-up grid, row by row.
const std::array<TColor, 16>& PopupColors();

class TColorPopupWindow : public QWidget {
 public:
  explicit TColorPopupWindow(TColorSpeedButton& button);
  // Picks the colour of grid cell index (0..15) as a click does.
  void ChooseColor(int index);

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* e) override;

 private:
  TColorSpeedButton& button_;
};

// A list of the font picker. It knows whether the key it is handling only browses the
// closed list (the arrows and page keys step through it, applying each entry), hands
// Enter to its owner, and drops down as wide as its widest entry.
class TPickerBox : public QComboBox {
 public:
  explicit TPickerBox(QWidget* parent = nullptr);
  bool Browsing() const { return browsing_; }
  std::function<void()> OnEnter;
  void showPopup() override;

 protected:
  void keyPressEvent(QKeyEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;

 private:
  bool browsing_ = false;
};

// Parts of the font that a change touched.
using TFontChangeItems = unsigned;
namespace fci {
constexpr TFontChangeItems Name = 1, Size = 2, Style = 4, Color = 8;
}

class TFontPicker : public QWidget {
 public:
  explicit TFontPicker(QWidget* parent = nullptr);
  const TFontRecord& FontRecord() const { return record_; }
  // Takes the record when colour, size, face or style differ (not the charset alone); no
  // change event.
  void SetFontRecord(const TFontRecord& record);
  TFontChangeItems ChangeItems() const { return changeItems_; }
  std::function<void(TFontPicker&)> OnChange;
  // The person is done with a choice: a name or size taken from a list (by the mouse or
  // Enter) or typed with Enter, a style button, a colour. Not while the arrows only step
  // through a closed list. The owner gives the focus back to its text here.
  std::function<void(TFontPicker&)> OnChosen;

  QComboBox& NameBox() { return *name_; }
  QComboBox& SizeBox() { return *size_; }
  QToolButton& BoldButton() { return *bold_; }
  QToolButton& ItalicButton() { return *italic_; }
  QToolButton& UnderlineButton() { return *underline_; }
  TColorSpeedButton& ColorButton() { return *color_; }

  // What the user does (also what the controls' signals run). SizeChosen is false for a
  // typed size it refused.
  void NameChosen();
  bool SizeChosen(bool fromList);
  void StyleClicked();
  void ColorChanged();

  // The size table: name and points, in list order.
  static const std::vector<std::pair<const char*, int>>& SizeTable();

  // The picker is as wide as its controls need (the colour button's right edge and a
  // margin of 5), so a tool bar gives it that room.
  int PreferredWidth() const;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void showEvent(QShowEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  void FillLists();
  void Refresh();
  void Change(TFontChangeItems items);
  void Chosen();

  TFontRecord record_;
  int lock_ = 0;
  bool filled_ = false;
  TFontChangeItems changeItems_ = 0;
  TPickerBox* name_;
  TPickerBox* size_;
  QToolButton* bold_;
  QToolButton* italic_;
  QToolButton* underline_;
  TColorSpeedButton* color_;
};
