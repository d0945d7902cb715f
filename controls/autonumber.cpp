#include "controls/autonumber.h"

#include <algorithm>
#include <deque>
#include <map>
#include <unordered_map>

#include "base/exception.h"
#include "base/format.h"
#include "base/stream.h"
#include "base/textcodec.h"
#include "data/supplier.h"

namespace {

char FoldByte(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Keys are looked up without regard to letter case (ASCII letters; GBK trail bytes in the
// letter range fold alike on both sides, so equal texts stay equal).
std::string Folded(const std::string& s) {
  std::string out(s);
  for (char& c : out) c = FoldByte(c);
  return out;
}

std::string Trim(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return s.substr(b, e - b);
}

// The byte ranges [start, start + size) of the characters of GBK text.
std::vector<std::pair<std::size_t, std::size_t>> CharRanges(std::string_view bytes) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t n = gbk::CharSizeAt(bytes, i);
    if (i + n > bytes.size()) n = bytes.size() - i;
    out.push_back({i, n});
    i += n;
  }
  return out;
}

bool ValidGbk(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t n = 0;
    const char32_t cp = gbk::DecodeCharAt(bytes, i, n);
    if (cp >= 0xDC00 && cp <= 0xDCFF) return false;
    i += n;
  }
  return true;
}

}  // namespace

const std::vector<std::string>& NumBitKindNames() {
  static const std::vector<std::string> names = {"固定不动", "指定字符", "来源于字段", "自动编号"};
  return names;
}

TKXNumBitKind NumBitKindOfName(const std::string& text) {
  const auto& names = NumBitKindNames();
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == text) return static_cast<TKXNumBitKind>(i);
  throw Exception("无效类型 " + text);
}

TKXAutoNumber::TKXAutoNumber(TBaseSupplyer& supplier) : supplier_(supplier) {}

void TKXAutoNumber::Reset() {
  records_.clear();
  positions_.clear();
  counters_.clear();
  prepared_ = false;
}

void TKXAutoNumber::SetDataSet(TDataSet* dataSet) {
  Reset();
  fieldName_.clear();
  dataSet_ = dataSet;
}

void TKXAutoNumber::SetFieldName(const std::string& name) {
  Reset();
  fieldName_ = name;
}

void TKXAutoNumber::SetGroupFields(const std::string& text) {
  groupFields_.clear();
  if (text.empty()) return;
  std::size_t start = 0;
  while (true) {
    const std::size_t semi = text.find(';', start);
    groupFields_.push_back(Trim(text.substr(start, semi == std::string::npos ? std::string::npos : semi - start)));
    if (semi == std::string::npos) break;
    start = semi + 1;
  }
}

void TKXAutoNumber::SetStartValue(const std::string& text) {
  startValue_ = text;
  prepared_ = false;
}

void TKXAutoNumber::StartCounter() {
  const std::string start = gbk::Encode(startValue_);
  const std::size_t c = counters_.size();
  for (std::size_t i = 0; i < c; ++i) {
    // Right-aligned: counter position i takes character (len - c + i) of the start value.
    const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(start.size()) - static_cast<std::ptrdiff_t>(c - i);
    positions_[static_cast<std::size_t>(counters_[i])].Current = at >= 0 ? start[static_cast<std::size_t>(at)] : '0';
  }
  overflowed_ = false;
}

void TKXAutoNumber::StepCounter() {
  for (std::size_t k = counters_.size(); k-- > 0;) {
    char& d = positions_[static_cast<std::size_t>(counters_[k])].Current;
    if (static_cast<unsigned char>(d) + 1 <= '9') {
      d = static_cast<char>(d + 1);
      return;
    }
    d = '0';
  }
  // Every position wrapped. That is an overflow only when a further record of the group
  // needs a number (Prepare checks before it uses the counter); without counter
  // positions there is nothing to overflow.
  if (!counters_.empty()) overflowed_ = true;
}

