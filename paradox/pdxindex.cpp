/*
 * Searches a B-tree index file by key or by record number and keeps it in step with its owner's
 * blocks. A search walks from the root to the last level and can add up the record counts of the
 * entries it passes on the left. A change takes the header lock, collects the walked nodes as a
 * path, edits and saves them, and ends in Finish, which writes and unlocks the header. Nodes are
 * copies, so an edit reaches the file only through Save. Splits and removals work back up the same
 * path and rely on the positions chosen on the way down.
 */
#include "paradox/pdxindex.h"

#include <algorithm>
#include <cstring>

namespace {

// Entry fields after the key are shorts in the stored form: big-endian, top bit flipped.
int LoadU16(const std::uint8_t* p) { return ((p[0] ^ 0x80) << 8) | p[1]; }
// Inverse of LoadU16 for 0 to 65535: 300 is 0x012C and is stored as 81 2C, which loads as 300
// again.
void StoreU16(std::uint8_t* p, int v) {
  p[0] = static_cast<std::uint8_t>(((v >> 8) & 0xFF) ^ 0x80);
  p[1] = static_cast<std::uint8_t>(v & 0xFF);
}

}  // namespace

PDXResult TPXYnn::Open() {
  PDXResult r = TPXBase::Open();
  if (r != 0) return r;
  // An entry is the key followed by three shorts, so any other record size would put the block
  // number and count at wrong offsets.
  if (KeyLength <= 0 || recordSize_ != KeyLength + 6) {
    Close();
    return 16;
  }
  KeyBuffer.assign(static_cast<std::size_t>(KeyLength) + 1, 0);
  // The key compares like the owner's leading fields.
  collation_.clear();
  if (Owner) {
    for (const auto& f : Owner->Fields()) {
      // Stopping here relies on the fields coming in ascending offset order. A field that crosses
      // the key's end is clipped: with KeyLength 10, a field of 20 bytes at offset 4 gives a range
      // of 6.
      if (f.Offset >= KeyLength) break;
      if (f.Kind == pk::Alpha)
        collation_.push_back(TPdxRange{f.Offset, static_cast<std::uint16_t>(std::min<int>(f.Length, KeyLength - f.Offset))});
    }
    DescendingRanges = Owner->DescendingRanges;
  }
  // An index without levels has no root to check; its root number means nothing until the first
  // insert.
  if (Levels() > 0 && (Root() < 1 || BlocksBeyondFile(Root()))) {
    Close();
    return 16;
  }
  return 0;
}

int TPXYnn::EntryBlock(const std::uint8_t* e) const { return LoadU16(e + KeyLength); }
std::uint32_t TPXYnn::EntryStats(const std::uint8_t* e) const { return static_cast<std::uint32_t>(LoadU16(e + KeyLength + 2)); }
void TPXYnn::SetEntryBlockNo(std::uint8_t* e, int block) { StoreU16(e + KeyLength, block); }
// The third short is always written as 0, so its stored bytes are 80 00.
void TPXYnn::SetEntryStats(std::uint8_t* e, std::uint32_t stats) {
  StoreU16(e + KeyLength + 2, static_cast<int>(stats & 0xFFFF));
  StoreU16(e + KeyLength + 4, 0);
}

// Returns a node with its own copy of the block, even when it comes from the cache. The block must
// hold at least one entry, because callers go on to use entry 1 without asking.
TPXYnn::Node TPXYnn::Load(int block) {
  Node n;
  n.block = block;
  if (cacheDepth_ > 0) {
    if (auto it = cache_.find(block); it != cache_.end()) {
      n.data = it->second;
      return n;
    }
  }
  n.data.assign(static_cast<std::size_t>(blockSize_), 0);
  ReadBlockImage(block, n.data.data(), blockSize_);
  if (Count(n, recordSize_) < 1) Damaged("index block " + std::to_string(block) + " is empty");
  if (cacheDepth_ > 0) cache_[block] = n.data;
  return n;
}

