#pragma once
// The in-memory table engine behind the client dataset.
//
// A table holds field descriptors, rows, a change log with save points, maintained indexes
// and the cursors that look at it.
//
// Two layouts hold a record. The record image of the dataset's buffers has one null-flag
// byte per field, then every field's value at its offset in its full declared width. A row
// of the table keeps the same flags and fixed-width values, but text and byte values take
// only what they hold: the row's value slot has the position and length of bytes kept
// after the fixed part (texts end with a zero byte there). Blob values are kept beside
// either layout. Keys handed to a cursor are rows, not record images. Cursors (one per dataset; clones share the table) carry the
// current index, a key range, filters and the position.
//
// Every failure is an EDSError with a status code and a message text.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <memory_resource>
#include <string>
#include <string_view>
#include <vector>

#include "base/exception.h"
#include "base/variant.h"
#include "db/fieldtype.h"

namespace dsengine {

// Status codes of the engine (low 16 bits nonzero means failure).
constexpr std::uint32_t DBERR_NONE = 0;
constexpr std::uint32_t DBERR_NOTSUPPORTED = 0x2101;
constexpr std::uint32_t DBERR_NOSUCHINDEX = 0x2102;
constexpr std::uint32_t DBERR_KEYVIOL = 0x2103;
constexpr std::uint32_t DBERR_RECNOTFOUND = 0x2104;
constexpr std::uint32_t DBERR_READONLY = 0x2105;
constexpr std::uint32_t DBERR_INVALIDPARAM = 0x2106;
constexpr std::uint32_t DBERR_BADFIELD = 0x2107;
constexpr std::uint32_t DBERR_BADSAVEPOINT = 0x2108;
constexpr std::uint32_t DBERR_DUPINDEX = 0x2109;
constexpr std::uint32_t DBERR_NOCURRREC = 0x210A;

class EDSError : public Exception {
 public:
  EDSError(std::uint32_t status, const std::string& message) : Exception(message), status_(status) {}
  std::uint32_t Status() const { return status_; }

 private:
  std::uint32_t status_;
};
// The message text of a status.
std::string StatusText(std::uint32_t status);
[[noreturn]] void Fail(std::uint32_t status, const std::string& detail = {});

// Field descriptor attributes (same bits as the packet's).
constexpr std::uint32_t fdHidden = 0x01, fdReadOnly = 0x02, fdRequired = 0x04, fdLink = 0x08, fdFixed = 0x10;

struct FieldDesc {
  std::string name;
  TFieldType type = ftUnknown;
  int size = 0;       // strings: GBK bytes; BCD: decimals
  int precision = 0;  // BCD: digits
  std::uint32_t attributes = 0;
  int offset = 0;     // of the value in the record image
  int length = 0;     // bytes of the value in the record image (0 for blobs)
  int slot = 0;       // of the value (or of its position and length) in a row
  bool varying = false;  // text or bytes kept after a row's fixed part
  int blobIndex = -1; // position among the blob fields
  struct Param {
    std::string name;
    Variant value;
  };
  std::vector<Param> params;
};

// Bytes of a value of the type in the record image.
int NativeLength(TFieldType type, int size);
bool IsBlobType(TFieldType type);
bool IsStringType(TFieldType type);
// Text and byte types: a row keeps only the bytes of their values.
bool IsVaryingType(TFieldType type);

// Change states of a record.
constexpr std::uint8_t usUnmodified = 0, usModified = 1, usInserted = 2, usDeleted = 3;

// The bytes of a row. A table keeps its rows' bytes in an arena of its own (RowArena); a
// row made elsewhere, and a copy of a table's row, keeps them on the heap.
using RowData = std::pmr::vector<std::uint8_t>;

struct Row {
  RowData data;                     // flags, fixed part and the bytes of text values
  std::vector<std::string> blobs;   // one per blob field
  std::uint8_t status = usUnmodified;
  bool purged = false;              // removed for good (an undone insert, a merged delete)
  // The record's identity, kept by every version of it and stored with it (0: none given).
  // Two rows of one tag are one record however their values differ; a record removed and
  // another stored under its key have different tags. Tags are given by whoever keeps
  // records apart over time (the local supplier, the form's copies); the engine keeps them.
  std::uint64_t tag = 0;
};

// Memory for the bytes of a table's rows, cut from blocks: no heap block per row, and a
// table's rows go back in a few steps. The first blocks are small ones the heap keeps when
// they are freed and gives to the next table; a large table's later blocks are asked for
// as huge pages. Bytes a row gives up stay until the arena goes; Released() counts them.
class RowArena : public std::pmr::memory_resource {
 public:
  RowArena() = default;
  // Huge pages once the arena has handed out smallBytes (16 MiB by default).
  explicit RowArena(std::size_t smallBytes) : smallBytes_(smallBytes) {}
  ~RowArena() override;
  RowArena(const RowArena&) = delete;
  RowArena& operator=(const RowArena&) = delete;
  std::size_t Used() const { return used_; }          // bytes handed out
  std::size_t Released() const { return released_; }  // of those, bytes given back

