// Columns of the data grid: what a column reports for a property it was not given comes
// from its grid and field, so default columns follow their fields.
#include <QMenu>
#include <algorithm>

#include "controls/ui/dbgrid.h"

namespace {

// Opens the grid's layout bracket for the scope (nothing without a grid).
class TLayoutScope {
 public:
  explicit TLayoutScope(TKXCustomDBGrid* grid) : grid_(grid) {
    if (grid_) grid_->BeginLayout();
  }
  ~TLayoutScope() {
    if (grid_) grid_->EndLayout();
  }
  // A copy would call EndLayout a second time for a single BeginLayout, so copying is ruled out.
  TLayoutScope(const TLayoutScope&) = delete;
  TLayoutScope& operator=(const TLayoutScope&) = delete;

 private:
  TKXCustomDBGrid* grid_;
};

}  // namespace

// ============================================================================ title

TKXColumnTitle::TKXColumnTitle(TKXColumn& column) : column_(column), font_(DefaultFont()) {}

TFont TKXColumnTitle::DefaultFont() const {
  if (TKXCustomDBGrid* g = column_.Grid()) return g->TitleFont();
  return column_.Font();
}

TColor TKXColumnTitle::DefaultColor() const {
  if (TKXCustomDBGrid* g = column_.Grid()) return g->FixedColor();
  return cl::BtnFace;
}

std::string TKXColumnTitle::DefaultCaption() const {
  if (TField* f = column_.Field()) return f->DisplayName();
  return column_.FieldName();
}

std::string TKXColumnTitle::Caption() const {
  return (column_.assigned_ & cvf::TitleCaption) ? caption_ : DefaultCaption();
}

// A stored column keeps the caption itself. A default column of an active grid passes it to the
// field as its display label and sets no assigned bit. In the remaining cases the value is
// dropped.
void TKXColumnTitle::SetCaption(const std::string& value) {
  if (column_.Stored()) {
    if ((column_.assigned_ & cvf::TitleCaption) && value == caption_) return;
    caption_ = value;
    column_.assigned_ |= cvf::TitleCaption;
    column_.Changed();
  } else if (column_.DefaultColumnOfActiveGrid()) {
    if (TField* f = column_.Field()) f->SetDisplayLabel(value);
  }
}

TColor TKXColumnTitle::Color() const { return (column_.assigned_ & cvf::TitleColor) ? color_ : DefaultColor(); }

void TKXColumnTitle::SetColor(TColor value) {
  // The early return needs the assigned bit as well as an equal value: setting a colour that
  // matches the default still marks it assigned, and from then on the title no longer follows the
  // grid.
  if ((column_.assigned_ & cvf::TitleColor) && value == color_) return;
  color_ = value;
  column_.assigned_ |= cvf::TitleColor;
  column_.Changed();
}

TAlignment TKXColumnTitle::Alignment() const {
  return (column_.assigned_ & cvf::TitleAlignment) ? alignment_ : DefaultAlignment();
}

void TKXColumnTitle::SetAlignment(TAlignment value) {
  if ((column_.assigned_ & cvf::TitleAlignment) && value == alignment_) return;
  alignment_ = value;
  column_.assigned_ |= cvf::TitleAlignment;
  column_.Changed();
}

// While no font is assigned, font_ is only a cache that is brought up to date here on each call.
// The reference returned points at that cache, so a later call can change what it shows.
const TFont& TKXColumnTitle::Font() const {
  if (!(column_.assigned_ & cvf::TitleFont)) {
    const TFont d = DefaultFont();
    if (!(d == font_)) font_ = d;
  }
  return font_;
}

void TKXColumnTitle::SetFont(const TFont& value) {
  font_ = value;
  column_.assigned_ |= cvf::TitleFont;
  // Passing true asks for a layout of the whole grid instead of a refresh of this column alone.
  column_.Changed(true);
}

void TKXColumnTitle::RestoreDefaults() {
  // Read before the mask is cleared below, since afterwards there is no telling whether a font was
  // dropped and a full layout is due.
  const bool fontAssigned = column_.assigned_ & cvf::TitleFont;
  column_.assigned_ = static_cast<TColumnValues>(column_.assigned_ & ~cvf::TitleAll);
  caption_.clear();
  font_ = DefaultFont();
  column_.Changed(fontAssigned);
}