void TPXYnn::Save(Node& n) {
  WriteBlockImage(n.block, n.data.data(), blockSize_);
  if (cacheDepth_ > 0) {
    // A block given back to the free chain is no index block any more.
    if (Count(n, recordSize_) < 1) cache_.erase(n.block);
    else cache_[n.block] = n.data;
  }
}

// Changes only the six head bytes, so a neighbour's links can be set without loading its entries.
// The next Load reads the whole block again and sees the new links.
void TPXYnn::WriteBlockHead(int block, const std::uint8_t* head) {
  WriteBlockImage(block, head, 6);
  cache_.erase(block);
}

void TPXYnn::EndOperation() {
  // Only the outermost EndOperation empties the cache; inner ones just lower the depth.
  if (cacheDepth_ > 0 && --cacheDepth_ == 0) cache_.clear();
}

std::uint32_t TPXYnn::SumStats(Node& n) {
  std::uint32_t sum = 0;
  for (int i = 1, c = Count(n, recordSize_); i <= c; ++i) sum += EntryStats(Entry(n, i));
  return sum;
}

// A length of zero or less, or beyond KeyLength, means the whole key. An empty index gives an
// empty path, which callers have to test before using path.back().
std::vector<TPXYnn::Node> TPXYnn::Descend(const std::uint8_t* key, int length, bool& below, std::uint32_t* before) {
  std::vector<Node> path;
  below = false;
  if (before) *before = 0;
  const int levels = Levels();
  if (levels == 0) return path;
  if (length <= 0 || length > KeyLength) length = KeyLength;
  int block = Root();
  for (int level = 0; level < levels; ++level) {
    if (level > 0 && (block < 1 || BlocksBeyondFile(block))) Damaged("an index entry names block " + std::to_string(block));
    Node n = Load(block);
    int status = 0;
    // Once the key has fallen below the entries of one level, the walk keeps to the first entry on
    // every level under it.
    int pos = below ? 0 : SearchBlock(key, 4, n.data.data(), status, length);
    if (pos < 1) {
      below = true;
      pos = 1;
    }
    n.pos = pos;
    // Each level adds only what lies left of the chosen entry, so nothing counts twice. If the
    // root holds 50 and 40 and its second entry is chosen, 50 is added; if the child holds 20 and
    // 20 and its second is chosen, 20 more makes 70.
    if (before)
      for (int i = 1; i < pos; ++i) *before += EntryStats(Entry(n, i));
    block = EntryBlock(Entry(n, pos));
    path.push_back(std::move(n));
  }
  return path;
}

// Walks down the first or last entry of every level without comparing keys. The path is empty when
// there are no levels.
std::vector<TPXYnn::Node> TPXYnn::Edge(bool last) {
  std::vector<Node> path;
  int block = Root();
  for (int level = 0; level < Levels(); ++level) {
    Node n = Load(block);
    n.pos = last ? Count(n, recordSize_) : 1;
    block = EntryBlock(Entry(n, n.pos));
    path.push_back(std::move(n));
  }
  return path;
}

bool TPXYnn::DescendToKey(const std::uint8_t* key, int length, int& block, std::uint32_t& before) {
  block = 0;
  before = 0;
  bool below = false;
  auto path = Descend(key, length, below, &before);
  if (path.empty()) return false;
  block = EntryBlock(Entry(path.back(), path.back().pos));
  return !below;
}

