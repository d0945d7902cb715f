/*
 * Serves language drivers, the byte tables for character conversion, case and sort order, out of
 * one built-in resource image. The image starts with a directory of names and offsets; FindRecord
 * searches it, and TPDXLdObj::LoadFrom copies and checks the record it points at. The first
 * GetLanguageDriver call loads the listed drivers into a static table, and later calls only search
 * that table. Callers then pass the shared driver to the conversion and comparison functions,
 * which index its tables byte by byte and keep no state.
 */
#include "paradox/pdxlocale.h"

#include <cstring>
#include <memory>
#include <vector>

#include "base/format.h"
#include "base/stream.h"
#include "paradox/pdxvalues.h"

extern const unsigned char kPdxLanguageDriverResource[];
extern const std::size_t kPdxLanguageDriverResourceSize;

std::string_view PdxLanguageDriverResource() {
  return {reinterpret_cast<const char*>(kPdxLanguageDriverResource), kPdxLanguageDriverResourceSize};
}

namespace {

std::string NulString(const char* p, std::size_t max) {
  std::size_t n = 0;
  while (n < max && p[n] != '\0') ++n;
  return std::string(p, n);
}

// The record offset of a driver, 0 when the directory has none; -1 when the resource is unreadable.
long FindRecord(std::string_view res, const std::string& name) {
  if (res.size() < 4) return -1;
  unsigned count = le::U16(res.data() + 2);
  // The directory starts at byte 4 with 30 bytes an entry, a 26-byte name field and a 32-bit
  // offset, so 117 entries need 3514 bytes.
  if (4 + 30ull * count > res.size()) return -1;
  for (unsigned k = 0; k < count; ++k) {
    const char* e = res.data() + 4 + 30 * k;
    if (SameText(NulString(e, 26), name)) {
      std::uint32_t off = le::U32(e + 26);
      // An offset below 4 would fall in the header, and 0 would read as "not found" to the
      // callers.
      if (off + kPdxDriverRecordSize > res.size() || off < 4) return -1;
      return static_cast<long>(off);
    }
  }
  return 0;
}

// Every driver of the built-in resource, read once when a driver is first asked for and
// never changed afterwards: an immutable table that threads share without locks. A driver
// is found by its name in the resource's directory, else by the name its record gives.
class TPDXLocaleTable {
 public:
  explicit TPDXLocaleTable(std::string_view resource) {
    if (resource.size() < 4) return;
    const unsigned count = le::U16(resource.data() + 2);
    if (4 + 30ull * count > resource.size()) return;
    entries_.reserve(count);
    for (unsigned k = 0; k < count; ++k) {
      Entry e;
      e.name = NulString(resource.data() + 4 + 30 * k, 26);
      e.driver = std::make_unique<TPDXLdObj>();
      // A failed load keeps its place together with its code, so Find can tell a damaged driver
      // from an unknown name.
      e.result = e.driver->LoadFrom(resource, e.name);
      entries_.push_back(std::move(e));
    }
  }

  // 0 with the driver, or 131 (none of that name) / 132 (its record is damaged) and null.
  PDXResult Find(const std::string& name, const TPDXLdObj*& driver) const {
    driver = nullptr;
    const Entry* found = nullptr;
    for (const auto& e : entries_)
      if (SameText(e.name, name)) {
        found = &e;
        break;
      }
    // Only drivers that loaded can match by record name, and a directory match from the first pass
    // is kept.
    for (std::size_t i = 0; !found && i < entries_.size(); ++i)
      if (entries_[i].result == 0 && SameText(entries_[i].driver->DriverName, name)) found = &entries_[i];
    if (!found) return entries_.empty() ? 132 : 131;
    if (found->result != 0) return found->result;
    driver = found->driver.get();
    return 0;
  }

 private:
  struct Entry {
    std::string name;
    PDXResult result = 0;
    std::unique_ptr<TPDXLdObj> driver;
  };
  std::vector<Entry> entries_;
};

const TPDXLocaleTable& Locales() {
  static const TPDXLocaleTable table(PdxLanguageDriverResource());
  return table;
}

void MapBytes(const TPDXLdObj& d, int table, const void* source, void* dest, std::size_t n) {
  auto* s = static_cast<const std::uint8_t*>(source);
  auto* t = static_cast<std::uint8_t*>(dest);
  // Going from the end lets dest be source itself or overlap it further on, since no byte is
  // overwritten before it is read.
  for (std::size_t i = n; i > 0; --i) t[i - 1] = d.Tables[table][s[i - 1]];
}

}  // namespace

