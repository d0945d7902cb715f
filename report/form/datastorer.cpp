#include "report/form/datastorer.h"

#include <algorithm>
#include <climits>
#include <unordered_map>

#include "base/format.h"
#include "base/scopeguard.h"
#include "data/dbtree.h"
#include "data/personrecords.h"
#include "data/supplier.h"
#include "db/packet.h"

// ============================================================================ the copy class

void TStreamableClientDataSet::Post() {
  if (OnStoreBeforePost) OnStoreBeforePost(*this);
  TKXClientDataSet::Post();
  if (OnStoreAfterPost) OnStoreAfterPost(*this);
}

void TStreamableClientDataSet::InternalDelete() {
  TKXClientDataSet::InternalDelete();
  if (OnStoreAfterDelete) OnStoreAfterDelete(*this);
}

// ============================================================================ helpers

namespace {

std::vector<TField*> DataFields(const TDataSet* ds) {
  std::vector<TField*> out;
  if (!ds) return out;
  for (const auto& f : ds->Fields())
    if (f->FieldKind() == fk::fkData) out.push_back(f.get());
  return out;
}

// Defines the copy's fields after the data fields of layout (with the flag field for a
// detail copy) and creates it.
void BuildLayout(TKXCustomClientDataSet& copy, const std::vector<TField*>& layout, bool withFlag) {
  copy.FieldDefs().Clear();
  for (TField* f : layout) {
    TFieldDef& d = copy.FieldDefs().Add(f->FieldName(), f->DataType(), f->Size(), false);
    if (const auto* b = dynamic_cast<const TBCDField*>(f)) d.Precision = b->Precision();
  }
  if (withFlag) copy.FieldDefs().Add(kBlankFlagField, ftInteger, 0, false);
  copy.CreateDataSet();
}

// The k-th data field of the copy takes the text handler, origin and label of the k-th
// data field of the node's dataset, and the copy the node dataset's message boxes.
void ApplyNodeSettings(TDataSet& copy, TClientDS* node) {
  // the copy reports what it cannot raise where the node's dataset does
  if (node && node->DataSet() && !copy.GivenDialogs()) copy.SetDialogs(&node->DataSet()->Dialogs());
  const std::vector<TField*> from = DataFields(node ? node->DataSet() : nullptr);
  const std::vector<TField*> to = DataFields(&copy);
  for (std::size_t k = 0; k < from.size() && k < to.size(); ++k) {
    to[k]->OnGetText = from[k]->OnGetText;
    to[k]->SetOrigin(from[k]->Origin());
    to[k]->SetDisplayLabel(from[k]->DisplayLabel());
  }
}

// What a field object carries beyond the data, by position.
struct TFieldSettings {
  TFieldGetTextEvent onGetText;
  std::string origin, displayLabel;
  bool readOnly = false;
};

std::vector<TFieldSettings> SettingsOf(const TDataSet& ds) {
  std::vector<TFieldSettings> out;
  for (const auto& f : ds.Fields()) out.push_back({f->OnGetText, f->Origin(), f->DisplayLabel(), f->ReadOnly()});
  return out;
}

void ApplySettings(TDataSet& ds, const std::vector<TFieldSettings>& settings) {
  for (int k = 0; k < ds.FieldCount() && k < static_cast<int>(settings.size()); ++k) {
    TField* f = ds.Fields()[k];
    const TFieldSettings& s = settings[static_cast<std::size_t>(k)];
    f->OnGetText = s.onGetText;
    f->SetOrigin(s.origin);
    f->SetDisplayLabel(s.displayLabel);
    f->SetReadOnly(s.readOnly);
  }
}

void AppendBlankRow(TDataSet& ds) {
  ds.Append();
  try {
    ds.FieldByName(kBlankFlagField)->SetAsInteger(kBlankRowFlag);
    ds.Post();
  } catch (...) {
    // Cancel runs the dataset's events, which may raise: a catch block, not a guard.
    ds.Cancel();
    throw;
  }
}

// A copy's packet as the copy is: each record once, a changed record with the version it
// replaces (as it was loaded) and its present one, not every version in between. Saving
// an edited record again and again thus does not grow the stream, and the change each
// record holds, and the order in which the records were first changed, stay the same.
std::string CompactPacket(const std::string& bytes) {
  TPacket p = ReadPacket(bytes);
  const int n = static_cast<int>(p.rows.size());
  // Each record is a chain of versions: a row without an earlier original starts it.
  std::vector<int> recordOf(static_cast<std::size_t>(n), -1), first, last, versions;
  for (int i = 0; i < n; ++i) {
    const TPacketRow& r = p.rows[static_cast<std::size_t>(i)];
    if (r.original < 0 || r.original >= i) {
      recordOf[static_cast<std::size_t>(i)] = static_cast<int>(first.size());
      first.push_back(i);
      last.push_back(i);
      versions.push_back(1);
    } else {
      const auto rec = static_cast<std::size_t>(recordOf[static_cast<std::size_t>(r.original)]);
      recordOf[static_cast<std::size_t>(i)] = static_cast<int>(rec);
      last[rec] = i;
      ++versions[rec];
    }
  }
  bool fold = false;
  for (std::size_t rec = 0; rec < first.size(); ++rec) {
    const bool inserted = p.rows[static_cast<std::size_t>(first[rec])].state & rsInserted;
    fold = fold || versions[rec] > 2 || (inserted && versions[rec] > 1);
  }
  if (!fold) return bytes;
  std::vector<TPacketRow> rows;
  std::vector<std::int32_t> changeRow(first.size(), -1);
  for (std::size_t rec = 0; rec < first.size(); ++rec) {
    const TPacketRow& a = p.rows[static_cast<std::size_t>(first[rec])];
    const TPacketRow& z = p.rows[static_cast<std::size_t>(last[rec])];
    const bool deleted = (z.state & rsDeleted) != 0;
    // Every version kept is of the same record: it keeps the record's identity.
    const std::uint64_t tag = a.tag != 0 ? a.tag : z.tag;
    if (a.state & rsInserted) {
      if (deleted) continue;  // made and dropped again: no change at all
      changeRow[rec] = static_cast<std::int32_t>(rows.size());
      rows.push_back({z.values, rsInserted, -1, tag});
    } else if (first[rec] != last[rec]) {
      const auto original = static_cast<std::int32_t>(rows.size());
      rows.push_back({a.values, rsOriginal, -1, tag});
      changeRow[rec] = static_cast<std::int32_t>(rows.size());
      rows.push_back({z.values, deleted ? rsDeleted : rsModified, original, tag});
    } else {
      rows.push_back(a);
    }
  }
  // The records in the order of their first change.
  std::vector<std::int32_t> order = p.changeOrder;
  if (order.empty())
    for (int i = 0; i < n; ++i)
      if (p.rows[static_cast<std::size_t>(i)].state & (rsInserted | rsModified | rsDeleted)) order.push_back(i);
  std::vector<bool> seen(first.size(), false);
  p.changeOrder.clear();
  for (std::int32_t k : order) {
    if (k < 0 || k >= n) continue;
    const auto rec = static_cast<std::size_t>(recordOf[static_cast<std::size_t>(k)]);
    if (seen[rec] || changeRow[rec] < 0) continue;
    seen[rec] = true;
    p.changeOrder.push_back(changeRow[rec]);
  }
  p.rows = std::move(rows);
  return WritePacketBinary(p);
}

bool IsIntegerType(TFieldType t) { return t == ftInteger || t == ftSmallint || t == ftWord || t == ftLargeint; }

// ---------------------------------------------------------------- reading a stream
// A stream the store cannot take is refused in words the person reads (the start tells
// him why his file was set aside): no internal name, no value of the stream.

[[noreturn]] void Refuse(const std::string& why) { throw EDataStorerError(why); }

constexpr const char* kCutShort = "文件不完整（可能在写入或复制时被截断），或者已经损坏";
constexpr const char* kSettingsChanged = "（数据库的设置可能已经更改）";

std::string Damaged(const std::string& title) { return "文件中“" + title + "”的数据已经损坏"; }
std::string BlankRowDamaged(const std::string& title) { return "文件中“" + title + "”的新记录行已经损坏"; }

// A field as the person knows it: its label; empty when it has none but its internal name.
std::string LabelOf(const TField* f) {
  if (!f || f->DisplayLabel() == f->FieldName()) return {};
  return f->DisplayLabel();
}

// Types whose size is part of what the field holds.
bool Sized(TFieldType t) {
  switch (t) {
    case ftString: case ftFixedChar: case ftWideString: case ftGuid: case ftBytes: case ftVarBytes: case ftBCD:
    case ftFMTBcd:
      return true;
    default:
      return false;
  }
}

// The copy read has exactly the node's data fields, in the table's order, each of the same
// type and size, and a detail copy the integer flag field after them.
void CheckLayout(const TDataSet& copy, const std::vector<TField*>& table, bool detail, const std::string& title) {
  const std::vector<TField*> read = DataFields(&copy);
  auto find = [&](const std::vector<TField*>& in, const std::string& name) -> TField* {
    for (TField* f : in)
      if (SameText(f->FieldName(), name)) return f;
    return nullptr;
  };
  for (TField* t : table) {
    const std::string label = LabelOf(t);
    TField* c = find(read, t->FieldName());
    if (!c) Refuse("文件中“" + title + "”缺少" + (label.empty() ? "一项" : "“" + label + "”这一项") + kSettingsChanged);
    const std::string which = "文件中“" + title + (label.empty() ? "”有一项" : "”的“" + label + "”");
    if (c->DataType() != t->DataType()) Refuse(which + "与数据库中的类型不同" + kSettingsChanged);
    const auto* cb = dynamic_cast<const TBCDField*>(c);
    const auto* tb = dynamic_cast<const TBCDField*>(t);
    if (Sized(t->DataType()) && (c->Size() != t->Size() || (cb && tb && cb->Precision() != tb->Precision())))
      Refuse(which + "与数据库中的长度不同" + kSettingsChanged);
  }
  for (TField* c : read)
    if (!find(table, c->FieldName()) && !(detail && SameText(c->FieldName(), kBlankFlagField)))
      Refuse("文件中“" + title + "”有一项数据库中已经没有" + kSettingsChanged);
  if (detail) {
    TField* flag = read.empty() ? nullptr : read.back();
    if (!flag || !SameText(flag->FieldName(), kBlankFlagField) || !IsIntegerType(flag->DataType()))
      Refuse(BlankRowDamaged(title));
  }
  for (std::size_t k = 0; k < table.size(); ++k)
    if (k >= read.size() || !SameText(read[k]->FieldName(), table[k]->FieldName()))
      Refuse("文件中“" + title + "”各项的顺序与数据库中的不同" + kSettingsChanged);
}

bool AllNull(const std::vector<Variant>& values) {
  return std::all_of(values.begin(), values.end(), [](const Variant& v) { return CopyValue(v).IsNull(); });
}

// One record of a copy's packet: the row it was read with (none: added in the copy) and
// its row now (none: taken out).
struct TVersions {
  const TPacketRow* read = nullptr;
  const TPacketRow* now = nullptr;
};

std::vector<TVersions> VersionsOf(const TPacket& packet) {
  std::vector<TVersions> out;
  for (const TPacketRecord& rec : PacketRecords(packet)) {
    const TPacketRow& a = packet.rows[static_cast<std::size_t>(rec.First)];
    const TPacketRow& z = packet.rows[static_cast<std::size_t>(rec.Last)];
    out.push_back({(a.state & rsInserted) ? nullptr : &a, (z.state & rsDeleted) ? nullptr : &z});
  }
  return out;
}

// The values of the fields named in a row of the packet (a field it lacks: null).
std::vector<Variant> ValuesOf(const TPacket& packet, const TPacketRow& row, const std::vector<std::string>& fields) {
  std::vector<Variant> out;
  for (const std::string& name : fields) {
    Variant v = Variant::Null();
    for (std::size_t p = 0; p < packet.fields.size() && p < row.values.size(); ++p)
      if (SameText(packet.fields[p].name, name)) v = row.values[p];
    out.push_back(CopyValue(v));
  }
  return out;
}

// Exactly one record of a detail copy, the blank row, has the flag kBlankRowFlag; every
// other one has none.
void CheckBlankRow(const TPacket& packet, const std::string& title) {
  int blank = 0;
  for (const TVersions& v : VersionsOf(packet)) {
    if (!v.now) continue;
    const Variant flag = ValuesOf(packet, *v.now, {kBlankFlagField})[0];
    if (flag.IsNull()) continue;
    if (flag.Type() != VarType::Integer || flag.AsInteger() != kBlankRowFlag) Refuse(BlankRowDamaged(title));
    ++blank;
  }
  if (blank != 1) Refuse(BlankRowDamaged(title));
}


}  // namespace

