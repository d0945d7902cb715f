/*
 * Carries formatted text between RTF and a QTextDocument. Both loading functions parse with
 * ReadRtf and let WriteAt lay the paragraphs down through a cursor; they differ in whether the
 * undo history is dropped or gains one step. DocumentToRtf goes the other way, walking blocks and
 * their fragments and filling the font and colour tables as new families and colours turn up. Both
 * directions must use the same alignment codes, the same 15 twips a pixel and the same line-break
 * character, or a text changes each time it is loaded and saved.
 */
#include "controls/ui/richtextqt.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>
#include <cmath>
#include <vector>

#include "controls/rtf.h"

namespace {

constexpr double kTwipsPerPixel = 15.0;  // 1440 twips an inch, 96 pixels an inch

Qt::Alignment ToQt(int a) {
  switch (a) {
    case 1: return Qt::AlignHCenter;
    case 2: return Qt::AlignRight;
    case 3: return Qt::AlignJustify;
    default: return Qt::AlignLeft;
  }
}

// The inverse of ToQt, so a code changed in one must change in the other. Flags are tested by bit
// because an alignment may carry a vertical part too; no match gives 0, left.
int FromQt(Qt::Alignment a) {
  if (a & Qt::AlignHCenter) return 1;
  if (a & Qt::AlignRight) return 2;
  if (a & Qt::AlignJustify) return 3;
  return 0;
}

// Writes the paragraphs at the cursor, which stands in an empty document or on the one
// empty paragraph left where everything was removed.
void WriteAt(const TRtfDocument& d, QTextCursor& c) {
  // the empty paragraph left by a removal keeps its formats: a text starts from none
  c.setBlockFormat(QTextBlockFormat());
  c.setBlockCharFormat(QTextCharFormat());
  c.setCharFormat(QTextCharFormat());
  bool first = true;
  for (const auto& p : d.Paragraphs) {
    QTextBlockFormat bf;
    bf.setAlignment(ToQt(p.Format.Alignment));
    bf.setLeftMargin(p.Format.LeftIndent / kTwipsPerPixel);
    bf.setRightMargin(p.Format.RightIndent / kTwipsPerPixel);
    bf.setTextIndent(p.Format.FirstIndent / kTwipsPerPixel);
    // The first paragraph takes over the block the cursor already stands in; inserting a block for
    // it would leave an empty paragraph at the top.
    if (first)
      c.setBlockFormat(bf);
    else
      c.insertBlock(bf);
    first = false;
    // the editor has no tables: a row shows its cells' text, tab-separated, so that
    // saving keeps the text
    std::vector<TRtfRun> flat;
    // For a paragraph outside a table flat stays empty, and the loop below then takes the
    // paragraph's own runs.
    if (const TRtfTableRow* row = d.RowOf(p)) {
      for (std::size_t ci = 0; ci < row->Cells.size(); ++ci) {
        const auto& paras = row->Cells[ci].Paragraphs;
        for (std::size_t k = 0; k < paras.size(); ++k) {
          // k is 0 at the start of a cell (tab) and above 0 for a further paragraph in it (space);
          // nothing goes before the very first. Cells "a" and "b", "c" give a, tab, "b c". The
          // separator borrows the format of the run before it.
          if (ci + k > 0) flat.push_back(TRtfRun{k ? " " : "\t", flat.empty() ? TRtfCharFormat{} : flat.back().Format, -1});
          flat.insert(flat.end(), paras[k].Runs.begin(), paras[k].Runs.end());
        }
      }
    }
    for (const auto& r : flat.empty() ? p.Runs : flat) {
      if (r.Picture >= 0) continue;
      QTextCharFormat cf;
      const TRtfCharFormat& f = r.Format;
      // An index outside the font table sets no family, so the document's default font shows.
      if (f.Font >= 0 && f.Font < static_cast<int>(d.Fonts.size()))
        cf.setFontFamilies({QString::fromStdString(d.Fonts[static_cast<std::size_t>(f.Font)].Name)});
      // RTF counts sizes in half points: 21 becomes 10.5. The floor of 1 keeps the size above
      // zero, which Qt requires.
      cf.setFontPointSize(std::max(1, f.HalfPoints) / 2.0);
      cf.setFontWeight(f.Bold ? QFont::Bold : QFont::Normal);
      cf.setFontItalic(f.Italic);
      cf.setFontUnderline(f.Underline);
      cf.setFontStrikeOut(f.StrikeOut);
      // Index 0, an index past the table and an automatic entry all leave the foreground unset, so
      // the text follows the editor's own colour.
      if (f.Color > 0 && f.Color < static_cast<int>(d.Colors.size()) && !d.Colors[static_cast<std::size_t>(f.Color)].Auto) {
        const TRtfColor& col = d.Colors[static_cast<std::size_t>(f.Color)];
        cf.setForeground(QColor(col.Red, col.Green, col.Blue));
      }
      QString text = QString::fromStdString(r.Text);
      // insertText would start a new block at a newline; U+2028 is Qt's line break inside one
      // block. DocumentToRtf turns it back.
      text.replace(QChar('\n'), QChar(0x2028));
      c.insertText(text, cf);
    }
  }
}

}  // namespace

