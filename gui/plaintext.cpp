#include "gui/plaintext.h"

#include <QTextLayout>
#include <algorithm>
#include <cctype>

namespace gui {

namespace {

// Characters that shaping lays out by the font's glyph map and advances alone, in
// left-to-right text: common, Latin and Han characters that are no marks, controls,
// joiners or spaces of special width, and not the fraction slash (it turns the digits
// around it into a fraction).
bool PlainChar(char32_t c) {
  if (c >= 0x20 && c <= 0x7E) return true;
  if (c >= 0xA1 && c <= 0xFF) return c != 0xAD;
  if (c >= 0x2010 && c <= 0x2027) return true;
  if (c >= 0x2030 && c <= 0x205E) return c != 0x2044;
  if (c >= 0x3000 && c <= 0x3029) return true;  // 302A..302F are tone marks
  if (c >= 0x3030 && c <= 0x303F) return true;
  if (c >= 0x3400 && c <= 0x4DBF) return true;
  if (c >= 0x4E00 && c <= 0x9FFF) return true;
  if (c >= 0xFF01 && c <= 0xFF60) return true;
  if (c >= 0xFFE0 && c <= 0xFFE6) return true;
  return false;
}

// Latin letters and Han ideographs; the other plain characters are common to scripts.
bool IsLatinLetter(char32_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == 0xAA || c == 0xBA || (c >= 0xC0 && c <= 0xFF && c != 0xD7 && c != 0xF7) ||
         (c >= 0xFF21 && c <= 0xFF3A) || (c >= 0xFF41 && c <= 0xFF5A);
}
bool IsHan(char32_t c) {
  return (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || c == 0x3005 || c == 0x3007 ||
         (c >= 0x3021 && c <= 0x3029) || (c >= 0x3038 && c <= 0x303B);
}

// Layout features shaping leaves off in horizontal text (kerning is off in every font
// made here).
bool OffByDefault(std::string_view tag) {
  static constexpr std::string_view kOff[] = {
      "kern", "vert", "vrt2", "vkna", "vkrn", "vpal", "valt", "vhal", "aalt", "salt", "smcp", "c2sc", "pcap",
      "c2pc", "case", "zero", "onum", "lnum", "pnum", "tnum", "frac", "numr", "dnom", "sups", "subs", "sinf",
      "ordn", "swsh", "titl", "hist", "dlig", "hlig", "fwid", "hwid", "pwid", "qwid", "twid", "halt", "palt",
      "trad", "smpl", "jp78", "jp83", "jp90", "jp04", "expt", "nlck", "hngl", "hkna", "ruby", "ornm", "nalt",
      "unic"};
  for (std::string_view off : kOff)
    if (tag == off) return true;
  // Stylistic sets and character variants.
  return (tag.substr(0, 2) == "ss" || tag.substr(0, 2) == "cv") && std::isdigit(static_cast<unsigned char>(tag[2])) &&
         std::isdigit(static_cast<unsigned char>(tag[3]));
}

// True when the font's layout tables hold no feature that shaping applies by default, so
// that shaping a plain text gives each character its own glyph and advance.
bool NoDefaultFeatures(const QRawFont& raw) {
  for (const char* name : {"morx", "mort", "kerx"})
    if (!raw.fontTable(name).isEmpty()) return false;
  for (const char* name : {"GSUB", "GPOS"}) {
    const QByteArray t = raw.fontTable(name);
    if (t.isEmpty()) continue;
    auto u16 = [&t](qsizetype at) -> qsizetype {
      return at >= 0 && at + 2 <= t.size() ? (qsizetype{static_cast<uchar>(t[at])} << 8) | static_cast<uchar>(t[at + 1])
                                           : -1;
    };
    const qsizetype list = u16(6);
    const qsizetype count = u16(list);
    if (list <= 0 || count < 0) return false;
    for (qsizetype i = 0; i < count; ++i) {
      const qsizetype at = list + 2 + 6 * i;
      if (at + 4 > t.size()) return false;
      if (!OffByDefault(std::string_view(t.constData() + at, 4))) return false;
    }
  }
  return true;
}

// Decodes the next character of UTF-8 text; false on a sequence that is not a well-formed
// character of the basic plane.
bool NextChar(std::string_view s, std::size_t& i, char32_t& c) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char lead = b(i);
  if (lead < 0x80) {
    c = lead;
    ++i;
    return true;
  }
  if (lead >= 0xC2 && lead <= 0xDF) {
    if (i + 1 >= s.size() || (b(i + 1) & 0xC0) != 0x80) return false;
    c = (char32_t{lead} & 0x1F) << 6 | (b(i + 1) & 0x3F);
    i += 2;
    return true;
  }
  if (lead >= 0xE0 && lead <= 0xEF) {
    if (i + 2 >= s.size() || (b(i + 1) & 0xC0) != 0x80 || (b(i + 2) & 0xC0) != 0x80) return false;
    c = (char32_t{lead} & 0x0F) << 12 | char32_t{b(i + 1) & 0x3Fu} << 6 | (b(i + 2) & 0x3F);
    i += 3;
    return c >= 0x800 && (c < 0xD800 || c > 0xDFFF);
  }
  return false;
}

}  // namespace

// Glyph of a character in one script's run, found once.
struct TPlainTexts::Glyph {
  quint32 index = 0;
  std::uint16_t face = 0;  // in Font::faces
  bool known = false;
  bool plain = false;
  double advance = 0;
  double inkRight = 0;
};

class TPlainTexts::Font {
 public:
  explicit Font(const QFont& font) : font_(font) {}