// ============================================================================ routines of the unit

Variant CopyValue(const Variant& value) {
  if (value.IsEmptyOrNull() || (value.Type() == VarType::String && value.AsString().empty())) return Variant::Null();
  return value;
}

bool SameCopyValues(const std::vector<Variant>& a, const std::vector<Variant>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!VariantsEqual(CopyValue(a[i]), CopyValue(b[i]))) return false;
  return true;
}

void CopyRecords(TDataSet& source, TDataSet& dest, int count) {
  if (count == 0 || source.IsEmpty()) return;
  const TBookmark mark = source.GetBookmark();
  auto restore = [&] {
    if (!mark.empty() && source.BookmarkValid(mark)) source.GotoBookmark(mark);
  };
  try {
    if (count < 0) {
      source.First();
      if (source.Eof()) {
        restore();
        return;
      }
      count = INT_MAX;
    }
    std::vector<std::pair<TField*, TField*>> pairs;
    for (const auto& f : source.Fields())
      if (TField* d = dest.FindField(f->FieldName())) pairs.emplace_back(f.get(), d);
    // A copy is the same record: it keeps the record's identity.
    auto* from = dynamic_cast<TKXCustomClientDataSet*>(&source);
    auto* to = dynamic_cast<TKXCustomClientDataSet*>(&dest);
    for (int n = 0; n < count; ++n) {
      if (n > 0) {
        source.Next();
        if (source.Eof()) break;
      }
      dest.Append();
      try {
        for (auto& [s, d] : pairs) {
          d->SetReadOnly(false);
          d->SetAsVariant(s->AsVariant());
          d->SetReadOnly(s->ReadOnly());
        }
        if (from && to) to->SetPostTag(from->RecordTag());
        dest.Post();
      } catch (...) {
        // Cancel runs the dataset's events, which may raise: a catch block, not a guard.
        dest.Cancel();
        throw;
      }
    }
  } catch (...) {
    // Going back to the bookmark scrolls the dataset, which may raise.
    restore();
    throw;
  }
  restore();
}

