/*
 * Samples of RTF are read, checked, written and read again, and the second document must equal the
 * first in text, paragraphs, pictures and rows. The samples come from Cases(), which builds many
 * of them by putting a body behind the common head kHead. A sample's Check looks only at the first
 * read, because the comparison with the second read carries its findings over. The other two tests
 * pin what WriteRtf gives: the exact text of the rich edit's form, and the charset number it
 * writes for a font. A new sample needs only an entry in the table, but its text must survive
 * being written.
 */
#include "controls/rtf.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/graphic.h"
#include "base/graphic_samples.h"
#include "controls/rtfpicture.h"

namespace {

// What one read is expected to give: the plain text and facts about runs.
struct TRtfCase {
  // Put into the failure trace, since all samples run in one test and would otherwise be hard to
  // tell apart.
  const char* Name;
  // Handed to ReadRtf as it stands; it may also be plain text or empty.
  std::string Rtf;
  // Expected from PlainText() after the first read and again after writing and reading back.
  std::string Plain;
  // checks on the document, empty when none
  std::function<void(const TRtfDocument&)> Check;
};

// Font 0 is named by GBK bytes and font 1 is a Latin font, so samples can switch charsets with
// \f1. The empty first entry of the colour table makes \cf1 red and \cf2 green. The space at the
// end closes \fs18; without it a body starting with a digit would change the font size.
const char* kHead = "{\\rtf1\\ansi\\ansicpg936\\deff0\\deflang1033\\deflangfe2052{\\fonttbl{\\f0\\fnil\\fcharset134 \\'cb\\'ce\\'cc\\'e5;}"
                    "{\\f1\\fswiss\\fcharset0 Arial;}}\r\n{\\colortbl ;\\red255\\green0\\blue0;\\red0\\green128\\blue0;}\r\n"
                    "\\viewkind4\\uc1\\pard\\lang2052\\f0\\fs18 ";

// Adds the brace that closes the one opened in kHead, so a body has to balance its own braces.
std::string Head(const std::string& body) { return std::string(kHead) + body + "}\r\n"; }

// The checks that need local data capture it by value, because they run after this function has
// returned.
std::vector<TRtfCase> Cases() {
  std::string bmp = graphic_samples::Bitmap24(2, 2, 0xFF0000);
  // A bitmap file without its 14-byte file header is the device independent bitmap that \dibitmap
  // carries.
  std::string dib = bmp.substr(14);
  auto toHex = [](const std::string& bytes) {
    std::string out;
    // Taken as unsigned so that the shift gives an index from 0 to 15; a negative char would index
    // before the digits. The byte 0xFF gives "ff".
    for (unsigned char b : bytes) {
      static const char* k = "0123456789abcdef";
      out += k[b >> 4];
      out += k[b & 15];
    }
    return out;
  };
  const std::string hex = toHex(dib);
  // a metafile as RTF keeps it: without its placeable header
  const std::string wmf = graphic_samples::PlaceableWmf(0, 0, 200, 100, 1440, true).substr(22);
  // Differs from wmf only in the last argument. It serves the sample in which no window is found
  // and the size has to come from \picw and \pich.
  const std::string bareWmf = graphic_samples::PlaceableWmf(0, 0, 200, 100, 1440, false).substr(22);
  return {
      {"plain text is taken unchanged", "第一行\r\nsecond line", "第一行\r\nsecond line",
       [](const TRtfDocument& d) { EXPECT_EQ(d.Paragraphs.size(), 2u); }},
      {"font table name in GBK", Head("x\\par"), "x",
       [](const TRtfDocument& d) {
         ASSERT_EQ(d.Fonts.size(), 2u);
         // The four bytes cb ce cc e5 are two GBK characters; the semicolon after them ends the
         // entry and is not part of the name.
         EXPECT_EQ(d.Fonts[0].Name, "宋体");
         EXPECT_EQ(d.Fonts[0].Charset, 134);
         EXPECT_EQ(d.Fonts[1].Name, "Arial");
         EXPECT_EQ(d.Fonts[1].Family, "swiss");
         // The size comes from \fs18 in the head, not from the body.
         EXPECT_EQ(d.Paragraphs[0].Runs[0].Format.HalfPoints, 18);
       }},
      {"GBK bytes", Head("\\'d6\\'d0\\'ce\\'c4abc\\par"), "中文abc", nullptr},
      {"unicode with fallback skipped", Head("\\u20013?\\u25991?\\uc2\\u8364 xx!\\par"), "中文€!", nullptr},
      {"negative unicode and surrogate pair", Head("\\u-257?\\u-10179?\\u-8704?\\par"), "\xEF\xBB\xBF😀", nullptr},
      {"escapes and specials", Head("a\\\\b\\{c\\}\\tab d\\line e\\~f\\emdash\\par"),
       "a\\b{c}\td\ne\xC2\xA0" "f\xE2\x80\x94", nullptr},
      {"bold, italic, underline, strike, colour, size, font", Head("n\\b b\\b0\\i i\\i0\\ul u\\ulnone\\strike s\\strike0\\cf1 r\\cf0\\fs40 big\\f1 A\\par"),
       "nbiusrbigA",
       [](const TRtfDocument& d) {
         const auto& r = d.Paragraphs[0].Runs;
         // A change of format starts a new run: n, b, i, u, s, r, big and A are eight. The indexes
         // below rely on this split.
         ASSERT_EQ(r.size(), 8u);
         EXPECT_TRUE(r[1].Format.Bold);
         EXPECT_TRUE(r[2].Format.Italic);
         EXPECT_TRUE(r[3].Format.Underline);
         EXPECT_TRUE(r[4].Format.StrikeOut);
         EXPECT_EQ(r[5].Format.Color, 1);
         EXPECT_EQ(d.Colors[1].Rgb(), 0xFF0000u);
         // The empty entry is kept as number 0; dropping it would shift the colours and make \cf1
         // green.
         EXPECT_TRUE(d.Colors[0].Auto);
         EXPECT_EQ(r[6].Format.HalfPoints, 40);
         EXPECT_EQ(r[7].Format.Font, 1);
       }},
      {"paragraph formats", Head("\\pard\\qc\\li360\\ri120\\fi-200\\sb60\\sa80\\sl300\\slmult1 c\\par\\pard\\qr r\\par\\pard\\qj j\\par"),
       "c\r\nr\r\nj",
       [](const TRtfDocument& d) {
         ASSERT_EQ(d.Paragraphs.size(), 3u);
         const auto& f = d.Paragraphs[0].Format;
         EXPECT_EQ(f.Alignment, 1);
         EXPECT_EQ(f.LeftIndent, 360);
         EXPECT_EQ(f.RightIndent, 120);
         EXPECT_EQ(f.FirstIndent, -200);
         EXPECT_EQ(f.SpaceBefore, 60);
         EXPECT_EQ(f.SpaceAfter, 80);
         // With LineMultiple set this is 300 / 240 = 1.25 lines; without it the same number would
         // mean 300 twips.
         EXPECT_EQ(f.LineSpacing, 300);
         EXPECT_TRUE(f.LineMultiple);
         EXPECT_EQ(d.Paragraphs[1].Format.Alignment, 2);
         EXPECT_EQ(d.Paragraphs[2].Format.Alignment, 3);
       }},
      {"groups keep formats local", Head("a{\\b b}c\\par"), "abc",
       [](const TRtfDocument& d) {
         // The closing brace brings back the format from before the group, so c does not join the
         // bold b and gets a run of its own.
         ASSERT_EQ(d.Paragraphs[0].Runs.size(), 3u);
         EXPECT_FALSE(d.Paragraphs[0].Runs[2].Format.Bold);
       }},
      {"starred and known destinations skipped", Head("{\\*\\generator Riched20 10.0;}{\\stylesheet{x}}{\\info{\\title t}}"
                                                    "{\\pntext\\f0 1.\\tab}a{\\*\\unknown zz}b{\\field{\\*\\fldinst HYPERLINK x}{\\fldrslt link}}\\par"),
       "ablink", nullptr},
      {"a picture kept as bytes", Head("p{\\pict\\dibitmap0\\picw2\\pich2\\picwgoal1440\\pichgoal720 \r\n" + hex + "}q\\par"),
       "p\xEF\xBF\xBCq",
       [dib](const TRtfDocument& d) {
         ASSERT_EQ(d.Pictures.size(), 1u);
         EXPECT_EQ(d.Pictures[0].Kind, TRtfPictureKind::Dib);
         // The line break and the space between the control words and the digits must not end up
         // in the bytes.
         EXPECT_EQ(d.Pictures[0].Bytes, dib);
         EXPECT_EQ(d.Pictures[0].GoalWidth, 1440);
         // The runs are p, the picture and q; the middle one holds the index of the picture in the
         // document's list.
         EXPECT_EQ(d.Paragraphs[0].Runs[1].Picture, 0);
         const TGraphic g = RtfPictureGraphic(d.Pictures[0]);
         // Works only if RtfPictureGraphic puts back the file header that was cut off above.
         EXPECT_EQ(g.Kind(), TGraphicKind::Bitmap);
         EXPECT_EQ(g.Width(), 2);
       }},
      {"shppict holds the picture, nonshppict is skipped",
       Head("{\\*\\shppict{\\pict\\pngblip\\picw1\\pich1 0102}}{\\nonshppict{\\pict\\wmetafile8 0304}}\\par"), "\xEF\xBF\xBC",
       [](const TRtfDocument& d) {
         // Both groups hold the same picture for different readers; taking both would show it
         // twice.
         ASSERT_EQ(d.Pictures.size(), 1u);
         EXPECT_EQ(d.Pictures[0].Kind, TRtfPictureKind::Png);
         EXPECT_EQ(d.Pictures[0].Bytes, std::string("\x01\x02", 2));
       }},
      {"a metafile is drawn through its own window", Head("{\\pict\\wmetafile8\\picw353\\pich176 " + toHex(wmf) + "}\\par"),
       "\xEF\xBF\xBC",
       [wmf](const TRtfDocument& d) {
         // at() throws when no picture was read, which fails the sample instead of reading past
         // the vector.
         const TGraphic g = RtfPictureGraphic(d.Pictures.at(0));
         ASSERT_EQ(g.Kind(), TGraphicKind::Metafile);
         // Past the 22 bytes of the added header the metafile has to be unchanged.
         EXPECT_EQ(g.Bytes().substr(22), wmf);
         EXPECT_EQ(g.Width(), 13);  // 200 units over 3.53 mm: 1439 to the inch
         // 100 units at 1439 to the inch and 96 pixels to the inch are 6.67, cut down to 6.
         EXPECT_EQ(g.Height(), 6);
       }},
      {"a metafile without a window takes the picture's size", Head("{\\pict\\wmetafile8\\picw2540\\pich1270 " + toHex(bareWmf) + "}\\par"),
       "\xEF\xBF\xBC",
       [](const TRtfDocument& d) {
         const TGraphic g = RtfPictureGraphic(d.Pictures.at(0));
         ASSERT_EQ(g.Kind(), TGraphicKind::Metafile);
         // 2540 hundredths of a millimetre are one inch, which is 96 pixels; the height of 1270 is
         // half of that.
         EXPECT_EQ(g.Width(), 96);
         EXPECT_EQ(g.Height(), 48);
       }},
      {"binary picture data", "{\\rtf1{\\pict\\jpegblip\\bin3 \x01}\x02}x}", "\xEF\xBF\xBCx",
       [](const TRtfDocument& d) { EXPECT_EQ(d.Pictures.at(0).Bytes, std::string("\x01}\x02", 3)); }},
      {"Latin charset decodes Windows-1252", "{\\rtf1\\ansi{\\fonttbl{\\f0\\fcharset0 Arial;}}\\f0 caf\\'e9 \\'80\\par}", "café €",
       nullptr},
      {"unbalanced and truncated input", "{\\rtf1 a{\\b b}}}}c{\\i d", "abcd", nullptr},
      {"control word at the very end", "{\\rtf1 a\\", "a", nullptr},
      {"a text without final paragraph mark", "{\\rtf1 one\\par two}", "one\r\ntwo", nullptr},
      {"empty paragraphs are kept", "{\\rtf1 a\\par\\par b\\par}", "a\r\n\r\nb", nullptr},
      {"lone surrogate and bad hex", "{\\rtf1 \\u-10179?x\\'zz\\'4\\par}", "\xEF\xBF\xBDxzz4", nullptr},
      {"empty text", "", "", [](const TRtfDocument& d) { EXPECT_TRUE(d.Paragraphs.empty()); }},
      {"a table row as the rich edit writes it",
       Head("\\trowd\\trgaph108\\trleft-108\\trrh300\\trqc\\clbrdrt\\brdrw10\\brdrs\\clbrdrl\\brdrs\\cellx1000"
            "\\clcbpat1\\clvertalc\\clbrdrb\\brdrw30\\brdrs\\cellx2500\\pard\\intbl\\'d6\\'d0\\cell\\b b\\b0\\par\\qc second\\cell\\row"
            "\\pard after\\par"),
       "中\tb second\r\nafter",
       [](const TRtfDocument& d) {
         ASSERT_EQ(d.Rows.size(), 1u);
         // The whole row counts as one paragraph, so the text after it is the second.
         ASSERT_EQ(d.Paragraphs.size(), 2u);
         EXPECT_EQ(d.Paragraphs[0].Row, 0);
         EXPECT_EQ(d.Paragraphs[1].Row, -1);
         const TRtfTableRow& r = d.Rows[0];
         EXPECT_EQ(r.Left, -108);
         EXPECT_EQ(r.Gap, 108);
         EXPECT_EQ(r.Height, 300);
         EXPECT_EQ(r.Alignment, 1);
         ASSERT_EQ(r.Cells.size(), 2u);
         EXPECT_EQ(r.Cells[0].Right, 1000);
         EXPECT_EQ(r.Cells[0].BorderTop, 10);
         EXPECT_EQ(r.Cells[0].BorderLeft, 10);  // a style without a width: the thin line
         EXPECT_EQ(r.Cells[0].BorderBottom, 0);
         EXPECT_EQ(r.Cells[1].Right, 2500);
         EXPECT_EQ(r.Cells[1].Shading, 1);
         EXPECT_EQ(r.Cells[1].VerticalAlign, 1);
         EXPECT_EQ(r.Cells[1].BorderBottom, 30);
         // \par inside a cell ends a paragraph but not the cell; only \cell moves on to the next
         // one.
         ASSERT_EQ(r.Cells[1].Paragraphs.size(), 2u);
         EXPECT_TRUE(r.Cells[1].Paragraphs[0].Runs.at(0).Format.Bold);
         // \qc stands after the \par, so it centres the second paragraph and leaves the first as
         // it was.
         EXPECT_EQ(r.Cells[1].Paragraphs[1].Format.Alignment, 1);
         // The 9 is b, the paragraph end inside the cell, the six letters of second and the cell
         // end. The 1 is the row's own paragraph end; the end of the document's last paragraph is
         // not counted.
         EXPECT_EQ(d.CharCount(), 2 + 9 + 1 + 5);  // 中 and its cell end, b / second and the end
       }},
      {"a row left open at the end is closed", Head("\\trowd\\cellx1000\\cellx2000\\intbl a\\cell b"), "a\tb",
       [](const TRtfDocument& d) { EXPECT_EQ(d.Rows.at(0).Cells.size(), 2u); }},
      {"a row without \\row is closed by a paragraph outside the table",
       Head("\\trowd\\cellx1000\\pard\\intbl a\\cell\\pard b\\par"), "a\r\nb",
       [](const TRtfDocument& d) {
         // The \cell has already ended a, so closing the row must not add an empty second cell.
         EXPECT_EQ(d.Rows.at(0).Cells.size(), 1u);
         EXPECT_EQ(d.Paragraphs.at(1).Runs.at(0).Text, "b");
       }},
      {"cells beyond the definitions take the last width", Head("\\trowd\\cellx1000\\cellx1500\\intbl a\\cell b\\cell c\\cell\\row"),
       "a\tb\tc",
       [](const TRtfDocument& d) {
         const auto& c = d.Rows.at(0).Cells;
         ASSERT_EQ(c.size(), 3u);
         // The last defined cell is 1500 - 1000 = 500 wide, so the third one ends at 1500 + 500.
         EXPECT_EQ(c[2].Right, 2000);
       }},
      {"cells without any definition", "{\\rtf1 a\\cell b\\cell\\row}", "a\tb",
       [](const TRtfDocument& d) {
         // Without a width to repeat, a cell is 1440 twips (one inch) wide, so the second ends at
         // 2880.
         EXPECT_EQ(d.Rows.at(0).Cells.at(0).Right, 1440);
         EXPECT_EQ(d.Rows.at(0).Cells.at(1).Right, 2880);
       }},
      {"out of range cell edges are held", Head("\\trowd\\trgaph-5\\cellx-99999999\\cellx99999999\\intbl a\\cell b\\cell\\row"),
       "a\tb",
       [](const TRtfDocument& d) {
         const auto& r = d.Rows.at(0);
         EXPECT_EQ(r.Gap, 0);
         // Edges are held within 31680 twips, 22 inches, on either side, and a negative gap
         // becomes 0.
         EXPECT_EQ(r.Cells.at(0).Right, -31680);
         EXPECT_EQ(r.Cells.at(1).Right, 31680);
       }},
      {"at most 64 cells, the rest joins the last", [] {
         std::string b = "{\\rtf1 ";
         // Two cells more than a row can hold, so that the joining happens more than once.
         for (int i = 0; i < 66; ++i) b += "x\\cell ";
         return b + "\\row}";
       }(),
       [] {
         std::string p;
         for (int i = 0; i < 64; ++i) p += i ? "\tx" : "x";
         // The two surplus texts become paragraphs of cell 64, and PlainText() joins a cell's
         // paragraphs by a space instead of a tab.
         return p + " x x";
       }(),
       [](const TRtfDocument& d) { EXPECT_EQ(d.Rows.at(0).Cells.size(), 64u); }},
      {"nested tables are flattened into their cell",
       Head("\\trowd\\cellx3000\\intbl a\\nestcell b\\nestcell{\\*\\nesttableprops\\trowd\\cellx500\\nestrow}\\cell\\row"),
       "a\tb\t", [](const TRtfDocument& d) { EXPECT_EQ(d.Rows.at(0).Cells.size(), 1u); }},
      {"a picture in a cell", Head("\\trowd\\cellx2000\\intbl{\\pict\\pngblip\\picw1\\pich1 0102}\\cell\\row"),
       "\xEF\xBF\xBC",
       [](const TRtfDocument& d) {
         // Pictures in cells go into the document's one list, and the run in the cell refers to it
         // by index.
         ASSERT_EQ(d.Pictures.size(), 1u);
         EXPECT_EQ(d.Rows.at(0).Cells.at(0).Paragraphs.at(0).Runs.at(0).Picture, 0);
       }},
  };
}

// The order matters: the first document is checked before it is written, so a failure in Check
// points to reading and a later one to writing or to reading the written form.
TEST(Rtf, ReadWriteReadTable) {
  for (const auto& c : Cases()) {
    SCOPED_TRACE(c.Name);
    const TRtfDocument doc = ReadRtf(c.Rtf);
    EXPECT_EQ(doc.PlainText(), c.Plain);
    // A failed ASSERT inside a check leaves only the lambda; the writing below is still tested for
    // that sample.
    if (c.Check) c.Check(doc);
    const std::string written = WriteRtf(doc);
    // Here a failed ASSERT leaves the whole test, so the samples after this one do not run.
    for (unsigned char ch : written) ASSERT_LT(ch, 0x80) << "written RTF is ASCII";
    const TRtfDocument again = ReadRtf(written);
    EXPECT_EQ(again.PlainText(), c.Plain);
    EXPECT_EQ(again.Paragraphs, doc.Paragraphs);
    EXPECT_EQ(again.Pictures, doc.Pictures);
    EXPECT_EQ(again.Rows, doc.Rows);
    // A sample without a font table says nothing about the fonts of the second read, so they are
    // compared only when the first read found some.
    if (!doc.Fonts.empty()) {
      EXPECT_EQ(again.Fonts, doc.Fonts);
    }
    // Also covers what is not compared above, such as the colours, as far as it is written.
    EXPECT_EQ(WriteRtf(again), written) << "writing is stable";
  }
}

TEST(Rtf, WritesTheRichEditForm) {
  TRtfDocument d = RtfFromPlainText("中a{b}\\€😀");
  const std::string w = WriteRtf(d);
  EXPECT_EQ(w,
            "{\\rtf1\\ansi\\ansicpg936\\deff0\\deflang1033\\deflangfe2052{\\fonttbl{\\f0\\fnil\\fcharset134 "
            "\\'cb\\'ce\\'cc\\'e5;}}\r\n\\viewkind4\\uc1\\pard\\fs18 \\'d6\\'d0a\\{b\\}\\\\\\'a2\\'e3\\u-10179?\\u-8704?\\par\r\n}\r\n");
  EXPECT_EQ(d.CharCount(), 8);
  EXPECT_EQ(RtfToPlainText(w), "中a{b}\\€😀");
}

// Other readers decode a font's \'xx bytes in the code page of its charset: a font of
// the default charset that carries Chinese text (written as GBK bytes) is written as
// GB2312; the ANSI charset's Chinese text goes as Unicode escapes and keeps its charset.
TEST(Rtf, WritesTheCharsetTheTextNeeds) {
  struct TCase {
    const char* Name;
    int Charset;
    const char* Text;
    // The charset number expected in the font table, which may differ from the one the font was
    // given.
    int Written;
  } cases[] = {
      {"default charset, Chinese text", 1, "中文", 134},
      {"ANSI charset, Chinese text", 0, "姓名", 0},
      {"ANSI charset, ASCII text", 0, "Name", 0},
      {"default charset, ASCII text", 1, "Name", 1},
      {"Big5 stays", 136, "中文", 136},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TRtfDocument d = RtfFromPlainText(c.Text);
    // Replaces the table under the existing runs; this works because the plain-text document uses
    // one font, at index 0.
    d.Fonts = {TRtfFont{"Arial", c.Charset, "swiss"}};
    const std::string w = WriteRtf(d);
    // The name is part of the search so that \fcharset1 is not found in \fcharset134.
    EXPECT_NE(w.find("\\fcharset" + std::to_string(c.Written) + " Arial;"), std::string::npos) << w;
    const TRtfDocument again = ReadRtf(w);
    // The bytes and the charset have to fit each other: a wrong pairing would read back as other
    // characters.
    EXPECT_EQ(again.PlainText(), c.Text);
  }
  // A table cell's text counts as well.
  const std::string table = WriteRtf(ReadRtf("{\\rtf1\\ansi\\ansicpg936{\\fonttbl{\\f0\\fnil\\fcharset1 Arial;}}"
                                             "\\trowd\\cellx1000\\pard\\intbl\\f0 \\'d6\\'d0\\cell\\row}"));
  EXPECT_NE(table.find("\\fcharset134 Arial;"), std::string::npos) << table;
}

}  // namespace