bool TPXYnn::DescendBound(const std::uint8_t* key, int length, bool upper, int& block, std::uint32_t& before) {
  block = 0;
  before = 0;
  if (Levels() == 0) return false;
  if (length <= 0 || length > KeyLength) length = KeyLength;
  std::vector<std::uint8_t> k(static_cast<std::size_t>(length)), e(static_cast<std::size_t>(length));
  MakeCompareKey(key, k.data(), length);
  const int direction = DescendingRanges.empty() ? KeyDirection() : 1;
  int b = Root();
  for (int level = 0; level < Levels(); ++level) {
    Node n = Load(b);
    int lo = 0, hi = Count(n, recordSize_);
    // Entries up to lo are below the key (or equal to it when upper), and those after hi are not.
    // For keys 10, 20, 20, 30 and key 20, lo ends at 1, or at 3 when upper. The lower bound takes
    // the entry before the first equal one because records with key 20 may already begin at the
    // end of that block.
    while (lo < hi) {
      int mid = (lo + hi) / 2;
      MakeCompareKey(Entry(n, mid + 1), e.data(), length);
      int c = CompareBytes(e.data(), k.data(), static_cast<std::size_t>(length)) * direction;
      if (c < 0 || (upper && c == 0)) lo = mid + 1;
      else hi = mid;
    }
    // When no entry qualifies, lo is 0 and the first entry is followed.
    int pos = std::max(lo, 1);
    for (int i = 1; i < pos; ++i) before += EntryStats(Entry(n, i));
    b = EntryBlock(Entry(n, pos));
  }
  block = b;
  return true;
}

int TPXYnn::GotoRecordNumber(std::uint32_t n, int& block, std::uint32_t& before) {
  block = 0;
  before = 0;
  if (Levels() == 0 || n < 1) return 2;
  int b = Root();
  for (int level = 0; level < Levels(); ++level) {
    Node node = Load(b);
    int c = Count(node, recordSize_), chosen = 0;
    // before stays below n throughout, so entries with a count of 0 are passed over. With counts
    // 5, 3, 4 and n = 7, the first entry raises before to 5 and the second is chosen since 5 + 3
    // reaches 7; the record is then the second one under that entry.
    for (int i = 1; i <= c; ++i) {
      std::uint32_t s = EntryStats(Entry(node, i));
      if (before + s >= n) {
        chosen = i;
        break;
      }
      before += s;
    }
    if (chosen == 0) return 2;
    b = EntryBlock(Entry(node, chosen));
  }
  block = b;
  return 0;
}

int TPXYnn::FirstBlockOfOwner() {
  if (Levels() == 0) return 0;
  auto path = Edge(false);
  return EntryBlock(Entry(path.back(), path.back().pos));
}

int TPXYnn::LastBlockOfOwner(std::uint32_t& before) {
  before = 0;
  if (Levels() == 0) return 0;
  auto path = Edge(true);
  for (auto& n : path)
    for (int i = 1; i < n.pos; ++i) before += EntryStats(Entry(n, i));
  return EntryBlock(Entry(path.back(), path.back().pos));
}

// Closing step of every change: shrinks the tree where it can, then writes the header before
// giving up the lock.
void TPXYnn::Finish() {
  // A root left with one entry over lower levels gives way to its only child.
  while (Levels() >= 2) {
    Node root = Load(Root());
    if (Count(root, recordSize_) != 1) break;
    int child = EntryBlock(Entry(root, 1));
    ReleaseBlock(root);
    SetHeaderU16(pxh::RootBlock, static_cast<std::uint16_t>(child));
    header_[pxh::Levels] = static_cast<std::uint8_t>(Levels() - 1);
    // The header's record count covers the entries of all levels, so the dropped root's single
    // entry is taken off too.
    AddEntries(-1);
  }
  WriteHeader();
  UnlockHeader();
}

namespace {
// Runs Finish-like cleanup on an exception: the header lock is released.
struct IndexLock {
  TPXBase& index;
  // Set just before Finish is called, since Finish unlocks the header itself and the destructor
  // must not unlock it a second time.
  bool done = false;
  explicit IndexLock(TPXBase& x) : index(x) { index.LockHeader(); }
  ~IndexLock() {
    if (!done) {
      try {
        index.UnlockHeader();
      } catch (...) {
        // a destructor cannot report; the lock goes with the file's descriptor
      }
    }
  }
};
}  // namespace