void SaveDataSetToStream(TKXCustomClientDataSet& dataSet, TStream& stream) {
  const std::string packet = dataSet.GetData();
  if (packet.size() > static_cast<std::size_t>(INT32_MAX))
    throw EDataStorerError(Format("“%s”的数据太多，不能保存", {dataSet.Name()}));
  stream.WriteI32(static_cast<std::int32_t>(packet.size()));
  stream.WriteBytes(packet);
}

void LoadDataSetFromStream(TKXCustomClientDataSet& dataSet, TStream& stream) {
  const std::int32_t size = stream.ReadI32();
  if (size < 0 || size > stream.Remaining())
    Refuse(kCutShort);
  if (size == 0) {
    dataSet.Close();
    dataSet.Open();
    return;
  }
  dataSet.SetData(stream.ReadBytes(size));
  if (!dataSet.Active()) dataSet.Open();
  if (dataSet.FindField(kBlankFlagField)) dataSet.SetIndexFieldNames(kBlankFlagField);
}

// ============================================================================ the store

TDataStorer::TDataStorer() = default;

TDataStorer::~TDataStorer() { FreeCopies(); }

TKXCustomClientDataSet* TDataStorer::DataSets(int index) const {
  return titles_.at(static_cast<std::size_t>(index)).dataSet;
}