// Fields are filled before the checksum test, so after a 132 from there the object holds data that
// must not be used; the return code decides.
PDXResult TPDXLdObj::LoadFrom(std::string_view resource, const std::string& name) {
  Name = name;
  long off = FindRecord(resource, name);
  if (off < 0) return 132;
  if (off == 0) {
    CodePage = 0;
    return 131;
  }
  const char* rec = resource.data() + off;
  DriverName = NulString(rec, 26);
  Description = NulString(rec + 26, 26);
  CodePage = le::U16(rec + 56);
  Reserved1 = le::U16(rec + 58);
  Reserved2 = le::U16(rec + 60);
  std::memcpy(Tables, rec + 64, sizeof Tables);
  std::uint16_t sum[4] = {};
  // XORs the 1280 table bytes as 640 words into four interleaved sums: words 0, 4, 8 go to sum 0,
  // words 1, 5, 9 to sum 1. Each sum must equal its check word stored after the tables.
  for (int w = 0; w < 640; ++w) sum[w % 4] ^= le::U16(rec + 64 + 2 * w);
  for (int j = 0; j < 4; ++j) {
    CheckWords[j] = le::U16(rec + 1344 + 2 * j);
    if (CheckWords[j] != sum[j]) return 132;
  }
  if (CodePage == 0) return 131;
  return 0;
}

PDXResult LanguageDriverExists(const std::string& name) {
  long off = FindRecord(PdxLanguageDriverResource(), name);
  if (off < 0) return 132;
  return off == 0 ? 131 : 0;
}

std::uint16_t LanguageCodePage(const std::string& name) {
  const TPDXLdObj* d = nullptr;
  if (GetLanguageDriver(name, d) != 0) throw PDXError(PDXFormat("Language Driver not found: %s", name));
  return d->CodePage;
}

PDXResult GetLanguageDriver(const std::string& name, const TPDXLdObj*& driver) { return Locales().Find(name, driver); }

void NativeToAnsi(const TPDXLdObj& d, const void* s, void* t, std::size_t n) { MapBytes(d, 0, s, t, n); }
void AnsiToNative(const TPDXLdObj& d, const void* s, void* t, std::size_t n) { MapBytes(d, 1, s, t, n); }
void UpperCaseBytes(const TPDXLdObj& d, const void* s, void* t, std::size_t n) { MapBytes(d, 2, s, t, n); }
void SortWeightBytes(const TPDXLdObj& d, const void* s, void* t, std::size_t n) { MapBytes(d, 4, s, t, n); }

namespace {

// Compares by sort weight. Two differing bytes count as the same character when the table
// `same` maps them alike (the weights themselves, or the upper-case forms).
int CompareThrough(const TPDXLdObj& d, const void* a, const void* b, std::size_t n, int sameTable) {
  auto* x = static_cast<const std::uint8_t*>(a);
  auto* y = static_cast<const std::uint8_t*>(b);
  const std::uint8_t* w = d.Tables[4];
  const std::uint8_t* same = d.Tables[sameTable];
  for (std::size_t i = 0; i < n; ++i) {
    if (x[i] == y[i]) {
      if (x[i] == 0) return 0;
      continue;
    }
    if (same[x[i]] == same[y[i]]) {
      // Differing bytes that both map to 0 end the comparison like a real zero: in DBWINUS0, where
      // 0xFF weighs 0, 0xFF against 0 compares equal and stops here.
      if (same[y[i]] == 0) return 0;
      continue;
    }
    // The weights are subtracted b minus a, so "ab" against "ac" gives 0x63 - 0x62 = 1 where
    // weights equal the byte values.
    return int(w[y[i]]) - int(w[x[i]]);
  }
  return 0;
}

}  // namespace

int CompareWeighted(const TPDXLdObj& d, const void* a, const void* b, std::size_t n) { return CompareThrough(d, a, b, n, 4); }

int CompareWeightedNoCase(const TPDXLdObj& d, const void* a, const void* b, std::size_t n) {
  return CompareThrough(d, a, b, n, 2);
}
