/*
 * Converts between RTF text and a TRtfDocument of fonts, colors, pictures, table rows and
 * paragraphs, and derives plain text and character counts from it. ReadRtf gives text that starts
 * as RTF to TRtfReader and treats the rest as plain text. The reader makes one pass with a stack
 * of group states; text gathers in a paragraph, which goes to the document or through a cell and a
 * row. WriteRtf first settles the charset of each font, then writes the tables and the paragraphs,
 * with control words for changes of character format. Runs and paragraphs refer to fonts, colors,
 * pictures and rows by index.
 */
#include "controls/rtf.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>

#include "base/textcodec.h"

namespace {

// Windows-1252 for 0x80..0x9F; the rest of the upper half is Latin-1.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};

// Bytes outside 0x80..0x9F have the same number in Unicode; those without a character in the table
// become U+FFFD.
char32_t Cp1252ToUnicode(unsigned char b) {
  if (b >= 0x80 && b < 0xA0) return kCp1252High[b - 0x80];
  return b;
}

// The reverse of Cp1252ToUnicode. U+FFFD is left out of the search because it marks the unused
// bytes, and -1 tells WriteText to write a Unicode escape instead.
int UnicodeToCp1252(char32_t c) {
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<int>(c);
  for (int i = 0; i < 32; ++i)
    if (kCp1252High[i] == c && c != 0xFFFD) return 0x80 + i;
  return -1;
}

// How \'xx bytes of a font are decoded and how characters are written for it.
enum class TCodePage { Gbk, Cp1252, Latin1 };

// Charset 1 is the default charset and follows the document's \ansicpg; charset 2, for symbol
// fonts, keeps each byte as the code point of the same number. Reading and writing both come
// through here, so the bytes written for a font decode the same way again.
TCodePage CodePageOf(int charset, int ansiCodePage) {
  switch (charset) {
    case 0: return TCodePage::Cp1252;
    case 2: return TCodePage::Latin1;
    case 1: return ansiCodePage == 1252 ? TCodePage::Cp1252 : TCodePage::Gbk;
    default: return TCodePage::Gbk;
  }
}

std::string DecodeBytes(std::string_view bytes, TCodePage cp) {
  // GBK needs the whole byte string, since a character may take two bytes; the other pages map
  // byte by byte.
  if (cp == TCodePage::Gbk) return gbk::Decode(bytes);
  std::string out;
  for (unsigned char b : bytes) gbk::AppendUtf8(out, cp == TCodePage::Cp1252 ? Cp1252ToUnicode(b) : char32_t(b));
  return out;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Where the content of a group goes. Skip swallows it, and groups nested in a skipped one inherit
// that.
enum class TDest { Text, Skip, FontTable, ColorTable, Picture };

// What a group inherits and gives back: '{' pushes a copy and '}' pops it, so a change inside a
// group ends with the group.
struct TState {
  TDest Dest = TDest::Text;
  TRtfCharFormat Char;
  TRtfParaFormat Para;
  bool InTable = false;  // \intbl: the paragraph belongs to a table cell
  int Uc = 1;
};

// Cells past this number are not dropped: PushCell adds their paragraphs to the last cell.
// Definitions past it are ignored.
constexpr int kMaxCells = 64;
constexpr int kMaxTwips = 31680;  // 22 inches

int ClampTwips(int v) { return std::clamp(v, -kMaxTwips, kMaxTwips); }

// Reads one document and is then used up, as Read moves the result out. The text is held as a view
// and must outlive the reader.
class TRtfReader {
 public:
  explicit TRtfReader(std::string_view text) : s_(text) {}

  TRtfDocument Read() {
    std::size_t i = s_.find('{');
    pos_ = i == std::string_view::npos ? s_.size() : i;
    // The base state below all groups. EndGroup does not pop it, so St() has a state even when the
    // text has too many '}'.
    states_.push_back(TState{});
    while (pos_ < s_.size()) {
      const char c = s_[pos_];
      if (c == '{') {
        // The gathered bytes belong to the outer group's font and must be decoded before the stack
        // changes.
        Flush();
        ++pos_;
        skip_ = 0;
        states_.push_back(states_.back());
        // Until something else is read, the next control word may open a destination such as a
        // font table.
        groupStart_ = true;
        continue;
      }
      if (c == '}') {
        // Flushed before the pop, while the font of the ending group is still in force.
        Flush();
        ++pos_;
        skip_ = 0;
        EndGroup();
        continue;
      }
      if (c == '\\') {
        ReadControl();
        groupStart_ = false;
        continue;
      }
      groupStart_ = false;
      ++pos_;
      // Line breaks of the source are not text. They do not flush either, so a double-byte
      // character whose two \'xx codes stand on different lines still decodes whole.
      if (c == '\r' || c == '\n') continue;
      if (skip_ > 0) {
        --skip_;
        continue;
      }
      if (static_cast<unsigned char>(c) >= 0x80) {
        // a raw character of the text in memory (UTF-8)
        Flush();
        std::size_t p = pos_ - 1;
        const char32_t code = gbk::NextUtf8(s_, p);
        // Never moves back, so the loop advances even if the decoder does not.
        pos_ = std::max(p, pos_);
        std::string u;
        gbk::AppendUtf8(u, code);
        Text(u);
        continue;
      }
      if (c == '\t') {
        Flush();
        Text("\t");
        continue;
      }
      Char(c);
    }
    Flush();
    while (states_.size() > 1) EndGroup();
    FinishDocument();
    return std::move(doc_);
  }

 private:
  TState& St() { return states_.back(); }

  void Char(char c) {
    // Earlier \'xx bytes come before this character and must be put out first.
    Flush();
    switch (St().Dest) {
      case TDest::Text:
        if (static_cast<unsigned char>(c) >= 0x20) Text(std::string(1, c));
        break;
      case TDest::FontTable:
        if (c == ';') {
          EndFontName();
        } else {
          fontName_.push_back(c);
        }
        break;
      case TDest::ColorTable:
        if (c == ';') {
          // A ';' ends an entry. One without any color word is the automatic color, as the usual
          // first entry of the table is.
          doc_.Colors.push_back(colorSet_ ? color_ : TRtfColor{true, 0, 0, 0});
          color_ = TRtfColor{};
          colorSet_ = false;
        }
        break;
      case TDest::Picture: {
        const int v = HexValue(c);
        // Spaces and other characters between the hex digits are ignored.
        if (v < 0) break;
        if (nibble_ < 0) {
          nibble_ = v;
        } else {
          // Two digits make a byte: '8' and then '9' give 0x89.
          picture_.Bytes.push_back(static_cast<char>((nibble_ << 4) | v));
          nibble_ = -1;
        }
        break;
      }
      case TDest::Skip: break;
    }
  }

  void Text(std::string_view utf8) {
    if (St().Dest == TDest::FontTable) {
      fontName_ += utf8;
      return;
    }
    if (St().Dest != TDest::Text) return;
    // Control characters are dropped, except the tab and '\n', which stands for a line break
    // inside a paragraph.
    std::string clean;
    for (char ch : utf8)
      if (static_cast<unsigned char>(ch) >= 0x20 || ch == '\t' || ch == '\n') clean.push_back(ch);
    utf8 = clean;
    // Text arrived while the first half of a surrogate pair was waiting for its second half, so
    // the lone half becomes U+FFFD.
    if (pendingHigh_) {
      pendingHigh_ = 0;
      TRtfDocument::AppendText(para_, "\xEF\xBF\xBD", St().Char);
    }
    TRtfDocument::AppendText(para_, utf8, St().Char);
    // Remembered for FinishDocument, which runs after the groups and their table flags are gone.
    paraInTable_ = St().InTable;
  }

  // \'xx bytes are gathered so that double-byte characters decode whole.
  void Flush() {
    if (bytes_.empty()) return;
    std::string b;
    b.swap(bytes_);
    const TState& st = St();
    // A font without a known charset is read in the document's code page. In a GBK font the bytes
    // d6 and d0 are gathered and give the one character U+4E2D.
    int charset = 1;
    if (st.Dest == TDest::FontTable) {
      charset = fontCharset_;
    } else {
      auto it = fontCharsets_.find(st.Char.Font);
      if (it != fontCharsets_.end()) charset = it->second;
    }
    Text(DecodeBytes(b, CodePageOf(charset, ansiCodePage_)));
  }

  void EndFontName() {
    std::string name = fontName_;
    while (!name.empty() && name.back() == ' ') name.pop_back();
    while (!name.empty() && name.front() == ' ') name.erase(name.begin());
    TRtfFont f;
    f.Name = name;
    f.Charset = fontCharset_;
    f.Family = fontFamily_;
    // Files may number fonts with gaps, so \fN is mapped to a position in Fonts: fonts \f0 and \f5
    // get the indexes 0 and 1. A name without a number is dropped.
    if (fontNumber_ >= 0) {
      const int index = static_cast<int>(doc_.Fonts.size());
      doc_.Fonts.push_back(f);
      fontIndex_[fontNumber_] = index;
      fontCharsets_[index] = f.Charset;
    }
    fontName_.clear();
    fontNumber_ = -1;
    fontCharset_ = 1;
    fontFamily_ = "nil";
  }

  void EndGroup() {
    if (states_.size() <= 1) return;
    const TState ending = states_.back();
    states_.pop_back();
    // Groups nested inside a picture inherit its destination, so the picture is complete only when
    // the group outside it is something else.
    if (ending.Dest == TDest::Picture && St().Dest != TDest::Picture) {
      const int index = static_cast<int>(doc_.Pictures.size());
      doc_.Pictures.push_back(picture_);
      picture_ = TRtfPicture{};
      nibble_ = -1;
      if (St().Dest == TDest::Text) {
        // In text the picture becomes a run of its own, which holds its index and no text.
        TRtfRun run;
        run.Format = St().Char;
        run.Picture = index;
        para_.Runs.push_back(run);
        paraInTable_ = St().InTable;
      }
    }
    if (ending.Dest == TDest::FontTable && St().Dest != TDest::FontTable) {
      // The last font may lack its ';' and is completed here.
      if (!fontName_.empty()) EndFontName();
      // text before any \f is in the default font
      const int def = FontIndex(defaultFontNumber_);
      doc_.DefaultFont = def < 0 ? 0 : def;
      // The groups still open were entered before the table was known, so their font is set to the
      // default now.
      for (auto& st : states_) st.Char.Font = doc_.DefaultFont;
    }
  }

  void EndParagraph() {
    // The format in force at the end of a paragraph applies to all of it, so words read in the
    // middle of the text still count.
    para_.Format = St().Para;
    if (St().InTable) {
      // a paragraph of the cell being read
      cell_.Paragraphs.push_back(std::move(para_));
      para_ = TRtfParagraph{};
      rowOpen_ = true;
      return;
    }
    // Text outside a table ends a row that had no \row. The paragraph just read is no part of that
    // row, hence false.
    if (rowOpen_) CloseRow(false);
    doc_.Paragraphs.push_back(std::move(para_));
    para_ = TRtfParagraph{};
  }

  // \cell: the paragraph being read ends the cell.
  void EndCell() {
    para_.Format = St().Para;
    cell_.Paragraphs.push_back(std::move(para_));
    para_ = TRtfParagraph{};
    PushCell();
  }

  void PushCell() {
    if (static_cast<int>(row_.Cells.size()) < kMaxCells) {
      row_.Cells.push_back(std::move(cell_));
    } else {
      // The row is full, so the paragraphs join its last cell and no text is lost.
      auto& last = row_.Cells.back().Paragraphs;
      for (auto& q : cell_.Paragraphs) last.push_back(std::move(q));
    }
    cell_ = TRtfCell{};
    rowOpen_ = true;
  }

  // \row, or the end of a row that was left open: the cells read take the definitions of
  // the row; takePending gives text after the last \cell a cell of its own.
  void CloseRow(bool takePending) {
    // With takePending false para_ is left alone, because the caller adds it after the row.
    if (takePending && (!para_.Runs.empty() || !cell_.Paragraphs.empty())) EndCell();
    else if (!cell_.Paragraphs.empty()) PushCell();
    rowOpen_ = false;
    if (row_.Cells.empty()) return;
    // The cells are taken out, but rowDef_ stays, so a following row without its own \trowd gets
    // the same layout.
    TRtfTableRow row = std::move(row_);
    row_ = TRtfTableRow{};
    row.Left = rowDef_.Left;
    row.Gap = rowDef_.Gap;
    row.Height = rowDef_.Height;
    row.Alignment = rowDef_.Alignment;
    int right = row.Left;
    // The width for cells without a definition, until a defined cell gives a better one. With Left
    // 0 and definitions ending at 2000 and 3000, a third cell takes the last width, 1000, and ends
    // at 4000.
    int width = 1440;
    for (std::size_t i = 0; i < row.Cells.size(); ++i) {
      TRtfCell& c = row.Cells[i];
      if (i < rowDef_.Cells.size()) {
        const TRtfCell& d = rowDef_.Cells[i];
        c.Right = d.Right;
        c.BorderLeft = d.BorderLeft;
        c.BorderTop = d.BorderTop;
        c.BorderRight = d.BorderRight;
        c.BorderBottom = d.BorderBottom;
        c.Shading = d.Shading;
        c.VerticalAlign = d.VerticalAlign;
        if (c.Right > right) width = c.Right - right;
      } else {
        c.Right = ClampTwips(right + width);
      }
      right = c.Right;
    }
    // An empty paragraph stands for the row in the paragraph list and so keeps its place between
    // the other paragraphs.
    TRtfParagraph p;
    p.Row = static_cast<int>(doc_.Rows.size());
    doc_.Rows.push_back(std::move(row));
    doc_.Paragraphs.push_back(std::move(p));
  }

  void FinishDocument() {
    // the text's last group may have ended the \\intbl of its last paragraph
    if (rowOpen_ || !cell_.Paragraphs.empty()) CloseRow(St().InTable || paraInTable_);
    // Text after the last \par is kept as a paragraph; with no text left, no empty paragraph is
    // added.
    if (!para_.Runs.empty()) {
      para_.Format = St().Para;
      doc_.Paragraphs.push_back(std::move(para_));
    }
    // Run fonts that name no entry of the table take the first entry.
    const int fonts = static_cast<int>(doc_.Fonts.size());
    const int colors = static_cast<int>(doc_.Colors.size());
    // Done at the very end, when the tables are complete. Later code can then index colors and
    // fonts, apart from index 0 of an empty table.
    auto check = [&](TRtfParagraph& p) {
      for (auto& r : p.Runs) {
        if (r.Format.Font < 0 || r.Format.Font >= std::max(fonts, 1)) r.Format.Font = 0;
        if (r.Format.Color < 0 || r.Format.Color >= colors) r.Format.Color = 0;
      }
    };
    for (auto& p : doc_.Paragraphs) check(p);
    for (auto& row : doc_.Rows)
      for (auto& c : row.Cells) {
        if (c.Shading < 0 || c.Shading >= colors) c.Shading = 0;
        for (auto& p : c.Paragraphs) check(p);
      }
    if (doc_.DefaultFont < 0 || doc_.DefaultFont >= std::max(fonts, 1)) doc_.DefaultFont = 0;
  }

  int FontIndex(int number) const {
    // -1 means an unknown number; callers then fall back to index 0.
    auto it = fontIndex_.find(number);
    return it == fontIndex_.end() ? -1 : it->second;
  }

  void ReadControl() {
    ++pos_;  // the backslash
    if (pos_ >= s_.size()) return;
    const char c = s_[pos_];
    if (!std::isalpha(static_cast<unsigned char>(c))) {
      ++pos_;
      if (c == '\'') {
        int hi = pos_ < s_.size() ? HexValue(s_[pos_]) : -1;
        int lo = pos_ + 1 < s_.size() ? HexValue(s_[pos_ + 1]) : -1;
        // Without two hex digits the code is dropped, and reading goes on right after the quote.
        if (hi < 0 || lo < 0) return;
        pos_ += 2;
        if (skip_ > 0) {
          --skip_;
          return;
        }
        // Gathered without a flush, as the next code may be the second byte of the same character.
        bytes_.push_back(static_cast<char>((hi << 4) | lo));
        return;
      }
      Flush();
      if (skip_ > 0) {
        --skip_;
        return;
      }
      switch (c) {
        case '\\': case '{': case '}': Char(c); break;
        case '~': Text("\xC2\xA0"); break;
        case '_': Text("\xE2\x80\x91"); break;
        // The star is kept for the next control word, because groupStart_ is cleared before that
        // word is read.
        case '*': if (groupStart_) star_ = true; break;
        // A backslash before a line break means the same as \par.
        case '\r': case '\n': if (St().Dest == TDest::Text) EndParagraph(); break;
        default: break;
      }
      return;
    }
    std::size_t start = pos_;
    while (pos_ < s_.size() && std::isalpha(static_cast<unsigned char>(s_[pos_])) && pos_ - start < 32) ++pos_;
    std::string word(s_.substr(start, pos_ - start));
    bool hasArg = false;
    long arg = 0;
    if (pos_ < s_.size() && (s_[pos_] == '-' || std::isdigit(static_cast<unsigned char>(s_[pos_])))) {
      std::size_t numStart = pos_;
      if (s_[pos_] == '-') ++pos_;
      while (pos_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[pos_])) && pos_ - numStart < 11) ++pos_;
      const std::string num(s_.substr(numStart, pos_ - numStart));
      if (num != "-") {
        hasArg = true;
        arg = std::strtol(num.c_str(), nullptr, 10);
      }
    }
    // One space after a control word ends the word and is not text; a second space would be.
    if (pos_ < s_.size() && s_[pos_] == ' ') ++pos_;
    const bool starred = star_;
    star_ = false;
    if (word != "bin") Flush();
    if (word == "bin") {
      // raw bytes follow
      const std::size_t n = hasArg && arg > 0 ? static_cast<std::size_t>(arg) : 0;
      // The raw bytes may contain braces and backslashes, so they are stepped over here. A count
      // larger than the rest of the text takes just the rest.
      const std::size_t take = std::min(n, s_.size() - pos_);
      if (St().Dest == TDest::Picture) picture_.Bytes.append(s_.substr(pos_, take));
      pos_ += take;
      return;
    }
    // A whole control word, with its number, also counts as one fallback character.
    if (skip_ > 0) {
      --skip_;
      return;
    }
    Control(word, hasArg, static_cast<int>(std::clamp(arg, -2147483647L, 2147483647L)), starred);
  }

