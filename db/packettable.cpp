#include "db/packettable.h"

#include "db/packet.h"

using dsengine::EDSError;
using dsengine::Row;

namespace {
// Builds the engine table a packet's bytes describe: the fields and properties of its head,
// every stored row, each record as the chain of its versions, the change log, and the
// indexes the packet names. Engine failures leave through the caller's raiser.
class TPacketTableReader {
 public:
  explicit TPacketTableReader(const TEngineErrorRaiser& raise) : raise_(raise) {}

  std::shared_ptr<dsengine::Table> Read(const std::string& bytes) {
    if (LooksLikeBinaryPacket(bytes)) ReadBinaryRows(bytes);
    else ReadXmlRows(bytes);
    ChainVersions();
    OrderChanges();
    LoadRecords();
    LoadChangeLog();
    AddIndexes();
    t_->SetDataChanged(false);
    return t_;
  }

 private:
  // Takes a binary packet's rows as they are read: the unchanged records before the first
  // row of the change log go straight into the table (such a row is the only version of its
  // record); the others wait for the log. Texts come as the GBK bytes they are stored in.
  class TRowSink : public TPacketValueSink {
   public:
    explicit TRowSink(TPacketTableReader& reader) : reader_(reader) {}
    int Direct() const { return direct_; }
    void Begin(const TPacket& head) override {
      reader_.MakeTable(head);
      scratch_ = reader_.t_->BlankRow();
    }
    void Rows(std::size_t count) override { reader_.t_->ReserveRows(count); }
    void Row(std::size_t, const TPacketRowHead& head) override {
      Finish();
      const dsengine::Table& t = *reader_.t_;
      plain_ = straight_ && head.state == rsUnmodified && head.original == -1;
      straight_ = plain_;
      tag_ = head.tag;
      scratch_.data.assign(static_cast<std::size_t>(t.FixedSize()), 0);
      scratch_.blobs.assign(static_cast<std::size_t>(t.BlobCount()), std::string());
      open_ = true;
    }
    void Text(int field, std::string_view gbk) override {
      if (field < reader_.t_->FieldCount()) reader_.t_->SetText(scratch_, field, gbk);
    }
    void Value(int field, const Variant& value) override {
      if (field < reader_.t_->FieldCount()) reader_.t_->SetValue(scratch_, field, value);
    }
    // Each row is put together in the scratch row and then copied where the table keeps
    // its rows, at its exact size.
    void Finish() {
      if (!open_) return;
      dsengine::Row r{reader_.t_->Stored(scratch_), std::move(scratch_.blobs)};
      r.tag = tag_;
      if (plain_) {
        r.status = dsengine::usUnmodified;
        reader_.t_->LoadRow(std::move(r), false);
        ++direct_;
      } else {
        reader_.images_.push_back(std::move(r));
      }
      open_ = false;
    }

   private:
    TPacketTableReader& reader_;
    dsengine::Row scratch_;
    bool open_ = false, straight_ = true, plain_ = false;
    std::uint64_t tag_ = 0;
    int direct_ = 0;
  };

  template <class F>
  auto Engine(F&& f) const -> decltype(f()) {
    try {
      return f();
    } catch (const EDSError& e) {
      raise_(e);
      throw;  // a raiser that returns leaves the engine's error as it was
    }
  }

  // The table of the packet's fields and properties; the indexes wait for the rows.
  void MakeTable(const TPacket& head) {
    std::vector<dsengine::FieldDesc> descs;
    for (const auto& pf : head.fields) {
      dsengine::FieldDesc d;
      d.name = pf.name;
      d.type = pf.type;
      if (pf.type == ftBCD || pf.type == ftFMTBcd) {
        d.size = pf.precision;
        d.precision = pf.size;
      } else {
        d.size = pf.size;
      }
      d.attributes = pf.attributes;
      for (const auto& prm : pf.params) d.params.push_back({prm.name, prm.value});
      descs.push_back(std::move(d));
    }
    t_ = Engine([&] { return std::make_shared<dsengine::Table>(std::move(descs)); });
    for (const auto& prm : head.params) {
      if (prm.name == kPacketIndexParam) {
        if (!prm.value.IsEmptyOrNull())
          indexes_ = DecodePacketIndexes(prm.value.AsString(), static_cast<int>(head.fields.size()));
        continue;
      }
      t_->Params().push_back({prm.name, prm.value});
    }
  }