void RtfToDocument(const std::string& rtf, QTextDocument& doc) {
  const TRtfDocument d = ReadRtf(rtf);
  // Loading is no edit: the undo history starts at the text as loaded.
  const bool undo = doc.isUndoRedoEnabled();
  // Switching undo off also clears the steps recorded so far. The former setting is restored
  // below, so a document kept without history stays without one.
  doc.setUndoRedoEnabled(false);
  doc.clear();
  QTextCursor c(&doc);
  WriteAt(d, c);
  doc.setUndoRedoEnabled(undo);
  doc.setModified(false);
}

void ReplaceWithRtf(const std::string& rtf, QTextDocument& doc) {
  const TRtfDocument d = ReadRtf(rtf);
  QTextCursor c(&doc);
  // The removal and all insertions share one edit block; otherwise a single undo could stop
  // halfway, at an empty document.
  c.beginEditBlock();
  c.select(QTextCursor::Document);
  c.removeSelectedText();
  WriteAt(d, c);
  c.endEditBlock();
}

std::string DocumentToRtf(const QTextDocument& doc) {
  TRtfDocument d;
  // Entry 0 is kept for the automatic colour, which is why colorIndex searches from 1 and never
  // returns 0.
  d.Colors.push_back(TRtfColor{true});
  // Finds the family in the font table or appends it, so a name is stored once. A name with a byte
  // of 0x80 or more gets charset 134, any other 0: "宋体" gives 134, "Arial" gives 0.
  auto fontIndex = [&](const QString& family) {
    const std::string name = family.isEmpty() ? std::string("宋体") : family.toStdString();
    for (std::size_t i = 0; i < d.Fonts.size(); ++i)
      if (d.Fonts[i].Name == name) return static_cast<int>(i);
    TRtfFont f;
    f.Name = name;
    f.Charset = std::any_of(name.begin(), name.end(), [](char ch) { return static_cast<unsigned char>(ch) >= 0x80; }) ? 134 : 0;
    d.Fonts.push_back(f);
    return static_cast<int>(d.Fonts.size() - 1);
  };
  auto colorIndex = [&](const QColor& q) {
    for (std::size_t i = 1; i < d.Colors.size(); ++i)
      if (d.Colors[i].Red == q.red() && d.Colors[i].Green == q.green() && d.Colors[i].Blue == q.blue())
        return static_cast<int>(i);
    TRtfColor col;
    col.Red = static_cast<std::uint8_t>(q.red());
    col.Green = static_cast<std::uint8_t>(q.green());
    col.Blue = static_cast<std::uint8_t>(q.blue());
    d.Colors.push_back(col);
    return static_cast<int>(d.Colors.size() - 1);
  };
  // Registers the default font ahead of the text, so it is font 0 even when no fragment uses it.
  fontIndex(doc.defaultFont().family());
  for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
    TRtfParagraph p;
    const QTextBlockFormat bf = b.blockFormat();
    p.Format.Alignment = FromQt(bf.alignment());
    // Rounded, not cut: 100 twips load as 6.667 pixels, and the product on the way back may fall
    // just below 100.
    p.Format.LeftIndent = static_cast<int>(std::lround(bf.leftMargin() * kTwipsPerPixel));
    p.Format.RightIndent = static_cast<int>(std::lround(bf.rightMargin() * kTwipsPerPixel));
    p.Format.FirstIndent = static_cast<int>(std::lround(bf.textIndent() * kTwipsPerPixel));
    for (auto it = b.begin(); !it.atEnd(); ++it) {
      const QTextFragment frag = it.fragment();
      if (!frag.isValid()) continue;
      const QTextCharFormat cf = frag.charFormat();
      TRtfCharFormat f;
      const QStringList families = cf.fontFamilies().toStringList();
      f.Font = fontIndex(families.isEmpty() ? doc.defaultFont().family() : families.first());
      // The size is 0 when the fragment sets none in points; the document's default size then
      // stands in.
      const double pt = cf.fontPointSize() > 0 ? cf.fontPointSize() : doc.defaultFont().pointSizeF();
      f.HalfPoints = std::max(1, static_cast<int>(std::lround(pt * 2)));
      f.Bold = cf.fontWeight() >= QFont::Bold;
      f.Italic = cf.fontItalic();
      f.Underline = cf.fontUnderline();
      f.StrikeOut = cf.fontStrikeOut();
      // Only a foreground set on the text itself enters the colour table; other text keeps the
      // default colour index.
      if (cf.hasProperty(QTextFormat::ForegroundBrush) && cf.foreground().style() != Qt::NoBrush)
        f.Color = colorIndex(cf.foreground().color());
      QString text = frag.text();
      text.replace(QChar(0x2028), QChar('\n'));
      // U+FFFC is the placeholder Qt keeps in the text for an embedded object such as an image; it
      // has no meaning as a character in the RTF.
      text.remove(QChar(0xFFFC));
      TRtfDocument::AppendText(p, text.toStdString(), f);
    }
    d.Paragraphs.push_back(std::move(p));
  }
  // Only the automatic entry is there, so no text used a colour and the table is dropped.
  if (d.Colors.size() == 1) d.Colors.clear();
  return WriteRtf(d);
}
