// How the engine changes a table and shares it: every change is one operation under the
// table's change lock with the undo journal; a change that fails, or that a process left
// unfinished, is undone; the table is checked when it opens; and a reader that shares the
// table with a writer takes up the writer's changes.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "base/fileenv.h"
#include "base/scopeguard.h"
#include "minitable/mtengine.h"
#include "minitable/mtfileset.h"
#include "minitable/mtshare.h"

// ---------------------------------------------------------------------------------------
// Operations

void TmtbDBEng::BeginChange() {
  if (broken_) throw Exception(mtmsg::TableCorrupt);
  if (readOnly_ || !journal_.IsOpen()) throw EMiniTbRecMgrError(mtmsg::MtdIO);
  if (journal_.Active()) throw EMiniTbDBError(mtmsg::TableOps);  // changes do not nest
  // A table open to nobody else needs no lock against other openers; in a batch the
  // lock is held already.
  if (LockPerChange()) LockChanges(structFd_, true);
  {
    TScopeFail unlock([this] {
      if (LockPerChange()) UnlockChanges(structFd_);
    });
    std::int32_t state[5];
    CurrentState(state);
    journal_.Begin(recFile_.Size(), blobFile_ ? blobFile_->File().Size() : -1, state);
  }
  opDirty_ = false;
  opCur_ = cur_;
}

void TmtbDBEng::FinishChange() {
  if (opDirty_) WriteIndexHeader();
  journal_.End();
  opDirty_ = false;
  if (LockPerChange()) UnlockChanges(structFd_);
}

void TmtbDBEng::BeginBatch() {
  if (!open_ || readOnly_ || !journal_.IsOpen()) throw EMiniTbRecMgrError(mtmsg::MtdIO);
  if (journal_.Active()) throw EMiniTbDBError(mtmsg::TableOps);  // not inside a change
  if (batchDepth_ == 0 && !soleOpener_) {
    LockChanges(structFd_, true);
    batchLocked_ = true;
  }
  ++batchDepth_;
}

void TmtbDBEng::EndBatch() noexcept {
  if (batchDepth_ == 0 || --batchDepth_ > 0) return;
  if (batchLocked_) {
    batchLocked_ = false;
    UnlockChanges(structFd_);
  }
}

void TmtbDBEng::CurrentState(std::int32_t state[5]) const {
  state[0] = static_cast<std::int32_t>(freeList_.size());
  state[1] = freeList_.empty() ? -1 : freeList_.front();
  state[2] = autoInc_;
  state[3] = changes_;
  state[4] = reserved_;
}

void TmtbDBEng::Touch() {
  if (faults_.write) faults_.write();
  if (recovering_) return;
  if (!journal_.Active()) throw EMiniTbDBError(mtmsg::TableOps);  // a write outside a change
  if (!opDirty_) MarkChanged();
}

void TmtbDBEng::MarkChanged() {
  // The first write of a change counts it and writes the counter, so that a reader sharing
  // the table sees that something changed even when the writer never finishes.
  if (opDirty_) return;
  opDirty_ = true;
  CountChange();
  WriteIndexHeader();
}

void TmtbDBEng::AbandonChange() noexcept {
  const TJournal::THeader& h = journal_.Header();
  if (!opDirty_ && !h.indexesTouched && h.entries == 0) {
    // Nothing was written: only the cursor needs to be sound again.
    try {
      journal_.End();
    } catch (...) {
      broken_ = true;
    }
    if (LockPerChange()) UnlockChanges(structFd_);
    RecoverCursor();
    return;
  }
  try {
    Rollback();
  } catch (...) {
    // The journal stays as it is: the next open undoes the change.
    broken_ = true;
    cur_ = -1;
  }
  opDirty_ = false;
  if (LockPerChange()) UnlockChanges(structFd_);
}

void TmtbDBEng::Rollback() {
  std::vector<std::uint8_t> image;
  if (opCur_ >= 0 && opCur_ < slotCount_) {
    image.assign(static_cast<std::size_t>(R_), 0);
    if (recFile_.Read(std::int64_t(opCur_) * R_, image.data(), R_) != R_ || image[0] == 0xFF) image.clear();
  }
  TJournal::THeader h = journal_.Undo(recFile_, blobFile_ ? &blobFile_->File() : nullptr);
  recovering_ = true;
  {
    TScopeExit recovered([this] { recovering_ = false; });
    RefreshRecordFile();
    int k = CurrentIndex();
    if (h.indexesTouched) {
      RebuildIndexes();
    } else {
      indexes_.CloseIndexes();
      if (indexes_.OpenIndexes(*env_, path_, indexCount_, version_, false, IndexObserver()) < 1)
        throw Exception(mtmsg::TableCorrupt);
    }
    indexes_.GetIndex(0).WriteTableState(h.state);
    autoInc_ = h.state[2];
    changes_ = h.state[3];
    reserved_ = h.state[4];
    TmtbRecMgr::LoadFreeList(h.state[0], h.state[1]);
    OpenBlobFile();
    indexes_.SetCurrentIndex(k < 0 ? 0 : k);
  }
  journal_.End();
  Reposition(image, !image.empty());
}

