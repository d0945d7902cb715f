#pragma once
// Index files of a keyed table. TPXYnn is the B-tree (".PX" over a table's data blocks,
// ".Ynn" over the blocks of a secondary index data file): each entry holds the first key
// of the block below it, that block's number and the number of records under the entry.
// Level 1 is the root; the entries of the last level name the owner's data blocks.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "paradox/pdxbase.h"

class TPXIndex : public TPXBase {
 public:
  explicit TPXIndex(TPXBase& owner) : TPXBase(owner) {}
  int KeyLength = 0;         // the bytes compared when searching
  int KeyFieldCount = 0;
  std::uint16_t KeyFields[16] = {};
  std::vector<std::uint8_t> KeyBuffer;
};

class TPXYnn : public TPXIndex, public IPdxJournalReader {
 public:
  explicit TPXYnn(TPXBase& owner) : TPXIndex(owner) {}

  PDXResult Open() override;
  void SetTableName() override { TableName.clear(); }
  int KeyDirection() override { return Owner ? Owner->KeyDirection() : 1; }

  int Levels() const { return header_.empty() ? 0 : header_[pxh::Levels]; }
  int Root() const { return HeaderU16(pxh::RootBlock); }
  // The owner block whose entry covers key (the first equal entry, or the last below it).
  // False when the index is empty or the key lies below every entry; the block is then
  // the first one (0 for an empty index). before: the owner records ahead of that block.
  bool DescendToKey(const std::uint8_t* key, int length, int& block, std::uint32_t& before);
  // The owner block where the first record at or above key (above it when upper) lies or
  // begins: the last entry below key (at or below it when upper), else the first entry.
  // False for an empty index.
  bool DescendBound(const std::uint8_t* key, int length, bool upper, int& block, std::uint32_t& before);
  // The owner block holding record n (1-based): 0, or 2 when n lies beyond the last record.
  int GotoRecordNumber(std::uint32_t n, int& block, std::uint32_t& before);
  int FirstBlockOfOwner();
  int LastBlockOfOwner(std::uint32_t& before);

  void InsertBlockEntry(int block, const std::string& firstKey);
  void ReplaceEntryKey(const std::string& oldKey, const std::string& newKey);
  void DeleteBlockEntry(const std::string& key, std::uint32_t count);
  void SetEntryBlock(const std::string& key, int newBlock);
  void AddToStatistics(const std::string& key, int delta);
  // Takes the owner's journal (pdxjournal.h), in order.
  void Apply(const std::vector<TPdxUpdate>& updates, const std::vector<TPdxStats>& stats) override;

  // Between BeginOperation and the matching EndOperation (they nest) the index blocks
  // read are kept, so that one record operation reads each block once however often it
  // walks the tree; writes go to the file at once and to the kept copy. Nothing is kept
  // from one operation to the next: another user may change the file in between.
  void BeginOperation() { ++cacheDepth_; }
  void EndOperation();
  // Every entry of the last level in order: (owner block, records). For checks and tests.
  std::vector<std::pair<int, std::uint32_t>> LeafEntries();

 private:
  struct Node {
    int block = 0;
    std::vector<std::uint8_t> data;
    int pos = 0;  // 1-based entry chosen on the way down
  };
  int EntrySize() const { return recordSize_; }
  int Capacity() const { return recsPerBlock_; }
  static int Count(const Node& n, int rs) { return le::I16(n.data.data() + 4) / rs + 1; }
  std::uint8_t* Entry(Node& n, int i) { return n.data.data() + 6 + (i - 1) * recordSize_; }
  int EntryBlock(const std::uint8_t* e) const;
  std::uint32_t EntryStats(const std::uint8_t* e) const;
  void SetEntryBlockNo(std::uint8_t* e, int block);
  void SetEntryStats(std::uint8_t* e, std::uint32_t stats);
  Node Load(int block);
  void Save(Node& n);
  // The path from the root to the last level along key; each node's pos is at least 1.
  // below: the key lies below every entry.
  std::vector<Node> Descend(const std::uint8_t* key, int length, bool& below, std::uint32_t* before = nullptr);
  std::vector<Node> Edge(bool last);
  // Puts entry into path[level] after pos (0 = in front) and splits upward as needed.
  void InsertAt(std::vector<Node>& path, int level, int after, const std::string& entry);
  void RemoveAt(std::vector<Node>& path, int level);
  void ReleaseBlock(Node& n);
  std::uint32_t SumStats(Node& n);
  void AddEntries(int delta) { SetHeaderU32(pxh::RecordCount, GetRecordCount() + static_cast<std::uint32_t>(delta)); }
  void Finish();
  // A head of a block written by itself: the kept copy is dropped.
  void WriteBlockHead(int block, const std::uint8_t* head);
  int cacheDepth_ = 0;
  std::unordered_map<int, std::vector<std::uint8_t>> cache_;
};
