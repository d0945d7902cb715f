/*
 * Reads workbook cells as text and writes a dataset out as a workbook. For reading,
 * OpenSheetReader picks a reader by the file's first bytes, TWorkBooks owns it, and the book and
 * sheet wrappers below it only borrow the pointer, so they must not be used after their TWorkBooks
 * is gone. The number and date helpers turn a spreadsheet's raw values into the program's text.
 * For writing, ExportDataSetToXlsx checks the limits, fills the sheet while walking the dataset,
 * puts the dataset back on its record and only then saves the file.
 */
#include "controls/spreadsheet.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/datetime.h"
#include "base/fileenv.h"
#include "base/scopeguard.h"
#include "base/textcodec.h"
#include "base/format.h"
#include "controls/spreadsheetreaders.h"
#include "controls/xlsxworkbook.h"
#include "db/dataset.h"
#include "db/field.h"

std::string SheetDamaged(const std::string& fileName, const std::string& why) {
  return "Excel文件 " + fileName + " 无法读取：" + why;
}

// A whole number below 1e15 in size goes through an integer, so 3.0 gives "3"; the bound keeps the
// cast within 64 bits. Fractions, larger values, infinities and NaN are left to FloatToStr.
std::string SheetNumberText(double v) {
  if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 1e15) return IntToStr(static_cast<std::int64_t>(v));
  return FloatToStr(v);
}

std::string SheetSerialDateText(double serial, bool timeOnly, bool date1904) {
  // The program counts days from 1899-12-30. The spreadsheet's day 1 is 1900-01-01 and
  // it counts a 29 February 1900, so both agree from day 61 (1900-03-01) on.
  if (!std::isfinite(serial)) return SheetNumberText(serial);
  const double time = serial - std::floor(serial);
  // Between 0 and 1 the 1900 calendar has no day to show, so 0.5 gives only the time of noon. In
  // the 1904 calendar the same value lies on its first day and keeps its date.
  if (timeOnly || (!date1904 && serial > 0 && serial < 1)) return TimeToStr(time);
  if (!date1904 && serial >= 60 && serial < 61) {
    // Serial 60 is a day that never existed, so no date value can print it. The text of the day
    // before is patched instead, which works whatever the order of year, month and day.
    std::string day = DateToStr(60);  // 1900-02-28 in the program's layout
    day.replace(day.find("28"), 2, "29");
    return time == 0 ? day : day + " " + TimeToStr(time);
  }
  double d = serial;
  // Both shifts lead to the program's day count: 1904 serial 0 becomes 1462, which is 1904-01-01,
  // and 1900 serial 1 becomes 2, which is 1900-01-01.
  if (date1904)
    d += 1462;
  else if (serial >= 1 && serial < 60)
    d += 1;
  // Outside the years 1 to 9999 there is no date to print, so the plain number is shown.
  if (d < -693593 || d > 2958465) return SheetNumberText(serial);
  return time == 0 ? DateToStr(d) : DateTimeToStr(d);
}