void TmtbDBEng::RebuildIndexes() {
  // Every index is derived from the records: the files start empty and take the key of
  // every live record.
  indexes_.CloseIndexes();
  const bool keyed = version_ >= 30;
  for (int j = 0; j < indexCount_; ++j) {
    std::string pages = MemberPath(ChangeFileExt(path_, IndexFileExt(j, 1)));
    std::string dir = MemberPath(ChangeFileExt(path_, IndexFileExt(j, 2)));
    if (keyed) {
      CreateIndexPageFile(*env_, pages, true);
      CreateIndexDirFile(*env_, dir, true);
    } else {
      CreateCompactIndexFiles(*env_, pages, dir, true);
    }
  }
  if (indexes_.OpenIndexes(*env_, path_, indexCount_, version_, false, IndexObserver()) < 1)
    throw Exception(mtmsg::TableCorrupt);
  std::vector<std::uint8_t> image(static_cast<std::size_t>(R_));
  std::uint8_t prefix[kKeyPrefixSize];
  for (std::int32_t n = 0; n < slotCount_; ++n) {
    std::uint8_t flag = 0xFF;
    recFile_.Read(std::int64_t(n) * R_, &flag, 1);
    if (flag == 0xFF) continue;
    ReadRecordFromFile(image.data(), n);
    for (int i = 0; i < indexCount_; ++i) {
      std::int32_t r;
      if (FindKey(i, image.data(), r)) throw Exception(mtmsg::TableCorrupt);
      BuildPrefix(i, image.data(), prefix);
      indexes_.GetIndex(i).InsertKey(n, prefix);
    }
  }
}

void TmtbDBEng::RecoverAtOpen(const std::string& recPath) {
  const std::string journalPath = TJournal::PathFor(path_);
  if (readOnly_) {
    // A reader needs the writer's lock to undo a change the writer left unfinished.
    LockChanges(structFd_, false);
    bool hot = TJournal::IsHot(*env_, journalPath);
    UnlockChanges(structFd_);
    if (!hot) return;
  }
  int lockFd = structFd_;
  if (readOnly_) {
    if (env_->Open(MemberPath(path_), true, lockFd) != 0) throw EFOpenError("Cannot open file \"" + path_ + "\" to undo an unfinished change");
  }
  struct Closer {
    TFileEnv& env;
    int fd, own;
    ~Closer() {
      UnlockChanges(fd);
      if (fd != own) env.Close(fd);
    }
  } closer{*env_, lockFd, structFd_};
  LockChanges(lockFd, true);
  TJournal journal;
  journal.Open(*env_, journalPath);
  if (!journal.Active()) {
    if (readOnly_) journal.Close();
    return;
  }
  // The journal's saved bytes go back into writable handles of the record and blob files;
  // indexes that the change had written are built anew.
  const bool wasReadOnly = readOnly_;
  readOnly_ = false;
  recovering_ = true;
  struct Restore {
    TmtbDBEng& e;
    bool readOnly;
    ~Restore() {
      e.recovering_ = false;
      e.readOnly_ = readOnly;
      e.indexes_.CloseIndexes();
      e.blobFile_.reset();
      e.CloseRecordFile();
    }
  } restore{*this, wasReadOnly};
  OpenRecordFile(recPath, RecordLengthFromStructure(), true);
  std::unique_ptr<TMappedFile> blob;
  if (hasBlobs_) {
    std::string blobPath = FindFileNoCase(ChangeFileExt(path_, ".blb"));
    if (blobPath.empty()) throw EBlobError(mtmsg::BlobInternal);
    blob = std::make_unique<TMappedFile>();
    blob->Open(*env_, blobPath, true);
  }
  TJournal::THeader h = journal.Undo(recFile_, blob.get());
  blob.reset();
  RefreshRecordFile();
  if (h.indexesTouched) {
    RebuildIndexes();
  } else if (indexes_.OpenIndexes(*env_, path_, indexCount_, version_, false) < 1) {
    throw Exception(mtmsg::TableCorrupt);
  }
  indexes_.GetIndex(0).WriteTableState(h.state);
  journal.End();
  journal.Close();
}

// ---------------------------------------------------------------------------------------
// Checks at open

