/*
 * Coordinates users of shared tables through one lock file, in two layers: byte locks, which the
 * kernel drops when a descriptor goes, show who is present, and records in the file say who has
 * which table open and which records locked. A caller opens the file, registers as a user to get a
 * slot, registers each table, and then locks or unlocks records in it. Slot and start time
 * together identify a user, so leftovers of a vanished one can be recognised and cleared. Table
 * data sits in chunks of 1024-byte blocks, found through a directory chunk and replaced by a
 * larger copy when full.
 */
#include "paradox/pdxlocks.h"

#include "base/fileenv.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <ctime>
#include <random>
#include <thread>

#include "base/exception.h"
#include "base/format.h"
#include "base/stream.h"
#include "paradox/pdxvalues.h"

namespace {

constexpr int kBlock = 1024;
constexpr int kChunkHead = 24;
constexpr int kDirEntry = 34;
constexpr int kTableEntry = 16;
constexpr int kUsers = 300;
constexpr std::int64_t kMutexBase = 6144;
constexpr std::int64_t kPresenceByte = 4;  // read-locked by every opener while the file is open

// Slots count from 1, so slot 1 starts at 144 and slot 300 at 6124; with 20 bytes each, the last
// one ends right where the mutex bytes begin at 6144.
std::int64_t SlotOffset(int slot) { return 124 + 20 * static_cast<std::int64_t>(slot); }

std::int32_t MillisecondsSinceMidnight() {
  auto now = std::chrono::system_clock::now();
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&t, &local);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  return static_cast<std::int32_t>(((local.tm_hour * 60 + local.tm_min) * 60 + local.tm_sec) * 1000 + ms);
}

std::string SystemUserName() {
  char buf[256];
  struct passwd pw, *res = nullptr;
  if (getpwuid_r(geteuid(), &pw, buf, sizeof buf, &res) == 0 && res && res->pw_name && *res->pw_name) {
    std::string n = res->pw_name;
    if (n.size() > 14) n.resize(14);
    return n;
  }
  return "UNKNOWN";
}

[[noreturn]] void Damaged(const std::string& path, const std::string& what) {
  throw PDXError(ExtractFileName(path) + ": damaged lock file: " + what);
}

}  // namespace

int TPDXLck::Chunk::Owner() const { return le::U16(Data.data()); }
int TPDXLck::Chunk::Blocks() const { return le::U16(Data.data() + 2); }
int TPDXLck::Chunk::Replaced() const { return le::U16(Data.data() + 4); }
int TPDXLck::Chunk::Count() const { return le::U16(Data.data() + 6); }
// Entries take 16 bytes, 64 to a block, and two places are given up for the 24-byte header: one
// block holds 62, two hold 126.
int TPDXLck::Chunk::Capacity() const { return 64 * Blocks() - 2; }

TPDXLck::TPDXLck(std::string path, TFileEnv& env) : path_(std::move(path)), env_(env) {}

TPDXLck::~TPDXLck() {
  try {
    Close();
  } catch (...) {
    // a destructor cannot report; the file's locks go with its descriptor
  }
}

// Sets or drops a lock on one byte, leaving errno for the caller on failure. These locks belong to
// the open file description, not the process, so two TPDXLck objects in one process exclude each
// other too; l_pid has to be 0 for them.
bool TPDXLck::SetLock(std::int64_t offset, short type, bool wait) {
  struct flock fl{};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = offset;
  fl.l_len = 1;
  fl.l_pid = 0;
  for (;;) {
    if (fcntl(fd_, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) == 0) return true;
    if (errno == EINTR) continue;
    return false;
  }
}

void TPDXLck::CreateLockFile(const std::string& path, TFileEnv& env) {
  std::string image(8 * kBlock, '\0');
  le::PutU16(image.data(), 1);
  le::PutU16(image.data() + 2, 7);
  le::PutU16(image.data() + 7168 + 2, 1);
  // Put in place whole, so that no one ever sees half a file; one that appeared meanwhile
  // is used as it is.
  env.CreateNewFile(path, image);
}

