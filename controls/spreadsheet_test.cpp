/*
 * Drives the workbook readers and the exporter through OpenSheetReader, the application wrappers
 * and ExportDataSetToXlsx, and compares cell texts and error messages. Input comes from two
 * workbooks in the test data, from damaged copies of them, and from small .xlsx archives that
 * MakeZip packs out of XML strings. ReadMade turns such an archive into one string, the cells or
 * the refusal, so that table-driven tests can compare a single value. Files made on the way lie
 * under names from TempName, which repeat within a process, so a test removes its file before the
 * next one takes the name.
 */
#include "controls/spreadsheet.h"

#include <gtest/gtest.h>

#include <minizip/zip.h>

#include <filesystem>
#include <unistd.h>

#include "base/datetime.h"
#include "base/fileenv.h"
#include "db/clientdataset.h"
#include "db/field.h"

namespace {

// File names are appended to this directly, so the build's value has to end with a path separator.
const std::string Data = GRIDTOOLS_TESTDATA;

// The process id keeps test runs going on at the same time apart; inside one process the same name
// gives the same path again.
std::string TempName(const std::string& name) {
  return (std::filesystem::temp_directory_path() / ("sheet_" + std::to_string(::getpid()) + "_" + name)).string();
}

// What a reader gives for every cell of the first sheet's first rows and columns.
std::vector<std::vector<std::string>> Grid(TSheetReader& r, int rows, int columns) {
  // The reader counts from 1 but the vectors from 0: grid[0][0] is row 1, column 1, and grid[2][5]
  // is row 3, column 6.
  std::vector<std::vector<std::string>> out;
  for (int row = 1; row <= rows; ++row) {
    out.emplace_back();
    for (int c = 1; c <= columns; ++c) out.back().push_back(r.CellText(1, row, c));
  }
  return out;
}

// One set of expectations runs over both files, so the two readers have to agree on numbers, dates
// and empty cells as well as on plain text.
TEST(Spreadsheet, BothFormatsReadTheSameCells) {
  for (const char* file : {"family.xlsx", "family.xls"}) {
    SCOPED_TRACE(file);
    auto r = OpenSheetReader(Data + file, kMaxSheetPartBytes, DefaultFileEnv());
    // ASSERT ends the test here, because the reads below need a first sheet.
    ASSERT_GE(r->SheetCount(), 1);
    EXPECT_EQ(r->SheetName(1), "家庭成员");
    const auto grid = Grid(*r, 7, 8);
    EXPECT_EQ(grid[0][0], "人员编号");
    EXPECT_EQ(grid[0][6], "工作单位及职务");
    // The whole row is compared: the number comes without decimals, the date in the program's
    // layout, and the unused eighth column as an empty text.
    EXPECT_EQ(grid[1], (std::vector<std::string>{"0001", "5", "长子", "李明", "2018/03/04", "中国共产主义青年团团员",
                                                 "示例市实验小学学生", ""}));
    EXPECT_EQ(grid[2][5], "");  // an empty cell
    EXPECT_EQ(grid[5][1], "");
    EXPECT_EQ(grid[6][0], "");  // past the last row
  }
}

// Indexes just outside each range have to give the exact message, while the last row and column
// allowed have to read as empty.
TEST(Spreadsheet, TheWrappersNumberFromOneAndRefuseBeforeReading) {
  TTavExcelApplication app(DefaultFileEnv());
  app.SetFileName(Data + "family.xlsx");
  app.SetVisible(true);
  TWorkBooks& books = app.GetWorkBooks();
  EXPECT_EQ(books.Count(), 1);
  TWorkSheets& sheets = books.GetWorkBook(1).GetWorkSheets();
  EXPECT_EQ(sheets.Count(), 2);
  EXPECT_EQ(sheets.GetWorkSheet(2).GetCellValue(1, 1), "说明");
  // The call is kept as a function so that it runs inside the try block below and not while the
  // table is being built.
  struct Case {
    std::function<void()> call;
    const char* message;
  };
  // The file has two sheets and one book, so 3 and 0 lie on either side of the sheets' range and 2
  // is one past the books'. Rows are tried at 65537 and 0, columns at 257.
  const Case cases[] = {
      {[&] { sheets.GetWorkSheet(3); }, "错误码:4\r调用WorkSheet下标越界,下标值:3"},
      {[&] { sheets.GetWorkSheet(0); }, "错误码:4\r调用WorkSheet下标越界,下标值:0"},
      {[&] { books.GetWorkBook(2); }, "错误码:3\r调用WorkBook下标越界,下标值:2"},
      {[&] { sheets.GetWorkSheet(1).GetCellValue(65537, 1); }, "行数超界。1-65536"},
      {[&] { sheets.GetWorkSheet(1).GetCellValue(0, 1); }, "行数超界。1-65536"},
      {[&] { sheets.GetWorkSheet(1).GetCellValue(1, 257); }, "列数超界。1-256"},
  };
  for (const Case& c : cases) {
    try {
      c.call();
      // Reached when the call returned without throwing; without this line a missing error would
      // go unnoticed.
      ADD_FAILURE() << c.message;
    } catch (const ESheetError& e) {
      // Compared as a whole, including the \r between the two lines of the message.
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  // Far outside the data but inside the permitted range, so the answer is an empty text and no
  // error.
  EXPECT_EQ(sheets.GetWorkSheet(1).GetCellValue(65536, 256), "");
  app.Quit();
}

TEST(Spreadsheet, AMissingOrForeignFileIsAnError) {
  TTavExcelApplication app(DefaultFileEnv());
  try {
    app.SetFileName(TempName("missing.xlsx"));
    // Reached when the missing file was accepted.
    FAIL();
  } catch (const ESheetError& e) {
    EXPECT_NE(std::string(e.what()).find("不存在"), std::string::npos);
  }
  EXPECT_FALSE(std::filesystem::exists(TempName("missing.xlsx")));  // nothing was created
  const std::string text = TempName("plain.xls");
  // Tab-separated text under an .xls name: the suffix alone must not make it a workbook.
  DefaultFileEnv().ReplaceFile(text, "人员编号\t姓名\r\n");
  EXPECT_THROW(OpenSheetReader(text, kMaxSheetPartBytes, DefaultFileEnv()), ESheetError);
  std::filesystem::remove(text);
}

// Damaged copies of both workbooks: cut at many lengths, bytes changed throughout, and
// dimensions made huge. Each either reads or gives a Chinese message; none crashes, hangs
// or reads past its limits.
TEST(Spreadsheet, DamagedCopiesGiveAMessageAndNeverACrash) {
  // Writes the damaged copies; the reader itself is given the default environment.
  TFaultFileEnv env{DefaultFileEnv()};
  // The copies are deleted right after reading, so there is nothing to gain from forcing each one
  // to disk.
  env.SetSyncEnabled(false);
  int refused = 0, read = 0;
  // Counts one outcome per copy. An exception other than ESheetError is not caught here and so
  // fails the test.
  auto attempt = [&](const std::string& bytes, const std::string& name) {
    const std::string file = TempName(name);
    env.ReplaceFile(file, bytes);
    try {
      auto r = OpenSheetReader(file, kMaxSheetPartBytes, DefaultFileEnv());
      // Opening alone is not enough, since a reader may meet the damage as late as the reading of
      // a cell. Up to three sheets are read, eight rows by eight columns.
      for (int s = 1; s <= std::min(r->SheetCount(), 3); ++s)
        for (int row = 1; row <= 8; ++row)
          for (int c = 1; c <= 8; ++c) r->CellText(s, row, c);
      ++read;
    } catch (const ESheetError& e) {
      ++refused;
      // rfind with position 0 can match at the very start alone, so this asks whether the message
      // begins with the prefix.
      EXPECT_EQ(std::string(e.what()).rfind("Excel文件 ", 0), 0u) << e.what();
    }
    std::filesystem::remove(file);
  };
  for (const char* name : {"family.xlsx", "family.xls"}) {
    SCOPED_TRACE(name);
    const std::string good = env.ReadFile(Data + name);
    // The step is a whole-number division, so the sample must have at least 61 bytes or n would
    // stand still. A file of 10000 bytes gives a step of 163 and 62 cuts, from length 0 to 9943.
    for (std::size_t n = 0; n < good.size(); n += good.size() / 61) attempt(good.substr(0, n), name);
    // Changes one byte per copy. The step of 53 shares no factor with 512, so the position moves
    // within the sectors: offset 530 is byte 18 of the second 512.
    for (std::size_t at = 0; at < good.size(); at += 53) {
      std::string bad = good;
      // XOR with a value other than zero changes the byte whatever it was.
      bad[at] = static_cast<char>(bad[at] ^ 0x5A);
      attempt(bad, name);
    }
  }
  // A sheet of the old format claiming 4 thousand million rows and 65535 columns.
  std::string xls = env.ReadFile(Data + "family.xls");
  // The length is passed because the literal holds zero bytes. It is a record header, low byte
  // first: type 0x0200 and a length of 14.
  const std::string dims("\x00\x02\x0e\x00", 4);
  const std::size_t at = xls.find(dims);
  ASSERT_NE(at, std::string::npos);
  // Past the 4 header bytes and the 4 of the first row stands the 32-bit row limit, which becomes
  // 4294967295. The column limit, 10 bytes into the data, becomes 65535.
  for (int i = 0; i < 4; ++i) xls[at + 8 + i] = '\xff';
  xls[at + 14] = xls[at + 15] = '\xff';
  attempt(xls, "huge.xls");
  // Both counts must rise; otherwise the loops above would have shown one kind of outcome and
  // proved little.
  EXPECT_GT(refused, 0);
  EXPECT_GT(read, 0);
}

// A workbook made of the given parts (name, contents), deflated.
std::string MakeZip(const std::vector<std::pair<std::string, std::string>>& parts) {
  const std::string file = TempName("made.xlsx");
  // The create mode starts a new archive, so nothing is added to one left at this path.
  zipFile z = zipOpen64(file.c_str(), APPEND_STATUS_CREATE);
  for (const auto& [name, bytes] : parts) {
    zipOpenNewFileInZip(z, name.c_str(), nullptr, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 6);
    zipWriteInFileInZip(z, bytes.data(), static_cast<unsigned>(bytes.size()));
    zipCloseFileInZip(z);
  }
  // Closing writes the archive's central directory, without which the file could not be opened as
  // a zip.
  zipClose(z, nullptr);
  return file;
}

// Each case is refused with a message of its own or reads normally. The last case shows that large
// claims alone are no reason to refuse.
TEST(Spreadsheet, OversizedOrInconsistentWorkbooksAreRefused) {
  const std::string book =
      R"(<workbook><sheets><sheet name="S" sheetId="1"/></sheets></workbook>)";
  // Each sheet made here claims the format's full size, so a reader that reserved room by the
  // dimension element would be found out.
  auto sheet = [](const std::string& cells) {
    return R"(<worksheet><dimension ref="A1:XFD1048576"/><sheetData>)" + cells + "</sheetData></worksheet>";
  };
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> parts;
    const char* error;  // a piece of the message, or "" when it reads
  };
  // The limit is made small here; the reader's own is kMaxSheetPartBytes.
  constexpr std::uint64_t limit = 1 << 20;
  // 1048577 spaces and 23 bytes of tags make 1048600 bytes, just over the limit of 1048576, yet
  // they deflate to a tiny part. The limit therefore has to be held against the unpacked size.
  const std::string bomb = "<worksheet>" + std::string(limit + 1, ' ') + "</worksheet>";
  const Case cases[] = {
      {"a part that unpacks past the limit", {{"xl/workbook.xml", book}, {"xl/worksheets/sheet1.xml", bomb}}, "过大"},
      {"no workbook part", {{"xl/worksheets/sheet1.xml", sheet("")}}, "缺少 xl/workbook.xml"},
      {"a shared string that does not exist",
       {{"xl/workbook.xml", book}, {"xl/worksheets/sheet1.xml", sheet(R"(<row r="1"><c r="A1" t="s"><v>99</v></c></row>)")}},
       "共享字符串下标 99 无效"},
      {"a cell in row 0",
       {{"xl/workbook.xml", book}, {"xl/worksheets/sheet1.xml", sheet(R"(<row r="1"><c r="A0"><v>1</v></c></row>)")}},
       "单元格位置 A0 无效"},
      {"no XML at all", {{"xl/workbook.xml", "PK\x03\x04 <<<"}}, "无法读取"},
      {"huge dimensions and a far cell are no burden",
       {{"xl/workbook.xml", book},
        {"xl/worksheets/sheet1.xml",
         sheet(R"(<row r="1"><c r="A1" t="inlineStr"><is><t>甲</t></is></c></row><row r="1048576"><c r="XFD1048576"><v>1</v></c></row>)")}},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = MakeZip(c.parts);
    try {
      // Opening and reading share one try block, so a case passes whether the fault is met on
      // opening or at the first cell.
      auto r = OpenSheetReader(file, limit, DefaultFileEnv());
      // For a case that should have been refused the expected text is "?", so arriving here with a
      // cell text is reported as a failure.
      EXPECT_EQ(r->CellText(1, 1, 1), c.error[0] ? "?" : "甲");
      EXPECT_EQ(r->CellText(1, 65536, 256), "");
      EXPECT_STREQ(c.error, "");
    } catch (const ESheetError& e) {
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
      // An empty piece is found in whatever message comes, so the check above would pass for a
      // case that should have read; this one catches it.
      EXPECT_NE(std::string(c.error), "");
    }
    std::filesystem::remove(file);
  }
}

// The cells of the first sheet of a workbook made of these parts, rows 1..rows and
// columns 1..3, or the message that refused it.
std::string ReadMade(const std::vector<std::pair<std::string, std::string>>& parts, int rows = 2) {
  const std::string file = MakeZip(parts);
  std::string out;
  try {
    auto r = OpenSheetReader(file, kMaxSheetPartBytes, DefaultFileEnv());
    for (int row = 1; row <= rows; ++row)
      for (int c = 1; c <= 3; ++c) out += r->CellText(1, row, c) + "|";
  } catch (const ESheetError& e) {
    // Replaces the cells gathered so far, so the result is either cells or a message and not a
    // mixture.
    out = e.what();
  }
  std::filesystem::remove(file);
  return out;
}

// The entry names no relationship to a part; the tests put its sheet at xl/worksheets/sheet1.xml.
const std::string kBook = R"(<workbook><sheets><sheet name="S" sheetId="1"/></sheets></workbook>)";
// Has no dimension element, so the limits tested with it must come from the elements themselves.
std::string Sheet(const std::string& rows) { return "<worksheet><sheetData>" + rows + "</sheetData></worksheet>"; }
std::string Repeat(const std::string& piece, std::size_t times) {
  std::string out;
  // Up to 1048577 pieces are joined, so the room is taken once.
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// A sheet is read as a stream: each element that repeats is held to the format's limits
// (1048576 rows, 16384 cells a row, four parts of a cell), however few bytes it takes,
// and a row number is refused when it is not one.
TEST(Spreadsheet, ElementsBeyondTheFormatsLimitsAreRefused) {
  // The cell has no r attribute, so its column follows from its order in the row.
  const std::string cell = R"(<c t="inlineStr"><is><t>甲</t></is></c>)";
  struct Case {
    const char* name;
    std::string sheet;
    const char* result;  // the cells read, or a piece of the message
  };
  // Counts lie at the edge: one cell and 16384 empty ones are one too many, while one and 16383
  // fill the row exactly and read. 4294967297 is 2^32 + 1 and would turn into row 1 if cut to 32
  // bits. In the last case row 2 comes after row 70000 and is still read, with 2.50 shown as 2.5.
  const Case cases[] = {
      {"a row of more cells than the format has columns", Sheet("<row>" + cell + Repeat("<c/>", 16384) + "</row>"),
       "第 1 行的单元格过多"},
      {"cells past the last column", Sheet("<row>" + Repeat("<c/>", 16383) + "</row><row><c r=\"XFD2\"/><c/></row>"),
       "第 2 行的单元格超出最后一列"},
      {"more rows than the format has", Sheet(Repeat("<row/>", 1048577)), "行数超过 1048576"},
      {"a row number past the format's rows wraps to no row", Sheet(R"(<row r="4294967297">)" + cell + "</row>"),
       "行号 4294967297 无效"},
      {"a row number 0", Sheet(R"(<row r="0">)" + cell + "</row>"), "行号 0 无效"},
      {"a row number that is no number", Sheet(R"(<row r="1e3">)" + cell + "</row>"), "行号 1e3 无效"},
      {"a cell of more than its four parts", Sheet("<row><c>" + Repeat("<v>1</v>", 5) + "</c></row>"), "第 1 行的单元格内容无效"},
      {"a rich text of more runs than characters allowed", Sheet(R"(<row><c t="inlineStr"><is>)" + Repeat("<r/>", 32768) + "</is></c></row>"),
       "富文本的段落过多"},
      {"a cell past the format's rows", Sheet(R"(<row><c r="A1048577"><v>1</v></c></row>)"), "单元格位置 A1048577 无效"},
      {"the last row and column of the format are no burden",
       Sheet("<row>" + cell + R"(</row><row r="1048576"><c r="XFD1048576"><v>1</v></c></row>)"), "甲||||||"},
      {"empty cells up to the last column are no burden", Sheet("<row>" + cell + Repeat("<c/>", 16383) + "</row>"), "甲||||||"},
      {"rows after rows past the sheet's limits are read",
       Sheet(R"(<row r="70000"><c><v>5</v></c></row><row r="2"><c r="B2"><v>2.50</v></c></row>)"), "||||2.5||"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string result = ReadMade({{"xl/workbook.xml", kBook}, {"xl/worksheets/sheet1.xml", c.sheet}});
    // A bar marks an expectation of cells, which must match completely; a text without one is a
    // piece of the message.
    if (std::string(c.result).find('|') != std::string::npos)
      EXPECT_EQ(result, c.result);
    else
      EXPECT_NE(result.find(c.result), std::string::npos) << result;
  }
  // A workbook of more sheets than an old workbook may hold.
  const std::string many = "<workbook><sheets>" + Repeat(R"(<sheet name="S"/>)", 65536) + "</sheets></workbook>";
  // No sheet part is supplied, so the refusal has to come from counting the entries in the
  // workbook part.
  EXPECT_NE(ReadMade({{"xl/workbook.xml", many}}).find("工作表过多"), std::string::npos);
}

// Shared strings (rich text, phonetic runs left out), inline strings, formulas' values,
// the later of two cells at one place, styles of numbers, and shared strings read for the
// cells that use them only.
TEST(Spreadsheet, CellsOfEveryKindComeAsText) {
  // Index 0 is 零, index 1 the rich text, 2 to 100001 are the empty entries, and so 100002 is 末.
  const std::string sst = R"(<sst><si><t>零</t></si><si><r><rPr><b/></rPr><t>富</t></r><r><t xml:space="preserve"> 文</t></r>)"
                          R"(<rPh sb="0" eb="1"><t>フ</t></rPh></si>)" + Repeat("<si/>", 100000) + "<si><t>末</t></si></sst>";
  // The second and third cells of row 1 give no position and fall to B1 and C1. C2 comes twice,
  // and the later 0.125 has to win.
  const std::string sheet = Sheet(
      R"(<row r="1"><c r="A1" t="s"><v>1</v></c><c t="s"><v>100002</v></c><c t="b"><v>1</v></c></row>)"
      R"(<row r="2"><c r="A2" t="str"><f>A1</f><v>公式</v></c><c r="B2" t="e"><v>#N/A</v></c>)"
      R"(<c r="C2"><v>1</v></c><c r="C2"><v>0.125</v></c></row>)");
  EXPECT_EQ(ReadMade({{"xl/workbook.xml", kBook}, {"xl/sharedStrings.xml", sst}, {"xl/worksheets/sheet1.xml", sheet}}),
            "富 文|末|TRUE|公式|#N/A|0.125|");
}

// Dates come on their day in both date systems of the spreadsheet: the 1900 system counts
// from 1900-01-01 as day 1 and has a 29 February 1900, the 1904 system counts from
// 1904-01-01 as day 0.
TEST(Spreadsheet, SerialDatesComeOnTheirDay) {
  // A cell's s counts the entries of cellXfs. The date format in cellStyleXfs is there to mislead:
  // a reader that counted it would shift the indexes and show the plain 42 as a date.
  const std::string styles =
      R"(<styleSheet><numFmts count="1"><numFmt numFmtId="164" formatCode="yyyy\-mm\-dd hh:mm"/></numFmts>)"
      R"(<cellStyleXfs><xf numFmtId="14"/></cellStyleXfs>)"
      R"(<cellXfs><xf numFmtId="0"/><xf numFmtId="14"/><xf numFmtId="164"/><xf numFmtId="21"/></cellXfs></styleSheet>)";
  struct Case {
    const char* serial;
    int style;
    const char* text1900;
    const char* text1904;
  };
  // In the 1904 system day 60 passes 31 days of January and 29 of February and lands on 1 March.
  // The 1900 system puts the same serial on its 29 February. A fraction is the time of day, so .25
  // is 06:00. The cell's format decides between date and time, but the text keeps the program's
  // own layout.
  const Case cases[] = {
      {"1", 1, "1900/01/01", "1904/01/02"},
      {"31", 1, "1900/01/31", "1904/02/01"},
      {"59", 1, "1900/02/28", "1904/02/29"},
      {"60", 1, "1900/02/29", "1904/03/01"},
      {"60.5", 2, "1900/02/29 12:00:00", "1904/03/01 12:00:00"},
      {"61", 1, "1900/03/01", "1904/03/02"},
      {"45000.25", 2, "2023/03/15 06:00:00", "2027/03/16 06:00:00"},
      {"0.75", 3, "18:00:00", "18:00:00"},
      {"0", 1, "1899/12/30", "1904/01/01"},
      {"42", 0, "42", "42"},
  };
  for (bool date1904 : {false, true}) {
    const std::string book = std::string("<workbook>") + (date1904 ? R"(<workbookPr date1904="1"/>)" : "") +
                             R"(<sheets><sheet name="S" sheetId="1"/></sheets></workbook>)";
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.serial) + (date1904 ? " in the 1904 system" : ""));
      const std::string sheet = Sheet(R"(<row><c s=")" + std::to_string(c.style) + R"("><v>)" + c.serial + "</v></c></row>");
      // One row of three columns is read, so the date is followed by its own bar and those of two
      // empty cells.
      EXPECT_EQ(ReadMade({{"xl/workbook.xml", book}, {"xl/styles.xml", styles}, {"xl/worksheets/sheet1.xml", sheet}}, 1),
                std::string(date1904 ? c.text1904 : c.text1900) + "|||");
    }
  }
}

// A dataset written as a workbook reads back with its titles and values; hidden fields
// and pictures stay out; a failure leaves the file that was there.
TEST(SpreadsheetExport, ADataSetReadsBackFromItsWorkbook) {
  // The record moves, the hidden field and the picture are all set up so that the export has
  // something to restore or leave out.
  TKXClientDataSet ds;
  ds.FieldDefs().Add("NAME", ftString, 20);
  ds.FieldDefs().Add("AGE", ftInteger);
  ds.FieldDefs().Add("BORN", ftDate);
  ds.FieldDefs().Add("NOTE", ftMemo);
  ds.FieldDefs().Add("PHOTO", ftGraphic);
  ds.FieldDefs().Add("SECRET", ftString, 10);
  ds.CreateDataSet();
  ds.FieldByName("NAME")->SetDisplayLabel("姓名");
  ds.FieldByName("AGE")->SetDisplayLabel("年龄");
  ds.FieldByName("BORN")->SetDisplayLabel("出生日期");
  ds.FieldByName("NOTE")->SetDisplayLabel("备注");
  ds.FieldByName("SECRET")->SetVisible(false);
  // A null note leaves the field unset and "" sets it to an empty text; both have to read back as
  // "".
  struct Row {
    const char* name;
    int age;
    int year;
    const char* note;
  } rows[] = {{"李国强", 66, 1958, "第一行\n第二行"}, {"O'Neil", 7, 2018, ""}, {"周淑华", 64, 1960, nullptr}};
  for (const Row& r : rows) {
    ds.Append();
    ds.FieldByName("NAME")->SetAsString(r.name);
    ds.FieldByName("AGE")->SetAsInteger(r.age);
    ds.FieldByName("BORN")->SetAsDateTime(EncodeDate(r.year, 4, 20));
    if (r.note) ds.FieldByName("NOTE")->SetAsString(r.note);
    ds.FieldByName("SECRET")->SetAsString("x");
    ds.Post();
  }
  ds.First();
  // Stands on the middle of three records, so the check after the export can tell a restored
  // position from the first or the last.
  ds.Next();
  const std::string file = TempName("export.xlsx");
  ExportDataSetToXlsx(ds, file, DefaultFileEnv());
  EXPECT_EQ(ds.FieldByName("NAME")->AsString(), "O'Neil");  // back on its record

  auto r = OpenSheetReader(file, kMaxSheetPartBytes, DefaultFileEnv());
  ASSERT_EQ(r->SheetCount(), 1);
  EXPECT_EQ(r->SheetName(1), "Sheet1");
  // The grid is one row and one column larger than the expected table; the empty edge shows that
  // neither the picture, the hidden field nor a further row was written.
  EXPECT_EQ(Grid(*r, 5, 5), (std::vector<std::vector<std::string>>{
                                {"姓名", "年龄", "出生日期", "备注", ""},
                                {"李国强", "66", "1958/04/20", "第一行\n第二行", ""},
                                {"O'Neil", "7", "2018/04/20", "", ""},
                                {"周淑华", "64", "1960/04/20", "", ""},
                                {"", "", "", "", ""}}));

  // An empty dataset gives the titles alone.
  TKXClientDataSet none;
  none.FieldDefs().Add("A", ftString, 4);
  none.CreateDataSet();
  // Written over the workbook of the first export, with the sheet's name given in the options.
  ExportDataSetToXlsx(none, file, DefaultFileEnv(), {"名单", "", 0});
  r = OpenSheetReader(file, kMaxSheetPartBytes, DefaultFileEnv());
  EXPECT_EQ(r->SheetName(1), "名单");
  EXPECT_EQ(r->CellText(1, 1, 1), "A");
  EXPECT_EQ(r->CellText(1, 2, 1), "");

  // The replacement fails at its rename: the earlier workbook stays whole.
  const std::string before = DefaultFileEnv().ReadFile(file);
  TFaultFileEnv faulty{DefaultFileEnv()};
  // The hook's 5 makes the rename fail and its 0 lets the other steps pass, so the new contents
  // are written but do not take the old file's place.
  faulty.SetHook([](int, TFileStep step, const std::string&) { return step == TFileStep::Rename ? 5 : 0; });
  EXPECT_THROW(ExportDataSetToXlsx(ds, file, faulty), Exception);
  EXPECT_EQ(DefaultFileEnv().ReadFile(file), before);
  // Brackets are not allowed in a sheet's name; the refusal must leave the earlier file as it was
  // too.
  EXPECT_THROW(ExportDataSetToXlsx(ds, file, DefaultFileEnv(), {"bad[name]", "", 0}), ESheetError);
  EXPECT_EQ(DefaultFileEnv().ReadFile(file), before);
  std::filesystem::remove(file);
}

// A spreadsheet program refuses a workbook whose name says another format, so the name a
// person chose gets the suffix of what is written.
TEST(SpreadsheetExport, TheChosenNameGetsTheWorkbooksSuffix) {
  // Pairs of chosen and written name. An old suffix gains one letter in matching case (.XLS gives
  // .XLSX), another suffix is kept and followed by .xlsx, and a dot in a directory's name does not
  // count as a suffix.
  const std::pair<std::string, std::string> cases[] = {
      {"/tmp/名单.xlsx", "/tmp/名单.xlsx"}, {"名单.XLSX", "名单.XLSX"},
      {"/tmp/名单.xls", "/tmp/名单.xlsx"},  {"名单.XLS", "名单.XLSX"},
      {"名单.Xls", "名单.Xlsx"},            {"/tmp/名单", "/tmp/名单.xlsx"},
      {"名单.txt", "名单.txt.xlsx"},        {"/tmp/v1.xls/名单", "/tmp/v1.xls/名单.xlsx"},
      {".xls", ".xlsx"},                    {"名单.xlsx.bak", "名单.xlsx.bak.xlsx"},
  };
  for (const auto& [chosen, written] : cases) EXPECT_EQ(XlsxFileName(chosen), written) << chosen;
}

}  // namespace