const std::string& TDataStorer::Titles(int index) const { return titles_.at(static_cast<std::size_t>(index)).title; }

int TDataStorer::IndexOfTitle(const std::string& title) const {
  for (int i = 0; i < Count(); ++i)
    if (titles_[static_cast<std::size_t>(i)].title == title) return i;
  return -1;
}

void TDataStorer::FreeCopies() {
  for (TCopy& c : titles_) {
    if (auto* s = dynamic_cast<TStreamableClientDataSet*>(c.dataSet)) {
      s->OnStoreBeforePost = nullptr;
      s->OnStoreAfterPost = nullptr;
      s->OnStoreAfterDelete = nullptr;
    }
  }
  titles_.clear();
  pendingDataSet_ = nullptr;
  // Freeing a copy clears it as its node's store dataset.
  owned_.clear();
  clientDS_ = nullptr;
}

void TDataStorer::Hook(TKXCustomClientDataSet* ds) {
  auto* s = dynamic_cast<TStreamableClientDataSet*>(ds);
  if (!s) return;
  s->OnStoreBeforePost = [this](TDataSet& d) { DataSetBeforePost(d); };
  s->OnStoreAfterPost = [this](TDataSet& d) { DataSetAfterPost(d); };
  s->OnStoreAfterDelete = [this](TDataSet& d) { DataSetAfterDelete(d); };
}

void TDataStorer::SetClientDS(TClientDS* root) {
  if (root == clientDS_) return;
  FreeCopies();
  if (!root) {
    loadMode_ = 0;
    return;
  }
  {
    TScopeFail drop([&] { FreeCopies(); });
    auto add = [&](TClientDS* node, bool detail) {
      TKXCustomClientDataSet* ds = nullptr;
      if (TDataSet* existing = node->StoreDataSet()) {
        ds = dynamic_cast<TKXCustomClientDataSet*>(existing);
        if (!ds) throw EDataStorerError(Format("节点“%s”的工作副本不是客户数据集", {node->AliasName()}));
      } else {
        auto copy = std::make_unique<TStreamableClientDataSet>();
        copy->SetName(node->AliasName());
        BuildLayout(*copy, DataFields(node->DataSet()), detail);
        ApplyNodeSettings(*copy, node);
        node->SetStoreDataSet(copy.get());
        ds = copy.get();
        owned_.push_back(std::move(copy));
      }
      titles_.push_back({node->AliasName(), ds, node, detail});
    };
    add(root, false);
    for (int i = 0; i < root->GetChildCount(); ++i) add(root->GetChild(i), true);
  }
  clientDS_ = root;
  for (TCopy& c : titles_) Hook(c.dataSet);
  loadMode_ = 0;
}

