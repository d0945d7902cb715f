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

void TRebuildRights::JudgeDeletes() const {
  for (const TRecord& r : records_) {
    if (r.WrittenAgain) continue;
    if (!r.DeleteRight) throw EKXError("没有删除“" + r.Title + "”记录的权限");
    if (!r.EditAllowed) throw EKXError("“" + r.Title + "”的记录不符合权限，不能删除");
  }
}