PDXResult TPDXLck::Open() {
  if (fd_ >= 0) return 0;
  // A round can lose a race with a last user deleting the file, either before the open or between
  // open and lock; the limit turns endless retries into an error.
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (!env_.FileExists(path_)) CreateLockFile(path_, env_);
    int fd = -1;
    if (int err = env_.Open(path_, true, fd)) {
      if (err == ENOENT) continue;  // deleted by its last user in between
      throw EFOpenError("Cannot open file \"" + path_ + "\". " + std::strerror(err));
    }
    fd_ = fd;
    // The presence lock keeps the last user from deleting the file under us; a file that
    // was deleted before we got it is left for a fresh one.
    if (!SetLock(kPresenceByte, F_RDLCK, true)) {
      int err = errno;
      env_.Close(fd_);
      fd_ = -1;
      throw EFOpenError("Cannot lock file \"" + path_ + "\". " + std::strerror(err));
    }
    struct stat fst{};
    if (fstat(fd_, &fst) == 0 && fst.st_nlink > 0) {
      std::uint8_t head[4];
      ReadAt(0, head, 4);
      dirStart_ = le::U16(head + 2);
      return 0;
    }
    env_.Close(fd_);
    fd_ = -1;
  }
  throw EFOpenError("Cannot open file \"" + path_ + "\"");
}

// Claiming the presence byte converts this object's own read lock into a write lock, which fails
// while another opener still has its read lock. The slot record needs no clean-up, because without
// its lock byte it counts as dead.
void TPDXLck::Close() {
  if (fd_ < 0) return;
  // Delete the file only when no one else holds it open; the deletion happens while the
  // whole-file claim is held, so a new opener sees the file gone and makes a fresh one.
  if (SetLock(kPresenceByte, F_WRLCK, false)) env_.Remove(path_);
  env_.Close(fd_);
  fd_ = -1;
  slot_ = 0;
}

void TPDXLck::ReadAt(std::int64_t off, void* buf, std::size_t n) {
  if (fileio::ReadFully(fd_, buf, static_cast<std::int64_t>(n), off) != static_cast<std::int64_t>(n))
    throw EReadError("Read error on \"" + path_ + "\"");
}

void TPDXLck::WriteAt(std::int64_t off, const void* buf, std::size_t n) {
  if (int err = env_.WriteAt(fd_, off, std::string_view(static_cast<const char*>(buf), n)))
    throw EWriteError("Write error on \"" + path_ + "\". " + std::strerror(err));
}

int TPDXLck::FileBlocks() {
  struct stat st{};
  if (fstat(fd_, &st) != 0) throw EReadError("Cannot read \"" + path_ + "\"");
  return static_cast<int>(std::min<std::int64_t>(st.st_size / kBlock, 65535));
}

// Takes the first slot whose last byte can be locked and keeps that lock as the sign of life
// IsUserAlive looks for. 102 means that the file is not open or that no slot could be locked.
PDXResult TPDXLck::RegisterUser(const std::string& name) {
  if (fd_ < 0) return 102;
  std::string user = name.empty() ? SystemUserName() : name;
  if (user.size() > 14) user.resize(14);
  for (int i = 1; i <= kUsers; ++i) {
    if (!SetLock(SlotOffset(i) + 19, F_WRLCK, false)) continue;
    slot_ = i;
    time_ = MillisecondsSinceMidnight();
    std::uint8_t rec[20] = {};
    // The name has at most 14 bytes and rec is zeroed, so byte 14 stays zero and the time follows
    // at 15.
    std::memcpy(rec, user.data(), user.size());
    le::PutI32(rec + 15, time_);
    WriteAt(SlotOffset(i), rec, 20);
    return 0;
  }
  return 102;
}

