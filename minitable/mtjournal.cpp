/*
 * Keeps the old bytes of a table change in a side file: a 64-byte header, then entries made of a
 * 16-byte head and the saved bytes. The member header_ mirrors the header on disk, and its active
 * flag decides whether the entries count. Begin sets that flag, SaveBefore appends entries and End
 * clears it. SaveBefore reads the old bytes from the table file itself, so it has to run before
 * they are overwritten. Undo works from header_, filled either by the running change or by Open
 * from a journal left behind.
 */
#include "minitable/mtjournal.h"

#include "base/fileenv.h"

#include <unistd.h>

#include <cstring>

#include "base/stream.h"
#include "minitable/mterrors.h"
#include "minitable/mtfileset.h"

namespace {

constexpr char kMagic[4] = {'M', 'T', 'J', '1'};
constexpr int kEntryHead = 16;  // file id, length, position

std::int64_t GetI64(const std::uint8_t* p) {
  return static_cast<std::int64_t>(std::uint64_t(le::U32(p)) | (std::uint64_t(le::U32(p + 4)) << 32));
}

// Low word first; the shift works on the unsigned value, so -1 (no blob file) becomes two words of
// all one bits and GetI64 gives -1 again.
void PutI64(std::uint8_t* p, std::int64_t v) {
  le::PutU32(p, static_cast<std::uint32_t>(static_cast<std::uint64_t>(v)));
  le::PutU32(p + 4, static_cast<std::uint32_t>(static_cast<std::uint64_t>(v) >> 32));
}

}  // namespace

std::string TJournal::PathFor(const std::string& tablePath) { return ChangeFileExt(tablePath, ".mtj"); }

bool TJournal::IsHot(TFileEnv& env, const std::string& path) {
  std::string found = FindFileNoCase(path);
  if (found.empty()) return false;
  try {
    TMappedFile f;
    f.Open(env, found, false);
    std::uint8_t h[8];
    return f.Read(0, h, 8) == 8 && std::memcmp(h, kMagic, 4) == 0 && le::I32(h + 4) != 0;
  } catch (const std::exception&) {
    return true;  // a journal that cannot be read may hold a change
  }
}

// An active header is kept as read, so that Undo can follow; in every other case a fresh inactive
// header is written over the start of the file.
void TJournal::Open(TFileEnv& env, const std::string& path) {
  std::string found = FindFileNoCase(path);
  if (found.empty()) {
    file_.Create(env, path);
  } else {
    file_.Open(env, found, true);
  }
  header_ = THeader();
  std::uint8_t h[kHeaderSize];
  if (file_.Read(0, h, kHeaderSize) == kHeaderSize && std::memcmp(h, kMagic, 4) == 0) {
    header_.active = le::I32(h + 4) != 0;
    header_.indexesTouched = le::I32(h + 8) != 0;
    header_.entries = le::I32(h + 12);
    header_.end = GetI64(h + 16);
    header_.recordSize = GetI64(h + 24);
    header_.blobSize = GetI64(h + 32);
    for (int i = 0; i < 5; ++i) header_.state[i] = le::I32(h + 40 + 4 * i);
  } else if (file_.Size() > 0) {
    // Not a journal this engine wrote, or one cut short before its first change began.
    header_ = THeader();
  }
  if (!header_.active) {
    header_ = THeader();
    WriteHeader();
  }
}

void TJournal::Close() {
  if (!file_.IsOpen()) return;
  bool clean = !header_.active;
  // Path and environment are fetched while the file is still open, because the removal comes after
  // the close.
  std::string path = file_.Path();
  TFileEnv& env = file_.Env();
  file_.Close();
  if (clean) env.Remove(path);  // a journal left behind is read as clean
}

void TJournal::WriteHeader() {
  std::uint8_t h[kHeaderSize] = {};
  std::memcpy(h, kMagic, 4);
  le::PutI32(h + 4, header_.active ? 1 : 0);
  le::PutI32(h + 8, header_.indexesTouched ? 1 : 0);
  le::PutI32(h + 12, header_.entries);
  PutI64(h + 16, header_.end);
  PutI64(h + 24, header_.recordSize);
  PutI64(h + 32, header_.blobSize);
  for (int i = 0; i < 5; ++i) le::PutI32(h + 40 + 4 * i, header_.state[i]);
  file_.Write(0, h, kHeaderSize);
}

// The fresh header sets end back to 64 and entries to 0, so new entries overwrite those of an
// earlier, finished change.
void TJournal::Begin(std::int64_t recordSize, std::int64_t blobSize, const std::int32_t state[5]) {
  header_ = THeader();
  header_.recordSize = recordSize;
  header_.blobSize = blobSize;
  for (int i = 0; i < 5; ++i) header_.state[i] = state[i];
  header_.active = true;
  WriteHeader();
}

