/*
 * Reads the cells of an .xls workbook through the freexl library, which is given a rebuilt copy
 * and not the file itself. TCompoundReader takes the workbook stream out of the compound document,
 * TBiffCheck walks its records, leaves out charts inside sheets and corrects the sheets' offsets,
 * and MakeCompoundFile wraps the result in a new document. TCheckedCopy runs these steps in that
 * order and keeps the copy on disk while TXlsReader opens it; afterwards cells are answered from
 * the library's handle. A breach of the structure at any step ends in an ESheetError, to which
 * TCheckedCopy adds the file's name.
 */
#include "controls/spreadsheetxls.h"

#include <freexl.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "base/datetime.h"
#include "base/fileenv.h"
#include "base/format.h"
#include "base/tempfile.h"
#include "controls/spreadsheetreaders.h"

namespace {

// Structural faults share this one message; the file's name is unknown here and is added by
// TCheckedCopy.
[[noreturn]] void Refuse() { throw ESheetError(kXlsDamaged); }

// Values are stored low byte first: the bytes D0 CF give 0xCFD0. The casts keep bytes above 0x7F
// from turning negative and filling the upper bits. The index is not checked, so callers must have
// made sure of the size.
std::uint16_t U16(std::string_view d, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(d[at]) | static_cast<unsigned char>(d[at + 1]) << 8);
}
std::uint32_t U32(std::string_view d, std::size_t at) {
  // The upper half is widened before the shift, since a 16-bit value would be shifted as a signed
  // int and could overflow.
  return U16(d, at) | static_cast<std::uint32_t>(U16(d, at + 2)) << 16;
}
std::uint64_t U64(std::string_view d, std::size_t at) {
  return U32(d, at) | static_cast<std::uint64_t>(U32(d, at + 4)) << 32;
}
// The counterpart of U16, low byte first.
void Put16(std::string& out, std::uint16_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8);
}
void Put32(std::string& out, std::uint32_t v) {
  Put16(out, static_cast<std::uint16_t>(v & 0xFFFF));
  Put16(out, static_cast<std::uint16_t>(v >> 16));
}

// ---------------------------------------------------------------- compound documents

constexpr std::uint32_t kFreeSector = 0xFFFFFFFF, kEndOfChain = 0xFFFFFFFE, kFatSector = 0xFFFFFFFD,
                        kDifatSector = 0xFFFFFFFC, kNoEntry = 0xFFFFFFFF;
// Streams shorter than 4096 bytes are kept in mini sectors of 64 bytes, and the header has room
// for the numbers of 109 allocation table sectors.
constexpr std::uint32_t kMiniCutoff = 4096, kMiniSector = 64, kEntrySize = 128, kHeaderDifat = 109;
// The array also holds the literal's closing zero, so its uses state the length of 8.
constexpr char kSignature[] = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";

// Holds a view of the file, which must outlive the object. The constructor checks the header and
// loads the allocation table and the directory; WorkbookStream relies on both.
class TCompoundReader {
 public:
  explicit TCompoundReader(std::string_view file) : file_(file) {
    // With 512 bytes present the header's fixed fields can be read without further checks; the
    // last of its 109 table places ends at 76 + 4 * 109 = 512.
    if (file_.size() < 512 || file_.substr(0, 8) != std::string_view(kSignature, 8)) Refuse();
    const std::uint16_t major = U16(file_, 26), shift = U16(file_, 30);
    // Version 3 goes with sectors of 1 << 9 = 512 bytes, version 4 with 1 << 12 = 4096.
    if (!((major == 3 && shift == 9) || (major == 4 && shift == 12))) Refuse();
    // The byte order mark, the mini sector size (1 << 6 = 64) and the cutoff must match what the
    // code below takes as fixed.
    if (U16(file_, 28) != 0xFFFE || U16(file_, 32) != 6 || U32(file_, 56) != kMiniCutoff) Refuse();
    v4_ = major == 4;
    sectorSize_ = std::size_t(1) << shift;
    if (file_.size() < sectorSize_) Refuse();
    // Rounds so that a last sector cut short still counts: with 512-byte sectors 1536 bytes hold
    // two after the header and 1537 hold three. Sector checks whether the bytes asked for are
    // there.
    sectors_ = (file_.size() - 1) / sectorSize_;  // the header takes the place of the first
    // Has to come before Chain, which follows the links in fat_.
    LoadFat();
    directory_ = Chain(U32(file_, 48));
    // Without one whole entry there would be no root to start from.
    if (directory_.size() < kEntrySize) Refuse();
  }

