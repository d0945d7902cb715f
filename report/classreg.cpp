/*
 * Finds report and content classes by name, translates report type codes through a fixed table,
 * and paints small pictures for some content classes. A type code reaches its factory in two
 * steps: the table gives the class name, then the register passed in by the caller is searched for
 * that name. The core register and the picture map are local statics, built on the first call and
 * shared by later ones. The pictures start as character drawings, become bitmap files in memory,
 * are loaded as graphics and are then found by the content's class name.
 */
#include "report/classreg.h"
#include "report/contents.h"
#include "report/fullreport.h"
#include "report/sign.h"

#include <algorithm>
#include <array>
#include <map>

#include "base/format.h"
#include "report/caption.h"
#include "report/report.h"
#include "report/resource.h"

namespace {
// Folds just the letters a to z by subtracting 32, so 'f' (102) becomes 'F' (70). Bytes of 128 and
// above are compared as they are, which keeps the result independent of the locale.
bool SameTextAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

struct TypeRow {
  int code;
  const char* className;
  const char* displayName;
};
// A new kind of report needs one new row here and a larger array size. The searches below run from
// the top and take the first matching row.
constexpr std::array<TypeRow, 10> kTypes{{
    {100, "TSimpleListReport", "简表"},
    {110, "TMDListReport", "一览表"},
    {120, "TGDListReport", "分组表"},
    {130, "TEnhGDListReport", "增强分组表"},
    {200, "TFullReport", "全息表"},
    {300, "TCardReport", "卡片"},
    {310, "TEnhCardReport", "增强卡片"},
    {400, "TFreeTotalReport", "自由统计表"},
    {410, "TSumFreeTotalReport", "自由统计数据表"},
    {600, "TViewReport", "清单"},
}};
}  // namespace

void TReportClassRegister::RegisterReport(std::string name, TReportFactory factory) {
  // The null factory marks the entry's kind: a report entry has no MakeContent and a content entry
  // has no MakeReport, so test the pointer before calling it.
  entries_.push_back(TReportClassEntry{std::move(name), factory, nullptr});
}

void TReportClassRegister::RegisterContent(std::string name, TContentFactory factory) {
  entries_.push_back(TReportClassEntry{std::move(name), nullptr, factory});
}

// The result points into entries_, so a later registration can reallocate the vector and leave it
// dangling. Finish registering before keeping results.
const TReportClassEntry* TReportClassRegister::FindClass(std::string_view name) const {
  for (const TReportClassEntry& e : entries_)
    if (SameTextAscii(e.Name, name)) return &e;
  return nullptr;
}

const TReportClassRegister& CoreReportClasses() {
  // C++ runs this initialiser once, even when several threads make the first call together.
  // Because FindClass takes the first match, the order of the calls decides which entry wins if
  // two groups register one name.
  static const TReportClassRegister classes = [] {
    TReportClassRegister r;
    RegisterCaptionContents(r);
    RegisterDataContents(r);
    RegisterSignContents(r);
    RegisterFullReport(r);
    return r;
  }();
  return classes;
}

int ReportTypeOfClassName(std::string_view className) {
  for (const TypeRow& t : kTypes)
    if (className == t.className) return t.code;
  return 0;
}

std::string ReportClassNameOfType(int code) {
  for (const TypeRow& t : kTypes)
    if (t.code == code) return t.className;
  throw EReportError("无效报表类型" + IntToStr(code));
}

std::string ReportTypeDisplayName(int code) {
  for (const TypeRow& t : kTypes)
    if (t.code == code) return t.displayName;
  return std::string();
}

const TReportClassEntry* FindReportClass(const TReportClassRegister& reg, int code) {
  return reg.FindClass(ReportClassNameOfType(code));
}

// ---------------------------------------------------------------- class bitmaps