  void Control(const std::string& w, bool hasArg, int n, bool starred) {
    TState& st = St();
    // Destinations are tried first, since words such as \pict change how the rest of the group is
    // read.
    if ((groupStart_ || starred) && DestinationControl(st, w, starred)) return;
    switch (st.Dest) {
      case TDest::Skip: return;
      case TDest::FontTable: FontTableControl(w, hasArg, n); return;
      case TDest::ColorTable: ColorTableControl(w, n); return;
      case TDest::Picture: PictureControl(w, hasArg, n); return;
      default: break;
    }
    // the document head
    if (w == "ansicpg") { ansiCodePage_ = n; return; }
    if (w == "deff") { defaultFontNumber_ = n; return; }
    // Kept in the state, so the former count returns when the group ends.
    if (w == "uc") { st.Uc = std::clamp(n, 0, 10); return; }
    if (w == "u") {
      UnicodeControl(st, n);
      return;
    }
    if (st.Dest != TDest::Text) return;
    TextControl(st, w, hasArg, n);
  }

  // A word at the start of a group (or a starred one) that opens a destination; true when w
  // was one. An unknown starred destination is skipped.
  bool DestinationControl(TState& st, const std::string& w, bool starred) {
    if (w == "fonttbl") { st.Dest = TDest::FontTable; return true; }
    if (w == "colortbl") { st.Dest = TDest::ColorTable; return true; }
    if (w == "pict") {
      // A picture inside a skipped group stays skipped. Files often hold a second copy of a
      // picture under \nonshppict, which would otherwise appear twice.
      st.Dest = st.Dest == TDest::Skip ? TDest::Skip : TDest::Picture;
      picture_ = TRtfPicture{};
      nibble_ = -1;
      return true;
    }
    if (w == "shppict") return true;  // holds the picture itself
    // These groups are skipped with or without a star, as their content is not body text. Of a
    // field, the instruction is skipped while its result, which is not listed, is read as normal
    // text.
    static const char* const kSkipped[] = {
        "stylesheet", "info", "header", "footer", "headerl", "headerr", "headerf", "footerl", "footerr",
        "footerf", "footnote", "pntext", "pntxta", "pntxtb", "nonshppict", "listtable", "listoverridetable",
        "revtbl", "rsidtbl", "filetbl", "themedata", "colorschememapping", "latentstyles", "datastore",
        "xmlnstbl", "fldinst", "objdata", "objclass", "generator", "mmathPr", "pgdsctbl",
        "nesttableprops", "nonesttables"};
    for (const char* k : kSkipped)
      if (w == k) {
        st.Dest = TDest::Skip;
        return true;
      }
    if (starred) {
      st.Dest = TDest::Skip;
      return true;
    }
    return false;
  }

