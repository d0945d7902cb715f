/*
 * Builds .xls workbooks byte by byte, sound or damaged, and checks that reading them gives the
 * expected cells or the expected refusal. TBytes appends little-endian values, Rec wraps them as
 * records, and TBiffBook joins the records into a workbook stream; a test changes the fields of a
 * book from RichBook or OldBook before Stream turns them into bytes. MakeCompoundFile or
 * MiniCompoundFile puts the stream into a document, which the fixture's Read writes to a temporary
 * file, opens and turns into one string. Damage to records is made in the book's fields, damage to
 * the container in the finished bytes.
 */
#include "controls/spreadsheetxls.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <unistd.h>

#include "base/fileenv.h"
#include "controls/spreadsheet.h"

namespace {

const std::string Data = GRIDTOOLS_TESTDATA;

// Little-endian bytes, as the records hold them.
struct TBytes {
  std::string s;
  TBytes& U8(unsigned v) {
    s += static_cast<char>(v);
    return *this;
  }
  // Bits above the sixteenth are dropped. U16(0x0809) appends the bytes 09 08.
  TBytes& U16(unsigned v) { return U8(v & 0xFF).U8((v >> 8) & 0xFF); }
  TBytes& U32(std::uint32_t v) { return U16(v & 0xFFFF).U16(v >> 16); }
  // Copies the double as it lies in memory, so the bytes are little-endian only on a little-endian
  // machine.
  TBytes& F64(double v) {
    char b[8];
    std::memcpy(b, &v, 8);
    s.append(b, 8);
    return *this;
  }
  TBytes& Raw(std::string_view bytes) {
    s += bytes;
    return *this;
  }
};

// The header is the type and the length of the data, two bytes each. The length is cut to 16 bits,
// so data of 65536 bytes or more would get a wrong length. Tests that need a lying length write
// the header by hand.
std::string Rec(std::uint16_t type, const std::string& data) { return TBytes().U16(type).U16(static_cast<unsigned>(data.size())).s + data; }

// A string of the 1997 format: character count, flags, Latin-1 characters.
std::string Narrow(std::string_view text, std::size_t countBytes = 2) {
  TBytes b;
  // The count is two bytes in cells, formats and shared strings, and one byte in sheet names, so a
  // sheet entry must pass 1 here.
  countBytes == 2 ? b.U16(static_cast<unsigned>(text.size())) : b.U8(static_cast<unsigned>(text.size()));
  return b.U8(0).Raw(text).s;
}
// The same with a count that claims more characters than follow.
std::string Overlong(std::string_view text, unsigned count, unsigned flags = 0) { return TBytes().U16(count).U8(flags).Raw(text).s; }

// The six bytes that begin a cell record. Row and column count from 0 here but from 1 in CellText:
// Cell(3, 2) is read back as row 4, column 3.
std::string Cell(unsigned row, unsigned column, unsigned style = 0) { return TBytes().U16(row).U16(column).U16(style).s; }

// A workbook stream of one sheet, or two: the globals (their first records, 16 styles,
// extra, the sheets' entries, the shared strings) and each sheet (its size and cells).
struct TBiffBook {
  bool biff8 = true;
  // Finished records, joined as they are. extra follows the styles, so a style record in it gets
  // the next free number, which is 16 with the default count of styles.
  std::string extra, sst, cells, cells2;  // a second sheet when cells2 is not empty
  int styles = 16;
  // The first sheet's entry points this many bytes past the sheet's start.
  std::uint32_t offsetSlip = 0;