 private:
  void* do_allocate(std::size_t bytes, std::size_t alignment) override;
  void do_deallocate(void*, std::size_t bytes, std::size_t) override { released_ += bytes; }
  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }
  struct Block {
    void* memory;
    std::size_t size, alignment;
  };
  std::vector<Block> blocks_;
  std::uint8_t* next_ = nullptr;
  std::uint8_t* end_ = nullptr;
  std::size_t used_ = 0, released_ = 0;
  std::size_t smallBytes_ = std::size_t(16) << 20;
};

// A table's rows in blocks: a row never moves once added, and a growing table copies none of
// the rows it holds. The first rows sit in small blocks, which the heap keeps when they are
// freed and gives to the next table; a large table's later rows in blocks each twice the
// size of the one before, asked for as huge pages (memory the process touches for the first
// time is the dear part of filling a large table, less so in huge pages).
class RowStore {
 public:
  RowStore() = default;
  ~RowStore() { clear(); }
  RowStore(const RowStore&) = delete;
  RowStore& operator=(const RowStore&) = delete;
  std::size_t size() const { return size_; }
  Row& operator[](std::size_t i) { return Slot(i); }
  const Row& operator[](std::size_t i) const { return Slot(i); }
  Row& at(std::size_t i);
  const Row& at(std::size_t i) const;
  Row& back() { return Slot(size_ - 1); }
  // Takes the row with its bytes' allocator.
  void push_back(Row&& row);
  void reserve(std::size_t count) { blocks_.reserve(BlockOf(count) + 1); }
  void clear();

 private:
  // kSmallBlocks blocks of kSmallRows rows; then block kSmallBlocks + k holds kLargeRows << k
  // rows, starting kLargeRows * (2^k - 1) rows after the small ones.
  static constexpr unsigned kSmallShift = 10, kSmallBlocks = 128, kLargeShift = 15;
  static constexpr std::size_t kSmallRows = std::size_t(1) << kSmallShift, kSmallEnd = kSmallRows * kSmallBlocks;
  static std::size_t BlockOf(std::size_t i) {
    if (i < kSmallEnd) return i >> kSmallShift;
    return kSmallBlocks + static_cast<std::size_t>(std::bit_width(((i - kSmallEnd) >> kLargeShift) + 1)) - 1;
  }
  static std::size_t StartOf(std::size_t k) {
    if (k < kSmallBlocks) return k << kSmallShift;
    return kSmallEnd + (((std::size_t(1) << (k - kSmallBlocks)) - 1) << kLargeShift);
  }
  static std::size_t BlockBytes(std::size_t k) {
    return k < kSmallBlocks ? sizeof(Row) << kSmallShift : sizeof(Row) << (kLargeShift + (k - kSmallBlocks));
  }
  Row& Slot(std::size_t i) const {
    const std::size_t k = BlockOf(i);
    return blocks_[k][i - StartOf(k)];
  }
  std::vector<Row*> blocks_;
  std::size_t size_ = 0;
};

struct IndexDesc {
  std::string name;
  std::vector<int> fields;          // field numbers (0-based)
  std::vector<bool> descending;     // per field
  std::vector<bool> caseInsensitive;
  bool unique = false;
  bool primary = false;
};

class Table;