  void ReadBinaryRows(const std::string& bytes) {
    TRowSink sink(*this);
    p_ = ReadPacketStreamBinary(bytes, sink);
    sink.Finish();
    direct_ = sink.Direct();
    hasValues_.assign(p_.rows.size(), p_.fields.empty() ? 0 : 1);
  }

  void ReadXmlRows(const std::string& bytes) {
    p_ = ReadPacket(bytes);
    MakeTable(p_);
    images_.reserve(p_.rows.size());
    for (const auto& r : p_.rows) {
      dsengine::Row row = t_->BlankRow();
      for (int f = 0; f < t_->FieldCount() && f < static_cast<int>(r.values.size()); ++f)
        t_->SetValue(row, f, r.values[static_cast<std::size_t>(f)]);
      row.tag = r.tag;
      images_.push_back(std::move(row));
      hasValues_.push_back(r.values.empty() ? 0 : 1);
    }
  }

  // Each record is a chain of versions: a row without Original starts it.
  void ChainVersions() {
    const int n = static_cast<int>(p_.rows.size());
    recOf_.assign(static_cast<std::size_t>(n), -1);
    for (int i = 0; i < n; ++i) {
      const auto& r = p_.rows[static_cast<std::size_t>(i)];
      if (r.original < 0 || r.original >= i) {
        recOf_[static_cast<std::size_t>(i)] = static_cast<int>(starts_.size());
        starts_.push_back(i);
        last_.push_back(i);
      } else {
        const int rec = recOf_[static_cast<std::size_t>(r.original)];
        recOf_[static_cast<std::size_t>(i)] = rec;
        last_[static_cast<std::size_t>(rec)] = i;
      }
    }
  }

  // The change log in the order the changes were made, and the rows it keeps as the state
  // before a change (those are copied into the table; the others move).
  void OrderChanges() {
    const int n = static_cast<int>(p_.rows.size());
    order_ = p_.changeOrder;
    if (order_.empty()) {
      for (int i = 0; i < n; ++i) {
        if (p_.rows[static_cast<std::size_t>(i)].state & (rsInserted | rsModified | rsDeleted)) order_.push_back(i);
      }
    }
    kept_.assign(static_cast<std::size_t>(n), 0);
    for (int k : order_) {
      if (k < 0 || k >= n) continue;
      const std::uint8_t state = p_.rows[static_cast<std::size_t>(k)].state;
      if ((state & (rsDeleted | rsModified)) && !(state & rsInserted)) kept_[static_cast<std::size_t>(BeforeOf(k))] = 1;
    }
    // A version is changed only after the change that made it: undoing or saving the log
    // follows each record's changes in that order.
    std::vector<char> logged(static_cast<std::size_t>(n), 0), done(static_cast<std::size_t>(n), 0);
    for (int k : order_)
      if (k >= 0 && k < n) logged[static_cast<std::size_t>(k)] = 1;
    for (int k : order_) {
      if (k < 0 || k >= n) continue;
      const int from = BeforeOf(k);
      if (from != k && logged[static_cast<std::size_t>(from)] && !done[static_cast<std::size_t>(from)])
        throw EPacketError("数据包的修改记录把第 " + std::to_string(k + 1) + " 行的修改排在它所修改的第 " +
                           std::to_string(from + 1) + " 行之前");
      done[static_cast<std::size_t>(k)] = 1;
    }
  }

  int BeforeOf(int k) const {
    const auto& r = p_.rows[static_cast<std::size_t>(k)];
    return r.original >= 0 && r.original < k ? r.original : k;
  }
  dsengine::Row& Image(int packetRow) { return images_[static_cast<std::size_t>(packetRow - direct_)]; }
  dsengine::Row ImageOf(int packetRow) {
    return kept_[static_cast<std::size_t>(packetRow)] ? dsengine::Row(Image(packetRow)) : std::move(Image(packetRow));
  }