  void FontTableControl(const std::string& w, bool hasArg, int n) {
    if (w == "f" && hasArg) {
      if (!fontName_.empty() || fontNumber_ >= 0) {
        // A new \f word also ends the entry before it when that had no ';'.
        if (!fontName_.empty()) EndFontName();
      }
      fontNumber_ = n;
      // Back to the defaults, so an entry that gives no charset or family does not take those of
      // its predecessor.
      fontCharset_ = 1;
      fontFamily_ = "nil";
    } else if (w == "fcharset") {
      fontCharset_ = n;
    } else if (w == "fnil" || w == "froman" || w == "fswiss" || w == "fmodern" || w == "fscript" ||
               w == "fdecor" || w == "ftech" || w == "fbidi") {
      // The leading 'f' is cut off, "froman" becoming "roman", and WriteRtf puts it back.
      fontFamily_ = w.substr(1);
    }
  }

  void ColorTableControl(const std::string& w, int n) {
    // colorSet_ tells black written as three zeros from an entry with no color words at all.
    if (w == "red") color_.Red = static_cast<std::uint8_t>(std::clamp(n, 0, 255)), colorSet_ = true;
    if (w == "green") color_.Green = static_cast<std::uint8_t>(std::clamp(n, 0, 255)), colorSet_ = true;
    if (w == "blue") color_.Blue = static_cast<std::uint8_t>(std::clamp(n, 0, 255)), colorSet_ = true;
  }

