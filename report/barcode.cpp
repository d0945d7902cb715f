// Barcodes through libzint, drawn as filled rectangles on the canvas so that they stay
// sharp at any scale (PDF files, printers).
#include <zint.h>

#include <algorithm>
#include <cctype>
#include <memory>

#include "report/contents.h"

namespace {

// Lets unique_ptr release the symbol through the library's own function, also when DrawBarcode
// throws after a failed encoding.
struct TSymbolDeleter {
  void operator()(zint_symbol* s) const { ZBarcode_Delete(s); }
};

// Empty text does not count as digits, so the callers reject it too.
bool AllDigits(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The zint symbology and the text it is given for one of the 23 symbologies.
int ZintSymbology(int symbology, std::string& text) {
  // Throws unless the text is all digits and its length is in the list. It sees text by reference,
  // so it checks the current content.
  auto digits = [&](std::initializer_list<std::size_t> lengths) {
    if (!AllDigits(text) || std::find(lengths.begin(), lengths.end(), text.size()) == lengths.end())
      throw EBarcodeError("条形码内容无效");
  };
  switch (symbology) {
    case 0: return BARCODE_C25INTER;
    case 1: return BARCODE_C25IND;
    case 2: return BARCODE_C25STANDARD;
    case 3: return BARCODE_CODE39;
    case 4: return BARCODE_EXCODE39;
    case 5: return BARCODE_CODE128;
    case 6: return BARCODE_CODE128B;
    case 7:
      // Code set C packs two digits into each symbol, so "1234" passes and "123" throws.
      if (!AllDigits(text) || text.size() % 2) throw EBarcodeError("条形码内容无效");
      return BARCODE_CODE128;
    case 8: return BARCODE_CODE93;
    case 9: return BARCODE_CODE93;
    case 10: return BARCODE_MSI_PLESSEY;
    case 11: return BARCODE_POSTNET;
    case 12: return BARCODE_CODABAR;
    // With 7 digits zint computes the check digit; with 8 the last one is the caller's and the
    // _CHK symbology verifies it. EAN-13 below works the same way with 12 and 13.
    case 13: digits({7, 8}); return text.size() == 8 ? BARCODE_EANX_CHK : BARCODE_EANX;
    case 14: digits({12, 13}); return text.size() == 13 ? BARCODE_EANX_CHK : BARCODE_EANX;
    case 15: digits({11, 12}); return BARCODE_UPCA;
    // Six digits get the number system digit put in front: "123456" becomes "0123456". Seven
    // digits must already start with 0, and the next case does the same with 1.
    case 16: digits({6, 7}); if (text.size() == 6) text = "0" + text; if (text[0] != '0') throw EBarcodeError("条形码内容无效"); return BARCODE_UPCE;
    case 17: digits({6, 7}); if (text.size() == 6) text = "1" + text; if (text[0] != '1') throw EBarcodeError("条形码内容无效"); return BARCODE_UPCE;
    case 18: digits({2}); return BARCODE_EANX;
    case 19: digits({5}); return BARCODE_EANX;
    case 20: case 21: case 22: return BARCODE_GS1_128;
    default: throw EBarcodeError("条形码类型无效");
  }
}

// Modules are packed eight to a byte, lowest bit first: column 10 is bit 2 of byte 1.
bool ModuleSet(const zint_symbol& s, int row, int col) {
  return (s.encoded_data[row][col >> 3] >> (col & 7)) & 1;
}

}  // namespace

// A name's position is the number ZintSymbology switches on, "CodeEAN8" being 13 for instance, so
// the list and the cases must keep the same order.
const std::vector<std::string>& BarcodeSymbologies() {
  static const std::vector<std::string> names = {
      "Code_2_5_interleaved", "Code_2_5_industrial", "Code_2_5_matrix", "Code39", "Code39Extended", "Code128A",
      "Code128B", "Code128C", "Code93", "Code93Extended", "CodeMSI", "CodePostNet", "CodeCodabar", "CodeEAN8",
      "CodeEAN13", "CodeUPC_A", "CodeUPC_E0", "CodeUPC_E1", "CodeUPC_Supp2", "CodeUPC_Supp5", "CodeEAN128A",
      "CodeEAN128B", "CodeEAN128C"};
  return names;
}

// Encodes first and checks the space afterwards, so bad content throws even where nothing would
// fit. The text is copied because ZintSymbology may add a leading digit.
void DrawBarcode(TCanvas& canvas, const TRect& rect, const std::string& source, int symbology) {
  std::string text = source;
  const int kind = ZintSymbology(symbology, text);
  std::unique_ptr<zint_symbol, TSymbolDeleter> s(ZBarcode_Create());
  if (!s) throw EBarcodeError("条形码内容无效");
  s->symbology = kind;
  const int rc = ZBarcode_Encode(s.get(), reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  // Codes below ZINT_ERROR are warnings; the symbol is still usable and gets drawn.
  if (rc >= ZINT_ERROR) throw EBarcodeError(std::string("条形码内容无效: ") + s->errtxt);
  const int w = s->width;
  // Drawing needs a rectangle wider than the module count; this also keeps the module width below
  // at 1 or more.
  if (w <= 0 || w >= rect.Width() || s->rows <= 0) return;
  // A whole number of units per module keeps the bar proportions exact, and the rest becomes
  // margin: 95 modules in a width of 300 give module 3, bar width 285 and a left margin of 7.
  const int module = rect.Width() / w;
  const int w2 = w * module;
  const int left = rect.Left + (rect.Width() - w2) / 2;
  double total = 0;
  for (int r = 0; r < s->rows; ++r) total += std::max(0.0f, s->row_height[r]);
  const std::int64_t height = rect.Height();
  const TBrush saved = canvas.Brush;
  canvas.Brush.Color = cl::Black;
  canvas.Brush.Style = TBrushStyle::Solid;
  double y = 0;
  for (int r = 0; r < s->rows; ++r) {
    // Without usable row heights each row counts as 1 and the divisor is the row count, so the
    // rows share the height equally.
    const double h = total > 0 ? std::max(0.0f, s->row_height[r]) : 1;
    const int top = rect.Top + static_cast<int>(height * y / (total > 0 ? total : s->rows));
    y += h;
    // Both edges come from the running sum, so one row's bottom equals the next row's top and
    // rounding leaves no gap. Three equal rows in a height of 100 have edges at 0, 33, 66 and 100.
    const int bottom = rect.Top + static_cast<int>(height * y / (total > 0 ? total : s->rows));
    for (int c = 0; c < w;) {
      if (!ModuleSet(*s, r, c)) {
        ++c;
        continue;
      }
      // Joins neighbouring dark modules into one rectangle, which avoids hairline seams inside a
      // wide bar; e ends one past the run.
      int e = c;
      while (e < w && ModuleSet(*s, r, e)) ++e;
      canvas.FillRect(Rect(left + c * module, top, left + e * module, bottom));
      c = e;
    }
  }
  canvas.Brush = saved;
}
