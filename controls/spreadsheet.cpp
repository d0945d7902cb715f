#include "controls/spreadsheet.h"

#include <freexl.h>
#include <xlsxwriter.h>
#include <minizip/unzip.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <unordered_map>

#include "base/datetime.h"
#include "base/fileenv.h"
#include "base/scopeguard.h"
#include "base/tempfile.h"
#include "base/textcodec.h"
#include "base/format.h"
#include "db/dataset.h"
#include "db/field.h"
#include "db/packet.h"
#include "db/packetxml.h"

namespace {

std::uint64_t CellKey(int row, int column) {
  return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(row)) << 16) | static_cast<std::uint16_t>(column);
}

std::string Damaged(const std::string& fileName, const std::string& why) {
  return "Excel文件 " + fileName + " 无法读取：" + why;
}

// A number as a person reads it: whole numbers without decimals.
std::string NumberText(double v) {
  if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 1e15) return IntToStr(static_cast<std::int64_t>(v));
  return FloatToStr(v);
}

// A serial date of the 1900 date system (days since 1899-12-30) in the program's layout.
std::string SerialDateText(double v, bool timeOnly) {
  if (!std::isfinite(v) || v < -693593 || v > 2958465) return NumberText(v);
  if (timeOnly || (v >= 0 && v < 1 && v != 0)) return TimeToStr(v - std::floor(v));
  if (v == std::floor(v)) return DateToStr(v);
  return DateTimeToStr(v);
}

std::string LocalName(const std::string& name) {
  const std::size_t colon = name.rfind(':');
  return colon == std::string::npos ? name : name.substr(colon + 1);
}

const TXmlElement* Child(const TXmlElement& e, std::string_view name) {
  for (const TXmlElement& c : e.children)
    if (LocalName(c.name) == name) return &c;
  return nullptr;
}

const std::string* Attr(const TXmlElement& e, std::string_view name) {
  for (const auto& [k, v] : e.attributes)
    if (LocalName(k) == name) return &v;
  return nullptr;
}

// The text of an element and its descendants' <t> runs (rich text), phonetic runs left out.
void CollectText(const TXmlElement& e, std::string& out) {
  for (const TXmlElement& c : e.children) {
    const std::string n = LocalName(c.name);
    if (n == "t")
      out += c.text;
    else if (n == "r")
      CollectText(c, out);
  }
}

// "AB12" -> column 28, row 12; false when the reference is not of that form.
bool ParseCellRef(const std::string& ref, int& row, int& column) {
  std::size_t i = 0;
  column = 0;
  while (i < ref.size() && ref[i] >= 'A' && ref[i] <= 'Z') {
    column = column * 26 + (ref[i] - 'A' + 1);
    if (column > 16384) return false;
    ++i;
  }
  if (i == 0 || i == ref.size()) return false;
  row = 0;
  for (; i < ref.size(); ++i) {
    if (ref[i] < '0' || ref[i] > '9') return false;
    row = row * 10 + (ref[i] - '0');
    if (row > 1048576) return false;
  }
  return row >= 1;
}

bool IsDateFormatCode(const std::string& code) {
  bool quoted = false, bracket = false;
  for (char c : code) {
    if (c == '"') quoted = !quoted;
    if (quoted) continue;
    if (c == '[') bracket = true;
    if (c == ']') bracket = false;
    if (bracket) continue;
    const char l = static_cast<char>(c | 0x20);
    if (l == 'y' || l == 'd' || l == 'h' || l == 's') return true;
  }
  return false;
}

bool IsTimeOnlyCode(const std::string& code) {
  for (char c : code) {
    const char l = static_cast<char>(c | 0x20);
    if (l == 'y' || l == 'd') return false;
  }
  return true;
}

// ---------------------------------------------------------------------------- .xlsx

class TXlsxReader : public TSheetReader {
 public:
  TXlsxReader(std::string fileName, std::uint64_t maxPartBytes)
      : fileName_(std::move(fileName)), maxPartBytes_(maxPartBytes) {
    zip_ = unzOpen64(fileName_.c_str());
    if (!zip_) throw ESheetError(Damaged(fileName_, "不是有效的xlsx压缩文件"));
    // A constructor that fails runs no destructor: the zip is closed here.
    TScopeFail close([this] { unzClose(zip_); });
    try {
      Load();
    } catch (const ESheetError&) {
      throw;
    } catch (const std::exception& e) {
      throw ESheetError(Damaged(fileName_, e.what()));
    }
  }
  ~TXlsxReader() override {
    if (zip_) unzClose(zip_);
  }