  void PictureControl(const std::string& w, bool hasArg, int n) {
    if (w == "pngblip") picture_.Kind = TRtfPictureKind::Png;
    else if (w == "jpegblip") picture_.Kind = TRtfPictureKind::Jpeg;
    else if (w == "emfblip") picture_.Kind = TRtfPictureKind::Emf;
    else if (w == "wmetafile") picture_.Kind = TRtfPictureKind::Wmf, picture_.MetafileMode = hasArg ? n : 8;
    else if (w == "dibitmap") picture_.Kind = TRtfPictureKind::Dib;
    else if (w == "wbitmap") picture_.Kind = TRtfPictureKind::Bitmap;
    else if (w == "picw") picture_.Width = n;
    else if (w == "pich") picture_.Height = n;
    else if (w == "picwgoal") picture_.GoalWidth = n;
    else if (w == "pichgoal") picture_.GoalHeight = n;
    else if (w == "picscalex") picture_.ScaleX = n;
    else if (w == "picscaley") picture_.ScaleY = n;
  }

  // The word u: a UTF-16 unit (negative as signed), pairs of surrogates joined; the next Uc
  // characters stand in for it in readers without Unicode and are skipped.
  void UnicodeControl(TState& st, int n) {
    // The number is a signed 16-bit value, so -10179 means 0xD83D. Numbers above 32767 are taken
    // as they stand on the next line.
    char32_t code = static_cast<char16_t>(static_cast<std::int16_t>(std::clamp(n, -32768, 65535)));
    if (n > 32767) code = static_cast<char32_t>(n);
    // Set before the returns below, because each half of a surrogate pair has fallback characters
    // of its own.
    skip_ = st.Uc;
    if (code >= 0xD800 && code < 0xDC00) {
      if (pendingHigh_) Text("\xEF\xBF\xBD");
      pendingHigh_ = code;
      return;
    }
    if (code >= 0xDC00 && code < 0xE000) {
      if (!pendingHigh_) {
        Text("\xEF\xBF\xBD");
        return;
      }
      // 0xD83D and 0xDE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The waiting half is then
      // cleared, or Text would put U+FFFD in front of the character.
      code = 0x10000 + ((pendingHigh_ - 0xD800) << 10) + (code - 0xDC00);
      pendingHigh_ = 0;
    }
    if (code < 0x20 && code != '\t' && code != '\n') return;
    std::string u;
    gbk::AppendUtf8(u, code);
    Text(u);
  }