  const Glyph& Of(Script script, char32_t c) {
    auto& pages = pages_[script];
    const std::size_t page = c >> 8;
    if (pages.size() <= page) pages.resize(page + 1);
    if (!pages[page]) pages[page] = std::make_unique<std::array<Glyph, 256>>();
    Glyph& g = (*pages[page])[c & 0xFF];
    if (!g.known) {
      g.known = true;
      Find(script, c, g);
    }
    return g;
  }

  QGlyphRun& Run(std::uint16_t face) { return runs_[face]; }

 private:
  // Shapes the character after one of its script (none for the common script) and takes
  // the glyph, face and advance shaping gave it.
  void Find(Script script, char32_t c, Glyph& g) {
    QString text;
    if (script == kLatin) text += QLatin1Char('A');
    if (script == kHan) text += QChar(0x4E2D);
    text += QChar(static_cast<char16_t>(c));
    QTextLayout layout(text, font_);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    layout.endLayout();
    if (!line.isValid()) return;
    const QList<QGlyphRun> runs = line.glyphRuns();
    qsizetype total = 0;
    const QGlyphRun* last = nullptr;
    qsizetype lastAt = 0;
    double lastX = -1e9, firstX = 1e9;
    for (const QGlyphRun& run : runs) {
      const QList<QPointF> positions = run.positions();
      total += positions.size();
      for (qsizetype i = 0; i < positions.size(); ++i) {
        firstX = std::min(firstX, positions[i].x());
        if (positions[i].x() > lastX) {
          lastX = positions[i].x();
          last = &run;
          lastAt = i;
        }
      }
    }
    if (!last || total != text.size() || (text.size() > 1 && !(lastX > firstX))) return;
    const QRawFont raw = last->rawFont();
    const quint32 index = last->glyphIndexes().at(lastAt);
    QPointF advance;
    if (index == 0 || !raw.isValid() || !raw.advancesForGlyphIndexes(&index, &advance, 1) || !(advance.x() > 0))
      return;
    std::size_t face = 0;
    while (face < faces_.size() && !(faces_[face] == raw)) ++face;
    if (face == faces_.size()) {
      if (faces_.size() >= 16) return;
      faces_.push_back(raw);
      facePlain_.push_back(NoDefaultFeatures(raw));
      runs_.emplace_back();
      runs_.back().setRawFont(raw);
    }
    if (!facePlain_[face]) return;
    g.index = index;
    g.face = static_cast<std::uint16_t>(face);
    g.advance = advance.x();
    g.inkRight = raw.boundingRect(index).right();
    g.plain = true;
  }

  QFont font_;
  std::array<std::vector<std::unique_ptr<std::array<Glyph, 256>>>, kScripts> pages_;  // by code point / 256
  std::vector<QRawFont> faces_;
  std::vector<bool> facePlain_;
  std::vector<QGlyphRun> runs_;
};

TPlainTexts::TPlainTexts() = default;
TPlainTexts::~TPlainTexts() = default;

TPlainTexts::Font* TPlainTexts::FontFor(const std::string& key, const QFont& deviceFont) {
  auto it = fonts_.find(key);
  if (it != fonts_.end()) return it->second.get();
  if (fonts_.size() >= 256) return nullptr;
  return fonts_.emplace(key, std::make_unique<Font>(deviceFont)).first->second.get();
}

bool TPlainTexts::LayOut(Font& font, std::string_view utf8) {
  font_ = nullptr;
  if (utf8.empty()) return false;
  chars_.clear();
  scriptRuns_.clear();
  // Runs as shaping makes them: characters of the common script join the run before
  // them, or the first run when they lead.
  Script script = kCommon;
  int start = 0;
  for (std::size_t i = 0; i < utf8.size();) {
    char32_t c = 0;
    if (!NextChar(utf8, i, c) || !PlainChar(c)) return false;
    const Script s = IsHan(c) ? kHan : IsLatinLetter(c) ? kLatin : kCommon;
    if (s != script && s != kCommon) {
      if (script != kCommon) {
        scriptRuns_.push_back({script, start, static_cast<int>(chars_.size()) - start});
        start = static_cast<int>(chars_.size());
      }
      script = s;
    }
    chars_.push_back(c);
  }
  scriptRuns_.push_back({script, start, static_cast<int>(chars_.size()) - start});
  glyphs_.clear();
  positions_.clear();
  faces_.clear();
  double x = 0, ink = 0;
  for (const ScriptRun& run : scriptRuns_) {
    for (int k = run.start; k < run.start + run.count; ++k) {
      const Glyph& g = font.Of(run.script, chars_[static_cast<std::size_t>(k)]);
      if (!g.plain) return false;
      glyphs_.push_back(g.index);
      positions_.emplace_back(x, 0.0);
      faces_.push_back(g.face);
      ink = std::max(ink, x + g.inkRight);
      x += g.advance;
    }
  }
  width_ = x;
  inkRight_ = ink;
  font_ = &font;
  return true;
}

void TPlainTexts::Draw(QPainter& painter, const QPointF& at) {
  if (!font_) return;
  // One run of glyphs per stretch of one face, in the order of the text.
  const std::size_t n = glyphs_.size();
  for (std::size_t from = 0; from < n;) {
    std::size_t to = from + 1;
    while (to < n && faces_[to] == faces_[from]) ++to;
    QGlyphRun& run = font_->Run(faces_[from]);
    run.setRawData(glyphs_.data() + from, positions_.data() + from, static_cast<int>(to - from));
    painter.drawGlyphRun(at, run);
    from = to;
  }
}

}  // namespace gui