  // Returns the stream's bytes and sets name to its spelling in the directory, so that the copy
  // can carry the same name.
  std::string WorkbookStream(std::string& name) {
    const std::string_view root = Entry(0);
    // Type 5 marks the root entry, whose child field at 76 leads to the entries below it.
    if (root[66] != 5) Refuse();
    const std::uint32_t found = FindWorkbook(U32(root, 76), name);
    const std::string_view entry = Entry(found);
    const std::uint64_t size = StreamSize(entry);
    // A stream cannot be longer than its file; the check also bounds the memory that Read
    // reserves.
    if (size == 0 || size > file_.size()) Refuse();
    if (size >= kMiniCutoff) return Read(U32(entry, 116), size);
    const std::uint64_t miniSize = StreamSize(root);
    if (miniSize > file_.size()) Refuse();
    // The root's own stream is the container from which the mini sectors are cut.
    const std::string mini = Read(U32(root, 116), miniSize);
    const std::uint32_t miniFatSectors = U32(file_, 64);
    // Bounds the count before it is multiplied into a size for Read.
    if (miniFatSectors > sectors_) Refuse();
    const std::string miniFat = Read(U32(file_, 60), std::uint64_t{miniFatSectors} * sectorSize_);
    std::string out;
    // The step to the next link runs after the body has shown that at lies inside the table. Each
    // pass adds bytes, so even links that form a circle end once size is reached. A stream of 100
    // bytes takes 64 from one mini sector and 36 from the next.
    for (std::uint32_t at = U32(entry, 116); out.size() < size; at = U32(miniFat, std::size_t{at} * 4)) {
      const std::size_t n = std::min<std::size_t>(kMiniSector, size - out.size());
      if (at >= miniFat.size() / 4 || std::size_t{at} * kMiniSector + n > mini.size()) Refuse();
      out.append(mini, std::size_t{at} * kMiniSector, n);
    }
    return out;
  }

 private:
  // count bytes of sector id; the sector must lie in the file.
  std::string_view Sector(std::uint32_t id, std::size_t count) const {
    // Sector 0 begins after the header, which itself fills the place of one sector.
    const std::size_t at = (std::size_t{id} + 1) * sectorSize_;
    if (id >= sectors_ || at + count > file_.size()) Refuse();
    return file_.substr(at, count);
  }

  // Collects the numbers of the table's sectors, the first 109 from the header and the others from
  // a chain of extension sectors, then joins the contents of those sectors into fat_. With 110
  // table sectors the last number comes from the first extension sector.
  void LoadFat() {
    const std::uint32_t count = U32(file_, 44);
    if (count == 0 || count > sectors_) Refuse();
    std::vector<std::uint32_t> fatSectors;
    for (std::uint32_t i = 0; i < std::min(count, kHeaderDifat); ++i) fatSectors.push_back(U32(file_, 76 + 4 * i));
    // The last place of an extension sector links to the next one, so a sector of 512 bytes holds
    // 127 numbers.
    const std::size_t perSector = sectorSize_ / 4 - 1;
    std::uint32_t next = U32(file_, 68);
    for (std::uint32_t k = 0; fatSectors.size() < count; ++k) {
      // More extension sectors are needed than the header declares.
      if (k >= U32(file_, 72)) Refuse();
      const std::string_view s = Sector(next, sectorSize_);
      for (std::size_t j = 0; j < perSector && fatSectors.size() < count; ++j) fatSectors.push_back(U32(s, 4 * j));
      next = U32(s, 4 * perSector);
    }
    fat_.reserve(fatSectors.size() * (sectorSize_ / 4));
    for (std::uint32_t id : fatSectors) {
      const std::string_view s = Sector(id, sectorSize_);
      for (std::size_t j = 0; j < sectorSize_; j += 4) fat_.push_back(U32(s, j));
    }
  }

  // The first size bytes of the chain that starts at start.
  std::string Read(std::uint32_t start, std::uint64_t size) const {
    std::string out;
    out.reserve(static_cast<std::size_t>(size));
    for (std::uint32_t at = start; out.size() < size; at = fat_[at]) {
      // The marks for a free sector and for the end of a chain are larger than any index, so a
      // chain that ends before size bytes is refused here as well.
      if (at >= fat_.size()) Refuse();
      out.append(Sector(at, std::min<std::size_t>(sectorSize_, static_cast<std::size_t>(size) - out.size())));
    }
    return out;
  }

  // The whole chain that starts at start, up to its end mark.
  std::string Chain(std::uint32_t start) const {
    // The length is not known beforehand, so the steps are counted: a chain with more links than
    // the file has sectors must run in a circle.
    std::string out;
    std::size_t count = 0;
    for (std::uint32_t at = start; at != kEndOfChain; at = fat_[at]) {
      if (at >= fat_.size() || ++count > sectors_) Refuse();
      out.append(Sector(at, sectorSize_));
    }
    return out;
  }

  // The view points into directory_ and holds as long as the reader does.
  std::string_view Entry(std::uint32_t id) const {
    if (id >= directory_.size() / kEntrySize) Refuse();
    return std::string_view(directory_).substr(std::size_t{id} * kEntrySize, kEntrySize);
  }

  // In version 3 the low four bytes alone are taken as the size.
  std::uint64_t StreamSize(std::string_view entry) const { return v4_ ? U64(entry, 120) : U32(entry, 120); }