  // Sheet entries hold the offsets of the sheets from the start of the stream, yet the entries
  // stand in the globals, ahead of the sheets. So the globals are built twice: once with zeros to
  // learn their length, then with the real offsets. This works because an offset takes four bytes
  // whatever its value.
  std::string Stream() const {
    const unsigned version = biff8 ? 0x0600 : 0x0500;
    auto bof = [&](unsigned kind) {
      TBytes b;
      b.U16(version).U16(kind).U16(0x0DBB).U16(0x07CC);
      if (biff8) b.U32(0).U32(6);
      return Rec(0x0809, b.s);
    };
    // A style record has 20 bytes of data in the 1997 format and 16 in that of 1995.
    const std::string style = Rec(0x00E0, std::string(biff8 ? 20 : 16, '\0'));
    auto entry = [&](std::uint32_t offset, const char* name) {
      const std::string sheetName = biff8 ? Narrow(name, 1) : TBytes().U8(1).Raw(name).s;
      return Rec(0x0085, TBytes().U32(offset).U16(0).Raw(sheetName).s);
    };
    auto globals = [&](std::uint32_t first, std::uint32_t second) {
      // The code page record: 1200 stands for UTF-16, 936 for the GBK bytes that OldBook's labels
      // use.
      std::string g = bof(0x0005) + Rec(0x0042, TBytes().U16(biff8 ? 1200 : 936).s);
      for (int i = 0; i < styles; ++i) g += style;
      g += extra + entry(first, "S");
      // The entry and the sheet itself hang on the same test of cells2, so there is no entry
      // without its sheet.
      if (!cells2.empty()) g += entry(second, "T");
      return g + sst + Rec(0x000A, "");
    };
    auto sheet = [&](const std::string& records) {
      TBytes dims;
      // Both layouts declare rows 0 to 39 and columns 0 to 9, the ends being one past the last.
      // The rows take four bytes in the 1997 format and two in the older one. A test that puts a
      // cell at row 40 or column 10 is just outside.
      if (biff8)
        dims.U32(0).U32(40).U16(0).U16(10).U16(0);
      else
        dims.U16(0).U16(40).U16(0).U16(10).U16(0);
      return bof(0x0010) + Rec(0x0200, dims.s) + records + Rec(0x000A, "");
    };
    const std::string first = sheet(cells), second = cells2.empty() ? "" : sheet(cells2);
    const auto offset = static_cast<std::uint32_t>(globals(0, 0).size());
    // The second sheet starts where the first ends. The slip is added to the first entry alone, so
    // the sheets stay in place and just that entry goes wrong.
    return globals(offset + offsetSlip, offset + static_cast<std::uint32_t>(first.size())) + first + second;
  }
};

// A chart inside a sheet, with values cached as the records of cells hold them.
std::string ChartStart() { return Rec(0x0809, TBytes().U16(0x0600).U16(0x0020).U32(0).U32(0).U32(6).s); }
// The last record closes the chart. Without it, the end record of the sheet around the chart would
// be taken for the chart's.
std::string Chart(const std::string& cached) { return ChartStart() + Rec(0x1065, TBytes().U16(1).s) + cached + Rec(0x000A, ""); }

// Cells of every kind the library reads, with a format, a shared-string table whose
// second string runs on into a continuation record in the other width, and a string with
// formatting runs and phonetic data; rows 5 to 34 hold labels and numbers, as workbooks
// that other programs write do.
TBiffBook RichBook() {
  TBiffBook b;
  for (unsigned i = 0; i < 6; ++i) b.extra += Rec(0x041E, TBytes().U16(165 + i).Raw(Narrow("0.00" + std::string(i, '0'))).s);
  // Format 164 must come with a style that uses it: this record becomes style 16, after the
  // sixteen of Stream, and the cell with the value 43000 names it to be shown as 2017/09/22.
  b.extra += Rec(0x041E, TBytes().U16(164).Raw(Narrow("yyyy/mm/dd")).s) + Rec(0x00E0, TBytes().U16(0).U16(164).s + std::string(16, '\0'));
  const std::string wide = TBytes().U16(0x7532).U16(0x4E59).s;  // 甲乙 in UTF-16
  // The second string claims four narrow characters, but the record ends after "tw". The
  // continuation opens with a flag byte of 1, so "o!" follows in two-byte characters and the
  // reader must join them to "two!". The third string has the flags 0x0D: wide, with phonetic data
  // and with formatting runs. One run and a phonetic size of 2 are announced before its three
  // characters, and the four bytes of the run and the two phonetic bytes follow them.
  b.sst = Rec(0x00FC, TBytes().U32(3).U32(3).Raw(Narrow("one")).U16(4).U8(0).Raw("tw").s) +
          Rec(0x003C, TBytes().U8(1).U16('o').U16('!').U16(3).U8(0x0D).U16(1).U32(2).Raw(wide).U16('x').U32(0).U16(0).s +
                          std::string(2, '\0'));
  // An RK value with bit 1 set holds an integer in its upper 30 bits: 123 is stored as 123 * 4 + 2
  // = 494. The 0x00BD record carries several such values for one row, here 7 and 8, between its
  // first column, 0, and its last, 1.
  b.cells = Rec(0x0204, Cell(0, 0) + Narrow("label")) + Rec(0x0203, Cell(0, 1) + TBytes().F64(2.5).s) +
            Rec(0x027E, Cell(0, 2) + TBytes().U32((123u << 2) | 2).s) +
            Rec(0x00BD, TBytes().U16(1).U16(0).U16(0).U32((7u << 2) | 2).U16(0).U32((8u << 2) | 2).U16(1).s) +
            Rec(0x00FD, Cell(2, 0) + TBytes().U32(1).s) + Rec(0x00FD, Cell(2, 1) + TBytes().U32(2).s) +
            Rec(0x0205, Cell(2, 2) + TBytes().U8(1).U8(0).s) + Rec(0x0203, Cell(3, 0, 16) + TBytes().F64(43000).s);
  // These rows lie below the four that Read returns, so they never show in an expected string, but
  // they must pass the checks for the book to open. They stay inside the 40 rows that Stream
  // declares.
  for (unsigned row = 4; row < 34; ++row)
    b.cells += Rec(0x0204, Cell(row, 0) + TBytes().U16(2).U8(1).U16(0x7532).U16('0' + row % 10).s) +
               Rec(0x0204, Cell(row, 1) + Narrow("text " + std::to_string(row))) +
               Rec(0x027E, Cell(row, 2) + TBytes().U32(row << 2 | 2).s);
  return b;
}

// A workbook of the 1995 format: labels of bytes in the workbook's code page, formats,
// numbers.
TBiffBook OldBook() {
  TBiffBook b;
  b.biff8 = false;
  // The older format keeps the length of a format in one byte, with no flags: "0.00" is 4 long,
  // and each further zero adds one.
  for (unsigned i = 0; i < 6; ++i) b.extra += Rec(0x041E, TBytes().U16(164 + i).U8(4 + i).Raw("0.00" + std::string(i, '0')).s);
  // The count is in bytes, not characters: four bytes for two GBK characters and two for the
  // number, which runs from 10 to 43 and so keeps two digits.
  for (unsigned row = 0; row < 34; ++row)
    b.cells += Rec(0x0204, Cell(row, 0) + TBytes().U16(6).Raw("\xB1\xEA\xC7\xA9" + std::to_string(10 + row)).s) +
               Rec(0x027E, Cell(row, 1) + TBytes().U32(row << 2 | 2).s);
  return b;
}

class XlsFiles : public ::testing::Test {
 protected:
  void SetUp() override { env_.SetSyncEnabled(false); }
  void TearDown() override { std::filesystem::remove(file_); }