  // Paragraph, character and special-character words of the text.
  void TextControl(TState& st, const std::string& w, bool hasArg, int n) {
    // \b and \b1 switch on, \b0 switches off.
    const bool on = !hasArg || n != 0;
    // Section and page breaks end the paragraph and leave no other trace in the document.
    if (w == "par" || w == "sect" || w == "page") { EndParagraph(); return; }
    if (TableControl(st, w, hasArg, n)) return;
    if (w == "line") { Text("\n"); return; }
    if (w == "tab") { Text("\t"); return; }
    if (w == "emdash") { Text("\xE2\x80\x94"); return; }
    if (w == "endash") { Text("\xE2\x80\x93"); return; }
    if (w == "lquote") { Text("\xE2\x80\x98"); return; }
    if (w == "rquote") { Text("\xE2\x80\x99"); return; }
    if (w == "ldblquote") { Text("\xE2\x80\x9C"); return; }
    if (w == "rdblquote") { Text("\xE2\x80\x9D"); return; }
    if (w == "bullet") { Text("\xE2\x80\xA2"); return; }
    if (w == "emspace") { Text("\xE2\x80\x83"); return; }
    if (w == "enspace") { Text("\xE2\x80\x82"); return; }
    if (w == "plain") {
      // \plain goes back to the document's default font, which need not be the first in the table.
      const int def = FontIndex(defaultFontNumber_);
      st.Char = TRtfCharFormat{};
      st.Char.Font = def < 0 ? 0 : def;
      return;
    }
    if (w == "pard") {
      st.Para = TRtfParaFormat{};
      // \pard also leaves the table, so \intbl has to come after it; WriteRtf keeps that order.
      st.InTable = false;
      return;
    }
    if (w == "b") { st.Char.Bold = on; return; }
    if (w == "i") { st.Char.Italic = on; return; }
    if (w == "ul") { st.Char.Underline = on; return; }
    if (w == "ulnone") { st.Char.Underline = false; return; }
    if (w == "strike") { st.Char.StrikeOut = on; return; }
    if (w == "f") {
      // Runs store the table index, not the number in the file.
      const int index = FontIndex(n);
      st.Char.Font = index < 0 ? 0 : index;
      return;
    }
    // Sizes are in half points, so a plain \fs means 24, or 12 points.
    if (w == "fs") { st.Char.HalfPoints = std::clamp(hasArg ? n : 24, 1, 3276); return; }
    if (w == "cf") { st.Char.Color = std::max(n, 0); return; }
    if (w == "ql") { st.Para.Alignment = 0; return; }
    if (w == "qc") { st.Para.Alignment = 1; return; }
    if (w == "qr") { st.Para.Alignment = 2; return; }
    if (w == "qj") { st.Para.Alignment = 3; return; }
    if (w == "li") { st.Para.LeftIndent = n; return; }
    if (w == "ri") { st.Para.RightIndent = n; return; }
    if (w == "fi") { st.Para.FirstIndent = n; return; }
    if (w == "sb") { st.Para.SpaceBefore = n; return; }
    if (w == "sa") { st.Para.SpaceAfter = n; return; }
    if (w == "sl") { st.Para.LineSpacing = n; return; }
    if (w == "slmult") { st.Para.LineMultiple = on; return; }
  }

  // The control words of tables; true when w was one.
  bool TableControl(TState& st, const std::string& w, bool hasArg, int n) {
    if (w == "intbl") { st.InTable = true; return true; }
    if (w == "cell") { EndCell(); return true; }
    if (w == "row") { CloseRow(true); return true; }
    // Nested tables are flattened into the text of the outer cell: a tab after each inner cell and
    // a line break after each inner row.
    if (w == "nestcell") { Text("\t"); return true; }
    if (w == "nestrow") { Text("\n"); return true; }
    if (w == "trowd") {
      // A row definition starts empty and is filled up to the last \cellx; CloseRow copies it onto
      // the cells.
      rowDef_ = TRtfTableRow{};
      cellDef_ = TRtfCell{};
      borderSide_ = -1;
      return true;
    }
    if (w == "trgaph") { rowDef_.Gap = std::clamp(n, 0, kMaxTwips); return true; }
    if (w == "trleft") { rowDef_.Left = ClampTwips(n); return true; }
    if (w == "trrh") { rowDef_.Height = ClampTwips(n); return true; }
    if (w == "trql") { rowDef_.Alignment = 0; return true; }
    if (w == "trqc") { rowDef_.Alignment = 1; return true; }
    if (w == "trqr") { rowDef_.Alignment = 2; return true; }
    if (w == "clbrdrl") { borderSide_ = 0; return true; }
    if (w == "clbrdrt") { borderSide_ = 1; return true; }
    if (w == "clbrdrr") { borderSide_ = 2; return true; }
    if (w == "clbrdrb") { borderSide_ = 3; return true; }
    if (w.starts_with("brdr") && w.size() > 4) {
      const std::string kind = w.substr(4);
      if (kind == "t" || kind == "l" || kind == "b" || kind == "r" || kind == "bar" || kind == "box") {
        borderSide_ = -1;  // paragraph borders are not kept
        return true;
      }
      // No cell side is chosen, so the word describes a border that is not kept.
      if (borderSide_ < 0) return true;
      int* side[] = {&cellDef_.BorderLeft, &cellDef_.BorderTop, &cellDef_.BorderRight, &cellDef_.BorderBottom};
      int& width = *side[borderSide_];
      // The side's width is updated in place. For \clbrdrl\brdrw15\brdrs it is 15 and the style
      // word leaves it so; \clbrdrl\brdrs alone gives 10; and a width that follows the style
      // replaces the 10.
      if (kind == "w") width = std::clamp(hasArg ? n : 0, 0, 255);
      else if (kind == "none" || kind == "nil" || kind == "tbl") width = 0;
      else if (width == 0 && kind != "cf" && kind != "sp") width = 10;  // a style: a line of one point/2
      return true;
    }
    if (w.starts_with("trbrdr")) {
      // Row borders are not kept, and clearing the side stops their \brdr words from changing a
      // cell.
      borderSide_ = -1;
      return true;
    }
    if (w == "clcbpat") { cellDef_.Shading = std::max(n, 0); return true; }
    if (w == "clvertalt") { cellDef_.VerticalAlign = 0; return true; }
    if (w == "clvertalc") { cellDef_.VerticalAlign = 1; return true; }
    if (w == "clvertalb") { cellDef_.VerticalAlign = 2; return true; }
    if (w == "cellx") {
      if (static_cast<int>(rowDef_.Cells.size()) < kMaxCells) {
        // \cellx ends the definition of one cell, so all words about that cell must come before
        // it; the next cell starts from the defaults.
        cellDef_.Right = ClampTwips(n);
        rowDef_.Cells.push_back(cellDef_);
      }
      cellDef_ = TRtfCell{};
      borderSide_ = -1;
      return true;
    }
    return false;
  }

