#include "report/form/datastorer.h"

#include <climits>

#include "base/format.h"
#include "base/scopeguard.h"
#include "data/dbtree.h"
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

}  // namespace

// ============================================================================ routines of the unit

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
    throw EDataStorerError(Format("DataStorer数据集“%s”的数据包过大", {dataSet.Name()}));
  stream.WriteI32(static_cast<std::int32_t>(packet.size()));
  stream.WriteBytes(packet);
}

void LoadDataSetFromStream(TKXCustomClientDataSet& dataSet, TStream& stream) {
  const std::int32_t size = stream.ReadI32();
  if (size < 0 || size > stream.Remaining())
    throw EDataStorerError(Format("DataStorer数据流中数据包的长度 %d 超出数据流", {size}));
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
  if (stream.ReadI16() != kDataStorerVersion) throw EDataStorerError("DataStorer串行化数据版本错误");
  const std::uint8_t mode = stream.ReadU8();
  if (mode > 2) throw EDataStorerError(Format("DataStorer数据流中的装入方式 %d 无效", {static_cast<int>(mode)}));
  const bool modified = stream.ReadU8() != 0;
  const std::string description = ReadStreamString(stream);
  std::vector<std::unique_ptr<TStreamableClientDataSet>> fresh;
  for (const TCopy& c : titles_) {
    const std::string title = ReadStreamString(stream);
    if (title != c.title) throw EDataStorerError("DataStorer读取的数据流中节点标题与主从数据库标题不符");
    const std::int32_t size = stream.ReadI32();
    if (size < 0 || size > stream.Remaining())
      throw EDataStorerError(Format("DataStorer数据流中节点“%s”的数据包长度 %d 超出数据流", {c.title, size}));
    std::unique_ptr<TStreamableClientDataSet> copy;
    if (size == 0) {
      copy = FreshCopy(c);
      if (c.detail) AppendBlankRow(*copy);
    } else {
      copy = std::make_unique<TStreamableClientDataSet>();
      copy->SetName(c.title);
      copy->SetData(stream.ReadBytes(size));
      copy->Open();
      const std::size_t nodeFields = DataFields(c.node->DataSet()).size();
      if (DataFields(copy.get()).size() < nodeFields + (c.detail ? 1 : 0))
        throw EDataStorerError(Format("DataStorer数据流中节点“%s”的字段少于数据库的字段", {c.title}));
      if (c.detail) {
        TField* flag = copy->FindField(kBlankFlagField);
        if (!flag || !IsIntegerType(flag->DataType()))
          throw EDataStorerError(Format("DataStorer数据流中节点“%s”没有整数字段 QVFLAGFIELD", {c.title}));
      }
      ApplyNodeSettings(*copy, c.node);
    }
    fresh.push_back(std::move(copy));
  }
  // Bytes after the copies that do not name the writer are ignored, as a stream of an
  // earlier version may hold them.
  std::string writer;
  try {
    if (stream.Remaining() >= 4 && stream.ReadI32() == kDataStorerWriterMark) writer = ReadStreamString(stream);
  } catch (const Exception&) {
    writer.clear();
  }
  if (OnLoading) OnLoading(*this);
  PutData(fresh, true);
  loadMode_ = mode;
  modified_ = modified;
  description_ = description;
  writer_ = writer;
  if (OnLoaded) OnLoaded(*this);
}

void TDataStorer::SaveToStream(TStream& stream) {
  // The packets first: making one posts a pending edit, which may change Modified.
  std::vector<std::string> packets;
  for (const TCopy& c : titles_) {
    packets.push_back(CompactPacket(c.dataSet->GetData()));
    if (packets.back().size() > static_cast<std::size_t>(INT32_MAX))
      throw EDataStorerError(Format("DataStorer数据集“%s”的数据包过大", {c.title}));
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
  if (stream.ReadI16() != kDataStorerVersion) throw EDataStorerError("DataStorer串行化数据版本错误");
  h.LoadMode = stream.ReadU8();
  if (h.LoadMode > 2) throw EDataStorerError(Format("DataStorer数据流中的装入方式 %d 无效", {static_cast<int>(h.LoadMode)}));
  h.Modified = stream.ReadU8() != 0;
  ReadStreamString(stream);
  // Each copy: a title, then a packet of the size that follows it; the writer's mark ends them.
  while (stream.Remaining() >= 4) {
    const std::int32_t count = stream.ReadI32();
    if (count == kDataStorerWriterMark) {
      try {
        h.Writer = ReadStreamString(stream);
        h.HasWriter = true;
      } catch (const Exception&) {
        h.Writer.clear();
      }
      break;
    }
    if (count < 0 || count > stream.Remaining()) break;
    stream.Seek(count, SeekOrigin::Current);
    if (stream.Remaining() < 4) break;
    const std::int32_t size = stream.ReadI32();
    if (size < 0 || size > stream.Remaining()) break;
    stream.Seek(size, SeekOrigin::Current);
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