// holderSlot_ is set when a table or record is refused with 201 to 204, so this names the user
// behind the latest refusal.
std::string TPDXLck::GetHolderName() {
  if (holderSlot_ == 0 || fd_ < 0) return {};
  char name[16] = {};
  ReadAt(SlotOffset(holderSlot_), name, 15);
  return std::string(name, strnlen(name, 15));
}

// A slot number alone is not enough, since slots are reused. Another user counts as alive when the
// slot's lock byte is held and the time stored there is the one asked about: an entry with slot 5
// and time 1000 is dead once slot 5 belongs to a user with time 2000.
bool TPDXLck::IsUserAlive(int slot, std::int32_t time) {
  if (slot < 1 || slot > kUsers) return false;
  // A lock query does not report locks held through the same open file, so the own slot would look
  // free.
  if (slot == slot_) return time == time_;
  struct flock fl{};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = SlotOffset(slot) + 19;
  fl.l_len = 1;
  if (fcntl(fd_, F_OFD_GETLK, &fl) != 0) return true;  // cannot tell: treat as alive
  if (fl.l_type == F_UNLCK) return false;
  std::uint8_t t[4];
  ReadAt(SlotOffset(slot) + 15, t, 4);
  return le::I32(t) == time;
}

// Counts nested calls per mutex, so a method here can take a mutex its caller already holds; only
// the outermost call touches the file. Returns 100 once the sleeps add up to MutexTimeoutMs.
PDXResult TPDXLck::LockMutex(int e) {
  if (int& depth = mutexDepth_[e]; depth > 0) {
    ++depth;
    return 0;
  }
  std::mt19937 rnd(static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()));
  std::uniform_int_distribution<int> dist(1, 200);
  int slept = 0;
  while (!SetLock(kMutexBase + e, F_WRLCK, false)) {
    if (slept >= MutexTimeoutMs) return 100;
    int ms = std::max(dist(rnd), 60);
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    slept += ms;
  }
  mutexDepth_[e] = 1;
  return 0;
}

PDXResult TPDXLck::UnlockMutex(int e) {
  auto it = mutexDepth_.find(e);
  if (it != mutexDepth_.end() && it->second > 1) {
    --it->second;
    return 0;
  }
  if (it != mutexDepth_.end()) mutexDepth_.erase(it);
  return SetLock(kMutexBase + e, F_UNLCK, false) ? 0 : 101;
}

namespace {
// Holds a mutex byte for a scope.
class MutexHold {
 public:
  MutexHold(TPDXLck& l, int e) : l_(l), e_(e) { code_ = l_.LockMutex(e); }
  ~MutexHold() {
    if (code_ == 0) l_.UnlockMutex(e_);
  }
  PDXResult Code() const { return code_; }

 private:
  TPDXLck& l_;
  int e_;
  PDXResult code_;
};
}  // namespace

TPDXLck::Chunk TPDXLck::ReadChunk(int block) {
  int fileBlocks = FileBlocks();
  if (block < 1 || block >= fileBlocks) Damaged(path_, "chunk block " + std::to_string(block) + " is outside the file");
  Chunk c;
  c.Block = block;
  c.Data.resize(kChunkHead);
  ReadAt(std::int64_t(block) * kBlock, c.Data.data(), kChunkHead);
  int blocks = c.Blocks();
  if (blocks < 1 || block + blocks > fileBlocks) Damaged(path_, "chunk at block " + std::to_string(block) + " has a bad size");
  c.Data.resize(std::size_t(blocks) * kBlock);
  ReadAt(std::int64_t(block) * kBlock, c.Data.data(), c.Data.size());
  return c;
}