std::string TKXAutoNumber::NewValueOf(TField& field, int record) {
  const std::size_t n = positions_.size();
  const std::string old = gbk::Encode(field.AsString());
  std::string value = old;
  if (value.size() < n) value.append(n - value.size(), ' ');
  const std::string fail =
      Format("第 %d 条记录的新编号会拆开一个汉字，不能进行自动编号", {record + 1});
  // A double-byte character of the old value is wholly kept or wholly replaced.
  for (const auto& [start, size] : CharRanges(value)) {
    if (size < 2 || start >= n) continue;
    bool kept = false, replaced = false;
    for (std::size_t i = start; i < start + size; ++i) {
      const bool keep = i >= n || positions_[i].Kind == nbkFixed;
      (keep ? kept : replaced) = true;
    }
    if (kept && replaced) throw Exception(fail);
  }
  for (std::size_t i = 0; i < n; ++i) {
    const TKXNumBitNode& p = positions_[i];
    switch (p.Kind) {
      case nbkSpecify:
        value[i] = p.Specify;
        break;
      case nbkField: {
        const std::string src = gbk::Encode(dataSet_->FieldByName(p.SourceField)->AsString());
        const std::size_t at = static_cast<std::size_t>(p.SourcePosition);
        if (p.SourcePosition < 1 || at > src.size()) {
          value[i] = ' ';
          break;
        }
        value[i] = src[at - 1];
        // A double-byte character of the source is copied whole, into consecutive
        // positions taking consecutive source positions.
        for (const auto& [start, size] : CharRanges(src)) {
          if (at - 1 < start || at - 1 >= start + size) continue;
          if (size < 2) break;
          const std::size_t first = i - (at - 1 - start);
          if (i < at - 1 - start || first + size > n) throw Exception(fail);
          for (std::size_t k = 0; k < size; ++k) {
            const TKXNumBitNode& q = positions_[first + k];
            if (q.Kind != nbkField || q.SourceField != p.SourceField ||
                q.SourcePosition != static_cast<std::int32_t>(start + k + 1))
              throw Exception(fail);
          }
          break;
        }
        break;
      }
      case nbkAutoNum:
        value[i] = p.Current;
        break;
      default:
        break;
    }
  }
  if (!ValidGbk(value)) throw Exception(fail);
  return value;
}

void TKXAutoNumber::Prepare() {
  if (!dataSet_) throw Exception("不存在自动编号的数据表");
  if (fieldName_.empty()) throw Exception("不存在自动编号的字段名称");
  if (positions_.empty()) throw Exception("不存在自动编号的设置信息");
  prepared_ = false;
  records_.clear();
  counters_.clear();
  for (std::size_t i = 0; i < positions_.size(); ++i)
    if (positions_[i].Kind == nbkAutoNum) counters_.push_back(static_cast<int>(i));
  StartCounter();
  TDataSet& ds = *dataSet_;
  TField& field = *ds.FieldByName(fieldName_);
  std::vector<TField*> groups;
  for (const std::string& g : groupFields_) groups.push_back(ds.FieldByName(g));
  std::vector<std::string> previous;
  bool first = true;
  ds.DisableControls();
  try {
    for (ds.First(); !ds.Eof(); ds.Next()) {
      std::vector<std::string> values;
      std::string group;
      for (TField* g : groups) {
        values.push_back(gbk::Encode(g->AsString()));
        group += values.back();
      }
      if (first || values != previous) StartCounter();
      first = false;
      previous = std::move(values);
      if (overflowed_) throw Exception("不能够进行自动编号，自动编号溢出");
      TRecord r;
      r.OldKey = group + gbk::Encode(field.AsString());
      r.NewKey = group + NewValueOf(field, static_cast<int>(records_.size()));
      r.Bookmark = ds.GetBookmark();
      records_.push_back(std::move(r));
      StepCounter();
      if (records_.size() % 50 == 0 && onProgress_) onProgress_(static_cast<int>(records_.size()));
    }
  } catch (...) {
    // A catch block, not a guard: enabling the controls again refreshes them and may fail.
    ds.EnableControls();
    records_.clear();
    throw;
  }
  ds.EnableControls();
  prepared_ = true;
}

std::string TKXAutoNumber::NewValue(int i) const {
  const std::string& key = records_.at(static_cast<std::size_t>(i)).NewKey;
  const std::size_t n = positions_.size();
  return gbk::Decode(key.size() > n ? key.substr(key.size() - n) : key);
}

