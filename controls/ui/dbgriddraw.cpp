// Painting of the data grid: the indicator column, the titles with their marks and the
// data cells in the row colours.
#include <algorithm>

#include "controls/ui/dbgrid.h"
#include "data/supplier.h"
#include "db/clientdataset.h"

namespace {

// The five indicator glyphs, 6 x 11 pixels, bit 5 the leftmost column.
const std::array<std::array<std::uint8_t, 11>, 5> kGlyphs = {{
    // arrow: the current record
    {0b000000, 0b100000, 0b110000, 0b111000, 0b111100, 0b111110, 0b111100, 0b111000, 0b110000, 0b100000, 0b000000},
    // I-beam: the current record being edited
    {0b000000, 0b110110, 0b001000, 0b001000, 0b001000, 0b001000, 0b001000, 0b001000, 0b001000, 0b110110, 0b000000},
    // asterisk: the current record being inserted
    {0b000000, 0b000000, 0b000000, 0b101010, 0b011100, 0b111110, 0b011100, 0b101010, 0b000000, 0b000000, 0b000000},
    // dot: a selected record
    {0b000000, 0b000000, 0b000000, 0b011100, 0b111110, 0b111110, 0b111110, 0b011100, 0b000000, 0b000000, 0b000000},
    // arrow outline with a dot: the current record, also selected
    {0b100000, 0b110000, 0b101000, 0b100100, 0b101010, 0b101001, 0b101010, 0b100100, 0b101000, 0b110000, 0b100000},
}};

// Paints with the current brush, so the caller first sets a solid brush in the wanted colour.
void Pixel(TCanvas& c, int x, int y) { c.FillRect(Rect(x, y, x + 1, y + 1)); }

// Sets the link's active record for the scope.
struct TActiveRecordScope {
  TKXGridDataLink& link;
  int old;
  TActiveRecordScope(TKXGridDataLink& l, int row) : link(l), old(l.ActiveRecord()) { link.SetActiveRecord(row); }
  // Runs on an exception too, so a cell that fails to draw does not leave the link on the wrong
  // row.
  ~TActiveRecordScope() { link.SetActiveRecord(old); }
};

}  // namespace

// Numbers out of range are pulled to the nearest glyph: 7 gives glyph 4 and -1 gives the arrow. A
// caller that means no glyph by -1 has to test for it first, as DrawCell does.
const std::array<std::uint8_t, 11>& TKXCustomDBGrid::IndicatorGlyph(int index) {
  return kGlyphs.at(static_cast<std::size_t>(std::clamp(index, 0, 4)));
}

void TKXCustomDBGrid::PaintStarting() {
  recNoCache_.clear();
  // Browsing, the rows of the buffer are consecutive records: their numbers follow from the
  // current one (asking the dataset row by row costs a search each).
  recNoBase_.reset();
  TDataSet* ds = dataLink_->DataSet();
  if (ds && ds->Active() && ds->State() == dsBrowse && ds->Sequenced() && dataLink_->Active()) {
    // With record 41 current in buffer row 3 the base is 38, so row 0 is record 38 and row 5 is
    // record 43. A number of 0 or less leaves the base empty, and RecNoOfRow then asks row by row.
    const int recNo = ds->RecNo();
    if (recNo > 0) recNoBase_ = recNo - dataLink_->ActiveRecord();
  }
}

// Returns -1 for a row without a number. When the base does not serve, the dataset is asked for
// its current record, so the caller must already have made dataRow the active record; otherwise a
// wrong number stays cached until the next PaintStarting.
int TKXCustomDBGrid::RecNoOfRow(int dataRow) {
  if (dataRow < 0) return -1;
  if (recNoBase_ && dataRow < dataLink_->RecordCount()) return *recNoBase_ + dataRow;
  // -2 marks a row not asked yet, while -1 is an answer and is not asked for again. The reference
  // below is taken after the resize, which may move the elements.
  if (static_cast<int>(recNoCache_.size()) <= dataRow) recNoCache_.resize(static_cast<std::size_t>(dataRow) + 1, -2);
  int& v = recNoCache_[static_cast<std::size_t>(dataRow)];
  if (v == -2) {
    TDataSet* ds = dataLink_->DataSet();
    v = ds && ds->Sequenced() ? ds->RecNo() : -1;
  }
  return v;
}