std::unique_ptr<TStreamableClientDataSet> TDataStorer::FreshCopy(const TCopy& copy) const {
  auto fresh = std::make_unique<TStreamableClientDataSet>();
  fresh->SetName(copy.title);
  std::vector<TField*> layout = DataFields(copy.dataSet);
  const bool hasFlag = copy.dataSet->FindField(kBlankFlagField) != nullptr;
  BuildLayout(*fresh, layout, copy.detail && !hasFlag);
  ApplyNodeSettings(*fresh, copy.node);
  return fresh;
}

// Puts the data of the fresh copies into the store's copies. The packets are made before
// anything is replaced; should a copy still fail, the ones replaced before it get their
// former data back.
void TDataStorer::PutData(const std::vector<std::unique_ptr<TStreamableClientDataSet>>& fresh, bool indexByFlag) {
  std::vector<std::string> packets;
  std::vector<std::vector<TFieldSettings>> settings;
  for (const auto& f : fresh) {
    packets.push_back(f->GetData());
    settings.push_back(SettingsOf(*f));
  }
  struct TFormer {
    std::string packet;
    std::vector<TFieldSettings> settings;
    bool active = false;
    std::string index;
  };
  std::vector<TFormer> former;
  for (TCopy& c : titles_) {
    TKXCustomClientDataSet& ds = *c.dataSet;
    if (ds.State() == dsEdit || ds.State() == dsInsert) ds.Cancel();
    former.push_back({ds.GetData(), SettingsOf(ds), ds.Active(), ds.IndexFieldNames()});
  }
  std::size_t done = 0;
  busy_ = true;
  TScopeExit idle([&] { busy_ = false; });
  // Every copy back as it was; each step keeps its own error to itself.
  TScopeFail giveBack([&] {
    for (std::size_t j = 0; j <= done && j < titles_.size(); ++j) {
      try {
        TKXCustomClientDataSet& ds = *titles_[j].dataSet;
        ds.SetData(former[j].packet);
        if (former[j].active && !ds.Active()) ds.Open();
        ApplySettings(ds, former[j].settings);
        ds.SetIndexFieldNames(former[j].index);
      } catch (...) {
        // the first error is the one reported
      }
    }
  });
  for (; done < titles_.size(); ++done) {
    TCopy& c = titles_[done];
    c.dataSet->SetData(packets[done]);
    if (!c.dataSet->Active()) c.dataSet->Open();
    ApplySettings(*c.dataSet, settings[done]);
    if (indexByFlag && c.dataSet->FindField(kBlankFlagField)) c.dataSet->SetIndexFieldNames(kBlankFlagField);
  }
}

std::vector<std::unique_ptr<TStreamableClientDataSet>> TDataStorer::ReadFromDatabase(std::uint8_t& mode) const {
  std::vector<std::unique_ptr<TStreamableClientDataSet>> fresh;
  for (const TCopy& c : titles_) fresh.push_back(FreshCopy(c));
  TDataSet* root = clientDS_->DataSet();
  mode = 2;
  if (root && root->Active() && !root->IsEmpty()) {
    CopyRecords(*root, *fresh[0], 1);
    mode = 1;
  }
  fresh[0]->MergeChangeLog();
  for (std::size_t a = 1; a < fresh.size(); ++a) {
    TDataSet* detail = titles_[a].node->DataSet();
    if (mode == 1 && detail && detail->Active()) CopyRecords(*detail, *fresh[a], -1);
    fresh[a]->MergeChangeLog();
    AppendBlankRow(*fresh[a]);
  }
  return fresh;
}

std::vector<std::string> TDataStorer::DatabasePackets() const {
  std::vector<std::string> packets;
  if (!clientDS_) return packets;
  std::uint8_t mode = 0;
  for (const auto& copy : ReadFromDatabase(mode)) packets.push_back(copy->GetData());
  return packets;
}

void TDataStorer::LoadFromDatabase() {
  if (!clientDS_) return;
  std::uint8_t mode = 0;
  std::vector<std::unique_ptr<TStreamableClientDataSet>> fresh = ReadFromDatabase(mode);
  if (OnLoading) OnLoading(*this);
  PutData(fresh, false);
  loadMode_ = mode;
  modified_ = false;
  writer_.clear();
  if (OnLoaded) OnLoaded(*this);
}