  std::string_view s_;
  std::size_t pos_ = 0;
  std::vector<TState> states_;
  TRtfDocument doc_;
  TRtfParagraph para_;
  // \'xx bytes not yet decoded.
  std::string bytes_;
  int skip_ = 0;
  bool star_ = false;
  bool groupStart_ = false;
  // The first half of a surrogate pair waiting for the second, or 0.
  char32_t pendingHigh_ = 0;
  // GBK is assumed until \ansicpg says otherwise.
  int ansiCodePage_ = 936;
  int defaultFontNumber_ = 0;
  std::map<int, int> fontIndex_;     // \fN to the table's index
  std::map<int, int> fontCharsets_;  // table index to charset
  std::string fontName_;
  // The \f number of the entry being read, -1 between entries.
  int fontNumber_ = -1;
  int fontCharset_ = 1;
  std::string fontFamily_ = "nil";
  TRtfColor color_;
  bool colorSet_ = false;
  TRtfPicture picture_;
  // The first hex digit of a picture byte, -1 when the next digit starts a new byte.
  int nibble_ = -1;
  TRtfTableRow rowDef_;   // the row definition read last (\trowd up to the \cellx words)
  TRtfCell cellDef_;      // the cell definition before its \cellx
  int borderSide_ = -1;   // the cell border the \brdr words describe: left, top, right, bottom
  bool rowOpen_ = false;  // cells of a row are being read
  bool paraInTable_ = false;  // the paragraph being read got its text inside a table
  TRtfTableRow row_;      // the cells read so far
  TRtfCell cell_;         // the paragraphs of the cell being read
};

// ---- writing ----

void WriteControl(std::string& out, std::string_view word, int value) {
  out += '\\';
  out += word;
  out += std::to_string(value);
}

void WriteUnicode(std::string& out, char32_t c) {
  auto one = [&](unsigned v) {
    out += "\\u";
    out += std::to_string(static_cast<int>(static_cast<std::int16_t>(static_cast<std::uint16_t>(v))));
    out += '?';
  };
  if (c >= 0x10000) {
    const char32_t v = c - 0x10000;
    one(0xD800 + (v >> 10));
    one(0xDC00 + (v & 0x3FF));
  } else {
    one(c);
  }
}

void WriteHexByte(std::string& out, unsigned char b) {
  static const char kHex[] = "0123456789abcdef";
  out += "\\'";
  out += kHex[b >> 4];
  out += kHex[b & 15];
}

// The text of a run (or a font name) in the code page of a charset.
void WriteText(std::string& out, std::string_view utf8, int charset) {
  // 936 matches the \ansicpg936 that WriteRtf puts in the head, so fonts of the default charset
  // read back in the same code page.
  const TCodePage cp = CodePageOf(charset, 936);
  std::size_t p = 0;
  while (p < utf8.size()) {
    const char32_t c = gbk::NextUtf8(utf8, p);
    // These three have a meaning in RTF and must be escaped to count as text.
    if (c == '\\' || c == '{' || c == '}') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\t') {
      // The space belongs to the control word and keeps the text after it from running into the
      // word.
      out += "\\tab ";
    } else if (c == '\n') {
      out += "\\line ";
    } else if (c < 0x20 || c == 0x7F) {
      // other control characters are not text
    } else if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (cp == TCodePage::Gbk) {
      unsigned char bytes[4];
      const std::size_t n = gbk::EncodeChar(c, bytes);
      if (n == 2) {
        WriteHexByte(out, bytes[0]);
        WriteHexByte(out, bytes[1]);
      } else if (n == 1) {
        WriteHexByte(out, bytes[0]);  // a byte of no character, kept as it was read
      } else {
        // GBK has no bytes for this character, so an escape carries it.
        WriteUnicode(out, c);
      }
    } else if (cp == TCodePage::Cp1252 && UnicodeToCp1252(c) >= 0) {
      WriteHexByte(out, static_cast<unsigned char>(UnicodeToCp1252(c)));
    } else {
      WriteUnicode(out, c);
    }
  }
}

void WriteParaFormat(std::string& out, const TRtfParaFormat& f) {
  // \pard undoes the format of the paragraph before, so zero values need no words of their own.
  out += "\\pard";
  static const char* const kAlign[] = {"", "\\qc", "\\qr", "\\qj"};
  if (f.Alignment > 0 && f.Alignment < 4) out += kAlign[f.Alignment];
  if (f.LeftIndent) WriteControl(out, "li", f.LeftIndent);
  if (f.RightIndent) WriteControl(out, "ri", f.RightIndent);
  if (f.FirstIndent) WriteControl(out, "fi", f.FirstIndent);
  if (f.SpaceBefore) WriteControl(out, "sb", f.SpaceBefore);
  if (f.SpaceAfter) WriteControl(out, "sa", f.SpaceAfter);
  if (f.LineSpacing) {
    // \slmult says how the spacing is meant and is written only along with it.
    WriteControl(out, "sl", f.LineSpacing);
    WriteControl(out, "slmult", f.LineMultiple ? 1 : 0);
  }
}

// Control words for what changed from cur to f; true when any was written.
bool WriteCharChanges(std::string& out, TRtfCharFormat& cur, const TRtfCharFormat& f) {
  const std::size_t before = out.size();
  if (f.Font != cur.Font) WriteControl(out, "f", f.Font);
  if (f.HalfPoints != cur.HalfPoints) WriteControl(out, "fs", f.HalfPoints);
  if (f.Color != cur.Color) WriteControl(out, "cf", f.Color);
  if (f.Bold != cur.Bold) out += f.Bold ? "\\b" : "\\b0";
  if (f.Italic != cur.Italic) out += f.Italic ? "\\i" : "\\i0";
  if (f.Underline != cur.Underline) out += f.Underline ? "\\ul" : "\\ulnone";
  if (f.StrikeOut != cur.StrikeOut) out += f.StrikeOut ? "\\strike" : "\\strike0";
  cur = f;
  // The caller needs to know this because a control word must be separated from the text that
  // follows it.
  return out.size() != before;
}