// An outgrown chunk stays in the file and names its successor; the current one has 0 there. Start
// blocks remembered before a growth therefore still lead to the current chunk. A valid chain
// cannot have more steps than the file has blocks.
TPDXLck::Chunk TPDXLck::FollowChain(int start) {
  Chunk c = ReadChunk(start);
  int steps = 0, limit = FileBlocks();
  while (c.Replaced() != 0) {
    if (++steps > limit) Damaged(path_, "a chunk chain loops");
    c = ReadChunk(c.Replaced());
  }
  return c;
}

void TPDXLck::WriteChunkHeader(const Chunk& c) { WriteAt(std::int64_t(c.Block) * kBlock, c.Data.data(), kChunkHead); }

// Copies a chunk to the end of the file with one more, zeroed block and links the old chunk to the
// copy. The owner's pointer gets the old chunk's number, not the new one, so readers follow one
// link: when 8 has grown to 12 and 12 grows to 15, the pointer becomes 12.
int TPDXLck::GrowChunk(int block) {
  Chunk old = ReadChunk(block);
  struct stat st{};
  fstat(fd_, &st);
  int newBlock = static_cast<int>((st.st_size + kBlock - 1) / kBlock);
  le::PutU16(old.Data.data() + 4, static_cast<std::uint16_t>(newBlock));
  WriteChunkHeader(old);
  std::vector<std::uint8_t> copy = old.Data;
  le::PutU16(copy.data() + 4, 0);
  le::PutU16(copy.data() + 2, static_cast<std::uint16_t>(old.Blocks() + 1));
  copy.resize(copy.size() + kBlock, 0);
  WriteAt(std::int64_t(newBlock) * kBlock, copy.data(), copy.size());
  std::uint8_t b[2];
  le::PutU16(b, static_cast<std::uint16_t>(block));
  if (old.Owner() == 0) {
    WriteAt(2, b, 2);
    dirStart_ = block;
  } else {
    Chunk dir = FollowChain(dirStart_);
    WriteAt(std::int64_t(dir.Block) * kBlock + kChunkHead + kDirEntry * (old.Owner() - 1), b, 2);
  }
  return newBlock;
}

std::vector<TPDXLck::Entry> TPDXLck::Entries(const Chunk& c) {
  int count = c.Count();
  if (count > c.Capacity()) Damaged(path_, "a table chunk holds more entries than fit");
  std::vector<Entry> out(count);
  for (int k = 0; k < count; ++k) {
    // An entry of type 0 stands for a user's open table, one of type 1 for a record lock.
    const std::uint8_t* p = c.Data.data() + kChunkHead + kTableEntry * k;
    out[k] = Entry{p[0], le::U16(p + 1), le::I32(p + 3), p[7], le::U32(p + 8), le::U32(p + 12)};
  }
  return out;
}

void TPDXLck::SaveEntries(Chunk& c, const std::vector<Entry>& entries) {
  // A growth rereads the chunk from the file, so header changes made only in c would be lost here.
  // One growth adds room for 64 entries, enough because callers add at most one.
  if (static_cast<int>(entries.size()) > c.Capacity()) {
    int nb = GrowChunk(c.Block);
    c = ReadChunk(nb);
  }
  int oldCount = c.Count();
  int locks = 0;
  for (std::size_t k = 0; k < entries.size(); ++k) {
    std::uint8_t* p = c.Data.data() + kChunkHead + kTableEntry * k;
    const Entry& e = entries[k];
    p[0] = e.Type;
    le::PutU16(p + 1, e.Slot);
    le::PutI32(p + 3, e.Time);
    p[7] = e.Instance;
    le::PutU32(p + 8, e.Location);
    le::PutU32(p + 12, e.Key);
    if (e.Type == 1) ++locks;
  }
  for (int k = static_cast<int>(entries.size()); k < oldCount; ++k)
    std::memset(c.Data.data() + kChunkHead + kTableEntry * k, 0, kTableEntry);
  le::PutU16(c.Data.data() + 6, static_cast<std::uint16_t>(entries.size()));
  le::PutU16(c.Data.data() + 8, static_cast<std::uint16_t>(locks));
  // Covers the old count too, so that entries cleared above reach the file: going from 5 to 3
  // writes 24 + 16 * 5 = 104 bytes. The header is written along, which RegisterTableOpen relies
  // on.
  std::size_t used = kChunkHead + kTableEntry * std::max<std::size_t>(entries.size(), oldCount);
  WriteAt(std::int64_t(c.Block) * kBlock, c.Data.data(), used);
}