void TDataStorer::LoadFromStream(TStream& stream) {
  // The stream's own errors (it ends too soon) and the packets' are said in the store's
  // words: they reach the person.
  auto reading = [](const std::function<void()>& step, const std::string& why) {
    try {
      step();
    } catch (const EDataStorerError&) {
      throw;
    } catch (const std::exception&) {
      Refuse(why);
    }
  };
  std::int16_t version = 0;
  std::uint8_t mode = 0;
  bool modified = false;
  std::string description;
  reading([&] { version = stream.ReadI16(); }, kCutShort);
  if (version != kDataStorerVersion) Refuse("文件不是表单数据文件，或者文件开头已经损坏");
  reading([&] {
    mode = stream.ReadU8();
    modified = stream.ReadU8() != 0;
    description = ReadStreamString(stream);
  }, kCutShort);
  if (mode > 2) Refuse("文件开头已经损坏");
  std::vector<std::unique_ptr<TStreamableClientDataSet>> fresh;
  std::vector<TPacket> packets;
  for (std::size_t i = 0; i < titles_.size(); ++i) {
    const TCopy& c = titles_[i];
    std::string title;
    std::int32_t size = 0;
    reading([&] { title = ReadStreamString(stream); }, kCutShort);
    if (title != c.title)
      Refuse(Format("文件中第 %d 项数据应是“%s”，文件中的名称与它不符，文件可能已经损坏",
                    {static_cast<int>(i) + 1, c.title}));
    reading([&] { size = stream.ReadI32(); }, kCutShort);
    if (size < 0 || size > stream.Remaining()) Refuse(kCutShort);
    std::unique_ptr<TStreamableClientDataSet> copy;
    if (size == 0) {
      copy = FreshCopy(c);
      if (c.detail) AppendBlankRow(*copy);
      packets.push_back(ReadPacket(copy->GetData()));
    } else {
      const std::string bytes = stream.ReadBytes(size);
      copy = std::make_unique<TStreamableClientDataSet>();
      copy->SetName(c.title);
      reading([&] {
        packets.push_back(ReadPacket(bytes));
        copy->SetData(bytes);
        copy->Open();
      }, Damaged(c.title));
      CheckLayout(*copy, DataFields(c.node->DataSet()), c.detail, c.title);
      if (c.detail) CheckBlankRow(packets.back(), c.title);
      ApplyNodeSettings(*copy, c.node);
    }
    fresh.push_back(std::move(copy));
  }
  // After the copies, the writer (a stream of an earlier version ends with them).
  std::string writer;
  if (stream.Remaining() > 0) {
    reading([&] {
      if (stream.ReadI32() != kDataStorerWriterMark) Refuse(kCutShort);
      writer = ReadStreamString(stream);
    }, kCutShort);
    if (stream.Remaining() > 0) Refuse(kCutShort);
  }
  if (!titles_.empty()) {
    CheckPerson(packets);
    CheckIdentities(packets);
  }
  if (OnLoading) OnLoading(*this);
  PutData(fresh, true);
  loadMode_ = mode;
  modified_ = modified;
  description_ = description;
  writer_ = writer;
  if (OnLoaded) OnLoaded(*this);
}

