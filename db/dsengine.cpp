/*
 * Keeps a table of rows in memory with its indexes, its log of changes and the cursors that view
 * it. A record image of full-width fields is packed into a shorter row for storage and expanded
 * again for reading. A row's id is its place in the row store and stays the same until Reset, so
 * indexes, log and cursors name rows by id, and deleted rows are marked rather than taken out. A
 * write checks the row first, then changes store, order and indexes, and logs what undo needs. The
 * table's version number tells cursors when their kept range limits are outdated.
 */
#include "db/dsengine.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <stdexcept>

#include <sys/mman.h>

#include "base/textcodec.h"
#include "db/bytecopy.h"
#include "db/field.h"

namespace dsengine {

// Only the low 16 bits choose the text, so codes that differ above them read alike. Zero gives an
// empty text and an unlisted code the general one.
std::string StatusText(std::uint32_t status) {
  switch (status & 0xFFFF) {
    case 0: return "";
    case DBERR_NOTSUPPORTED & 0xFFFF: return "Capability not supported.";
    case DBERR_NOSUCHINDEX & 0xFFFF: return "Index not found.";
    case DBERR_KEYVIOL & 0xFFFF: return "Key violation.";
    case DBERR_RECNOTFOUND & 0xFFFF: return "Record not found.";
    case DBERR_READONLY & 0xFFFF: return "Attempt to modify a read-only table.";
    case DBERR_INVALIDPARAM & 0xFFFF: return "Invalid parameter.";
    case DBERR_BADFIELD & 0xFFFF: return "Invalid field.";
    case DBERR_BADSAVEPOINT & 0xFFFF: return "Invalid save point.";
    case DBERR_DUPINDEX & 0xFFFF: return "Index name already exists.";
    case DBERR_NOCURRREC & 0xFFFF: return "No current record.";
    default: return "Engine error.";
  }
}

// Always throws, so the code after a call needs no way to go on; NativeLength relies on this where
// it has no width to return.
void Fail(std::uint32_t status, const std::string& detail) {
  std::string text = StatusText(status);
  if (!detail.empty()) text += " " + detail;
  throw EDSError(status, text);
}

bool IsBlobType(TFieldType t) {
  switch (t) {
    case ftBlob: case ftMemo: case ftGraphic: case ftFmtMemo: case ftParadoxOle: case ftDBaseOle:
    case ftTypedBinary: case ftOraBlob: case ftOraClob: return true;
    default: return false;
  }
}

bool IsStringType(TFieldType t) {
  return t == ftString || t == ftFixedChar || t == ftWideString || t == ftGuid;
}

// The types whose values lie behind a slot at the end of a row. Blobs are not among them: their
// bytes are kept in the row's separate list of strings.
bool IsVaryingType(TFieldType t) { return IsStringType(t) || t == ftBytes || t == ftVarBytes; }

// The width of a value in a record image, not in a packed row. Texts need a zero byte after them,
// so size 10 takes 11 bytes; ftVarBytes has a two-byte length in front, so size 10 takes 12. A
// blob takes none.
int NativeLength(TFieldType type, int size) {
  switch (type) {
    case ftString: case ftFixedChar: case ftWideString: case ftGuid: return size + 1;
    case ftSmallint: case ftWord: case ftBoolean: return 2;
    case ftInteger: case ftAutoInc: case ftDate: case ftTime: return 4;
    case ftLargeint: case ftFloat: case ftCurrency: case ftDateTime: case ftTimeStamp: return 8;
    case ftBCD: case ftFMTBcd: return static_cast<int>(sizeof(TBcd));
    case ftBytes: return size;
    case ftVarBytes: return size + 2;
    default:
      if (IsBlobType(type)) return 0;
      Fail(DBERR_BADFIELD, std::string("Unsupported field type ") + FieldTypeName(type) + ".");
  }
}

// Compares two zero-terminated texts byte by byte; a negative maxBytes means no limit. With ci,
// ASCII capitals are folded, but not in the second byte of a two-byte character: that byte can
// have the value of a letter, and folding it would make two different characters equal.
int CompareGbk(const char* a, const char* b, bool ci, int maxBytes) {
  int i = 0;
  bool trailA = false;
  for (;; ++i) {
    // Tested before the bytes are read, so a limit of 0 makes any two texts equal.
    if (maxBytes >= 0 && i >= maxBytes) return 0;
    auto ca = static_cast<unsigned char>(a[i]);
    auto cb = static_cast<unsigned char>(b[i]);
    if (ci && !trailA) {
      if (ca >= 'A' && ca <= 'Z') ca = static_cast<unsigned char>(ca + 32);
      if (cb >= 'A' && cb <= 'Z') cb = static_cast<unsigned char>(cb + 32);
    }
    if (ca != cb) return ca < cb ? -1 : 1;
    if (ca == 0) return 0;
    // Looks at the unfolded byte of the first text only. The loop is still running, so both texts
    // agree up to here except for ASCII case, and the state holds for the second text too.
    trailA = !trailA && gbk::IsLeadByte(static_cast<unsigned char>(a[i]));
  }
}

namespace {
template <class T>
int Cmp(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}
template <class T>
T Get(const std::uint8_t* p) {
  // Copied out rather than read through a cast pointer, as a value in a row can start at any
  // offset and need not be aligned for its type.
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// A row's slot of a text or byte value: where its bytes start and how many there are.
constexpr int kSlotBytes = 8;

// The bytes of a text or byte value in a row; texts are followed by a zero byte.
std::string_view VaryingValue(const std::uint8_t* data, const FieldDesc& f) {
  auto start = Get<std::uint32_t>(data + f.slot);
  auto length = Get<std::uint32_t>(data + f.slot + 4);
  // An empty value has no bytes in the row, not even a zero byte. The literal supplies one, which
  // CompareGbk needs to find the end.
  if (length == 0) return std::string_view("", 0);
  return std::string_view(reinterpret_cast<const char*>(data) + start, length);
}

// Orders one field of two rows, ascending. Null comes before every value and equals null; callers
// that sort descending reverse the result. A partialBytes of 0 or more limits texts to their first
// bytes and has no effect on other types.
int CompareField(const FieldDesc& f, int fieldNo, const std::uint8_t* a, const std::uint8_t* b, bool ci,
                 int partialBytes) {
  bool na = a[fieldNo] == 0, nb = b[fieldNo] == 0;
  if (na || nb) return na == nb ? 0 : (na ? -1 : 1);
  const std::uint8_t* pa = a + f.slot;
  const std::uint8_t* pb = b + f.slot;
  switch (f.type) {
    case ftString: case ftFixedChar: case ftWideString: case ftGuid: {
      std::string_view va = VaryingValue(a, f), vb = VaryingValue(b, f);
      // This path stops at the zero byte that PutVarying stores behind each text that is not
      // empty.
      if (ci) return CompareGbk(va.data(), vb.data(), ci, partialBytes);
      // Byte order, as CompareGbk gives it without folding: the texts hold no zero byte.
      if (partialBytes >= 0) {
        va = va.substr(0, static_cast<std::size_t>(partialBytes));
        vb = vb.substr(0, static_cast<std::size_t>(partialBytes));
      }
      int c = va.compare(vb);
      return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    case ftSmallint: return Cmp(Get<std::int16_t>(pa), Get<std::int16_t>(pb));
    case ftWord: return Cmp(Get<std::uint16_t>(pa), Get<std::uint16_t>(pb));
    // Any nonzero number is true, so the -1 that SetValue stores equals a 1 that came in with a
    // record image.
    case ftBoolean: return Cmp(Get<std::int16_t>(pa) != 0, Get<std::int16_t>(pb) != 0);
    case ftInteger: case ftAutoInc: case ftDate: case ftTime: return Cmp(Get<std::int32_t>(pa), Get<std::int32_t>(pb));
    case ftLargeint: return Cmp(Get<std::int64_t>(pa), Get<std::int64_t>(pb));
    case ftFloat: case ftCurrency: case ftDateTime: case ftTimeStamp: return Cmp(Get<double>(pa), Get<double>(pb));
    case ftBCD: case ftFMTBcd: return CompareBcd(Get<TBcd>(pa), Get<TBcd>(pb));
    case ftBytes: case ftVarBytes: {
      // Fixed-width bytes are kept without their trailing zeros: ordering what is kept
      // orders the zero-padded values alike.
      std::string_view va = VaryingValue(a, f), vb = VaryingValue(b, f);
      int c = va.compare(vb);
      return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    // Reached by blobs, whose bytes are not in the row data: two that are not null count as equal
    // here. An index refuses such fields in its constructor.
    default: return 0;
  }
}
}  // namespace

// ---- OrderList -----------------------------------------------------------------------------------------

namespace {
// An index's leaves are read in random order: huge pages from the first MiB on.
constexpr std::size_t kSmallLeafBytes = std::size_t(1) << 20;
}  // namespace

OrderList::OrderList() : memory_(std::make_unique<RowArena>(kSmallLeafBytes)) {}

// Only the groups are heap objects of their own; the leaves lie in the arena and go with it.
OrderList::~OrderList() {
  for (Group* g : groups_) delete g;
}

// Finds the last group that starts at or before pos and turns pos into an offset within it: with
// starts 0, 100 and 250, position 120 gives group 1 and offset 20. A position equal to the size
// falls at the end of the last group, which insert uses to append. There must be at least one
// group.
int OrderList::GroupAt(int& pos) const {
  const auto g = static_cast<int>(std::upper_bound(groupStarts_.begin(), groupStarts_.end(), pos) - groupStarts_.begin()) - 1;
  pos -= groupStarts_[static_cast<std::size_t>(g)];
  return g;
}

int OrderList::LeafAt(const Group& g, int& pos) {
  const auto l = static_cast<int>(std::upper_bound(g.starts, g.starts + g.leafCount, pos) - g.starts) - 1;
  pos -= g.starts[l];
  return l;
}

// Looks up one position and keeps its leaf as the walk, for reads of nearby positions. The walk is
// tied to the present version_, which insert, erase and clear raise, so an outdated walk can be
// told from a current one.
int OrderList::Seek(int pos) const {
  int at = pos;
  const Group& g = *groups_[static_cast<std::size_t>(GroupAt(at))];
  const Leaf& leaf = *g.leaves[LeafAt(g, at)];
  walkVersion_ = version_;
  // What is left in `at` is the offset within the leaf, so the difference is the position of the
  // leaf's first entry.
  walkStart_ = pos - at;
  walkCount_ = static_cast<unsigned>(leaf.count);
  walkLeaf_ = &leaf;
  return leaf.ids[leaf.order[at]];
}

// A spare leaf is reused with only its count reset; ids, order and keys hold old contents until
// they are overwritten. Keyed leaves are larger than plain ones, so the two kinds must not meet in
// the spare list: Build empties it through clear before it sets keyed_.
OrderList::Leaf* OrderList::NewLeaf() {
  if (!spare_.empty()) {
    Leaf* l = spare_.back();
    spare_.pop_back();
    l->count = 0;
    return l;
  }
  if (keyed_) return &(new (memory_->allocate(sizeof(KeyedLeaf), alignof(KeyedLeaf))) KeyedLeaf)->leaf;
  return new (memory_->allocate(sizeof(Leaf), alignof(Leaf))) Leaf{{}, 0, {}};
}

void OrderList::FreeLeaf(Leaf* l) { spare_.push_back(l); }

// Dropping the arena releases all leaves at once. The spare list points into that arena, so it has
// to be emptied along with it. The choice of keyed or plain leaves is left as it is.
void OrderList::clear() {
  for (Group* g : groups_) delete g;
  groups_.clear();
  groupStarts_.clear();
  groupLastIds_.clear();
  groupLasts_.clear();
  spare_.clear();
  memory_ = std::make_unique<RowArena>(kSmallLeafBytes);
  size_ = 0;
  ++version_;
}

// Enters a group at the same place in each of the parallel vectors. The group needs at least one
// leaf, as its last entry is copied up. Neither the starts of later groups nor size_ are adjusted
// here: that is the caller's part.
void OrderList::AddGroup(std::size_t at, Group* g, int start) {
  const auto where = static_cast<std::ptrdiff_t>(at);
  groups_.insert(groups_.begin() + where, g);
  groupStarts_.insert(groupStarts_.begin() + where, start);
  groupLastIds_.insert(groupLastIds_.begin() + where, g->lastIds[g->leafCount - 1]);
  if (keyed_) groupLasts_.insert(groupLasts_.begin() + where, g->lasts[g->leafCount - 1]);
}

// Copies the leaf's last id and key up into the group. It has to follow every change to the end of
// a leaf, and the leaf must not be empty.
void OrderList::LeafChanged(Group& g, int l) const {
  const Leaf& leaf = *g.leaves[l];
  g.lastIds[l] = LastId(leaf);
  if (keyed_) g.lasts[l] = LastKey(leaf);
}

void OrderList::assign(const std::vector<int>& ids) { Build(ids, nullptr); }

void OrderList::assign(const std::vector<int>& ids, const std::vector<KeyPrefix>& prefixes) { Build(ids, &prefixes); }

// Fills the list from ids that are already in sequence order; prefixes, where given, match them
// entry for entry. A finished group is entered when the next one is begun, and the last one after
// the loop, so an empty input leaves no group at all.
void OrderList::Build(const std::vector<int>& ids, const std::vector<KeyPrefix>* prefixes) {
  clear();
  keyed_ = prefixes != nullptr;
  // Leaves and groups seven eighths full: about the bytes of a plain array of the ids and
  // prefixes, with room for a few inserts before a leaf splits.
  constexpr std::size_t kPerLeaf = kLeaf - kLeaf / 8;
  constexpr int kPerGroup = kGroup - kGroup / 8;
  std::unique_ptr<Group> g;
  for (std::size_t i = 0; i < ids.size(); i += kPerLeaf) {
    if (!g || g->leafCount == kPerGroup) {
      if (g) {
        // size_ already counts this group's leaves: with 500 entries so far and 200 of them in the
        // group, it starts at 300.
        const int start = size_ - g->size;
        AddGroup(groups_.size(), g.release(), start);
      }
      g = std::make_unique<Group>();
    }
    Leaf* leaf = NewLeaf();
    const auto from = static_cast<std::ptrdiff_t>(i);
    leaf->count = static_cast<int>(std::min(kPerLeaf, ids.size() - i));
    std::copy_n(ids.begin() + from, leaf->count, leaf->ids);
    if (keyed_) std::copy_n(prefixes->begin() + from, leaf->count, Keyed(*leaf).keys);
    InOrder(*leaf);
    g->leaves[g->leafCount] = leaf;
    g->starts[g->leafCount] = g->size;
    LeafChanged(*g, g->leafCount);
    ++g->leafCount;
    g->size += leaf->count;
    size_ += leaf->count;
  }
  if (g) {
    const int start = size_ - g->size;
    AddGroup(groups_.size(), g.release(), start);
  }
}

// Valid only when the entries themselves already lie in sequence order. Slot numbers are single
// bytes, which limits a leaf to 256 slots.
void OrderList::InOrder(Leaf& leaf) {
  for (int i = 0; i < leaf.count; ++i) leaf.order[i] = static_cast<std::uint8_t>(i);
}

// Divides a full leaf into two neighbours. The group must have room for one more leaf; InsertAt
// sees to that by splitting a group as soon as it is full. The number of entries does not change,
// so the group's size and the later starts stay right.
void OrderList::SplitLeaf(Group& g, int l) {
  Leaf& left = *g.leaves[l];
  Leaf& right = *NewLeaf();
  constexpr int kHalf = kLeaf / 2;
  // Both halves in sequence order again, each slot its position.
  int ids[kLeaf];
  for (int i = 0; i < kLeaf; ++i) ids[i] = left.ids[left.order[i]];
  if (keyed_) {
    KeyPrefix keys[kLeaf];
    const KeyPrefix* from = Keyed(left).keys;
    for (int i = 0; i < kLeaf; ++i) keys[i] = from[left.order[i]];
    std::copy_n(keys, kHalf, Keyed(left).keys);
    std::copy_n(keys + kHalf, kLeaf - kHalf, Keyed(right).keys);
  }
  std::copy_n(ids, kHalf, left.ids);
  std::copy_n(ids + kHalf, kLeaf - kHalf, right.ids);
  left.count = kHalf;
  right.count = kLeaf - kHalf;
  InOrder(left);
  InOrder(right);
  const int after = g.leafCount - l - 1;
  // The ranges overlap and move to the right, so they are copied from the back. The old leaf count
  // is still needed here and is raised only at the end.
  std::copy_backward(g.leaves + l + 1, g.leaves + g.leafCount, g.leaves + g.leafCount + 1);
  std::copy_backward(g.starts + l + 1, g.starts + g.leafCount, g.starts + g.leafCount + 1);
  g.leaves[l + 1] = &right;
  g.starts[l + 1] = g.starts[l] + kHalf;
  std::copy_backward(g.lastIds + l + 1, g.lastIds + l + 1 + after, g.lastIds + l + 2 + after);
  if (keyed_) std::copy_backward(g.lasts + l + 1, g.lasts + l + 1 + after, g.lasts + l + 2 + after);
  // The old last entry now belongs to the right leaf, so both leaves need their last id and key
  // written anew.
  LeafChanged(g, l);
  LeafChanged(g, l + 1);
  ++g.leafCount;
}

// Hands the upper half of the leaves to a new group; the leaves stay where they are and only
// pointers move. Starts in the new group count from its own beginning: with the cut at 100, a leaf
// that started at 150 now starts at 50. Positions in the whole list do not change.
void OrderList::SplitGroup(std::size_t at) {
  Group& left = *groups_[at];
  auto* right = new Group;
  constexpr int kHalf = kGroup / 2;
  right->leafCount = left.leafCount - kHalf;
  const int cut = left.starts[kHalf];
  for (int i = 0; i < right->leafCount; ++i) {
    right->leaves[i] = left.leaves[kHalf + i];
    right->starts[i] = left.starts[kHalf + i] - cut;
    right->lastIds[i] = left.lastIds[kHalf + i];
    if (keyed_) right->lasts[i] = left.lasts[kHalf + i];
  }
  right->size = left.size - cut;
  left.size = cut;
  left.leafCount = kHalf;
  groupLastIds_[at] = left.lastIds[kHalf - 1];
  if (keyed_) groupLasts_[at] = left.lasts[kHalf - 1];
  AddGroup(at + 1, right, groupStarts_[at] + cut);
}

// Completes a change of one entry in a group: renews the group's last id and key, shifts the
// starts of the groups behind it and raises the version. The group must still have a leaf, which
// is why erase takes another way when a group disappears.
void OrderList::GroupChanged(std::size_t g, int delta) {
  const Group& grp = *groups_[g];
  groupLastIds_[g] = grp.lastIds[grp.leafCount - 1];
  if (keyed_) groupLasts_[g] = grp.lasts[grp.leafCount - 1];
  // a plain loop over the starts, which the compiler turns into vector instructions
  for (std::size_t k = g + 1; k < groupStarts_.size(); ++k) groupStarts_[k] += delta;
  size_ += delta;
  ++version_;
}

void OrderList::insert(int pos, int id) { insert(pos, id, KeyPrefix{}); }

// Puts id in front of the entry now at pos; pos equal to the size appends. An empty list has no
// group to search, so its first group and leaf are set up here.
void OrderList::insert(int pos, int id, const KeyPrefix& prefix) {
  if (groups_.empty()) {
    auto* g = new Group;
    Leaf* leaf = NewLeaf();
    leaf->ids[0] = id;
    leaf->order[0] = 0;
    leaf->count = 1;
    if (keyed_) Keyed(*leaf).keys[0] = prefix;
    g->leaves[0] = leaf;
    g->starts[0] = 0;
    g->lasts[0] = prefix;
    g->lastIds[0] = id;
    g->leafCount = 1;
    g->size = 1;
    AddGroup(0, g, 0);
    size_ = 1;
    ++version_;
    return;
  }
  int at = pos;
  const auto gi = static_cast<std::size_t>(GroupAt(at));
  const int l = LeafAt(*groups_[gi], at);
  InsertAt(gi, l, at, id, prefix);
}

// Inserts at offset `at` of leaf l in group gi. Entries stay in the slots they arrived in and only
// the byte array `order` is shifted: with order 0, 1, 2 and an insert at 1, the entry goes to slot
// 3 and the order becomes 0, 3, 1, 2.
void OrderList::InsertAt(std::size_t gi, int l, int at, int id, const KeyPrefix& prefix) {
  Group& g = *groups_[gi];
  // At the start of a leaf, the end of the one before does as well and moves nothing.
  if (at == 0 && l > 0 && g.leaves[l - 1]->count < kLeaf) at = g.leaves[--l]->count;
  if (g.leaves[l]->count == kLeaf) {
    SplitLeaf(g, l);
    // An offset of exactly half a leaf stays in the left leaf, as its new end.
    if (at > kLeaf / 2) {
      at -= kLeaf / 2;
      ++l;
    }
  }
  Leaf& leaf = *g.leaves[l];
  const int slot = leaf.count;  // the first free one
  leaf.ids[slot] = id;
  if (keyed_) Keyed(leaf).keys[slot] = prefix;
  std::copy_backward(leaf.order + at, leaf.order + leaf.count, leaf.order + leaf.count + 1);
  leaf.order[at] = static_cast<std::uint8_t>(slot);
  ++leaf.count;
  LeafChanged(g, l);
  for (int k = l + 1; k < g.leafCount; ++k) ++g.starts[k];
  ++g.size;
  GroupChanged(gi, 1);
  // Split at once rather than at the next insert, so that SplitLeaf always finds a free place. The
  // split may move the leaf to another group, so gi and l no longer describe it and no walk is
  // kept.
  if (g.leafCount == kGroup) {
    SplitGroup(gi);
    return;
  }
  // The position inserted at is read next, as a rule: its leaf is the walk's.
  walkVersion_ = version_;
  walkStart_ = groupStarts_[gi] + g.starts[l];
  walkCount_ = static_cast<unsigned>(leaf.count);
  walkLeaf_ = &leaf;
}

// Removes the entry at pos and keeps the used slots of the leaf gapless. With order 0, 3, 1, 2,
// erasing position 0 frees slot 0; the entry of slot 3 moves into it and the order becomes 0, 1,
// 2.
void OrderList::erase(int pos) {
  int at = pos;
  const auto gi = static_cast<std::size_t>(GroupAt(at));
  Group& g = *groups_[gi];
  const int l = LeafAt(g, at);
  Leaf& leaf = *g.leaves[l];
  const int slot = leaf.order[at];
  std::copy(leaf.order + at + 1, leaf.order + leaf.count, leaf.order + at);
  --leaf.count;
  if (slot != leaf.count) {
    // the last slot moves into the freed one: the slots in use stay the first ones
    leaf.ids[slot] = leaf.ids[leaf.count];
    if (keyed_) Keyed(leaf).keys[slot] = Keyed(leaf).keys[leaf.count];
    *std::find(leaf.order, leaf.order + leaf.count, static_cast<std::uint8_t>(leaf.count)) =
        static_cast<std::uint8_t>(slot);
  }
  --g.size;
  for (int k = l + 1; k < g.leafCount; ++k) --g.starts[k];
  // An empty leaf has no last entry to copy up, so it leaves the group and goes to the spare list.
  // The starts of the leaves behind it were already lowered above.
  if (leaf.count == 0) {
    FreeLeaf(&leaf);
    std::copy(g.leaves + l + 1, g.leaves + g.leafCount, g.leaves + l);
    std::copy(g.starts + l + 1, g.starts + g.leafCount, g.starts + l);
    std::copy(g.lasts + l + 1, g.lasts + g.leafCount, g.lasts + l);
    std::copy(g.lastIds + l + 1, g.lastIds + g.leafCount, g.lastIds + l);
    --g.leafCount;
    if (g.leafCount == 0) {
      delete &g;
      const auto where = static_cast<std::ptrdiff_t>(gi);
      groups_.erase(groups_.begin() + where);
      groupStarts_.erase(groupStarts_.begin() + where);
      groupLastIds_.erase(groupLastIds_.begin() + where);
      if (keyed_) groupLasts_.erase(groupLasts_.begin() + where);
      // The group that came after the deleted one now has its number, so the loop begins at gi
      // itself, where GroupChanged would begin one later.
      for (std::size_t k = gi; k < groupStarts_.size(); ++k) --groupStarts_[k];
      --size_;
      ++version_;
      return;
    }
  } else {
    LeafChanged(g, l);
  }
  GroupChanged(gi, -1);
}

// Searches leaf by leaf, as there is no key to go by, and so takes time in proportion to the list.
// The id leads to a slot, and the slot's place in `order` gives the position. Gives -1 when the id
// is not there.
int OrderList::IndexOf(int id) const {
  for (std::size_t gi = 0; gi < groups_.size(); ++gi) {
    const Group& g = *groups_[gi];
    for (int l = 0; l < g.leafCount; ++l) {
      const Leaf& leaf = *g.leaves[l];
      const int* it = std::find(leaf.ids, leaf.ids + leaf.count, id);
      if (it == leaf.ids + leaf.count) continue;
      const auto slot = static_cast<std::uint8_t>(it - leaf.ids);
      const std::uint8_t* at = std::find(leaf.order, leaf.order + leaf.count, slot);
      return groupStarts_[gi] + g.starts[l] + static_cast<int>(at - leaf.order);
    }
  }
  return -1;
}

// ---- Index -------------------------------------------------------------------------------------------

Index::Index(Table& table, IndexDesc desc) : table_(table), desc_(std::move(desc)) {
  // Callers may give shorter flag lists or none: the missing flags count as ascending and
  // case-sensitive.
  desc_.descending.resize(desc_.fields.size(), false);
  desc_.caseInsensitive.resize(desc_.fields.size(), false);
  for (std::size_t i = 0; i < desc_.fields.size(); ++i) {
    int f = desc_.fields[i];
    if (f < 0 || f >= table_.FieldCount() || IsBlobType(table_.fields_[f].type)) Fail(DBERR_BADFIELD);
    // Keeps a pointer to the table's field, so the table's field list must stay in place for as
    // long as the index lives.
    parts_.push_back({&table_.fields_[static_cast<std::size_t>(f)], f, static_cast<bool>(desc_.descending[i]),
                      static_cast<bool>(desc_.caseInsensitive[i])});
  }
}

// Compares field by field up to the first difference. A negative nFields means the whole key, and
// a larger count than there are fields is cut to it. partialLast applies only to the last field
// compared. A descending field reverses the result for nulls too, so they come last there.
int Index::CompareKeys(const std::uint8_t* a, const std::uint8_t* b, int nFields, int partialLast) const {
  int n = static_cast<int>(parts_.size());
  if (nFields >= 0 && nFields < n) n = nFields;
  for (int i = 0; i < n; ++i) {
    const KeyPart& k = parts_[static_cast<std::size_t>(i)];
    int partial = -1;
    if (i == n - 1 && partialLast >= 0) partial = partialLast;
    int c = CompareField(*k.field, k.fieldNo, a, b, k.caseInsensitive, partial);
    if (c != 0) return k.descending ? -c : c;
  }
  return 0;
}

namespace {
// Appends the bytes of a value to a prefix; false when they did not all fit.
bool PutBytes(KeyPrefix& p, const std::uint8_t* bytes, std::size_t n) {
  // What fits is kept even when the value is cut, so a cut prefix still orders by its first bytes.
  const std::size_t room = sizeof p.bytes - p.length;
  const std::size_t take = n < room ? n : room;
  std::memcpy(p.bytes + p.length, bytes, take);
  p.length = static_cast<std::uint8_t>(p.length + take);
  return take == n;
}

// With the highest byte first, comparing bytes compares the numbers: in two bytes, 258 is 1, 2 and
// comes after 255, which is 0, 255.
bool PutBigEndian(KeyPrefix& p, std::uint64_t v, int bytes) {
  std::uint8_t b[8];
  for (int i = 0; i < bytes; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * (bytes - 1 - i)));
  return PutBytes(p, b, static_cast<std::size_t>(bytes));
}
}  // namespace

// Each key field in turn: a byte for null (0) or not (1), then the value in a form whose
// byte order is CompareField's order (texts: their bytes and a zero, as they hold none;
// signed numbers with the sign bit flipped, big-endian; floats as the usual ordered bits,
// minus zero as zero), every byte inverted for a descending field. A value that has no
// such form (case-insensitive text, BCD, bytes, NaN) or does not fit ends the prefix.
KeyPrefix Index::PrefixOf(const std::uint8_t* row) const {
  KeyPrefix p;
  for (const KeyPart& k : parts_) {
    const FieldDesc& f = *k.field;
    // Marks where this field begins, so that a descending field inverts its own bytes, the null
    // flag among them, and leaves the earlier fields alone.
    const std::uint8_t from = p.length;
    const bool null = row[k.fieldNo] == 0;
    const std::uint8_t flag = null ? 0 : 1;
    bool whole = PutBytes(p, &flag, 1);
    bool more = whole;
    // A null adds just its flag byte, and the next key field follows directly.
    if (whole && !null) {
      const std::uint8_t* v = row + f.slot;
      switch (f.type) {
        case ftString: case ftFixedChar: case ftWideString: case ftGuid: {
          if (k.caseInsensitive) {
            more = false;
            break;
          }
          std::string_view text = VaryingValue(row, f);
          const std::uint8_t zero = 0;
          // The closing zero puts a text before its continuations: "ab" ends in 0 where "abc" has
          // its c. It also keeps the next field's bytes from being compared with the rest of a
          // longer text.
          whole = PutBytes(p, reinterpret_cast<const std::uint8_t*>(text.data()), text.size()) && PutBytes(p, &zero, 1);
          more = whole;
          break;
        }
        // Flipping the sign bit puts negative numbers first: -1 becomes 7FFF, 0 becomes 8000 and 1
        // becomes 8001.
        case ftSmallint: more = PutBigEndian(p, static_cast<std::uint16_t>(Get<std::int16_t>(v)) ^ 0x8000u, 2); break;
        case ftWord: more = PutBigEndian(p, Get<std::uint16_t>(v), 2); break;
        case ftBoolean: more = PutBigEndian(p, Get<std::int16_t>(v) != 0 ? 1 : 0, 1); break;
        case ftInteger: case ftAutoInc: case ftDate: case ftTime:
          more = PutBigEndian(p, static_cast<std::uint32_t>(Get<std::int32_t>(v)) ^ 0x80000000u, 4);
          break;
        case ftLargeint:
          more = PutBigEndian(p, static_cast<std::uint64_t>(Get<std::int64_t>(v)) ^ (std::uint64_t(1) << 63), 8);
          break;
        case ftFloat: case ftCurrency: case ftDateTime: case ftTimeStamp: {
          double d = Get<double>(v);
          if (d != d) {
            more = false;
            break;
          }
          if (d == 0) d = 0;  // minus zero orders as zero
          std::uint64_t bits;
          std::memcpy(&bits, &d, 8);
          // A positive number gets its top bit set and a negative one has every bit inverted, as
          // its larger bit patterns mean smaller values. So 1.0 begins with BFF0, -1.0 with 400F
          // and -2.0 with 3FFF, which is their order.
          bits = (bits >> 63) ? ~bits : bits ^ (std::uint64_t(1) << 63);
          more = PutBigEndian(p, bits, 8);
          break;
        }
        default: more = false; break;
      }
    }
    if (k.descending)
      for (std::uint8_t i = from; i < p.length; ++i) p.bytes[i] = static_cast<std::uint8_t>(~p.bytes[i]);
    // After a cut or left-out value nothing may follow, or a later field would decide before the
    // full comparison of this one.
    if (!more) break;
  }
  return p;
}

// Rows with equal keys are ordered by id, so no two entries tie and each row has exactly one
// place. Find depends on that.
bool Index::Less(int a, const std::uint8_t* ia, int b, const std::uint8_t* ib) const {
  int c = CompareKeys(ia, ib);
  if (c != 0) return c < 0;
  return a < b;
}

// Sorts the table's default order, which holds no deleted rows, and computes the prefixes only
// afterwards, in the sorted sequence that OrderList::assign expects.
void Index::Rebuild() {
  std::vector<int> order = table_.order_;
  const auto& rows = table_.rows_;
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
    return Less(a, rows[a].data.data(), b, rows[b].data.data());
  });
  std::vector<KeyPrefix> prefixes(order.size());
  for (std::size_t i = 0; i < order.size(); ++i) prefixes[i] = PrefixOf(rows[order[i]].data.data());
  order_.assign(order, prefixes);
}

// The row must already be in the store with its new bytes, as they are read from there. The place
// found is kept, so a cursor that inserted the row need not search for it.
void Index::Add(int row) {
  const auto& rows = table_.rows_;
  const std::uint8_t* img = rows[row].data.data();
  const KeyPrefix key = PrefixOf(img);
  lastAdded_ = order_.InsertByKey(key, [&](int x) { return Less(x, rows[x].data.data(), row, img); }, row);
}

// Finds a row by the bytes it was entered under, which may differ from those in the store: img
// gives the passed image for this row and the stored bytes for the others. As Less has no ties,
// the row stands exactly at the partition point if the image is right.
int Index::Find(int row, const std::uint8_t* image) const {
  const auto& rows = table_.rows_;
  auto img = [&](int x) { return x == row ? image : rows[x].data.data(); };
  int p = order_.PartitionPoint(PrefixOf(image), [&](int x) { return Less(x, img(x), row, image); });
  if (p < order_.size() && order_[p] == row) return p;
  return order_.IndexOf(row);  // only if the image was stale
}

// The position the row would have with the given bytes, without changing the index. A row not yet
// stored is asked for with an id beyond the last one.
int Index::PlaceOf(int row, const std::uint8_t* image) const {
  const auto& rows = table_.rows_;
  // The row's own entry, placed by its present bytes, falls on one side of the partition
  // as the rows around it do; it is not counted.
  int p = order_.PartitionPoint(PrefixOf(image), [&](int x) { return Less(x, rows[x].data.data(), row, image); });
  if (row >= 0 && row < static_cast<int>(rows.size())) {
    const int own = Find(row, rows[row].data.data());
    // With the row's own entry at 2 and the partition at 5, four other entries come before it, so
    // the place is 4.
    if (own >= 0 && own < p) --p;
  }
  return p;
}

// Needs the bytes the row was entered under, so it is called before they are changed. With other
// bytes, Find has to search the whole list. A row that is not in the index is passed over.
void Index::Remove(int row, const std::uint8_t* image) {
  int p = Find(row, image);
  if (p >= 0) order_.erase(p);
}

// Gives the first position not before the key or, with `after`, the first one behind all entries
// equal to it. For keys 10, 20, 20, 30 and the key 20 these are 1 and 3.
int Index::Bound(const std::uint8_t* key, int nFields, bool after, int partialLast) const {
  const auto& rows = table_.rows_;
  if (after) {
    return order_.PartitionPoint([&](int x) {
      // The whole text "abc" is greater than the key "ab", yet with the last field cut to two
      // bytes it counts as equal and stays before the bound.
      return !(CompareKeys(key, rows[x].data.data(), nFields, -1) < 0 &&
               (partialLast < 0 || CompareKeys(rows[x].data.data(), key, nFields, partialLast) != 0));
    });
  }
  return order_.PartitionPoint([&](int x) { return CompareKeys(rows[x].data.data(), key, nFields, partialLast) < 0; });
}

// ---- RowArena, RowStore ------------------------------------------------------------------------------

namespace {
// The arena's blocks grow from the first to the small size (below the size from which the
// heap maps memory of its own and returns it when freed), stay there until the arena has
// handed out its small bytes (16 MiB unless told otherwise), and then take the last size
// as huge pages; a value above a quarter of the last size gets a block of its own.
constexpr std::size_t kFirstArenaBlock = std::size_t(4) << 10, kSmallArenaBlock = std::size_t(64) << 10;
constexpr std::size_t kLastArenaBlock = std::size_t(2) << 20;
constexpr std::size_t kArenaAlignment = 64;
}  // namespace

RowArena::~RowArena() {
  for (const Block& b : blocks_) ::operator delete(b.memory, b.size, std::align_val_t(b.alignment));
}

// Hands out bytes by moving next_ forward through the current block. When the rest does not hold
// the request and its alignment gap, a new block is taken and that rest stays unused.
void* RowArena::do_allocate(std::size_t bytes, std::size_t alignment) {
  const auto skipFor = [&](const std::uint8_t* p) {
    return (alignment - reinterpret_cast<std::uintptr_t>(p) % alignment) % alignment;
  };
  // The gap is compared with the rest first: the numbers are unsigned, and subtracting a larger
  // gap would give a huge amount of room.
  if (!next_ || skipFor(next_) > static_cast<std::size_t>(end_ - next_) ||
      bytes > static_cast<std::size_t>(end_ - next_) - skipFor(next_)) {
    // Blocks double from 4 KiB up to 64 KiB, and the step to 2 MiB depends on the bytes handed out
    // so far.
    std::size_t size = blocks_.empty() ? kFirstArenaBlock : std::min(blocks_.back().size * 2, kSmallArenaBlock);
    if (used_ >= smallBytes_) size = kLastArenaBlock;
    // Above 512 KiB a value would use up much of a shared block, so it gets memory of its own and
    // next_ keeps pointing into the block in use.
    if (bytes > kLastArenaBlock / 4 || alignment > kArenaAlignment) {
      // a value of its own; the block in use stays
      const std::size_t align = std::max(alignment, kArenaAlignment);
      void* own = ::operator new(bytes, std::align_val_t(align));
      blocks_.push_back({own, bytes, align});
      used_ += bytes;
      return own;
    }
    while (size < bytes) size *= 2;
    // A huge page has to begin at a multiple of its own size, so the 2 MiB blocks are aligned to 2
    // MiB.
    const std::size_t align = size == kLastArenaBlock ? kLastArenaBlock : kArenaAlignment;
    void* memory = ::operator new(size, std::align_val_t(align));
    blocks_.push_back({memory, size, align});
    if (size == kLastArenaBlock) madvise(memory, size, MADV_HUGEPAGE);  // advice only: a refusal changes nothing
    next_ = static_cast<std::uint8_t*>(memory);
    end_ = next_ + size;
  }
  next_ += skipFor(next_);
  void* p = next_;
  next_ += bytes;
  used_ += bytes;
  return p;
}

// Row numbers arrive as int: a negative one turns into a very large unsigned value and fails the
// same test as one past the end.
Row& RowStore::at(std::size_t i) {
  if (i >= size_) throw std::out_of_range("row number");
  return (*this)[i];
}

const Row& RowStore::at(std::size_t i) const {
  if (i >= size_) throw std::out_of_range("row number");
  return (*this)[i];
}

namespace {
// Shared by push_back and clear, as memory has to be released with the alignment it was requested
// with.
std::size_t BlockAlignment(std::size_t bytes) { return bytes >= kLastArenaBlock ? kLastArenaBlock : kArenaAlignment; }
}  // namespace

// Growing adds a block and leaves existing rows where they are, so references to them stay valid.
// The new row is constructed in raw memory, and size_ is raised only after that has succeeded.
void RowStore::push_back(Row&& row) {
  const std::size_t k = BlockOf(size_);
  if (k == blocks_.size()) {
    const std::size_t bytes = BlockBytes(k);
    void* block = ::operator new(bytes, std::align_val_t(BlockAlignment(bytes)));
    if (bytes >= kLastArenaBlock) madvise(block, bytes, MADV_HUGEPAGE);  // advice only
    blocks_.push_back(static_cast<Row*>(block));
  }
  ::new (static_cast<void*>(blocks_[k] + (size_ - StartOf(k)))) Row(std::move(row));
  ++size_;
}

// The rows were constructed in place, so they are destroyed one by one before their blocks are
// released. A block's size is not stored but computed again from its number.
void RowStore::clear() {
  for (std::size_t i = 0; i < size_; ++i) std::destroy_at(&Slot(i));
  for (std::size_t k = 0; k < blocks_.size(); ++k) {
    const std::size_t bytes = BlockBytes(k);
    ::operator delete(static_cast<void*>(blocks_[k]), bytes, std::align_val_t(BlockAlignment(bytes)));
  }
  blocks_.clear();
  size_ = 0;
}

// ---- Table --------------------------------------------------------------------------------------------

Table::Table(std::vector<FieldDesc> fields) : fields_(std::move(fields)) {
  // Lays out both forms of a record, each beginning with one flag byte per field that is 0 for
  // null. For an ftInteger, an ftString of size 10 and an ftSmallint, the image has them at 3, 7
  // and 18 and is 20 bytes long. In the row the text needs only its 8-byte slot, so they are at 3,
  // 7 and 15 and the fixed part ends at 17.
  int n = static_cast<int>(fields_.size());
  int offset = n, slot = n;
  runs_.push_back({0, 0, n});
  for (int i = 0; i < n; ++i) {
    auto& f = fields_[static_cast<std::size_t>(i)];
    if (f.name.empty()) Fail(DBERR_BADFIELD, "A field has no name.");
    // A record image holds a value's full width: widths beyond the types' limits are refused.
    bool bcd = f.type == ftBCD || f.type == ftFMTBcd;
    if (!FieldSizeAllowed(f.type, bcd ? f.precision : f.size, bcd ? f.size : 0))
      Fail(DBERR_BADFIELD, "Field '" + f.name + "' has an invalid size (" + std::to_string(bcd ? f.precision : f.size) + ").");
    f.length = NativeLength(f.type, f.size);
    f.offset = offset;
    f.slot = slot;
    f.varying = IsVaryingType(f.type);
    if (f.varying) {
      varying_.push_back(i);
      slot += kSlotBytes;
    } else if (f.length > 0) {
      Run& last = runs_.back();
      // Fields that lie side by side in both forms are copied as one piece. In the example above
      // the flags and the integer make one run of 7 bytes, and the ftSmallint behind the text
      // begins another.
      if (last.image + last.length == offset && last.row + last.length == slot) last.length += f.length;
      else runs_.push_back({slot, offset, f.length});
      slot += f.length;
    }
    offset += f.length;
    f.blobIndex = IsBlobType(f.type) ? blobCount_++ : -1;
  }
  recordSize_ = offset;
  fixedSize_ = slot;
}

Table::~Table() = default;

int Table::FieldNumber(std::string_view name) const {
  for (int i = 0; i < FieldCount(); ++i) {
    if (SameText(fields_[i].name, name)) return i;
  }
  return -1;
}

// All flags are 0, so every field is null, and the slots describe empty values. The blob list
// already has its full length, as SetValue writes into it by index.
Row Table::BlankRow() const {
  Row r;
  r.data.assign(static_cast<std::size_t>(fixedSize_), 0);
  r.blobs.resize(static_cast<std::size_t>(blobCount_));
  return r;
}

namespace {
// Points a row's slot at bytes added after everything it holds.
template <class Bytes>
void PutVarying(Bytes& data, const FieldDesc& f, std::string_view bytes, bool text) {
  // The bytes a slot pointed to before stay in the row unused until Stored leaves them out. The
  // new bytes must not be a view into the same row, as adding them can move its memory. An empty
  // value adds nothing and gets start 0 and length 0.
  std::uint32_t start = 0, length = static_cast<std::uint32_t>(bytes.size());
  if (length > 0) {
    start = static_cast<std::uint32_t>(data.size());
    data.insert(data.end(), bytes.begin(), bytes.end());
    if (text) data.push_back(0);
  }
  // The address is taken only now, because the insert above may have moved the data.
  std::memcpy(data.data() + f.slot, &start, 4);
  std::memcpy(data.data() + f.slot + 4, &length, 4);
}

// What a record image's text or byte value holds: texts end at their first zero byte,
// fixed-width bytes lose their trailing zeros (a row pads them again).
std::string_view ImageVarying(const std::uint8_t* image, const FieldDesc& f) {
  const char* p = reinterpret_cast<const char*>(image + f.offset);
  if (f.type == ftVarBytes) {
    // The stored length is cut to the field's size, so a count that is too large does not lead
    // beyond the field.
    auto n = std::min<std::size_t>(Get<std::uint16_t>(image + f.offset), static_cast<std::size_t>(f.size));
    return std::string_view(p + 2, n);
  }
  if (f.type == ftBytes) {
    std::size_t n = static_cast<std::size_t>(f.length);
    while (n > 0 && p[n - 1] == 0) --n;
    return std::string_view(p, n);
  }
  // Looks no further than the field's width, so a text that fills it without a zero byte still
  // ends there.
  return std::string_view(p, strnlen(p, static_cast<std::size_t>(f.length)));
}
}  // namespace

// Gives an empty view for a null as well as for a field of another kind. The view points into the
// row and holds only while the row's data is unchanged.
std::string_view Table::VaryingBytes(const Row& row, int field) const {
  const FieldDesc& f = fields_.at(static_cast<std::size_t>(field));
  if (!f.varying || row.data[static_cast<std::size_t>(field)] == 0) return {};
  return VaryingValue(row.data.data(), f);
}

// Writes the record image in full: the runs first, the flags among them, then each text or byte
// value with the rest of its width cleared, so nothing of a previous record shows through. A null
// text is written like an empty one, and only its flag tells them apart.
void Table::ExpandRow(const Row& row, std::uint8_t* image) const {
  // Runs on every move to a record: the few bytes of each piece are copied in place.
  const std::uint8_t* d = row.data.data();
  for (const Run& r : runs_) dbbytes::Copy(image + r.image, d + r.row, static_cast<std::size_t>(r.length));
  for (int i : varying_) {
    const FieldDesc& f = fields_[static_cast<std::size_t>(i)];
    std::uint8_t* p = image + f.offset;
    std::string_view v = d[i] ? VaryingValue(d, f) : std::string_view();
    std::size_t n = std::min(v.size(), static_cast<std::size_t>(f.type == ftVarBytes ? f.size : f.length));
    if (f.type == ftVarBytes) {
      auto len = static_cast<std::uint16_t>(n);
      std::memcpy(p, &len, 2);
      p += 2;
    }
    dbbytes::Copy(p, reinterpret_cast<const std::uint8_t*>(v.data()), n);
    // For ftVarBytes p has already passed the two length bytes: with size 10 and 4 bytes of data,
    // 12 - 2 - 4 = 6 bytes are cleared.
    dbbytes::Clear(p + n, static_cast<std::size_t>(f.length - (f.type == ftVarBytes ? 2 : 0)) - n);
  }
}

// Turns a record image into row data. The first pass adds up the exact size so that the data is
// allocated once; growing in steps would take new bytes from the arena each time. The sum has to
// agree with what PutVarying adds, a zero byte after each text that is not empty included. Blobs
// are not part of the image.
template <class Bytes>
void Table::PackInto(const std::uint8_t* image, Bytes& data) const {
  std::size_t size = static_cast<std::size_t>(fixedSize_);
  for (int i : varying_) {
    if (!image[i]) continue;
    const FieldDesc& f = fields_[static_cast<std::size_t>(i)];
    std::size_t n = ImageVarying(image, f).size();
    if (n > 0) size += n + (IsStringType(f.type) ? 1 : 0);
  }
  data.reserve(size);
  data.resize(static_cast<std::size_t>(fixedSize_), 0);
  for (const Run& r : runs_) std::memcpy(data.data() + r.row, image + r.image, static_cast<std::size_t>(r.length));
  for (int i : varying_) {
    if (!image[i]) continue;
    const FieldDesc& f = fields_[static_cast<std::size_t>(i)];
    PutVarying(data, f, ImageVarying(image, f), IsStringType(f.type));
  }
}

std::vector<std::uint8_t> Table::PackImage(const std::uint8_t* image) const {
  std::vector<std::uint8_t> data;
  PackInto(image, data);
  return data;
}

Row Table::PackRow(const std::uint8_t* image) const {
  Row row{RowData(arena_.get()), std::vector<std::string>(static_cast<std::size_t>(blobCount_))};
  PackInto(image, row.data);
  return row;
}

// The size the row would have without unused bytes. A larger actual size means that values were
// replaced and their old bytes are still there.
std::size_t Table::PackedSize(const Row& row) const {
  std::size_t size = static_cast<std::size_t>(fixedSize_);
  for (int i : varying_) {
    if (!row.data[static_cast<std::size_t>(i)]) continue;
    const FieldDesc& f = fields_[static_cast<std::size_t>(i)];
    std::size_t n = VaryingValue(row.data.data(), f).size();
    if (n > 0) size += n + (IsStringType(f.type) ? 1 : 0);
  }
  return size;
}

// Copies a row's data into the arena without its unused bytes. At equal sizes the bytes are taken
// as they stand, as a slot's start counts from the beginning of the row and holds in the copy.
// Otherwise only the fixed part is copied, and each slot is filled again.
RowData Table::Stored(const Row& row) const {
  const std::size_t size = PackedSize(row);
  RowData data(arena_.get());
  data.reserve(size);
  if (row.data.size() == size) {
    data.assign(row.data.begin(), row.data.end());
    return data;
  }
  data.assign(row.data.begin(), row.data.begin() + fixedSize_);
  for (int i : varying_) {
    const FieldDesc& f = fields_[static_cast<std::size_t>(i)];
    std::string_view v = row.data[static_cast<std::size_t>(i)] ? VaryingValue(row.data.data(), f) : std::string_view();
    PutVarying(data, f, v, IsStringType(f.type));
  }
  return data;
}

// Brings a row into the form in which the table keeps rows: in this table's arena and without
// unused bytes. A row from PackRow usually has that form already and is left alone. CheckRow must
// come first, as the slots are followed here.
void Table::Settle(Row& row) const {
  if (row.data.get_allocator().resource() == arena_.get() && row.data.size() == PackedSize(row)) return;
  // Built before the old vector is destroyed, because it is read from that vector.
  RowData data = Stored(row);
  // A new vector in place, as assigning would keep the old one's allocator.
  std::destroy_at(&row.data);
  std::construct_at(&row.data, std::move(data));
}

// Refuses a row whose data is shorter than the fixed part or whose slots point outside the
// variable part. The sums are made in 64 bits: start 4294967295 plus length 2 would wrap to 1 in
// 32 bits and pass.
void Table::CheckRow(const Row& row) const {
  if (static_cast<int>(row.data.size()) < fixedSize_) Fail(DBERR_INVALIDPARAM);
  for (int i : varying_) {
    const FieldDesc& f = fields_[static_cast<std::size_t>(i)];
    auto start = static_cast<std::uint64_t>(Get<std::uint32_t>(row.data.data() + f.slot));
    auto length = static_cast<std::uint64_t>(Get<std::uint32_t>(row.data.data() + f.slot + 4));
    std::uint64_t end = start + length + (IsStringType(f.type) && length > 0 ? 1 : 0);
    if (length > 0 && (start < static_cast<std::uint64_t>(fixedSize_) || end > row.data.size()))
      Fail(DBERR_INVALIDPARAM);
  }
}

int Table::CompareValues(const std::uint8_t* a, const std::uint8_t* b, int field) const {
  return CompareField(fields_.at(static_cast<std::size_t>(field)), field, a, b, false, -1);
}

// Counts the row data, deleted and purged rows included, and the earlier versions in the log. Blob
// strings are left out.
std::size_t Table::RowBytes() const {
  std::size_t n = 0;
  for (std::size_t i = 0; i < rows_.size(); ++i) n += rows_[i].data.capacity();
  for (const Change& c : log_)
    if (c.before) n += c.before->data.capacity();
  return n;
}

Variant Table::GetValue(const Row& row, int field) const { return GetValue(row.data.data(), &row.blobs, field); }

// Gives BCD values as decimal text, since GetValue turns them into a double and can lose digits.
Variant Table::GetExactValue(const Row& row, int field) const {
  const FieldDesc& f = fields_.at(field);
  if ((f.type == ftBCD || f.type == ftFMTBcd) && row.data[field] != 0) {
    return Variant(BcdToStr(Get<TBcd>(row.data.data() + f.slot)));
  }
  return GetValue(row, field);
}

// Takes the data and the blobs apart, so values can be read where no blob list is at hand: with a
// null list a blob field reads as null.
Variant Table::GetValue(const std::uint8_t* data, const std::vector<std::string>* blobs, int field) const {
  const FieldDesc& f = fields_.at(field);
  if (data[field] == 0) return Variant::Null();
  const std::uint8_t* p = data + f.slot;
  switch (f.type) {
    case ftString: case ftFixedChar: case ftWideString: case ftGuid: return Variant(gbk::Decode(VaryingValue(data, f)));
    case ftSmallint: return Variant(static_cast<std::int64_t>(Get<std::int16_t>(p)));
    case ftWord: return Variant(static_cast<std::int64_t>(Get<std::uint16_t>(p)));
    case ftInteger: case ftAutoInc: return Variant(static_cast<std::int64_t>(Get<std::int32_t>(p)));
    case ftLargeint: return Variant(Get<std::int64_t>(p));
    case ftBoolean: return Variant(Get<std::int16_t>(p) != 0);
    case ftFloat: case ftCurrency: return Variant(Get<double>(p));
    case ftBCD: case ftFMTBcd: return Variant(BcdToDouble(Get<TBcd>(p)));
    case ftDate: {
      TTimeStamp ts{0, Get<std::int32_t>(p)};
      return Variant::FromDateTime(TimeStampToDateTime(ts));
    }
    case ftTime: {
      // A time is stored as milliseconds alone. DateDelta is the day number of serial 0, so the
      // date part drops out and only the fraction of the day is left.
      TTimeStamp ts{Get<std::int32_t>(p), DateDelta};
      return Variant::FromDateTime(TimeStampToDateTime(ts));
    }
    case ftDateTime: case ftTimeStamp: return Variant::FromDateTime(TimeStampToDateTime(MSecsToTimeStamp(Get<double>(p))));
    case ftBytes: {
      std::string bytes(VaryingValue(data, f));
      // The trailing zeros were dropped in storage and are put back, so the value has the field's
      // full width again.
      bytes.resize(static_cast<std::size_t>(f.length), '\0');
      return Variant::FromBytes(std::move(bytes));
    }
    case ftVarBytes: return Variant::FromBytes(std::string(VaryingValue(data, f)));
    default:
      if (f.blobIndex >= 0 && blobs && f.blobIndex < static_cast<int>(blobs->size())) {
        const std::string& b = (*blobs)[f.blobIndex];
        if (f.type == ftMemo || f.type == ftFmtMemo || f.type == ftOraClob) return Variant(gbk::Decode(b));
        return Variant::FromBytes(b);
      }
      return Variant::Null();
  }
}

// Writes one value into a row that is not yet in the table; it changes neither index nor log.
// Replacing a text lengthens the data each time, and Settle takes the unused bytes out when the
// row is stored.
void Table::SetValue(Row& row, int field, const Variant& value) const {
  const FieldDesc& f = fields_.at(field);
  if (value.IsEmptyOrNull()) {
    row.data[field] = 0;
    if (f.varying) PutVarying(row.data, f, {}, false);
    else std::memset(row.data.data() + f.slot, 0, static_cast<std::size_t>(f.length));
    if (f.blobIndex >= 0) row.blobs[f.blobIndex].clear();
    return;
  }
  if (f.varying) {
    if (IsStringType(f.type)) {
      std::string bytes = gbk::Encode(value.AsString());
      std::string_view cut = gbk::CutBytes(bytes, static_cast<std::size_t>(f.size));
      // Ends the text at its first zero byte, because the comparisons and key prefixes count on
      // texts without one. Where there is none, find gives npos and min keeps the whole text.
      cut = cut.substr(0, std::min(cut.size(), cut.find('\0')));
      PutVarying(row.data, f, cut, true);
    } else {
      std::string b = value.Type() == VarType::Bytes ? value.Bytes() : value.AsString();
      std::string_view v(b.data(), std::min(b.size(), static_cast<std::size_t>(f.size)));
      if (f.type == ftBytes) {
        while (!v.empty() && v.back() == '\0') v.remove_suffix(1);
      }
      PutVarying(row.data, f, v, false);
    }
    row.data[field] = 1;
    return;
  }
  std::uint8_t* p = row.data.data() + f.slot;
  // The slot is cleared first, so no bytes of the old value remain beside the new one.
  std::memset(p, 0, static_cast<std::size_t>(f.length));
  auto put = [&](auto v) { std::memcpy(p, &v, sizeof v); };
  switch (f.type) {
    case ftSmallint: put(static_cast<std::int16_t>(value.AsInt64())); break;
    case ftWord: put(static_cast<std::uint16_t>(value.AsInt64())); break;
    case ftInteger: case ftAutoInc: put(static_cast<std::int32_t>(value.AsInt64())); break;
    case ftLargeint: put(value.AsInt64()); break;
    case ftBoolean: put(static_cast<std::int16_t>(value.AsBoolean() ? -1 : 0)); break;
    case ftFloat: case ftCurrency: put(value.AsFloat()); break;
    case ftBCD: case ftFMTBcd:
      // Decimal text keeps every digit; a double has only about 17 of them.
      if (value.Type() == VarType::String) put(RoundBcdPlaces(StrToBcd(value.AsString()), f.size > 0 ? f.size : -1));
      else put(DoubleToBcd(value.AsFloat(), f.size > 0 ? f.size : -1));
      break;
    case ftDate: put(DateTimeToTimeStamp(value.AsDateTime()).Date); break;
    case ftTime: put(DateTimeToTimeStamp(value.AsDateTime()).Time); break;
    case ftDateTime: case ftTimeStamp: put(TimeStampToMSecs(DateTimeToTimeStamp(value.AsDateTime()))); break;
    default:
      if (f.blobIndex >= 0) {
        std::string b;
        if (value.Type() == VarType::Bytes) b = value.Bytes();
        else if (f.type == ftMemo || f.type == ftFmtMemo || f.type == ftOraClob) b = gbk::Encode(value.AsString());
        else b = value.AsString();
        row.blobs[f.blobIndex] = std::move(b);
      }
  }
  row.data[field] = 1;
}

// Takes text that is already in GBK and stores it in text and memo fields without decoding and
// encoding it. There an empty text is a value and not a null. Other types go through SetValue.
void Table::SetText(Row& row, int field, std::string_view gbkBytes) const {
  const FieldDesc& f = fields_.at(field);
  if (f.varying && IsStringType(f.type)) {
    const std::size_t size = static_cast<std::size_t>(f.size);
    std::string_view cut = gbkBytes.size() <= size ? gbkBytes : gbk::CutBytes(gbkBytes, size);
    cut = cut.substr(0, std::min(cut.size(), cut.find('\0')));
    PutVarying(row.data, f, cut, true);
    row.data[field] = 1;
  } else if (f.blobIndex >= 0 && (f.type == ftMemo || f.type == ftFmtMemo || f.type == ftOraClob)) {
    row.blobs[f.blobIndex].assign(gbkBytes);
    row.data[field] = 1;
  } else {
    SetValue(row, field, Variant(gbk::Decode(gbkBytes)));
  }
}

void Table::CheckWritable() const {
  if (readOnly_) Fail(DBERR_READONLY);
}

// The list holds strong pointers, so temporary indexes stay alive while it is in use; those
// already released are skipped.
std::vector<std::shared_ptr<Index>> Table::AllIndexes() const {
  std::vector<std::shared_ptr<Index>> all = named_;
  for (const auto& w : temps_) {
    if (auto s = w.lock()) all.push_back(std::move(s));
  }
  return all;
}

// Equal keys stand side by side, so the search starts at the first one and ends at the first
// different key. `id` is the row being replaced, which may match itself; -1 stands for a new row.
// Nulls compare as equal, so two rows with null keys collide. Called before anything is changed,
// so a refusal leaves the table as it was.
void Table::CheckUnique(int id, const Row& row) const {
  for (const auto& ix : named_) {
    if (!ix->Desc().unique && !ix->Desc().primary) continue;
    int p = ix->Bound(row.data.data(), -1, false);
    const auto& o = ix->Order();
    for (int k = p; k < o.size(); ++k) {
      if (ix->CompareKeys(rows_[o[k]].data.data(), row.data.data()) != 0) break;
      if (o[k] != id) Fail(DBERR_KEYVIOL);
    }
  }
}

// Every maintained index, without making a list of them first: this runs for every row
// written.
template <class F>
void Table::ForEachIndex(F f) {
  for (auto& ix : named_) f(*ix);
  for (auto& w : temps_) {
    if (auto s = w.lock()) f(*s);
  }
}

void Table::IndexAdd(int id) {
  ForEachIndex([&](Index& ix) { ix.Add(id); });
}

void Table::IndexRemove(int id, const std::uint8_t* image) {
  ForEachIndex([&](Index& ix) { ix.Remove(id, image); });
}

// Adds a row in front of the row with id `before`, or at the end when that is negative or not in
// the order. All checks come before the first change. The row has to be in the store before
// IndexAdd, which reads its bytes by id.
int Table::InsertRow(Row row, int before) {
  CheckWritable();
  CheckRow(row);
  Settle(row);
  row.blobs.resize(static_cast<std::size_t>(blobCount_));
  CheckUnique(-1, row);
  int id = static_cast<int>(rows_.size());
  row.status = usInserted;
  row.purged = false;
  rows_.push_back(std::move(row));
  auto it = before < 0 ? order_.end() : std::find(order_.begin(), order_.end(), before);
  // Taken before the insert, which makes the iterator invalid.
  lastInsertPos_ = static_cast<int>(it - order_.begin());
  order_.insert(it, id);
  IndexAdd(id);
  AddChange(Change{Change::Insert, id, 0, nullptr});
  ++version_;
  dataChanged_ = true;
  return id;
}

// Replaces a row's values and keeps its id and its place in the default order. Deleted and purged
// rows cannot be modified.
void Table::ModifyRow(int id, Row row) {
  CheckWritable();
  Row& cur = rows_.at(id);
  if (cur.purged || cur.status == usDeleted) Fail(DBERR_RECNOTFOUND);
  CheckRow(row);
  Settle(row);
  row.blobs.resize(static_cast<std::size_t>(blobCount_));
  CheckUnique(id, row);
  // A full copy with status and blobs, taken before any change, so that undo can put the row back
  // whole.
  auto before = std::make_unique<Row>(cur);
  // Must run while the row still has its old bytes, by which the indexes find the entry.
  IndexRemove(id, cur.data.data());
  cur.data = std::move(row.data);
  cur.blobs = std::move(row.blobs);
  // A tag of 0 means none was given, and the row keeps its own. An inserted row also keeps its
  // status below, as it is still new.
  if (row.tag != 0) cur.tag = row.tag;
  if (cur.status == usUnmodified) cur.status = usModified;
  IndexAdd(id);
  AddChange(Change{Change::Modify, id, 0, std::move(before)});
  ++version_;
  dataChanged_ = true;
}

// Takes the row out of the order and the indexes but leaves it in the store under its id. The
// position is logged so that undo can put it back in the same place.
void Table::DeleteRow(int id) {
  CheckWritable();
  Row& cur = rows_.at(id);
  if (cur.purged || cur.status == usDeleted) Fail(DBERR_RECNOTFOUND);
  auto it = std::find(order_.begin(), order_.end(), id);
  int pos = static_cast<int>(it - order_.begin());
  if (it != order_.end()) order_.erase(it);
  IndexRemove(id, cur.data.data());
  // Copied before the status changes, so undoing brings back the earlier status as well.
  auto before = std::make_unique<Row>(cur);
  cur.status = usDeleted;
  deleted_.push_back(id);
  AddChange(Change{Change::Delete, id, pos, std::move(before)});
  ++version_;
  dataChanged_ = true;
}

void Table::ReserveRows(std::size_t count) {
  rows_.reserve(rows_.size() + count);
  order_.reserve(order_.size() + count);
}

// Adds a row without a writable check, a uniqueness check or a log entry, so it cannot be undone.
// A row that is not deleted keeps the status it comes with; a deleted one is stored and listed as
// deleted but enters neither the order nor the indexes.
int Table::LoadRow(Row row, bool deleted) {
  CheckRow(row);
  Settle(row);
  row.blobs.resize(static_cast<std::size_t>(blobCount_));
  int id = static_cast<int>(rows_.size());
  rows_.push_back(std::move(row));
  if (deleted) {
    rows_.back().status = usDeleted;
    deleted_.push_back(id);
  } else {
    order_.push_back(id);
    IndexAdd(id);
  }
  ++version_;
  return id;
}

// Reverses one change that the caller has already taken out of the log. Each case leaves order,
// indexes and the deleted list in agreement with the row's status.
void Table::ApplyUndo(Change& c) {
  Row& cur = rows_.at(c.row);
  switch (c.kind) {
    case Change::Insert: {
      auto it = std::find(order_.begin(), order_.end(), c.row);
      if (it != order_.end()) order_.erase(it);
      // A deleted row has already left the indexes.
      if (cur.status != usDeleted) IndexRemove(c.row, cur.data.data());
      auto d = std::find(deleted_.begin(), deleted_.end(), c.row);
      if (d != deleted_.end()) deleted_.erase(d);
      // The row stays in the store: taking it out would change the ids of the rows behind it.
      cur.purged = true;
      cur.status = usDeleted;
      break;
    }
    case Change::Modify:
      // Taken out under the present bytes and entered again under the restored ones, as either may
      // have a different key.
      IndexRemove(c.row, cur.data.data());
      cur = std::move(*c.before);
      IndexAdd(c.row);
      break;
    case Change::Delete: {
      auto d = std::find(deleted_.begin(), deleted_.end(), c.row);
      if (d != deleted_.end()) deleted_.erase(d);
      cur = std::move(*c.before);
      // Reverting single records can leave the order shorter than it was at the time of the
      // deletion, so the position is limited to the end.
      int pos = std::min<int>(c.position, static_cast<int>(order_.size()));
      order_.insert(order_.begin() + pos, c.row);
      IndexAdd(c.row);
      break;
    }
  }
  ++version_;
  dataChanged_ = true;
}

// Inserts with consecutive ids share one entry: rows 5, 6 and 7 make an entry with row 5 and count
// 3, while changes_ rises by three. So changes_, and not the length of the log, numbers the save
// points.
void Table::AddChange(Change c) {
  if (c.kind == Change::Insert && !log_.empty()) {
    Change& last = log_.back();
    if (last.kind == Change::Insert && last.row + last.count == c.row) {
      ++last.count;
      ++changes_;
      return;
    }
  }
  log_.push_back(std::move(c));
  ++changes_;
}

int Table::LastChangedRow() const {
  if (log_.empty()) return -1;
  const Change& last = log_.back();
  return last.kind == Change::Insert ? last.row + last.count - 1 : last.row;
}

// A save point is the number of changes to keep. Changes are undone from the newest back, as each
// earlier version is right only once the later ones are undone. Zero undoes everything still in
// the log.
void Table::RollBack(int savePoint) {
  if (savePoint < 0 || savePoint > changes_) Fail(DBERR_BADSAVEPOINT);
  while (changes_ > savePoint) {
    Change& last = log_.back();
    Change c{last.kind, last.row, last.position, nullptr};
    if (last.kind == Change::Insert && last.count > 1) {
      // Takes the newest row off a run: from row 5 with count 3, row 7 is undone and the count
      // becomes 2.
      c.row = last.row + --last.count;
    } else {
      c = std::move(last);
      log_.pop_back();
    }
    --changes_;
    ApplyUndo(c);
  }
}

void Table::UndoLastChange() {
  if (changes_ > 0) RollBack(changes_ - 1);
}

// Undoes the logged changes of one record, newest first, and leaves those of other records in the
// log. Each undone change lowers changes_, so save point numbers taken earlier no longer mark the
// same place.
void Table::RevertRecord(int id) {
  for (int i = static_cast<int>(log_.size()) - 1; i >= 0; --i) {
    Change& e = log_[static_cast<std::size_t>(i)];
    if (!e.Holds(id)) continue;
    Change c{e.kind, id, e.position, nullptr};
    if (e.kind == Change::Insert && e.count > 1) {
      // the run loses the row: from its start, its end, or the middle (two runs)
      const int end = e.row + e.count;
      if (id == e.row) {
        ++e.row;
        --e.count;
      } else if (id == end - 1) {
        --e.count;
      } else {
        // A run of rows 5 to 9 that loses 7 becomes rows 5 and 6 with count 2 and a new entry from
        // row 8 with count 2.
        e.count = id - e.row;
        // The new entry goes behind i, where the downward loop does not come again. The insert can
        // move the log's memory, so e is not used after it.
        log_.insert(log_.begin() + i + 1, Change{Change::Insert, id + 1, 0, nullptr, end - id - 1});
      }
    } else {
      c = std::move(e);
      log_.erase(log_.begin() + i);
    }
    --changes_;
    ApplyUndo(c);
  }
}

// The first logged change of a row holds it as it was before. If that is an insert, or nothing is
// logged, there is no earlier version and the present row is given. The reference points into the
// log or the store and lasts only as long as the entry there.
const Row& Table::OriginalRow(int id) const {
  for (const auto& c : log_) {
    if (!c.Holds(id)) continue;
    if (c.kind != Change::Insert) return *c.before;
    break;
  }
  return rows_.at(id);
}

// Makes the present state the starting point: nothing before it can be undone. Deleted rows are
// marked purged but keep their place in the store. The indexes need no update, as no key or order
// changes.
void Table::AcceptChanges() {
  for (int id : deleted_) rows_[id].purged = true;
  deleted_.clear();
  for (int id : order_) rows_[id].status = usUnmodified;
  log_.clear();
  changes_ = 0;
  // Comes after the log is emptied, as it moves only the rows in the store.
  CompactRows();
  ++version_;
}

// Copies the row data into a new arena once at least 1 MiB, and at least half of what was handed
// out, has been released: with 10 MiB handed out, that takes 5 MiB. Row ids stay the same.
void Table::CompactRows() {
  const std::size_t released = arena_->Released();
  if (released < (std::size_t(1) << 20) || released < arena_->Used() / 2) return;
  auto fresh = std::make_unique<RowArena>();
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    RowData& data = rows_[i].data;
    RowData moved(data.begin(), data.end(), fresh.get());
    std::destroy_at(&data);
    std::construct_at(&data, std::move(moved));
  }
  arena_.swap(fresh);  // the old arena goes with `fresh`
}