// Drops open entries and record locks alike; instance 0 stands for all of the user's instances,
// which is why real ones start at 1.
void TPDXLck::RemoveUser(std::vector<Entry>& entries, int slot, std::int32_t time, int instance) {
  entries.erase(std::remove_if(entries.begin(), entries.end(),
                               [&](const Entry& e) {
                                 return e.Slot == slot && e.Time == time && (instance == 0 || e.Instance == instance);
                               }),
                entries.end());
}

// Without add, an unknown name still returns 0 and leaves startBlock at 0. A name must be no
// longer than 32 characters, because the stored one is cut there and a longer one would not match
// it again.
PDXResult TPDXLck::FindTable(const std::string& name, bool add, int& startBlock, int& entry) {
  startBlock = 0;
  entry = 0;
  // Without the directory mutex another user may be changing the directory: give up
  // rather than write over it.
  MutexHold hold(*this, 0);
  if (hold.Code() != 0) return hold.Code();
  std::uint8_t head[4];
  ReadAt(0, head, 4);
  dirStart_ = le::U16(head + 2);
  Chunk dir = FollowChain(dirStart_);
  // One block holds (1024 - 24) / 34 = 29 names, two blocks 59.
  int capacity = (kBlock * dir.Blocks() - kChunkHead) / kDirEntry;
  int k = 1;
  bool full = true;
  for (; k <= capacity; ++k) {
    const std::uint8_t* p = dir.Data.data() + kChunkHead + kDirEntry * (k - 1);
    std::string n(reinterpret_cast<const char*>(p + 2), strnlen(reinterpret_cast<const char*>(p + 2), 32));
    if (n.empty()) {
      full = false;
      break;
    }
    if (SameText(n, name)) {
      startBlock = le::U16(p);
      entry = k;
      return 0;
    }
  }
  if (!add) return 0;
  if (full) {
    int nb = GrowChunk(dir.Block);
    dir = ReadChunk(nb);
    k = capacity + 1;
  }
  // A new table chunk of one block at the end of the file.
  struct stat st{};
  fstat(fd_, &st);
  int tableBlock = static_cast<int>((st.st_size + kBlock - 1) / kBlock);
  std::vector<std::uint8_t> blk(kBlock, 0);
  le::PutU16(blk.data(), static_cast<std::uint16_t>(k));
  le::PutU16(blk.data() + 2, 1);
  WriteAt(std::int64_t(tableBlock) * kBlock, blk.data(), blk.size());
  std::uint8_t e[kDirEntry] = {};
  le::PutU16(e, static_cast<std::uint16_t>(tableBlock));
  std::string upper = UpperCase(name).substr(0, 32);
  std::memcpy(e + 2, upper.data(), upper.size());
  // The directory entry goes in last, once the chunk it points to is in the file.
  WriteAt(std::int64_t(dir.Block) * kBlock + kChunkHead + kDirEntry * (k - 1), e, kDirEntry);
  startBlock = tableBlock;
  entry = k;
  return 0;
}

