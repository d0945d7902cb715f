/*
 * Builds a card of data controls from a list of layout items and ties them to one dataset. A
 * layout arrives by name through Build or directly through BuildFromItems; BuildItems then creates
 * the controls, places them and may enlarge the form. New controls know their field names but show
 * no data until SetBinded(true) links them to the shared source_. The area filters events of many
 * of its controls to move the focus on Enter and to open the date dialog. The clickable document
 * label and a small dialog wrapping the area are also implemented here.
 */
#include "controls/ui/editarea.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLayout>
#include <QScreen>
#include <QScrollBar>
#include <QVBoxLayout>

#include "controls/ui/coloredscrollbar.h"
#include "controls/colorpalette.h"
#include "controls/ui/datepicker.h"
#include "controls/ui/dbedits.h"
#include "controls/ui/dbpicture.h"
#include "controls/ui/docdlg.h"
#include "controls/fieldedit.h"
#include "controls/ui/fielddlgs.h"
#include "controls/fieldgeom.h"
#include "controls/ui/guarded.h"
#include "controls/ui/rtfdlg.h"
#include "data/dictionary.h"
#include "data/supplier.h"
#include "gui/application.h"
#include "gui/qtcanvas.h"

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

constexpr const char* kCardBackground = "卡片编辑界面背景色";

// The data link of a data control of the area (nullptr for labels).
TKXFieldDataLink* LinkOf(QWidget* w) {
  // Binding, read-only state and field lookup all find a control's link through this chain. A new
  // kind of data control has to be added here, or SetBinded will pass over it. A null widget fails
  // the casts and gives nullptr.
  if (auto* e = dynamic_cast<TDBEditBase*>(w)) return &e->DataLink();
  if (auto* c = dynamic_cast<TDBCheckBox*>(w)) return &c->DataLink();
  if (auto* p = dynamic_cast<TDbDateTimePicker*>(w)) return &p->DataLink();
  if (auto* m = dynamic_cast<TDBMemo*>(w)) return &m->DataLink();
  if (auto* p = dynamic_cast<TDBPicture*>(w)) return &p->DataLink();
  if (auto* r = dynamic_cast<TDBRichEdit*>(w)) return &r->DataLink();
  if (auto* r = dynamic_cast<TDBReferComboBox*>(w)) return &r->DataLink();
  if (auto* d = dynamic_cast<TDBDocument*>(w)) return &d->DataLink();
  return nullptr;
}

}  // namespace

// ---- TDBDocument ----

TDBDocument::TDBDocument(TFileEnv& files, QWidget* parent) : QLabel(parent), files_(files) {
  setTextFormat(Qt::PlainText);
  // The callback captures this label, so the destructor has to clear it. It shows only whether the
  // blob is null: "空" in black or "有内容" in blue, without reading the document.
  link_.OnDataChange = [this] {
    TField* f = link_.Field();
    if (!f) {
      setText({});
      return;
    }
    const bool empty = f->IsNull();
    setText(empty ? "空" : "有内容");
    QPalette p = palette();
    p.setColor(QPalette::WindowText, empty ? Qt::black : Qt::blue);
    setPalette(p);
    if (autoSize_) adjustSize();
  };
}

// Draws the same words and colours as the label, but from the field's current value and onto a
// given canvas. Without a field it paints nothing.
void TDBDocument::PaintCopy(TCanvas& c, const TRect& r) {
  TField* f = link_.Field();
  if (!f) return;
  const bool empty = f->IsNull();
  c.Font.Color = empty ? cl::Black : cl::Blue;
  c.Brush.Style = TBrushStyle::Clear;
  c.TextRect(r, r.Left + 2, r.Top + 2, empty ? "空" : "有内容");
}

void TDBDocument::SetAutoSize(bool v) {
  // A label whose link has a fixed data source refuses automatic sizing; switching it off is
  // accepted in either case.
  if (v && link_.DataSourceFixed) throw EDatabaseError(kNotInGrid);
  autoSize_ = v;
  if (v) adjustSize();
}

TDBDocument::~TDBDocument() {
  // Cleared before detaching, so that a change notice caused by the detaching cannot run on a
  // label that is being destroyed.
  link_.OnDataChange = nullptr;
  link_.SetDataSource(nullptr);
}

void TDBDocument::OpenDocument() {
  TField* f = link_.Field();
  // The blob check is what makes the unchecked static_cast below valid.
  if (!f || !f->IsBlob()) return;
  TGetDocDlg dlg(files_, window());
  dlg.SetField(static_cast<TBlobField&>(*f));
  // May follow SetField because the dialog reads ReadOnly when it is shown, which happens in
  // exec().
  dlg.ReadOnly = f->ReadOnly();
  dlg.exec();
  link_.Reset();
}

