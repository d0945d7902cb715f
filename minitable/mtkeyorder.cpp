// Key order of the engine: field and record comparisons, key prefixes, the key search and
// the limit records of ranges.
#include "minitable/mtengine.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "minitable/mtreal48.h"
#include "minitable/mtvalues.h"

namespace {

// Compares zero-terminated byte strings of at most len bytes: the end of a string
// orders before any byte, as its zero would.
int StrLComp(const std::uint8_t* a, const std::uint8_t* b, int len, bool caseInsensitive) {
  if (len <= 0) return 0;
  auto text = [len](const std::uint8_t* p) {
    const void* zero = std::memchr(p, 0, static_cast<std::size_t>(len));
    const std::size_t n = zero ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - p)
                               : static_cast<std::size_t>(len);
    return std::string_view(reinterpret_cast<const char*>(p), n);
  };
  return CompareGbkBytes(text(a), text(b), caseInsensitive);
}

template <typename T>
int Sign3(T x, T y) {
  return x < y ? -1 : (x > y ? 1 : 0);
}

double GetDouble(const std::uint8_t* p) {
  double d;
  std::memcpy(&d, p, 8);
  return d;
}

}  // namespace

int TmtbDBEng::CompareField(int f, const std::uint8_t* x, const std::uint8_t* y, bool ci, int partial) const {
  int fx = x[f], fy = y[f];
  if (fx != 1 || fy != 1) return fx - fy;
  const TMTFieldDesc& d = fields_[f];
  const std::uint8_t* a = x + d.offset;
  const std::uint8_t* b = y + d.offset;
  switch (d.letter) {
    case 'A':
    case 'I':
      return Sign3(le::I32(a), le::I32(b));
    case 'B':
      return static_cast<int>(a[0]) - static_cast<int>(b[0]);
    case 'C':
    case 'D':
    case 'F':
      return Sign3(GetDouble(a), GetDouble(b));
    case 'R':
      return Sign3(Real48ToExtended(a), Real48ToExtended(b));
    case 'S': {
      int len = partial > 0 ? std::min<int>(partial, d.size) : d.size - 1;
      return StrLComp(a, b, len, ci);
    }
    default:
      throw EMiniTbDBError(mtmsg::TableOps);
  }
}

int TmtbDBEng::CompareRecords(int k, const std::uint8_t* x, const std::uint8_t* y, bool tieBreak) const {
  const TMTIndexDesc& d = indexDesc_[k];
  bool ci = d.options & ixoCaseInsensitive;
  bool desc = d.options & ixoDescending;
  for (int j = 0; j < d.fieldCount; ++j) {
    int c = CompareField(d.fields[j], x, y, ci, 0);
    if (c) return desc ? -c : c;
  }
  if (tieBreak && k != 0) {
    const TMTIndexDesc& p = indexDesc_[0];
    bool pci = p.options & ixoCaseInsensitive;
    bool pdesc = p.options & ixoDescending;
    for (int j = 0; j < p.fieldCount; ++j) {
      int c = CompareField(p.fields[j], x, y, pci, 0);
      if (c) return pdesc ? -c : c;
    }
  }
  return 0;
}

void TmtbDBEng::BuildPrefix(int k, const std::uint8_t* image, std::uint8_t out[kKeyPrefixSize]) const {
  std::memset(out, 0, kKeyPrefixSize);
  const TMTIndexDesc& d = indexDesc_[k];
  for (int s = 0; s < d.slotCount; ++s) {
    const TKeySlot& slot = d.slots[s];
    int f = slot.field & 0xFFFF;
    if (image[f] != 1) continue;  // null: all-zero slot
    const TMTFieldDesc& fd = fields_[f];
    const std::uint8_t* v = image + fd.offset;
    std::uint8_t* o = out + slot.offset;
    switch (fd.letter) {
      case 'A':
      case 'I':
        le::PutU32(o, le::U32(v) ^ 0x80000000u);
        break;
      case 'B':
        o[0] = v[0] ? 3 : 2;
        if (slot.length > 1) o[1] = 0;
        break;
      case 'C':
      case 'D':
      case 'F': {
        double x = GetDouble(v);
        if (x == 0) x = -0.0;
        std::memcpy(o, &x, 8);
        break;
      }
      default:
        std::memcpy(o, v, static_cast<std::size_t>(slot.length));
        break;
    }
  }
}