// Empties the table without logging, so it cannot be undone. The rows go before their arena is
// replaced, as their data lies in it. The indexes are rebuilt last, from the empty order.
void Table::Reset() {
  CheckWritable();
  rows_.clear();
  arena_ = std::make_unique<RowArena>();
  order_.clear();
  deleted_.clear();
  log_.clear();
  changes_ = 0;
  for (auto& ix : AllIndexes()) ix->Rebuild();
  ++version_;
  dataChanged_ = true;
}

// A named index is owned by the table; a temporary one is only watched and lives as long as
// someone else holds the returned pointer. A named index is entered only after the uniqueness
// test, so a refused one leaves no trace.
std::shared_ptr<Index> Table::AddIndex(IndexDesc desc, bool maintainedByName) {
  if (maintainedByName && FindIndex(desc.name)) Fail(DBERR_DUPINDEX, desc.name);
  auto ix = std::make_shared<Index>(*this, std::move(desc));
  ix->Rebuild();
  if (maintainedByName) {
    // a unique index must hold on the rows there are
    if (ix->Desc().unique || ix->Desc().primary) {
      const auto& o = ix->Order();
      // In a sorted index equal keys are neighbours, so comparing each entry with the one before
      // finds any duplicate.
      for (int k = 1; k < o.size(); ++k) {
        if (ix->CompareKeys(rows_[o[k - 1]].data.data(), rows_[o[k]].data.data()) == 0) Fail(DBERR_KEYVIOL);
      }
    }
    named_.push_back(ix);
  } else {
    temps_.push_back(ix);
  }
  return ix;
}

