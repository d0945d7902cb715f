/*
 * Keeps strings with their objects in one vector, and converts them to and from lines, delimited
 * text and GBK files. Adding, and the text setters built on it, ends in AddObject, which appends
 * on an unsorted list and asks Find for the place on a sorted one. Sorting and searching share
 * CompareStrings, so a sorted list is valid only while its entries are ordered by the current
 * comparison; this is why changing case sensitivity sorts again and why Put and Insert refuse a
 * sorted list.
 */
#include "base/stringlist.h"

#include <algorithm>

#include "base/format.h"
#include "base/scopeguard.h"
#include "base/stream.h"
#include "base/textcodec.h"

namespace {
bool IsBlankOrControl(char c) {
  // Bytes of multi-byte characters are negative where char is signed; the cast keeps them from
  // passing as controls.
  const auto u = static_cast<unsigned char>(c);
  return u >= 1 && u <= ' ';
}
}  // namespace

void TStringList::CheckIndex(int index) const {
  if (index < 0 || index >= Count())
    throw EStringListError("List index out of bounds (" + std::to_string(index) + ")");
}

const std::string& TStringList::Get(int index) const {
  CheckIndex(index);
  return items_[static_cast<std::size_t>(index)].s;
}

void TStringList::Put(int index, std::string s) {
  if (sorted_) throw EStringListError("Operation not allowed on sorted list");
  CheckIndex(index);
  items_[static_cast<std::size_t>(index)].s = std::move(s);
}

const std::any& TStringList::Objects(int index) const {
  CheckIndex(index);
  return items_[static_cast<std::size_t>(index)].object;
}

void TStringList::PutObject(int index, std::any object) {
  CheckIndex(index);
  items_[static_cast<std::size_t>(index)].object = std::move(object);
}

int TStringList::Add(std::string s) { return AddObject(std::move(s), std::any()); }

// On a sorted list Find sets index to the first equal entry or to the place where s belongs. With
// dupIgnore the entry already there keeps its string and object, and the new object is dropped;
// with dupAccept the new entry goes in front of its equals. Duplicates has no effect on an
// unsorted list.
int TStringList::AddObject(std::string s, std::any object) {
  int index = Count();
  if (sorted_) {
    if (Find(s, index)) {
      if (duplicates_ == TDuplicates::dupIgnore) return index;
      if (duplicates_ == TDuplicates::dupError) throw EStringListError("String list does not allow duplicates");
    }
  }
  InsertItem(index, std::move(s), std::move(object));
  return index;
}

void TStringList::AddStrings(const TStringList& other) {
  for (const Item& it : other.items_) AddObject(it.s, it.object);
}

void TStringList::Insert(int index, std::string s) { InsertObject(index, std::move(s), std::any()); }

void TStringList::InsertObject(int index, std::string s, std::any object) {
  if (sorted_) throw EStringListError("Operation not allowed on sorted list");
  // Unlike CheckIndex this lets index equal Count(), which appends.
  if (index < 0 || index > Count())
    throw EStringListError("List index out of bounds (" + std::to_string(index) + ")");
  InsertItem(index, std::move(s), std::move(object));
}

// Checks neither bounds nor order; AddObject and InsertObject settle both before calling.
void TStringList::InsertItem(int index, std::string s, std::any object) {
  items_.insert(items_.begin() + index, Item{std::move(s), std::move(object)});
}

void TStringList::Delete(int index) {
  CheckIndex(index);
  items_.erase(items_.begin() + index);
}

void TStringList::Clear() { items_.clear(); }

void TStringList::Exchange(int a, int b) {
  CheckIndex(a);
  CheckIndex(b);
  std::swap(items_[static_cast<std::size_t>(a)], items_[static_cast<std::size_t>(b)]);
}