// The first bytes of a key in a form whose byte order is the key order: two keys whose
// prefixes differ within the bytes both hold are ordered by them without reading the rows;
// otherwise the rows decide. `length` is how many bytes are valid; the bytes after them are
// zero.
struct KeyPrefix {
  std::uint8_t bytes[15] = {};
  std::uint8_t length = 0;
};
// <0 or >0 when the prefixes order their keys, 0 when they cannot tell.
inline int ComparePrefixes(const KeyPrefix& a, const KeyPrefix& b) {
  const unsigned n = a.length < b.length ? a.length : b.length;
  if constexpr (std::endian::native == std::endian::little) {
    // Eight bytes at a time: the lowest set bit of the difference is the first byte that
    // differs.
    std::uint64_t a0, b0, a1, b1;
    std::memcpy(&a0, a.bytes, 8);
    std::memcpy(&b0, b.bytes, 8);
    unsigned at;
    if (a0 != b0) {
      at = static_cast<unsigned>(std::countr_zero(a0 ^ b0)) / 8;
    } else {
      std::memcpy(&a1, a.bytes + 7, 8);
      std::memcpy(&b1, b.bytes + 7, 8);
      if (a1 == b1) return 0;
      at = 7 + static_cast<unsigned>(std::countr_zero(a1 ^ b1)) / 8;
    }
    if (at >= n) return 0;
    return a.bytes[at] < b.bytes[at] ? -1 : 1;
  } else {
    for (unsigned i = 0; i < n; ++i)
      if (a.bytes[i] != b.bytes[i]) return a.bytes[i] < b.bytes[i] ? -1 : 1;
    return 0;
  }
}

// A sequence of row ids kept in a shallow tree, so that an insert or removal in the middle
// of a long order moves a few hundred bytes and not the whole sequence: leaves of up to
// kLeaf ids, in groups of up to kGroup leaves, each group knowing where its leaves start.
// A leaf keeps its ids (and prefixes) in the slots they came to, and their order as a list
// of slot numbers: an insert writes one id and moves bytes of that list only.
// A list that an index fills with key prefixes (assign with prefixes) keeps each id's
// prefix beside it, and each leaf's and group's last prefix above it, so that searches read
// the rows only where the prefixes cannot decide, and a search touches a few cache lines of
// one leaf. Leaves come from an arena of the list's own (huge pages for a long list).
class OrderList {
 public:
  OrderList();
  ~OrderList();
  OrderList(const OrderList&) = delete;
  OrderList& operator=(const OrderList&) = delete;
  int size() const { return size_; }
  bool empty() const { return size_ == 0; }
  int operator[](int pos) const {
    // Walks go from one position to the next: the leaf of the last position read is tried
    // before searching.
    const auto at = static_cast<unsigned>(pos - walkStart_);
    if (walkVersion_ != version_ || at >= walkCount_) return Seek(pos);
    return walkLeaf_->ids[walkLeaf_->order[at]];
  }
  void assign(const std::vector<int>& ids);
  void assign(const std::vector<int>& ids, const std::vector<KeyPrefix>& prefixes);
  void insert(int pos, int id);
  void insert(int pos, int id, const KeyPrefix& prefix);
  void erase(int pos);
  void clear();
  bool HasPrefixes() const { return keyed_; }
  // The first position whose id does not satisfy `before`, for a predicate that holds for
  // a leading part of the sequence only.
  template <class Pred>
  int PartitionPoint(Pred before) const {
    const int g = FirstNot(static_cast<int>(groups_.size()),
                           [&](int i) { return before(groupLastIds_[static_cast<std::size_t>(i)]); });
    if (g == static_cast<int>(groups_.size())) return size_;
    const Group& grp = *groups_[g];
    const int l = FirstNot(grp.leafCount, [&](int i) { return before(grp.lastIds[i]); });
    const Leaf& leaf = *grp.leaves[l];
    return groupStarts_[g] + grp.starts[l] + FirstNot(leaf.count, [&](int i) { return before(leaf.ids[leaf.order[i]]); });
  }
  // As PartitionPoint, for a list with prefixes: an id whose prefix orders it before or
  // after `key` is decided by the prefixes, the others by `before`.
  template <class Pred>
  int PartitionPoint(const KeyPrefix& key, Pred before) const {
    if (!keyed_) return PartitionPoint(before);
    const Place p = Locate(key, before);
    return p.group == groups_.size() ? size_ : PositionOf(p);
  }
  // Inserts the id at PartitionPoint(key, before) and returns that position (the search
  // once, not again by the position).
  template <class Pred>
  int InsertByKey(const KeyPrefix& key, Pred before, int id) {
    const Place p = keyed_ ? Locate(key, before) : Place{groups_.size(), 0, 0};
    if (p.group == groups_.size()) {
      const int pos = keyed_ ? size_ : PartitionPoint(before);
      insert(pos, id, key);
      return pos;
    }
    const int pos = PositionOf(p);
    InsertAt(p.group, p.leaf, p.at, id, key);
    return pos;
  }
  int IndexOf(int id) const;  // a scan; -1 when missing