  // The cells of rows 1..4, columns 1..3 of the workbook's first sheet, or what refused it.
  std::string Read(const std::string& fileBytes) {
    // The file is replaced on each call, so one test can read many documents in turn under the
    // same name.
    env_.ReplaceFile(file_, fileBytes);
    try {
      auto r = OpenSheetReader(file_, kMaxSheetPartBytes, env_);
      std::string cells;
      // Takes in a second sheet when there is one, and ignores further ones. A sheet adds twelve
      // cells, each followed by a bar, so an empty cell still holds its place.
      for (int s = 1; s <= std::min(r->SheetCount(), 2); ++s)
        for (int row = 1; row <= 4; ++row)
          for (int c = 1; c <= 3; ++c) cells += r->CellText(s, row, c) + "|";
      return cells;
    } catch (const ESheetError& e) {
      // A refusal must name the file ahead of its reason. The prefix is cut off so that the result
      // can be compared with kRefused. If the message is shorter than the prefix, the smaller
      // length keeps substr from throwing, and the failed check above it reports the text.
      // Exceptions of other types are not caught and fail the test.
      const std::string prefix = "Excel文件 " + file_ + " 无法读取：";
      EXPECT_EQ(std::string(e.what()).rfind(prefix, 0), 0u) << e.what();
      return "refused: " + std::string(e.what()).substr(std::min(prefix.size(), std::strlen(e.what())));
    }
  }
  // The stream's name has to go with its format: "Workbook" for 1997, "Book" for 1995.
  std::string ReadBook(const TBiffBook& book) { return Read(MakeCompoundFile(book.Stream(), book.biff8 ? "Workbook" : "Book")); }