void Table::DeleteIndex(std::string_view name) {
  for (auto it = named_.begin(); it != named_.end(); ++it) {
    if (SameText((*it)->Desc().name, name)) {
      named_.erase(it);
      return;
    }
  }
  Fail(DBERR_NOSUCHINDEX, std::string(name));
}

std::shared_ptr<Index> Table::FindIndex(std::string_view name) const {
  for (const auto& ix : named_) {
    if (SameText(ix->Desc().name, name)) return ix;
  }
  return nullptr;
}

// Shares a living temporary index with the same fields and flags and makes a new one only when
// there is none. Released ones are removed first, as the loops use the locked pointer without
// testing it.
std::shared_ptr<Index> Table::TempIndex(IndexDesc desc) {
  temps_.erase(std::remove_if(temps_.begin(), temps_.end(), [](const auto& w) { return w.expired(); }), temps_.end());
  for (const auto& w : temps_) {
    auto s = w.lock();
    const auto& d = s->Desc();
    if (d.fields == desc.fields && d.descending == desc.descending && d.caseInsensitive == desc.caseInsensitive) return s;
  }
  // The Index constructor fills up short flag lists, so a request for fields 2 and 5 without flags
  // matches an existing index only after the same is done here.
  desc.descending.resize(desc.fields.size(), false);
  desc.caseInsensitive.resize(desc.fields.size(), false);
  for (const auto& w : temps_) {
    auto s = w.lock();
    const auto& d = s->Desc();
    if (d.fields == desc.fields && d.descending == desc.descending && d.caseInsensitive == desc.caseInsensitive) return s;
  }
  return AddIndex(std::move(desc), false);
}