bool TKXCustomDBGrid::Descending() {
  TDataSet* ds = dataLink_->DataSet();
  if (!ds || !ds->Active()) return false;
  if (Supplyer) return Supplyer->GetIndexDescending(*ds);
  if (auto* cds = dynamic_cast<TKXCustomClientDataSet*>(ds)) return cds->IndexDescending();
  return false;
}

// The event comes last and starts from true: a handler can refuse a field, but one turned down by
// the kind or type tests never reaches it.
bool TKXCustomDBGrid::FieldContentCanList(TField& field) {
  if (field.FieldKind() != fk::fkData || !Supplyer) return false;
  const int kind = Supplyer->GetDatabaseKind();
  if (kind < 4 || kind > 9) return false;
  switch (field.DataType()) {
    case ftString: case ftSmallint: case ftInteger: case ftWord: case ftBoolean: case ftFloat: case ftCurrency:
    case ftBCD: case ftDate: case ftTime: case ftDateTime: case ftFixedChar: case ftWideString: case ftLargeint:
    case ftTimeStamp: case ftFMTBcd: break;
    default: return false;
  }
  bool canList = true;
  if (OnFieldContentCanList) OnFieldContentCanList(*this, field, canList);
  return canList;
}

// Reads the bookmark of the current record, so the row being drawn must be the active one. A row
// in the selection is highlighted with or without focus; otherwise a selected cell needs the focus
// or dgAlwaysShowSelection and, while updateLock_ is not 0, dgRowSelect too.
bool TKXCustomDBGrid::HighlightCell(int, int, const std::string&, TGridDrawState state) {
  if (!IsShowSelectedOnly() && selectedRows_->Count() > 0) {
    TDataSet* ds = dataLink_->DataSet();
    if (ds && ds->Active() && !ds->IsEmpty() && selectedRows_->IndexOf(ds->Bookmark()) >= 0) return true;
  }
  return (state & gd::Selected) && (IsActiveControl() || (options_ & dgAlwaysShowSelection)) &&
         (updateLock_ == 0 || (options_ & dgRowSelect));
}

int TKXCustomDBGrid::IndicatorImage(int dataRow) {
  if (!dataLink_->Active() || dataRow < 0 || dataRow >= dataLink_->RecordCount()) return -1;
  TDataSet& ds = *dataLink_->DataSet();
  // Taken before the scope below moves the active record; inside it the comparison would hold for
  // any row.
  const bool active = dataRow == dataLink_->ActiveRecord();
  bool selected = false;
  if (!IsShowSelectedOnly() && selectedRows_->Count() > 0) {
    TActiveRecordScope scope(*dataLink_, dataRow);
    if (!ds.IsEmpty()) selected = selectedRows_->IndexOf(ds.Bookmark()) >= 0;
  }
  if (!selected && !active) return -1;
  // In edit and insert state the active row shows that state even if it is selected as well; only
  // browsing has a glyph for both at once.
  switch (ds.State()) {
    case dsBrowse: return selected && active ? 4 : selected ? 3 : 0;
    case dsEdit: return active ? 1 : 3;
    case dsInsert: return active ? 2 : 3;
    default: return 0;
  }
}