void TKXAutoNumber::Write(TRecord& r, const std::string& key) {
  TDataSet& ds = *dataSet_;
  const std::size_t n = positions_.size();
  ds.GotoBookmark(r.Bookmark);
  ds.Edit();
  ds.FieldByName(fieldName_)->SetAsString(gbk::Decode(key.size() > n ? key.substr(key.size() - n) : key));
  ds.Post();
}

// The order the new values are written in: a record is written once no other record
// holds its new value as its old one; a cycle is broken by setting a record aside under a
// temporary value.
struct TKXAutoNumber::TReorder {
  explicit TReorder(TKXAutoNumber& owner) : a(owner), records(owner.records_), total(static_cast<int>(records.size())) {
    for (int i = 0; i < total; ++i) {
      records[i].State = 0;
      const std::string old = Folded(records[i].OldKey);
      waiting.emplace(old, i);
      ++held[old];
      wanting.emplace(Folded(records[i].NewKey), i);
    }
    waitingCount = total;
  }

  bool HeldBy(const std::string& key, int self) const {
    const std::string folded = Folded(key);
    auto it = held.find(folded);
    if (it != held.end() && it->second > 0) return true;
    auto t = temps.find(folded);
    return t != temps.end() && t->second != self;
  }

  // A record leaves the waiting list: when no other record holds its old key any more,
  // the records wanting that key may go.
  void Leave(int i, int newState) {
    TRecord& r = records[i];
    r.State = newState;
    const std::string old = Folded(r.OldKey);
    auto range = waiting.equal_range(old);
    for (auto it = range.first; it != range.second; ++it)
      if (it->second == i) {
        waiting.erase(it);
        break;
      }
    --waitingCount;
    if (--held[old] == 0) {
      auto wants = wanting.equal_range(old);
      for (auto it = wants.first; it != wants.second; ++it) ready.push_back(it->second);
    }
    if (waitingCount % 50 == 0 && a.onProgress_) a.onProgress_(waitingCount);
  }

  // Writes a waiting or set-aside record whose new value no waiting record holds.
  void TryWrite(int i) {
    TRecord& r = records[i];
    if (r.State == 2) return;
    if (r.State == 0 && r.OldKey == r.NewKey) {
      Leave(i, 2);
      return;
    }
    if (HeldBy(r.NewKey, i)) return;
    a.Write(r, r.NewKey);
    if (r.State == 0) {
      Leave(i, 2);
      return;
    }
    r.State = 2;
    for (auto t = temps.begin(); t != temps.end(); ++t)
      if (t->second == i) {
        auto wants = wanting.equal_range(t->first);
        for (auto w = wants.first; w != wants.second; ++w) ready.push_back(w->second);
        temps.erase(t);
        break;
      }
  }

  // A cycle remains: the first waiting record, with every waiting record of exactly the
  // same old key, is set aside under a temporary value.
  void SetAside() {
    const int firstIndex = waiting.begin()->second;
    const std::string old = records[firstIndex].OldKey;
    const std::size_t n = a.positions_.size();
    const std::string group = old.size() >= n ? old.substr(0, old.size() - n) : std::string();
    std::string temp(n, '!');
    // Counts the temporary value up like an odometer over the codes 33..126; false once
    // every combination was tried.
    auto bump = [&temp, n]() {
      for (std::size_t k = n; k-- > 0;) {
        if (temp[k] < '~') {
          ++temp[k];
          return true;
        }
        temp[k] = '!';
      }
      return false;
    };
    while (HeldBy(group + temp, -1))
      if (!bump()) throw Exception("不能够产生临时编号，无法进行编号重排");
    std::vector<int> moved;
    const auto same = waiting.equal_range(Folded(old));
    for (auto it = same.first; it != same.second; ++it)
      if (records[it->second].OldKey == old) moved.push_back(it->second);
    // The first is written with the temporary value; its bookmark is read again.
    TRecord& f = records[static_cast<std::size_t>(firstIndex)];
    a.Write(f, group + temp);
    f.Bookmark = a.dataSet_->GetBookmark();
    temps[Folded(group + temp)] = firstIndex;
    for (int i : moved) Leave(i, 1);
    for (int i : moved) ready.push_back(i);
  }