 private:
  static constexpr int kLeaf = 128, kGroup = 64;
  static_assert(kLeaf <= 256, "a leaf's slots are numbered in a byte");
  struct alignas(16) Leaf {
    int ids[kLeaf];  // by slot; slots [0, count) are in use
    int count;
    std::uint8_t order[kLeaf];  // the slots in sequence order
  };
  struct KeyedLeaf {  // a leaf of a list with prefixes
    Leaf leaf;
    KeyPrefix keys[kLeaf];
  };
  struct Group {
    int leafCount = 0;
    int size = 0;             // ids in its leaves
    Leaf* leaves[kGroup];     // none empty
    int starts[kGroup];       // position of each leaf's first id, from the group's first
    int lastIds[kGroup];      // each leaf's last id
    KeyPrefix lasts[kGroup];  // with prefixes: each leaf's last one
  };
  static KeyedLeaf& Keyed(Leaf& l) { return *reinterpret_cast<KeyedLeaf*>(&l); }
  static const KeyedLeaf& Keyed(const Leaf& l) { return *reinterpret_cast<const KeyedLeaf*>(&l); }
  static int LastId(const Leaf& l) { return l.ids[l.order[l.count - 1]]; }
  static const KeyPrefix& LastKey(const Leaf& l) { return Keyed(l).keys[l.order[l.count - 1]]; }
  // The first i in [0, n) for which ahead(i) is false (n when there is none), for a
  // predicate that holds for a leading part only.
  template <class Ahead>
  static int FirstNot(int n, Ahead ahead) {
    int first = 0, count = n;
    while (count > 0) {
      const int step = count / 2;
      if (ahead(first + step)) {
        first += step + 1;
        count -= step + 1;
      } else {
        count = step;
      }
    }
    return first;
  }
  static void Prefetch(const void* from, std::size_t bytes) {
    const auto* p = static_cast<const char*>(from);
    for (std::size_t at = 0; at < bytes; at += 64) __builtin_prefetch(p + at);
  }
  // Where an id sits or goes: a group (groups_.size() for the end), a leaf in it, and the
  // position within the leaf.
  struct Place {
    std::size_t group;
    int leaf, at;
  };
  template <class Pred>
  Place Locate(const KeyPrefix& key, Pred before) const {
    // the id is read only when the prefix cannot decide
    auto ahead = [&](const KeyPrefix& prefix, auto id) {
      const int c = ComparePrefixes(prefix, key);
      return c != 0 ? c < 0 : before(id());
    };
    const int g = FirstNot(static_cast<int>(groups_.size()), [&](int i) {
      const auto at = static_cast<std::size_t>(i);
      return ahead(groupLasts_[at], [&] { return groupLastIds_[at]; });
    });
    if (g == static_cast<int>(groups_.size())) return {groups_.size(), 0, 0};
    // A group and a leaf of a long list are likely far from the cache: ask for all the
    // lines the search may read at once rather than one line per step of the search.
    const Group& grp = *groups_[g];
    Prefetch(&grp, sizeof(int) * 2);
    Prefetch(grp.lasts, sizeof grp.lasts);
    const int l = FirstNot(grp.leafCount, [&](int i) { return ahead(grp.lasts[i], [&] { return grp.lastIds[i]; }); });
    const KeyedLeaf& leaf = Keyed(*grp.leaves[l]);
    Prefetch(&leaf.leaf.count, sizeof(Leaf) - offsetof(Leaf, count) + sizeof leaf.keys);
    const std::uint8_t* order = leaf.leaf.order;
    const int at = FirstNot(leaf.leaf.count, [&](int i) {
      return ahead(leaf.keys[order[i]], [&] { return leaf.leaf.ids[order[i]]; });
    });
    return {static_cast<std::size_t>(g), l, at};
  }
  int PositionOf(const Place& p) const { return groupStarts_[p.group] + groups_[p.group]->starts[p.leaf] + p.at; }
  // Inserts at a place within the list (not its end).
  void InsertAt(std::size_t group, int leaf, int at, int id, const KeyPrefix& prefix);
  int Seek(int pos) const;
  // The group holding position pos (the last group for the end), pos made relative to it;
  // then the leaf within the group, pos made relative to the leaf.
  int GroupAt(int& pos) const;
  static int LeafAt(const Group& g, int& pos);
  Leaf* NewLeaf();
  void Build(const std::vector<int>& ids, const std::vector<KeyPrefix>* prefixes);
  // A leaf's last id (and prefix) in its group, after a change of the leaf.
  void LeafChanged(Group& g, int l) const;
  // Slot i holds the leaf's i-th id.
  static void InOrder(Leaf& leaf);
  void FreeLeaf(Leaf* l);
  // Moves the upper half of a full leaf (of a group with room) to a new leaf after it.
  void SplitLeaf(Group& g, int l);
  // Moves the upper half of a full group's leaves to a new group after it.
  void SplitGroup(std::size_t g);
  // The group's last prefix, and the positions of the groups after it, after a change.
  void GroupChanged(std::size_t g, int delta);
  void AddGroup(std::size_t at, Group* g, int start);