void WritePicture(std::string& out, const TRtfPicture& p) {
  out += "{\\pict";
  switch (p.Kind) {
    case TRtfPictureKind::Png: out += "\\pngblip"; break;
    case TRtfPictureKind::Jpeg: out += "\\jpegblip"; break;
    case TRtfPictureKind::Emf: out += "\\emfblip"; break;
    case TRtfPictureKind::Wmf: WriteControl(out, "wmetafile", p.MetafileMode); break;
    case TRtfPictureKind::Dib: out += "\\dibitmap0"; break;
    case TRtfPictureKind::Bitmap: out += "\\wbitmap0"; break;
  }
  WriteControl(out, "picw", p.Width);
  WriteControl(out, "pich", p.Height);
  WriteControl(out, "picwgoal", p.GoalWidth);
  WriteControl(out, "pichgoal", p.GoalHeight);
  // 100 percent is left out as the normal scale.
  if (p.ScaleX != 100) WriteControl(out, "picscalex", p.ScaleX);
  if (p.ScaleY != 100) WriteControl(out, "picscaley", p.ScaleY);
  static const char kHex[] = "0123456789abcdef";
  for (std::size_t i = 0; i < p.Bytes.size(); ++i) {
    // The break before the first byte also ends the last control word; without it the first hex
    // digits would be read as part of that word's number.
    if (i % 64 == 0) out += "\r\n";
    const auto b = static_cast<unsigned char>(p.Bytes[i]);
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  out += "}";
}

void WriteRowDefinition(std::string& out, const TRtfTableRow& row) {
  out += "\\trowd";
  WriteControl(out, "trgaph", row.Gap);
  WriteControl(out, "trleft", row.Left);
  if (row.Height) WriteControl(out, "trrh", row.Height);
  if (row.Alignment == 1) out += "\\trqc";
  if (row.Alignment == 2) out += "\\trqr";
  for (const auto& c : row.Cells) {
    if (c.VerticalAlign == 1) out += "\\clvertalc";
    if (c.VerticalAlign == 2) out += "\\clvertalb";
    // A side without width gets no words at all. For the others the width comes before the style,
    // and TableControl then leaves the width alone.
    const std::pair<const char*, int> borders[] = {
        {"\\clbrdrl", c.BorderLeft}, {"\\clbrdrt", c.BorderTop}, {"\\clbrdrr", c.BorderRight}, {"\\clbrdrb", c.BorderBottom}};
    for (const auto& [word, width] : borders)
      if (width > 0) {
        out += word;
        WriteControl(out, "brdrw", width);
        out += "\\brdrs";
      }
    if (c.Shading > 0) WriteControl(out, "clcbpat", c.Shading);
    WriteControl(out, "cellx", c.Right);
  }
}

}  // namespace

void TRtfDocument::AppendText(TRtfParagraph& p, std::string_view utf8, const TRtfCharFormat& f) {
  if (utf8.empty()) return;
  // Text of the same format joins the last run, so neighboring runs differ in format unless one is
  // a picture. A picture run is not extended, as it holds no text.
  if (!p.Runs.empty() && p.Runs.back().Picture < 0 && p.Runs.back().Format == f) {
    p.Runs.back().Text += utf8;
    return;
  }
  TRtfRun r;
  r.Text = std::string(utf8);
  r.Format = f;
  p.Runs.push_back(std::move(r));
}

const TRtfTableRow* TRtfDocument::RowOf(const TRtfParagraph& p) const {
  // Null means an ordinary paragraph. The pointer goes into Rows and does not survive a change of
  // that vector.
  return p.Row >= 0 && p.Row < static_cast<int>(Rows.size()) ? &Rows[static_cast<std::size_t>(p.Row)] : nullptr;
}

namespace {

std::string RunsText(const TRtfParagraph& p) {
  std::string out;
  // A picture shows as U+FFFC, the object replacement character, and RunsLength counts it as one.
  for (const auto& r : p.Runs) out += r.Picture >= 0 ? std::string("\xEF\xBF\xBC") : r.Text;
  return out;
}

int RunsLength(const TRtfParagraph& p) {
  int n = 0;
  for (const auto& r : p.Runs) {
    if (r.Picture >= 0) {
      ++n;
      continue;
    }
    std::size_t i = 0;
    while (i < r.Text.size()) {
      // Moves i past one whole character, so the result counts characters and not UTF-8 bytes.
      gbk::NextUtf8(r.Text, i);
      ++n;
    }
  }
  return n;
}

}  // namespace

std::string TRtfDocument::PlainText() const {
  std::string out;
  for (std::size_t i = 0; i < Paragraphs.size(); ++i) {
    if (i) out += "\r\n";
    const TRtfTableRow* row = RowOf(Paragraphs[i]);
    if (!row) {
      out += RunsText(Paragraphs[i]);
      continue;
    }
    // A row becomes one line: tabs between the cells, and spaces between the paragraphs of a cell.
    for (std::size_t c = 0; c < row->Cells.size(); ++c) {
      if (c) out += '\t';
      const auto& paras = row->Cells[c].Paragraphs;
      for (std::size_t k = 0; k < paras.size(); ++k) {
        if (k) out += ' ';
        out += RunsText(paras[k]);
      }
    }
  }
  return out;
}

int TRtfDocument::ParagraphLength(const TRtfParagraph& p) const {
  const TRtfTableRow* row = RowOf(p);
  if (!row) return RunsLength(p);
  int n = 0;
  for (const auto& c : row->Cells) {
    // Each paragraph in a cell counts one more for its end. A row with a cell "ab" and a cell
    // without paragraphs has length 3 + 1 = 4.
    for (const auto& q : c.Paragraphs) n += RunsLength(q) + 1;
    if (c.Paragraphs.empty()) ++n;  // the cell end alone
  }
  return n;
}

int TRtfDocument::CharCount() const {
  int n = 0;
  // A paragraph break counts as one, although PlainText writes it as two characters: "ab" and "c"
  // give 2 + 1 + 1 = 4.
  for (std::size_t i = 0; i < Paragraphs.size(); ++i) n += (i ? 1 : 0) + ParagraphLength(Paragraphs[i]);
  return n;
}

bool IsRtfText(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')) ++i;
  // The position is at most the length of the text, so substr does not throw on blank or empty
  // text.
  return text.substr(i, 5) == "{\\rtf";
}