void TKXCustomDBGrid::DrawCell(TCanvas& c, int col, int row, const TRect& rect, TGridDrawState state) {
  const int dataCol = col - indicatorOffset_;
  const int dataRow = row - titleOffset_;
  const bool bothLines = (options_ & (dgRowLines | dgColLines)) == (dgRowLines | dgColLines);
  int frame = 2;
  TRect r = rect;
  // With both line options on, a fixed cell gives one pixel per side to its edge. The frame
  // shrinks from 2 to 1 with it, so the contents keep their distance from the cell's border.
  if ((state & gd::Fixed) && bothLines) {
    r = InflateRect(r, -1, -1);
    frame = 1;
  }
  if ((state & gd::Fixed) && dataCol < 0) {
    c.Brush.Style = TBrushStyle::Solid;
    c.Brush.Color = FixedColor();
    c.FillRect(rect);
    if (dataRow >= 0) {
      const int image = IndicatorImage(dataRow);
      if (image >= 0) {
        const auto& g = IndicatorGlyph(image);
        // Set against the right side: a cell from 0 to 12 shrinks to 1 to 11, and with frame 1 the
        // six columns start at 11 - 1 - 6 = 4.
        const int x0 = r.Right - frame - 6 + (layoutDirection() == Qt::RightToLeft ? 1 : 0);
        const int y0 = r.Top + (r.Height() - 11) / 2;
        c.Brush.Color = cl::Black;
        for (int y = 0; y < 11; ++y)
          for (int x = 0; x < 6; ++x)
            if (g[static_cast<std::size_t>(y)] & (0x20 >> x)) Pixel(c, x0 + x, y0 + y);
      }
      if (dataRow == dataLink_->ActiveRecord()) selRow_ = row;
    }
  } else {
    TKXColumn* column = ColumnAt(col);
    if (!column || !column->Showing()) return;
    if (dataRow < 0) {
      DrawTitleCell(c, *column, rect, state, frame, Descending());
    } else {
      c.Font = column->Font();
      c.Brush.Style = TBrushStyle::Solid;
      c.Brush.Color = column->Color();
      if (!dataLink_->Active()) {
        c.FillRect(rect);
      } else {
        // Fields read the active record, so each row's cells are drawn with that row made active.
        // The scope lies outside the try block and still holds while the handler runs.
        TActiveRecordScope scope(*dataLink_, dataRow);
        try {
          DrawDataCell(c, rect, column->Field(), state);
          DrawColumnCell(c, rect, dataCol, *column, state);
        } catch (const std::exception&) {
          // One cell that cannot be drawn stays empty; the rest of the page is drawn.
          c.Brush.Style = TBrushStyle::Solid;
          c.Brush.Color = column->Color();
          c.FillRect(rect);
        }
      }
      if (DefaultDrawing && col == Col() && row == Row() && !(options_ & dgRowSelect) && updateLock_ == 0 &&
          (IsActiveControl() || (options_ & dgAlwaysShowSelection)) && IsActiveControl())
        c.DrawFocusRect(rect);
    }
  }
  if ((state & gd::Fixed) && bothLines) {
    // The corner above the indicators looks pressed in while a filter is on.
    if (dataCol < 0 && dataRow < 0 && IsFiltered())
      c.DrawEdge(rect, edge::SunkenInner, edge::Rect);
    else if (dataCol < 0)
      c.DrawEdge(rect, edge::RaisedInner, edge::Rect);
  }
}

// Expects the row to be active and the column's font and brush to be set. An OnDrawDataCell
// handler replaces the whole painting, background included.
void TKXCustomDBGrid::DrawDataCell(TCanvas& c, const TRect& rect, TField* field, TGridDrawState state) {
  if (OnDrawDataCell) {
    OnDrawDataCell(*this, c, rect, field, state);
    return;
  }
  if (!field) {
    c.FillRect(rect);
    return;
  }
  if (TReplicatable* copy = CopyOf(*field)) {
    // The row's colour under a copy of the field's editor.
    const int recNo = RecNoOfRow(dataLink_->ActiveRecord());
    // Stripes follow the record number, not the screen row, so a record keeps its colour while the
    // grid scrolls: 38 gets doubleRowColor_, 39 or a row without a number gets simpleRowColor_.
    c.Brush.Color = recNo > 0 && recNo % 2 == 0 ? doubleRowColor_ : simpleRowColor_;
    c.FillRect(rect);
    const int save = c.SaveDC();
    c.IntersectClipRect(rect);
    copy->PaintCopy(c, rect);
    c.RestoreDC(save);
    return;
  }
  const std::string text = field->DisplayText();
  if (HighlightCell(0, 0, text, state)) {
    c.Brush.Color = selectedColor_;
    c.Font.Color = selectedFontColor_;
  } else {
    const int recNo = RecNoOfRow(dataLink_->ActiveRecord());
    c.Brush.Color = recNo > 0 && recNo % 2 == 0 ? doubleRowColor_ : simpleRowColor_;
  }
  // Comes after the highlight colours, so a disabled grid shows grey text in highlighted cells
  // too.
  if (!isEnabled()) c.Font.Color = cl::GrayText;
  WriteText(c, rect, 2, 2, text, field->Alignment());
}

void TKXCustomDBGrid::DrawColumnCell(TCanvas& c, const TRect& rect, int dataCol, TKXColumn& column,
                                     TGridDrawState state) {
  if (OnDrawColumnCell) OnDrawColumnCell(*this, c, rect, dataCol, column, state);
}