  std::vector<Group*> groups_;             // none empty
  std::vector<int> groupStarts_;           // position of each group's first id
  std::vector<int> groupLastIds_;          // each group's last id
  std::vector<KeyPrefix> groupLasts_;      // with prefixes: each group's last one
  std::unique_ptr<RowArena> memory_;       // the leaves'
  std::vector<Leaf*> spare_;               // leaves given back, to be used again
  bool keyed_ = false;
  int size_ = 0;
  std::uint64_t version_ = 0;  // changes with every change of the sequence
  mutable std::uint64_t walkVersion_ = ~std::uint64_t(0);
  mutable int walkStart_ = 0;
  mutable unsigned walkCount_ = 0;
  mutable const Leaf* walkLeaf_ = nullptr;
};

// The order a cursor walks: the table's default order or an index's.
class OrderView {
 public:
  explicit OrderView(const std::vector<int>& v) : vec_(&v) {}
  explicit OrderView(const OrderList& l) : list_(&l) {}
  int size() const { return vec_ ? static_cast<int>(vec_->size()) : list_->size(); }
  int operator[](int pos) const { return vec_ ? (*vec_)[static_cast<std::size_t>(pos)] : (*list_)[pos]; }

 private:
  const std::vector<int>* vec_ = nullptr;
  const OrderList* list_ = nullptr;
};

// A sorted list of live row ids.
class Index {
 public:
  Index(Table& table, IndexDesc desc);
  const IndexDesc& Desc() const { return desc_; }
  const OrderList& Order() const { return order_; }
  // Compares two record images on the index fields (first nFields; -1 all), then nothing.
  int CompareKeys(const std::uint8_t* a, const std::uint8_t* b, int nFields = -1, int partialLast = -1) const;
  // The prefix of a row's key (see KeyPrefix).
  KeyPrefix PrefixOf(const std::uint8_t* row) const;
  void Rebuild();
  void Add(int row);
  // Position the last Add put its row at (until the order changes again).
  int LastAdded() const { return lastAdded_; }
  void Remove(int row, const std::uint8_t* image);
  // Position of the row (searched by its image); -1 when missing.
  int Find(int row, const std::uint8_t* image) const;
  // Position the row numbered row takes in the order once its bytes are image, among the
  // other rows (a row not in the table yet takes the next number, RowCount).
  int PlaceOf(int row, const std::uint8_t* image) const;
  // First position whose key is >= key (after == false) or > key (after == true) on nFields.
  int Bound(const std::uint8_t* key, int nFields, bool after, int partialLast = -1) const;

 private:
  bool Less(int a, const std::uint8_t* ia, int b, const std::uint8_t* ib) const;
  Table& table_;
  IndexDesc desc_;
  // The key's fields as the comparison reads them (the table's field list never changes).
  struct KeyPart {
    const FieldDesc* field;
    int fieldNo;
    bool descending, caseInsensitive;
  };
  std::vector<KeyPart> parts_;
  OrderList order_;
  int lastAdded_ = -1;
};

class Cursor;