void Table::AddCursor(Cursor* c) { cursors_.push_back(c); }

void Table::RemoveCursor(Cursor* c) { cursors_.erase(std::remove(cursors_.begin(), cursors_.end(), c), cursors_.end()); }

void Table::NotifyOthers(Cursor* source) {
  if (cursors_.size() == 1 && cursors_.front() == source) return;  // no other view to tell
  // Goes through a copy of the list, as a handler may add or remove cursors while the loop runs.
  for (Cursor* c : std::vector<Cursor*>(cursors_)) {
    if (c != source && c->OnChange) {
      try {
        c->OnChange();
      } catch (...) {
        // a notice that fails leaves that view as it was
      }
    }
  }
}

// ---- Cursor ---------------------------------------------------------------------------------------------

Cursor::Cursor(std::shared_ptr<Table> table) : table_(std::move(table)) { table_->AddCursor(this); }

Cursor::~Cursor() { table_->RemoveCursor(this); }

// A range belongs to the key of the old index and a position hint to its order, so both are
// dropped. The current row stays, as it is kept by id. A null index means the default order.
void Cursor::SetIndex(std::shared_ptr<Index> index) {
  index_ = std::move(index);
  rangeActive_ = false;
  boundsKept_ = false;
  posHint_ = -1;
}