void TPXYnn::InsertAt(std::vector<Node>& path, int level, int after, const std::string& entry) {
  Node& n = path[static_cast<std::size_t>(level)];
  const int rs = recordSize_, count = Count(n, rs);
  const bool leaf = level == static_cast<int>(path.size()) - 1;
  // Copied now because filling the block overwrites it; fixFirstKey needs the old key to recognise
  // the entries above.
  std::string oldFirst(reinterpret_cast<const char*>(Entry(n, 1)), static_cast<std::size_t>(KeyLength));
  std::vector<std::string> entries;
  for (int i = 1; i <= count; ++i) entries.emplace_back(reinterpret_cast<const char*>(Entry(n, i)), static_cast<std::size_t>(rs));
  entries.insert(entries.begin() + after, entry);
  AddEntries(1);
  // Rewrites the entries but leaves the two links in the first four bytes alone. The last offset
  // points at the start of the last entry: three entries of 16 bytes give 32, which Count reads as
  // 32 / 16 + 1 = 3.
  auto fill = [&](Node& node, std::size_t from, std::size_t to) {
    std::fill(node.data.begin() + 6, node.data.end(), 0);
    for (std::size_t i = from; i < to; ++i) std::memcpy(node.data.data() + 6 + (i - from) * rs, entries[i].data(), rs);
    le::PutI16(node.data.data() + 4, static_cast<std::int16_t>((to - from - 1) * rs));
  };
  // A new first entry changes the key the entries above hold for this block.
  auto fixFirstKey = [&] {
    if (after != 0 || level == 0 || std::memcmp(oldFirst.data(), Entry(n, 1), static_cast<std::size_t>(KeyLength)) == 0)
      return;
    // Climbs only while the entry changed is the first of its block, because only then does that
    // block's own first key change for the level above. Each level copies from the node below,
    // which is already up to date.
    for (int l = level - 1; l >= 0; --l) {
      Node& p = path[static_cast<std::size_t>(l)];
      std::uint8_t* e = Entry(p, p.pos);
      if (std::memcmp(e, oldFirst.data(), static_cast<std::size_t>(KeyLength)) != 0) break;
      std::memcpy(e, Entry(path[static_cast<std::size_t>(l + 1)], 1), static_cast<std::size_t>(KeyLength));
      Save(p);
      if (p.pos != 1) break;
    }
  };
  if (static_cast<int>(entries.size()) <= Capacity()) {
    fill(n, 0, entries.size());
    Save(n);
    fixFirstKey();
  } else {
    // The left block keeps the smaller half: 11 entries split into 5 and 6.
    const std::size_t half = entries.size() / 2;
    Node right;
    right.block = AllocBlock();
    right.data.assign(static_cast<std::size_t>(blockSize_), 0);
    // The old right neighbour must be read before the link is replaced. The chain then runs from
    // this block to the new one and on to that neighbour.
    int oldNext = BlkNext(n.data.data());
    SetBlkNext(right.data.data(), oldNext);
    SetBlkPrev(right.data.data(), n.block);
    SetBlkNext(n.data.data(), right.block);
    fill(n, 0, half);
    fill(right, half, entries.size());
    if (oldNext != 0) {
      std::uint8_t h[6];
      ReadBlockImage(oldNext, h, 6);
      SetBlkPrev(h, right.block);
      WriteBlockHead(oldNext, h);
    } else if (leaf) {
      SetHeaderU16(pxh::LastBlock, static_cast<std::uint16_t>(right.block));
    }
    Save(n);
    Save(right);
    fixFirstKey();
    std::string up(static_cast<std::size_t>(rs), '\0');
    std::memcpy(up.data(), Entry(right, 1), static_cast<std::size_t>(KeyLength));
    std::uint32_t rightSum = SumStats(right);
    SetEntryBlockNo(reinterpret_cast<std::uint8_t*>(up.data()), right.block);
    SetEntryStats(reinterpret_cast<std::uint8_t*>(up.data()), rightSum);
    if (level == 0) {
      // The tree grows a level: a new root over the two halves.
      Node root;
      root.block = AllocBlock();
      root.data.assign(static_cast<std::size_t>(blockSize_), 0);
      std::string left(static_cast<std::size_t>(rs), '\0');
      std::memcpy(left.data(), Entry(n, 1), static_cast<std::size_t>(KeyLength));
      SetEntryBlockNo(reinterpret_cast<std::uint8_t*>(left.data()), n.block);
      SetEntryStats(reinterpret_cast<std::uint8_t*>(left.data()), SumStats(n));
      std::memcpy(root.data.data() + 6, left.data(), rs);
      std::memcpy(root.data.data() + 6 + rs, up.data(), rs);
      le::PutI16(root.data.data() + 4, static_cast<std::int16_t>(rs));
      Save(root);
      SetHeaderU16(pxh::RootBlock, static_cast<std::uint16_t>(root.block));
      header_[pxh::Levels] = static_cast<std::uint8_t>(Levels() + 1);
      // The new root's two entries; the entry that caused the split was counted at the top.
      AddEntries(2);
      return;
    }
    Node& parent = path[static_cast<std::size_t>(level - 1)];
    std::uint8_t* pe = Entry(parent, parent.pos);
    // The parent's entry covered both halves, so the right half's records move to the new entry
    // and the total stays the same: 90 over halves of 40 and 50 becomes 40, with 50 in the entry
    // added next.
    SetEntryStats(pe, EntryStats(pe) - rightSum);
    Save(parent);
    // The new entry goes directly behind the one for the left half. The parent may itself be full,
    // in which case this call splits it in turn.
    InsertAt(path, level - 1, parent.pos, up);
  }
}

