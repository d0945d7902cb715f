/*
 * Tests the spreadsheet output at two levels. The layout tests queue items on a page without an
 * exporter and check the edges and cell ranges Layout computes. The workbook tests drive the
 * exporter in its required order, NewPage, add items, FlushPage, then one SaveAs, and read the
 * saved file back as a zip whose XML members are searched as plain text. The small helpers build
 * items and pull merge ranges out of that XML, so nothing here needs a spreadsheet program.
 */
#include "report/excel.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>

#include "base/graphic_samples.h"
#include "base/scoped_tmpdir.h"
#include "base/tempfile.h"
#include "base/testzip.h"
#include "report/fullreport.h"

namespace {

// The search resumes one character after each hit, so overlapping occurrences count too. Callers
// end a tag with a space, as in "<sheet ", to keep the enclosing "<sheets>" out of the count.
int Count(const std::string& s, const std::string& what) {
  int n = 0;
  for (std::size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) ++n;
  return n;
}

TLineFormatRecord Line(int width, int style = 0) {
  TLineFormatRecord r;
  r.Width = width;
  r.Style = static_cast<std::uint8_t>(style);
  return r;
}

// Queues a text with the same line on all four sides; tests that care about borders change only
// lineWidth.
void AddText(TOutToExcelPage& p, const TRect& r, const std::string& text, int lineWidth = 3) {
  TFontRecord f;
  p.AddTextRect(r, Line(lineWidth), Line(lineWidth), Line(lineWidth), Line(lineWidth), TBGFormatRecord{}, text, f, 0, 1);
}

TEST(ExcelLayout, ItemsBecomeColumnsRowsAndRanges) {
  {
    TOutToExcelPage p;
    AddText(p, Rect(0, 0, 500, 300), "a");
    std::vector<int> xs, ys;
    // The step of 4444 exceeds every width in this block and the next, so no column is split and
    // the edges are just those of the items.
    p.Layout(xs, ys, 4444);
    EXPECT_EQ(xs, (std::vector<int>{0, 500}));
    EXPECT_EQ(ys, (std::vector<int>{0, 300}));
    const auto& i = p.Items[0];
    EXPECT_EQ(std::tuple(i.FirstCol, i.FirstRow, i.LastCol, i.LastRow), std::tuple(1, 1, 1, 1));
  }
  {
    TOutToExcelPage p;
    AddText(p, Rect(0, 0, 500, 100), "a");
    AddText(p, Rect(500, 0, 1000, 100), "b");
    AddText(p, Rect(0, 100, 1000, 200), "c");
    std::vector<int> xs, ys;
    p.Layout(xs, ys, 4444);
    EXPECT_EQ(xs.size(), 3u);
    const auto& c = p.Items[2];
    // With column edges 0, 500 and 1000, the third text starts at the first edge and ends at the
    // third, so it covers columns 1 to 2; its top at 100 puts it in row 2.
    EXPECT_EQ(std::tuple(c.FirstCol, c.FirstRow, c.LastCol, c.LastRow), std::tuple(1, 2, 2, 2));
  }
  {
    TOutToExcelPage p;
    p.OffsetX = 100;
    AddText(p, Rect(0, 0, 1000, 100), "wide");
    std::vector<int> xs, ys;
    p.Layout(xs, ys, 300);
    // The offset moves the item to 100..1100. Steps of 300 give 400, 700 and 1000, and the last
    // column keeps the remaining 100, so one item spans four columns.
    EXPECT_EQ(xs, (std::vector<int>{100, 400, 700, 1000, 1100})) << "spread over columns of at most the step";
    EXPECT_EQ(p.Items[0].LastCol, 4);
  }
  {
    TOutToExcelPage p;
    // Left and right edges coincide, so there is no column to hold the item. Queuing it must still
    // succeed, since only Layout is expected to throw.
    AddText(p, Rect(0, 0, 0, 100), "zero");
    std::vector<int> xs, ys;
    EXPECT_THROW(p.Layout(xs, ys, 300), EReportError);
  }
  // Letters count in base 26 without a zero: 27 is 1*26+1, "AA", and 53 is 2*26+1, "BA". The last
  // two calls check that numbers out of range are clamped.
  EXPECT_EQ(ColumnName(1), "A");
  EXPECT_EQ(ColumnName(26), "Z");
  EXPECT_EQ(ColumnName(27), "AA");
  EXPECT_EQ(ColumnName(53), "BA");
  EXPECT_EQ(ColumnName(-3), "A");
  EXPECT_EQ(ColumnName(800), "ZZ");
}

// A range "B3:D4" as first and last column and row (1-based).
struct TRange {
  int c0, r0, c1, r1;
};

// Column letters are read as base 26 digits from 1, so "AB" gives 1*26+2 = 28. A reference without
// a colon is a single cell and yields equal corners; one without a row number makes stoi throw.
TRange ParseRange(const std::string& ref) {
  auto cellOf = [](const std::string& a, int& c, int& r) {
    std::size_t k = 0;
    c = 0;
    while (k < a.size() && std::isalpha(static_cast<unsigned char>(a[k]))) c = c * 26 + (a[k++] - 'A' + 1);
    r = std::stoi(a.substr(k));
  };
  TRange x{};
  const auto colon = ref.find(':');
  cellOf(ref.substr(0, colon), x.c0, x.r0);
  if (colon == std::string::npos) {
    x.c1 = x.c0;
    x.r1 = x.r0;
  } else {
    cellOf(ref.substr(colon + 1), x.c1, x.r1);
  }
  return x;
}

// Relies on ref being the first attribute, written exactly as in the tag text, and takes
// everything up to the next quote.
std::vector<std::string> MergeRefs(const std::string& sheet) {
  std::vector<std::string> out;
  const std::string tag = "<mergeCell ref=\"";
  for (std::size_t p = sheet.find(tag); p != std::string::npos; p = sheet.find(tag, p + 1)) {
    const std::size_t b = p + tag.size();
    out.push_back(sheet.substr(b, sheet.find('"', b) - b));
  }
  return out;
}

// A background picture over the whole page, a frame round the print area, a grid of
// cells and a floating cell over two of them, as a full report exports them: every value
// is in the sheet, the picture is an image, and no two merged ranges share a cell.
TEST(ExcelWorkbook, OverlappingItemsNeverGiveOverlappingMerges) {
  // Must come before TempRoot() is called, so that the path below lies in the scratch folder.
  ScopedTmpDir scratch("excel-overlap");
  const std::string file = std::filesystem::path(TempRoot()) / "overlap.xlsx";
  {
    TOutToExcel x{DefaultFileEnv()};
    TOutToExcelPage& p = x.NewPage("人员信息采集表");
    p.AddPictureRect(Rect(0, 0, 2000, 1200), Line(0), Line(0), Line(0), Line(0), TBGFormatRecord{},
                     TGraphic::FromBytes(TGraphicKind::Bitmap, graphic_samples::Bitmap24(8, 6)));
    p.AddFrameRect(Rect(0, 0, 2000, 1200), Line(6), Line(6), Line(6), Line(6), TBGFormatRecord{});
    const char* labels[] = {"姓名", "李文博", "性别", "男", "民族", "汉族", "出生日期", "1985.03"};
    // Lays out four columns by two rows of 450 x 300 cells from (100, 100): k = 5 is column 1, row
    // 1, at 550..1000 by 400..700.
    for (int k = 0; k < 8; ++k) {
      const int col = k % 4, row = k / 4;
      AddText(p, Rect(100 + col * 450, 100 + row * 300, 550 + col * 450, 400 + row * 300), labels[k]);
    }
    // Its edges fall inside grid cells, reaching into three columns and both rows, so the grid
    // cells are split and compete with it for the same sheet cells.
    AddText(p, Rect(300, 250, 1200, 600), "浮动单元格");
    x.FlushPage();
    // An empty page with the same title: it must still give a worksheet, and the page number keeps
    // the two names distinct.
    x.NewPage("人员信息采集表");
    x.FlushPage();
    x.SaveAs(file);
  }
  const std::string sheet = ZipMember(file, "xl/worksheets/sheet1.xml");
  const std::vector<std::string> refs = MergeRefs(sheet);
  // Without any merge the pair loop below would pass without checking anything.
  EXPECT_FALSE(refs.empty());
  for (std::size_t a = 0; a < refs.size(); ++a)
    for (std::size_t b = a + 1; b < refs.size(); ++b) {
      const TRange p = ParseRange(refs[a]), q = ParseRange(refs[b]);
      // Two ranges share a cell only if they overlap in columns and in rows. A1:B2 and B2:C3 meet
      // in B2; A1:B2 and C1:D2 fail on columns, as 3 <= 2 is false.
      const bool intersect = p.c0 <= q.c1 && q.c0 <= p.c1 && p.r0 <= q.r1 && q.r0 <= p.r1;
      EXPECT_FALSE(intersect) << refs[a] << " and " << refs[b];
    }
  const std::string strings = ZipMember(file, "xl/sharedStrings.xml");
  // Includes texts the floating cell overlaps, such as 李文博 and 汉族: losing the contest for cells
  // must not lose the value.
  for (const char* v : {"姓名", "李文博", "男", "汉族", "1985.03", "浮动单元格"})
    EXPECT_NE(strings.find(v), std::string::npos) << v;
  EXPECT_FALSE(ZipMember(file, "xl/media/image1.bmp").empty()) << "the picture is an image";
  EXPECT_NE(ZipMember(file, "xl/drawings/drawing1.xml").find("twoCellAnchor"), std::string::npos);
  const std::string book = ZipMember(file, "xl/workbook.xml");
  EXPECT_NE(book.find("name=\"人员信息采集表 1\""), std::string::npos) << book;
  EXPECT_NE(book.find("name=\"人员信息采集表 2\""), std::string::npos) << book;
  std::filesystem::remove(file);
}

TEST(ExcelWorkbook, PagesMergesValuesBordersAndPictures) {
  // a private temporary root: other tests write workbooks of their own at the same time
  ScopedTmpDir scratch("excel-test");
  const std::string file = std::filesystem::path(TempRoot()) / "excel_test_out.xlsx";
  std::filesystem::remove(file);
  auto workbooks = [] {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator(TempRoot())) n += e.path().extension() == ".xlsx";
    return n;
  };
  // Taken before the exporter exists, so any workbook left behind shows up as a difference at the
  // end.
  const int before = workbooks();
  {
    TOutToExcel x{DefaultFileEnv()};
    TOutToExcelPage& p = x.NewPage();
    AddText(p, Rect(0, 0, 500, 100), "左");
    AddText(p, Rect(500, 0, 1000, 100), "右", 12);
    AddText(p, Rect(0, 100, 1000, 200), "第一行\r\n第二行");
    p.AddPictureRect(Rect(0, 200, 300, 400), Line(3), Line(3), Line(3), Line(3), TBGFormatRecord{},
                     TGraphic::FromBytes(TGraphicKind::Bitmap, graphic_samples::Bitmap24(4, 3)));
    p.AddRichTextRect(Rect(300, 200, 1000, 400), Line(3), Line(3), Line(3), Line(3), TBGFormatRecord{},
                      "{\\rtf1{\\fonttbl{\\f0\\fcharset134 \\'cb\\'ce\\'cc\\'e5;}}\\f0\\fs24\\b \\'d6\\'d0\\'ce\\'c4\\par}");
    x.FlushPage();
    // An empty page in the middle must keep its place, so that the next one is sheet3.
    x.NewPage();
    x.FlushPage();
    // The reference is good only until the FlushPage below, which drops the page.
    TOutToExcelPage& third = x.NewPage();
    AddText(third, Rect(0, 0, 100, 100), "三");
    third.AddLineCaptionRect(Rect(100, 0, 300, 100), Line(3), Line(3), Line(3), Line(3), TBGFormatRecord{}, "斜线",
                             TFontRecord{}, 0, 0, Line(6));
    x.FlushPage();
    x.SaveAs(file);
  }
  ASSERT_TRUE(std::filesystem::exists(file));
  const std::string book = ZipMember(file, "xl/workbook.xml");
  EXPECT_EQ(Count(book, "<sheet "), 3);
  const std::string sheet = ZipMember(file, "xl/worksheets/sheet1.xml");
  // columns at 0, 300, 500, 1000: the first text, the line under both and the rich text
  // are merged; the second text and the picture are one cell each
  EXPECT_NE(sheet.find("<mergeCell ref=\"A1:B1\"/>"), std::string::npos) << sheet;
  // The picture's right edge at 300 splits the first text's 0..500 into columns A and B although
  // the picture lies two rows lower. The line at 100..200 is row 2 and runs over all three
  // columns.
  EXPECT_NE(sheet.find("<mergeCell ref=\"A2:C2\"/>"), std::string::npos) << sheet;
  EXPECT_NE(sheet.find("<mergeCell ref=\"B3:C3\"/>"), std::string::npos) << sheet;
  EXPECT_EQ(Count(sheet, "<mergeCell "), 3);
  const std::string strings = ZipMember(file, "xl/sharedStrings.xml");
  EXPECT_NE(strings.find("左"), std::string::npos);
  EXPECT_NE(strings.find("第一行\n第二行"), std::string::npos) << "carriage returns removed";
  EXPECT_NE(strings.find("中文"), std::string::npos) << "rich text as its plain text";
  // Styles are shared by the whole workbook, so these checks show that each border style occurs,
  // not which cell uses it.
  const std::string styles = ZipMember(file, "xl/styles.xml");
  EXPECT_NE(styles.find("style=\"medium\""), std::string::npos);
  EXPECT_NE(styles.find("style=\"hair\""), std::string::npos);
  EXPECT_NE(styles.find("diagonalDown=\"1\""), std::string::npos) << "a caption with its diagonal";
  EXPECT_FALSE(ZipMember(file, "xl/media/image1.bmp").empty());
  EXPECT_NE(ZipMember(file, "xl/worksheets/sheet3.xml").find("<c r=\"A1\""), std::string::npos);
  // Removed before counting, since the saved workbook lies in the folder being counted.
  std::filesystem::remove(file);
  EXPECT_EQ(workbooks(), before) << "temporary files are removed";
}

}  // namespace
