#pragma once
// The delayed journal of a keyed block file: what one record operation changed of the
// file's blocks (a block made, its first record changed, records gone, the root split,
// a block moved) and of the records under them, written down while the operation runs
// and handed afterwards, in order, to the B-tree over the file's blocks.

#include <cstdint>
#include <string>
#include <vector>

// One change of a block for the index.
struct TPdxUpdate {
  std::uint8_t Kind = 0;  // 0 new block, 1 first record changed, 2 records removed, 3 root split, 4 moved to block 1
  std::uint32_t Block = 0;
  std::string NewKey, OldKey;
  std::uint32_t Number = 0;
};
// One change of the number of records in a block, named by its first key.
struct TPdxStats {
  std::string Key;
  std::uint32_t OldCount = 0, NewCount = 0, Tag = 0;
};

// The B-tree that takes a file's journal.
class IPdxJournalReader {
 public:
  // Both lists in one pass over the tree, block changes first.
  virtual void Apply(const std::vector<TPdxUpdate>& updates, const std::vector<TPdxStats>& stats) = 0;

 protected:
  ~IPdxJournalReader() = default;
};

class TPdxDelayedJournal {
 public:
  void AddUpdate(std::uint8_t kind, std::uint32_t block, std::string newKey, std::string oldKey, std::uint32_t number = 0) {
    updates_.push_back(TPdxUpdate{kind, block, std::move(newKey), std::move(oldKey), number});
  }
  // A count that did not change is not written down.
  void AddStats(std::string key, std::uint32_t oldCount, std::uint32_t newCount, std::uint32_t tag) {
    if (oldCount != newCount) stats_.push_back(TPdxStats{std::move(key), oldCount, newCount, tag});
  }
  const std::vector<TPdxUpdate>& Updates() const { return updates_; }
  const std::vector<TPdxStats>& Stats() const { return stats_; }

  // Hand the block changes, the record counts or both to reader and forget them (without
  // a reader they are dropped).
  void HandUpdates(IPdxJournalReader* reader) {
    if (reader) reader->Apply(updates_, {});
    updates_.clear();
  }
  void HandStats(IPdxJournalReader* reader) {
    if (reader) reader->Apply({}, stats_);
    stats_.clear();
  }
  void HandAll(IPdxJournalReader* reader) {
    if (reader) reader->Apply(updates_, stats_);
    Clear();
  }
  void Clear() {
    updates_.clear();
    stats_.clear();
  }

  // One record operation's journal: empty when it starts and again when it ends, however
  // it ends, so that nothing it left is handed to the index by a later operation.
  class Scope {
   public:
    explicit Scope(TPdxDelayedJournal& journal) : journal_(journal) { journal_.Clear(); }
    ~Scope() { journal_.Clear(); }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    TPdxDelayedJournal& journal_;
  };

 private:
  std::vector<TPdxUpdate> updates_;
  std::vector<TPdxStats> stats_;
};
