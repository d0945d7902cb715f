/*
 * Edits a font record through a name box, a size box, three style toggles and a colour button with
 * a drop-down palette of 16 colours. The record is the master copy: a user action writes to it,
 * then Change redraws the widgets from it and calls OnChange. OnChosen follows only when the
 * choice is final, so stepping through a list with the keys or the wheel changes the font without
 * ending the selection. While lock_ is above zero the edit handlers return at once, which keeps
 * the picker's own updates from being taken for edits. The font list is read on the first show or
 * refresh.
 */
#include "controls/ui/fontpicker.h"

#include <QAbstractItemView>
#include <QFontDatabase>
#include <QFontDialog>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>

#include "base/textcodec.h"
#include "gui/qtcanvas.h"

// ---- colour button ----

const std::array<TColor, 16>& PopupColors() {
  // Palette order is row by row, four to a row, for painting and hit testing alike: index 9, Red,
  // sits in row 2, column 1, counting from 0.
  static const std::array<TColor, 16> colors = {cl::Black, cl::Maroon, cl::Green,  cl::Olive,
                                                cl::Navy,  cl::Purple, cl::Teal,   cl::Gray,
                                                cl::Silver, cl::Red,   cl::Lime,   cl::Yellow,
                                                cl::Blue,  cl::Fuchsia, cl::Aqua,  cl::White};
  return colors;
}

TColorSpeedButton::TColorSpeedButton(QWidget* parent) : QToolButton(parent) {
  setAutoRaise(true);
  setCheckable(true);
  setIconSize(QSize(20, 20));
  connect(this, &QToolButton::clicked, this, [this] { OpenPopup(); });
  Redraw();
}

void TColorSpeedButton::SetBitmap(const QImage& picture) {
  bitmap_ = picture;
  Redraw();
}

void TColorSpeedButton::SetShowColor(TColor color) {
  if (color == showColor_) return;
  showColor_ = color;
  Redraw();
}

QImage TColorSpeedButton::Glyph() const {
  QImage g(20, 20, QImage::Format_ARGB32);
  g.fill(Qt::transparent);
  QPainter p(&g);
  // Centred across the 20 pixels, so a picture 12 wide starts at x 4. One 11 high ends at y 13,
  // just above the colour bar at y 15.
  if (!bitmap_.isNull()) p.drawImage((20 - bitmap_.width()) / 2, 3, bitmap_);
  p.fillRect(QRect(2, 15, 17, 3), gui::ToQColor(showColor_));
  // A bar in the button-face colour would vanish against the button, so it gets a black frame. A
  // one-pixel pen covers one pixel more than the rectangle's size, so 16 by 2 outlines exactly the
  // 17 by 3 bar.
  p.setPen(showColor_ == cl::BtnFace ? QColor(Qt::black) : gui::ToQColor(showColor_));
  p.drawRect(QRect(2, 15, 16, 2));
  return g;
}

void TColorSpeedButton::Redraw() { setIcon(QIcon(QPixmap::fromImage(Glyph()))); }

// Opens below a button whose bottom edge is in the upper half of the screen, otherwise above it.
// On a 1024 by 768 screen at the origin, a button with left 950 and top 700 gives x = 1023 - 105 =
// 918 and y = 700 - 101 = 599.
QRect TColorSpeedButton::PopupPlacement(const QRect& b, const QRect& screen) {
  int x = b.left();
  if (x + 100 > screen.right()) x = screen.right() - 105;
  if (x < 0) x = 0;
  const int y = b.bottom() < screen.top() + screen.height() / 2 ? b.bottom() + 1 : b.top() - 101;
  return QRect(x, y, 100, 100);
}

void TColorSpeedButton::OpenPopup() {
  if (popup_) popup_->deleteLater();
  // The click has already toggled this checkable button, so the state is forced to pressed. A
  // colour choice or a press outside the palette releases it.
  setChecked(true);
  popup_ = new TColorPopupWindow(*this);
  const QRect b(mapToGlobal(QPoint(0, 0)), size());
  const QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
  popup_->setGeometry(PopupPlacement(b, s ? s->geometry() : QRect(0, 0, 1024, 768)));
  popup_->show();
}