void TKXCustomDBGrid::WriteText(TCanvas& c, const TRect& rect, int dx, int dy, const std::string& text,
                                TAlignment alignment) {
  int x = rect.Left + dx;
  if (alignment != TAlignment::taLeftJustify && !text.empty()) {
    const int w = c.TextWidth(text);
    // In a cell from 0 to 100 a text 30 wide starts at 67 when right-aligned and at 35 when
    // centred; dx counts for left-aligned text alone.
    x = alignment == TAlignment::taRightJustify ? rect.Right - w - 3 : rect.Left + (rect.Width() - w) / 2;
  }
  // Done for an empty text as well, or the cell would keep its old contents. The text then goes
  // out with a clear brush and lays no background box of its own.
  if (c.Brush.Style != TBrushStyle::Clear) c.FillRect(rect);
  if (text.empty()) return;
  const TBrushStyle keep = c.Brush.Style;
  c.Brush.Style = TBrushStyle::Clear;
  c.TextRect(rect, x, rect.Top + dy, text);
  c.Brush.Style = keep;
}

void TKXCustomDBGrid::DrawTitleCell(TCanvas& c, TKXColumn& column, const TRect& cell, TGridDrawState& state,
                                    int frame, bool descending) {
  TRect r = cell;
  if ((options_ & (dgRowLines | dgColLines)) == (dgRowLines | dgColLines)) r = InflateRect(r, -1, -1);
  c.Font = column.Title().Font();
  // Entry 9 serves kinds 9 and up, so the index stays within the first ten colours.
  c.Font.Color = titleColors_[std::min<std::size_t>(column.ShowKind(), 9)];
  c.Brush.Style = TBrushStyle::Solid;
  c.Brush.Color = titleBackColor_;
  c.FillRect(cell);
  // Without an active link the field counts as missing, and the title is a bare caption with no
  // star, triangle or index mark.
  TField* f = dataLink_->Active() ? column.Field() : nullptr;
  const bool indexField = f && f->IsIndexField();
  const int indent = indexField ? 10 : 0;
  std::string caption = column.Title().Caption();
  if (f && f->Required()) caption = "*" + caption;
  c.Brush.Style = TBrushStyle::Clear;
  const TAlignment align = column.Title().Alignment();
  int x = r.Left + frame + indent;
  if (align != TAlignment::taLeftJustify) {
    const int w = c.TextWidth(caption);
    x = align == TAlignment::taRightJustify ? r.Right - w - 3 : r.Left + (r.Width() - w) / 2;
  }
  c.TextRect(r, x, r.Top + frame, caption);
  c.Brush.Style = TBrushStyle::Solid;
  if (f && f->FieldKind() == fk::fkData && FieldContentCanList(*f)) {
    c.Brush.Color = IsFieldFiltered(*f) ? FieldFilteredColor : FieldFilterableColor;
    c.Pen.Color = c.Brush.Color;
    const TPoint tri[3] = {{r.Right - 8, r.Top + 2}, {r.Right - 2, r.Top + 2}, {r.Right - 5, r.Bottom - 2}};
    c.Polygon(tri);
  }
  if (indexField) {
    const TBrush keepBrush = c.Brush;
    const TPen keepPen = c.Pen;
    c.Brush.Color = indexMarkColor_;
    c.Brush.Style = TBrushStyle::Solid;
    const int L = r.Left, T = r.Top, R = r.Right, B = r.Bottom - 2;
    const int h = std::min(B - T, 4);
    // Arrow head, two pixels wider per row: i = 1 fills L + 4, i = 4 fills L + 1 to L + 7.
    // Ascending, the tip is at the top; descending, at the bottom. The min() stops it at the right
    // side of a narrow column.
    for (int i = 1; i <= h; ++i) {
      const int y = descending ? B - i : T + i;
      for (int x2 = L + 5 - i; x2 <= L + std::min(R - L, i + 3); ++x2) Pixel(c, x2, y);
    }
    // Shaft, three pixels wide. Descending mirrors y between T and B: T + 5 becomes B - 5, and B
    // becomes T.
    for (int y = T + 5; y <= B; ++y)
      for (int x2 = L + 3; x2 <= L + std::min(R - L, 5); ++x2) Pixel(c, x2, descending ? T + B - y : y);
    c.Brush = keepBrush;
    c.Pen = keepPen;
  }
  state &= ~gd::Fixed;
}