// Copies only what the source has assigned; values it leaves at default keep whatever this title
// already has.
void TKXColumnTitle::Assign(const TKXColumnTitle& source) {
  if (&source == this) return;
  const TColumnValues a = source.column_.assigned_;
  if (a & cvf::TitleAlignment) SetAlignment(source.alignment_);
  if (a & cvf::TitleColor) SetColor(source.color_);
  if (a & cvf::TitleCaption) {
    // Written directly because SetCaption on a default column would send the text to the field, or
    // drop it, instead of keeping it here.
    caption_ = source.caption_;
    column_.assigned_ |= cvf::TitleCaption;
    column_.Changed();
  }
  if (a & cvf::TitleFont) SetFont(source.font_);
}

// ============================================================================ column

TKXColumn::TKXColumn(TKXDBGridColumns& collection, bool stored) : collection_(collection), stored_(stored) {
  font_ = DefaultFont();
  if (TKXCustomDBGrid* g = Grid()) color_ = g->Color();
  // Built last: the title's constructor asks this column for a default font, and without a grid
  // that is the column's own font_.
  title_ = std::make_unique<TKXColumnTitle>(*this);
}

// The grid's visible list holds plain pointers, so the column takes itself out before it goes. A
// collection being destroyed has already cleared its grid, and this step is skipped.
TKXColumn::~TKXColumn() {
  if (TKXCustomDBGrid* g = collection_.Grid()) {
    auto& v = g->visibleColumns_;
    v.erase(std::remove(v.begin(), v.end(), this), v.end());
  }
}

TKXCustomDBGrid* TKXColumn::Grid() const { return collection_.Grid(); }

int TKXColumn::Index() const { return collection_.IndexOf(this); }

std::string TKXColumn::DisplayName() const { return fieldName_.empty() ? "TKXColumn" : fieldName_; }

bool TKXColumn::DefaultColumnOfActiveGrid() const {
  TKXCustomDBGrid* g = Grid();
  return !stored_ && g && g->DataLink().Active();
}

TFont TKXColumn::DefaultFont() const {
  if (TKXCustomDBGrid* g = Grid()) return g->Font;
  return font_;
}

// A null item stands for the whole grid in Update, so a layout change passes null and a plain
// change passes this column.
void TKXColumn::Changed(bool layout) { collection_.Update(layout ? nullptr : this); }

// Looks the field up on first need and caches it; a failed lookup is tried again on the next call.
// The dataset has to be open or have fields of its own that are not default ones.
TField* TKXColumn::Field() {
  if (!field_ && !fieldName_.empty()) {
    TKXCustomDBGrid* g = Grid();
    TDataSet* ds = g ? g->DataLink().DataSet() : nullptr;
    if (ds && (ds->Active() || !ds->DefaultFields())) field_ = ds->FindField(fieldName_);
  }
  return field_;
}

void TKXColumn::SetField(TField* value) {
  if (field_ == value) return;
  field_ = value;
  if (value) fieldName_ = value->FullName();
  // A default column exists to mirror its field, so binding it to another one drops everything
  // assigned to it, and unbinding also clears the name. A stored column keeps its settings and its
  // name.
  if (!stored_) {
    if (!value) fieldName_.clear();
    RestoreDefaults();
  }
  Changed();
}

void TKXColumn::SetFieldName(const std::string& value) {
  TField* f = nullptr;
  TKXCustomDBGrid* g = Grid();
  if (g && !value.empty())
    if (TDataSet* ds = g->DataLink().DataSet()) f = ds->FindField(value);
  // Set before SetField, which returns at once when the field pointer is unchanged. With no field
  // before or after, the new name would otherwise be lost.
  fieldName_ = value;
  SetField(f);
}

TColor TKXColumn::Color() const {
  if (assigned_ & cvf::Color) return color_;
  if (TKXCustomDBGrid* g = Grid()) return g->Color();
  return cl::Window;
}

void TKXColumn::SetColor(TColor value) {
  color_ = value;
  assigned_ |= cvf::Color;
  Changed();
}

const TFont& TKXColumn::Font() const {
  if (!(assigned_ & cvf::Font)) {
    const TFont d = DefaultFont();
    if (!(d == font_)) font_ = d;
  }
  return font_;
}

void TKXColumn::SetFont(const TFont& value) {
  font_ = value;
  assigned_ |= cvf::Font;
  Changed();
}