void TDBDocument::mouseReleaseEvent(QMouseEvent* e) {
  QLabel::mouseReleaseEvent(e);
  if (e->button() == Qt::LeftButton) Guarded([this] { OpenDocument(); });
}

// ---- TDataSetEditArea ----

TDataSetEditArea::TDataSetEditArea(TDialogs& boxes, TFileEnv& files, TColorPalette* palette, QWidget* parent)
    : QScrollArea(parent), boxes_(boxes), files_(files), palette_(palette), page_(new QWidget) {
  setWidget(page_);
  // PlaceAll sets the page's size from its controls, so the scroll area must not stretch the page
  // to the viewport.
  setWidgetResizable(false);
  page_->setAutoFillBackground(true);
  QFont f = font();
  // 14 pixels is also the font height from which PlaceAll scales the layout's coordinates.
  f.setPixelSize(14);
  setFont(f);
  // The card colour is registered before ApplyColors asks the palette for it.
  if (palette_) RegisterColors(*palette_, {{kCardBackground, cl::BtnFace}});
  ApplyColors();
}

// The controls must go while source_ still exists; left to the base class, they would be deleted
// after it and still be linked to it.
TDataSetEditArea::~TDataSetEditArea() { FreeControls(); }

void TDataSetEditArea::ApplyColors() {
  QPalette p = page_->palette();
  // Starts with the application's button colour, which stays in use when there is no palette or
  // the lookup fails.
  QColor color = QApplication::palette().color(QPalette::Button);
  if (palette_) {
    try {
      color = gui::ToQColor(palette_->GetColor(kCardBackground));
    } catch (const std::exception&) {
      // Dropped: a palette without the card colour leaves the button face above.
    }
  }
  p.setColor(QPalette::Window, color);
  page_->setPalette(p);
}

void TDataSetEditArea::FreeControls() {
  for (auto& c : controls_) {
    // Each link is detached before its widget is deleted.
    if (TKXFieldDataLink* l = LinkOf(c.widget)) l->SetDataSource(nullptr);
    delete c.widget;
  }
  controls_.clear();
  // first_ points at one of the deleted controls, so it must not survive them.
  first_ = nullptr;
}

// Setting the current name again does nothing, so it does not reload a changed layout. A different
// name discards the old controls and leaves the new ones unbound; an empty name leaves the area
// empty.
void TDataSetEditArea::SetEditAreaName(const std::string& name) {
  if (name == name_) return;
  SetBinded(false);
  FreeControls();
  name_ = name;
  if (!name.empty()) Build();
}

// Controls are linked to source_ and not to the dataset, so the dataset can be exchanged here
// without binding them again.
void TDataSetEditArea::SetDataSet(TDataSet* dataSet) { source_.SetDataSet(dataSet); }

void TDataSetEditArea::SetScanner(std::shared_ptr<TScanner> scanner) {
  // Kept as well as passed on, because picture controls built later take the scanner from here.
  scanner_ = std::move(scanner);
  for (const Control& c : controls_)
    if (auto* p = dynamic_cast<TDBPicture*>(c.widget)) p->SetScanner(scanner_);
}

