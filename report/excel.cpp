/*
 * Turns report pages, queued as rectangles in 0.1 mm with text, rich text, frames or pictures,
 * into worksheets written through libxlsxwriter. NewPage hands out a queue, the Add calls fill its
 * Items, FlushPage lays them out and writes one sheet, and SaveAs closes the workbook and saves
 * it. Layout takes the edges of the page's items as grid lines, so one item can span several
 * columns and rows and is then merged. TSheetCells remembers which cells are taken, because merged
 * ranges must not overlap. Barcodes are drawn into bitmaps, the form in which a picture item can
 * hold them.
 */
#include "report/excel.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <map>
#include <set>

#include "base/drawing.h"
#include "base/textcodec.h"
#include "report/contents.h"
#include "report/report.h"
#include "controls/rtf.h"
#include "controls/xlsxworkbook.h"

namespace {

// Width units (characters of the default font) per 0.1 mm: 96 pixels to the inch, a
// character 7 pixels wide.
constexpr double kWidthUnit = 96.0 / 254.0 / 7.0;
// The tallest row Layout makes inside an item, in 0.1 mm: 1340 * 72 / 254 is about 380 points,
// below the 400 at which SizeColumnsAndRows caps a row.
constexpr int kRowStep = 1340;

// libxlsxwriter wants 0xRRGGBB, while GetRValue takes red from the low byte, so the bytes swap
// ends: pure red 0x0000FF becomes 0xFF0000.
std::uint32_t LxwColor(TColor c) {
  const std::uint32_t rgb = ColorToRGB(c);
  return (std::uint32_t(GetRValue(rgb)) << 16) | (std::uint32_t(GetGValue(rgb)) << 8) | std::uint32_t(GetBValue(rgb));
}

// The border style for a pen style and width; 0 when the border stays untouched.
std::uint8_t BorderStyle(const TLineFormatRecord& l) {
  if (l.Style == 5 || l.Width == 0) return LXW_BORDER_NONE;
  const int w = l.Width;
  const bool medium = w >= 10;
  // Dashed styles have a normal and a medium weight, the latter from width 10; dotted has one
  // weight, so its width is ignored. Solid lines go by width: 4 is hair, 5 to 9 thin, 10 to 14
  // medium, 15 and more thick.
  switch (l.Style) {
    case 1: return medium ? LXW_BORDER_MEDIUM_DASHED : LXW_BORDER_DASHED;
    case 2: return LXW_BORDER_DOTTED;
    case 3: return medium ? LXW_BORDER_MEDIUM_DASH_DOT : LXW_BORDER_DASH_DOT;
    case 4: return medium ? LXW_BORDER_MEDIUM_DASH_DOT_DOT : LXW_BORDER_DASH_DOT_DOT;
    default:
      if (w < 5) return LXW_BORDER_HAIR;
      if (w < 10) return LXW_BORDER_THIN;
      if (w < 15) return LXW_BORDER_MEDIUM;
      return LXW_BORDER_THICK;
  }
}

// Adds both ends of a span and a line every step units between them, so that no column or row
// inside it exceeds the step: 0 to 3000 by 1340 gives 0, 1340, 2680, 3000. The difference is taken
// in 64 bits so that far apart ends cannot overflow.
void AddSpread(std::set<int>& s, int from, int to, int step) {
  s.insert(from);
  int p = from;
  while (std::int64_t(to) - p > step) {
    p += step;
    s.insert(p);
  }
  s.insert(to);
}

// The value an item shows: its text, or a rich text's plain text.
std::string ItemValue(const TExcelCellInfo& i) {
  // Kind decides what Text means: plain text for 1 and 2, RTF source for 4. Frames (0) and
  // pictures (3) have no value.
  if (i.Kind == 4) return ReadRtf(i.Text).PlainText();
  if (i.Kind == 1 || i.Kind == 2) return i.Text;
  return {};
}

// The cell format of an item: its lines at the given edges (bit 0 left, 1 right, 2 top,
// 3 bottom; the diagonal with all four), its background, and for a value its font,
// alignment and wrapping (a rich text's from its first run).
lxw_format* MakeFormat(lxw_workbook* workbook, const TExcelCellInfo& i, int edges) {
  // The workbook owns the format and frees it. Each call adds another one, which is why FlushPage
  // caches them by edge mask.
  lxw_format* f = workbook_add_format(workbook);
  auto border = [&](const TLineFormatRecord& l, void (*setStyle)(lxw_format*, uint8_t),
                    void (*setColor)(lxw_format*, lxw_color_t)) {
    const std::uint8_t s = BorderStyle(l);
    if (s == LXW_BORDER_NONE) return;
    setStyle(f, s);
    setColor(f, LxwColor(l.Color));
  };
  if (edges & 8) border(i.BottomLine, format_set_bottom, format_set_bottom_color);
  if (edges & 4) border(i.TopLine, format_set_top, format_set_top_color);
  if (edges & 1) border(i.LeftLine, format_set_left, format_set_left_color);
  if (edges & 2) border(i.RightLine, format_set_right, format_set_right_color);
  // The diagonal needs the whole range in one format. PlacePartly never asks for all four edges,
  // since a one-cell range is either free, and placed whole, or has no cell left, so a partly
  // covered item loses its diagonal.
  if (edges == 15 && i.Kind == 2 && BorderStyle(i.DiagonalLine) != LXW_BORDER_NONE) {
    format_set_diag_type(f, LXW_DIAGONAL_BORDER_DOWN);
    format_set_diag_border(f, BorderStyle(i.DiagonalLine));
    format_set_diag_color(f, LxwColor(i.DiagonalLine.Color));
  }
  // Only background style 0 carries its colour over; the other styles come out white.
  format_set_bg_color(f, i.Background.Style == 0 ? LxwColor(i.Background.Color) : 0xFFFFFF);
  TFontRecord font = i.Font;
  std::int16_t alignment = i.Alignment;
  std::uint8_t options = i.Options;
  if (i.Kind == 4) {
    const TRtfDocument doc = ReadRtf(i.Text);
    // One cell format cannot show mixed runs, so the first run of the first paragraph that has
    // runs stands for the whole text. A font index outside the font table keeps the item's own
    // font name, and colour index 0 or one outside the table gives black.
    for (const auto& p : doc.Paragraphs) {
      if (p.Runs.empty()) continue;
      const TRtfCharFormat& cf = p.Runs.front().Format;
      if (cf.Font >= 0 && cf.Font < static_cast<int>(doc.Fonts.size())) font.Name = doc.Fonts[std::size_t(cf.Font)].Name;
      font.Size = cf.HalfPoints / 2;
      font.Style = static_cast<std::uint8_t>((cf.Bold ? 1 : 0) | (cf.Italic ? 2 : 0) | (cf.Underline ? 4 : 0));
      font.Color = cl::Black;
      if (cf.Color > 0 && cf.Color < static_cast<int>(doc.Colors.size())) {
        const auto& c = doc.Colors[std::size_t(cf.Color)];
        font.Color = RGBColor(c.Red, c.Green, c.Blue);
      }
      // Only the low byte is set, so rich text is aligned to the top of its cell.
      alignment = static_cast<std::int16_t>(std::clamp(p.Format.Alignment, 0, 3));
      break;
    }
    options = 1;
  }
  // Font and alignment matter only where there is text; frames keep the format's defaults.
  if (!ItemValue(i).empty()) {
    format_set_font_name(f, font.Name.c_str());
    // The size may be negative, so its sign is dropped; the clamp keeps it within the 1 to 409
    // points Excel accepts.
    format_set_font_size(f, std::clamp(std::abs(font.Size), 1, 409));
    format_set_font_color(f, LxwColor(font.Color));
    if (font.Style & 1) format_set_bold(f);
    if (font.Style & 2) format_set_italic(f);
    if (font.Style & 4) format_set_underline(f, LXW_UNDERLINE_SINGLE);
    static const std::uint8_t kH[] = {LXW_ALIGN_LEFT, LXW_ALIGN_CENTER, LXW_ALIGN_RIGHT, LXW_ALIGN_DISTRIBUTED};
    static const std::uint8_t kV[] = {LXW_ALIGN_VERTICAL_TOP, LXW_ALIGN_VERTICAL_CENTER, LXW_ALIGN_VERTICAL_BOTTOM,
                                      LXW_ALIGN_VERTICAL_DISTRIBUTED};
    // The low byte is the horizontal and the high byte the vertical alignment: 0x0102 is right
    // aligned and vertically centred. Values of 4 and above leave the default.
    const int h = alignment & 0xFF, v = (alignment >> 8) & 0xFF;
    if (h < 4) format_set_align(f, kH[h]);
    if (v < 4) format_set_align(f, kV[v]);
    // 270 is libxlsxwriter's special angle for stacked text, with upright characters running from
    // top to bottom.
    if (options & 2) format_set_rotation(f, 270);
    if (options & 1) format_set_text_wrap(f);
  }
  return f;
}

// A worksheet name Excel takes: at most 31 characters, none of []:*?/\, no apostrophe at
// either end.
std::string SheetName(const std::string& title, int page) {
  // The page number keeps the sheets of a repeated title apart, as Excel refuses duplicate names:
  // title "Stock" on page 2 gives "Stock 2".
  std::string name = title.empty() ? "第" + std::to_string(page) + "页" : title + " " + std::to_string(page);
  // strchr also finds the terminating null, hence the separate test for it. Replacing single bytes
  // is harmless to UTF-8, whose multibyte characters contain no ASCII bytes.
  for (char& c : name)
    if (std::strchr("[]:*?/\\", c) && c != 0) c = '_';
  // cut by characters, keeping the page number
  const std::string suffix = title.empty() ? std::string() : " " + std::to_string(page);
  // Counts UTF-8 characters by skipping continuation bytes (10xxxxxx).
  auto chars = [](const std::string& t) {
    int n = 0;
    for (unsigned char c : t) n += (c & 0xC0) != 0x80;
    return n;
  };
  // Each round removes the last character before the suffix. A title of 40 letters on page 3 makes
  // 42 characters; eleven rounds leave 29 letters and " 3", which is 31.
  while (chars(name) > 31 && name.size() > suffix.size()) {
    std::size_t cut = name.size() - suffix.size();
    do --cut;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80);
    // cut has stepped back to a lead byte, so a multibyte character goes as a whole and the name
    // stays valid UTF-8.
    name.erase(cut, name.size() - suffix.size() - cut);
  }
  while (!name.empty() && name.front() == '\'') name.front() = '_';
  while (!name.empty() && name.back() == '\'') name.back() = '_';
  return name;
}