namespace {
// Our own 10 by 10 pictures: '#' dark, '+' accent, anything else the background.
struct Glyph {
  const char* className;
  std::array<const char*, 10> rows;
};
// The keys are upper case and are matched through LessNoCase, so TFieldContent finds
// TFIELDCONTENT. Each row needs ten characters because GlyphBitmap reads positions 0 to 9 without
// checking the length.
constexpr std::array<Glyph, 8> kGlyphs{{
    {"TFIELDCONTENT", {"##########", "#........#", "#.######.#", "#.#......#", "#.####...#", "#.#......#",
                       "#.#......#", "#.#......#", "#........#", "##########"}},
    {"TBARCODEFIELDCONTENT", {"..........", "#.##.#.###", "#.##.#.###", "#.##.#.###", "#.##.#.###",
                              "#.##.#.###", "#.##.#.###", "#.##.#.###", "..........", ".+.+.+.+.."}},
    {"TEXPRCONTENT", {"..........", "...##.....", "..#.......", ".####.#..#", "..#...#..#", "..#....##.",
                      "..#....##.", "..#...#..#", "..#...#..#", ".........."}},
    {"TDYNCAPTIONCONTENT", {"#######...", "#######.+.", "...#...+++", "...#....+.", "...#......", "...#......",
                            "...#......", "...#......", "...#......", ".........."}},
    {"TPAGENOCONTENT", {"..........", "..#...#...", "..#...#...", "#########.", "..#...#...", "..#...#...",
                        "#########.", "..#...#...", "..#...#...", ".........."}},
    {"TPAGECOUNTCONTENT", {"#########.", "#.........", ".#........", "..#.......", "...#......", "..#.......",
                           ".#........", "#.........", "#########.", ".........."}},
    {"TPRINTDATECONTENT", {".#....#...", "##########", "#........#", "##########", "#.+..+..+#", "#........#",
                           "#.+..+..+#", "#........#", "#.+..+...#", "##########"}},
    {"TPRINTTIMECONTENT", {"...####...", "..#....#..", ".#..#...#.", "#...#....#", "#...#....#", "#...###..#",
                           "#........#", ".#......#.", "..#....#..", "...####..."}},
}};

// A 24-bit bottom-up bitmap file of the glyph.
std::string GlyphBitmap(const Glyph& g) {
  constexpr int w = 10, h = 10, stride = 32;  // 30 bytes a row, padded to 32
  // The pixels take 32 * 10 = 320 bytes and follow 54 bytes of headers, giving a file of 374
  // bytes. The string starts as zeros, so header fields not written below and the two padding
  // bytes of each row stay 0.
  const std::uint32_t dataSize = stride * h, fileSize = 54 + dataSize;
  std::string b(fileSize, '\0');
  auto* p = reinterpret_cast<unsigned char*>(b.data());
  p[0] = 'B';
  p[1] = 'M';
  le::PutU32(p + 2, fileSize);
  le::PutU32(p + 10, 54);
  le::PutU32(p + 14, 40);
  le::PutU32(p + 18, w);
  le::PutU32(p + 22, h);
  le::PutU16(p + 26, 1);
  le::PutU16(p + 28, 24);
  le::PutU32(p + 34, dataSize);
  for (int y = 0; y < h; ++y) {
    // Rows are stored bottom first: drawing row 0 goes to offset 54 + 9 * 32 = 342 and row 9 to
    // offset 54.
    unsigned char* row = p + 54 + (h - 1 - y) * stride;
    for (int x = 0; x < w; ++x) {
      const char c = g.rows[static_cast<std::size_t>(y)][x];
      unsigned char bgr[3] = {0xC0, 0xC0, 0xC0};
      if (c == '#') bgr[0] = bgr[1] = bgr[2] = 0x00;
      if (c == '+') {
        bgr[0] = 0x00;  // blue, green, red: dark red
        bgr[1] = 0x00;
        bgr[2] = 0xA0;
      }
      std::copy(bgr, bgr + 3, row + 3 * x);
    }
  }
  return b;
}

// Orders names by their upper-case bytes and, on a common prefix, puts the shorter one first.
// Names that differ only in case are equivalent, so the map finds a picture under either spelling.
struct LessNoCase {
  bool operator()(const std::string& a, const std::string& b) const {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
      const int x = std::toupper(static_cast<unsigned char>(a[i])), y = std::toupper(static_cast<unsigned char>(b[i]));
      if (x != y) return x < y;
    }
    return a.size() < b.size();
  }
};

// The pictures of every class that has one, made at first use and never changed
// afterwards (a constant table).
const std::map<std::string, TGraphic, LessNoCase>& ClassBitmaps() {
  static const std::map<std::string, TGraphic, LessNoCase> pictures = [] {
    std::map<std::string, TGraphic, LessNoCase> made;
    for (const Glyph& g : kGlyphs) {
      try {
        made.emplace(g.className, TGraphic::FromBytes(TGraphicKind::Bitmap, GlyphBitmap(g)));
      } catch (const Exception&) {
        // a picture that does not load is left out
      }
    }
    return made;
  }();
  return pictures;
}
}  // namespace

void LoadClassBitmap(std::string_view) { ClassBitmaps(); }

const TGraphic* GetClassBitmap(const TContent* content) {
  if (!content) return nullptr;
  const auto& pictures = ClassBitmaps();
  auto it = pictures.find(std::string(content->ClassName()));
  // The pointer leads into the static map, so it stays valid between calls and the caller must not
  // free it.
  return it == pictures.end() ? nullptr : &it->second;
}

void DrawClassBitmap(const TContent* content, TCanvas& canvas, const TRect& r) {
  const TGraphic* g = GetClassBitmap(content);
  if (!g) return;
  canvas.FillRect(r);
  canvas.StretchDraw(r, *g);
}
