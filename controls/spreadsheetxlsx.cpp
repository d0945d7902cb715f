// The ".xlsx" reader: every part is read as a stream of XML events, a piece at a time, and
// only what the import can ask for is kept: the cells inside the sheet's limits
// (65536 rows, 256 columns) and the shared strings those cells use. Each element that may
// repeat is bounded by the format's own limits, so a small file cannot make the reader
// build or walk millions of them.
#include <minizip/unzip.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <unordered_map>

#include "base/scopeguard.h"
#include "controls/spreadsheetreaders.h"
#include "controls/spreadsheetxml.h"

namespace {

constexpr int kKeptRows = 65536, kKeptColumns = 256;
// The format's own limits: rows and columns of a sheet, the children of a cell (f, v, is,
// extLst) and the runs of a rich text (one character each at least).
constexpr std::uint32_t kFormatRows = 1048576, kFormatColumns = 16384;
constexpr int kCellChildren = 4, kMaxRuns = 32767;
constexpr std::size_t kMaxSheets = 65535;
// A part whose bytes are not the ones the zip's directory describes.
constexpr const char* kDamagedPart = " 校验出错，文件已损坏";

// A decimal number of at most max, digits only.
bool ParseNumber(std::string_view text, std::uint32_t max, std::uint32_t& value) {
  if (text.empty() || text.size() > 10) return false;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  if (v > max) return false;
  value = static_cast<std::uint32_t>(v);
  return true;
}

// "AB12" -> column 28, row 12; false when the reference is not of that form or lies
// outside the format's sheet.
bool ParseCellRef(std::string_view ref, std::uint32_t& row, std::uint32_t& column) {
  std::size_t i = 0;
  column = 0;
  while (i < ref.size() && ref[i] >= 'A' && ref[i] <= 'Z') {
    column = column * 26 + static_cast<std::uint32_t>(ref[i] - 'A' + 1);
    if (column > kFormatColumns) return false;
    ++i;
  }
  return i > 0 && ParseNumber(ref.substr(i), kFormatRows, row) && row >= 1;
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

enum TValueKind : std::uint8_t { vkNumber, vkDate, vkTime };

TValueKind BuiltInKind(std::uint32_t fmt) {
  if ((fmt >= 14 && fmt <= 17) || fmt == 22 || (fmt >= 27 && fmt <= 36) || (fmt >= 50 && fmt <= 58)) return vkDate;
  if ((fmt >= 18 && fmt <= 21) || (fmt >= 45 && fmt <= 47)) return vkTime;
  return vkNumber;
}

// The text directly inside the element whose start came last; child elements skipped.
std::string ElementText(TXmlPullReader& x) {
  std::string text;
  for (TXmlPullReader::TEvent e = x.Next(); e != TXmlPullReader::xeEnd; e = x.Next()) {
    if (e == TXmlPullReader::xeText) text += x.Text();
    if (e == TXmlPullReader::xeStart) x.SkipElement();
  }
  return text;
}

// The text of a rich-text element (a shared string or an inline string) whose start came
// last: its <t> and the <t> of its runs; phonetic runs and all else left out.
std::string RichText(TXmlPullReader& x) {
  const int depth = x.Depth();
  std::string text;
  int runs = 0;
  for (;;) {
    const TXmlPullReader::TEvent e = x.Next();
    if (e == TXmlPullReader::xeEnd && x.Depth() == depth) return text;
    if (e != TXmlPullReader::xeStart) continue;  // text outside <t> is no cell text
    const bool run = x.Name() == "r" && x.Depth() == depth + 1;
    if (run && ++runs > kMaxRuns) throw EXmlPartError("富文本的段落过多");
    if (x.Name() == "t")
      text += ElementText(x);
    else if (!run)
      x.SkipElement();
  }
}

// The cells kept of one sheet, in little memory: one entry of 12 bytes per cell, its text
// in one pool, a shared string by its number until the shared strings are read.
class TSheetCells {
 public:
  void Add(std::uint32_t row, std::uint32_t column, std::string_view text) {
    cells_.push_back({Key(row, column), Append(text), static_cast<std::uint32_t>(text.size())});
  }
  void AddShared(std::uint32_t row, std::uint32_t column, std::uint32_t index) {
    cells_.push_back({Key(row, column) | kShared, index, 0});
  }
  // The shared strings the cells use, each once, in ascending order.
  std::vector<std::uint32_t> SharedIndexes() const {
    std::vector<std::uint32_t> indexes;
    for (const TCell& c : cells_)
      if (c.key & kShared) indexes.push_back(c.at);
    std::sort(indexes.begin(), indexes.end());
    indexes.erase(std::unique(indexes.begin(), indexes.end()), indexes.end());
    return indexes;
  }
  // Puts the texts of the shared strings (texts[i] of indexes[i]) in place; the later of
  // two cells at one place wins.
  void Finish(const std::vector<std::uint32_t>& indexes, const std::vector<std::string>& texts) {
    std::vector<std::uint32_t> at;
    for (const std::string& text : texts) at.push_back(Append(text));
    for (TCell& c : cells_) {
      if (!(c.key & kShared)) continue;
      const auto i = static_cast<std::size_t>(std::lower_bound(indexes.begin(), indexes.end(), c.at) - indexes.begin());
      c.key &= ~kShared;
      c.at = at[i];
      c.length = static_cast<std::uint32_t>(texts[i].size());
    }
    std::stable_sort(cells_.begin(), cells_.end(), [](const TCell& a, const TCell& b) { return a.key < b.key; });
    std::vector<TCell> last;
    for (std::size_t i = 0; i < cells_.size(); ++i)
      if (i + 1 == cells_.size() || cells_[i + 1].key != cells_[i].key) last.push_back(cells_[i]);
    cells_.swap(last);
    cells_.shrink_to_fit();
  }
  std::string Text(int row, int column) const {
    if (row < 1 || row > kKeptRows || column < 1 || column > kKeptColumns) return {};
    const std::uint32_t key = Key(static_cast<std::uint32_t>(row), static_cast<std::uint32_t>(column));
    auto it = std::lower_bound(cells_.begin(), cells_.end(), key, [](const TCell& c, std::uint32_t k) { return c.key < k; });
    return it != cells_.end() && it->key == key ? pool_.substr(it->at, it->length) : std::string();
  }

 private:
  struct TCell {
    std::uint32_t key, at, length;
  };
  static constexpr std::uint32_t kShared = 0x80000000u;
  static std::uint32_t Key(std::uint32_t row, std::uint32_t column) { return (row - 1) << 8 | (column - 1); }
  // Puts text in the pool; where it starts.
  std::uint32_t Append(std::string_view text) {
    if (pool_.size() + text.size() > std::numeric_limits<std::uint32_t>::max()) throw EXmlPartError("工作表过大");
    const auto at = static_cast<std::uint32_t>(pool_.size());
    pool_ += text;
    return at;
  }
  std::vector<TCell> cells_;
  std::string pool_;
};

class TXlsxReader : public TSheetReader {
 public:
  TXlsxReader(std::string fileName, std::uint64_t maxPartBytes)
      : fileName_(std::move(fileName)), maxPartBytes_(maxPartBytes) {
    zip_ = unzOpen64(fileName_.c_str());
    if (!zip_) throw ESheetError(SheetDamaged(fileName_, "不是有效的xlsx压缩文件"));
    // A constructor that fails runs no destructor: the zip is closed here.
    TScopeFail close([this] { unzClose(zip_); });
    Guarded([this] {
      LoadWorkbook();
      LoadStyles();
    });
  }
  ~TXlsxReader() override {
    if (zip_) unzClose(zip_);
  }

  int SheetCount() const override { return static_cast<int>(parts_.size()); }
  std::string SheetName(int sheet) const override { return names_.at(static_cast<std::size_t>(sheet - 1)); }

  std::string CellText(int sheet, int row, int column) override {
    auto& cells = cells_.at(static_cast<std::size_t>(sheet - 1));
    if (!cells) Guarded([&] { cells = LoadSheet(sheet); });
    return cells->Text(row, column);
  }

 private:
  // One part of the zip, read a piece at a time; closed when the object goes. A part is
  // taken only when Finish finds it whole: all its bytes read (what the reader left is
  // read to the end), as many as the zip's directory says, their checksum the one stored
  // for them, and the part closed without an error. A changed byte, in a stored part or in
  // a deflated one, is damage.
  class TPart {
   public:
    TPart(TXlsxReader& owner, std::string name) : owner_(owner), name_(std::move(name)) {
      unzFile zip = owner_.zip_;
      if (unzLocateFile(zip, name_.c_str(), 2) != UNZ_OK) return;
      if (unzGetCurrentFileInfo64(zip, &info_, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) Fail("压缩目录已损坏");
      if (info_.uncompressed_size > owner_.maxPartBytes_) Fail(name_ + " 过大");
      if (unzOpenCurrentFile(zip) != UNZ_OK) Fail(name_ + " 无法解压");
      open_ = true;
    }
    ~TPart() {
      if (open_) unzCloseCurrentFile(owner_.zip_);
    }
    bool Found() const { return open_; }
    std::size_t Read(char* buffer, std::size_t size) {
      if (ended_) return 0;
      const int n = unzReadCurrentFile(owner_.zip_, buffer, static_cast<unsigned>(size));
      if (n < 0) Fail(name_ + " 解压出错");
      read_ += static_cast<std::uint64_t>(n);
      if (read_ > owner_.maxPartBytes_) Fail(name_ + " 过大");
      if (read_ > info_.uncompressed_size) Fail(name_ + kDamagedPart);
      crc_ = crc32(crc_, reinterpret_cast<const Bytef*>(buffer), static_cast<uInt>(n));
      if (n == 0) ended_ = true;
      return static_cast<std::size_t>(n);
    }
    void Finish() {
      char rest[16384];
      while (!ended_) Read(rest, sizeof rest);
      open_ = false;
      const int closed = unzCloseCurrentFile(owner_.zip_);
      if (read_ != info_.uncompressed_size || crc_ != info_.crc || closed != UNZ_OK)
        Fail(name_ + kDamagedPart);
    }

   private:
    [[noreturn]] void Fail(const std::string& why) { throw ESheetError(SheetDamaged(owner_.fileName_, why)); }
    TXlsxReader& owner_;
    std::string name_;
    unz_file_info64 info_{};
    bool open_ = false, ended_ = false;
    std::uint64_t read_ = 0;
    uLong crc_ = crc32(0, nullptr, 0);
  };

  // Runs step, giving every failure but an ESheetError the file's name.
  template <typename F>
  void Guarded(F step) {
    try {
      step();
    } catch (const ESheetError&) {
      throw;
    } catch (const std::exception& e) {
      throw ESheetError(SheetDamaged(fileName_, e.what()));
    }
  }

  // Reads the part through walk(reader); false when the zip has no such part.
  template <typename F>
  bool ReadPart(const std::string& name, bool required, F walk) {
    TPart part(*this, name);
    if (!part.Found()) {
      if (required) throw ESheetError(SheetDamaged(fileName_, "缺少 " + name));
      return false;
    }
    TXmlPullReader x([&part](char* buffer, std::size_t size) { return part.Read(buffer, size); });
    try {
      walk(x);
    } catch (const EXmlPartError& e) {
      throw ESheetError(SheetDamaged(fileName_, name + " " + e.what()));
    }
    part.Finish();
    return true;
  }

  void LoadWorkbook() {
    std::vector<std::string> ids;
    ReadPart("xl/workbook.xml", true, [&](TXmlPullReader& x) {
      for (auto e = x.Next(); e != TXmlPullReader::xeDone; e = x.Next()) {
        if (e != TXmlPullReader::xeStart) continue;
        if (x.Depth() == 2 && x.Name() == "workbookPr") {
          const std::string* v = x.Attribute("date1904");
          date1904_ = v && (*v == "1" || *v == "true");
        } else if (x.Depth() == 2 && x.Name() != "sheets") {
          x.SkipElement();
        } else if (x.Depth() == 3 && x.Name() == "sheet") {
          if (names_.size() >= kMaxSheets) throw EXmlPartError("工作表过多");
          const std::string* name = x.Attribute("name");
          const std::string* id = x.Attribute("id");
          names_.push_back(name ? *name : std::string());
          ids.push_back(id ? *id : std::string());
        }
      }
    });
    parts_.assign(names_.size(), std::string());
    std::unordered_map<std::string, std::size_t> byId;
    for (std::size_t i = 0; i < ids.size(); ++i) byId.emplace(ids[i], i);
    ReadPart("xl/_rels/workbook.xml.rels", false, [&](TXmlPullReader& x) {
      for (auto e = x.Next(); e != TXmlPullReader::xeDone; e = x.Next()) {
        if (e != TXmlPullReader::xeStart || x.Depth() != 2) continue;
        const std::string* id = x.Attribute("Id");
        const std::string* target = x.Attribute("Target");
        auto sheet = id && target ? byId.find(*id) : byId.end();
        if (sheet == byId.end()) continue;
        parts_[sheet->second] = !target->empty() && (*target)[0] == '/' ? target->substr(1) : "xl/" + *target;
      }
    });
    for (std::size_t i = 0; i < parts_.size(); ++i)
      if (parts_[i].empty()) parts_[i] = "xl/worksheets/sheet" + std::to_string(i + 1) + ".xml";
    cells_.resize(parts_.size());
  }

  void LoadStyles() {
    std::vector<std::pair<std::uint32_t, TValueKind>> custom;  // date and time formats of the workbook
    std::vector<std::uint32_t> xfFormats;
    ReadPart("xl/styles.xml", false, [&](TXmlPullReader& x) {
      for (auto e = x.Next(); e != TXmlPullReader::xeDone; e = x.Next()) {
        if (e != TXmlPullReader::xeStart) continue;
        if (x.Depth() == 2 && x.Name() != "numFmts" && x.Name() != "cellXfs") {
          x.SkipElement();
          continue;
        }
        if (x.Depth() != 3) continue;
        std::uint32_t id = 0;
        const std::string* idText = x.Attribute("numFmtId");
        if (idText && !ParseNumber(*idText, std::numeric_limits<std::uint32_t>::max(), id)) id = 0;
        const std::string* code = x.Attribute("formatCode");
        if (x.Name() == "numFmt" && idText && code && IsDateFormatCode(*code))
          custom.emplace_back(id, IsTimeOnlyCode(*code) ? vkTime : vkDate);
        else if (x.Name() == "xf")
          xfFormats.push_back(id);
        x.SkipElement();
      }
    });
    std::stable_sort(custom.begin(), custom.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    styleKinds_.reserve(xfFormats.size());
    for (std::uint32_t fmt : xfFormats) {
      auto c = std::upper_bound(custom.begin(), custom.end(), fmt, [](std::uint32_t f, const auto& p) { return f < p.first; });
      styleKinds_.push_back(c != custom.begin() && std::prev(c)->first == fmt ? std::prev(c)->second : BuiltInKind(fmt));
    }
  }

  // A cell's text from its type, style and value.
  std::string ValueText(const std::string& type, std::uint32_t style, const std::string& v) const {
    if (type == "b") return v == "1" ? "TRUE" : "FALSE";
    if (type != "n") return v;  // str, e, d: as written
    char* end = nullptr;
    const double d = std::strtod(v.c_str(), &end);
    if (end == v.c_str()) return v;
    const TValueKind kind = style < styleKinds_.size() ? styleKinds_[style] : vkNumber;
    return kind == vkNumber ? SheetNumberText(d) : SheetSerialDateText(d, kind == vkTime, date1904_);
  }

  // The cell whose start came last, in row rowNo after column *column; kept in cells when
  // it lies inside the sheet's limits.
  void ReadCell(TXmlPullReader& x, std::uint32_t rowNo, std::uint32_t& column, TSheetCells& cells) {
    std::uint32_t row = rowNo, col = column + 1;
    if (const std::string* ref = x.Attribute("r"))
      if (!ParseCellRef(*ref, row, col)) throw EXmlPartError("单元格位置 " + *ref + " 无效");
    if (col > kFormatColumns) throw EXmlPartError("第 " + std::to_string(rowNo) + " 行的单元格超出最后一列");
    column = col;
    if (row > kKeptRows || col > kKeptColumns) {
      x.SkipElement();
      return;
    }
    const std::string* typeText = x.Attribute("t");
    const std::string type = typeText ? *typeText : "n";
    std::uint32_t style = 0;
    const std::string* styleText = x.Attribute("s");
    if (styleText && !ParseNumber(*styleText, std::numeric_limits<std::uint32_t>::max(), style))
      style = std::numeric_limits<std::uint32_t>::max();
    const int depth = x.Depth();
    std::string value;
    bool hasValue = false, inline_ = false;
    int children = 0;
    for (auto e = x.Next(); !(e == TXmlPullReader::xeEnd && x.Depth() == depth); e = x.Next()) {
      if (e != TXmlPullReader::xeStart) continue;
      if (++children > kCellChildren) throw EXmlPartError("第 " + std::to_string(row) + " 行的单元格内容无效");
      if (x.Name() == "v") {
        value = ElementText(x);
        hasValue = true;
      } else if (x.Name() == "is") {
        value = RichText(x);
        inline_ = true;
      } else {
        x.SkipElement();
      }
    }
    if (type == "inlineStr") {
      if (!inline_) value.clear();
      cells.Add(row, col, value);
    } else if (!hasValue) {
      return;
    } else if (type == "s") {
      std::uint32_t index = 0;
      if (!ParseNumber(value, std::numeric_limits<std::uint32_t>::max() - 1, index))
        throw ESheetError(SheetDamaged(fileName_, "共享字符串下标 " + value + " 无效"));
      cells.AddShared(row, col, index);
    } else {
      cells.Add(row, col, ValueText(type, style, value));
    }
  }

  // The rows of <sheetData>, whose start came last.
  void ReadRows(TXmlPullReader& x, TSheetCells& cells) {
    std::uint32_t rowNo = 0, rows = 0;
    for (auto e = x.Next(); !(e == TXmlPullReader::xeEnd && x.Depth() == 2); e = x.Next()) {
      if (e != TXmlPullReader::xeStart) continue;
      if (++rows > kFormatRows) throw EXmlPartError("行数超过 " + std::to_string(kFormatRows));
      if (x.Name() != "row") {
        x.SkipElement();
        continue;
      }
      if (const std::string* r = x.Attribute("r")) {
        if (!ParseNumber(*r, kFormatRows, rowNo) || rowNo == 0) throw EXmlPartError("行号 " + *r + " 无效");
      } else if (++rowNo > kFormatRows) {
        throw EXmlPartError("行数超过 " + std::to_string(kFormatRows));
      }
      std::uint32_t column = 0, count = 0;
      for (auto c = x.Next(); !(c == TXmlPullReader::xeEnd && x.Depth() == 3); c = x.Next()) {
        if (c != TXmlPullReader::xeStart) continue;
        if (++count > kFormatColumns) throw EXmlPartError("第 " + std::to_string(rowNo) + " 行的单元格过多");
        if (x.Name() == "c")
          ReadCell(x, rowNo, column, cells);
        else
          x.SkipElement();
      }
    }
  }

  std::unique_ptr<TSheetCells> LoadSheet(int sheet) {
    auto cells = std::make_unique<TSheetCells>();
    ReadPart(parts_.at(static_cast<std::size_t>(sheet - 1)), true, [&](TXmlPullReader& x) {
      for (auto e = x.Next(); e != TXmlPullReader::xeDone; e = x.Next()) {
        if (e != TXmlPullReader::xeStart || x.Depth() != 2) continue;
        if (x.Name() != "sheetData") {
          x.SkipElement();
          continue;
        }
        ReadRows(x, *cells);
        return;  // nothing after the cells is needed
      }
    });
    const std::vector<std::uint32_t> indexes = cells->SharedIndexes();
    cells->Finish(indexes, SharedStrings(indexes));
    return cells;
  }

  // The texts of the shared strings of those numbers (ascending), read from the part.
  std::vector<std::string> SharedStrings(const std::vector<std::uint32_t>& indexes) {
    std::vector<std::string> texts;
    if (indexes.empty()) return texts;
    texts.reserve(indexes.size());
    std::uint32_t index = 0;
    ReadPart("xl/sharedStrings.xml", false, [&](TXmlPullReader& x) {
      for (auto e = x.Next(); e != TXmlPullReader::xeDone && texts.size() < indexes.size(); e = x.Next()) {
        if (e != TXmlPullReader::xeStart || x.Depth() != 2) continue;
        if (x.Name() == "si" && indexes[texts.size()] == index++)
          texts.push_back(RichText(x));
        else
          x.SkipElement();
      }
    });
    if (texts.size() < indexes.size())
      throw ESheetError(SheetDamaged(fileName_, "共享字符串下标 " + std::to_string(indexes[texts.size()]) + " 无效"));
    return texts;
  }

  std::string fileName_;
  std::uint64_t maxPartBytes_;
  unzFile zip_ = nullptr;
  bool date1904_ = false;
  std::vector<std::string> names_, parts_;
  std::vector<TValueKind> styleKinds_;
  std::vector<std::unique_ptr<TSheetCells>> cells_;
};

}  // namespace

std::unique_ptr<TSheetReader> OpenXlsxReader(const std::string& fileName, std::uint64_t maxPartBytes) {
  return std::make_unique<TXlsxReader>(fileName, maxPartBytes);
}