// Takes both limits as row data in the packed form, to be compared on their first loFields or
// hiFields key fields. A count of 0 leaves that end open. Positions are worked out only when
// Bounds is next asked.
void Cursor::SetRange(const std::vector<std::uint8_t>& lo, int loFields, const std::vector<std::uint8_t>& hi,
                      int hiFields, bool loExclusive, bool hiExclusive) {
  if (!index_) Fail(DBERR_NOSUCHINDEX);
  lo_ = lo;
  hi_ = hi;
  loFields_ = loFields;
  hiFields_ = hiFields;
  loExcl_ = loExclusive;
  hiExcl_ = hiExclusive;
  rangeActive_ = true;
  boundsKept_ = false;
  posHint_ = -1;
}

void Cursor::DropRange() {
  rangeActive_ = false;
  boundsKept_ = false;
  posHint_ = -1;
}

int Cursor::AddFilter(RowFilter f) {
  int id = nextFilterId_++;
  filters_.push_back({id, std::move(f)});
  return id;
}

void Cursor::DropFilter(int id) {
  filters_.erase(std::remove_if(filters_.begin(), filters_.end(), [&](const FilterEntry& e) { return e.id == id; }),
                 filters_.end());
}

void Cursor::DropAllFilters() { filters_.clear(); }

