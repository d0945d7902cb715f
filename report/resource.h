#pragma once
// The three format pools of a report (backgrounds, line formats, fonts). Each pool holds
// de-duplicated records with a use count; cells, borders and contents refer to entries,
// and streams store an entry's index in its pool. Entries are never removed except by
// Clear, so indexes stay valid while the report lives; an entry whose use count fell to
// 0 stays and is still saved.
//
// The records are stored byte for byte (docs/formats/report-stream.md). Their padding
// bytes mean nothing: they are kept as read, so that a stream written back is the same,
// and ignored by every comparison.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/canvas.h"
#include "base/exception.h"
#include "base/fontrecord.h"
#include "base/stream.h"

// Errors of report objects and report streams.
class EReportError : public Exception {
  using Exception::Exception;
};

// A damaged report stream: "报表格式错误：" followed by what was wrong.
[[noreturn]] void RaiseReportFormatError(const std::string& detail);

// Lengths and coordinates of report streams are tenths of a millimetre. The readers
// refuse a value beyond 10 m either way, so that the sums and products that drawing and
// pagination make of a few of them stay far inside 32 bits; font sizes beyond
// kMaxFontPoints points either way are refused (and never drawn larger) for the same
// reason.
inline constexpr std::int32_t kMaxReportLength = 100000;
inline constexpr std::int32_t kMaxFontPoints = 2000;
// A value read from a stream, refused with "报表格式错误：" + what + the value + " 超出范围"
// when it lies outside low..high.
std::int64_t CheckReportValue(std::int64_t value, const std::string& what, std::int64_t low, std::int64_t high);
// Reads a 32-bit value, refused outside low..high as above.
std::int32_t ReadReportInt(TStream& s, const std::string& what, std::int32_t low, std::int32_t high);
// Reads a 32-bit length or coordinate, refused outside low..kMaxReportLength.
inline std::int32_t ReadReportLength(TStream& s, const std::string& what, std::int32_t low = -kMaxReportLength) {
  return ReadReportInt(s, what, low, kMaxReportLength);
}

struct TBGFormatRecord {
  static constexpr std::size_t kBytes = 8;
  TColor Color = cl::White;
  std::uint8_t Style = 0;  // 0 solid, 1 clear, then the hatch styles
  std::array<std::uint8_t, 3> Pad{};

  bool Same(const TBGFormatRecord& o) const { return Color == o.Color && Style == o.Style; }
  void ToBytes(unsigned char out[kBytes]) const;
  static TBGFormatRecord FromBytes(const unsigned char in[kBytes]);
};

struct TLineFormatRecord {
  static constexpr std::size_t kBytes = 12;
  TColor Color = 0;
  std::uint8_t Style = 0;  // 0 solid, 1 dash, 2 dot, 3 dash-dot, 4 dash-dot-dot, 5 clear, 6 inside frame
  std::array<std::uint8_t, 3> Pad{};
  std::int32_t Width = 3;  // 0.1 mm; 0 draws no line

  bool Same(const TLineFormatRecord& o) const {
    return Color == o.Color && Style == o.Style && Width == o.Width;
  }
  void ToBytes(unsigned char out[kBytes]) const;
  static TLineFormatRecord FromBytes(const unsigned char in[kBytes]);
};

// Byte sizes and equality of the records, as the pools use them: fonts compare charset,
// colour, name, size and style.
template <class R>
constexpr std::size_t kRecordBytes = R::kBytes;
template <>
constexpr std::size_t kRecordBytes<TFontRecord> = TFontRecord::kSize;
inline bool SameRecord(const TBGFormatRecord& a, const TBGFormatRecord& b) { return a.Same(b); }
inline bool SameRecord(const TLineFormatRecord& a, const TLineFormatRecord& b) { return a.Same(b); }
inline bool SameRecord(const TFontRecord& a, const TFontRecord& b) { return SameFontRecord(a, b); }

// Record I/O of one record of each kind.
void WriteRecord(TStream& s, const TBGFormatRecord& r);
void WriteRecord(TStream& s, const TLineFormatRecord& r);
void WriteRecord(TStream& s, const TFontRecord& r);
void ReadRecord(TStream& s, TBGFormatRecord& r);
void ReadRecord(TStream& s, TLineFormatRecord& r);
void ReadRecord(TStream& s, TFontRecord& r);

// White solid; black solid 0.3 mm; a clear line of width 0; the same in white (the bands
// that new forms lay out without lines).
TBGFormatRecord DefaultBGFormat();
TLineFormatRecord DefaultLineFormat();
TLineFormatRecord ClearLineFormat();
TLineFormatRecord InvisibleLineFormat();

// Pool entries.
class TResClass {
 public:
  virtual ~TResClass() = default;
  std::int32_t UseCount = 0;
};

