/*
 * Keeps notes of the stored records deleted in a transaction and, when it commits, pairs each note
 * with at most one removed record, raising at the first pair whose rights were lacking.
 */
#include "data/rebuildrights.h"

#include "data/dicttypes.h"

void TRebuildRights::NoteDeleted(TRecord record) {
  record.WrittenAgain = false;
  records_.push_back(std::move(record));
}

int TRebuildRights::FindDeleted(const std::string& table, const std::vector<Variant>& key) const {
  for (std::size_t i = 0; i < records_.size(); ++i) {
    const TRecord& r = records_[i];
    if (!r.WrittenAgain && r.Table == table && VariantsEqual(r.Key, key)) return static_cast<int>(i);
  }
  return -1;
}

void TRebuildRights::JudgeDeletes(const std::vector<TRemovedRecord>& removed) const {
  std::vector<bool> taken(removed.size(), false);
  for (const TRecord& r : records_) {
    std::size_t i = 0;
    while (i < removed.size() && (taken[i] || removed[i].Table != r.Table || !VariantsEqual(removed[i].Key, r.Key))) ++i;
    if (i == removed.size()) continue;
    // With removed records 0 and 1 of one table and equal keys, the first note claims 0 and the
    // second goes on to 1.
    taken[i] = true;
    if (!r.DeleteRight) throw EKXError("没有删除“" + r.Title + "”记录的权限");
    if (!r.EditAllowed) throw EKXError("“" + r.Title + "”的记录不符合权限，不能删除");
  }
}