  // The entry's name when it is a stream named like a workbook, else "".
  static std::string WorkbookName(std::string_view entry) {
    // The length counts bytes and includes the closing zero character: "Book" has 10, and the loop
    // below stops after its four letters.
    const std::uint16_t bytes = U16(entry, 64);
    // Type 2 is a stream; the name's field has 64 bytes, two for each character.
    if (entry[66] != 2 || bytes < 2 || bytes > 64 || bytes % 2) return {};
    std::string name;
    for (std::size_t i = 0; i + 2 < bytes; i += 2) {
      const std::uint16_t c = U16(entry, i);
      // The names looked for are plain ASCII, so an entry with another character cannot be one of
      // them.
      if (c == 0 || c > 0x7F) return {};
      name += static_cast<char>(c);
    }
    std::string upper = name;
    for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    // The comparison ignores case, but the spelling found is returned.
    return upper == "WORKBOOK" || upper == "BOOK" ? name : std::string();
  }

  // The workbook stream among the root's children (the tree under child): "Workbook"
  // before "Book".
  std::uint32_t FindWorkbook(std::uint32_t child, std::string& name) const {
    const std::size_t count = directory_.size() / kEntrySize;
    // Entries already visited. Meeting one again means that the links form a circle or share a
    // branch, and the file is refused.
    std::vector<bool> seen(count);
    // A list of its own in place of recursion, so a long one-sided tree does not use up the call
    // stack.
    std::vector<std::uint32_t> todo{child};
    std::uint32_t found = kNoEntry;
    while (!todo.empty()) {
      const std::uint32_t id = todo.back();
      todo.pop_back();
      if (id == kNoEntry) continue;
      if (id >= count || seen[id]) Refuse();
      seen[id] = true;
      const std::string_view e = Entry(id);
      const std::string n = WorkbookName(e);
      // Of the two names the longer wins, whichever is met first; on equal length the first one
      // found stays. name is compared once found is set, so what the caller passed in has no
      // influence.
      if (!n.empty() && (found == kNoEntry || n.size() > name.size())) {
        found = id;
        name = n;
      }
      // Follows the left and right neighbours but not an entry's own children, so a workbook
      // embedded in a storage is not taken for the main one.
      todo.push_back(U32(e, 68));
      todo.push_back(U32(e, 72));
    }
    if (found == kNoEntry) Refuse();
    return found;
  }

  std::string_view file_;
  bool v4_ = false;
  std::size_t sectorSize_ = 512, sectors_ = 0;
  std::vector<std::uint32_t> fat_;
  std::string directory_;
};

// ---------------------------------------------------------------- BIFF records

constexpr std::uint16_t kBof = 0x0809, kEof = 0x000A, kContinue = 0x003C, kBoundSheet = 0x0085, kSst = 0x00FC,
                        kFormat = 0x041E, kXf = 0x00E0, kFilePass = 0x002F, kCodePage = 0x0042, kDateMode = 0x0022,
                        kDimension = 0x0200, kNumber = 0x0203, kRk = 0x027E, kMulRk = 0x00BD, kMulBlank = 0x00BE,
                        kBlank = 0x0201, kBoolErr = 0x0205, kLabel = 0x0204, kLabelSst = 0x00FD, kRString = 0x00D6,
                        kFormula = 0x0006, kString = 0x0207, kRow = 0x0208;

// The view leaves out the four bytes of type and length; at still points to them, so Checked can
// copy the record whole.
struct TBiffRecord {
  std::uint16_t type;
  std::size_t at;  // of its header in the stream
  std::string_view data;
};

// Reads across a record and the continuation records after it: raw bytes pass from one
// to the next, the characters of a string start each continuation with a byte telling
// their width again.
class TContinuedReader {
 public:
  // There must be at least one part, because the methods look at parts_[part_] straight away.
  explicit TContinuedReader(std::vector<std::string_view> parts) : parts_(std::move(parts)) {}

  // count bytes, read into value (of up to 4 bytes) when given; false when the records
  // end first.
  bool Skip(std::size_t count, std::uint32_t* value = nullptr) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < count;) {
      if (!Next()) return false;
      if (value) {
        v |= static_cast<std::uint32_t>(static_cast<unsigned char>(parts_[part_][pos_++])) << (8 * i++);
      } else {
        // Next has found a byte left, so n is at least 1 and the loop moves on.
        const std::size_t n = std::min(count - i, parts_[part_].size() - pos_);
        pos_ += n;
        i += n;
      }
    }
    if (value) *value = v;
    return true;
  }

  // A string whose character count takes countBytes; unicode when the format has the
  // flags byte (of width, formatting runs and extended data), with runsBytes for each run.
  bool String(std::size_t countBytes, bool unicode, std::size_t runBytes) {
    std::uint32_t count = 0, flags = 0, runs = 0, extended = 0;
    if (!Skip(countBytes, &count)) return false;
    if (unicode && !Skip(1, &flags)) return false;
    if ((flags & 0x08) && !Skip(2, &runs)) return false;
    if ((flags & 0x04) && !Skip(4, &extended)) return false;
    bool wide = flags & 0x01;
    while (count > 0) {
      // The border between two records is handled here and not by Next, because the byte that
      // tells the width has to be read first. A string may thus begin with one byte per character
      // and go on with two.
      if (pos_ == parts_[part_].size()) {
        if (!unicode || ++part_ == parts_.size()) return false;
        pos_ = 0;
        std::uint32_t again = 0;
        if (!Skip(1, &again)) return false;
        wide = again & 0x01;
      }
      const std::size_t width = wide ? 2 : 1;
      // Takes whole characters only: with 5 bytes left and two per character it passes 2, and the
      // odd byte makes n zero on the next pass.
      const std::size_t n = std::min<std::size_t>(count, (parts_[part_].size() - pos_) / width);
      if (n == 0) return false;  // a character cut by the record's end
      pos_ += n * width;
      count -= static_cast<std::uint32_t>(n);
    }
    return Skip(std::size_t{runs} * runBytes) && Skip(extended);
  }

 private:
  // True when a byte is left, moving into the next record as needed.
  bool Next() {
    // A loop, because a continuation record may be empty.
    while (pos_ == parts_[part_].size()) {
      if (part_ + 1 == parts_.size()) return false;
      ++part_;
      pos_ = 0;
    }
    return true;
  }
  std::vector<std::string_view> parts_;
  std::size_t part_ = 0, pos_ = 0;
};

