#pragma once
// Rich text (RTF) as the Windows rich edit control writes it, read into a small document
// model and written back, free of any window toolkit. docs/formats/rtf.md says which RTF
// is read and written.
//
// The model is what the report engine and the rich-text editors need: a font table, a
// colour table and paragraphs of runs. A run is text with one character format, or one
// embedded picture kept as its bytes. Paragraph and character formats carry the rich
// edit's own units (twips, half-points) so a text read and written again keeps them.
//
// Reading never fails: whatever is not understood is skipped (unknown control words,
// groups marked with \*, destinations such as the style sheet), unbalanced braces end
// or close groups as they come, and a text that does not start with "{\rtf" is plain
// text, taken unchanged (CR LF, CR or LF end a paragraph). Bytes written as \'xx are
// decoded in the code page of the run's font charset (GBK for the Chinese charsets and
// the document's default, Windows-1252 for charset 0 when the document is not in code
// page 936); \uN gives the character N (negative N as its unsigned 16-bit value,
// surrogate pairs joined) and skips the \ucN fallback characters after it.
//
// Tables: a row (\trowd, the cell definitions up to each \cellxN, the paragraphs marked
// \intbl, \cell after each cell's text, \row) is one paragraph of the document whose
// cells hold their own paragraphs; a row left open at the end or by a paragraph outside
// the table is closed there, cells beyond the definitions get the last cell's width, and
// a row holds at most 64 cells (the rest of the text joins the last one). Nested tables
// are flattened into their cell (\nestcell a tab, \nestrow a line break).
//
// Positions: every character of the text counts 1 (a Unicode code point), every
// paragraph end 1, every picture 1, every cell end of a table row 1. A document's positions run from 0 to CharCount().
// DrawRichText (report/richtext.h) takes and returns these positions.
//
// Writing gives the rich edit's form: {\rtf1\ansi\ansicpg936\deff0 ..., a font table with
// charsets, a colour table when colours are used, \viewkind4\uc1, then per paragraph
// \pard and the paragraph format, the runs with only the control words whose value
// changed, characters of GBK as \'xx pairs, others as \uN?, ASCII as it is (\, { and }
// escaped), tab as \tab, line break as \line, pictures as hexadecimal \pict groups, and
// \par after every paragraph.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct TRtfFont {
  std::string Name = "宋体";  // UTF-8
  int Charset = 134;          // \fcharsetN: 0 ANSI, 1 default, 2 symbol, 134 GB2312, 136 Big5
  std::string Family = "nil"; // \fnil, \froman, \fswiss, \fmodern, \fscript, \fdecor, \ftech
  friend bool operator==(const TRtfFont&, const TRtfFont&) = default;
};

// A colour of the colour table; Auto is the table's empty first entry (the text colour).
struct TRtfColor {
  bool Auto = false;
  std::uint8_t Red = 0, Green = 0, Blue = 0;
  std::uint32_t Rgb() const { return (std::uint32_t(Red) << 16) | (std::uint32_t(Green) << 8) | Blue; }
  friend bool operator==(const TRtfColor&, const TRtfColor&) = default;
};

struct TRtfCharFormat {
  int Font = 0;             // index into the font table
  int HalfPoints = 24;      // \fsN
  bool Bold = false;        // \b
  bool Italic = false;      // \i
  bool Underline = false;   // \ul
  bool StrikeOut = false;   // \strike
  int Color = 0;            // \cfN: index into the colour table, 0 the text colour
  friend bool operator==(const TRtfCharFormat&, const TRtfCharFormat&) = default;
};

struct TRtfParaFormat {
  int Alignment = 0;     // 0 \ql, 1 \qc, 2 \qr, 3 \qj
  int LeftIndent = 0;    // \liN, twips
  int RightIndent = 0;   // \riN
  int FirstIndent = 0;   // \fiN (may be negative)
  int SpaceBefore = 0;   // \sbN
  int SpaceAfter = 0;    // \saN
  int LineSpacing = 0;   // \slN: 0 single; positive at least, negative exactly (twips)
  bool LineMultiple = false;  // \slmult1: LineSpacing / 240 lines
  friend bool operator==(const TRtfParaFormat&, const TRtfParaFormat&) = default;
};

enum class TRtfPictureKind : std::uint8_t { Png, Jpeg, Emf, Wmf, Dib, Bitmap };

