#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>
#include <thread>

#include "base/scopeguard.h"
#include "paradox/pdxfamilyfiles.h"
#include "paradox/pdxsession.h"
#include "paradox/pdxtable.h"

namespace {

// A table opened for looking only (no locks, read-only); null when it does not open.
std::unique_ptr<TPXTable> OpenToLook(TFileEnv& env, const std::string& dbPath) {
  auto t = std::make_unique<TPXTable>(env);
  try {
    if (t->OpenToRead(dbPath) != 0) return nullptr;
  } catch (const Exception&) {
    return nullptr;
  }
  return t;
}

// Whether some record of t holds, in its fields `fields`, the bytes of `values` (one value
// per field, in order). The cursor stays on that record.
bool FindRecordHolding(TPXTable& t, const std::vector<std::uint16_t>& fields, const std::vector<std::string>& values) {
  if (t.PrimaryIndex && !fields.empty()) {
    // Fields that lead the primary key are searched through the index.
    bool leading = true;
    std::string key;
    for (std::size_t i = 0; i < fields.size() && leading; ++i) {
      leading = fields[i] == i + 1 && static_cast<int>(i) < t.HeaderU16(pxh::KeyFieldCount);
      key += values[i];
    }
    if (leading) return t.SetToKey(0, reinterpret_cast<const std::uint8_t*>(key.data()), static_cast<int>(key.size())) == 0;
  }
  t.First();
  for (t.Next(); !t.Eof() && t.RecordsInBlock() > 0; t.Next()) {
    bool all = true;
    for (std::size_t i = 0; i < fields.size() && all; ++i) {
      if (fields[i] < 1 || fields[i] > t.Fields().size()) return false;
      const auto& f = t.Fields()[fields[i] - 1u];
      all = values[i].size() == f.Length && std::memcmp(t.CurrentRecord() + f.Offset, values[i].data(), f.Length) == 0;
    }
    if (all) return true;
  }
  return false;
}

// The detail record the cursor stands on, deleted (newKey null) or with newKey in fields.
PDXResult ChangeDetail(TPXTable& detail, const std::vector<std::uint16_t>& fields, const std::vector<std::string>* newKey) {
  if (!newKey) return detail.DeleteRecord();
  std::vector<std::uint8_t> rec(detail.CurrentRecord(), detail.CurrentRecord() + detail.RecordSize());
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const std::uint16_t n = fields[i];
    if (n < 1 || n > detail.Fields().size() || (*newKey)[i].size() != detail.Fields()[n - 1u].Length) return 120;
    std::memcpy(rec.data() + detail.Fields()[n - 1u].Offset, (*newKey)[i].data(), (*newKey)[i].size());
  }
  return detail.UpdateRecord(rec.data());
}

// Records appended to a table opened alone.
class TTableSink final : public IPDXRecordSink {
 public:
  explicit TTableSink(std::unique_ptr<TPXTable> table) : table_(std::move(table)) {}
  PDXResult Append(std::uint8_t* record, const std::vector<std::pair<int, std::string>>& blobs) override {
    const auto& fields = table_->Fields();
    for (const auto& [fieldNo, value] : blobs) {
      if (fieldNo < 1 || fieldNo > static_cast<int>(fields.size())) return 120;
      const auto& f = fields[static_cast<std::size_t>(fieldNo - 1)];
      std::memset(record + f.Offset, 0, f.Length);
      if (value.empty()) continue;
      if (PDXResult r = table_->PutBlob(fieldNo, record, value); r != 0) return r;
    }
    return table_->AppendRecord(record);
  }
  void Flush() override { table_->Flush(); }

 private:
  std::unique_ptr<TPXTable> table_;
};

}  // namespace

PDXResult TPXRelatedTables::FieldsOf(const std::string& dbPath, TPDXFieldList& fields) {
  TPXTable t(env_);
  PDXResult r = t.OpenToRead(dbPath);
  if (r != 0) return r;
  fields = t.Fields();
  t.Close();
  return 0;
}

bool TPXRelatedTables::HasRecords(const std::string& dbPath) {
  TPXTable t(env_);
  return t.OpenToRead(dbPath) == 0 && t.GetRecordCount() > 0;
}

std::optional<bool> TPXRelatedTables::AnyRecordHolds(const std::string& dbPath, const std::vector<std::uint16_t>& fields,
                                                     const std::vector<std::string>& values) {
  auto t = OpenToLook(env_, dbPath);
  if (!t) return std::nullopt;
  return FindRecordHolding(*t, fields, values);
}

PDXResult TPXRelatedTables::CascadeToDetail(const std::string& dbPath, const std::vector<std::uint16_t>& fields,
                                            const std::vector<std::string>& oldKey,
                                            const std::vector<std::string>* newKey, int attempts) {
  TPXTable detail(env_, database_);
  detail.NoLock = noLock_;
  detail.FileName = dbPath;
  if (!env_.IsRegularFile(detail.FileName)) return 0;  // a missing detail table: the link is dropped
  PDXResult r = detail.Open();
  if (r != 0) return r;
  std::minstd_rand wait(static_cast<unsigned>(std::random_device{}()));
  int failures = 0;
  std::uint64_t guard = std::uint64_t(detail.GetRecordCount()) + static_cast<std::uint64_t>(attempts) + 1;
  // Each attempt holds the detail table's mutex while it finds a detail record, locks it
  // and changes it, so no other user changes the details in between.
  TPDXLck* lock = (!detail.NoLock && detail.Database && detail.Database->Lock) ? detail.Database->Lock.get() : nullptr;
  const int entry = detail.LockInfo.Entry;
  while (guard-- > 0) {
    const bool held = !lock || lock->LockMutex(entry) == 0;
    r = held ? 0 : 60;
    if (held) {
      bool found = false;
      {
        // The mutex is let go however the attempt ends (letting go cannot fail the attempt).
        TScopeExit release([&] {
          if (lock) lock->UnlockMutex(entry);
        });
        found = FindRecordHolding(detail, fields, oldKey);
        if (found) r = detail.LockRecordAt(detail.GetPosition());
        if (found && r == 0) {
          r = ChangeDetail(detail, fields, newKey);
          detail.UnlockRecords(0, true);
        }
      }
      if (!found) break;
    }
    if (r == 0) {
      failures = 0;
      continue;
    }
    if (r == 120 || ++failures >= attempts) return r;
    std::this_thread::sleep_for(std::chrono::milliseconds(std::max<int>(60, static_cast<int>(wait() % 200) + 1)));
  }
  return 0;
}

void TPXRelatedTables::RemoveTable(const std::string& dbPath) {
  for (const auto& f : FamilyFiles(env_, dbPath)) env_.RemoveFile(f);
}

PDXResult TPXRelatedTables::MakeTableLike(const std::string& sourcePath, const std::string& dbPath,
                                          std::unique_ptr<IPDXRecordSink>& out) {
  PDXResult r = CreateEmptyCopy(sourcePath, dbPath, env_);
  if (r != 0) return r;
  auto t = std::make_unique<TPXTable>(env_);
  t->NoLock = true;
  t->Exclusive = true;
  t->FileName = dbPath;
  if ((r = t->Open()) != 0) return r;
  out = std::make_unique<TTableSink>(std::move(t));
  return 0;
}