// All checks run in the constructor, so an object that exists has passed them and Checked can
// rebuild the stream. The stream is viewed and not copied; it must outlive the object.
class TBiffCheck {
 public:
  explicit TBiffCheck(std::string_view stream) : s_(stream) {
    ReadRecords();
    dropped_.assign(records_.size(), false);
    // Runs in stream order, since cells are held against the styles and shared strings counted
    // before them. Sheets left open at the end are closed afterwards, so their cells are still
    // searched for doubles.
    for (std::size_t i = 0; i < records_.size(); ++i) Check(i);
    while (!sheets_.empty()) EndSheet();
  }

  // The records kept, the sheets' entries pointing at their new places.
  std::string Checked() const {
    std::string out;
    std::vector<std::size_t> newAt(records_.size());
    for (std::size_t i = 0; i < records_.size(); ++i) {
      if (dropped_[i]) continue;
      // Remembers where the record lands. If 100 bytes of a chart are dropped before it, a sheet
      // that started at 5000 now starts at 4900.
      newAt[i] = out.size();
      out += s_.substr(records_[i].at, 4 + records_[i].data.size());
    }
    std::vector<bool> pointedAt(records_.size());
    for (std::size_t b : boundSheets_) {
      // An entry's data begins with the stream position of its sheet's first record; Check has
      // made sure that these four bytes exist.
      const std::uint32_t at = U32(records_[b].data, 0);
      // The records were read front to back, so their positions are sorted and a binary search
      // works.
      auto r = std::lower_bound(records_.begin(), records_.end(), at,
                                [](const TBiffRecord& rec, std::size_t a) { return rec.at < a; });
      const auto j = static_cast<std::size_t>(r - records_.begin());
      // The start of a sheet of its own, not the globals' nor another entry's.
      if (r == records_.end() || r->at != at || r->type != kBof || dropped_[j] || j == 0 || pointedAt[j]) Refuse();
      pointedAt[j] = true;
      std::string offset;
      Put32(offset, static_cast<std::uint32_t>(newAt[j]));
      // The position follows the entry's four header bytes. Four bytes replace four, so the places
      // noted in newAt stay right.
      out.replace(newAt[b] + 4, 4, offset);
    }
    return out;
  }

 private:
  // Splits the stream into records and settles the version, on which the record sizes and string
  // layouts checked later depend.
  void ReadRecords() {
    if (s_.size() < 4 || U16(s_, 0) != kBof) Refuse();
    const std::uint16_t firstLength = U16(s_, 2);
    if (firstLength < 8 || s_.size() < 4u + firstLength) Refuse();
    const std::uint16_t version = U16(s_, 4);
    // Version 0x0600 with a shorter first record falls through to the refusal below, as do
    // versions other than 0x0500.
    if (version == 0x0600 && firstLength >= 16) biff8_ = true;
    else if (version != 0x0500) Refuse();
    if (U16(s_, 6) != 0x0005) Refuse();  // the workbook's globals come first
    // The largest data size of one record in the newer and the older format; longer contents go
    // into continuation records.
    const std::size_t maxLength = biff8_ ? 8224 : 2080;
    std::size_t pos = 0;
    // pos does not pass the end, so the subtraction cannot wrap. Up to three bytes left over are
    // too few for a header and are dropped.
    while (s_.size() - pos >= 4) {
      const std::uint16_t type = U16(s_, pos), length = U16(s_, pos + 2);
      if (length > maxLength || s_.size() - pos - 4 < length) Refuse();
      records_.push_back({type, pos, s_.substr(pos + 4, length)});
      pos += 4u + length;
    }
  }

  // The record and the continuation records right after it.
  std::vector<std::string_view> Continued(std::size_t i) const {
    std::vector<std::string_view> parts{records_[i].data};
    // Stops at the first record of another type, so only the continuations that belong to this
    // record are taken.
    for (std::size_t k = i + 1; k < records_.size() && records_[k].type == kContinue; ++k) parts.push_back(records_[k].data);
    return parts;
  }