// The window has no parent and deletes itself on close. It keeps a reference to the button, which
// must therefore outlive it.
TColorPopupWindow::TColorPopupWindow(TColorSpeedButton& button)
    : QWidget(nullptr, Qt::Popup | Qt::FramelessWindowHint), button_(button) {
  setAttribute(Qt::WA_DeleteOnClose);
  setAttribute(Qt::WA_ShowWithoutActivating);
  resize(100, 100);
}

void TColorPopupWindow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const int cw = width() / 4, ch = height() / 4;
  for (int i = 0; i < 16; ++i) {
    const QRect r((i % 4) * cw, (i / 4) * ch, cw, ch);
    p.fillRect(r.adjusted(2, 2, -2, -2), gui::ToQColor(PopupColors()[static_cast<std::size_t>(i)]));
    // Frames the cell of the current colour; a colour outside the palette leaves every cell
    // unframed.
    if (PopupColors()[static_cast<std::size_t>(i)] == button_.ShowColor()) {
      p.setPen(Qt::black);
      p.drawRect(r.adjusted(0, 0, -1, -1));
    }
  }
}

void TColorPopupWindow::ChooseColor(int index) {
  if (index < 0 || index >= 16) return;
  // The colour is stored before the callback runs, because the callback's handler reads it back
  // from the button.
  button_.SetShowColor(PopupColors()[static_cast<std::size_t>(index)]);
  if (button_.OnColorChange) button_.OnColorChange();
  button_.setChecked(false);
  close();
}

void TColorPopupWindow::mousePressEvent(QMouseEvent* e) {
  const QPoint pt = e->position().toPoint();
  if (rect().contains(pt)) {
    // Scales the point to a row and a column: in a 100 by 100 window, (30, 60) gives row 2 and
    // column 1, so index 9. The max guards against division by zero.
    ChooseColor((pt.y() * 4 / std::max(1, height())) * 4 + pt.x() * 4 / std::max(1, width()));
  } else {
    // A Qt popup also receives presses outside its own rectangle; such a press dismisses the
    // palette and keeps the colour.
    button_.setChecked(false);
    close();
  }
}

// ---- font picker ----

TPickerBox::TPickerBox(QWidget* parent) : QComboBox(parent) {
  setEditable(true);
  // A typed text is taken by Enter as it is; it never becomes an entry of the list.
  setInsertPolicy(QComboBox::NoInsert);
}

void TPickerBox::keyPressEvent(QKeyEvent* e) {
  if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && OnEnter) {
    e->accept();
    OnEnter();
    return;
  }
  const int k = e->key();
  // The base class emits activated from inside the key handling, so the flag is set only around
  // that call for handlers to query. Alt is excluded because Alt with an arrow works the drop-down
  // list instead of stepping through entries.
  browsing_ = !(e->modifiers() & Qt::AltModifier) &&
              (k == Qt::Key_Up || k == Qt::Key_Down || k == Qt::Key_PageUp || k == Qt::Key_PageDown);
  QComboBox::keyPressEvent(e);
  browsing_ = false;
}

void TPickerBox::wheelEvent(QWheelEvent* e) {
  browsing_ = true;
  QComboBox::wheelEvent(e);
  browsing_ = false;
}

void TPickerBox::showPopup() {
  // No entry is cut: the list is as wide as its widest entry with the scroll bar beside it.
  QAbstractItemView* list = view();
  const int widest = list->sizeHintForColumn(0);
  if (widest > 0)
    list->setMinimumWidth(widest + list->verticalScrollBar()->sizeHint().width() + 2 * list->frameWidth());
  QComboBox::showPopup();
}