// A row shows only if it is neither deleted nor purged and every filter accepts it. The range is
// not looked at here: callers test it by position.
bool Cursor::Visible(int row) const {
  const Row& r = table_->rows_[row];
  if (r.purged || r.status == usDeleted) return false;
  for (const auto& f : filters_) {
    if (!f.f(r, row)) return false;
  }
  return true;
}

// Gives the range as positions from lo up to but not including hi. The result is kept until the
// table's version changes, so moving through records does not search the index each time.
void Cursor::Bounds(int& lo, int& hi) const {
  const auto& v = OrderVec();
  lo = 0;
  hi = static_cast<int>(v.size());
  if (rangeActive_ && index_) {
    if (boundsKept_ && boundsVersion_ == table_->version_) {
      lo = boundsLo_;
      hi = boundsHi_;
      return;
    }
    // For keys 10, 20, 20, 30 and both limits 20, inclusive ends give 1 and 3, the two middle
    // rows. An exclusive lower end gives 3 instead and leaves the range empty.
    lo = loFields_ > 0 ? index_->Bound(lo_.data(), loFields_, loExcl_) : 0;
    hi = hiFields_ > 0 ? index_->Bound(hi_.data(), hiFields_, !hiExcl_) : hi;
    // A lower limit above the upper one gives an empty range rather than a negative count.
    if (hi < lo) hi = lo;
    boundsKept_ = true;
    boundsVersion_ = table_->version_;
    boundsLo_ = lo;
    boundsHi_ = hi;
  }
}