  // A string of the record from offset at, inside the record alone.
  void RecordString(std::string_view data, std::size_t at, std::size_t countBytes, std::size_t runBytes = 0,
                    std::size_t runCountBytes = 0) const {
    if (data.size() < at) Refuse();
    // The record is the single part, so a string that would run on past its end is refused.
    TContinuedReader r({data.substr(at)});
    if (!r.String(countBytes, biff8_, biff8_ ? 4 : 0)) Refuse();
    std::uint32_t runs = 0;
    // For texts whose formatting runs come after the string, with a count of their own.
    if (runCountBytes && (!r.Skip(runCountBytes, &runs) || !r.Skip(std::size_t{runs} * runBytes))) Refuse();
  }

  // A cell's style exists.
  void Style(std::string_view data, std::size_t at) const {
    // Compares with the styles counted so far, so the style records have to precede the cells that
    // use them.
    if (U16(data, at) >= xfCount_) Refuse();
  }

  // The cell records from the row and column at the record's start up to lastColumn lie
  // inside their sheet's size.
  void Place(std::string_view data, std::uint16_t lastColumn) {
    if (sheets_.empty()) Refuse();
    TSheet& sheet = sheets_.back();
    const std::uint16_t row = U16(data, 0);
    // The globals have a size of zero, so a cell record among them is refused here. Columns stay
    // below 256, which the packing in the next step needs.
    if (row >= sheet.rows || lastColumn >= sheet.columns) Refuse();
    // Row and column share one number: row 3, column 5 becomes 3 * 256 + 5 = 773.
    for (std::uint32_t c = U16(data, 2); c <= lastColumn; ++c) sheet.places.push_back(std::uint32_t{row} << 8 | c);
  }
  void Place(std::string_view data) { Place(data, U16(data, 2)); }

  // A substream ends: no cell of its sheet came twice (the library would lose the text of
  // the first).
  void EndSheet() {
    if (sheets_.empty()) return;
    std::vector<std::uint32_t>& places = sheets_.back().places;
    // Sorting puts equal places side by side, so one pass over neighbours finds a double.
    std::sort(places.begin(), places.end());
    if (std::adjacent_find(places.begin(), places.end()) != places.end()) Refuse();
    sheets_.pop_back();
  }

  // Records of cells across a row: first column, one item of itemBytes each (its style
  // first), last column.
  void CellRun(std::string_view data, std::size_t itemBytes) {
    // Row, first and last column take 6 bytes and the rest must divide evenly into items. Three
    // items of 6 bytes make 24 in total, with columns such as 2 to 4.
    if (data.size() < 6 + itemBytes || (data.size() - 6) % itemBytes) Refuse();
    const std::size_t items = (data.size() - 6) / itemBytes;
    const std::uint16_t first = U16(data, 2), last = U16(data, data.size() - 2);
    // The order is tested first so that the difference cannot go below zero.
    if (last < first || std::size_t{last} - first + 1 != items) Refuse();
    for (std::size_t k = 0; k < items; ++k) Style(data, 4 + k * itemBytes);
    Place(data, last);
  }

  // Checks one record by its type and gathers what later ones need: the number of styles and
  // shared strings, the sheets' entries and the places of cells.
  void Check(std::size_t i) {
    const std::string_view d = records_[i].data;
    auto least = [&](std::size_t n) {
      if (d.size() < n) Refuse();
    };
    // A start met while a sheet is open begins an inner substream. nested_ rises there and falls
    // at its end; both records are dropped, and the sheet's own end reaches the switch again.
    if (nested_ > 0 || (records_[i].type == kBof && !sheets_.empty())) {
      // A chart inside a sheet: the library would take its cached values for cells of
      // the sheet, so it is left out of the copy.
      dropped_[i] = true;
      if (records_[i].type == kBof) ++nested_;
      if (records_[i].type == kEof) --nested_;
      return;
    }
    switch (records_[i].type) {
      case kBof: Bof(d); break;
      case kEof: EndSheet(); break;
      // Has its own message, because the user can remove the password, while a damaged file offers
      // no such way out.
      case kFilePass: throw ESheetError("文件设有打开密码，请先在电子表格程序中去掉密码再转入");
      case kCodePage:
      case kDateMode: least(2); break;
      case kXf:
        least(biff8_ ? 20 : 16);
        // The count is what Style compares with, so each style record must pass here before the
        // first cell.
        ++xfCount_;
        break;
      case kFormat: RecordString(d, 2, biff8_ ? 2 : 1); break;
      case kBoundSheet:
        RecordString(d, 6, 1);
        boundSheets_.push_back(i);
        break;
      case kSst: {
        if (!biff8_) Refuse();
        least(8);
        TContinuedReader r(Continued(i));
        // Passes the two counts at the start; the second one tells how many strings follow.
        r.Skip(8);
        sstCount_ = U32(d, 4);
        // A false large count costs little: a string takes at least three bytes, so the loop ends
        // in a refusal as soon as the records run out.
        for (std::uint32_t k = 0; k < sstCount_; ++k)
          if (!r.String(2, true, 4)) Refuse();
        break;
      }
      case kDimension: Dimension(d); break;
      case kRow: least(16); break;
      // A cell begins with row, column and style, 6 bytes in all. An 8-byte number makes 14 and a
      // packed 4-byte one 10, while a blank has nothing more.
      case kNumber: Cell(d, 14); break;
      case kRk: Cell(d, 10); break;
      case kBlank: Cell(d, 6); break;
      case kBoolErr: Cell(d, 8); break;
      case kLabelSst:
        Cell(d, 10);
        // The index must point into the string table already read, so that table has to come
        // before the cells.
        if (!biff8_ || U32(d, 6) >= sstCount_) Refuse();
        break;
      case kLabel:
        Cell(d, 6);
        RecordString(d, 6, 2);
        break;
      case kRString:
        Cell(d, 6);
        // The newer format follows the text with a 2-byte count of 4-byte runs, the older one with
        // a 1-byte count of 2-byte runs.
        RecordString(d, 6, 2, biff8_ ? 4 : 2, biff8_ ? 2 : 1);
        break;
      case kMulRk: CellRun(d, 6); break;
      case kMulBlank: CellRun(d, 2); break;
      case kFormula:
        Cell(d, 22);
        // The formula's own length stands at offset 20, and that many bytes must follow the fixed
        // 22.
        if (22u + U16(d, 20) > d.size()) Refuse();
        break;
      case kString: {
        TContinuedReader r(Continued(i));
        if (!r.String(2, biff8_, 0)) Refuse();
        break;
      }
      // Records of other types go into the copy unchanged; ReadRecords has already held their
      // length to the stream.
      default: break;
    }
  }