// Returns 201 when a living user has the table exclusively, 202 when exclusive use is wanted but a
// living user, this one included, has it open, 205 when instance numbers have reached 255, and 60
// when a mutex could not be had.
PDXResult TPDXLck::RegisterTableOpen(TPDXLockClient& t, bool exclusiveDefault) {
  std::string name = ExtractFileName(t.FileName);
  auto dot = name.find('.');
  if (dot != std::string::npos) name.resize(dot);
  name = UpperCase(name).substr(0, 32);
  int start, e;
  if (FindTable(name, true, start, e) != 0) return 60;
  t.StartBlock = start;
  t.Entry = e;
  MutexHold hold(*this, e);
  if (hold.Code() != 0) return 60;
  if (!t.Exclusive) t.Exclusive = exclusiveDefault;
  Chunk c = FollowChain(start);
  int exclSlot = le::U16(c.Data.data() + 17);
  std::int32_t exclTime = le::I32(c.Data.data() + 19);
  if (exclSlot != 0 && IsUserAlive(exclSlot, exclTime)) {
    holderSlot_ = exclSlot;
    return 201;
  }
  std::vector<Entry> entries = Entries(c);
  bool removed = false;
  int expected = 1, lastMet = 0;
  for (std::size_t i = 0; i < entries.size();) {
    // A copy, because RemoveUser erases from the vector that en came from.
    const Entry en = entries[i];
    if (en.Type != 0) {
      ++i;
      continue;
    }
    if (!IsUserAlive(en.Slot, en.Time)) {
      RemoveUser(entries, en.Slot, en.Time, 0);
      removed = true;
      continue;
    }
    if (t.Exclusive) {
      holderSlot_ = en.Slot;
      if (removed) SaveEntries(c, entries);
      return 202;
    }
    if (en.Slot == slot_ && en.Time == time_) {
      if (en.Instance != expected) break;
      lastMet = expected++;
    }
    ++i;
  }
  if (t.Exclusive) {
    le::PutU16(c.Data.data() + 17, static_cast<std::uint16_t>(slot_));
    le::PutI32(c.Data.data() + 19, time_);
    if (removed) SaveEntries(c, entries);
    else WriteChunkHeader(c);
    return 0;
  }
  if (lastMet == 255) {
    if (removed) SaveEntries(c, entries);
    return 205;
  }
  t.Instance = lastMet + 1;
  entries.push_back(Entry{0, static_cast<std::uint16_t>(slot_), time_, static_cast<std::uint8_t>(t.Instance), 0, 1});
  SaveEntries(c, entries);
  return 0;
}

PDXResult TPDXLck::UnregisterTableOpen(TPDXLockClient& t) {
  if (t.StartBlock == 0) return 0;
  MutexHold hold(*this, t.Entry);
  if (hold.Code() != 0) return 61;
  Chunk c = FollowChain(t.StartBlock);
  std::uint8_t* h = c.Data.data();
  bool holdsTable = le::U16(h + 10) == slot_ && le::I32(h + 12) == time_ && h[16] == t.Instance;
  bool holdsExclusive = le::U16(h + 17) == slot_ && le::I32(h + 19) == time_;
  if ((t.Exclusive && holdsExclusive) || holdsTable) {
    std::memset(h + 10, 0, 7);
    std::memset(h + 17, 0, 6);
    WriteChunkHeader(c);
    return 0;
  }
  std::vector<Entry> entries = Entries(c);
  for (const auto& e : entries) {
    if (e.Type == 0 && e.Slot == slot_ && e.Time == time_ && e.Instance == t.Instance) {
      // Takes out the instance's record locks along with its open entry. The loop must end after
      // this, since its iterators are no longer valid.
      RemoveUser(entries, slot_, time_, t.Instance);
      SaveEntries(c, entries);
      break;
    }
  }
  return 0;
}

PDXResult TPDXLck::ReleaseTableLocks(TPDXLockClient& t) {
  if (t.StartBlock == 0) return 0;
  MutexHold hold(*this, t.Entry);
  if (hold.Code() != 0) return 61;
  return ReleaseUserLocks(t.StartBlock, slot_, t.Instance, time_);
}