// Needs v sorted ascending; gives the position of the first element not below value, or -1 when
// all are smaller. Layout looks up edges it has inserted itself, so it finds them exactly.
int IndexAtLeast(const std::vector<int>& v, int value) {
  auto it = std::lower_bound(v.begin(), v.end(), value);
  return it == v.end() ? -1 : static_cast<int>(it - v.begin());
}

// Excel breaks lines inside a cell at a single line feed, so CR LF pairs are reduced to LF.
std::string WithoutCR(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s)
    if (c != '\r') out.push_back(c);
  return out;
}

// Bytes of a picture the workbook can hold (JPEG, bitmap); empty for other kinds.
std::string PictureBytes(const TGraphic& g) {
  if (g.Kind() == TGraphicKind::Jpeg || g.Kind() == TGraphicKind::Bitmap) return g.Bytes();
  return {};
}

}  // namespace

// ---------------------------------------------------------------- queue

TExcelCellInfo& TOutToExcelPage::Add(const TRect& r, const TLineFormatRecord& left, const TLineFormatRecord& right,
                                     const TLineFormatRecord& top, const TLineFormatRecord& bottom,
                                     const TBGFormatRecord& bg, std::uint8_t kind) {
  // The offsets are applied here, once for every kind of item. The returned reference points into
  // Items and is valid only until the next item is added, so callers fill in the remaining fields
  // at once.
  TExcelCellInfo item;
  item.Bounds = OffsetRect(r, OffsetX, OffsetY);
  item.LeftLine = left;
  item.RightLine = right;
  item.TopLine = top;
  item.BottomLine = bottom;
  item.Background = bg;
  item.Kind = kind;
  Items.push_back(std::move(item));
  return Items.back();
}