std::unique_ptr<TSheetReader> OpenSheetReader(const std::string& fileName, std::uint64_t maxPartBytes, TFileEnv& env) {
  std::FILE* f = std::fopen(fileName.c_str(), "rb");
  if (!f) throw ESheetError("Excel文件 " + fileName + " 不存在或不能打开");
  unsigned char head[8] = {};
  const std::size_t n = std::fread(head, 1, sizeof head, f);
  std::fclose(f);
  if (n >= 4 && head[0] == 'P' && head[1] == 'K') return OpenXlsxReader(fileName, maxPartBytes);
  static const unsigned char ole[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  // A file shorter than eight bytes, an empty one included, cannot match and ends in the error
  // below.
  if (n == 8 && std::equal(head, head + 8, ole)) return OpenXlsReader(fileName, env);
  throw ESheetError(SheetDamaged(fileName, "不是Excel文件（.xls或.xlsx）"));
}

// ---------------------------------------------------------------------------- wrappers

std::string TWorksheet::GetCellValue(int row, int column) {
  if (row < 1 || row > 65536) throw ESheetError("行数超界。1-65536");
  if (column < 1 || column > 256) throw ESheetError("列数超界。1-256");
  return reader_->CellText(number_, row, column);
}

int TWorkSheets::Count() const { return reader_ ? reader_->SheetCount() : 0; }

TWorksheet& TWorkSheets::GetWorkSheet(int number) {
  if (!reader_ || number < 1 || number > reader_->SheetCount())
    throw ESheetError("错误码:4\r调用WorkSheet下标越界,下标值:" + std::to_string(number));
  // The same object is returned on every call: a reference kept from sheet 1 reads sheet 2 after
  // GetWorkSheet(2).
  sheet_.reader_ = reader_;
  sheet_.number_ = number;
  return sheet_;
}

TWorkBooks::TWorkBooks(const std::string& fileName, TFileEnv& env) {
  if (!fileName.empty()) reader_ = OpenSheetReader(fileName, kMaxSheetPartBytes, env);
}

TWorkBook& TWorkBooks::GetWorkBook(int number) {
  if (number < 1 || number > Count())
    throw ESheetError("错误码:3\r调用WorkBook下标越界,下标值:" + std::to_string(number));
  book_.number_ = number;
  book_.sheets_.reader_ = reader_.get();
  return book_;
}

TTavExcelApplication::TTavExcelApplication(TFileEnv& env) : env_(env) {}
TTavExcelApplication::~TTavExcelApplication() = default;

void TTavExcelApplication::SetFileName(const std::string& fileName) {
  // Opening comes before storing the name, so a file that fails to open leaves the old name in
  // place. Once a collection exists, only the name changes.
  if (!books_) books_ = std::make_unique<TWorkBooks>(fileName, env_);
  fileName_ = fileName;
}

TWorkBooks& TTavExcelApplication::GetWorkBooks() {
  if (!books_) books_ = std::make_unique<TWorkBooks>(fileName_, env_);
  return *books_;
}

// ============================================================================ writing

namespace {

bool IsNumberType(TFieldType t) {
  switch (t) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftFloat:
    case ftCurrency:
    case ftBCD:
    case ftAutoInc:
    case ftLargeint:
    case ftFMTBcd:
      return true;
    default:
      return false;
  }
}

bool IsDateType(TFieldType t) { return t == ftDate || t == ftTime || t == ftDateTime || t == ftTimeStamp; }

[[noreturn]] void Fail(const std::string& why) { throw ESheetError("不能写入电子表格文件: " + why); }

void Check(lxw_error rc) {
  if (rc != LXW_NO_ERROR) Fail(lxw_strerror(rc));
}

}  // namespace