// The hint counts only if the row still stands there. Otherwise an index is searched by key and
// the default order from its start. For a row that is not found, the hint stays as it was, which
// Next and Prior use after a deletion.
int Cursor::PosOf(int row) const {
  const auto& v = OrderVec();
  if (posHint_ >= 0 && posHint_ < static_cast<int>(v.size()) && v[posHint_] == row) return posHint_;
  int p;
  const Row& r = table_->rows_[row];
  if (r.purged || r.status == usDeleted) return -1;
  if (index_) {
    p = index_->Find(row, r.data.data());
  } else {
    const auto& order = table_->DefaultOrder();
    auto it = std::find(order.begin(), order.end(), row);
    p = it == order.end() ? -1 : static_cast<int>(it - order.begin());
  }
  if (p >= 0) posHint_ = p;
  return p;
}

// Other cursors can delete or change the row and filters can come and go, so the current row is
// tested anew against position, range and filters.
bool Cursor::CurrentValid() const {
  if (row_ < 0 || row_ >= table_->RowCount()) return false;
  int p = PosOf(row_);
  if (p < 0) return false;
  int lo, hi;
  Bounds(lo, hi);
  return p >= lo && p < hi && Visible(row_);
}

void Cursor::MoveToBOF() {
  crack_ = BOFCrack;
  row_ = -1;
}

