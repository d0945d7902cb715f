/*
 * Edits one line record through a style list, a width list and a colour button. A user's choice
 * reaches one of the Chosen methods, which copies it into line_, has Refresh push the whole record
 * back into the three controls, and then fires OnChange. SetLineFormat takes the same path through
 * Refresh but does not fire the event. The lists keep the record's numbers as item data and paint
 * their samples themselves through a shared delegate.
 */
#include "report/ui/lineformatpanel.h"

#include <QAbstractItemView>
#include <QPainter>
#include <QResizeEvent>
#include <QScreen>
#include <QStyledItemDelegate>
#include <array>

#include "controls/ui/fontpicker.h"

namespace gui {

namespace {

constexpr int kItemHeight = 18;
// The order here is the order of the items, and the fallbacks below rely on it: index 1 must stay
// the solid style 0, and index 0 of kWidths the thinnest line.
constexpr std::array<int, 6> kStyles = {5, 0, 1, 2, 3, 4};
constexpr std::array<int, 5> kWidths = {1, 3, 5, 7, 10};

Qt::PenStyle QtPenStyle(int style) {
  switch (style) {
    case 1: return Qt::DashLine;
    case 2: return Qt::DotLine;
    case 3: return Qt::DashDotLine;
    case 4: return Qt::DashDotDotLine;
    case 5: return Qt::NoPen;
    default: return Qt::SolidLine;
  }
}

QColor ToQColor(TColor c) {
  const std::uint32_t rgb = ColorToRGB(c);
  // Red is in the lowest byte: 0x0080FF gives red 255, green 128, blue 0.
  return QColor(GetRValue(rgb), static_cast<int>((rgb >> 8) & 0xFF), static_cast<int>((rgb >> 16) & 0xFF));
}

// Draws the items of an owner-drawn list through the list's own DrawItem.
class TOwnerDrawDelegate : public QStyledItemDelegate {
 public:
  explicit TOwnerDrawDelegate(TOwnerDrawComboBox& box) : QStyledItemDelegate(&box), box_(box) {}
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    painter->save();
    const bool selected = option.state & QStyle::State_Selected;
    painter->fillRect(option.rect, Qt::white);
    // An unselected item gets a frame in the list's base colour, so it vanishes on white and shows
    // navy when SetLineColor has turned the list navy.
    painter->setPen(selected ? QColor(0, 0, 255) : box_.palette().color(QPalette::Base));
    // With a 1-pixel pen drawRect covers one pixel more than the given size each way, so the
    // rectangle is shrunk to keep the right and bottom edges inside the item.
    painter->drawRect(option.rect.adjusted(0, 0, -1, -1));
    box_.DrawItem(*painter, option.rect, index.row());
    painter->restore();
  }
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    return QSize(QStyledItemDelegate::sizeHint(option, index).width(), kItemHeight);
  }

 private:
  TOwnerDrawComboBox& box_;
};

// The pen of the colour button: a pencil over the colour bar.
QImage PenColorPicture() {
  QImage img(16, 16, QImage::Format_ARGB32);
  img.fill(Qt::transparent);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(Qt::black, 2));
  p.drawLine(QPointF(3, 13), QPointF(12, 3));
  p.setPen(QPen(Qt::darkGray, 1));
  p.drawLine(QPointF(11, 2), QPointF(14, 5));
  return img;
}

}  // namespace

TOwnerDrawComboBox::TOwnerDrawComboBox(QWidget* parent) : QComboBox(parent) {
  setItemDelegate(new TOwnerDrawDelegate(*this));
  setEditable(false);
}

// ---- pen style ----

TLinePenStyleComboBox::TLinePenStyleComboBox(QWidget* parent) : TOwnerDrawComboBox(parent) {
  for (int s : kStyles) addItem(QString(), s);
  // Adding the first item to an empty combo box selects it. This undoes that, so PenStyle can tell
  // that nothing was chosen and fall back to solid.
  setCurrentIndex(-1);
}

int TLinePenStyleComboBox::PenStyle() {
  // Reading the style can therefore change the selection, which is why this getter is not const.
  if (currentIndex() < 0) setCurrentIndex(1);
  return currentData().toInt();
}