struct TRtfPicture {
  TRtfPictureKind Kind = TRtfPictureKind::Png;
  std::string Bytes;        // the picture's own bytes, as the hexadecimal data gave them
  int Width = 0;            // \picwN: pixels (hundredths of a mm for metafiles)
  int Height = 0;           // \pichN
  int GoalWidth = 0;        // \picwgoalN: twips
  int GoalHeight = 0;       // \pichgoalN
  int ScaleX = 100;         // \picscalexN: percent
  int ScaleY = 100;
  int MetafileMode = 8;     // \wmetafileN
  friend bool operator==(const TRtfPicture&, const TRtfPicture&) = default;
};

struct TRtfRun {
  std::string Text;         // UTF-8; "\t" a tab, "\n" a line break inside the paragraph
  TRtfCharFormat Format;
  int Picture = -1;         // index into the document's pictures; the run's text is empty
  friend bool operator==(const TRtfRun&, const TRtfRun&) = default;
};

struct TRtfParagraph {
  TRtfParaFormat Format;
  std::vector<TRtfRun> Runs;
  int Row = -1;  // index into the document's table rows: this paragraph is that row
  friend bool operator==(const TRtfParagraph&, const TRtfParagraph&) = default;
};

// One cell of a table row: its right edge, borders, shading and paragraphs.
struct TRtfCell {
  int Right = 0;           // \cellxN: right edge, twips from the row's reference
  int BorderLeft = 0;      // \clbrdrl\brdrwN: line widths in twips, 0 none
  int BorderTop = 0;       // \clbrdrt
  int BorderRight = 0;     // \clbrdrr
  int BorderBottom = 0;    // \clbrdrb
  int Shading = 0;         // \clcbpatN: index into the colour table, 0 none
  int VerticalAlign = 0;   // 0 \clvertalt, 1 \clvertalc, 2 \clvertalb
  std::vector<TRtfParagraph> Paragraphs;  // never rows themselves
  friend bool operator==(const TRtfCell&, const TRtfCell&) = default;
};

struct TRtfTableRow {
  int Left = 0;        // \trleftN: the first cell's left edge, twips
  int Gap = 0;         // \trgaphN: half the space between cells' texts
  int Height = 0;      // \trrhN: 0 as the text needs, positive at least, negative exactly
  int Alignment = 0;   // 0 \trql, 1 \trqc, 2 \trqr
  std::vector<TRtfCell> Cells;
  friend bool operator==(const TRtfTableRow&, const TRtfTableRow&) = default;
};

struct TRtfDocument {
  std::vector<TRtfFont> Fonts;
  std::vector<TRtfColor> Colors;
  std::vector<TRtfPicture> Pictures;
  std::vector<TRtfParagraph> Paragraphs;
  std::vector<TRtfTableRow> Rows;
  int DefaultFont = 0;   // \deffN
  friend bool operator==(const TRtfDocument&, const TRtfDocument&) = default;

  // The characters in document order: paragraphs joined by "\r\n", a picture as U+FFFC,
  // the cells of a table row joined by "\t" (a cell's own paragraphs by a space).
  std::string PlainText() const;
  // Characters, paragraph ends between paragraphs, and pictures.
  int CharCount() const;
  // The positions a paragraph covers, its end not counted: its characters and pictures,
  // or for a table row each cell's characters, a paragraph end between the cell's
  // paragraphs and one cell end per cell.
  int ParagraphLength(const TRtfParagraph& p) const;
  // The table row a paragraph is, or nullptr.
  const TRtfTableRow* RowOf(const TRtfParagraph& p) const;
  // Appends a run, joining it to the paragraph's last run when the formats agree.
  static void AppendText(TRtfParagraph& p, std::string_view utf8, const TRtfCharFormat& f);
};

// True when the text starts (after white space) with "{\rtf".
bool IsRtfText(std::string_view text);
// Reads RTF, or plain text when the text is not RTF. Never raises on bad input.
TRtfDocument ReadRtf(std::string_view text);
// Plain text as a document of one font (the Chinese default, 9 points).
TRtfDocument RtfFromPlainText(std::string_view utf8);
// The rich edit's form of the document (ASCII only).
std::string WriteRtf(const TRtfDocument& doc);
// The plain text of an RTF text (or the text itself when it is not RTF).
std::string RtfToPlainText(std::string_view text);