  TFaultFileEnv env_{DefaultFileEnv()};
  // The process number keeps test processes that run at the same time from overwriting each
  // other's file.
  const std::string file_ = (std::filesystem::temp_directory_path() / ("xls_" + std::to_string(::getpid()) + ".xls")).string();
};

const std::string kRefused = std::string("refused: ") + kXlsDamaged;

TEST_F(XlsFiles, TheRecordsTheLibraryReadsComeInWhole) {
  const std::string rich = "label|2.5|123|7|8||two!|甲乙x|1|2017/09/22|||";
  EXPECT_EQ(ReadBook(RichBook()), rich);
  // A chart inside the first sheet stays out of both sheets' cells.
  TBiffBook charted = RichBook();
  // The cached values would show if they got through: "cached" falls on the cell of "label", and 9
  // on the third cell of row 4, which is otherwise empty. The second sheet lies behind the chart,
  // so reading its 1 also proves that its entry still finds it once the chart is taken out.
  charted.cells += Chart(Rec(0x0204, Cell(0, 0) + Narrow("cached")) + Rec(0x0203, Cell(3, 2) + TBytes().F64(9).s));
  charted.cells2 = Rec(0x0203, Cell(0, 0) + TBytes().F64(1).s);
  EXPECT_EQ(ReadBook(charted), rich + "1" + std::string(12, '|'));
  TBiffBook old = OldBook();
  old.cells += Rec(0x0203, Cell(1, 2) + TBytes().F64(-4).s);
  EXPECT_EQ(ReadBook(old), "标签10|0||标签11|1|-4|标签12|2||标签13|3||");
}

// Records that lie about their sizes: each made the library read past its buffers or
// take neighbouring bytes for a value.
TEST_F(XlsFiles, RecordsThatDoNotHoldWhatTheyClaimAreRefused) {
  struct Case {
    const char* name;
    std::function<void(TBiffBook&)> damage;
  };
  // A case that assigns to cells, extra or sst drops what RichBook put there, while one that uses
  // += keeps it. The cases of doubled cells need the latter, since they collide with cells that
  // RichBook already has.
  const Case cases[] = {
      {"a label longer than its record", [](TBiffBook& b) { b.cells = Rec(0x0204, Cell(0, 0) + Overlong("\x32\x75", 0xFFFF, 1)); }},
      {"a narrow label longer than its record", [](TBiffBook& b) { b.cells = Rec(0x0204, Cell(0, 0) + Overlong("ab", 300)); }},
      {"a label of the 1995 format longer than its record",
       [](TBiffBook& b) {
         b.biff8 = false;
         b.cells = Rec(0x0204, Cell(0, 0) + TBytes().U16(0xFFFF).Raw("ab").s);
       }},
      {"a label whose formatting runs are cut", [](TBiffBook& b) { b.cells = Rec(0x0204, Cell(0, 0) + TBytes().U16(1).U8(8).U16(9).Raw("a").s); }},
      {"a format longer than its record", [](TBiffBook& b) { b.extra = Rec(0x041E, TBytes().U16(164).Raw(Overlong("yy", 0xFFFF, 1)).s); }},
      {"a sheet name longer than its record", [](TBiffBook& b) { b.extra = Rec(0x0085, TBytes().U32(0).U16(0).U8(200).U8(1).Raw("ab").s); }},
      {"a short number", [](TBiffBook& b) { b.cells = Rec(0x0203, Cell(0, 0)) + Rec(0x0203, Cell(0, 1) + TBytes().F64(5).s); }},
      {"a short RK number", [](TBiffBook& b) { b.cells = Rec(0x027E, Cell(0, 0)) + Rec(0x0203, Cell(0, 1) + TBytes().F64(5).s); }},
      {"a row of RK numbers longer than its record",
       [](TBiffBook& b) { b.cells = Rec(0x00BD, TBytes().U16(0).U16(0).U16(0).U32(2).U16(200).s); }},
      {"a row of blanks shorter than its columns", [](TBiffBook& b) { b.cells = Rec(0x00BE, TBytes().U16(0).U16(0).U16(0).U16(5).s); }},
      {"a formula whose expression runs past its record",
       [](TBiffBook& b) { b.cells = Rec(0x0006, Cell(0, 0) + TBytes().F64(1).U16(0).U32(0).U16(500).s); }},
      {"shared strings fewer than counted",
       [](TBiffBook& b) {
         // Five strings are counted and one is there, so the number 3 in the cell is below the
         // count but has no string behind it.
         b.sst = Rec(0x00FC, TBytes().U32(5).U32(5).Raw(Narrow("a")).s);
         b.cells = Rec(0x00FD, Cell(0, 0) + TBytes().U32(3).s);
       }},
      {"a shared string longer than its record and continuations",
       [](TBiffBook& b) {
         b.sst = Rec(0x00FC, TBytes().U32(1).U32(1).Raw(Overlong("a\0", 0xFFFF, 1)).s) + Rec(0x003C, TBytes().U8(1).U16('b').s);
         b.cells = Rec(0x00FD, Cell(0, 0) + TBytes().U32(0).s);
       }},
      {"a shared string whose phonetic data is cut",
       [](TBiffBook& b) {
         // The flag 4 announces phonetic data, here of 4000 bytes, but the record ends after the
         // single character.
         b.sst = Rec(0x00FC, TBytes().U32(1).U32(1).U16(1).U8(4).U32(4000).Raw("a").s);
         b.cells = Rec(0x00FD, Cell(0, 0) + TBytes().U32(0).s);
       }},
      {"a shared string number past the table",
       [](TBiffBook& b) {
         b.sst = Rec(0x00FC, TBytes().U32(1).U32(1).Raw(Narrow("a")).s);
         b.cells = Rec(0x00FD, Cell(0, 0) + TBytes().U32(7).s);
       }},
      {"a style that does not exist", [](TBiffBook& b) { b.cells = Rec(0x0203, Cell(0, 0, 5000) + TBytes().F64(5).s); }},
      {"a cell below its sheet's size", [](TBiffBook& b) { b.cells = Rec(0x0203, Cell(40, 0) + TBytes().F64(5).s); }},
      {"a cell right of its sheet's size", [](TBiffBook& b) { b.cells = Rec(0x0201, Cell(0, 10)); }},
      {"a label given twice", [](TBiffBook& b) { b.cells += Rec(0x0204, Cell(0, 0) + Narrow("again")); }},
      {"a number over a row of numbers", [](TBiffBook& b) { b.cells += Rec(0x0203, Cell(1, 1) + TBytes().F64(5).s); }},
      {"a cell among the workbook's globals", [](TBiffBook& b) { b.extra = Rec(0x0203, Cell(0, 0) + TBytes().F64(5).s); }},
      {"a chart without its end, which swallows the next sheet",
       [](TBiffBook& b) {
         // The end record of the first sheet now closes the chart, leaving the sheet itself open
         // when the second one begins. A second sheet is needed for this, hence cells2.
         b.cells += ChartStart();
         b.cells2 = Rec(0x0203, Cell(0, 0) + TBytes().F64(1).s);
       }},
      {"a sheet entry that does not point at a sheet", [](TBiffBook& b) { b.offsetSlip = 4; }},
      {"a sheet entry that points at the globals", [](TBiffBook& b) { b.extra = Rec(0x0085, TBytes().U32(0).U16(0).Raw(Narrow("G", 1)).s); }},
      {"a record longer than the format allows", [](TBiffBook& b) { b.cells = Rec(0x00EC, std::string(9000, '\0')); }},
      {"a record running past the stream's end",
       [](TBiffBook& b) { b.cells = TBytes().U16(0x0203).U16(5000).s + std::string(14, '\0'); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh book for each case, so that damage does not add up.
    TBiffBook b = RichBook();
    c.damage(b);
    EXPECT_EQ(ReadBook(b), kRefused);
  }
  TBiffBook locked = RichBook();
  locked.extra += Rec(0x002F, TBytes().U16(1).Raw(std::string(52, 'x')).s);
  // An encrypted workbook is told apart from a damaged one: the message has to speak of a
  // password.
  EXPECT_NE(ReadBook(locked).find("密码"), std::string::npos);
}

// A compound document with a small stream in the mini stream, as the format keeps streams
// under 4096 bytes: header, FAT (sector 0), directory (1), mini FAT (2), mini stream (3..).
std::string MiniCompoundFile(const std::string& stream) {
  // Both counts are rounded up. A stream of 3000 bytes takes 47 mini sectors of 64 bytes, which
  // are 3008 bytes and fill 6 sectors of 512.
  const std::size_t miniSectors = (stream.size() + 63) / 64, sectors = (miniSectors * 64 + 511) / 512;
  TBytes h;
  h.Raw(std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8)).Raw(std::string(16, '\0'));
  // The sector sizes are powers of two: 9 gives 512 bytes and 6 gives 64. The FFFE before them is
  // the byte order mark.
  h.U16(0x3E).U16(3).U16(0xFFFE).U16(9).U16(6).Raw(std::string(6, '\0'));
  // One allocation sector, the directory at sector 1, streams under 4096 bytes in the mini stream,
  // the mini FAT at sector 2. The last zero is the first of 109 places for allocation sectors and
  // names sector 0; the loop marks the other 108 as free, which brings the header to 512 bytes.
  h.U32(0).U32(1).U32(1).U32(0).U32(4096).U32(2).U32(1).U32(0xFFFFFFFE).U32(0).U32(0);
  for (int i = 1; i < 109; ++i) h.U32(0xFFFFFFFF);
  TBytes fat;
  fat.U32(0xFFFFFFFD).U32(0xFFFFFFFE).U32(0xFFFFFFFE);
  // The mini stream starts at sector 3, so entry 3 + i points to 4 + i, and the last one ends the
  // chain.
  for (std::size_t i = 0; i < sectors; ++i) fat.U32(i + 1 < sectors ? static_cast<std::uint32_t>(4 + i) : 0xFFFFFFFE);
  while (fat.s.size() < 512) fat.U32(0xFFFFFFFF);
  auto entry = [](const std::string& name, unsigned type, std::uint32_t child, std::uint32_t start, std::uint32_t size) {
    TBytes e;
    for (char c : name) e.U16(static_cast<unsigned char>(c));
    // The name field is always 64 bytes, and the length after it is in bytes with the closing zero
    // counted: 18 for "Workbook". The whole entry comes to 128 bytes.
    e.U16(0).Raw(std::string(64 - (name.size() + 1) * 2, '\0')).U16(static_cast<unsigned>((name.size() + 1) * 2));
    e.U8(type).U8(1).U32(0xFFFFFFFF).U32(0xFFFFFFFF).U32(child).Raw(std::string(36, '\0')).U32(start).U32(size).U32(0);
    return e.s;
  };
  // The root's start and size describe the mini stream as a whole, in ordinary sectors. The start
  // of "Workbook" is a mini sector number inside it, and its size is the true length, without the
  // filling.
  std::string dir = entry("Root Entry", 5, 1, 3, static_cast<std::uint32_t>(miniSectors * 64)) +
                    entry("Workbook", 2, 0xFFFFFFFF, 0, static_cast<std::uint32_t>(stream.size()));
  dir.resize(512, '\0');
  TBytes miniFat;
  for (std::size_t i = 0; i < miniSectors; ++i) miniFat.U32(i + 1 < miniSectors ? static_cast<std::uint32_t>(i + 1) : 0xFFFFFFFE);
  while (miniFat.s.size() < 512) miniFat.U32(0xFFFFFFFF);
  std::string mini = stream;
  mini.resize(sectors * 512, '\0');
  return h.s + fat.s + dir + miniFat.s + mini;
}

// Damage to the compound document around a sound workbook stream.
TEST_F(XlsFiles, DamagedCompoundDocumentsAreRefused) {
  const std::string stream = RichBook().Stream();
  // A stream of 4096 bytes or more would belong in ordinary sectors, and the document built next
  // would no longer be a valid one.
  ASSERT_LT(stream.size(), 4096u);
  const std::string small = MiniCompoundFile(stream);
  EXPECT_EQ(Read(small), ReadBook(RichBook()));  // the same cells from the mini stream
  const std::string big = MakeCompoundFile(stream, "Workbook");
  // Takes the document by value, so the sound copy stays unchanged for the next case.
  auto put32 = [](std::string f, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) f[at + i] = static_cast<char>(v >> (8 * i));
    return f;
  };
  struct Case {
    const char* name;
    std::string file;
  };
  // The places count on the header at 0, the allocation table at 512 and the directory at 1024,
  // with the stream's entry 128 bytes into it. So 512 + 4 is the table entry of the directory's
  // own sector, and 1024 + 76 is the root's child. In the small document the mini FAT is sector 2,
  // at 3 * 512. The cut at 1536 leaves nothing behind the directory.
  const Case cases[] = {
      {"a sector size the version does not have", put32(big, 28, 0x000CFFFE)},
      {"more allocation sectors than the file has", put32(big, 44, 5000)},
      {"an allocation sector past the file's end", put32(big, 76, 900)},
      {"a directory that runs into itself", put32(big, 512 + 4, 1)},
      {"a stream longer than its chain", put32(big, 1024 + 128 + 120, static_cast<std::uint32_t>(big.size() - 600))},
      {"a stream chain leading out of the table", put32(big, 512 + 4 * 3, 70000)},
      {"a directory without a workbook stream", put32(big, 1024 + 76, 0xFFFFFFFF)},
      {"a directory entry whose sibling loops back", put32(big, 1024 + 128 + 68, 1)},
      {"a mini stream chain past the mini stream", put32(small, 3 * 512 + 4, 200)},
      {"a cut document", big.substr(0, 1536)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Read(c.file), kRefused);
  }
}

// Random damage to sound workbooks: blocks copied over other places (which brings
// records into the middle of others), blocks put in, bytes changed. Each copy is refused
// with the message or read; none makes the library read outside its buffers (the
// sanitizers stop the test when it does).
TEST_F(XlsFiles, RandomlyDamagedCopiesAreRefusedOrRead) {
  const std::string books[] = {MakeCompoundFile(RichBook().Stream(), "Workbook"), MakeCompoundFile(OldBook().Stream(), "Book"),
                               env_.ReadFile(Data + "family.xls")};
  // The fixed seed makes a failure repeat with the same copies on the next run.
  std::mt19937 random(52);
  auto below = [&random](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  int refused = 0, read = 0;
  for (int i = 0; i < 900; ++i) {
    std::string bad = books[i % 3];
    // Damage starts at byte 1536, which in the two built books spares the header, the table and
    // the directory, so that it reaches the records. The subtraction is unsigned: a book must be
    // longer than 1536 + 600 bytes, or the range would wrap around.
    const std::size_t n = 1 + below(600), from = below(bad.size() - n), to = 1536 + below(bad.size() - 1536 - n);
    // Since 3 and 4 share no factor, each book meets each kind of damage: 900 rounds give every
    // pair 75 times, with overwriting counted twice.
    switch (i % 4) {
      case 0:
      case 1: bad.replace(to, n, bad.substr(from, n)); break;
      case 2: bad.insert(to, bad.substr(from, n)); break;
      default:
        for (int k = 0; k < 4; ++k) bad[1536 + below(bad.size() - 1536)] = static_cast<char>(random());
    }
    if (Read(bad).rfind("refused: ", 0) == 0)  // with a Chinese message (see Read)
      ++refused;
    else
      ++read;
  }
  // Both outcomes must be common. If nearly every copy were refused, the library would hardly be
  // tried on damaged input; if nearly none were, the damage would miss the checks.
  EXPECT_GT(refused, 100);
  EXPECT_GT(read, 100);
}

}  // namespace