// Cell borders are numbered left 0, top 1, right 2, bottom 3, whereas Add takes left, right, top,
// bottom; that is why 2 comes before 1 below. A border or background without a format gets a
// substitute record.
TExcelCellInfo& TOutToExcelPage::AddCell(const TCell& cell, std::uint8_t kind) {
  auto line = [](const TBorder& b) { return b.Format() ? b.Format()->Rec : TLineFormatRecord{0, 5, {}, 0}; };
  const TBGFormatRecord bg = cell.Background().Format() ? cell.Background().Format()->Rec : TBGFormatRecord{};
  return Add(cell.GetBoundsRect(), line(cell.Border(0)), line(cell.Border(2)), line(cell.Border(1)),
             line(cell.Border(3)), bg, kind);
}

void TOutToExcelPage::AddFrameRect(const TRect& r, const TLineFormatRecord& left, const TLineFormatRecord& right,
                                   const TLineFormatRecord& top, const TLineFormatRecord& bottom,
                                   const TBGFormatRecord& bg) {
  Add(r, left, right, top, bottom, bg, 0);
}

void TOutToExcelPage::AddEmptyCell(const TCell& cell) { AddCell(cell, 0); }

void TOutToExcelPage::AddTextRect(const TRect& r, const TLineFormatRecord& left, const TLineFormatRecord& right,
                                  const TLineFormatRecord& top, const TLineFormatRecord& bottom,
                                  const TBGFormatRecord& bg, const std::string& text, const TFontRecord& font,
                                  std::int16_t alignment, std::uint8_t options) {
  TExcelCellInfo& i = Add(r, left, right, top, bottom, bg, 1);
  i.Text = text;
  i.Font = font;
  i.Alignment = alignment;
  i.Options = options;
}