void ExportDataSetToXlsx(TDataSet& ds, const std::string& fileName, TFileEnv& env, const TSheetExportOptions& options) {
  if (!ds.Active()) Fail("数据库没有打开");
  std::vector<TField*> fields;
  for (int i = 0; i < ds.FieldCount(); ++i) {
    TField* f = ds.Fields()[i];
    if (f->Visible() && (!f->IsBlob() || f->DataType() == ftMemo)) fields.push_back(f);
  }
  if (fields.size() > 16384) Fail("字段太多");
  // A sheet has 1048576 rows and the labels take one, which leaves 1048575 for records.
  if (ds.RecordCount() >= 1048576) Fail("记录太多");

  TXlsxWorkbook x(env, "ex");
  if (!x.Book()) Fail("不能建立工作簿");
  lxw_worksheet* ws = workbook_add_worksheet(x.Book(), options.SheetName.c_str());
  if (!ws) Fail("工作表名称无效: " + options.SheetName);

  auto makeFormat = [&](bool bold, const char* numFormat) {
    lxw_format* f = workbook_add_format(x.Book());
    if (!options.FontName.empty()) format_set_font_name(f, options.FontName.c_str());
    if (options.FontSize > 0) format_set_font_size(f, options.FontSize);
    if (bold) format_set_bold(f);
    if (numFormat) format_set_num_format(f, numFormat);
    return f;
  };
  lxw_format* title = makeFormat(true, nullptr);
  lxw_format* text = makeFormat(false, nullptr);
  lxw_format* number = makeFormat(false, nullptr);
  lxw_format* date = makeFormat(false, "yyyy/mm/dd");
  lxw_format* time = makeFormat(false, "hh:mm:ss");
  lxw_format* dateTime = makeFormat(false, "yyyy/mm/dd hh:mm:ss");

  // Widest text of each column in GBK bytes, where a Chinese character counts as two, close to the
  // room it takes beside Latin letters.
  std::vector<std::size_t> widths(fields.size(), 0);
  auto measure = [&](std::size_t c, const std::string& s) {
    widths[c] = std::max(widths[c], gbk::ByteLength(s));
  };
  for (std::size_t c = 0; c < fields.size(); ++c) {
    const std::string& label = fields[c]->DisplayLabel();
    Check(worksheet_write_string(ws, 0, static_cast<lxw_col_t>(c), label.c_str(), title));
    measure(c, label);
  }

  const bool empty = ds.IsEmpty();
  TBookmark at;
  if (!empty) at = ds.GetBookmark();
  // Keeps bound controls from following the walk through the records; each way out below must
  // enable them again.
  ds.DisableControls();
  try {
    lxw_row_t row = 1;
    for (ds.First(); !ds.Eof(); ds.Next(), ++row) {
      for (std::size_t c = 0; c < fields.size(); ++c) {
        TField& f = *fields[c];
        const auto col = static_cast<lxw_col_t>(c);
        // A null leaves its cell empty instead of writing a zero or an empty text.
        if (f.IsNull()) continue;
        const TFieldType t = f.DataType();
        if (IsNumberType(t)) {
          Check(worksheet_write_number(ws, row, col, f.AsFloat(), number));
          measure(c, f.DisplayText());
        } else if (IsDateType(t)) {
          const double v = f.AsFloat();
          lxw_format* fmt = t == ftDate ? date : t == ftTime ? time : dateTime;
          if (v >= 61) {
            // From 1900/03/01 on, the serial numbers of both calendars agree.
            Check(worksheet_write_number(ws, row, col, v, fmt));
          } else {
            // Below 61 the same number can mean different days: 2 is 1900/01/01 here but
            // 1900/01/02 in a spreadsheet. Text keeps the right one.
            Check(worksheet_write_string(ws, row, col, f.DisplayText().c_str(), text));
          }
          measure(c, t == ftDate ? "0000/00/00" : t == ftTime ? "00:00:00" : "0000/00/00 00:00:00");
        } else {
          // A memo is taken by AsString to get its content, not its display form.
          const std::string s = t == ftMemo ? f.AsString() : f.DisplayText();
          if (s.size() > 32767) Fail("字段 " + f.DisplayLabel() + " 的内容太长");
          Check(worksheet_write_string(ws, row, col, s.c_str(), text));
          measure(c, s);
        }
      }
    }
  } catch (...) {
    // A catch block, not a guard: going back to the record and enabling the controls may
    // fail in their turn.
    if (!empty) ds.GotoBookmark(at);
    ds.EnableControls();
    throw;
  }
  // Restored before the file is finished, so a failure in saving no longer touches the dataset.
  if (!empty) ds.GotoBookmark(at);
  ds.EnableControls();

  for (std::size_t c = 0; c < fields.size(); ++c) {
    // Two characters of margin, up to the widest column a sheet allows: 10 gives 12, 400 gives
    // 255.
    const double w = std::min<double>(static_cast<double>(widths[c]) + 2, 255);
    Check(worksheet_set_column(ws, static_cast<lxw_col_t>(c), static_cast<lxw_col_t>(c), w, nullptr));
  }
  // SaveAs is reached only when the workbook closed without an error.
  Check(x.Close());
  x.SaveAs(fileName);
}

std::string XlsxFileName(const std::string& chosen) {
  auto endsWith = [&](std::string_view suffix) {
    if (chosen.size() < suffix.size()) return false;
    for (std::size_t i = 0; i < suffix.size(); ++i) {
      const char c = chosen[chosen.size() - suffix.size() + i];
      // Only the chosen name is lowered, so suffixes must be passed in lower case.
      if ((c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c) != suffix[i]) return false;
    }
    return true;
  };
  if (endsWith(".xlsx")) return chosen;
  // The added letter follows the case of the last one: "A.XLS" becomes "A.XLSX", "a.xls" becomes
  // "a.xlsx".
  if (endsWith(".xls")) return chosen + (chosen.back() == 'S' ? "X" : "x");
  return chosen + ".xlsx";
}