// Makes one unbound control for a layout item, as a child of owner. An unknown kind gives nullptr,
// and an unusable item raises an exception; BuildItems skips the row in both cases.
QWidget* TDataSetEditArea::CreateControl(const TEditAreaItem& item, QWidget* owner) {
  switch (item.CtrlType) {
    case editkind::Label: {
      auto* l = new QLabel(Q(item.Content), owner);
      return l;
    }
    case editkind::Edit: {
      TCodeClass* cc = nullptr;
      try {
        cc = FindFieldCodeClass(item.Content);
      } catch (const std::exception&) {
        // Dropped: a field the dictionary does not describe has no code dictionary and
        // gets the plain edit.
      }
      // A field with a code dictionary gets the code edit. Any other field gets the date edit,
      // which serves as a plain edit too: whether its date dialog opens is decided later from the
      // dictionary, in EditClicked.
      TDBEditBase* e = cc ? static_cast<TDBEditBase*>(new TDBCodeEdit(boxes_, owner)) : new TDBDateTimeEdit(owner);
      e->SetDataField(item.Content);
      // The filter supplies the Enter and date handling. Memos, rich edits and document labels do
      // not get it, so Enter keeps its own meaning there.
      e->installEventFilter(this);
      return e;
    }
    case editkind::CheckBox: {
      auto* c = new TDBCheckBox(owner);
      c->SetDataField(item.Content);
      try {
        TKXFieldInfo info;
        DataSetInfoList().GetFieldInfo(item.Content, info);
        c->setText(Q(info.DisplayName));
      } catch (const std::exception&) {
        // Without a dictionary entry the caption falls back to the raw field name.
        c->setText(Q(item.Content));
      }
      c->installEventFilter(this);
      return c;
    }
    case editkind::DatePicker: {
      auto* p = new TDbDateTimePicker(owner);
      p->SetDataField(item.Content);
      p->SetDateMode(TDbDateTimePicker::TDateMode::dmComboBox);
      p->ParseInput = true;
      p->installEventFilter(this);
      return p;
    }
    case editkind::Memo: {
      auto* m = new TDBMemo(owner);
      m->SetDataField(item.Content);
      return m;
    }
    case editkind::Picture:
    case editkind::PictureRatio: {
      auto* p = new TDBPicture(files_, owner);
      p->SetDataField(item.Content);
      p->SetScanner(scanner_);
      // Both picture kinds share this branch; only the ratio kind is stretched with its
      // proportions kept.
      if (item.CtrlType == editkind::PictureRatio) {
        p->SetStretch(true);
        p->SetSameRatio(true);
      }
      p->installEventFilter(this);
      return p;
    }
    case editkind::RichEdit: {
      auto* r = new TDBRichEdit(owner);
      r->SetDataField(item.Content);
      // The text cannot be edited in place. The callback opens a dialog with its own data source
      // on the same dataset and field, and the link is reset once the dialog has closed.
      r->setReadOnly(true);
      r->OnSpaceReleased = [this, r] {
        TField* f = r->DataLink().Field();
        if (!f) return;
        TDBRichEditDlg dlg(files_, window());
        dlg.EditSource().SetDataSet(f->DataSet());
        dlg.Editor().SetDataField(f->FieldName());
        dlg.exec();
        r->DataLink().Reset();
      };
      return r;
    }
    case editkind::ReferCombo: {
      std::string fields, mean;
      // A row without both lines is dropped like any failing row.
      if (!SplitReferInfo(item.OtherInfo, fields, mean))
        throw Exception("引用控件 " + item.Content + " 的引用信息不完整");
      auto* r = new TDBReferComboBox(owner);
      r->SetReferFieldNames(fields);
      r->SetReferMeanExprStr(mean);
      r->SetDataField(item.Content);
      r->installEventFilter(this);
      return r;
    }
    case editkind::Document: {
      auto* d = new TDBDocument(files_, owner);
      d->SetDataField(item.Content);
      return d;
    }
    default:
      return nullptr;
  }
}

// Rebuilds even when the name is the current one, unlike SetEditAreaName, and needs no supplier
// because the items are passed in.
void TDataSetEditArea::BuildFromItems(const std::string& name, const std::vector<TEditAreaItem>& items) {
  SetBinded(false);
  FreeControls();
  name_ = name;
  BuildItems(items);
}

void TDataSetEditArea::Build() {
  // A supplier set on the area takes precedence over the shared one.
  TBaseSupplyer& supplier = Supplier ? *Supplier : GetSupplyer();
  BuildItems(ReadEditAreaLayout(supplier, name_));
}

void TDataSetEditArea::BuildItems(const std::vector<TEditAreaItem>& items) {
  for (const auto& item : items) {
    QWidget* w = nullptr;
    try {
      w = CreateControl(item, page_);
      if (!w) continue;
      w->show();
      controls_.push_back({w, item.CtrlType, item});
      // The first control that is not a label is remembered and receives the focus once all are
      // placed.
      if (!first_ && item.CtrlType != editkind::Label) first_ = w;
    } catch (const std::exception&) {
      delete w;  // a failing row is dropped and the build goes on
    }
  }
  // Must come before the AutoSize block, which reads the geometry set here.
  PlaceAll();
  if (first_) first_->setFocus();
  if (AutoSize) {
    int maxRight = 0, maxBottom = 0;
    for (const auto& c : controls_) {
      // QRect::right() is left + width - 1, so 1 is added to get the edge: left 10 and width 100
      // give 109 + 1 = 110.
      maxRight = std::max(maxRight, c.widget->geometry().right() + 1);
      maxBottom = std::max(maxBottom, c.widget->geometry().bottom() + 1);
    }
    const QScreen* screen = QGuiApplication::primaryScreen();
    // A screen of 1024 by 768 is assumed when Qt reports none.
    const QSize s = screen ? screen->size() : QSize(1024, 768);
    QWidget* form = window();
    // The area's size counts as laid out on its form.
    if (form != this && form->layout()) form->layout()->activate();
    const TEditSize grow = CardAreaGrowth(maxRight, maxBottom, width(), height(), form->width(), form->height(),
                                          s.width(), s.height());
    // When the area is itself the window, form is this, and only the resize below applies;
    // otherwise the growth would be added twice.
    if (form != this) form->resize(form->width() + grow.Width, form->height() + grow.Height);
    resize(width() + grow.Width, height() + grow.Height);
  }
}