void TOutToExcelPage::AddTextCell(const TCell& cell, const std::string& text, const TFontRecord& font,
                                  std::int16_t alignment, std::uint8_t options) {
  TExcelCellInfo& i = AddCell(cell, 1);
  i.Text = text;
  i.Font = font;
  i.Alignment = alignment;
  i.Options = options;
}

void TOutToExcelPage::AddLineCaptionRect(const TRect& r, const TLineFormatRecord& left,
                                         const TLineFormatRecord& right, const TLineFormatRecord& top,
                                         const TLineFormatRecord& bottom, const TBGFormatRecord& bg,
                                         const std::string& text, const TFontRecord& font, std::int16_t alignment,
                                         std::uint8_t options, const TLineFormatRecord& diagonal) {
  // Kind 2 differs from a text item only in its diagonal, which MakeFormat draws for this kind
  // alone.
  TExcelCellInfo& i = Add(r, left, right, top, bottom, bg, 2);
  i.Text = text;
  i.Font = font;
  i.Alignment = alignment;
  i.Options = options;
  i.DiagonalLine = diagonal;
}

void TOutToExcelPage::AddLineCaptionCell(const TCell& cell, const std::string& text, const TFontRecord& font,
                                         std::int16_t alignment, std::uint8_t options,
                                         const TLineFormatRecord& diagonal) {
  TExcelCellInfo& i = AddCell(cell, 2);
  i.Text = text;
  i.Font = font;
  i.Alignment = alignment;
  i.Options = options;
  i.DiagonalLine = diagonal;
}

void TOutToExcelPage::AddPictureRect(const TRect& r, const TLineFormatRecord& left, const TLineFormatRecord& right,
                                     const TLineFormatRecord& top, const TLineFormatRecord& bottom,
                                     const TBGFormatRecord& bg, const TGraphic& graphic) {
  Add(r, left, right, top, bottom, bg, 3).Picture = graphic;
}

void TOutToExcelPage::AddPictureCell(const TCell& cell, const TGraphic& graphic) { AddCell(cell, 3).Picture = graphic; }

void TOutToExcelPage::AddRichTextRect(const TRect& r, const TLineFormatRecord& left, const TLineFormatRecord& right,
                                      const TLineFormatRecord& top, const TLineFormatRecord& bottom,
                                      const TBGFormatRecord& bg, const std::string& rtf) {
  // Text holds the RTF source here; ItemValue and MakeFormat parse it when the page is flushed.
  Add(r, left, right, top, bottom, bg, 4).Text = rtf;
}

void TOutToExcelPage::AddRichTextCell(const TCell& cell, const std::string& rtf) { AddCell(cell, 4).Text = rtf; }