  // One table row per record: its last version, with the record's change state.
  void LoadRecords() {
    tableRowOf_.assign(starts_.size(), -1);
    for (std::size_t rec = 0; rec < starts_.size(); ++rec) {
      const int first = starts_[rec];
      if (first < direct_) {
        tableRowOf_[rec] = first;
        continue;
      }
      const int fin = last_[rec];
      const std::uint8_t firstState = p_.rows[static_cast<std::size_t>(first)].state;
      const auto& finRow = p_.rows[static_cast<std::size_t>(fin)];
      const bool deleted = (finRow.state & rsDeleted) != 0;
      dsengine::Row row =
          deleted && fin != first && !hasValues_[static_cast<std::size_t>(fin)] ? ImageOf(finRow.original) : ImageOf(fin);
      if (firstState & rsInserted) row.status = dsengine::usInserted;
      else if (deleted) row.status = dsengine::usDeleted;
      else if (fin != first) row.status = dsengine::usModified;
      else row.status = dsengine::usUnmodified;
      tableRowOf_[rec] = t_->LoadRow(std::move(row), deleted);
    }
  }

  void LoadChangeLog() {
    const int n = static_cast<int>(p_.rows.size());
    for (int k : order_) {
      if (k < 0 || k >= n) continue;
      const auto& r = p_.rows[static_cast<std::size_t>(k)];
      const int rec = recOf_[static_cast<std::size_t>(k)];
      dsengine::Table::Change c{dsengine::Table::Change::Modify, tableRowOf_[static_cast<std::size_t>(rec)],
                                t_->LiveCount(), nullptr};
      if (r.state & rsInserted) {
        c.kind = dsengine::Table::Change::Insert;
      } else if (r.state & rsDeleted) {
        c.kind = dsengine::Table::Change::Delete;
        c.before = std::make_unique<dsengine::Row>(Image(BeforeOf(k)));
        c.before->status = dsengine::usUnmodified;
      } else if (r.state & rsModified) {
        c.before = std::make_unique<dsengine::Row>(Image(BeforeOf(k)));
        const bool inserted = (p_.rows[static_cast<std::size_t>(starts_[static_cast<std::size_t>(rec)])].state & rsInserted) != 0;
        c.before->status = inserted ? dsengine::usInserted : dsengine::usUnmodified;
        if (r.original >= 0 && (p_.rows[static_cast<std::size_t>(r.original)].state & rsModified))
          c.before->status = dsengine::usModified;
      } else {
        continue;
      }
      t_->LoadChange(std::move(c));
    }
  }

  // Indexes are built over the rows as read; rows that break a unique index refuse the
  // packet with the engine's key violation.
  void AddIndexes() {
    for (auto& ix : indexes_) {
      dsengine::IndexDesc desc;
      desc.name = std::move(ix.name);
      desc.fields = std::move(ix.fields);
      desc.descending = std::move(ix.descending);
      desc.caseInsensitive = std::move(ix.caseInsensitive);
      desc.unique = ix.unique;
      desc.primary = ix.primary;
      Engine([&] { t_->AddIndex(std::move(desc), true); });
    }
  }

  const TEngineErrorRaiser& raise_;
  std::shared_ptr<dsengine::Table> t_;
  std::vector<TPacketIndex> indexes_;
  TPacket p_;  // with a binary packet: its rows' states and originals only
  std::vector<dsengine::Row> images_;  // of the stored rows from direct_ on
  int direct_ = 0;                     // rows already in the table, one record each
  std::vector<char> hasValues_;
  std::vector<int> recOf_, starts_, last_;  // per row its record; per record its first and last row
  std::vector<std::int32_t> order_;
  std::vector<char> kept_;
  std::vector<int> tableRowOf_;  // per record
};
}  // namespace

std::shared_ptr<dsengine::Table> ReadTablePacket(const std::string& bytes, const TEngineErrorRaiser& raise) {
  return TPacketTableReader(raise).Read(bytes);
}