  void Run() {
    // One pass in the order of the old keys, then whatever each write frees.
    std::vector<int> order;
    order.reserve(waiting.size());
    for (const auto& [key, i] : waiting) order.push_back(i);
    for (int i : order) TryWrite(i);
    while (true) {
      while (!ready.empty()) {
        const int i = ready.front();
        ready.pop_front();
        TryWrite(i);
      }
      if (waitingCount == 0) break;
      SetAside();
    }
    // Set-aside records still waiting for their value (nothing holds it any more).
    for (int i = 0; i < total; ++i)
      if (records[i].State == 1) {
        a.Write(records[i], records[i].NewKey);
        records[i].State = 2;
      }
  }

  TKXAutoNumber& a;
  std::vector<TRecord>& records;
  const int total;
  // The waiting records by their old key (letter case ignored), how many wait on each
  // key, and who wants each key as its new value.
  std::multimap<std::string, int> waiting;
  std::unordered_map<std::string, int> held;
  std::unordered_multimap<std::string, int> wanting;
  std::deque<int> ready;
  int waitingCount = 0;
  // Temporary values of set-aside records, by folded key: no other record may take one
  // while it is held.
  std::unordered_map<std::string, int> temps;
};

void TKXAutoNumber::Apply() {
  if (!prepared_) return;
  TDataSet& ds = *dataSet_;
  TReorder reorder(*this);
  supplier_.StartTransaction();
  ds.DisableControls();
  try {
    reorder.Run();
    supplier_.Commit();
  } catch (...) {
    // A catch block, not a guard: cancelling, enabling the controls and the rollback may
    // each fail in their turn.
    if (ds.State() == dsEdit || ds.State() == dsInsert) ds.Cancel();
    ds.EnableControls();
    supplier_.Rollback();
    throw;
  }
  ds.EnableControls();
}

// ---- the settings file ----

void WriteAutoNumSettings(TStream& stream, const TAutoNumSettings& s) {
  WriteStreamString(stream, gbk::Encode(s.FieldName));
  WriteStreamString(stream, gbk::Encode(s.StartValue));
  stream.WriteI32(static_cast<std::int32_t>(s.Positions.size()));
  for (const TKXNumBitNode& p : s.Positions) {
    stream.WriteU8(static_cast<std::uint8_t>(p.Kind));
    stream.WriteU8(static_cast<std::uint8_t>(p.Specify));
    stream.WriteI32(p.SourcePosition);
    WriteStreamString(stream, gbk::Encode(p.SourceField));
  }
}

TAutoNumSettings ReadAutoNumSettings(TStream& stream, int maxPositions) {
  TAutoNumSettings s;
  s.FieldName = gbk::Decode(ReadStreamString(stream));
  s.StartValue = gbk::Decode(ReadStreamString(stream));
  const std::int32_t count = stream.ReadI32();
  if (count < 0) throw EReadError("自动编号文件的编码位个数无效");
  const int n = std::min(count, maxPositions);
  for (int i = 0; i < n; ++i) {
    TKXNumBitNode p;
    p.Kind = stream.ReadU8();
    if (p.Kind > nbkAutoNum) throw EReadError(Format("自动编号文件中第 %d 个编码位的类型无效", {i + 1}));
    p.Specify = static_cast<char>(stream.ReadU8());
    p.SourcePosition = stream.ReadI32();
    if (p.SourcePosition < 0) throw EReadError(Format("自动编号文件中第 %d 个编码位的来源位置无效", {i + 1}));
    p.SourceField = gbk::Decode(ReadStreamString(stream));
    s.Positions.push_back(std::move(p));
  }
  return s;
}

void CheckAutoNumPositions(const TDataSet& dataSet, const std::vector<TKXNumBitNode>& positions) {
  for (std::size_t i = 0; i < positions.size(); ++i) {
    const TKXNumBitNode& p = positions[i];
    if (p.Kind != nbkField) continue;
    const std::string where = Format("自动编号文件中第 %d 个编码位的来源字段 %s", {static_cast<int>(i + 1), p.SourceField});
    TField* f = dataSet.FindField(p.SourceField);
    if (!f || f->DataType() != ftString) throw Exception(where + " 不是数据集中的字符字段");
    if (p.SourcePosition < 1 || p.SourcePosition > f->Size())
      throw Exception(Format("%s 的位置 %d 超出字段长度 %d", {where, p.SourcePosition, f->Size()}));
  }
}