// Positions are computed from the stored layout items and not from the current geometry, so
// repeated font changes do not pile up rounding errors.
void TDataSetEditArea::PlaceAll() {
  int maxRight = 0, maxBottom = 0;
  for (auto& c : controls_) {
    const TEditAreaItem& i = c.item;
    auto s = [&](int v) { return ScaleLayout(v, fontHeight_, 14); };
    // Only these kinds take their height from the layout. The others use their size hint, so
    // HeightY has no effect on them.
    const bool ownHeight = c.kind == editkind::Label || c.kind == editkind::Memo || c.kind == editkind::Picture ||
                           c.kind == editkind::PictureRatio || c.kind == editkind::RichEdit;
    const int h = ownHeight ? s(i.HeightY) : c.widget->sizeHint().height();
    c.widget->setGeometry(s(i.LeftX), s(i.TopY), s(i.WidthX), h);
    maxRight = std::max(maxRight, c.widget->geometry().right() + 1);
    maxBottom = std::max(maxBottom, c.widget->geometry().bottom() + 1);
  }
  // Leaves 10 pixels beyond the outermost control but at least 150 each way: a right edge of 300
  // gives 310, and an empty area gives 150.
  page_->resize(std::max(maxRight + 10, 150), std::max(maxBottom + 10, 150));
}

void TDataSetEditArea::SetFontHeight(int height) {
  // A negative height is taken by its absolute value; zero and the present height are ignored.
  height = std::abs(height);
  if (height == 0 || height == fontHeight_) return;
  // Stored before setFont, because that call can lead to changeEvent, which calls back here when
  // the font and fontHeight_ differ. With the two equal the recursion stops.
  fontHeight_ = height;
  QFont f = font();
  f.setPixelSize(height);
  setFont(f);
  // Scrolled back to the origin before the controls move to their new places.
  horizontalScrollBar()->setValue(0);
  verticalScrollBar()->setValue(0);
  PlaceAll();
  update();
}

bool TDataSetEditArea::event(QEvent* e) {
  if (e->type() == static_cast<QEvent::Type>(kColorSchemeChangedEvent)) {
    ApplyColors();
    page_->update();
    return true;
  }
  // A new parent makes the area take its background colour afresh; the event still goes on to the
  // base class.
  if (e->type() == QEvent::ParentChange && parentWidget()) ApplyColors();
  return QScrollArea::event(e);
}

QColor TDataSetEditArea::BackgroundColor() const { return page_->palette().color(QPalette::Window); }

void TDataSetEditArea::changeEvent(QEvent* e) {
  // pixelSize() is -1 for a font given in points, so such a font does not rescale the controls.
  QScrollArea::changeEvent(e);
  // A new font scales the controls by its height against the height they are scaled for.
  if (e->type() == QEvent::FontChange && font().pixelSize() > 0 && font().pixelSize() != fontHeight_)
    SetFontHeight(font().pixelSize());
}

// Links the existing controls to source_, or detaches them. The reference combos are rebuilt in a
// second pass, after the linking pass has gone through the whole list.
void TDataSetEditArea::SetBinded(bool v) {
  binded_ = v;
  for (auto& c : controls_)
    if (TKXFieldDataLink* l = LinkOf(c.widget)) Guarded([&] { l->SetDataSource(v ? &source_ : nullptr); });
  if (v)
    for (auto& c : controls_)
      if (auto* r = dynamic_cast<TDBReferComboBox*>(c.widget)) r->Rebuild();
}