class Table : public std::enable_shared_from_this<Table> {
 public:
  // Field names up to 31 characters; raises EDSError.
  explicit Table(std::vector<FieldDesc> fields);
  ~Table();

  const std::vector<FieldDesc>& Fields() const { return fields_; }
  int FieldCount() const { return static_cast<int>(fields_.size()); }
  int FieldNumber(std::string_view name) const;  // without regard to case; -1 when none
  // Bytes of a record image (the dataset's buffer), and of a row's fixed part.
  int RecordSize() const { return recordSize_; }
  int FixedSize() const { return fixedSize_; }
  int BlobCount() const { return blobCount_; }

  // A row laid out as a record image of RecordSize() bytes, and a record image as a row.
  void ExpandRow(const Row& row, std::uint8_t* image) const;
  std::vector<std::uint8_t> PackImage(const std::uint8_t* image) const;
  // A record image as a row whose bytes already sit where the table keeps them (a row
  // to insert or to replace one of the table's; it must not outlive the table).
  Row PackRow(const std::uint8_t* image) const;
  // A copy of the row's bytes in the table's arena, exactly the bytes its values need
  // (SetValue leaves replaced bytes behind); a row holding them must not outlive the table.
  RowData Stored(const Row& row) const;
  // Orders the values of one field of two rows (a null before every value).
  int CompareValues(const std::uint8_t* a, const std::uint8_t* b, int field) const;
  // Bytes the rows (live, deleted and the change log's copies) hold for their images.
  std::size_t RowBytes() const;
  // Bytes the arena of the rows has handed out, those given back included until a merge
  // of the change log compacts it.
  std::size_t ArenaBytes() const { return arena_->Used(); }

  // Values of a row (Null for null). Strings UTF-8; memo blobs UTF-8, other blobs bytes;
  // BCD values as floats. SetValue takes BCD values as numbers or as decimal text (exact).
  Variant GetValue(const Row& row, int field) const;
  Variant GetValue(const std::uint8_t* data, const std::vector<std::string>* blobs, int field) const;
  // The bytes a row keeps for a text or byte value (empty for null), as they are stored.
  std::string_view VaryingBytes(const Row& row, int field) const;
  // As GetValue, but BCD values as their exact decimal text ("-123.45").
  Variant GetExactValue(const Row& row, int field) const;
  void SetValue(Row& row, int field, const Variant& value) const;
  // A text value given by its GBK bytes, as SetValue takes its UTF-8 (text and memo fields).
  void SetText(Row& row, int field, std::string_view gbkBytes) const;
  bool IsNull(const std::uint8_t* image, int field) const { return image[field] == 0; }
  Row BlankRow() const;

  // Rows.
  const Row& RowAt(int id) const { return rows_.at(id); }
  int RowCount() const { return static_cast<int>(rows_.size()); }
  const std::vector<int>& DefaultOrder() const { return order_; }
  int LiveCount() const { return static_cast<int>(order_.size()); }
  // Insert a new record before the row `before` in the default order (-1: at the end).
  int InsertRow(Row row, int before);
  // The row keeps its tag unless the new one carries another (non-zero) tag.
  void ModifyRow(int id, Row row);
  void DeleteRow(int id);
  // Gives a row its tag in place: no change is logged, the values stay.
  void SetRowTag(int id, std::uint64_t tag) { rows_.at(id).tag = tag; }
  // Appends a record as it comes from a packet: no change log entry.
  int LoadRow(Row row, bool deleted);
  // Room for this many more rows, so that loading them moves no row already held.
  void ReserveRows(std::size_t count);
  std::uint64_t Version() const { return version_; }
  // Position in the default order of the row the last InsertRow added.
  int LastInsertPosition() const { return lastInsertPos_; }