PDXResult TPDXLck::ReleaseUserLocks(int startBlock, int slot, int instance, std::int32_t time) {
  Chunk c = FollowChain(startBlock);
  std::uint8_t* h = c.Data.data();
  bool tableHolder = le::U16(h + 10) == slot && le::I32(h + 12) == time && (instance == 0 || h[16] == instance);
  bool exclHolder = le::U16(h + 17) == slot && le::I32(h + 19) == time;
  if (tableHolder || exclHolder) {
    std::memset(h + 10, 0, 6);
    std::memset(h + 17, 0, 6);
    WriteChunkHeader(c);
    return 0;
  }
  std::vector<Entry> entries = Entries(c);
  for (const auto& e : entries) {
    if (e.Type == 0 && e.Slot == slot && e.Time == time && (instance == 0 || e.Instance == instance)) {
      RemoveUser(entries, slot, time, instance);
      SaveEntries(c, entries);
      break;
    }
  }
  return 0;
}

namespace {
bool LockMatches(const TPDXLck::Entry& e, int fileType, std::uint32_t key) {
  if (e.Type != 1) return false;
  // For file type 2 the location replaces the key once set; otherwise it is a shift added to the
  // key modulo 2^32, so key 10 with location 0xFFFFFFFF means record 9.
  if (fileType == 2) return e.Location != 0 ? e.Location == key : e.Key == key;
  return e.Key + e.Location == key;
}
bool TableHeldBy(const std::uint8_t* h, int slot, std::int32_t time, int instance) {
  return le::U16(h + 10) == slot && le::I32(h + 12) == time && h[16] == instance;
}
}  // namespace

// Takes no mutex itself, so reading, changing and writing the chunk is one step for other users
// only while the caller holds the mutex of t.Entry. Returns 203 when another living user holds the
// whole table and 204 when one holds this record.
PDXResult TPDXLck::LockRecord(TPDXLockClient& t, std::uint32_t key) {
  if (t.Exclusive) return 0;
  for (int round = 0; round < kUsers + 2; ++round) {
    Chunk c = FollowChain(t.StartBlock);
    const std::uint8_t* h = c.Data.data();
    if (TableHeldBy(h, slot_, time_, t.Instance)) return 0;
    int tableSlot = le::U16(h + 10);
    if (tableSlot != 0) {
      std::int32_t tableTime = le::I32(h + 12);
      if (IsUserAlive(tableSlot, tableTime)) {
        holderSlot_ = tableSlot;
        return 203;
      }
      ReleaseUserLocks(t.StartBlock, tableSlot, 0, tableTime);
      continue;
    }
    std::vector<Entry> entries = Entries(c);
    bool released = false;
    for (const auto& e : entries) {
      if (!LockMatches(e, t.FileType, key)) continue;
      if (e.Slot == slot_ && e.Time == time_) return 0;
      if (IsUserAlive(e.Slot, e.Time)) {
        holderSlot_ = e.Slot;
        return 204;
      }
      ReleaseUserLocks(t.StartBlock, e.Slot, 0, e.Time);
      released = true;
      break;
    }
    // The release works on the chunk in the file, so c and entries are out of date and have to be
    // read again.
    if (released) continue;
    entries.push_back(Entry{1, static_cast<std::uint16_t>(slot_), time_, static_cast<std::uint8_t>(t.Instance), 0, key});
    SaveEntries(c, entries);
    return 0;
  }
  // The round limit ends a loop that makes no progress, as when a dead user's lock has no open
  // entry beside it and ReleaseUserLocks finds nothing to remove.
  Damaged(path_, "record locks cannot be sorted out");
}

PDXResult TPDXLck::UnlockRecord(TPDXLockClient& t, std::uint32_t key) {
  if (t.Exclusive) return 0;
  Chunk c = FollowChain(t.StartBlock);
  if (TableHeldBy(c.Data.data(), slot_, time_, t.Instance)) return 0;
  std::vector<Entry> entries = Entries(c);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    // The key is compared as it was when locked, so a record that has moved must still be unlocked
    // by its first key. Finding no match is not an error.
    if (e.Type == 1 && e.Key == key && e.Instance == t.Instance && e.Slot == slot_ && e.Time == time_) {
      entries.erase(entries.begin() + static_cast<long>(i));
      SaveEntries(c, entries);
      break;
    }
  }
  return 0;
}

