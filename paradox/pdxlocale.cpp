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
  if (4 + 30ull * count > res.size()) return -1;
  for (unsigned k = 0; k < count; ++k) {
    const char* e = res.data() + 4 + 30 * k;
    if (SameText(NulString(e, 26), name)) {
      std::uint32_t off = le::U32(e + 26);
      if (off + kPdxDriverRecordSize > res.size() || off < 4) return -1;
      return static_cast<long>(off);
    }
  }
  return 0;
}

class TPDXLocales {
 public:
  PDXResult Get(const std::string& name, TPDXLdObj*& driver) {
    std::lock_guard<std::mutex> g(lock_);
    for (auto& d : list_) {
      if (SameText(d->Name, name) || SameText(d->DriverName, name)) {
        std::lock_guard<std::mutex> dg(d->lock_);
        ++d->refCount_;
        driver = d.get();
        return 0;
      }
    }
    auto obj = std::make_unique<TPDXLdObj>();
    PDXResult r = obj->LoadFrom(PdxLanguageDriverResource(), name);
    if (r != 0) {
      driver = nullptr;
      return r;
    }
    obj->refCount_ = 1;
    driver = obj.get();
    list_.push_back(std::move(obj));
    return 0;
  }

  void Release(TPDXLdObj* driver) {
    if (!driver) return;
    std::lock_guard<std::mutex> g(lock_);
    for (auto it = list_.begin(); it != list_.end(); ++it) {
      if (it->get() == driver) {
        int left;
        {
          std::lock_guard<std::mutex> dg(driver->lock_);
          left = --driver->refCount_;
        }
        if (left <= 0) list_.erase(it);
        return;
      }
    }
  }

 private:
  std::mutex lock_;
  std::vector<std::unique_ptr<TPDXLdObj>> list_;
};

TPDXLocales& Locales() {
  static TPDXLocales locales;
  return locales;
}

void MapBytes(TPDXLdObj& d, std::mutex& m, int table, const void* source, void* dest, std::size_t n) {
  std::lock_guard<std::mutex> g(m);
  auto* s = static_cast<const std::uint8_t*>(source);
  auto* t = static_cast<std::uint8_t*>(dest);
  for (std::size_t i = n; i > 0; --i) t[i - 1] = d.Tables[table][s[i - 1]];
}

}  // namespace

PDXResult TPDXLdObj::LoadFrom(std::string_view resource, const std::string& name) {
  std::lock_guard<std::mutex> g(lock_);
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
  TPDXLdObj* d = nullptr;
  if (GetLanguageDriver(name, d) != 0) throw PDXError(PDXFormat("Language Driver not found: %s", name));
  std::uint16_t cp = d->CodePage;
  ReleaseLanguageDriver(d);
  return cp;
}

PDXResult GetLanguageDriver(const std::string& name, TPDXLdObj*& driver) { return Locales().Get(name, driver); }

void ReleaseLanguageDriver(TPDXLdObj* driver) { Locales().Release(driver); }

void NativeToAnsi(TPDXLdObj& d, const void* s, void* t, std::size_t n) { MapBytes(d, d.lock_, 0, s, t, n); }
void AnsiToNative(TPDXLdObj& d, const void* s, void* t, std::size_t n) { MapBytes(d, d.lock_, 1, s, t, n); }
void UpperCaseBytes(TPDXLdObj& d, const void* s, void* t, std::size_t n) { MapBytes(d, d.lock_, 2, s, t, n); }
void SortWeightBytes(TPDXLdObj& d, const void* s, void* t, std::size_t n) { MapBytes(d, d.lock_, 4, s, t, n); }

namespace {

// Compares by sort weight. Two differing bytes count as the same character when the table
// `same` maps them alike (the weights themselves, or the upper-case forms).
int CompareThrough(TPDXLdObj& d, const void* a, const void* b, std::size_t n, int sameTable) {
  std::lock_guard<std::mutex> g(d.lock_);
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
      if (same[y[i]] == 0) return 0;
      continue;
    }
    return int(w[y[i]]) - int(w[x[i]]);
  }
  return 0;
}

}  // namespace

int CompareWeighted(TPDXLdObj& d, const void* a, const void* b, std::size_t n) { return CompareThrough(d, a, b, n, 4); }

int CompareWeightedNoCase(TPDXLdObj& d, const void* a, const void* b, std::size_t n) {
  return CompareThrough(d, a, b, n, 2);
}