// Some values occur twice, and Refresh shows the first match, so the named sizes win: 12 is
// displayed as 小四, while 20, which has no name, is displayed as 20.
const std::vector<std::pair<const char*, int>>& TFontPicker::SizeTable() {
  static const std::vector<std::pair<const char*, int>> table = {
      {"初号", 42}, {"小初", 36}, {"一号", 26}, {"小一", 24}, {"二号", 22}, {"小二", 18}, {"三号", 16},
      {"小三", 15}, {"四号", 14}, {"小四", 12}, {"五号", 11}, {"小五", 9},  {"六号", 8},  {"小六", 7},
      {"七号", 6},  {"8", 8},     {"9", 9},     {"10", 10},   {"11", 11},   {"12", 12},   {"14", 14},
      {"16", 16},   {"18", 18},   {"20", 20},   {"22", 22},   {"24", 24},   {"26", 26},   {"28", 28},
      {"36", 36},   {"48", 48},   {"72", 72},
  };
  return table;
}

TFontPicker::TFontPicker(QWidget* parent) : QWidget(parent) {
  record_.Charset = 134;
  record_.Name = "宋体";
  record_.Color = cl::Black;
  record_.Size = 9;
  record_.Style = 0;
  name_ = new TPickerBox(this);
  name_->setMaxVisibleItems(15);
  name_->setToolTip(QStringLiteral("字体名称"));
  name_->setGeometry(5, 0, 100, 22);
  size_ = new TPickerBox(this);
  size_->setMaxVisibleItems(15);
  size_->setToolTip(QStringLiteral("字体大小"));
  size_->setGeometry(name_->geometry().right() + 4, 0, 50, 22);
  // The offsets 3, 26, 49 and, for the colour button, 72 differ by the button width of 23, so the
  // four buttons touch.
  auto makeToggle = [this](const char* hint, const char* text, int dx) {
    auto* b = new QToolButton(this);
    b->setCheckable(true);
    b->setAutoRaise(true);
    b->setToolTip(QString::fromUtf8(hint));
    b->setText(QString::fromUtf8(text));
    b->setGeometry(size_->geometry().right() + 1 + dx, 0, 23, 22);
    return b;
  };
  bold_ = makeToggle("粗体", "B", 3);
  italic_ = makeToggle("斜体", "I", 26);
  underline_ = makeToggle("下划线", "U", 49);
  QFont bf = bold_->font();
  bf.setBold(true);
  bold_->setFont(bf);
  color_ = new TColorSpeedButton(this);
  color_->setToolTip(QStringLiteral("字体颜色"));
  color_->setGeometry(size_->geometry().right() + 1 + 72, 0, 23, 22);
  QImage a(12, 11, QImage::Format_ARGB32);
  a.fill(Qt::transparent);
  {
    QPainter p(&a);
    QFont f(gui::CjkFamily());
    f.setPixelSize(11);
    f.setBold(true);
    p.setFont(f);
    p.drawText(QRect(0, 0, 12, 11), Qt::AlignCenter, QStringLiteral("A"));
  }
  color_->SetBitmap(a);
  connect(name_, QOverload<int>::of(&QComboBox::activated), this, [this](int) {
    NameChosen();
    // Every step is applied to the record, but OnChosen waits for a pick that was not made by
    // arrow, page key or wheel.
    if (!name_->Browsing()) Chosen();
  });
  name_->OnEnter = [this] {
    NameChosen();
    Chosen();
  };
  connect(size_, QOverload<int>::of(&QComboBox::activated), this, [this](int) {
    if (SizeChosen(true) && !size_->Browsing()) Chosen();
  });
  size_->OnEnter = [this] {
    if (SizeChosen(false)) Chosen();
  };
  for (QToolButton* b : {bold_, italic_, underline_})
    connect(b, &QToolButton::clicked, this, [this] {
      StyleClicked();
      Chosen();
    });
  // Runs only for a pick in the palette; SetShowColor alone does not call it, so Refresh can set
  // the colour without a loop.
  color_->OnColorChange = [this] {
    ColorChanged();
    Chosen();
  };
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  resize(sizeHint());
}