TRtfDocument RtfFromPlainText(std::string_view utf8) {
  TRtfDocument doc;
  doc.Fonts.push_back(TRtfFont{});
  TRtfCharFormat f;
  // 18 half points are 9 points.
  f.HalfPoints = 18;
  TRtfParagraph para;
  std::size_t i = 0;
  std::string line;
  auto end = [&] {
    TRtfDocument::AppendText(para, line, f);
    line.clear();
    doc.Paragraphs.push_back(std::move(para));
    para = TRtfParagraph{};
  };
  while (i < utf8.size()) {
    const char c = utf8[i++];
    if (c == '\r') {
      // A carriage return with a line feed is one line break, not two.
      if (i < utf8.size() && utf8[i] == '\n') ++i;
      end();
    } else if (c == '\n') {
      end();
    } else {
      line.push_back(c);
    }
  }
  // Text that ends in a line break gets a last empty paragraph, so "a\n" gives two. Empty text
  // gives none.
  if (!line.empty() || !utf8.empty()) end();
  return doc;
}

TRtfDocument ReadRtf(std::string_view text) {
  if (!IsRtfText(text)) return RtfFromPlainText(text);
  return TRtfReader(text).Read();
}

std::string RtfToPlainText(std::string_view text) { return ReadRtf(text).PlainText(); }

namespace {

bool HasNonAscii(std::string_view utf8) {
  return std::any_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

// A font of the default charset whose name or text holds characters beyond ASCII is
// written with the GB2312 charset: the document writes those characters as GBK bytes,
// and other readers decode a font's bytes in its charset's code page, which for the
// default charset is the reader's system's. (The ANSI charset's text is written in
// Windows-1252 or as Unicode escapes, which every reader decodes.)
void MarkChineseFonts(const TRtfDocument& doc, std::vector<TRtfFont>& fonts) {
  std::vector<bool> chinese(fonts.size(), false);
  for (std::size_t i = 0; i < fonts.size(); ++i) chinese[i] = HasNonAscii(fonts[i].Name);
  auto runs = [&](const TRtfParagraph& p) {
    for (const auto& r : p.Runs) {
      // A run with an index outside the table counts for the first font, the same choice WriteRtf
      // makes when it writes the run.
      const int font = r.Format.Font >= 0 && r.Format.Font < static_cast<int>(fonts.size()) ? r.Format.Font : 0;
      if (HasNonAscii(r.Text)) chinese[static_cast<std::size_t>(font)] = true;
    }
  };
  for (const auto& p : doc.Paragraphs) runs(p);
  for (const auto& row : doc.Rows)
    for (const auto& c : row.Cells)
      for (const auto& p : c.Paragraphs) runs(p);
  // A charset that the document states itself is left alone.
  for (std::size_t i = 0; i < fonts.size(); ++i)
    if (chinese[i] && fonts[i].Charset == 1) fonts[i].Charset = 134;
}

}  // namespace

std::string WriteRtf(const TRtfDocument& doc) {
  std::string out = "{\\rtf1\\ansi\\ansicpg936";
  WriteControl(out, "deff", doc.DefaultFont);
  out += "\\deflang1033\\deflangfe2052{\\fonttbl";
  // Worked on as a copy, since the document is const and the charset changes are meant for the
  // output alone.
  std::vector<TRtfFont> fonts = doc.Fonts;
  if (fonts.empty()) fonts.push_back(TRtfFont{});
  // Must come before the font table is written: the charset stated there and the bytes of the runs
  // have to agree.
  MarkChineseFonts(doc, fonts);
  for (std::size_t i = 0; i < fonts.size(); ++i) {
    out += "{";
    // The index serves as the font number, so the Font of a run can be written directly as \f.
    WriteControl(out, "f", static_cast<int>(i));
    out += "\\f" + (fonts[i].Family.empty() ? std::string("nil") : fonts[i].Family);
    WriteControl(out, "fcharset", fonts[i].Charset);
    out += ' ';
    WriteText(out, fonts[i].Name, fonts[i].Charset);
    out += ";}";
  }
  out += "}\r\n";
  if (!doc.Colors.empty()) {
    out += "{\\colortbl ";
    for (const auto& c : doc.Colors) {
      // An automatic color is a bare ';', which the reader turns back into an automatic entry.
      if (!c.Auto) {
        WriteControl(out, "red", c.Red);
        WriteControl(out, "green", c.Green);
        WriteControl(out, "blue", c.Blue);
      }
      out += ';';
    }
    out += "}\r\n";
  }
  out += "\\viewkind4\\uc1";
  // One running format for the whole document, because \pard does not reset character formats. It
  // starts with the default font, as a reader does after \deff.
  TRtfCharFormat cur;
  cur.Font = doc.DefaultFont;
  auto runs = [&](const TRtfParagraph& p) {
    bool wordPending = true;  // a control word was written last
    for (const auto& r : p.Runs) {
      if (WriteCharChanges(out, cur, r.Format)) wordPending = true;
      if (r.Picture >= 0 && r.Picture < static_cast<int>(doc.Pictures.size())) {
        WritePicture(out, doc.Pictures[static_cast<std::size_t>(r.Picture)]);
        wordPending = false;
        continue;
      }
      if (r.Text.empty()) continue;
      // The space ends the control word; otherwise a text that starts with a letter or digit would
      // be read as part of it. When text or a picture came last, a space would be one too many.
      if (wordPending) out += ' ';
      wordPending = false;
      const int font = r.Format.Font >= 0 && r.Format.Font < static_cast<int>(fonts.size()) ? r.Format.Font : 0;
      WriteText(out, r.Text, fonts[static_cast<std::size_t>(font)].Charset);
      // a control word written for a tab or line break ends in its own space
    }
  };
  for (const auto& p : doc.Paragraphs) {
    const TRtfTableRow* row = doc.RowOf(p);
    if (!row) {
      WriteParaFormat(out, p.Format);
      runs(p);
      out += "\\par\r\n";
      continue;
    }
    WriteRowDefinition(out, *row);
    for (const auto& c : row->Cells) {
      // A cell without paragraphs still needs \intbl to count as part of the table.
      if (c.Paragraphs.empty()) out += "\\pard\\intbl";
      for (std::size_t k = 0; k < c.Paragraphs.size(); ++k) {
        // \par separates the paragraphs of a cell; the last one is ended by \cell.
        if (k) out += "\\par";
        WriteParaFormat(out, c.Paragraphs[k].Format);
        out += "\\intbl";
        runs(c.Paragraphs[k]);
      }
      out += "\\cell";
    }
    out += "\\row\r\n";
  }
  out += "}\r\n";
  return out;
}