// Unlinks the block from its neighbours and the header, then puts it at the head of the free
// chain. The links are read first because the block is cleared afterwards.
void TPXYnn::ReleaseBlock(Node& n) {
  int prev = BlkPrev(n.data.data()), next = BlkNext(n.data.data());
  if (prev != 0) {
    std::uint8_t h[6];
    ReadBlockImage(prev, h, 6);
    SetBlkNext(h, next);
    WriteBlockHead(prev, h);
  }
  if (next != 0) {
    std::uint8_t h[6];
    ReadBlockImage(next, h, 6);
    SetBlkPrev(h, prev);
    WriteBlockHead(next, h);
  }
  if (HeaderU16(pxh::FirstBlock) == n.block) SetHeaderU16(pxh::FirstBlock, static_cast<std::uint16_t>(next));
  if (HeaderU16(pxh::LastBlock) == n.block) SetHeaderU16(pxh::LastBlock, static_cast<std::uint16_t>(prev));
  std::fill(n.data.begin(), n.data.end(), 0);
  SetBlkNext(n.data.data(), HeaderU16(pxh::FreeHead));
  SetBlkLastOff(n.data.data(), -recordSize_);
  Save(n);
  SetHeaderU16(pxh::FreeHead, static_cast<std::uint16_t>(n.block));
  if (HeaderU16(pxh::BlocksInUse) > 0)
    SetHeaderU16(pxh::BlocksInUse, static_cast<std::uint16_t>(HeaderU16(pxh::BlocksInUse) - 1));
}

// Removes the entry at the node's pos. A block that would become empty is freed instead and its
// entry in the parent removed, which can go on up to the root; without a root entry the index
// returns to zero levels. Record counts are not touched here: DeleteBlockEntry has already lowered
// them along the path.
void TPXYnn::RemoveAt(std::vector<Node>& path, int level) {
  Node& n = path[static_cast<std::size_t>(level)];
  const int rs = recordSize_, count = Count(n, rs);
  AddEntries(-1);
  if (count == 1) {
    if (level == 0) {
      ReleaseBlock(n);
      header_[pxh::Levels] = 0;
      SetHeaderU16(pxh::RootBlock, 1);
      SetHeaderU16(pxh::FirstBlock, 0);
      SetHeaderU16(pxh::LastBlock, 0);
      return;
    }
    ReleaseBlock(n);
    RemoveAt(path, level - 1);
    return;
  }
  std::string oldFirst(reinterpret_cast<const char*>(Entry(n, 1)), static_cast<std::size_t>(KeyLength));
  // With 5 entries and pos 2, three entries move down, the fifth slot is cleared, and the last
  // offset becomes three entry sizes for the four left.
  std::memmove(Entry(n, n.pos), Entry(n, n.pos + 1), static_cast<std::size_t>(count - n.pos) * rs);
  std::memset(Entry(n, count), 0, static_cast<std::size_t>(rs));
  le::PutI16(n.data.data() + 4, static_cast<std::int16_t>((count - 2) * rs));
  Save(n);
  // The block has a new first key, so the entries above that held the old one follow, by the same
  // climb as in InsertAt.
  if (n.pos == 1) {
    for (int l = level - 1; l >= 0; --l) {
      Node& p = path[static_cast<std::size_t>(l)];
      std::uint8_t* e = Entry(p, p.pos);
      if (std::memcmp(e, oldFirst.data(), static_cast<std::size_t>(KeyLength)) != 0) break;
      std::memcpy(e, Entry(path[static_cast<std::size_t>(l + 1)], 1), static_cast<std::size_t>(KeyLength));
      Save(p);
      if (p.pos != 1) break;
    }
  }
}