// Follows from the fixed layout: the colour button spans x 230 to 252, which gives 258 with the
// margin of 5.
int TFontPicker::PreferredWidth() const { return color_->geometry().right() + 1 + 5; }

QSize TFontPicker::sizeHint() const { return {PreferredWidth(), 24}; }

QSize TFontPicker::minimumSizeHint() const { return sizeHint(); }

void TFontPicker::FillLists() {
  if (filled_) return;
  filled_ = true;
  ++lock_;
  QStringList seen;
  QList<QPair<QString, int>> items;
  for (const QString& family : QFontDatabase::families()) {
    // Only scalable families are listed, and names differing only in case are kept once, the first
    // one winning. Each entry carries its charset as item data: 134 if the family supports
    // Simplified Chinese, else 0.
    if (!QFontDatabase::isSmoothlyScalable(family)) continue;
    if (seen.contains(family, Qt::CaseInsensitive)) continue;
    seen << family;
    const bool chinese = QFontDatabase::writingSystems(family).contains(QFontDatabase::SimplifiedChinese);
    items.append({family, chinese ? 134 : 0});
  }
  std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& it : items) name_->addItem(it.first, it.second);
  for (const auto& s : SizeTable()) size_->addItem(QString::fromUtf8(s.first), s.second);
  --lock_;
}

void TFontPicker::showEvent(QShowEvent* e) {
  FillLists();
  Refresh();
  QWidget::showEvent(e);
}

// Copies the record into the widgets. An entry matching both name and charset is preferred, then
// the first with the same name, whose charset replaces the record's.
void TFontPicker::Refresh() {
  FillLists();
  ++lock_;
  const QString face = QString::fromStdString(record_.Name);
  int found = -1;
  for (int i = 0; i < name_->count(); ++i)
    if (name_->itemText(i).compare(face, Qt::CaseInsensitive) == 0) {
      if (found < 0) found = i;
      if (name_->itemData(i).toInt() == record_.Charset) {
        found = i;
        break;
      }
    }
  if (found < 0) {
    // Clearing the index also clears the edit text, so the unlisted name has to be written
    // afterwards.
    name_->setCurrentIndex(-1);
    name_->setEditText(face);
  } else {
    name_->setCurrentIndex(found);
    record_.Charset = static_cast<std::uint8_t>(name_->itemData(found).toInt());
  }
  int size = -1;
  for (int i = 0; i < size_->count(); ++i)
    if (size_->itemData(i).toInt() == record_.Size) {
      size = i;
      break;
    }
  if (size < 0) {
    size_->setCurrentIndex(-1);
    size_->setEditText(QString::number(record_.Size));
  } else {
    size_->setCurrentIndex(size);
  }
  // setChecked does not emit clicked, so these lines do not come back through StyleClicked.
  bold_->setChecked(record_.Style & fs::Bold);
  italic_->setChecked(record_.Style & fs::Italic);
  underline_->setChecked(record_.Style & fs::Underline);
  color_->SetShowColor(record_.Color);
  --lock_;
}

// Setting the font from code calls neither OnChange nor OnChosen, and an equal record leaves the
// widgets untouched.
void TFontPicker::SetFontRecord(const TFontRecord& record) {
  if (SameFont(record, record_)) return;
  record_ = record;
  Refresh();
}

// The refresh comes first because it may adjust the charset; OnChange then sees the final record
// and the items that changed.
void TFontPicker::Change(TFontChangeItems items) {
  Refresh();
  changeItems_ = items;
  if (OnChange) OnChange(*this);
}

void TFontPicker::Chosen() {
  if (!lock_ && OnChosen) OnChosen(*this);
}

