#pragma once
// The data grid's in-place editor: the engine's editor with a drop-down button that opens a
// pick list (the column's strings), a lookup list (the values of a lookup field's dataset)
// or, as an ellipsis, the grid's edit-button action.

#include <QRect>
#include <functional>
#include <string>
#include <vector>

#include "base/variant.h"
#include "controls/ui/grid.h"
#include "controls/ui/popuplistbox.h"

class TKXCustomDBGrid;
class TDBGridInplaceEdit;

// The drop-down list of the editor: type-ahead as TKXPopupListbox; a mouse release closes
// it through its editor, accepting when the release lies inside the list.
class TPopupListbox : public TKXPopupListbox {
 public:
  explicit TPopupListbox(TDBGridInplaceEdit& editor);
  // Height of one item in pixels.
  int ItemHeight() const { return itemHeight_; }
  void SetItemHeight(int h) { itemHeight_ = h; }
  // The keys of the entries of a lookup list, one per entry.
  std::vector<Variant> Keys;

 protected:
  void mouseReleaseEvent(QMouseEvent* e) override;

 private:
  TDBGridInplaceEdit& editor_;
  int itemHeight_ = 11;
};

enum class TEditStyle { esSimple, esEllipsis, esPickList, esDataList };
using enum TEditStyle;

class TDBGridInplaceEdit : public TKXInplaceEdit {
 public:
  explicit TDBGridInplaceEdit(TKXCustomDBGrid& grid);
  ~TDBGridInplaceEdit() override;
  TKXCustomDBGrid& DBGrid() { return grid_; }

  void UpdateContents() override;
  void BoundsChanged() override;
  TEditStyle EditStyle() const { return style_; }
  void SetEditStyle(TEditStyle value);
  void DropDown();
  void CloseUp(bool accept);
  bool ListVisible() const { return listVisible_; }
  // The list of the present style (created on first need), nullptr for the others.
  TPopupListbox* ActiveList() const { return activeList_; }
  int ButtonWidth() const { return buttonWidth_; }
  // The button's rectangle in editor pixels (empty for the simple style).
  QRect ButtonRect() const;
  bool Pressed() const { return pressed_; }
  void SetBackColor(TColor c);
  void SetFontColor(TColor c);
  // The screen area the list must stay in (tests replace it).
  std::function<QRect()> ScreenArea;
  // Runs when a left-button release of the mouse lands on the editor (popup grid).
  std::function<void()> OnMouseRelease;

 protected:
  void paintEvent(QPaintEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void focusOutEvent(QFocusEvent* e) override;

 private:
  TPopupListbox* MakeList();
  void HandleKey(QKeyEvent* e);
  TKXCustomDBGrid& grid_;
  TPopupListbox* pickList_ = nullptr;
  TPopupListbox* lookupList_ = nullptr;
  TPopupListbox* activeList_ = nullptr;
  TEditStyle style_ = esSimple;
  int buttonWidth_ = 16;
  bool listVisible_ = false;
  bool tracking_ = false;
  bool pressed_ = false;
};