class TBGFormat : public TResClass {
 public:
  using Record = TBGFormatRecord;
  explicit TBGFormat(const Record& r) : Rec(r) {}
  Record Rec;
  // The brush of the record (a style number the canvas does not know is solid).
  TBrush GetBrush() const;
};

class TLineFormat : public TResClass {
 public:
  using Record = TLineFormatRecord;
  explicit TLineFormat(const Record& r) : Rec(r) {}
  Record Rec;
  // The pen of the record; its width is in 0.1 mm, the report canvases' logical unit.
  TPen GetPen() const;
};

class TTextFont : public TResClass {
 public:
  using Record = TFontRecord;
  explicit TTextFont(const Record& r) : Rec(r) {}
  Record Rec;
  // The font of the record at 254 pixels per inch, so that points map onto 0.1 mm.
  TFont GetFont() const;
};

template <class Entry>
class TFormatList {
 public:
  using Record = typename Entry::Record;

  // The first equal entry (appended with use count 0 when there is none), one use more.
  Entry* Add(const Record& r) {
    int i = IndexOf(r);
    if (i < 0) {
      items_.push_back(std::make_unique<Entry>(r));
      i = static_cast<int>(items_.size()) - 1;
    }
    Entry* e = items_[static_cast<std::size_t>(i)].get();
    ++e->UseCount;
    return e;
  }
  // One use less; nothing is freed. An index outside the pool is ignored.
  void Release(int index) {
    if (index >= 0 && index < Count()) --items_[static_cast<std::size_t>(index)]->UseCount;
  }
  int IndexOf(const Record& r) const {
    for (std::size_t i = 0; i < items_.size(); ++i)
      if (SameRecord(items_[i]->Rec, r)) return static_cast<int>(i);
    return -1;
  }
  // The entry at index; an index outside the pool is a format error of the stream.
  Entry* Get(int index) const {
    if (index < 0 || index >= Count())
      RaiseReportFormatError("格式索引 " + std::to_string(index) + " 超出范围 (共 " +
                             std::to_string(Count()) + " 项)");
    return items_[static_cast<std::size_t>(index)].get();
  }
  int Count() const { return static_cast<int>(items_.size()); }
  void Clear() { items_.clear(); }

  // Pool block: a signed 32-bit count N, then N records.
  void SaveToStream(TStream& s) const {
    s.WriteI32(Count());
    for (const auto& e : items_) WriteRecord(s, e->Rec);
  }
  void LoadFromStream(TStream& s) {
    const std::int32_t n = s.ReadI32();
    if (n < 0 || std::int64_t(n) * std::int64_t(kRecordBytes<Record>) > s.Remaining())
      RaiseReportFormatError("格式池条目数 " + std::to_string(n) + " 与数据长度不符");
    std::vector<std::unique_ptr<Entry>> items;
    items.reserve(static_cast<std::size_t>(n));
    for (std::int32_t i = 0; i < n; ++i) {
      Record r;
      ReadRecord(s, r);
      items.push_back(std::make_unique<Entry>(r));
    }
    items_ = std::move(items);
  }

 private:
  std::vector<std::unique_ptr<Entry>> items_;
};

using TBGFormatList = TFormatList<TBGFormat>;
using TLineFormatList = TFormatList<TLineFormat>;
using TTextFontList = TFormatList<TTextFont>;

class TEasyReport;

class TReportResource {
 public:
  explicit TReportResource(TEasyReport* report) : Report(report) {}
  virtual ~TReportResource() = default;
  TEasyReport* Report;
  TBGFormatList BGFormats;
  TLineFormatList LineFormats;
  TTextFontList TextFonts;

  void Clear();
  // The three pool blocks: backgrounds, lines, fonts.
  virtual void LoadFromStream(TStream& s);
  virtual void SaveToStream(TStream& s) const;
};

// How a holder keeps one pool entry: setting a record equal to the held one does
// nothing; otherwise the held entry is released and the pool's entry for the record is
// taken. Returns whether the entry changed.
template <class Entry>
bool TakePooled(TFormatList<Entry>& pool, Entry*& held, const typename Entry::Record& r) {
  if (held && SameRecord(held->Rec, r)) return false;
  if (held) pool.Release(pool.IndexOf(held->Rec));
  held = nullptr;
  held = pool.Add(r);
  return true;
}

template <class Entry>
void ReleasePooled(TFormatList<Entry>& pool, Entry*& held) {
  if (held) pool.Release(pool.IndexOf(held->Rec));
  held = nullptr;
}

// Index of the held entry as streams store it (-1 for none).
template <class Entry>
std::int32_t PooledIndex(const TFormatList<Entry>& pool, const Entry* held) {
  return held ? pool.IndexOf(held->Rec) : -1;
}