void TFontPicker::NameChosen() {
  if (lock_) return;
  const QString text = name_->currentText();
  // The match ignores case, so a typed name takes the spelling and charset of its list entry. An
  // unlisted name is kept as typed, with charset 1.
  const int i = name_->findText(text, Qt::MatchFixedString);
  if (i >= 0) {
    record_.Name = gbk::Cut(name_->itemText(i).toStdString(), 31);
    record_.Charset = static_cast<std::uint8_t>(name_->itemData(i).toInt());
  } else {
    record_.Name = gbk::Cut(text.toStdString(), 31);
    record_.Charset = 1;
  }
  Change(fci::Name);
}

// A list pick takes the entry's stored value, so 小四 gives 12; text confirmed with Enter must be a
// whole number from 4 to 65536. Returns whether the size was accepted, which decides if OnChosen
// may follow.
bool TFontPicker::SizeChosen(bool fromList) {
  if (lock_) return false;
  const QString text = size_->currentText();
  const int i = size_->findText(text, Qt::MatchFixedString);
  if (fromList && i >= 0) {
    record_.Size = size_->itemData(i).toInt();
    Change(fci::Size);
    return true;
  }
  bool ok = false;
  const int v = text.trimmed().toInt(&ok);
  if (!ok || v < 4 || v > 65536) {
    // Puts the record's size back in place of the rejected text.
    Refresh();
    return false;
  }
  // An unchanged size raises no OnChange but still counts as chosen; the refresh restores the
  // usual display, so a typed 12 turns into 小四.
  if (v == record_.Size) {
    Refresh();
    return true;
  }
  record_.Size = v;
  Change(fci::Size);
  return true;
}

void TFontPicker::StyleClicked() {
  if (lock_) return;
  // Only the three bits that have buttons are rebuilt; others, such as strikeout, survive.
  std::uint8_t style = record_.Style & ~(fs::Bold | fs::Italic | fs::Underline);
  if (bold_->isChecked()) style |= fs::Bold;
  if (italic_->isChecked()) style |= fs::Italic;
  if (underline_->isChecked()) style |= fs::Underline;
  record_.Style = style;
  Change(fci::Style);
}

void TFontPicker::ColorChanged() {
  if (lock_) return;
  record_.Color = color_->ShowColor();
  Change(fci::Color);
}

// Accepting the event keeps a parent from scrolling when the wheel turns over the picker.
void TFontPicker::wheelEvent(QWheelEvent* e) { e->accept(); }

void TFontPicker::resizeEvent(QResizeEvent*) {
  const int h = height();
  for (QWidget* w : std::initializer_list<QWidget*>{name_, size_, bold_, italic_, underline_, color_})
    w->move(w->x(), (h - w->height()) / 2);
}

void TFontPicker::mouseDoubleClickEvent(QMouseEvent*) {
  TFont f;
  f.PixelsPerInch = 72;
  FontRecordToFont(record_, f);
  QFont q(QString::fromStdString(f.Name));
  q.setPointSize(record_.Size);
  q.setBold(record_.Style & fs::Bold);
  q.setItalic(record_.Style & fs::Italic);
  q.setUnderline(record_.Style & fs::Underline);
  q.setStrikeOut(record_.Style & fs::StrikeOut);
  bool ok = false;
  const QFont chosen = QFontDialog::getFont(&ok, q, this);
  if (!ok) return;
  // Starts from a copy so that fields not taken from the dialog, such as colour and charset, carry
  // over.
  TFontRecord r = record_;
  r.Name = gbk::Cut(chosen.family().toStdString(), 31);
  r.Size = chosen.pointSize();
  r.Style = static_cast<std::uint8_t>((chosen.bold() ? fs::Bold : 0) | (chosen.italic() ? fs::Italic : 0) |
                                      (chosen.underline() ? fs::Underline : 0) | (chosen.strikeOut() ? fs::StrikeOut : 0));
  SetFontRecord(r);
  // SetFontRecord is silent, so the change is reported here.
  Change(fci::Name | fci::Size | fci::Style | fci::Color);
}