void TLinePenStyleComboBox::SetPenStyle(int style) {
  // findData gives -1 for a style not in the list, for example 99, and index 1 then selects solid.
  const int i = findData(style);
  setCurrentIndex(i < 0 ? 1 : i);
}

void TLinePenStyleComboBox::DrawItem(QPainter& painter, const QRect& rect, int index) const {
  if (index < 0) return;
  const int style = itemData(index).toInt();
  const QRect r = rect.adjusted(1, 1, -1, -1);
  if (style == 5) {
    painter.setPen(Qt::black);
    painter.drawText(r.adjusted(10, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("无边框"));
    return;
  }
  painter.setPen(QPen(Qt::black, 1, QtPenStyle(style)));
  const int y = r.center().y();
  painter.drawLine(r.left() + 10, y, r.right() - 10, y);
}

// ---- pen width ----

TLinePenWidthComboBox::TLinePenWidthComboBox(QWidget* parent) : TOwnerDrawComboBox(parent) {
  const char* texts[] = {"0.1毫米", "0.3毫米", "0.5毫米", "0.7毫米", "  1毫米"};
  // texts and kWidths are matched by position, so an entry added to one needs its partner in the
  // other.
  for (std::size_t i = 0; i < kWidths.size(); ++i) addItem(QString::fromUtf8(texts[i]), kWidths[i]);
  setCurrentIndex(-1);
  SetLineColor(cl::Black);
}

int TLinePenWidthComboBox::PenWidth() {
  if (currentIndex() < 0) setCurrentIndex(0);
  return currentData().toInt();
}

void TLinePenWidthComboBox::SetPenWidth(int width) {
  const int i = findData(width);
  setCurrentIndex(i < 0 ? 0 : i);
}

void TLinePenWidthComboBox::SetPenStyle(int style) {
  penStyle_ = style;
  setEnabled(style == 0);
  // This throws away the shown width. A caller that wants to show a stored width for such a style
  // must call SetPenWidth afterwards, as Refresh does.
  if (style != 0) setCurrentIndex(0);
  update();
}

void TLinePenWidthComboBox::SetLineColor(TColor color) {
  lineColor_ = color;
  QPalette pal = palette();
  // the list is white for every other colour, so a white line always turns it navy (asked
  // again with white it stays navy rather than turning back)
  const bool whiteOnWhite = ColorToRGB(color) == 0xFFFFFF;
  pal.setColor(QPalette::Base, whiteOnWhite ? QColor(0, 0, 128) : Qt::white);
  pal.setColor(QPalette::Text, whiteOnWhite ? Qt::white : Qt::black);
  // The button roles follow the list colours, so a closed box painted with them matches the open
  // list.
  pal.setColor(QPalette::Button, pal.color(QPalette::Base));
  pal.setColor(QPalette::ButtonText, pal.color(QPalette::Text));
  setPalette(pal);
  update();
}

void TLinePenWidthComboBox::DrawItem(QPainter& painter, const QRect& rect, int index) const {
  if (index < 0 || penStyle_ == 5) return;
  const QRect r = rect.adjusted(1, 1, -1, -1);
  painter.fillRect(r, palette().color(QPalette::Base));
  painter.setPen(palette().color(QPalette::Text));
  const QString text = itemText(index);
  painter.drawText(r.adjusted(10, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, text);
  const int from = r.left() + 10 + painter.fontMetrics().horizontalAdvance(text) + 10;
  const int to = r.right() - 10;
  // No sample is drawn when the text leaves no room for it.
  if (from >= to) return;
  const int ppi = screen() ? static_cast<int>(screen()->logicalDotsPerInchX()) : 96;
  // Converts tenths of a millimetre to pixels, 254 to the inch, working in tenths of a pixel so
  // that adding 5 rounds. At 96 dpi a width of 10 gives 9600 / 254 = 37, then 42 / 10 = 4 pixels.
  // A width of 1 gives 3, then 8 / 10 = 0, which the max below raises to 1.
  const int pixels = (ppi * itemData(index).toInt() * 10 / 254 + 5) / 10;
  // The flat cap ends the sample exactly at from and to; a square cap would lengthen thick lines
  // by half their width at each end.
  painter.setPen(QPen(ToQColor(lineColor_), std::max(1, pixels), QtPenStyle(penStyle_), Qt::FlatCap));
  const int y = r.center().y();
  painter.drawLine(from, y, to, y);
}

// ---- the panel ----

TLineFormatPanel::TLineFormatPanel(QWidget* parent) : QFrame(parent) {
  line_.Color = cl::Black;
  line_.Style = 0;
  line_.Width = 3;
  setMinimumWidth(140);
  style_ = new TLinePenStyleComboBox(this);
  style_->setGeometry(2, 0, 50, 24);
  style_->setToolTip(QStringLiteral("设置线形"));
  width_ = new TLinePenWidthComboBox(this);
  width_->setGeometry(54, 0, 50, 24);
  width_->setToolTip(QStringLiteral("设置线宽"));
  color_ = new TColorSpeedButton(this);
  color_->setGeometry(106, 0, 24, 24);
  color_->setAutoRaise(true);
  color_->SetBitmap(PenColorPicture());
  color_->setToolTip(QStringLiteral("设置线颜色"));
  // activated is emitted for the user's choices only, so the setCurrentIndex calls in Refresh do
  // not come back here as changes.
  QObject::connect(style_, QOverload<int>::of(&QComboBox::activated), this, [this](int) { StyleChosen(); });
  QObject::connect(width_, QOverload<int>::of(&QComboBox::activated), this, [this](int) { WidthChosen(); });
  color_->OnColorChange = [this] { ColorChosen(); };
  Refresh();
}

void TLineFormatPanel::SetLineFormat(const TLineFormatRecord& line) {
  if (line.Same(line_)) return;
  line_ = line;
  Refresh();
}

void TLineFormatPanel::Refresh() {
  ++updating_;
  color_->SetShowColor(line_.Color);
  style_->SetPenStyle(line_.Style);
  // The style goes in before the width because it resets the width list to its first item for any
  // style but solid. In this order a record with style 2 and width 5 still shows 0.5 mm, in a
  // disabled list.
  width_->SetPenStyle(line_.Style);
  width_->SetLineColor(line_.Color);
  width_->SetPenWidth(line_.Width);
  --updating_;
}

void TLineFormatPanel::StyleChosen() {
  // The width list must learn the style before its width is read below. Going from solid 0.5 mm to
  // dashed resets it to the first item, so the record gets width 1, and going back to solid keeps
  // that 1.
  width_->SetPenStyle(style_->PenStyle());
  if (updating_ > 0) return;
  line_.Width = width_->PenWidth();
  line_.Style = static_cast<std::uint8_t>(style_->PenStyle());
  Refresh();
  if (OnChange) OnChange();
}

void TLineFormatPanel::WidthChosen() {
  if (updating_ > 0) return;
  line_.Width = width_->PenWidth();
  Refresh();
  if (OnChange) OnChange();
}

void TLineFormatPanel::ColorChosen() {
  line_.Color = color_->ShowColor();
  width_->SetLineColor(line_.Color);
  Refresh();
  if (OnChange) OnChange();
}

void TLineFormatPanel::resizeEvent(QResizeEvent* e) {
  QFrame::resizeEvent(e);
  const int w = width(), h = height();
  const int bw = color_->width();
  // The 10 pixels are the gaps: 3 between the lists, 3 before the button and 4 after it. At a
  // width of 140 with a 24-pixel button each list gets (140 - 24 - 10) / 2 = 53, the second starts
  // at 56 and the button at 112. The minimum of 1 keeps a very narrow panel from giving a negative
  // width.
  const int cw = std::max(1, (w - bw - 10) / 2);
  style_->setGeometry(0, (h - style_->height()) / 2, cw, style_->height());
  width_->setGeometry(cw + 3, (h - width_->height()) / 2, cw, width_->height());
  color_->move(w - bw - 4, (h - color_->height()) / 2);
}

void TLineFormatPanel::showEvent(QShowEvent* e) {
  QFrame::showEvent(e);
  // Brings the controls back to line_ if they were changed directly while the panel was hidden.
  Refresh();
}

}  // namespace gui