void TDataStorer::CheckPerson(const std::vector<TPacket>& packets) const {
  // The person's record: at most one read from the tables, at most one now, and the one
  // read is the one now when both are there.
  const std::vector<TVersions> people = VersionsOf(packets[0]);
  const TVersions* read = nullptr;
  const TVersions* now = nullptr;
  for (const TVersions& v : people) {
    if (v.read && !read) read = &v;
    if (v.now && !now) now = &v;
  }
  const auto held = std::count_if(people.begin(), people.end(), [](const TVersions& v) { return v.read; });
  const auto live = std::count_if(people.begin(), people.end(), [](const TVersions& v) { return v.now; });
  if (held > 1 || live > 1 || (read && now && read != now))
    Refuse("文件中“" + titles_[0].title + "”有不止一个人员的记录，文件可能已经损坏");
  // The person read is on the form: nothing on it removes him (删除 removes him from the tables).
  if (read && !now) Refuse("文件中“" + titles_[0].title + "”的人员记录被标记为已删除，文件可能已经损坏");
  // The fields that name him: the key of his table, and those the lists link to.
  std::vector<std::string> names;
  try {
    names = SplitFieldNames(PersonKeyFields(*clientDS_));
  } catch (const Exception&) {
    // a tree without a dictionary: the links name him
  }
  for (std::size_t i = 1; i < titles_.size(); ++i)
    for (const std::string& f : titles_[i].node->MasterFieldList())
      if (std::none_of(names.begin(), names.end(), [&](const std::string& n) { return SameText(n, f); }))
        names.push_back(f);
  // His key may change only where the form lets him change it.
  if (read && now) {
    const std::vector<Variant> before = ValuesOf(packets[0], *read->read, names),
                               after = ValuesOf(packets[0], *now->now, names);
    for (std::size_t k = 0; k < names.size(); ++k) {
      if (SameCopyValues({before[k]}, {after[k]}) || (PersonKeyEditable && PersonKeyEditable(names[k]))) continue;
      TDataSet* table = clientDS_->DataSet();
      const std::string label = LabelOf(table ? table->FindField(names[k]) : nullptr);
      Refuse("文件中人员的" + (label.empty() ? std::string("编号") : "“" + label + "”") +
             "与读入时不同，而表单上不能修改它，文件可能已经损坏");
    }
  }
  // Every record of a list names him: as it was read, the person as read; as it is now,
  // the person as read or as he is now (a record typed in and not yet checked: nobody).
  for (std::size_t i = 1; i < titles_.size(); ++i) {
    const std::vector<std::string>& links = titles_[i].node->DetailFieldList();
    const std::vector<std::string>& masters = titles_[i].node->MasterFieldList();
    if (links.empty() || links.size() != masters.size()) continue;
    std::vector<Variant> personRead, personNow;
    if (read) personRead = ValuesOf(packets[0], *read->read, masters);
    if (now) personNow = ValuesOf(packets[0], *now->now, masters);
    for (const TVersions& v : VersionsOf(packets[i])) {
      bool his = true;
      if (v.read) his = read && SameCopyValues(ValuesOf(packets[i], *v.read, links), personRead);
      if (his && v.now) {
        const std::vector<Variant> values = ValuesOf(packets[i], *v.now, links);
        his = (!v.read && AllNull(values)) || (now && SameCopyValues(values, personNow)) ||
              (read && SameCopyValues(values, personRead));
      }
      if (!his) Refuse("文件中“" + titles_[i].title + "”有属于另一个人员的记录，文件可能已经损坏");
    }
  }
}

void TDataStorer::CheckIdentities(const std::vector<TPacket>& packets) const {
  struct TSeen {
    std::size_t list = 0;
    bool read = false, now = false;
  };
  std::unordered_map<std::uint64_t, TSeen> seen;
  for (std::size_t i = 0; i < packets.size() && i < titles_.size(); ++i) {
    const std::string damaged = "文件中“" + titles_[i].title + "”的记录标识与记录不符，文件可能已经损坏";
    for (const TPacketRecord& rec : PacketRecords(packets[i])) {
      const TPacketRow& a = packets[i].rows[static_cast<std::size_t>(rec.First)];
      const TPacketRow& z = packets[i].rows[static_cast<std::size_t>(rec.Last)];
      if (a.tag != 0 && z.tag != 0 && a.tag != z.tag) Refuse(damaged);
      const std::uint64_t tag = a.tag != 0 ? a.tag : z.tag;
      if (tag == 0) continue;
      const bool read = (a.state & rsInserted) == 0, now = (z.state & rsDeleted) == 0;
      const auto [it, first] = seen.emplace(tag, TSeen{i, read, now});
      if (first) continue;
      if (it->second.list != i)
        Refuse("文件中“" + titles_[it->second.list].title + "”的一条记录与“" + titles_[i].title +
               "”的一条记录标识相同，文件可能已经损坏");
      if ((read && it->second.read) || (now && it->second.now)) Refuse(damaged);
      it->second.read = it->second.read || read;
      it->second.now = it->second.now || now;
    }
  }
}

void TDataStorer::SaveToStream(TStream& stream) {
  // The packets first: making one posts a pending edit, which may change Modified.
  std::vector<std::string> packets;
  for (const TCopy& c : titles_) {
    packets.push_back(CompactPacket(c.dataSet->GetData()));
    if (packets.back().size() > static_cast<std::size_t>(INT32_MAX))
      throw EDataStorerError(Format("“%s”的数据太多，不能保存", {c.title}));
  }
  TMemoryStream out;
  out.WriteI16(kDataStorerVersion);
  out.WriteU8(loadMode_);
  out.WriteU8(modified_ ? 1 : 0);
  WriteStreamString(out, description_);
  for (std::size_t i = 0; i < titles_.size(); ++i) {
    WriteStreamString(out, titles_[i].title);
    out.WriteI32(static_cast<std::int32_t>(packets[i].size()));
    out.WriteBytes(packets[i]);
  }
  out.WriteI32(kDataStorerWriterMark);
  WriteStreamString(out, WriterName());
  stream.WriteBytes(out.Bytes());
}

