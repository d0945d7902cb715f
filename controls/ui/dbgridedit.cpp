/*
 * Runs the editor for the grid's selected column: a text box that may carry a button at one side,
 * with a popup list to pick values from. UpdateContents chooses a style from the column and its
 * field and hands it to SetEditStyle, which makes the list when first needed and points
 * activeList_ at it. A button press or Alt with an arrow key then opens the list in DropDown;
 * CloseUp hides it and, if accepted, writes the choice to the dataset. The mouse, key and paint
 * handlers share style_, activeList_ and listVisible_, while tracking_ and pressed_ follow a
 * button press in progress.
 */
#include "controls/ui/dbgridedit.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>
#include <QStyle>
#include <QStyleOption>
#include <algorithm>

#include "controls/ui/dbedits.h"
#include "controls/ui/dbgrid.h"
#include "gui/qtcanvas.h"

// ============================================================================ list

TPopupListbox::TPopupListbox(TDBGridInplaceEdit& editor) : TKXPopupListbox(&editor), editor_(editor) {
  // A tool tip window normally opens without being activated, so the editor keeps the focus;
  // losing it would close the list again through focusOutEvent.
  setWindowFlags(Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  setUniformItemSizes(true);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  hide();
}

// The base class handles the release first, so its work on the current item is done before CloseUp
// reads it. Letting go outside the list closes it without a choice.
void TPopupListbox::mouseReleaseEvent(QMouseEvent* e) {
  TKXPopupListbox::mouseReleaseEvent(e);
  const QPoint p = e->position().toPoint();
  editor_.CloseUp(p.x() >= 0 && p.x() < width() && p.y() >= 0 && p.y() < height());
}

// ============================================================================ editor

TDBGridInplaceEdit::TDBGridInplaceEdit(TKXCustomDBGrid& grid) : TKXInplaceEdit(grid), grid_(grid) {
  buttonWidth_ = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  ScreenArea = [this] {
    QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
    return s ? s->geometry() : QRect(0, 0, 1024, 768);
  };
}

TDBGridInplaceEdit::~TDBGridInplaceEdit() = default;

void TDBGridInplaceEdit::SetBackColor(TColor c) {
  QPalette p = palette();
  p.setColor(QPalette::Base, gui::ToQColor(c));
  setPalette(p);
}

void TDBGridInplaceEdit::SetFontColor(TColor c) {
  QPalette p = palette();
  p.setColor(QPalette::Text, gui::ToQColor(c));
  setPalette(p);
}

TPopupListbox* TDBGridInplaceEdit::MakeList() {
  auto* list = new TPopupListbox(*this);
  const QFontMetrics fm(font());
  list->SetItemHeight(std::max(11, fm.height() + 2));
  return list;
}

// Each list is made on first use and kept for later cells. activeList_ is null for the simple and
// ellipsis styles, which stops DropDown and CloseUp. BoundsChanged must follow the new style_, as
// it sets the margins by it.
void TDBGridInplaceEdit::SetEditStyle(TEditStyle value) {
  if (value == esPickList && !pickList_) pickList_ = MakeList();
  if (value == esDataList && !lookupList_) lookupList_ = MakeList();
  style_ = value;
  activeList_ = value == esPickList ? pickList_ : value == esDataList ? lookupList_ : nullptr;
  TKXColumn* c = grid_.SelectedColumn();
  setReadOnly(c && c->ReadOnly());
  BoundsChanged();
  update();
}

void TDBGridInplaceEdit::UpdateContents() {
  if (grid_.Columns().Count() == 0) return;
  TKXColumn* c = grid_.SelectedColumn();
  TEditStyle style = esSimple;
  if (c) {
    TField* f = c->Field();
    if (c->ButtonStyle == cbsEllipsis) {
      style = esEllipsis;
    } else if (c->ButtonStyle == cbsNone || !f) {
      style = esSimple;
    } else if (f->Lookup() && f->KeyFields().find(';') == std::string::npos) {
      // The choice is written to this one master field, so a key of several fields, parted by ';',
      // does not come here. A master that cannot be changed leaves the plain editor.
      TDataSet* ds = grid_.DataLink().DataSet();
      TField* master = ds ? ds->FieldByName(f->KeyFields()) : nullptr;
      const bool readOnlySet = (c->AssignedValues() & cvf::ReadOnly) && c->ReadOnly();
      if (master && master->CanModify() && !readOnlySet && !grid_.ReadOnly() && grid_.DataLink().Active() &&
          !grid_.DataLink().ReadOnly())
        style = esDataList;
    } else if (c->HasPickList() && !c->ReadOnly()) {
      style = esPickList;
    } else if (f->DataType() == ftReference || f->DataType() == ftDataSet) {
      style = esEllipsis;
    }
  }
  SetEditStyle(style);
  TKXInplaceEdit::UpdateContents();
  if (c) setFont(gui::ToQFont(TDevFont{c->Font().Name, c->Font().Charset, static_cast<double>(c->Font().Height),
                                       c->Font().Style, 0},
                              logicalDpiY()));
}

QRect TDBGridInplaceEdit::ButtonRect() const {
  if (style_ == esSimple) return {};
  if (layoutDirection() == Qt::RightToLeft) return QRect(0, 0, buttonWidth_, height());
  return QRect(width() - buttonWidth_, 0, buttonWidth_, height());
}

void TDBGridInplaceEdit::BoundsChanged() {
  // Keeps the text from running under the button: with a button 16 wide the margin on its side is
  // 18.
  const int button = style_ == esSimple ? 0 : buttonWidth_;
  if (layoutDirection() == Qt::RightToLeft)
    setTextMargins(2 + button, 2, 2, 0);
  else
    setTextMargins(2, 2, 2 + button, 0);
}

void TDBGridInplaceEdit::DropDown() {
  if (listVisible_ || !activeList_) return;
  TKXColumn* c = grid_.SelectedColumn();
  TField* f = c ? c->Field() : nullptr;
  if (!c || !f) return;
  TPopupListbox& list = *activeList_;
  list.clear();
  list.Keys.clear();
  list.setFont(font());
  list.setPalette(palette());
  std::vector<std::string> items;
  int selected = -1;
  if (style_ == esDataList) {
    TDataSet* lookup = f->LookupDataSet();
    if (lookup && lookup->Active()) {
      TDataSet* ds = grid_.DataLink().DataSet();
      const Variant current = ds ? ds->FieldValues(f->KeyFields()) : Variant::Null();
      // The loop below moves the lookup dataset, so its place is kept and bound controls are held
      // still meanwhile.
      TBookmark keep = lookup->Bookmark();
      lookup->DisableControls();
      try {
        for (lookup->First(); !lookup->Eof(); lookup->Next()) {
          const Variant key = lookup->FieldValues(f->LookupKeyFields());
          // items.size() is the row about to be added. Rows in items and Keys must match, because
          // CloseUp finds the key by row; a missing result field therefore still adds an empty
          // line. Of duplicate keys the last is selected.
          if (VariantsEqual(key, current)) selected = static_cast<int>(items.size());
          list.Keys.push_back(key);
          TField* result = lookup->FindField(f->LookupResultField());
          items.push_back(result ? result->DisplayText() : std::string());
        }
      } catch (...) {
        // A catch block, not a guard: enabling the controls again refreshes them and may
        // fail.
        lookup->EnableControls();
        throw;
      }
      // Moves back before the controls are enabled, so that they do not refresh at the end of the
      // dataset.
      if (!keep.empty() && lookup->BookmarkValid(keep)) lookup->GotoBookmark(keep);
      lookup->EnableControls();
    }
  } else {
    items = c->PickList();
    // A null field selects nothing, even where the list holds an empty entry.
    if (!f->IsNull()) {
      const std::string text = f->Text();
      for (std::size_t i = 0; i < items.size(); ++i)
        if (items[i] == text) {
          selected = static_cast<int>(i);
          break;
        }
    }
  }
  int widest = 0;
  const QFontMetrics fm(list.font());
  for (const auto& s : items) {
    auto* item = new QListWidgetItem(QString::fromStdString(s), &list);
    item->setSizeHint(QSize(0, list.ItemHeight()));
    widest = std::max(widest, fm.horizontalAdvance(QString::fromStdString(s)) + 8);
  }
  if (selected >= 0) list.setCurrentRow(selected);
  const int rows = std::min(static_cast<int>(items.size()), static_cast<int>(c->DropDownRows));
  const int h = rows * list.ItemHeight() + 4;
  const int w = std::max(width(), widest);
  QPoint p = mapToGlobal(QPoint(0, height()));
  const QRect screenArea = ScreenArea();
  // bottom() is the last row inside the screen, hence the + 1. On a screen 768 high, a list of 123
  // under an editor ending at 700 would reach 823, so it goes above the editor: with the top at
  // 680 it starts at 557.
  if (p.y() + h > screenArea.bottom() + 1) p.setY(mapToGlobal(QPoint(0, 0)).y() - h);
  list.setGeometry(p.x(), p.y(), w, h);
  list.show();
  listVisible_ = true;
  update();
  setFocus();
}

// The choice is read before the list is hidden, and listVisible_ is cleared before the field is
// written, so a call that comes back during the write returns at once.
void TDBGridInplaceEdit::CloseUp(bool accept) {
  if (!listVisible_ || !activeList_) return;
  TPopupListbox& list = *activeList_;
  if (QWidget* g = QWidget::mouseGrabber()) g->releaseMouse();
  const int row = list.currentRow();
  const bool chosen = row >= 0 && list.currentItem() && list.currentItem()->isSelected();
  const std::string text = chosen ? list.currentItem()->text().toStdString() : std::string();
  // Keys is filled for lookup lists alone; a pick list gets Null here and uses the text.
  const Variant key = chosen && row < static_cast<int>(list.Keys.size()) ? list.Keys[static_cast<std::size_t>(row)]
                                                                         : Variant::Null();
  list.hide();
  listVisible_ = false;
  update();
  if (!accept) return;
  TKXColumn* c = grid_.SelectedColumn();
  TField* f = c ? c->Field() : nullptr;
  if (!f) return;
  if (style_ == esDataList) {
    TDataSet* ds = grid_.DataLink().DataSet();
    TField* master = ds ? ds->FindField(f->KeyFields()) : nullptr;
    // A lookup choice changes the master field, not the lookup field of the column, and the
    // dataset is put into edit state before the value is set.
    if (chosen && master && master->CanModify()) {
      ds->Edit();
      master->SetValue(key);
    }
  } else if (chosen && grid_.CanEditModify()) {
    f->SetText(text);
  }
}

void TDBGridInplaceEdit::paintEvent(QPaintEvent* e) {
  TKXInplaceEdit::paintEvent(e);
  const QRect r = ButtonRect();
  if (r.isEmpty()) return;
  QPainter p(this);
  p.fillRect(r, palette().button());
  if (style_ == esEllipsis) {
    if (!pressed_) {
      p.setPen(palette().light().color());
      p.drawLine(r.topLeft(), r.topRight());
      p.drawLine(r.topLeft(), r.bottomLeft());
      p.setPen(palette().dark().color());
      p.drawLine(r.bottomLeft(), r.bottomRight());
      p.drawLine(r.topRight(), r.bottomRight());
    }
    // Three square dots: with a button 16 wide each is 2 pixels, starting 3, 7 and 11 from its
    // left. A pressed button shifts them one pixel right and down.
    const int side = std::max(1, buttonWidth_ / 8);
    const int shift = pressed_ ? 1 : 0;
    const int cx = r.left() + r.width() / 2 - side / 2 + shift;
    const int cy = r.top() + r.height() / 2 - side / 2 + shift;
    for (int k = -1; k <= 1; ++k) p.fillRect(cx + k * 2 * side, cy, side, side, Qt::black);
  } else {
    QStyleOption opt;
    opt.initFrom(this);
    opt.rect = r.adjusted(2, 2, -2, -2);
    if (!activeList_) opt.state &= ~QStyle::State_Enabled;
    if (pressed_) opt.state |= QStyle::State_Sunken;
    style()->drawPrimitive(QStyle::PE_IndicatorArrowDown, &opt, &p, this);
  }
}

// Qt does not support exceptions leaving an event handler, so errors raised by a key are reported
// through the grid here.
void TDBGridInplaceEdit::keyPressEvent(QKeyEvent* e) {
  try {
    HandleKey(e);
  } catch (const std::exception& ex) {
    grid_.ReportError(ex.what());
  }
}

// The order matters: keys that open or close the list come first, then an open list takes the
// rest, and only after that are characters and the ellipsis shortcut tried.
void TDBGridInplaceEdit::HandleKey(QKeyEvent* e) {
  const Qt::KeyboardModifiers m = e->modifiers();
  const int key = e->key();
  if (style_ == esPickList || style_ == esDataList) {
    const bool enter = key == Qt::Key_Return || key == Qt::Key_Enter;
    if ((enter || key == Qt::Key_Escape) && listVisible_ && !(m & Qt::AltModifier)) {
      CloseUp(enter);
      e->accept();
      return;
    }
    if ((m & Qt::AltModifier) && (key == Qt::Key_Up || key == Qt::Key_Down)) {
      if (listVisible_)
        CloseUp(true);
      else
        DropDown();
      e->accept();
      return;
    }
    if (listVisible_ && activeList_) {
      QApplication::sendEvent(activeList_, e);
      return;
    }
  }
  const QString t = e->text();
  // Control characters such as Backspace, which arrives as 8, skip the grid and go on to the base
  // class, as does a character for which EditorKeyPress returns false.
  if (!t.isEmpty() && t.at(0).unicode() >= 32 && t.at(0).unicode() != 127 && !IsCommandCharacter(*e) &&
      grid_.EditorKeyPress(t)) {
    e->accept();
    return;
  }
  if (style_ == esEllipsis && (key == Qt::Key_Return || key == Qt::Key_Enter) && (m & Qt::ControlModifier)) {
    grid_.EditButtonClick();
    e->accept();
    return;
  }
  TKXInplaceEdit::keyPressEvent(e);
}

void TDBGridInplaceEdit::mousePressEvent(QMouseEvent* e) {
  const QPoint p = e->position().toPoint();
  if (e->button() == Qt::LeftButton && style_ != esSimple && ButtonRect().contains(p)) {
    if (listVisible_) {
      CloseUp(false);
    } else {
      // Tracking lets mouseMoveEvent follow the held pointer off the button or into the list just
      // opened.
      tracking_ = true;
      pressed_ = true;
      update();
      if (activeList_) DropDown();
    }
    e->accept();
    return;
  }
  TKXInplaceEdit::mousePressEvent(e);
}

void TDBGridInplaceEdit::mouseMoveEvent(QMouseEvent* e) {
  if (tracking_) {
    const QPoint p = e->position().toPoint();
    const bool inside = ButtonRect().contains(p);
    if (inside != pressed_) {
      pressed_ = inside;
      update();
    }
    if (listVisible_ && activeList_) {
      const QPoint g = mapToGlobal(p);
      // Dragging from the button into the list makes the item under the pointer current and ends
      // the tracking. itemAt() expects viewport coordinates, hence the second mapping.
      if (activeList_->geometry().contains(g)) {
        tracking_ = false;
        const QPoint lp = activeList_->viewport()->mapFromGlobal(g);
        if (QListWidgetItem* item = activeList_->itemAt(lp)) activeList_->setCurrentItem(item);
      }
    }
    return;
  }
  TKXInplaceEdit::mouseMoveEvent(e);
}

void TDBGridInplaceEdit::mouseReleaseEvent(QMouseEvent* e) {
  // Kept because the flag is cleared before the click is judged. Dragging off the button has
  // already cleared pressed_, so letting go there is no click.
  const bool wasPressed = pressed_;
  tracking_ = false;
  if (pressed_) {
    pressed_ = false;
    update();
  }
  if (e->button() == Qt::LeftButton && wasPressed && style_ == esEllipsis) {
    grid_.EditButtonClick();
    e->accept();
    return;
  }
  TKXInplaceEdit::mouseReleaseEvent(e);
  if (e->button() == Qt::LeftButton && OnMouseRelease) OnMouseRelease();
}

void TDBGridInplaceEdit::mouseDoubleClickEvent(QMouseEvent* e) {
  // A double click on the button stops here, so the base class does not take it for one in the
  // text.
  if (style_ != esSimple && ButtonRect().contains(e->position().toPoint())) return;
  TKXInplaceEdit::mouseDoubleClickEvent(e);
}

void TDBGridInplaceEdit::focusOutEvent(QFocusEvent* e) {
  // Losing the focus drops an open list without taking its item.
  CloseUp(false);
  tracking_ = false;
  TKXInplaceEdit::focusOutEvent(e);
}