void Cursor::MoveToEOF() {
  crack_ = EOFCrack;
  row_ = -1;
}

void Cursor::VisibleRows(std::vector<int>& rows) const {
  rows.clear();
  const OrderView v = OrderVec();
  int lo, hi;
  Bounds(lo, hi);
  if (hi > lo) rows.reserve(static_cast<std::size_t>(hi - lo));
  for (int p = lo; p < hi; ++p) {
    const int row = v[p];
    if (Visible(row)) rows.push_back(row);
  }
}

// Moves to the next visible row of the range; past the last one the cursor stands at the end
// crack, from where Prior gives the last row.
bool Cursor::Next() {
  if (crack_ == EOFCrack) return false;
  const auto& v = OrderVec();
  int lo, hi;
  Bounds(lo, hi);
  int p;
  if (crack_ == BOFCrack) {
    p = lo;
  } else {
    int cur = (row_ >= 0 && row_ < table_->RowCount()) ? PosOf(row_) : -1;
    // When the current row is gone, the row behind it has moved into its position: after position
    // 4 is deleted, Next begins at 4 and Prior at 3.
    p = cur >= 0 ? cur + 1 : (posHint_ >= 0 ? posHint_ : lo);
  }
  if (p < lo) p = lo;
  while (p < hi && !Visible(v[p])) ++p;
  if (p < hi) {
    row_ = v[p];
    posHint_ = p;
    crack_ = OnRec;
    return true;
  }
  MoveToEOF();
  return false;
}

// The mirror of Next: from the end crack it begins at the last position of the range, and with
// nothing visible before it, it stops at the beginning crack.
bool Cursor::Prior() {
  if (crack_ == BOFCrack) return false;
  const auto& v = OrderVec();
  int lo, hi;
  Bounds(lo, hi);
  int p;
  if (crack_ == EOFCrack) {
    p = hi - 1;
  } else {
    int cur = (row_ >= 0 && row_ < table_->RowCount()) ? PosOf(row_) : -1;
    p = cur >= 0 ? cur - 1 : (posHint_ >= 0 ? posHint_ - 1 : hi - 1);
  }
  if (p > hi - 1) p = hi - 1;
  while (p >= lo && !Visible(v[p])) --p;
  if (p >= lo) {
    row_ = v[p];
    posHint_ = p;
    crack_ = OnRec;
    return true;
  }
  MoveToBOF();
  return false;
}

// Goes to a row by id if it lies in the range and passes the filters. Otherwise the current row
// and crack stay as they were.
bool Cursor::GotoRow(int row) {
  if (row < 0 || row >= table_->RowCount()) return false;
  int p = PosOf(row);
  if (p < 0) return false;
  int lo, hi;
  Bounds(lo, hi);
  if (p < lo || p >= hi || !Visible(row)) return false;
  row_ = row;
  crack_ = OnRec;
  return true;
}

// Counts from 1 within the range: position 5 in a range from 3 gives 3. With filters the visible
// rows up to the current one are counted, which takes time in proportion to the position.
int Cursor::SequenceNumber() const {
  if (crack_ != OnRec || !CurrentValid()) return -1;
  int lo, hi;
  Bounds(lo, hi);
  int p = PosOf(row_);
  if (filters_.empty()) return p - lo + 1;
  const auto& v = OrderVec();
  int n = 0;
  for (int k = lo; k <= p; ++k) {
    if (Visible(v[k])) ++n;
  }
  return n;
}

// The place within the range without regard to filters, unlike SequenceNumber.
int Cursor::PositionOf(int row) const {
  if (row < 0 || row >= table_->RowCount()) return -1;
  const int p = PosOf(row);
  if (p < 0) return -1;
  int lo, hi;
  Bounds(lo, hi);
  return p < lo || p >= hi ? -1 : p - lo + 1;
}

// Tells where a row would stand in the range, counted from 1, if data were written, and changes
// nothing. A negative row means a new one. Gives -1 when the key would fall outside the range;
// filters are not consulted.
int Cursor::PositionOnWrite(const std::uint8_t* data, int row, bool append) const {
  int lo, hi;
  Bounds(lo, hi);
  if (!index_) {
    // The default order: a changed row keeps its place.
    int p;
    if (row >= 0)
      p = PosOf(row);
    else if (!append && crack_ == OnRec && CurrentValid())
      p = PosOf(row_);
    else if (!append && crack_ == BOFCrack)
      p = lo;
    else
      p = hi;
    return p < 0 ? -1 : p - lo + 1;
  }
  if (rangeActive_) {
    // An open end gets a result that passes the test below: 1 is above the lower limit and -1
    // below the upper one.
    const int fromLo = loFields_ > 0 ? index_->CompareKeys(data, lo_.data(), loFields_) : 1;
    const int toHi = hiFields_ > 0 ? index_->CompareKeys(data, hi_.data(), hiFields_) : -1;
    if (fromLo < 0 || (fromLo == 0 && loExcl_) || toHi > 0 || (toHi == 0 && hiExcl_)) return -1;
  }
  // A new row is placed under the id that InsertRow would give it, the present row count, so it
  // comes behind all rows with the same key.
  const int p = index_->PlaceOf(row >= 0 ? row : table_->RowCount(), data);
  // A changed row before the range leaves it.
  if (row >= 0) {
    const int own = PosOf(row);
    // PlaceOf leaves out the row's old entry, so the range start must do so too: with a start of
    // 5, the old entry at 2 and the new place 7, the result is 7 - 4 + 1 = 4.
    if (own >= 0 && own < lo) --lo;
  }
  return p - lo + 1;
}

// Goes to the row with a sequence number counted from 1. Without filters the position follows
// directly; with them the visible rows are counted from the start of the range. On failure the
// cursor stays where it was.
bool Cursor::GotoSequence(int seq) {
  if (seq < 1) return false;
  int lo, hi;
  Bounds(lo, hi);
  const auto& v = OrderVec();
  if (filters_.empty()) {
    int p = lo + seq - 1;
    if (p >= hi) return false;
    while (p < hi && !Visible(v[p])) ++p;
    if (p >= hi) return false;
    row_ = v[p];
    posHint_ = p;
    crack_ = OnRec;
    return true;
  }
  int n = 0;
  for (int k = lo; k < hi; ++k) {
    if (Visible(v[k]) && ++n == seq) {
      row_ = v[k];
      posHint_ = k;
      crack_ = OnRec;
      return true;
    }
  }
  return false;
}

// Without filters the width of the range is the answer, as the order holds no deleted rows. With
// filters every row in the range is tested on each call.
int Cursor::RecordCount() const {
  int lo, hi;
  Bounds(lo, hi);
  if (filters_.empty()) return hi - lo;
  const auto& v = OrderVec();
  int n = 0;
  for (int k = lo; k < hi; ++k) {
    if (Visible(v[k])) ++n;
  }
  return n;
}

// With keys 10, 20 and 30, the key 15 lands on 20 when nearest is set and fails otherwise. Hidden
// rows are skipped first, and the exact search then tests the first visible row. A failed search
// leaves the cursor in place.
bool Cursor::FindKey(const std::vector<std::uint8_t>& key, int nFields, bool nearest, int partialLast) {
  if (!index_) Fail(DBERR_NOSUCHINDEX);
  int lo, hi;
  Bounds(lo, hi);
  const auto& v = OrderVec();
  int p = std::max(lo, index_->Bound(key.data(), nFields, false, nearest ? -1 : partialLast));
  while (p < hi && !Visible(v[p])) ++p;
  if (p >= hi) return false;
  if (!nearest && index_->CompareKeys(table_->rows_[v[p]].data.data(), key.data(), nFields, partialLast) != 0) {
    return false;
  }
  row_ = v[p];
  posHint_ = p;
  crack_ = OnRec;
  return true;
}

// Compares two rows by their positions in the cursor's order. A row without a position has -1 and
// so counts as coming first.
int Cursor::CompareRows(int a, int b) const {
  if (a == b) return 0;
  int pa = PosOf(a);
  int pb = PosOf(b);
  if (pa == pb) return 0;
  return pa < pb ? -1 : 1;
}

// Returns the id of the first visible row that match accepts, or -1, and does not move the cursor.
// With a key image and an index only the entries equal to the key are visited; match still decides
// among them.
int Cursor::LocateFirst(const std::function<bool(const Row&)>& match, const std::vector<std::uint8_t>* keyImage,
                        int nKey, int partialLast) {
  int lo, hi;
  Bounds(lo, hi);
  const auto& v = OrderVec();
  const auto& rows = table_->rows_;
  if (keyImage && index_) {
    int p = std::max(lo, index_->Bound(keyImage->data(), nKey, false, partialLast));
    for (; p < hi; ++p) {
      int r = v[p];
      if (index_->CompareKeys(rows[r].data.data(), keyImage->data(), nKey, partialLast) != 0) break;
      if (Visible(r) && match(rows[r])) return r;
    }
    return -1;
  }
  for (int p = lo; p < hi; ++p) {
    int r = v[p];
    if (Visible(r) && match(rows[r])) return r;
  }
  return -1;
}

// Without an index the new row goes before the current one, before the first row at the beginning
// crack, and otherwise to the end. With an index the key decides the cursor's view, and the row
// joins the end of the default order. The cursor then stands on the new row, even if a filter or
// the range hides it.
int Cursor::Insert(Row row, bool append) {
  int before = -1;
  if (!append && !index_) {
    if (crack_ == OnRec && CurrentValid()) {
      before = row_;
    } else if (crack_ == BOFCrack && !table_->order_.empty()) {
      before = table_->order_.front();
    }
  }
  int id = table_->InsertRow(std::move(row), before);
  row_ = id;
  crack_ = OnRec;
  // Saves PosOf a search, as both the index and the table keep the place of the last insert.
  posHint_ = index_ ? index_->LastAdded() : table_->LastInsertPosition();
  table_->NotifyOthers(this);
  return id;
}

void Cursor::Modify(Row row) {
  if (row_ < 0) Fail(DBERR_NOCURRREC);
  table_->ModifyRow(row_, std::move(row));
  // A changed key can move the row to another place in the index.
  if (index_) posHint_ = -1;  // the default order keeps the position
  table_->NotifyOthers(this);
}

void Cursor::Delete() {
  if (row_ < 0 || crack_ != OnRec) Fail(DBERR_NOCURRREC);
  // Asked before the deletion, as PosOf gives -1 for a deleted row. Kept as the hint, it lets Next
  // go on with the row that moved into this place.
  int p = PosOf(row_);
  table_->DeleteRow(row_);
  posHint_ = p;
  table_->NotifyOthers(this);
}

}  // namespace dsengine