// The target is the entry's index in the finished list, so it needs no correction after the erase:
// Move(0, 2) on a, b, c, d leaves b, c, d and then gives b, c, a, d.
void TStringList::Move(int from, int to) {
  if (from == to) return;
  CheckIndex(from);
  CheckIndex(to);
  Item it = std::move(items_[static_cast<std::size_t>(from)]);
  items_.erase(items_.begin() + from);
  items_.insert(items_.begin() + to, std::move(it));
}

// The entries come over together with the sort flag and the comparison they were ordered by, so no
// new sort is needed.
void TStringList::Assign(const TStringList& other) {
  if (this == &other) return;
  items_ = other.items_;
  sorted_ = other.sorted_;
  caseSensitive_ = other.caseSensitive_;
  duplicates_ = other.duplicates_;
  separator_ = other.separator_;
  delimiter_ = other.delimiter_;
  quote_ = other.quote_;
  strictDelimiter_ = other.strictDelimiter_;
}

// The one ordering used by sorting, Find and the name lookups. Equals does not use it.
int TStringList::CompareStrings(std::string_view a, std::string_view b) const {
  return caseSensitive_ ? gbk::Compare(a, b) : CompareText(a, b);
}

int TStringList::IndexOf(std::string_view s) const {
  if (sorted_) {
    int index;
    return Find(s, index) ? index : -1;
  }
  for (int i = 0; i < Count(); ++i)
    if (CompareStrings(items_[static_cast<std::size_t>(i)].s, s) == 0) return i;
  return -1;
}

int TStringList::IndexOfObjectIf(const std::function<bool(const std::any&)>& pred) const {
  for (int i = 0; i < Count(); ++i)
    if (pred(items_[static_cast<std::size_t>(i)].object)) return i;
  return -1;
}