void TJournal::SaveBefore(int fileId, const TMappedFile& file, std::int64_t pos, std::int64_t length) {
  if (!header_.active) throw EMiniTbDBError(mtmsg::TableOps);  // a change outside an operation
  std::int64_t from = std::max<std::int64_t>(pos, 0);
  std::int64_t to = std::min(pos + length, file.Size());
  if (to <= from) return;  // only new bytes: the saved size cuts them off again
  // Bytes past the size the file had when the change began are cut off by that size.
  std::int64_t startSize = fileId == kRecordFile ? header_.recordSize : header_.blobSize;
  // With a start size of 1000 and a file grown to 1200, a write of 200 bytes at 900 saves only 900
  // to 999. A blob size of -1 saves nothing.
  to = std::min(to, startSize);
  if (to <= from) return;
  while (from < to) {
    // The entry head stores the length in 32 bits, so a long span is split: 2.5 GiB gives entries
    // of 1, 1 and 0.5 GiB.
    std::int64_t n = std::min<std::int64_t>(to - from, 1 << 30);
    std::vector<std::uint8_t> entry(static_cast<std::size_t>(kEntryHead + n));
    le::PutI32(entry.data(), fileId);
    le::PutI32(entry.data() + 4, static_cast<std::int32_t>(n));
    PutI64(entry.data() + 8, from);
    if (file.Read(from, entry.data() + kEntryHead, n) != n) throw EMiniTbDBError(mtmsg::TableOps);
    // The entry is complete in the file before the count covers it.
    file_.Write(header_.end, entry.data(), static_cast<std::int64_t>(entry.size()));
    header_.end += static_cast<std::int64_t>(entry.size());
    ++header_.entries;
    std::uint8_t counts[12];
    le::PutI32(counts, header_.entries);
    PutI64(counts + 4, header_.end);
    // One write covers the count at offset 12 and the end at 16, which are adjacent in the header.
    file_.Write(12, counts, 12);
    from += n;
  }
}

void TJournal::TouchIndexes() {
  if (header_.indexesTouched) return;
  if (!header_.active) throw EMiniTbDBError(mtmsg::TableOps);
  header_.indexesTouched = true;
  std::uint8_t flag[4];
  le::PutI32(flag, 1);
  file_.Write(8, flag, 4);
}

void TJournal::End() {
  if (!header_.active) return;
  header_.active = false;
  std::uint8_t zero[4] = {};
  file_.Write(4, zero, 4);
  // A journal that grew large for one change gives the room back.
  if (file_.Size() > (std::int64_t(4) << 20)) file_.Truncate(kHeaderSize);
  header_ = THeader();
}

// The first pass checks every entry before the second writes anything, so a damaged journal leaves
// both table files untouched. The journal stays active until End; the returned header gives the
// caller the saved state and the index flag.
TJournal::THeader TJournal::Undo(TMappedFile& record, TMappedFile* blob) {
  THeader h = header_;
  if (!h.active) return h;
  std::vector<std::int64_t> at;
  std::int64_t pos = kHeaderSize;
  for (std::int32_t i = 0; i < h.entries; ++i) {
    std::uint8_t e[kEntryHead];
    if (file_.Read(pos, e, kEntryHead) != kEntryHead) throw EMiniTbDBError(mtmsg::TableCorrupt);
    std::int32_t id = le::I32(e), n = le::I32(e + 4);
    std::int64_t where = GetI64(e + 8);
    if ((id != kRecordFile && id != kBlobFile) || (id == kBlobFile && !blob) || n < 0 || where < 0 ||
        pos + kEntryHead + n > file_.Size())
      throw EMiniTbDBError(mtmsg::TableCorrupt);
    at.push_back(pos);
    pos += kEntryHead + n;
  }
  // Newest first, so the oldest bytes win: if a byte went from A to B to C, B is put back and then
  // A.
  for (auto it = at.rbegin(); it != at.rend(); ++it) {
    std::uint8_t e[kEntryHead];
    file_.Read(*it, e, kEntryHead);
    std::int32_t id = le::I32(e), n = le::I32(e + 4);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(n));
    file_.Read(*it + kEntryHead, bytes.data(), n);
    TMappedFile& target = id == kRecordFile ? record : *blob;
    target.WriteUnobserved(GetI64(e + 8), bytes.data(), n);
  }
  if (record.Size() > h.recordSize) record.TruncateUnobserved(h.recordSize);
  if (blob && h.blobSize >= 0 && blob->Size() > h.blobSize) blob->TruncateUnobserved(h.blobSize);
  return h;
}