int TmtbDBEng::ComparePrefix(int k, const std::uint8_t* x, const std::uint8_t* prefix, bool& decided) const {
  const TMTIndexDesc& d = indexDesc_[k];
  bool kdesc = d.options & ixoDescending;
  bool kci = d.options & ixoCaseInsensitive;
  bool pdesc = indexDesc_[0].options & ixoDescending;
  bool pci = indexDesc_[0].options & ixoCaseInsensitive;
  decided = false;
  std::uint8_t own[kKeyPrefixSize];
  bool ownBuilt = false;
  for (int s = 0; s < d.slotCount; ++s) {
    const TKeySlot& slot = d.slots[s];
    int f = slot.field & 0xFFFF;
    bool primary = slot.field & 0x10000;
    bool desc = primary ? pdesc : kdesc;
    bool ci = primary ? pci : kci;
    const TMTFieldDesc& fd = fields_[f];
    const std::uint8_t* p = prefix + slot.offset;
    const std::uint8_t* v = x + fd.offset;
    bool xNull = x[f] != 1;
    int c = 0;
    if (x[f] == 2) {
      c = 1;
    } else if (std::all_of(p, p + slot.length, [](std::uint8_t b) { return b == 0; })) {
      // An all-zero slot is null, or a value whose slot is zero as well (the lowest
      // integer, an empty string, a Real48 zero): only the records can tell them apart,
      // unless x holds a value whose own slot is not zero, which lies above the lowest
      // integer and the empty string (a Real48 zero has values on both sides).
      if (xNull || fd.letter == 'R') return 0;
      if (!ownBuilt) {
        BuildPrefix(k, x, own);
        ownBuilt = true;
      }
      const std::uint8_t* o = own + slot.offset;
      if (std::all_of(o, o + slot.length, [](std::uint8_t b) { return b == 0; })) return 0;
      c = 1;
    } else if (xNull) {
      c = -1;  // the prefix holds a value; null sorts first
    } else {
      switch (fd.letter) {
        case 'A':
        case 'I':
          c = Sign3(le::I32(v), static_cast<std::int32_t>(le::U32(p) ^ 0x80000000u));
          break;
        case 'C':
        case 'D':
        case 'F':
          c = Sign3(GetDouble(v), GetDouble(p));
          break;
        case 'R':
          c = Sign3(Real48ToExtended(v), Real48ToExtended(p));
          break;
        case 'B':
          c = static_cast<int>(v[0] ? 1 : 0) - static_cast<int>(p[0] & 1);
          break;
        case 'S':
          c = StrLComp(v, p, slot.length, ci);
          if (c == 0 && slot.length < fd.size) return 0;  // only the start of the string is in the prefix
          break;
        default:
          return 0;
      }
    }
    if (c) {
      decided = true;
      return desc ? -c : c;
    }
  }
  return 0;
}

bool TmtbDBEng::FindKey(int i, const std::uint8_t* search, std::int32_t& rec) {
  if (faults_.search) faults_.search(i);
  TIndex& ix = indexes_.GetIndex(i);
  bool keyed = ix.Keyed();
  ix.BeginSearch();
  bool found = false;
  int guard = 0;
  while (!ix.SearchDone()) {
    if (++guard > 200) throw Exception(mtmsg::TableCorrupt);
    const std::uint8_t* key = nullptr;
    bool leaf = ix.AtLeafLevel();
    std::int32_t r = ix.ProbeKey(key);
    int c = 0;
    bool decided = false;
    if (keyed && key) c = ComparePrefix(i, search, key, decided);
    if (!decided) {
      ReadRecordFromFile(scratch_.data(), r);
      c = CompareRecords(i, search, scratch_.data(), true);
    }
    ix.NarrowSearch(c);
    if (leaf && c == 0) found = true;
  }
  rec = ix.SearchResult();
  return found;
}

std::int32_t TmtbDBEng::SearchAt(int i, const std::uint8_t* image) {
  std::int32_t rec;
  if (FindKey(i, image, rec)) return rec;
  return indexes_.GetIndex(i).NextEntry();
}

std::int32_t TmtbDBEng::SearchBefore(int i, const std::uint8_t* image) {
  std::int32_t rec;
  if (FindKey(i, image, rec)) return rec;
  return indexes_.GetIndex(i).PriorEntry();
}

// ---------------------------------------------------------------------------------------
// Limit records
std::uint8_t TmtbDBEng::KeyFillFlag(int i, bool low) const {
  bool desc = IsDescending(i);
  return low != desc ? 0 : 2;
}

void TmtbDBEng::InitLimitRecord(std::uint8_t* image, int i, bool low) const {
  FillRecord(image, 0);
  const TMTIndexDesc& p = indexDesc_[0];
  for (int j = 0; j < p.fieldCount; ++j) image[p.fields[j]] = KeyFillFlag(0, low);
  if (i != 0) {
    const TMTIndexDesc& d = indexDesc_[i];
    for (int j = 0; j < d.fieldCount; ++j) image[d.fields[j]] = KeyFillFlag(i, low);
  }
}

void TmtbDBEng::FillUnsetKeyFlags(std::uint8_t* image, int i, bool low, const std::vector<int>& given) const {
  // Fields the caller gave keep their values, a null among them too: it searches for null.
  // The other key fields of index i take its mark; ties of every index are ordered by the
  // primary key in the primary index's own direction, so its other fields take that
  // index's mark, whatever the direction of index i.
  auto isGiven = [&](int f) { return std::find(given.begin(), given.end(), f) != given.end(); };
  const TMTIndexDesc& p = indexDesc_[0];
  for (int j = 0; j < p.fieldCount; ++j)
    if (!isGiven(p.fields[j])) image[p.fields[j]] = KeyFillFlag(0, low);
  const TMTIndexDesc& d = indexDesc_[i];
  for (int j = 0; j < d.fieldCount; ++j)
    if (!isGiven(d.fields[j])) image[d.fields[j]] = KeyFillFlag(i, low);
}