void TPXYnn::InsertBlockEntry(int block, const std::string& firstKey) {
  IndexLock lock(*this);
  std::string entry(static_cast<std::size_t>(recordSize_), '\0');
  std::memcpy(entry.data(), firstKey.data(), std::min<std::size_t>(firstKey.size(), static_cast<std::size_t>(KeyLength)));
  SetEntryBlockNo(reinterpret_cast<std::uint8_t*>(entry.data()), block);
  // A new entry starts with no records, so the counts above stay right; AddToStatistics adds the
  // records later along the whole path.
  SetEntryStats(reinterpret_cast<std::uint8_t*>(entry.data()), 0);
  if (Levels() == 0) {
    Node root;
    root.block = AllocBlock();
    root.data.assign(static_cast<std::size_t>(blockSize_), 0);
    std::memcpy(root.data.data() + 6, entry.data(), entry.size());
    // A last offset of 0 means one entry, not none.
    le::PutI16(root.data.data() + 4, 0);
    Save(root);
    SetHeaderU16(pxh::RootBlock, static_cast<std::uint16_t>(root.block));
    SetHeaderU16(pxh::FirstBlock, static_cast<std::uint16_t>(root.block));
    SetHeaderU16(pxh::LastBlock, static_cast<std::uint16_t>(root.block));
    header_[pxh::Levels] = 1;
    AddEntries(1);
  } else {
    bool below = false;
    auto path = Descend(reinterpret_cast<const std::uint8_t*>(firstKey.data()), KeyLength, below);
    int leaf = static_cast<int>(path.size()) - 1;
    // A key below every entry goes in front, which also makes InsertAt correct the first keys
    // above.
    InsertAt(path, leaf, below ? 0 : path.back().pos, entry);
  }
  lock.done = true;
  Finish();
}

// Overwrites the key in place without moving the entry, so the new key must still sort between its
// neighbours. Upper levels hold the old key only where the block below begins with it, hence the
// test on each node. That test compares raw bytes, so an entry that is merely equal in collation
// stays as it is.
void TPXYnn::ReplaceEntryKey(const std::string& oldKey, const std::string& newKey) {
  if (oldKey.size() < static_cast<std::size_t>(KeyLength) || Levels() == 0) return;
  IndexLock lock(*this);
  bool below = false;
  auto path = Descend(reinterpret_cast<const std::uint8_t*>(oldKey.data()), KeyLength, below);
  for (auto& n : path) {
    std::uint8_t* e = Entry(n, n.pos);
    if (std::memcmp(e, oldKey.data(), static_cast<std::size_t>(KeyLength)) == 0) {
      std::memcpy(e, newKey.data(), static_cast<std::size_t>(KeyLength));
      Save(n);
    }
  }
  lock.done = true;
  Finish();
}