  // Change log: a save point is a number of changes.
  int SavePoint() const { return changes_; }
  void RollBack(int savePoint);
  int ChangeCount() const { return changes_; }
  void AcceptChanges();  // merge the change log
  void UndoLastChange();
  void RevertRecord(int id);
  // The record as it was before its first logged change (its current image if none).
  const Row& OriginalRow(int id) const;
  // An entry of the log. Inserts keep no image, and rows inserted one after another (ids
  // row, row + 1, …) share one entry: each is a change of its own.
  struct Change {
    enum Kind : std::uint8_t { Insert, Modify, Delete } kind;
    int row;
    int position;                 // Delete: position in the default order
    std::unique_ptr<Row> before;  // Modify/Delete: the record before the change
    int count = 1;                // Insert: rows inserted
    bool Holds(int id) const { return kind == Insert ? id >= row && id - row < count : id == row; }
  };
  const std::vector<Change>& Log() const { return log_; }
  // The row of the last change; -1 when none.
  int LastChangedRow() const;
  // Adds a change (count 1) while a packet is loaded.
  void LoadChange(Change c) { AddChange(std::move(c)); }
  const std::vector<int>& DeletedRows() const { return deleted_; }
  void Reset();  // no records, no change log

  // Indexes.
  std::shared_ptr<Index> AddIndex(IndexDesc desc, bool maintainedByName);
  void DeleteIndex(std::string_view name);
  std::shared_ptr<Index> FindIndex(std::string_view name) const;
  std::vector<std::shared_ptr<Index>> NamedIndexes() const { return named_; }
  // A temporary index (not named); shared while used, dropped when no cursor holds it.
  std::shared_ptr<Index> TempIndex(IndexDesc desc);

  // Table properties.
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool v) { readOnly_ = v; }
  bool KeepTrailingSpaces() const { return keepTrailing_; }
  void SetKeepTrailingSpaces(bool v) { keepTrailing_ = v; }
  bool DataChanged() const { return dataChanged_; }
  void SetDataChanged(bool v) { dataChanged_ = v; }
  std::vector<FieldDesc::Param>& Params() { return params_; }
  const std::vector<FieldDesc::Param>& Params() const { return params_; }
  FieldDesc& MutableField(int i) { return fields_.at(i); }
  std::string name;

  // Cursors register to hear of changes made through other cursors.
  void AddCursor(Cursor* c);
  void RemoveCursor(Cursor* c);
  void NotifyOthers(Cursor* source);

 private:
  friend class Index;
  friend class Cursor;
  void CheckWritable() const;
  void CheckUnique(int id, const Row& row) const;
  // Leaves the row's bytes as Stored gives them.
  void Settle(Row& row) const;
  std::size_t PackedSize(const Row& row) const;
  template <class Bytes>
  void PackInto(const std::uint8_t* image, Bytes& data) const;
  // Moves every row's bytes to a new arena when most of the old one was given back.
  void CompactRows();
  void CheckRow(const Row& row) const;
  template <class F>
  void ForEachIndex(F f);
  void IndexAdd(int id);
  void IndexRemove(int id, const std::uint8_t* image);
  void ApplyUndo(Change& c);
  void AddChange(Change c);
  std::vector<std::shared_ptr<Index>> AllIndexes() const;

  std::vector<FieldDesc> fields_;
  int recordSize_ = 0;
  int fixedSize_ = 0;
  int blobCount_ = 0;
  // Stretches of fixed-width values laid out alike in a row and in a record image.
  struct Run {
    int row, image, length;
  };
  std::vector<Run> runs_;
  std::vector<int> varying_;  // field numbers of the text and byte fields
  std::unique_ptr<RowArena> arena_ = std::make_unique<RowArena>();  // before the rows: it outlives them
  RowStore rows_;
  std::vector<int> order_;       // live rows in default order
  std::vector<int> deleted_;     // deleted rows (still in the change log)
  std::vector<Change> log_;
  int changes_ = 0;  // in the log
  std::vector<std::shared_ptr<Index>> named_;
  std::vector<std::weak_ptr<Index>> temps_;
  std::vector<Cursor*> cursors_;
  std::vector<FieldDesc::Param> params_;
  bool readOnly_ = false, keepTrailing_ = false, dataChanged_ = false;
  std::uint64_t version_ = 0;
  int lastInsertPos_ = -1;
};

// A filter on raw rows: true keeps the row.
using RowFilter = std::function<bool(const Row& row, int rowId)>;

class Cursor {
 public:
  explicit Cursor(std::shared_ptr<Table> table);
  ~Cursor();
  Cursor(const Cursor&) = delete;
  Cursor& operator=(const Cursor&) = delete;

  Table& GetTable() const { return *table_; }
  std::shared_ptr<Table> SharedTable() const { return table_; }

  // Index: nullptr is the default order.
  void SetIndex(std::shared_ptr<Index> index);
  const std::shared_ptr<Index>& CurrentIndex() const { return index_; }