// Writes the table as a packet, row by row: the rows' values are read from the table as
// each row is written, so nothing beyond the bytes in flight is held.
void WriteTablePacket(const dsengine::Table& t, bool xml, const TPacketSink& sink) {
  TPacket p;
  for (const auto& d : t.Fields()) {
    TPacketField pf;
    pf.name = d.name;
    pf.type = d.type;
    if (d.type == ftBCD || d.type == ftFMTBcd) {
      pf.size = d.precision;
      pf.precision = d.size;
    } else {
      pf.size = d.size;
    }
    pf.attributes = d.attributes & pfAllAttributes;
    for (const auto& prm : d.params) pf.params.push_back({prm.name, prm.value});
    p.fields.push_back(std::move(pf));
  }
  for (const auto& prm : t.Params()) p.params.push_back({prm.name, prm.value});
  // The named indexes go with the rows, so a unique index keeps holding once the table is
  // read back.
  std::vector<TPacketIndex> indexes;
  for (const auto& ix : t.NamedIndexes()) {
    const auto& d = ix->Desc();
    indexes.push_back({d.name, d.fields, d.descending, d.caseInsensitive, d.unique, d.primary});
  }
  if (!indexes.empty()) p.params.push_back({kPacketIndexParam, EncodePacketIndexes(indexes)});

  // The rows of the packet, each the version of a record it shows: a record without
  // changes is one row; a changed one its original (unless inserted) and a row per change.
  // The changes one by one, in the order they were made (one entry of the log may hold a
  // run of inserts).
  struct TStep {
    dsengine::Table::Change::Kind kind;
    int row;
    const Row* before;
  };
  std::vector<TStep> log;
  log.reserve(static_cast<std::size_t>(t.ChangeCount()));
  for (const auto& c : t.Log()) {
    if (c.kind == dsengine::Table::Change::Insert) {
      for (int k = 0; k < c.count; ++k) log.push_back({c.kind, c.row + k, nullptr});
    } else {
      log.push_back({c.kind, c.row, c.before.get()});
    }
  }
  std::vector<std::vector<int>> entriesOf(static_cast<std::size_t>(t.RowCount()));
  for (int i = 0; i < static_cast<int>(log.size()); ++i) entriesOf[static_cast<std::size_t>(log[i].row)].push_back(i);
  std::vector<std::int32_t> changeRow(log.size(), -1);
  std::vector<TPacketRowHead> heads;
  std::vector<const Row*> versions;
  auto add = [&](const Row& r, std::uint8_t state, std::int32_t original) {
    heads.push_back({state, original, r.tag});
    versions.push_back(&r);
  };
  auto emit = [&](int id) {
    const auto& entries = entriesOf[static_cast<std::size_t>(id)];
    if (entries.empty()) {
      add(t.RowAt(id), rsUnmodified, -1);
      return;
    }
    std::int32_t prev = -1;
    if (log[static_cast<std::size_t>(entries[0])].kind != dsengine::Table::Change::Insert) {
      prev = static_cast<std::int32_t>(heads.size());
      add(*log[static_cast<std::size_t>(entries[0])].before, rsOriginal, -1);
    }
    for (std::size_t j = 0; j < entries.size(); ++j) {
      const auto& c = log[static_cast<std::size_t>(entries[j])];
      const Row& after = j + 1 < entries.size() ? *log[static_cast<std::size_t>(entries[j + 1])].before : t.RowAt(id);
      std::int32_t here = static_cast<std::int32_t>(heads.size());
      switch (c.kind) {
        case dsengine::Table::Change::Insert: add(after, rsInserted, -1); break;
        case dsengine::Table::Change::Modify: add(after, rsModified, prev); break;
        case dsengine::Table::Change::Delete: add(*c.before, rsDeleted, prev); break;
      }
      prev = here;
      changeRow[static_cast<std::size_t>(entries[j])] = here;
    }
  };
  for (int id : t.DefaultOrder()) emit(id);
  for (int id : t.DeletedRows()) emit(id);
  for (auto r : changeRow) {
    if (r >= 0) p.changeOrder.push_back(r);
  }
  WritePacketStream(
      p, heads,
      [&](std::size_t i, std::vector<Variant>& values) {
        for (int f = 0; f < t.FieldCount(); ++f) values[static_cast<std::size_t>(f)] = t.GetExactValue(*versions[i], f);
      },
      xml ? TPacketFormat::Xml : TPacketFormat::Binary, sink);
}

// Saves the table straight to the file, a piece at a time; the old file stays until the
// new one is whole.
void SaveTablePacket(const dsengine::Table& t, const std::string& fileName, bool xml, TFileEnv& env) {
  TAtomicFileStream out(fileName, env);
  WriteTablePacket(t, xml, [&](std::string_view bytes) { out.Write(bytes.data(), static_cast<std::int64_t>(bytes.size())); });
  out.Commit();
}