// Gives the raw Location field: a block and position for file type 2, otherwise a shift to add to
// the key. 0 stands for a record that has not moved as well as for no lock found.
std::uint32_t TPDXLck::LockedRecordLocation(TPDXLockClient& t, std::uint32_t key) {
  if (t.Exclusive) return 0;
  Chunk c = FollowChain(t.StartBlock);
  if (TableHeldBy(c.Data.data(), slot_, time_, t.Instance)) return 0;
  for (const auto& e : Entries(c))
    if (e.Type == 1 && e.Key == key && e.Instance == t.Instance && e.Slot == slot_ && e.Time == time_) return e.Location;
  return 0;
}

// Offers the record locks of all users to change, which edits an entry in place and returns true
// if it did. The chunk is written once at the end, and only if something changed.
PDXResult TPDXLck::UpdateRecordLocks(TPDXLockClient& t, const std::function<bool(Entry&)>& change) {
  if (t.Exclusive) return 0;
  Chunk c = FollowChain(t.StartBlock);
  std::vector<Entry> entries = Entries(c);
  bool changed = false;
  for (auto& e : entries)
    if (e.Type == 1 && change(e)) changed = true;
  if (changed) SaveEntries(c, entries);
  return 0;
}

PDXResult TPDXLck::RecordsDeleted(TPDXLockClient& t, std::uint32_t number) {
  return UpdateRecordLocks(t, [&](Entry& e) {
    // Compares current numbers: when record 4 is deleted, a lock on 10 gets location 0 - 1 =
    // 0xFFFFFFFF and so stands for 9. A lock on 4 itself is left as it is.
    if (e.Key + e.Location <= number) return false;
    e.Location -= 1;
    return true;
  });
}

namespace {
// Block in the low half, position in the high half: block 3, position 5 gives 0x00050003.
std::uint32_t Loc(int block, int position) { return std::uint32_t(block & 0xFFFF) | (std::uint32_t(position & 0xFFFF) << 16); }
int LocBlock(std::uint32_t l) { return static_cast<int>(l & 0xFFFF); }
int LocPos(std::uint32_t l) { return static_cast<int>(l >> 16); }
// Where a locked record of a table without primary index is now: its recorded location once
// it moved, else the place it was locked at.
std::uint32_t Where(const TPDXLck::Entry& e) { return e.Location != 0 ? e.Location : e.Key; }
}  // namespace

PDXResult TPDXLck::RecordsShiftedUp(TPDXLockClient& t, int block, int position) {
  return UpdateRecordLocks(t, [&](Entry& e) {
    // The given position moves as well as those after it: with position 2, a lock at 2 goes to 3
    // and one at 1 stays.
    if (LocBlock(Where(e)) != block || LocPos(Where(e)) < position) return false;
    e.Location = Loc(block, LocPos(Where(e)) + 1);
    return true;
  });
}

PDXResult TPDXLck::RecordsShiftedDown(TPDXLockClient& t, int block, int position) {
  return UpdateRecordLocks(t, [&](Entry& e) {
    // Here the given position itself stays and only those after it move: with position 2, a lock
    // at 3 goes to 2.
    if (LocBlock(Where(e)) != block || LocPos(Where(e)) <= position) return false;
    e.Location = Loc(block, LocPos(Where(e)) - 1);
    return true;
  });
}

PDXResult TPDXLck::RecordMoved(TPDXLockClient& t, int block, int position, int newBlock) {
  return UpdateRecordLocks(t, [&](Entry& e) {
    if (Where(e) != Loc(block, position)) return false;
    e.Location = Loc(newBlock, 1);
    return true;
  });
}