bool TStringList::Find(std::string_view s, int& index) const {
  if (!sorted_) {
    for (int i = 0; i < Count(); ++i)
      if (CompareStrings(items_[static_cast<std::size_t>(i)].s, s) == 0) {
        index = i;
        return true;
      }
    index = Count();
    return false;
  }
  // Finds the first entry not less than s: entries before lo are less, those from hi on are not.
  // In a, c, c, e a search for c narrows hi to 2, then 1, then lifts lo to 1, the first c. A
  // search for d ends at 3, where it would be inserted.
  int lo = 0, hi = Count();
  while (lo < hi) {
    const int mid = lo + (hi - lo) / 2;
    if (CompareStrings(items_[static_cast<std::size_t>(mid)].s, s) < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  index = lo;
  return lo < Count() && CompareStrings(items_[static_cast<std::size_t>(lo)].s, s) == 0;
}

// Stable, so entries that compare equal, such as "A" and "a" without case sensitivity, keep their
// order.
void TStringList::SortItems() {
  std::stable_sort(items_.begin(), items_.end(),
                   [this](const Item& a, const Item& b) { return CompareStrings(a.s, b.s) < 0; });
}

// Orders the entries once and does not set the sorted flag, so later Adds still append.
void TStringList::Sort() { SortItems(); }

void TStringList::CustomSort(const std::function<int(const TStringList&, int, int)>& compare) {
  if (sorted_) throw EStringListError("Operation not allowed on sorted list");
  // Sort a permutation, since the comparison addresses entries by index.
  std::vector<int> order(items_.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
  // The entries stay in place until the order is settled, so compare sees an unchanged list, and
  // an exception from it leaves the list as it was. For c, a, b in plain order the permutation
  // becomes 1, 2, 0.
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return compare(*this, a, b) < 0; });
  std::vector<Item> sorted;
  sorted.reserve(items_.size());
  for (int i : order) sorted.push_back(std::move(items_[static_cast<std::size_t>(i)]));
  items_ = std::move(sorted);
}

void TStringList::SetSorted(bool sorted) {
  // Only switching on sorts; switching off keeps the present order. Duplicates already in the list
  // stay, as the rule is applied only when adding.
  if (sorted && !sorted_) SortItems();
  sorted_ = sorted;
}

void TStringList::SetCaseSensitive(bool on) {
  if (on == caseSensitive_) return;
  caseSensitive_ = on;
  // The old order may be wrong under the new comparison, and the binary search in Find would then
  // miss entries.
  if (sorted_) SortItems();
}

std::string TStringList::Names(int index) const {
  const std::string& s = Get(index);
  const std::size_t p = s.find(separator_);
  return p == std::string::npos ? std::string() : s.substr(0, p);
}

std::string TStringList::ValueFromIndex(int index) const {
  const std::string& s = Get(index);
  const std::size_t p = s.find(separator_);
  return p == std::string::npos ? std::string() : s.substr(p + 1);
}

// Searches straight through even on a sorted list, because whole entries are ordered, not names:
// "a!=1" sorts before "a=1" although the name "a" comes before "a!". Entries without a separator
// are passed over, so an empty name matches only an entry that begins with the separator.
int TStringList::IndexOfName(std::string_view name) const {
  for (int i = 0; i < Count(); ++i) {
    const std::string& s = items_[static_cast<std::size_t>(i)].s;
    const std::size_t p = s.find(separator_);
    if (p != std::string::npos && CompareStrings(std::string_view(s).substr(0, p), name) == 0) return i;
  }
  return -1;
}

std::string TStringList::Values(std::string_view name) const {
  const int i = IndexOfName(name);
  return i < 0 ? std::string() : ValueFromIndex(i);
}

// Only the first entry with the name is changed or deleted. The new entry takes the spelling of
// name given here: setting "a" to 2 turns "A=1" into "a=2" when case is ignored.
void TStringList::SetValue(std::string_view name, std::string_view value) {
  const int i = IndexOfName(name);
  if (value.empty()) {
    if (i >= 0) Delete(i);
    return;
  }
  std::string entry = std::string(name) + separator_ + std::string(value);
  if (i < 0) {
    Add(std::move(entry));
  } else if (sorted_) {
    // Keep the sorted order: take the entry out and put the new one in its place.
    Delete(i);
    // Put refuses a sorted list. The new entry starts with an empty object slot, while Put in the
    // other branch keeps the object.
    Add(std::move(entry));
  } else {
    Put(i, std::move(entry));
  }
}

std::string TStringList::Text() const {
  std::string r;
  for (const Item& it : items_) {
    r += it.s;
    r += "\r\n";
  }
  return r;
}

std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t e = i;
    while (e < text.size() && text[e] != '\r' && text[e] != '\n') ++e;
    lines.emplace_back(text.substr(i, e - i));
    // Taking a CR and then an LF in one pass makes CR LF a single line end, while LF CR counts as
    // two. "a", CR LF, LF, "b" gives "a", "" and "b".
    if (e < text.size() && text[e] == '\r') ++e;
    if (e < text.size() && text[e] == '\n') ++e;
    i = e;
  }
  return lines;
}

void TStringList::SetText(std::string_view text) {
  Clear();
  // Lines go through Add, so a sorted list orders them and applies its duplicate rule.
  for (std::string& line : SplitLines(text)) Add(std::move(line));
}

std::string TStringList::DelimitedText() const {
  // One empty entry would otherwise give an empty text, which reads back as no entries; an empty
  // pair of quotes keeps it. Two empty entries need no such care, since they give a lone
  // delimiter.
  if (Count() == 1 && items_[0].s.empty()) return std::string(2, quote_);
  std::string r;
  for (std::size_t k = 0; k < items_.size(); ++k) {
    const std::string& s = items_[k].s;
    if (k) r += delimiter_;
    bool quote = false;
    for (char c : s) {
      // With StrictDelimiter blanks do not split on reading, so they need no quotes, but NUL, CR
      // and LF are quoted in either mode.
      if (c == quote_ || c == delimiter_ || (!strictDelimiter_ && static_cast<unsigned char>(c) <= ' ') ||
          c == '\0' || c == '\r' || c == '\n') {
        quote = true;
        break;
      }
    }
    r += quote ? QuotedStr(s, quote_) : s;
  }
  return r;
}