TAlignment TKXColumn::Alignment() const {
  if (assigned_ & cvf::Alignment) return alignment_;
  if (field_) return field_->Alignment();
  return TAlignment::taLeftJustify;
}

void TKXColumn::SetAlignment(TAlignment value) {
  if (stored_) {
    if ((assigned_ & cvf::Alignment) && value == alignment_) return;
    alignment_ = value;
    assigned_ |= cvf::Alignment;
    Changed();
  } else if (DefaultColumnOfActiveGrid() && Field()) {
    Field()->SetAlignment(value);
  }
}

bool TKXColumn::ReadOnly() const {
  if (assigned_ & cvf::ReadOnly) return readOnly_;
  TKXCustomDBGrid* g = Grid();
  return (g && g->ReadOnly()) || (field_ && field_->ReadOnly());
}

// A default column of an active grid with a field hands the flag to that field. Otherwise the
// column records it as its own assigned value.
void TKXColumn::SetReadOnly(bool value) {
  if (!stored_ && DefaultColumnOfActiveGrid() && Field()) {
    Field()->SetReadOnly(value);
    Changed();
    return;
  }
  if ((assigned_ & cvf::ReadOnly) && value == readOnly_) return;
  readOnly_ = value;
  assigned_ |= cvf::ReadOnly;
  Changed();
}

int TKXColumn::ImeMode() const {
  if (assigned_ & cvf::ImeMode) return imeMode_;
  return dbgrid::kImeDontCare;
}

void TKXColumn::SetImeMode(int value) {
  // Writing the default value to an unassigned property leaves it unassigned; once assigned, any
  // value is recorded, the default included.
  if ((assigned_ & cvf::ImeMode) || value != ImeMode()) {
    imeMode_ = value;
    assigned_ |= cvf::ImeMode;
  }
  Changed();
}

std::string TKXColumn::ImeName() const { return (assigned_ & cvf::ImeName) ? imeName_ : std::string(); }

void TKXColumn::SetImeName(const std::string& value) {
  if ((assigned_ & cvf::ImeName) || value != ImeName()) {
    imeName_ = value;
    assigned_ |= cvf::ImeName;
  }
  Changed();
}

std::vector<std::string>& TKXColumn::PickList() {
  // Created on first request, so a null pickList_ means no list was ever asked for, and Assign
  // then copies none.
  if (!pickList_) pickList_ = std::make_unique<std::vector<std::string>>();
  return *pickList_;
}

void TKXColumn::SetPickList(const std::vector<std::string>* value) {
  if (!value) return;
  PickList() = *value;
}

void TKXColumn::SetPopupMenu(QMenu* menu) { popupMenu_ = menu; }

void TKXColumn::SetVisible(bool value) {
  if (value == visible_) return;
  visible_ = value;
  Changed(true);
}

void TKXColumn::SetExpanded(bool value) {
  if (value == expanded_) return;
  expanded_ = value;
  Changed(true);
}

void TKXColumn::SetShowKind(std::uint8_t kind) {
  showKind_ = kind;
  TKXCustomDBGrid* g = Grid();
  // The kind is recorded in any case, but only 0 to 9 with a grid present recolours the title.
  // That goes through SetFont, so the title font counts as assigned afterwards.
  if (!g || kind > 9) return;
  TFont f = title_->Font();
  f.Color = g->TitleColor(kind);
  title_->SetFont(f);
}

int TKXColumn::DefaultWidth() const {
  TKXCustomDBGrid* g = Grid();
  if (!g) return 64;
  TField* f = const_cast<TKXColumn*>(this)->Field();
  if (!f) return g->DefaultColWidth();
  const int zero = g->TextSize(Font(), "0").cx;
  // With a zero 7 pixels wide and a display width of 10 this gives 7 * 10 + 4 = 74. A title text
  // of 60 with a reserve of 24 needs 84, so 84 wins; with a reserve of 14 it needs 74 and nothing
  // changes.
  int w = zero * f->DisplayWidth() + 4;
  if ((g->Options() & dgTitles) && !g->IgnoreTitleWidth) {
    const int reserve = g->FieldContentCanList(*f) ? 24 : 14;
    const int tw = g->TextSize(title_->Font(), title_->Caption()).cx + reserve;
    w = std::max(w, tw);
  }
  return w;
}

// A column that is not showing reports -1, which is why SetWidth never stores that value.
int TKXColumn::Width() const {
  if (!Showing()) return -1;
  return (assigned_ & cvf::Width) ? width_ : DefaultWidth();
}