// The first pass must collect the edges of all items before the second can number them, because an
// edge of one item splits the columns or rows of others. The vectors receive the sorted grid
// lines, one more than there are columns or rows.
void TOutToExcelPage::Layout(std::vector<int>& xs, std::vector<int>& ys, int columnStep) {
  std::set<int> X, Y;
  for (auto& i : Items) {
    AddSpread(X, i.Bounds.Left, i.Bounds.Right, columnStep);
    AddSpread(Y, i.Bounds.Top, i.Bounds.Bottom, kRowStep);
    if (i.Bounds.Right < i.Bounds.Left) std::swap(i.Bounds.Left, i.Bounds.Right);
    if (i.Bounds.Bottom < i.Bounds.Top) std::swap(i.Bounds.Top, i.Bounds.Bottom);
  }
  xs.assign(X.begin(), X.end());
  ys.assign(Y.begin(), Y.end());
  for (auto& i : Items) {
    i.FirstCol = IndexAtLeast(xs, i.Bounds.Left) + 1;
    i.FirstRow = IndexAtLeast(ys, i.Bounds.Top) + 1;
    i.LastCol = IndexAtLeast(xs, i.Bounds.Right);
    i.LastRow = IndexAtLeast(ys, i.Bounds.Bottom);
    // An item without width or height ends up with its last column or row before its first, and
    // raises here. The later steps rely on ranges that hold at least one cell.
    if (i.FirstCol < 1 || i.FirstRow < 1 || i.LastCol < 1 || i.LastRow < 1 || i.LastCol < i.FirstCol ||
        i.LastRow < i.FirstRow)
      throw EReportError("内部错误");
  }
}

// Column letters for a number counted from 1: 26 is Z, 27 is AA, 28 is AB, 701 is ZY. Numbers
// below 1 give A and those from 702 on give ZZ.
std::string ColumnName(int n) {
  if (n < 0) return "A";
  if (n >= 702) return "ZZ";
  std::string s;
  if (n >= 27) {
    s += static_cast<char>((n - 1) / 26 + 64);
    s += static_cast<char>((n - 1) % 26 + 65);
  } else {
    s += static_cast<char>(std::max(n, 1) + 64);
  }
  return s;
}