  // A cell record of at least size bytes: its style and place.
  void Cell(std::string_view d, std::size_t size) {
    // The size comes first, because Style and Place read from the record without checking it.
    if (d.size() < size) Refuse();
    Style(d, 4);
    Place(d);
  }

  // A substream starts: the globals (no cells) or a sheet (cells up to the format's size
  // until its own size is read).
  void Bof(std::string_view d) {
    if (d.size() < (biff8_ ? 16u : 8u)) Refuse();
    TSheet sheet;
    // The first start belongs to the globals, whose size stays zero. Later ones are sheets and
    // begin with the largest size, so cells that come before the size record still have a bound.
    if (globalsDone_) {
      sheet.rows = biff8_ ? 65536 : 16384;
      sheet.columns = 256;
    }
    globalsDone_ = true;
    sheets_.push_back(std::move(sheet));
  }

  // The size of the sheet: rows and columns past the last used ones, within the format's.
  void Dimension(std::string_view d) {
    if (d.size() < (biff8_ ? 14u : 10u) || sheets_.empty()) Refuse();
    // The newer format stores the rows in 32 bits and the older one in 16, which also moves the
    // columns from offset 6 to 10.
    const std::uint32_t rows = biff8_ ? U32(d, 4) : U16(d, 2);
    const std::uint16_t columns = U16(d, biff8_ ? 10 : 6);
    if (rows > (biff8_ ? 65536u : 16384u) || columns > 256) Refuse();
    sheets_.back().rows = rows;
    sheets_.back().columns = columns;
  }

  std::string_view s_;
  bool biff8_ = false;
  std::vector<TBiffRecord> records_;
  std::vector<bool> dropped_;
  std::uint32_t xfCount_ = 0, sstCount_ = 0;
  std::vector<std::size_t> boundSheets_;  // the records of the sheets' entries
  struct TSheet {
    std::uint32_t rows = 0, columns = 0;  // the sheet's size
    std::vector<std::uint32_t> places;    // of its cells, row and column
  };
  // Check drops a start that arrives while one is open, so at most one element is present.
  std::vector<TSheet> sheets_;  // the open substream, when one is open
  int nested_ = 0;              // substreams open inside it
  bool globalsDone_ = false;
};

// ---------------------------------------------------------------- the reader

std::string FreeXLError(int code) {
  switch (code) {
    case FREEXL_INSUFFICIENT_MEMORY: return "内存不足";
    case FREEXL_UNSUPPORTED_CHARSET: return "不支持的字符集";
    default: return kXlsDamaged;
  }
}

// The checked workbook of fileName as a new compound document in a temporary file, which
// goes with the object.
class TCheckedCopy {
 public:
  TCheckedCopy(const std::string& fileName, TFileEnv& env) : env_(env) {
    std::string stream, name;
    try {
      // Nothing has been written at this point, so a refused workbook leaves no temporary file.
      stream = CheckBiffStream(CompoundWorkbookStream(env.ReadFile(fileName), name));
    } catch (const ESheetError& e) {
      throw ESheetError(SheetDamaged(fileName, e.what()));
    }
    // Whole empty records after the last one fill a short stream up (see MakeCompoundFile).
    if (stream.size() < kMiniCutoff) stream.append((kMiniCutoff - stream.size() + 3) / 4 * 4, '\0');
    name_ = CreateTempFile("xls", "xls");
    try {
      env.ReplaceFile(name_, MakeCompoundFile(stream, name));
    } catch (...) {
      // A constructor that throws does not get its destructor run, so the temporary file has to be
      // removed here.
      Remove();
      throw;
    }
  }
  ~TCheckedCopy() { Remove(); }
  const std::string& Name() const { return name_; }