void TmtbDBEng::VerifyStructure() {
  // Every index lists every live record once: as many keys as live slots, each naming a
  // distinct slot that holds a record. A damaged entry, leaf count or directory count
  // shows here instead of as records missing or listed twice.
  const std::int32_t live = LiveRecordCount();
  std::vector<bool> seen;
  for (int i = 0; i < indexCount_; ++i) {
    TIndex& ix = indexes_.GetIndex(i);
    if (ix.TotalCount() != live) throw EMiniTbDBError(mtmsg::TableCorrupt);
    seen.assign(static_cast<std::size_t>(slotCount_), false);
    bool bad = false;
    ix.ForEachEntry([&](std::int32_t rec) {
      if (rec < 0 || rec >= slotCount_ || seen[rec] || IsFreeListed(rec)) {
        bad = true;
        return false;
      }
      seen[rec] = true;
      return true;
    });
    if (bad) throw EMiniTbDBError(mtmsg::TableCorrupt);
  }
}

// ---------------------------------------------------------------------------------------
// Sharing the table with a writer

TmtbDBEng::TReadGuard::TReadGuard(TmtbDBEng& engine, bool check) : e_(engine) {
  if (!e_.othersWrite_ || e_.structFd_ < 0 || e_.readDepth_++ > 0) return;
  locked_ = true;
  TScopeFail unlock([this] {
    UnlockChanges(e_.structFd_);
    --e_.readDepth_;
    locked_ = false;
  });
  LockChanges(e_.structFd_, false);
  if (check) e_.TakeUpForeignChanges();
}

TmtbDBEng::TReadGuard::~TReadGuard() {
  if (!e_.othersWrite_ || e_.structFd_ < 0) return;
  if (locked_) {
    UnlockChanges(e_.structFd_);
    --e_.readDepth_;
    e_.landedAfter_ = false;
  } else if (e_.readDepth_ > 0) {
    --e_.readDepth_;
  }
}

void TmtbDBEng::TakeUpForeignChanges() {
  if (!open_ || indexes_.IndexCount() == 0) return;
  std::int32_t state[5];
  indexes_.GetIndex(0).ReadTableState(state);
  if (state[3] == changes_ && !broken_) return;
  if (TJournal::IsHot(*env_, TJournal::PathFor(path_))) {
    broken_ = true;  // a writer ended in the middle of a change; the next open undoes it
    throw Exception(mtmsg::TableCorrupt);
  }
  // The writer changed the table since this reader last looked: the files are taken up
  // again and the cursor finds its record (or the record after it) by its key.
  std::vector<std::uint8_t> image;
  if (cur_ != -1) image.assign(wb_[0], wb_[0] + R_);
  int k = CurrentIndex();
  indexes_.CloseIndexes();
  RefreshRecordFile();
  if (indexes_.OpenIndexes(*env_, path_, indexCount_, version_, true) < 1) throw Exception(mtmsg::TableCorrupt);
  indexes_.GetIndex(0).ReadTableState(state);
  autoInc_ = state[2];
  changes_ = state[3];
  reserved_ = state[4];
  TmtbRecMgr::LoadFreeList(state[0], state[1]);
  OpenBlobFile();
  indexes_.SetCurrentIndex(k < 0 ? 0 : k);
  broken_ = false;
  Reposition(image, !image.empty());
}

void TmtbDBEng::Reposition(const std::vector<std::uint8_t>& image, bool hadRecord) {
  // The range's edges are searched again from its limits, and the cursor stands on the
  // record with the key of image, or the next one in the range, or its last.
  int k = CurrentIndex();
  cur_ = -1;
  p0_ = pc_ = 1;
  n_ = indexes_.GetIndex(k).TotalCount();
  ApplyRangeStart();
  ApplyRangeEnd();
  bof_ = false;
  if (CheckRangeEmpty()) {
    SetNoRecord();
  } else if (!hadRecord) {
    GoFirst();
  } else {
    std::int32_t rec = SearchAt(k, image.data());
    if (rec == -1 || CompareRecords(k, image.data(), wb_[4], true) > 0) {
      rec = SearchAt(k, wb_[4]);
    } else if (CompareRecords(k, image.data(), wb_[3], true) < 0) {
      rec = SearchAt(k, wb_[3]);
    }
    cur_ = rec;
    bof_ = eof_ = false;
    LoadCurrentRecord();
    pc_ = CursorPos();
    landedAfter_ = CompareRecords(k, wb_[0], image.data(), true) > 0;
  }
  if (filterActive_) {
    filter_.Reset(slotCount_ + 1);
    BuildFilterList(true);
    SyncCurrent();
  }
}