void TKXColumn::SetWidth(int value) {
  TKXCustomDBGrid* g = Grid();
  if (!stored_ && g && value >= 0) {
    if (TField* f = Field()) {
      const int zero = g->TextSize(Font(), "0").cx;
      // Reverses the sum in DefaultWidth: 80 pixels with a 7 pixel zero gives (80 - 4) / 7 = 10
      // characters. The division rounds down, and widths under 4 are held at 0.
      if (zero > 0) f->SetDisplayWidth(std::max(0, (value - 4) / zero));
    }
  }
  // When the grid takes its layout from the dataset, a default column leaves its width to the
  // field unless one was already assigned. A width equal to the default, as recomputed after the
  // field update above, is not stored either.
  const bool mayStore = stored_ || !(g && g->layoutFromDataSet_) || (assigned_ & cvf::Width);
  if (mayStore && value != -1 && ((assigned_ & cvf::Width) || value != DefaultWidth())) {
    width_ = value;
    assigned_ |= cvf::Width;
  }
  Changed();
}

void TKXColumn::RestoreDefaults() {
  const bool fontAssigned = assigned_ & cvf::Font;
  // Must run before assigned_ is zeroed, because the title reads its own font bit there to decide
  // whether a full layout is needed.
  title_->RestoreDefaults();
  assigned_ = 0;
  font_ = DefaultFont();
  pickList_.reset();
  ButtonStyle = cbsAuto;
  Changed(fontAssigned);
}

void TKXColumn::Assign(const TKXColumn& source) {
  if (&source == this) return;
  // Each setter below reports a change; the bracket folds them into one update, and the local
  // struct closes it even if a setter throws.
  collection_.BeginUpdate();
  struct End {
    TKXDBGridColumns& c;
    ~End() { c.EndUpdate(); }
  } end{collection_};
  RestoreDefaults();
  // The field comes before the other values: on a default column, binding a field restores
  // defaults and would wipe anything copied earlier, and some setters write through to the field.
  SetFieldName(source.fieldName_);
  const TColumnValues a = source.assigned_;
  if (a & cvf::Color) SetColor(source.color_);
  if (a & cvf::Width) SetWidth(source.width_);
  if (a & cvf::Font) SetFont(source.font_);
  if (a & cvf::ImeMode) SetImeMode(source.imeMode_);
  if (a & cvf::ImeName) SetImeName(source.imeName_);
  if (a & cvf::Alignment) SetAlignment(source.alignment_);
  if (a & cvf::ReadOnly) SetReadOnly(source.readOnly_);
  title_->Assign(*source.title_);
  DropDownRows = source.DropDownRows;
  ButtonStyle = source.ButtonStyle;
  if (source.pickList_) SetPickList(source.pickList_.get());
  popupMenu_ = source.popupMenu_;
  SetVisible(source.visible_);
  SetExpanded(source.expanded_);
}

void TKXColumn::SetIndex(int value) {
  const int from = Index();
  value = std::clamp(value, 0, collection_.Count() - 1);
  if (value == from) return;
  TKXCustomDBGrid* g = Grid();
  // For a default column of an active grid the order belongs to the dataset, so the field is moved
  // to the target's index along with the column. If the layout lock is not granted, nothing moves.
  if (!stored_ && g && g->DataLink().Active()) {
    if (g->AcquireLayoutLock()) {
      struct End {
        TKXCustomDBGrid* g;
        ~End() { g->EndLayout(); }
      } end{g};
      // Fetched before Move, after which this position holds a different column.
      TField* target = collection_[value]->Field();
      TField* own = Field();
      if (own && target && target != own) own->SetIndex(target->Index());
      collection_.Move(from, value);
    }
    return;
  }
  TLayoutScope scope(g);
  collection_.Move(from, value);
}

// ============================================================================ collection

TKXDBGridColumns::~TKXDBGridColumns() {
  // Cleared first so that the columns' destructors find no grid and leave its visible list alone.
  grid_ = nullptr;
  items_.clear();
}

std::unique_ptr<TKXColumn> TKXDBGridColumns::CreateColumn(bool stored) {
  return std::make_unique<TKXColumn>(*this, stored);
}

int TKXDBGridColumns::IndexOf(const TKXColumn* column) const {
  for (std::size_t i = 0; i < items_.size(); ++i)
    if (items_[i].get() == column) return static_cast<int>(i);
  return -1;
}