 private:
  void Remove() {
    // Also called from the destructor, from which no exception may escape.
    try {
      env_.RemoveFile(name_);
    } catch (const std::exception&) {
      // A temporary file left behind goes with the temporary root's upkeep.
    }
  }
  TFileEnv& env_;
  std::string name_;
};

class TXlsReader : public TSheetReader {
 public:
  TXlsReader(std::string fileName, TFileEnv& env) : fileName_(std::move(fileName)) {
    {
      // The library reads the whole workbook when it opens it.
      const TCheckedCopy copy(fileName_, env);
      const int rc = freexl_open(copy.Name().c_str(), &handle_);
      if (rc != FREEXL_OK) {
        // The destructor does not run when the constructor throws, so the handle is given back
        // here.
        Close();
        throw ESheetError(SheetDamaged(fileName_, FreeXLError(rc)));
      }
    }
    unsigned int count = 0;
    // The limit lets a sheet's index fit into the unsigned short that the library's calls take.
    if (freexl_get_info(handle_, FREEXL_BIFF_SHEET_COUNT, &count) != FREEXL_OK || count > 65535) {
      Close();
      throw ESheetError(SheetDamaged(fileName_, kXlsDamaged));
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
    // The library works on one selected sheet at a time. Its number is remembered, so cells read
    // in sequence from the same sheet do not select it again.
    if (sheet != active_) {
      if (freexl_select_active_worksheet(handle_, static_cast<unsigned short>(sheet - 1)) != FREEXL_OK)
        throw ESheetError(SheetDamaged(fileName_, "工作表 " + std::to_string(sheet) + " 无法读取"));
      if (freexl_worksheet_dimensions(handle_, &rows_, &columns_) != FREEXL_OK)
        throw ESheetError(SheetDamaged(fileName_, "工作表 " + std::to_string(sheet) + " 无法读取"));
      active_ = sheet;
    }
    // Tests below 1 come first, so the casts see positive numbers. A place outside the sheet's
    // used size is an empty text and not an error.
    if (row < 1 || column < 1 || static_cast<unsigned>(row) > rows_ || static_cast<unsigned>(column) > columns_)
      return {};
    FreeXL_CellValue v{};
    // The library counts rows and columns from 0.
    if (freexl_get_cell_value(handle_, static_cast<unsigned>(row - 1), static_cast<unsigned short>(column - 1), &v) !=
        FREEXL_OK)
      throw ESheetError(SheetDamaged(fileName_, "单元格无法读取"));
    switch (v.type) {
      case FREEXL_CELL_INT: return IntToStr(v.value.int_value);
      case FREEXL_CELL_DOUBLE: return SheetNumberText(v.value.double_value);
      case FREEXL_CELL_TEXT:
      case FREEXL_CELL_SST_TEXT:
        return v.value.text_value ? std::string(v.value.text_value) : std::string();
      case FREEXL_CELL_DATE:
      case FREEXL_CELL_DATETIME:
      case FREEXL_CELL_TIME: {
        // "YYYY-MM-DD[ HH:MM:SS]" as the program writes dates.
        std::string text = v.value.text_value ? v.value.text_value : "";
        TDateTime d;
        // A text that already fits the program's settings is returned as it came, as is a time
        // alone. Otherwise it is parsed with dashes and written out again: 2018-03-04 becomes
        // 2018/03/04 where the program separates dates with slashes.
        if (v.type != FREEXL_CELL_TIME && TryStrToDateTime(text, d, ::FormatSettings()) == false) {
          TFormatSettings iso = ::FormatSettings();
          iso.DateSeparator = '-';
          iso.ShortDateFormat = "yyyy-mm-dd";
          if (TryStrToDateTime(text, d, iso)) return v.type == FREEXL_CELL_DATE ? DateToStr(d) : DateTimeToStr(d);
        }
        return text;
      }
      // Cells of the remaining types, such as empty ones, have no text.
      default: return {};
    }
  }

 private:
  // Clearing the handle makes a second call harmless, so the error paths and the destructor can
  // share it.
  void Close() {
    if (handle_) freexl_close(handle_);
    handle_ = nullptr;
  }
  std::string fileName_;
  const void* handle_ = nullptr;
  int count_ = 0;
  // Sheets are numbered from 1, so 0 matches none and the first read selects its sheet.
  int active_ = 0;
  unsigned int rows_ = 0;
  unsigned short columns_ = 0;
};

}  // namespace

std::string CompoundWorkbookStream(std::string_view file, std::string& streamName) {
  return TCompoundReader(file).WorkbookStream(streamName);
}

std::string CheckBiffStream(std::string_view stream) { return TBiffCheck(stream).Checked(); }