TDataStorerHeader ReadDataStorerHeader(TStream& stream) {
  TDataStorerHeader h;
  try {
    if (stream.ReadI16() != kDataStorerVersion) Refuse("文件不是表单数据文件，或者文件开头已经损坏");
    h.LoadMode = stream.ReadU8();
    if (h.LoadMode > 2) Refuse("文件开头已经损坏");
    h.Modified = stream.ReadU8() != 0;
    ReadStreamString(stream);
    // Each copy: a title, then a packet of the size that follows it; the writer's mark
    // ends them, and the writer ends the stream.
    while (stream.Remaining() > 0) {
      const std::int32_t count = stream.ReadI32();
      if (count == kDataStorerWriterMark) {
        h.Writer = ReadStreamString(stream);
        h.HasWriter = true;
        if (stream.Remaining() > 0) Refuse(kCutShort);
        break;
      }
      if (count < 0 || count > stream.Remaining()) Refuse(kCutShort);
      stream.Seek(count, SeekOrigin::Current);
      const std::int32_t size = stream.ReadI32();
      if (size < 0 || size > stream.Remaining()) Refuse(kCutShort);
      stream.Seek(size, SeekOrigin::Current);
    }
  } catch (const EDataStorerError&) {
    throw;
  } catch (const std::exception&) {
    Refuse(kCutShort);
  }
  return h;
}

std::string TDataStorer::WriterName() const {
  if (!clientDS_) return {};
  try {
    return clientDS_->Supplier().UserName();
  } catch (const Exception&) {
    return {};  // a tree without a supplier: nobody is logged in
  }
}

void TDataStorer::PostAll() {
  for (TCopy& c : titles_)
    if (c.dataSet->Active()) c.dataSet->CheckBrowseMode();
}

void TDataStorer::ChangeCopies(const std::function<void(int index, TKXCustomClientDataSet& data)>& edit) {
  if (!clientDS_) return;
  PostAll();
  std::vector<std::unique_ptr<TStreamableClientDataSet>> fresh;
  for (std::size_t i = 0; i < titles_.size(); ++i) {
    const TCopy& c = titles_[i];
    // Without an index its records stand as the copy keeps them, and its packet keeps
    // them so: the copy, indexed by the blank row's flag again, shows them in that order.
    TKXClientDataSet data;
    data.SetData(c.dataSet->GetData());
    if (!data.Active()) data.Open();
    edit(static_cast<int>(i), data);
    data.CheckBrowseMode();
    auto copy = std::make_unique<TStreamableClientDataSet>();
    copy->SetName(c.title);
    copy->SetData(data.GetData());
    if (!copy->Active()) copy->Open();
    ApplyNodeSettings(*copy, c.node);
    // The fields keep what the copy's own had set of them.
    for (const auto& f : copy->Fields())
      if (const TField* former = c.dataSet->FindField(f->FieldName())) f->SetReadOnly(former->ReadOnly());
    fresh.push_back(std::move(copy));
  }
  if (OnLoading) OnLoading(*this);
  PutData(fresh, true);
  modified_ = true;
  if (OnLoaded) OnLoaded(*this);
}

void TDataStorer::EmptyAll() {
  for (TCopy& c : titles_) {
    TDataSet& ds = *c.dataSet;
    if (!ds.Active()) continue;
    ds.First();
    while (!ds.IsEmpty()) ds.Delete();
  }
}

// ============================================================================ hooks

void TDataStorer::DataSetBeforePost(TDataSet& ds) {
  pendingDataSet_ = nullptr;
  if (ds.State() != dsEdit || titles_.empty() || &ds == titles_[0].dataSet) return;
  TField* flag = ds.FindField(kBlankFlagField);
  if (!flag) return;
  pendingDataSet_ = &ds;
  pendingFlag_ = flag->IsNull() ? 0 : flag->AsInteger();
  flag->Clear();
}

void TDataStorer::DataSetAfterPost(TDataSet& ds) {
  if (busy_) return;
  modified_ = true;
  if (&ds != pendingDataSet_) {
    pendingDataSet_ = nullptr;
    return;
  }
  pendingDataSet_ = nullptr;
  if (pendingFlag_ != kBlankRowFlag) return;
  const int recNo = ds.RecNo();
  busy_ = true;
  try {
    AppendBlankRow(ds);
    if (OnBlankRowAppended) OnBlankRowAppended(*this, ds);
  } catch (...) {
    // Cancel and the move run the dataset's events, which may raise: a catch block.
    if (ds.State() == dsInsert) ds.Cancel();
    ds.SetRecNo(recNo);
    busy_ = false;
    throw;
  }
  ds.SetRecNo(recNo);
  busy_ = false;
}

void TDataStorer::DataSetAfterDelete(TDataSet&) {
  if (!busy_) modified_ = true;
}