// Each round reads one entry, then the blanks and at most one delimiter after it. Without
// StrictDelimiter the text a "b""c", d gives a, b"c and d; with it, a b,c gives "a b" and "c".
void TStringList::SetDelimitedText(std::string_view text) {
  Clear();
  std::size_t p = 0;
  const std::size_t n = text.size();
  auto skipBlanks = [&] {
    if (strictDelimiter_) return;
    while (p < n && IsBlankOrControl(text[p])) ++p;
  };
  skipBlanks();
  while (p < n) {
    std::string s;
    if (text[p] == quote_) {
      // A quoted part: up to the closing quote, a doubled quote stands for one.
      ++p;
      // Delimiters and blanks are plain content in here. A missing closing quote lets the entry
      // run to the end of the text.
      while (p < n) {
        if (text[p] == quote_) {
          if (p + 1 < n && text[p + 1] == quote_) {
            s += quote_;
            p += 2;
            continue;
          }
          ++p;
          break;
        }
        s += text[p++];
      }
    } else {
      const std::size_t start = p;
      // Blanks and control characters end an entry, except NUL, which would otherwise
      // never be passed.
      auto inEntry = [&](char c) { return c != delimiter_ && (strictDelimiter_ || !IsBlankOrControl(c)); };
      while (p < n && inEntry(text[p])) ++p;
      s.assign(text.substr(start, p - start));
    }
    Add(std::move(s));
    skipBlanks();
    if (p < n && text[p] == delimiter_) {
      ++p;
      // A delimiter at the very end stands before one more, empty entry, which the loop would not
      // reach: "a," gives "a" and "".
      if (p >= n) Add(std::string());
      skipBlanks();
    }
  }
}

std::string TStringList::CommaText() const {
  // A new list has the comma, the double quote and non-strict splitting by default, so this list's
  // own settings are neither used nor touched.
  TStringList copy;
  copy.items_ = items_;
  return copy.DelimitedText();
}

void TStringList::SetCommaText(std::string_view text) {
  // Copies the settings before they are overwritten below and puts them back on leaving, also when
  // Add raises for a duplicate.
  TScopeExit restore([this, d = delimiter_, q = quote_, strict = strictDelimiter_] {
    delimiter_ = d;
    quote_ = q;
    strictDelimiter_ = strict;
  });
  delimiter_ = ',';
  quote_ = '"';
  strictDelimiter_ = false;
  SetDelimitedText(text);
}

void TStringList::LoadFromFile(const std::string& fileName, TFileEnv& env) {
  TFileStream f(fileName, fm::OpenRead | fm::ShareDenyWrite, env);
  LoadFromStream(f);
}

void TStringList::SaveToFile(const std::string& fileName, TFileEnv& env) const {
  env.RemoveStaleTempsOf(fileName);
  env.ReplaceFile(fileName, gbk::Encode(Text()));
}

void TStringList::LoadFromStream(TStream& stream) {
  const std::int64_t size = stream.Size() - stream.Position();
  // Reads from the current position, not from the start. The old entries are cleared only in
  // SetText, after reading and decoding, so a failed read leaves the list unchanged.
  SetText(gbk::Decode(stream.ReadBytes(size < 0 ? 0 : size)));
}

void TStringList::SaveToStream(TStream& stream) const { stream.WriteBytes(gbk::Encode(Text())); }

std::vector<std::string> TStringList::StringVector() const {
  std::vector<std::string> r;
  r.reserve(items_.size());
  for (const Item& it : items_) r.push_back(it.s);
  return r;
}

// Compares exact bytes in order; case sensitivity, objects and the other settings play no part.
bool TStringList::Equals(const TStringList& other) const {
  if (Count() != other.Count()) return false;
  for (std::size_t i = 0; i < items_.size(); ++i)
    if (items_[i].s != other.items_[i].s) return false;
  return true;
}