// Builds a version 3 document with 512-byte sectors, one directory sector and a single stream. The
// stream is filled up to 4096 bytes, so it lies in ordinary sectors and no mini sector table is
// needed.
std::string MakeCompoundFile(std::string_view stream, const std::string& streamName) {
  std::string data(stream);
  if (data.size() < kMiniCutoff) data.resize(kMiniCutoff, '\0');
  const std::uint32_t streamSectors = static_cast<std::uint32_t>((data.size() + 511) / 512);
  // Sectors: the allocation table, its extension past the header's 109 places, one of
  // directory, then the stream.
  std::uint32_t fatSectors = 1, difatSectors = 0;
  // The table must also describe its own sectors, so it grows until it fits. A stream of 4096
  // bytes takes 8 sectors; one table sector describes 128, enough for 1 + 0 + 1 + 8 = 10.
  for (;;) {
    // An extension sector holds 127 numbers, rounded up: 110 table sectors are one more than the
    // header takes and need one extension.
    difatSectors = fatSectors > kHeaderDifat ? (fatSectors - kHeaderDifat + 126) / 127 : 0;
    if (std::uint64_t{fatSectors} * 128 >= std::uint64_t{fatSectors} + difatSectors + 1 + streamSectors) break;
    ++fatSectors;
  }
  const std::uint32_t dirSector = fatSectors + difatSectors, firstData = dirSector + 1;

  std::string out(kSignature, 8);
  out.append(16, '\0');
  // Minor and major version, byte order, and the two sector shifts, at offsets 24 to 33, where the
  // constructor of TCompoundReader looks for them.
  for (std::uint16_t v : {0x3E, 3, 0xFFFE, 9, 6}) Put16(out, static_cast<std::uint16_t>(v));
  out.append(6, '\0');
  // These fields fill offsets 40 to 75, among them the number of table sectors, the directory's
  // sector and the first extension sector. Their order is the format's.
  for (std::uint32_t v : {0u, fatSectors, dirSector, 0u, kMiniCutoff, kEndOfChain, 0u,
                          difatSectors ? fatSectors : kEndOfChain, difatSectors})
    Put32(out, v);
  // 109 places end the header at exactly 512 bytes; unused ones are marked free.
  for (std::uint32_t i = 0; i < kHeaderDifat; ++i) Put32(out, i < fatSectors ? i : kFreeSector);

  // Starts with every sector free and then marks the used ones. In the smallest document the table
  // is sector 0, the directory 1, and the stream 2 to 9, each linking to the next.
  std::vector<std::uint32_t> fat(std::size_t{fatSectors} * 128, kFreeSector);
  for (std::uint32_t i = 0; i < fatSectors; ++i) fat[i] = kFatSector;
  for (std::uint32_t i = 0; i < difatSectors; ++i) fat[fatSectors + i] = kDifatSector;
  fat[dirSector] = kEndOfChain;
  for (std::uint32_t i = 0; i < streamSectors; ++i) fat[firstData + i] = i + 1 < streamSectors ? firstData + i + 1 : kEndOfChain;
  for (std::uint32_t v : fat) Put32(out, v);
  for (std::uint32_t k = 0; k < difatSectors; ++k) {
    for (std::uint32_t j = 0; j < 127; ++j) {
      // Goes on where the header stopped: the first place of the first extension sector is table
      // sector 109.
      const std::uint32_t id = kHeaderDifat + k * 127 + j;
      Put32(out, id < fatSectors ? id : kFreeSector);
    }
    Put32(out, k + 1 < difatSectors ? fatSectors + k + 1 : kEndOfChain);
  }

  // Writes one directory entry of 128 bytes. The name takes a fixed field of 64, so with its
  // closing zero it may have at most 32 characters.
  auto entry = [&out](const std::string& name, std::uint8_t type, std::uint32_t child, std::uint32_t start,
                      std::uint32_t size) {
    std::string raw;
    for (char c : name) Put16(raw, static_cast<unsigned char>(c));
    if (!name.empty()) Put16(raw, 0);
    out += raw;
    out.append(64 - raw.size(), '\0');
    Put16(out, static_cast<std::uint16_t>(raw.size()));
    out += static_cast<char>(type);
    out += static_cast<char>(type ? 1 : 0);  // black
    for (std::uint32_t v : {kNoEntry, kNoEntry, child}) Put32(out, v);
    out.append(36, '\0');
    Put32(out, start);
    Put32(out, size);
    // The upper half of the size, zero because the size is passed in 32 bits.
    Put32(out, 0);
  };
  // The root's child is entry 1, the stream. Two empty entries follow, because four of 128 bytes
  // fill the directory's sector.
  entry("Root Entry", 5, 1, kEndOfChain, 0);
  entry(streamName, 2, kNoEntry, firstData, static_cast<std::uint32_t>(data.size()));
  entry("", 0, kNoEntry, 0, 0);
  entry("", 0, kNoEntry, 0, 0);
  out += data;
  // Fills the last sector, so the file ends on a sector border.
  out.append(std::size_t{streamSectors} * 512 - data.size(), '\0');
  return out;
}

std::unique_ptr<TSheetReader> OpenXlsReader(const std::string& fileName, TFileEnv& env) {
  return std::make_unique<TXlsReader>(fileName, env);
}