TGraphic BarcodeBitmap(const std::string& text, int symbology, int width, int height) {
  // Sizes outside 1 to 20000 pixels are pulled into range, so the bitmap has at least one pixel.
  width = std::clamp(width, 1, 20000);
  height = std::clamp(height, 1, 20000);
  // the barcode recorded at one unit per pixel, then its bars filled into the pixels
  TDrawing d;
  TFixedMetricsDevice ref(254, width, height);
  TMetafileCanvas canvas(d, width, height, &ref);
  DrawBarcode(canvas, Rect(0, 0, width, height), text, symbology);
  // Bitmap rows are padded to a multiple of four bytes: 5 pixels take 15 bytes and are stored in
  // 16.
  const int stride = (width * 3 + 3) & ~3;
  std::string bmp(54 + std::size_t(stride) * height, '\0');
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bmp[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  bmp[0] = 'B';
  bmp[1] = 'M';
  put32(2, static_cast<std::uint32_t>(bmp.size()));
  // The pixels start after the 14-byte file header and the 40-byte info header.
  put32(10, 54);
  put32(14, 40);
  put32(18, static_cast<std::uint32_t>(width));
  put32(22, static_cast<std::uint32_t>(height));
  bmp[26] = 1;
  bmp[28] = 24;
  // 10000 pixels per metre makes one pixel 0.1 mm, the unit of the page.
  put32(38, 10000);
  put32(42, 10000);
  // The whole image, padding included, starts white, so only the bars need drawing.
  std::fill(bmp.begin() + 54, bmp.end(), '\xFF');
  const double sx = d.Width() > 0 ? width / d.Width() : 1, sy = d.Height() > 0 ? height / d.Height() : 1;
  for (const auto& c : d.Commands()) {
    const auto* f = std::get_if<TDrawing::Fill>(&c);
    if (!f) continue;
    // Rounded edges are clamped to the image, as the fills below write straight into the buffer.
    const int l = std::clamp(static_cast<int>(std::lround(f->rect.Left * sx)), 0, width);
    const int r = std::clamp(static_cast<int>(std::lround(f->rect.Right * sx)), 0, width);
    const int t = std::clamp(static_cast<int>(std::lround(f->rect.Top * sy)), 0, height);
    const int b = std::clamp(static_cast<int>(std::lround(f->rect.Bottom * sy)), 0, height);
    for (int y = t; y < b; ++y) {
      // Bitmap rows are stored bottom up: with height 10, y 0 goes into stored row 9.
      char* row = bmp.data() + 54 + std::size_t(height - 1 - y) * stride;
      std::fill(row + l * 3, row + r * 3, '\0');
    }
  }
  return TGraphic::FromBytes(TGraphicKind::Bitmap, std::move(bmp));
}

namespace {

// Column widths and row heights of a sheet from the page's grid lines (0.1 mm).
void SizeColumnsAndRows(lxw_worksheet* ws, const std::vector<int>& xs, const std::vector<int>& ys, lxw_format* white) {
  const int columns = static_cast<int>(xs.size()) - 1;
  // Excel has 16384 columns, the last with index 16383. Each width comes from two neighbouring
  // grid lines: 254 units (25.4 mm) make about 13.7 characters.
  for (int c = 1; c <= columns && c <= 16383; ++c) {
    double w = (xs[c] - xs[c - 1]) * kWidthUnit;
    // Layout does not divide a gap between items, so a wide one can still reach this cap.
    if (w > 266) w = 255;
    worksheet_set_column(ws, static_cast<lxw_col_t>(c - 1), static_cast<lxw_col_t>(c - 1), w, white);
  }
  // The columns right of the page turn white too, so that the sheet looks like blank paper.
  if (columns < 16383) worksheet_set_column(ws, static_cast<lxw_col_t>(columns), 16383, LXW_DEF_COL_WIDTH, white);
  for (int r = 1; r < static_cast<int>(ys.size()); ++r) {
    // Row heights are in points, 72 to the 254 units of an inch.
    double h = (ys[r] - ys[r - 1]) * 72.0 / 254.0;
    if (h > 401) h = 400;
    worksheet_set_row(ws, static_cast<lxw_row_t>(r - 1), h, white);
  }
}

// Items with a value go first, frames after them, pictures last.
std::vector<const TExcelCellInfo*> ItemsInOrder(const std::vector<TExcelCellInfo>& items) {
  // Values go first so that they claim their ranges whole and are merged; frames then take what is
  // left. Within a group the order of adding stays, so of two overlapping texts the earlier one
  // keeps its range. Rich text counts as a value even when its plain text is empty.
  auto hasValue = [](const TExcelCellInfo& i) {
    return i.Kind == 4 || ((i.Kind == 1 || i.Kind == 2) && !i.Text.empty());
  };
  std::vector<const TExcelCellInfo*> order;
  for (const TExcelCellInfo& i : items)
    if (i.Kind != 3 && hasValue(i)) order.push_back(&i);
  for (const TExcelCellInfo& i : items)
    if (i.Kind != 3 && !hasValue(i)) order.push_back(&i);
  for (const TExcelCellInfo& i : items)
    if (i.Kind == 3) order.push_back(&i);
  return order;
}

// The cells of a sheet as items take them. Which cells an earlier item took (the index of
// its entry in placed, -1 free): a cell belongs to one range only, so no two merges
// overlap. Pictures are anchored images and take no cell.
class TSheetCells {
 public:
  TSheetCells(lxw_worksheet* ws, int rows, int columns)
      : ws_(ws),
        columns_(std::max(columns, 0)),
        taken_(static_cast<std::size_t>(std::max(rows, 0)) * std::size_t(columns_), -1) {}

  // The item's text into its range; formatFor(edges) gives the format of a cell of it.
  template <class FormatFor>
  void Place(const TExcelCellInfo& i, const std::string& text, FormatFor formatFor) {
    if (RangeFree(i))
      PlaceWhole(i, text, formatFor(15));
    else
      PlacePartly(i, text, formatFor);
  }

 private:
  // What was written and where, kept so that PlacePartly can write the cell again with more text
  // added.
  struct TPlaced {
    lxw_row_t row;
    lxw_col_t col;
    std::string text;
    lxw_format* format;
  };

  // Row by row from 1-based numbers: with 4 columns, row 2 column 3 is element 6. There is no
  // range check; Layout keeps the numbers within the grid.
  int& Cell(int r, int c) { return taken_[std::size_t(r - 1) * std::size_t(columns_) + std::size_t(c - 1)]; }

  bool RangeFree(const TExcelCellInfo& i) {
    for (int r = i.FirstRow; r <= i.LastRow; ++r)
      for (int c = i.FirstCol; c <= i.LastCol; ++c)
        if (Cell(r, c) >= 0) return false;
    return true;
  }

  void PlaceWhole(const TExcelCellInfo& i, const std::string& text, lxw_format* f) {
    const auto r0 = static_cast<lxw_row_t>(i.FirstRow - 1), r1 = static_cast<lxw_row_t>(i.LastRow - 1);
    const auto c0 = static_cast<lxw_col_t>(i.FirstCol - 1), c1 = static_cast<lxw_col_t>(i.LastCol - 1);
    const int index = static_cast<int>(placed_.size());
    // A merge needs at least two cells, so a single cell is written directly. An empty one is
    // written as a blank, which still carries the format.
    if (r0 != r1 || c0 != c1)
      worksheet_merge_range(ws_, r0, c0, r1, c1, text.c_str(), f);
    else if (!text.empty())
      worksheet_write_string(ws_, r0, c0, text.c_str(), f);
    else
      worksheet_write_blank(ws_, r0, c0, f);
    // This entry lands at the index taken above; all cells of the range refer to it.
    placed_.push_back({r0, c0, text, f});
    for (int r = i.FirstRow; r <= i.LastRow; ++r)
      for (int c = i.FirstCol; c <= i.LastCol; ++c) Cell(r, c) = index;
  }

  // Partly covered by earlier ranges: the free cells take the item's lines at the range's
  // edges and its background, the first free one its value; nothing is merged.
  template <class FormatFor>
  void PlacePartly(const TExcelCellInfo& i, const std::string& text, FormatFor formatFor) {
    // An item without text starts as written, so it only draws its frame and never joins another
    // value.
    bool valueWritten = text.empty();
    for (int r = i.FirstRow; r <= i.LastRow; ++r)
      for (int c = i.FirstCol; c <= i.LastCol; ++c) {
        if (Cell(r, c) >= 0) continue;
        // In a range of two by two cells the top left one gets 1 + 4 = 5 and the bottom right one
        // 2 + 8 = 10; a cell inside a larger range gets 0 and no lines.
        const int edges = (c == i.FirstCol ? 1 : 0) | (c == i.LastCol ? 2 : 0) | (r == i.FirstRow ? 4 : 0) |
                          (r == i.LastRow ? 8 : 0);
        lxw_format* f = formatFor(edges);
        const auto row = static_cast<lxw_row_t>(r - 1);
        const auto col = static_cast<lxw_col_t>(c - 1);
        const int at = static_cast<int>(placed_.size());
        if (!valueWritten) {
          worksheet_write_string(ws_, row, col, text.c_str(), f);
          placed_.push_back({row, col, text, f});
          valueWritten = true;
        } else {
          worksheet_write_blank(ws_, row, col, f);
          placed_.push_back({row, col, {}, f});
        }
        Cell(r, c) = at;
      }
    if (!valueWritten) {
      // No cell of its own is left: the value joins the value of the range under its
      // top left corner, on a line of its own.
      TPlaced& under = placed_[static_cast<std::size_t>(Cell(i.FirstRow, i.FirstCol))];
      // Every cell was taken, so the lookup gives a valid entry. "A" under "B" becomes "A\nB",
      // rewritten at the first cell of the earlier range in that range's format.
      under.text += under.text.empty() ? text : "\n" + text;
      worksheet_write_string(ws_, under.row, under.col, under.text.c_str(), under.format);
    }
  }

  lxw_worksheet* ws_;
  int columns_;
  std::vector<int> taken_;
  // taken_ stores indexes into this list, so entries are only appended.
  std::vector<TPlaced> placed_;
};

// A picture item as an image anchored at its range (inset by a point when there is room),
// moving and sizing with the cells; its bytes are kept in buffers until the workbook is written.
void AddPicture(lxw_worksheet* ws, const TExcelCellInfo& i, std::deque<std::string>& buffers) {
  std::string bytes = PictureBytes(i.Picture);
  // Pictures of other kinds or without a size are left out; the size is also a divisor below.
  if (bytes.empty() || i.Picture.Width() <= 0 || i.Picture.Height() <= 0) return;
  // Adding to a deque leaves earlier strings where they are, so their addresses stay valid.
  buffers.push_back(std::move(bytes));
  const std::string& b = buffers.back();
  const double wPt = (i.Bounds.Right - i.Bounds.Left) * 72.0 / 254.0;
  const double hPt = (i.Bounds.Bottom - i.Bounds.Top) * 72.0 / 254.0;
  const bool inset = wPt >= 2 && hPt >= 2;
  lxw_image_options io{};
  io.x_offset = inset ? 1 : 0;
  io.y_offset = inset ? 1 : 0;
  // Width and height are scaled separately, so the picture fills its range and may lose its
  // proportions. For 508 units, 144 points less 2 are 189.3 pixels; a picture 96 pixels wide gets
  // a scale of 1.97.
  io.x_scale = ((inset ? wPt - 2 : wPt) * 96.0 / 72.0) / i.Picture.Width();
  io.y_scale = ((inset ? hPt - 2 : hPt) * 96.0 / 72.0) / i.Picture.Height();
  io.object_position = LXW_OBJECT_MOVE_AND_SIZE;
  worksheet_insert_image_buffer_opt(ws, static_cast<lxw_row_t>(i.FirstRow - 1), static_cast<lxw_col_t>(i.FirstCol - 1),
                                    reinterpret_cast<const unsigned char*>(b.data()), b.size(), &io);
}

}  // namespace

// ---------------------------------------------------------------- workbook

struct TOutToExcel::TImpl {
  explicit TImpl(TFileEnv& env) : book(env, "ep") {}
  std::deque<std::string> buffers;  // image bytes live until the workbook is written
  TXlsxWorkbook book;               // goes first, while the image bytes are still there
};

TOutToExcel::TOutToExcel(TFileEnv& env) : impl_(std::make_unique<TImpl>(env)) {
  if (!impl_->book.Book()) throw EReportError("不能建立电子表格文件");
}

TOutToExcel::~TOutToExcel() = default;

// The returned page lives until FlushPage, SaveAs or another NewPage. Call FlushPage before the
// next NewPage, which replaces a page still queued.
TOutToExcelPage& TOutToExcel::NewPage(const std::string& title) {
  page_ = std::make_unique<TOutToExcelPage>(this);
  pageTitle_ = title;
  ++pageCount_;
  return *page_;
}

void TOutToExcel::FlushPage() {
  if (!page_) return;
  // Taking the page out first means a second call does nothing and a page that raises is not
  // written again.
  std::unique_ptr<TOutToExcelPage> page = std::move(page_);
  lxw_worksheet* ws = workbook_add_worksheet(impl_->book.Book(), SheetName(pageTitle_, pageCount_).c_str());
  if (!ws) throw EReportError("不能建立工作表");
  lxw_format* white = workbook_add_format(impl_->book.Book());
  format_set_bg_color(white, 0xFFFFFF);
  if (page->Items.empty()) {
    worksheet_set_column(ws, 0, 255, LXW_DEF_COL_WIDTH, white);
    return;
  }
  // 240 characters come to 4445 units (444.5 mm), which keeps an item's columns under Excel's
  // limit of 255.
  const int columnStep = std::max(1, static_cast<int>(std::lround(240 / kWidthUnit)));
  std::vector<int> xs, ys;
  page->Layout(xs, ys, columnStep);
  SizeColumnsAndRows(ws, xs, ys, white);
  TSheetCells cells(ws, static_cast<int>(ys.size()) - 1, static_cast<int>(xs.size()) - 1);
  for (const TExcelCellInfo* item : ItemsInOrder(page->Items)) {
    const TExcelCellInfo& i = *item;
    if (i.Kind == 3) {
      AddPicture(ws, i, impl_->buffers);
      continue;
    }
    // The format of a cell of the item's range; edges: bit 0 left, 1 right, 2 top, 3 bottom.
    std::map<int, lxw_format*> formats;
    // Formats are shared by the cells of one item with the same edges, so a large, partly covered
    // frame needs only a few.
    auto formatFor = [&](int edges) {
      lxw_format*& f = formats[edges];
      if (!f) f = MakeFormat(impl_->book.Book(), i, edges);
      return f;
    };
    cells.Place(i, WithoutCR(ItemValue(i)), formatFor);
  }
}

void TOutToExcel::SaveAs(const std::string& fileName) {
  // Only flushed pages reach the file; one still queued is discarded.
  if (page_) page_.reset();
  if (pageCount_ == 0) workbook_add_worksheet(impl_->book.Book(), nullptr);
  const lxw_error rc = impl_->book.Close();
  // Closing writes the workbook, so a failure raises before anything is saved under fileName.
  if (rc != LXW_NO_ERROR) throw EReportError(std::string("不能写入电子表格文件: ") + lxw_strerror(rc));
  impl_->book.SaveAs(fileName);
}