  // Range on the current index: keys are record images; n fields of each are used.
  void SetRange(const std::vector<std::uint8_t>& lo, int loFields, const std::vector<std::uint8_t>& hi, int hiFields,
                bool loExclusive = false, bool hiExclusive = false);
  void DropRange();
  bool HasRange() const { return rangeActive_; }

  // Filters: returns an id for DropFilter.
  int AddFilter(RowFilter f);
  void DropFilter(int id);
  void DropAllFilters();
  bool HasFilters() const { return !filters_.empty(); }
  bool Visible(int row) const;

  // Position.
  void MoveToBOF();
  void MoveToEOF();
  bool Next();   // false: at EOF
  bool Prior();  // false: at BOF
  bool OnRecord() const { return crack_ == OnRec && CurrentValid(); }
  bool AtBOF() const { return crack_ == BOFCrack; }
  bool AtEOF() const { return crack_ == EOFCrack; }
  int CurrentRow() const { return row_; }
  // Puts the cursor on a row (must be visible); false when it is not.
  bool GotoRow(int row);
  // 1-based position among visible records; -1 when not on a record.
  int SequenceNumber() const;
  // 1-based position of a row in the cursor's order and range, the filters not asked (a
  // filter asks it of the row it judges); -1 when the row is not there.
  int PositionOf(int row) const;
  // 1-based position in the cursor's order and range that a row takes once written with
  // those bytes (a row's bytes, as PackImage gives them), the filters not asked: a new row
  // (row -1) as Insert puts it (append: at the end of the default order, else before the
  // current row), or the row of that number changed; -1 when its key is out of the range.
  int PositionOnWrite(const std::uint8_t* data, int row, bool append) const;
  bool GotoSequence(int seq);
  int RecordCount() const;
  // The visible rows from the first to the last, in cursor order; the cursor stays where
  // it is.
  void VisibleRows(std::vector<int>& rows) const;
  // First record (in cursor order) whose key on n fields of the current index is >= key
  // (nearest) or == key (exact); the cursor moves there when found.
  bool FindKey(const std::vector<std::uint8_t>& key, int nFields, bool nearest, int partialLast = -1);
  // Compares two rows by their order in this cursor (-1, 0, 1).
  int CompareRows(int a, int b) const;
  // The first visible record (from the start) that passes `match`; candidates may be
  // narrowed by the current index when keyImage is given with nKey leading fields.
  int LocateFirst(const std::function<bool(const Row&)>& match, const std::vector<std::uint8_t>* keyImage, int nKey,
                  int partialLast);

  // Modification through this cursor.
  int Insert(Row row, bool append);
  void Modify(Row row);
  void Delete();

  // Called when another cursor changed the table.
  std::function<void()> OnChange;

 private:
  friend class Table;
  enum Crack { BOFCrack, OnRec, EOFCrack };
  OrderView OrderVec() const { return index_ ? OrderView(index_->Order()) : OrderView(table_->DefaultOrder()); }
  void Bounds(int& lo, int& hi) const;
  int PosOf(int row) const;
  bool CurrentValid() const;
  void RowRemoved(int row, int oldPos);

  std::shared_ptr<Table> table_;
  std::shared_ptr<Index> index_;
  bool rangeActive_ = false;
  std::vector<std::uint8_t> lo_, hi_;
  int loFields_ = 0, hiFields_ = 0;
  bool loExcl_ = false, hiExcl_ = false;
  struct FilterEntry {
    int id;
    RowFilter f;
  };
  std::vector<FilterEntry> filters_;
  int nextFilterId_ = 1;
  Crack crack_ = BOFCrack;
  int row_ = -1;
  mutable int posHint_ = -1;
  int lostPos_ = -1;  // position the current row had when another cursor removed it
  // The positions of the range's ends, kept until the range, the index or the table's
  // rows change: every step through a range would otherwise search both ends again.
  mutable bool boundsKept_ = false;
  mutable std::uint64_t boundsVersion_ = 0;
  mutable int boundsLo_ = 0, boundsHi_ = 0;
};

// Case-insensitive (Latin letters) byte comparison of GBK text; trail bytes are not folded.
int CompareGbk(const char* a, const char* b, bool caseInsensitive, int maxBytes = -1);

}  // namespace dsengine
