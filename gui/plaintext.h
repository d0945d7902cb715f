#pragma once
// Texts of plain characters laid out without shaping them each time.
//
// Shaping is the costly part of drawing the short texts of grid cells. For plain
// characters (Latin, Han and those common to scripts, without marks, controls or joiners)
// shaping gives every character its own glyph and advance, taken from the face the font
// gives the script run it stands in, as long as that face has no layout feature applied by
// default. TPlainTexts finds each character's glyph, face and advance once per font and
// script (by shaping it), and then lays whole texts out from them; drawing a laid-out text
// gives the same pixels as drawing it shaped. A control keeps one across its paints, so
// the devices made for each paint share what it found.

#include <QGlyphRun>
#include <QFont>
#include <QPainter>
#include <QPointF>
#include <QRawFont>
#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace gui {

class TPlainTexts {
 public:
  class Font;

  // The entry of a font resolved for its device (key names it, device resolution
  // included); null when too many fonts are kept already.
  Font* FontFor(const std::string& key, const QFont& deviceFont);

  // Lays utf8 out in the font; false when the text is not plain there (it must be shaped).
  // The layout stays until the next call.
  bool LayOut(Font& font, std::string_view utf8);
  double Width() const { return width_; }
  // Right edge of the laid-out text's ink from its origin.
  double InkRight() const { return inkRight_; }
  // Draws the laid-out text with its baseline origin at `at` in the painter's pen.
  void Draw(QPainter& painter, const QPointF& at);

  TPlainTexts();
  ~TPlainTexts();
  TPlainTexts(const TPlainTexts&) = delete;
  TPlainTexts& operator=(const TPlainTexts&) = delete;

 private:
  enum Script : std::uint8_t { kCommon, kLatin, kHan, kScripts };
  struct ScriptRun {
    Script script;
    int start;
    int count;
  };
  struct Glyph;
  std::unordered_map<std::string, std::unique_ptr<Font>> fonts_;
  std::vector<char32_t> chars_;
  std::vector<ScriptRun> scriptRuns_;
  std::vector<quint32> glyphs_;
  std::vector<QPointF> positions_;
  std::vector<std::uint16_t> faces_;
  Font* font_ = nullptr;  // of the layout
  double width_ = 0;
  double inkRight_ = 0;
};

}  // namespace gui