// Applies to the controls that exist now, so it has to be called again after a rebuild. The flag
// itself also stops EditClicked.
void TDataSetEditArea::SetReadOnly(bool v) {
  readOnly_ = v;
  for (auto& c : controls_) {
    if (auto* d = dynamic_cast<TDBDocument*>(c.widget)) {
      // Documents get only this mark, 0 for read-only and 1 otherwise; the link is left alone.
      d->Tag = v ? 0 : 1;
      continue;
    }
    if (auto* m = dynamic_cast<TDBMemo*>(c.widget)) {
      // Memos and rich edits have a setter of their own. The continue keeps them from the general
      // link setting below, which LinkOf would otherwise reach for them too.
      m->SetReadOnlyLink(v);
      continue;
    }
    if (auto* r = dynamic_cast<TDBRichEdit*>(c.widget)) {
      r->SetReadOnlyLink(v);
      continue;
    }
    if (TKXFieldDataLink* l = LinkOf(c.widget)) l->SetReadOnly(v);
  }
}

// Takes each limit from the field's display width. Controls without a field are skipped, so this
// has an effect only once the area is bound to a dataset.
void TDataSetEditArea::ApplyMaxLengths() {
  for (auto& c : controls_) {
    TField* f = FieldOf(c.widget);
    if (!f) continue;
    const int n = f->DisplayWidth();
    if (auto* e = dynamic_cast<TDBEditBase*>(c.widget)) e->SetMaxLength(n);
    if (auto* m = dynamic_cast<TDBMemo*>(c.widget)) m->SetMaxLength(n);
    if (auto* r = dynamic_cast<TDBRichEdit*>(c.widget)) r->SetMaxLength(n);
  }
}

TField* TDataSetEditArea::FieldOf(QWidget* w) const {
  TKXFieldDataLink* l = LinkOf(w);
  return l ? l->Field() : nullptr;
}

// withTime is written only when the dictionary describes the field, so callers set it to false
// first. The result is true for both date types, and withTime tells them apart.
bool TDataSetEditArea::IsDateField(TField* f, bool& withTime) const {
  if (!f) return false;
  const std::optional<TKXFieldInfo> info = DictionaryFieldInfo(*f);
  if (!info) return false;
  withTime = info->FieldType == kDictDateTimeType;
  return info->FieldType == kDictDateType || withTime;
}

// OnEditClick runs first and for whatever edit was clicked. The date dialog follows only for a
// date field that may be modified, and OpenDateDialog, when set, replaces the built-in one.
void TDataSetEditArea::EditClicked(QWidget* edit) {
  if (readOnly_) return;
  if (OnEditClick) OnEditClick(edit);
  auto* e = dynamic_cast<TDBDateTimeEdit*>(edit);
  if (!e) return;
  TField* f = e->GetField();
  bool withTime = false;
  if (!IsDateField(f, withTime) || !e->DataLink().CanModify()) return;
  if (OpenDateDialog) {
    OpenDateDialog(*f, withTime);
    return;
  }
  TGetDateFieldDlg dlg(boxes_, window());
  dlg.SetField(*f);
  dlg.WithTime = withTime;
  dlg.exec();
}

// Mouse and Space handling let the event continue to the control; only Enter is consumed.
bool TDataSetEditArea::eventFilter(QObject* watched, QEvent* e) {
  auto* w = qobject_cast<QWidget*>(watched);
  if (e->type() == QEvent::MouseButtonRelease && dynamic_cast<TDBDateTimeEdit*>(w)) {
    Guarded([&] { EditClicked(w); });
  } else if (e->type() == QEvent::KeyPress) {
    auto* k = static_cast<QKeyEvent*>(e);
    if (k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) {
      // Enter moves the focus on, as Tab does.
      QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
      // The Tab goes to the same control and passes through this filter again, where it matches
      // neither key. Returning true keeps the Enter itself from the control.
      QApplication::sendEvent(w ? w : this, &tab);
      return true;
    }
    if (k->key() == Qt::Key_Space && !readOnly_) {
      if (auto* edit = dynamic_cast<TDBDateTimeEdit*>(w)) {
        bool withTime = false;
        // The date check is made here as well, because EditClicked would otherwise run OnEditClick
        // for a space typed into an ordinary edit.
        if (IsDateField(edit->GetField(), withTime)) Guarded([&] { EditClicked(edit); });
      }
    }
  }
  return QScrollArea::eventFilter(watched, e);
}

// ---- TCardEditDlg ----

TCardEditDlg::TCardEditDlg(TDialogs& boxes, TFileEnv& files, TColorPalette* palette, QWidget* parent)
    : QDialog(parent) {
  setWindowTitle("编辑界面");
  area_ = new TDataSetEditArea(boxes, files, palette);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // The area was created without a parent; adding it to the layout makes the dialog its parent and
  // owner.
  layout->addWidget(area_);
}