// Takes count records off every entry on the path, never going below 0, and treats a count of 0 as
// 1. The leaf entry goes only when nothing is left under it: 12 less 1 stays with 11, while 1 less
// 1 is removed.
void TPXYnn::DeleteBlockEntry(const std::string& key, std::uint32_t count) {
  if (Levels() == 0) return;
  if (count == 0) count = 1;
  IndexLock lock(*this);
  bool below = false;
  auto path = Descend(reinterpret_cast<const std::uint8_t*>(key.data()), KeyLength, below);
  for (auto& n : path) {
    std::uint8_t* e = Entry(n, n.pos);
    std::uint32_t s = EntryStats(e);
    SetEntryStats(e, s > count ? s - count : 0);
    Save(n);
  }
  if (EntryStats(Entry(path.back(), path.back().pos)) == 0) RemoveAt(path, static_cast<int>(path.size()) - 1);
  lock.done = true;
  Finish();
}

void TPXYnn::SetEntryBlock(const std::string& key, int newBlock) {
  if (Levels() == 0) return;
  IndexLock lock(*this);
  bool below = false;
  auto path = Descend(reinterpret_cast<const std::uint8_t*>(key.data()), KeyLength, below);
  // Only entries of the last level name owner blocks, so the upper levels stay as they are.
  SetEntryBlockNo(Entry(path.back(), path.back().pos), newBlock);
  Save(path.back());
  lock.done = true;
  Finish();
}

void TPXYnn::AddToStatistics(const std::string& key, int delta) {
  if (Levels() == 0 || delta == 0) return;
  IndexLock lock(*this);
  bool below = false;
  auto path = Descend(reinterpret_cast<const std::uint8_t*>(key.data()), KeyLength, below);
  // Every level gets the same delta, which keeps each upper count equal to the sum of the block
  // below it.
  for (auto& n : path) {
    std::uint8_t* e = Entry(n, n.pos);
    SetEntryStats(e, static_cast<std::uint32_t>(static_cast<std::int64_t>(EntryStats(e)) + delta));
    Save(n);
  }
  lock.done = true;
  Finish();
}

void TPXYnn::Apply(const std::vector<TPdxUpdate>& updates, const std::vector<TPdxStats>& stats) {
  if (updates.empty() && stats.empty()) return;
  // One pass: the header is read once, every entry applied, and the header written once.
  IndexLock lock(*this);
  for (const auto& u : updates) {
    switch (u.Kind) {
      case 0:
        InsertBlockEntry(static_cast<int>(u.Block), u.NewKey);
        break;
      case 1:
        ReplaceEntryKey(u.OldKey, u.NewKey);
        break;
      case 2:
        // For this kind, Block carries the number of records removed, not a block number.
        DeleteBlockEntry(u.NewKey, u.Block);
        break;
      case 4:
        // Here the target block comes in Number.
        SetEntryBlock(u.NewKey, static_cast<int>(u.Number));
        break;
      // A root split, kind 3, ends up here and changes nothing in the tree.
      default:
        break;
    }
  }
  // Counts come after the block changes because AddToStatistics finds its entry by first key,
  // which must already be in place. Only the difference is passed on: 12 records becoming 9 gives
  // -3.
  for (const auto& s : stats)
    AddToStatistics(s.Key, static_cast<int>(static_cast<std::int64_t>(s.NewCount) - static_cast<std::int64_t>(s.OldCount)));
  lock.done = true;
  Finish();
}

std::vector<std::pair<int, std::uint32_t>> TPXYnn::LeafEntries() {
  std::vector<std::pair<int, std::uint32_t>> out;
  if (Levels() == 0) return out;
  auto path = Edge(false);
  int block = path.back().block;
  int guard = 0;
  // Follows the links between leaves rather than going back through the upper levels. The guard
  // ends the walk after as many blocks as the file has, so a chain that loops cannot run forever.
  while (block != 0 && ++guard <= BlocksOnDisk()) {
    Node n = Load(block);
    for (int i = 1, c = Count(n, recordSize_); i <= c; ++i)
      out.emplace_back(EntryBlock(Entry(n, i)), EntryStats(Entry(n, i)));
    block = BlkNext(n.data.data());
  }
  return out;
}