TKXColumn* TKXDBGridColumns::AddColumn(bool stored) {
  TLayoutScope scope(grid_);
  items_.push_back(CreateColumn(stored));
  // The list owns columns through unique_ptr, so this pointer stays valid when the vector grows or
  // is reordered, until the column is removed.
  TKXColumn* c = items_.back().get();
  Update(nullptr);
  return c;
}

TKXColumn* TKXDBGridColumns::Add() { return AddColumn(true); }

void TKXDBGridColumns::Clear() {
  if (items_.empty()) return;
  BeginUpdate();
  // Free from the last, so a column's destructor sees the others still listed.
  while (!items_.empty()) items_.pop_back();
  // Removing columns does not call Update, so the flag is set by hand to make the outermost
  // EndUpdate lay the grid out.
  changedWhileLocked_ = true;
  EndUpdate();
}

void TKXDBGridColumns::Delete(int index) {
  if (index < 0 || index >= Count()) return;
  items_.erase(items_.begin() + index);
  Update(nullptr);
}

// The target is the index the column has afterwards: moving 0 to 2 in A B C D takes out A, leaving
// B C D, and inserts it at 2 to give B C A D.
void TKXDBGridColumns::Move(int from, int to) {
  if (from == to || from < 0 || to < 0 || from >= Count() || to >= Count()) return;
  auto item = std::move(items_[static_cast<std::size_t>(from)]);
  items_.erase(items_.begin() + from);
  items_.insert(items_.begin() + to, std::move(item));
  Update(nullptr);
}

// The first column alone decides, and an empty collection counts as default. Switching to
// customized without a dataset therefore still reports default.
TKXDBGridColumnsState TKXDBGridColumns::State() const {
  return !items_.empty() && items_.front()->Stored() ? csCustomized : csDefault;
}

void TKXDBGridColumns::SetState(TKXDBGridColumnsState value) {
  if (value == State()) return;
  if (value == csDefault)
    Clear();
  else
    RebuildColumns();
}

void TKXDBGridColumns::RebuildColumns() {
  TDataSet* ds = grid_ ? grid_->DataLink().DataSet() : nullptr;
  if (!ds) {
    Clear();
    return;
  }
  // Held across the loop so that the grid is laid out once at the end instead of after each added
  // column.
  TLayoutScope scope(grid_);
  Clear();
  for (int i = 0; i < ds->FieldCount(); ++i) {
    TKXColumn* c = Add();
    c->SetFieldName(ds->Fields()[i]->FullName());
  }
}

void TKXDBGridColumns::Assign(const TKXDBGridColumns& source) {
  if (&source == this) return;
  TLayoutScope scope(grid_);
  BeginUpdate();
  // Declared after the layout scope and so destroyed before it: EndUpdate runs while the layout is
  // still locked, and the scope's EndLayout then picks up the changes.
  struct End {
    TKXDBGridColumns& c;
    ~End() { c.EndUpdate(); }
  } end{*this};
  Clear();
  for (const auto& s : source.items_) {
    // Created directly because Add would make each column stored, while the copy has to keep the
    // source's kind.
    items_.push_back(CreateColumn(s->Stored()));
    items_.back()->Assign(*s);
  }
  changedWhileLocked_ = true;
}

void TKXDBGridColumns::EndUpdate() {
  if (updateCount_ > 0) --updateCount_;
  if (updateCount_ == 0 && changedWhileLocked_) {
    // Reset before Update, so a change made during that call can be recorded anew.
    changedWhileLocked_ = false;
    Update(nullptr);
  }
}

void TKXDBGridColumns::Update(TKXColumn* item) {
  if (!grid_) return;
  if (updateCount_ > 0) {
    changedWhileLocked_ = true;
    return;
  }
  // A layout under way takes up every change when it ends.
  if (grid_->LayoutLock() > 0) return;
  if (!item) {
    grid_->LayoutChanged();
    return;
  }
  // Grid columns are counted with the indicator in front: with an offset of 1, the item at index 2
  // is grid column 3. Positions the grid does not have are skipped.
  const int raw = item->Index() + grid_->IndicatorOffset();
  if (raw < 0 || raw >= grid_->ColCount()) return;
  grid_->InvalidateCol(raw);
  grid_->SetColWidths(raw, item->Width());
}