  int SheetCount() const override { return static_cast<int>(parts_.size()); }
  std::string SheetName(int sheet) const override { return names_.at(static_cast<std::size_t>(sheet - 1)); }

  std::string CellText(int sheet, int row, int column) override {
    auto& cells = cells_.at(static_cast<std::size_t>(sheet - 1));
    if (!cells) {
      try {
        cells = std::make_unique<std::unordered_map<std::uint64_t, std::string>>(LoadSheet(sheet));
      } catch (const ESheetError&) {
        throw;
      } catch (const std::exception& e) {
        throw ESheetError(Damaged(fileName_, e.what()));
      }
    }
    auto it = cells->find(CellKey(row, column));
    return it == cells->end() ? std::string() : it->second;
  }

 private:
  // The part's bytes, or false when the zip has no such part.
  bool ReadPart(const std::string& name, std::string& bytes) {
    if (unzLocateFile(zip_, name.c_str(), 2) != UNZ_OK) return false;
    unz_file_info64 info{};
    if (unzGetCurrentFileInfo64(zip_, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
      throw ESheetError(Damaged(fileName_, "压缩目录已损坏"));
    if (info.uncompressed_size > maxPartBytes_) throw ESheetError(Damaged(fileName_, name + " 过大"));
    if (unzOpenCurrentFile(zip_) != UNZ_OK) throw ESheetError(Damaged(fileName_, name + " 无法解压"));
    bytes.clear();
    char buffer[65536];
    while (true) {
      const int n = unzReadCurrentFile(zip_, buffer, sizeof buffer);
      if (n < 0) {
        unzCloseCurrentFile(zip_);
        throw ESheetError(Damaged(fileName_, name + " 解压出错"));
      }
      if (n == 0) break;
      bytes.append(buffer, static_cast<std::size_t>(n));
      if (bytes.size() > maxPartBytes_) {
        unzCloseCurrentFile(zip_);
        throw ESheetError(Damaged(fileName_, name + " 过大"));
      }
    }
    if (unzCloseCurrentFile(zip_) != UNZ_OK) throw ESheetError(Damaged(fileName_, name + " 校验出错"));
    return true;
  }

  TXmlElement ReadXml(const std::string& name, bool required) {
    std::string bytes;
    if (!ReadPart(name, bytes)) {
      if (required) throw ESheetError(Damaged(fileName_, "缺少 " + name));
      return {};
    }
    TXmlLimits limits;
    limits.maxBytes = static_cast<std::size_t>(maxPartBytes_);
    return ParseXmlDocument(bytes, limits);
  }

  void Load() {
    const TXmlElement book = ReadXml("xl/workbook.xml", true);
    std::map<std::string, std::string> targets;
    const TXmlElement rels = ReadXml("xl/_rels/workbook.xml.rels", false);
    for (const TXmlElement& r : rels.children) {
      const std::string* id = Attr(r, "Id");
      const std::string* target = Attr(r, "Target");
      if (!id || !target) continue;
      std::string t = *target;
      if (!t.empty() && t[0] == '/')
        t = t.substr(1);
      else
        t = "xl/" + t;
      targets[*id] = t;
    }
    if (const TXmlElement* sheets = Child(book, "sheets"))
      for (const TXmlElement& s : sheets->children) {
        if (LocalName(s.name) != "sheet") continue;
        const std::string* name = Attr(s, "name");
        const std::string* id = Attr(s, "id");
        std::string part;
        if (id && targets.count(*id)) part = targets[*id];
        if (part.empty()) part = "xl/worksheets/sheet" + std::to_string(parts_.size() + 1) + ".xml";
        names_.push_back(name ? *name : std::string());
        parts_.push_back(part);
      }
    cells_.resize(parts_.size());
    const TXmlElement sst = ReadXml("xl/sharedStrings.xml", false);
    for (const TXmlElement& si : sst.children) {
      if (LocalName(si.name) != "si") continue;
      std::string text;
      CollectText(si, text);
      shared_.push_back(std::move(text));
    }
    const TXmlElement styles = ReadXml("xl/styles.xml", false);
    std::map<int, std::string> formats;
    if (const TXmlElement* fmts = Child(styles, "numFmts"))
      for (const TXmlElement& f : fmts->children) {
        const std::string* id = Attr(f, "numFmtId");
        const std::string* code = Attr(f, "formatCode");
        if (id && code) formats[std::atoi(id->c_str())] = *code;
      }
    if (const TXmlElement* xfs = Child(styles, "cellXfs")) {
      int index = 0;
      for (const TXmlElement& xf : xfs->children) {
        if (LocalName(xf.name) != "xf") continue;
        const std::string* id = Attr(xf, "numFmtId");
        const int fmt = id ? std::atoi(id->c_str()) : 0;
        int kind = 0;  // 1 date, 2 time only
        if ((fmt >= 14 && fmt <= 17) || fmt == 22 || (fmt >= 27 && fmt <= 36) || (fmt >= 50 && fmt <= 58)) kind = 1;
        if ((fmt >= 18 && fmt <= 21) || (fmt >= 45 && fmt <= 47)) kind = 2;
        auto custom = formats.find(fmt);
        if (custom != formats.end() && IsDateFormatCode(custom->second))
          kind = IsTimeOnlyCode(custom->second) ? 2 : 1;
        if (kind) dateStyles_[index] = kind;
        ++index;
      }
    }
  }

  std::unordered_map<std::uint64_t, std::string> LoadSheet(int sheet) {
    std::unordered_map<std::uint64_t, std::string> cells;
    const TXmlElement ws = ReadXml(parts_.at(static_cast<std::size_t>(sheet - 1)), true);
    const TXmlElement* data = Child(ws, "sheetData");
    if (!data) return cells;
    int rowNo = 0;
    for (const TXmlElement& row : data->children) {
      if (LocalName(row.name) != "row") continue;
      const std::string* r = Attr(row, "r");
      rowNo = r ? std::atoi(r->c_str()) : rowNo + 1;
      int colNo = 0;
      for (const TXmlElement& c : row.children) {
        if (LocalName(c.name) != "c") continue;
        int rr = rowNo, cc = colNo + 1;
        if (const std::string* ref = Attr(c, "r"))
          if (!ParseCellRef(*ref, rr, cc)) throw ESheetError(Damaged(fileName_, "单元格位置 " + *ref + " 无效"));
        colNo = cc;
        if (rr < 1 || rr > 65536 || cc < 1 || cc > 256) continue;
        const std::string* type = Attr(c, "t");
        const std::string t = type ? *type : "n";
        const TXmlElement* v = Child(c, "v");
        std::string text;
        if (t == "inlineStr") {
          if (const TXmlElement* is = Child(c, "is")) CollectText(*is, text);
        } else if (!v) {
          continue;
        } else if (t == "s") {
          char* end = nullptr;
          const long index = std::strtol(v->text.c_str(), &end, 10);
          if (end == v->text.c_str() || index < 0 || static_cast<std::size_t>(index) >= shared_.size())
            throw ESheetError(Damaged(fileName_, "共享字符串下标 " + v->text + " 无效"));
          text = shared_[static_cast<std::size_t>(index)];
        } else if (t == "b") {
          text = v->text == "1" ? "TRUE" : "FALSE";
        } else if (t == "n") {
          char* end = nullptr;
          const double d = std::strtod(v->text.c_str(), &end);
          if (end == v->text.c_str()) {
            text = v->text;
          } else {
            const std::string* s = Attr(c, "s");
            auto style = s ? dateStyles_.find(std::atoi(s->c_str())) : dateStyles_.end();
            text = style != dateStyles_.end() ? SerialDateText(d, style->second == 2) : NumberText(d);
          }
        } else {
          text = v->text;  // str, e, d: as written
        }
        cells[CellKey(rr, cc)] = std::move(text);
      }
    }
    return cells;
  }

  std::string fileName_;
  std::uint64_t maxPartBytes_;
  unzFile zip_ = nullptr;
  std::vector<std::string> names_, parts_;
  std::vector<std::string> shared_;
  std::map<int, int> dateStyles_;
  std::vector<std::unique_ptr<std::unordered_map<std::uint64_t, std::string>>> cells_;
};

// ---------------------------------------------------------------------------- .xls

std::string FreeXLError(int code) {
  switch (code) {
    case FREEXL_INSUFFICIENT_MEMORY: return "内存不足";
    case FREEXL_UNSUPPORTED_CHARSET: return "不支持的字符集";
    default: return "文件已损坏或不是Excel格式";
  }
}

class TXlsReader : public TSheetReader {
 public:
  explicit TXlsReader(std::string fileName) : fileName_(std::move(fileName)) {
    const int rc = freexl_open(fileName_.c_str(), &handle_);
    if (rc != FREEXL_OK) {
      Close();
      throw ESheetError(Damaged(fileName_, FreeXLError(rc)));
    }
    unsigned int count = 0;
    if (freexl_get_info(handle_, FREEXL_BIFF_SHEET_COUNT, &count) != FREEXL_OK || count > 65535) {
      Close();
      throw ESheetError(Damaged(fileName_, FreeXLError(-1)));
    }
    count_ = static_cast<int>(count);
  }
  ~TXlsReader() override { Close(); }

  int SheetCount() const override { return count_; }
  std::string SheetName(int sheet) const override {
    const char* name = nullptr;
    if (freexl_get_worksheet_name(handle_, static_cast<unsigned short>(sheet - 1), &name) != FREEXL_OK || !name)
      return {};
    return name;
  }

  std::string CellText(int sheet, int row, int column) override {
    if (sheet != active_) {
      if (freexl_select_active_worksheet(handle_, static_cast<unsigned short>(sheet - 1)) != FREEXL_OK)
        throw ESheetError(Damaged(fileName_, "工作表 " + std::to_string(sheet) + " 无法读取"));
      if (freexl_worksheet_dimensions(handle_, &rows_, &columns_) != FREEXL_OK)
        throw ESheetError(Damaged(fileName_, "工作表 " + std::to_string(sheet) + " 无法读取"));
      active_ = sheet;
    }
    if (row < 1 || column < 1 || static_cast<unsigned>(row) > rows_ || static_cast<unsigned>(column) > columns_)
      return {};
    FreeXL_CellValue v{};
    if (freexl_get_cell_value(handle_, static_cast<unsigned>(row - 1), static_cast<unsigned short>(column - 1), &v) !=
        FREEXL_OK)
      throw ESheetError(Damaged(fileName_, "单元格无法读取"));
    switch (v.type) {
      case FREEXL_CELL_INT: return IntToStr(v.value.int_value);
      case FREEXL_CELL_DOUBLE: return NumberText(v.value.double_value);
      case FREEXL_CELL_TEXT:
      case FREEXL_CELL_SST_TEXT:
        return v.value.text_value ? std::string(v.value.text_value) : std::string();
      case FREEXL_CELL_DATE:
      case FREEXL_CELL_DATETIME:
      case FREEXL_CELL_TIME: {
        // "YYYY-MM-DD[ HH:MM:SS]" as the program writes dates.
        std::string text = v.value.text_value ? v.value.text_value : "";
        TDateTime d;
        if (v.type != FREEXL_CELL_TIME && TryStrToDateTime(text, d, ::FormatSettings()) == false) {
          TFormatSettings iso = ::FormatSettings();
          iso.DateSeparator = '-';
          iso.ShortDateFormat = "yyyy-mm-dd";
          if (TryStrToDateTime(text, d, iso)) return v.type == FREEXL_CELL_DATE ? DateToStr(d) : DateTimeToStr(d);
        }
        return text;
      }
      default: return {};
    }
  }

 private:
  void Close() {
    if (handle_) freexl_close(handle_);
    handle_ = nullptr;
  }
  std::string fileName_;
  const void* handle_ = nullptr;
  int count_ = 0;
  int active_ = 0;
  unsigned int rows_ = 0;
  unsigned short columns_ = 0;
};

}  // namespace

std::unique_ptr<TSheetReader> OpenSheetReader(const std::string& fileName, std::uint64_t maxPartBytes) {
  std::FILE* f = std::fopen(fileName.c_str(), "rb");
  if (!f) throw ESheetError("Excel文件 " + fileName + " 不存在或不能打开");
  unsigned char head[8] = {};
  const std::size_t n = std::fread(head, 1, sizeof head, f);
  std::fclose(f);
  if (n >= 4 && head[0] == 'P' && head[1] == 'K') return std::make_unique<TXlsxReader>(fileName, maxPartBytes);
  static const unsigned char ole[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  if (n == 8 && std::equal(head, head + 8, ole)) return std::make_unique<TXlsReader>(fileName);
  throw ESheetError(Damaged(fileName, "不是Excel文件（.xls或.xlsx）"));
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
  sheet_.reader_ = reader_;
  sheet_.number_ = number;
  return sheet_;
}

TWorkBooks::TWorkBooks(const std::string& fileName) {
  if (!fileName.empty()) reader_ = OpenSheetReader(fileName);
}

TWorkBook& TWorkBooks::GetWorkBook(int number) {
  if (number < 1 || number > Count())
    throw ESheetError("错误码:3\r调用WorkBook下标越界,下标值:" + std::to_string(number));
  book_.number_ = number;
  book_.sheets_.reader_ = reader_.get();
  return book_;
}

TTavExcelApplication::TTavExcelApplication() = default;
TTavExcelApplication::~TTavExcelApplication() = default;

void TTavExcelApplication::SetFileName(const std::string& fileName) {
  if (!books_) books_ = std::make_unique<TWorkBooks>(fileName);
  fileName_ = fileName;
}

TWorkBooks& TTavExcelApplication::GetWorkBooks() {
  if (!books_) books_ = std::make_unique<TWorkBooks>(fileName_);
  return *books_;
}

// ============================================================================ writing

namespace {

struct TXlsxBook {
  lxw_workbook* book = nullptr;
  std::string tempName;
  TFileEnv* env = nullptr;
  ~TXlsxBook() {
    if (book) workbook_close(book);
    if (!tempName.empty()) {
      try {
        env->RemoveFile(tempName);
      } catch (const std::exception&) {
        // A temporary file left behind goes with the temporary root's upkeep.
      }
    }
  }
};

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
  if (ds.RecordCount() >= 1048576) Fail("记录太多");

  TXlsxBook x;
  x.env = &env;
  x.tempName = CreateTempFile("ex", "xlsx");
  std::string tempDir = TempRoot();
  lxw_workbook_options wo{};
  wo.tmpdir = tempDir.data();
  x.book = workbook_new_opt(x.tempName.c_str(), &wo);
  if (!x.book) Fail("不能建立工作簿");
  lxw_worksheet* ws = workbook_add_worksheet(x.book, options.SheetName.c_str());
  if (!ws) Fail("工作表名称无效: " + options.SheetName);

  auto makeFormat = [&](bool bold, const char* numFormat) {
    lxw_format* f = workbook_add_format(x.book);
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
  ds.DisableControls();
  try {
    lxw_row_t row = 1;
    for (ds.First(); !ds.Eof(); ds.Next(), ++row) {
      for (std::size_t c = 0; c < fields.size(); ++c) {
        TField& f = *fields[c];
        const auto col = static_cast<lxw_col_t>(c);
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
            Check(worksheet_write_string(ws, row, col, f.DisplayText().c_str(), text));
          }
          measure(c, t == ftDate ? "0000/00/00" : t == ftTime ? "00:00:00" : "0000/00/00 00:00:00");
        } else {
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
  if (!empty) ds.GotoBookmark(at);
  ds.EnableControls();

  for (std::size_t c = 0; c < fields.size(); ++c) {
    const double w = std::min<double>(static_cast<double>(widths[c]) + 2, 255);
    Check(worksheet_set_column(ws, static_cast<lxw_col_t>(c), static_cast<lxw_col_t>(c), w, nullptr));
  }
  lxw_workbook* book = x.book;
  x.book = nullptr;
  Check(workbook_close(book));
  env.ReplaceFile(fileName, env.ReadFile(x.tempName));
}

std::string XlsxFileName(const std::string& chosen) {
  auto endsWith = [&](std::string_view suffix) {
    if (chosen.size() < suffix.size()) return false;
    for (std::size_t i = 0; i < suffix.size(); ++i) {
      const char c = chosen[chosen.size() - suffix.size() + i];
      if ((c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c) != suffix[i]) return false;
    }
    return true;
  };
  if (endsWith(".xlsx")) return chosen;
  if (endsWith(".xls")) return chosen + (chosen.back() == 'S' ? "X" : "x");
  return chosen + ".xlsx";
}
