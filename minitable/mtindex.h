#pragma once
// Indexes of a MiniTable table: a page file of leaf pages holding record numbers (and,
// in the keyed format, 12-byte key prefixes) in key order, and a directory file listing
// the leaves. The table engine supplies the key comparisons and drives the search.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/stream.h"
#include "minitable/mtmappedfile.h"
#include "minitable/mterrors.h"

inline constexpr int kKeyPrefixSize = 12;

// Directory of the leaves of one index.
class TSecondIndex {
 public:
  virtual ~TSecondIndex() = default;
  std::int32_t Current = 0;
  std::int32_t Count = 0;

  virtual void Reset() = 0;
  virtual void Open() = 0;
  virtual void Close() = 0;
  virtual void UpdateByPage(std::int32_t page, std::int32_t newPage, std::int32_t firstRec,
                            const std::uint8_t* key) = 0;
  // Chooses a probe between low and high; key receives the probe's prefix or nullptr.
  virtual std::int32_t Probe(std::int32_t low, std::int32_t high, std::int32_t& firstRec,
                             const std::uint8_t*& key) = 0;
  virtual void Delete(std::int32_t i) = 0;
  virtual void Insert(std::int32_t i, std::int32_t page, std::int32_t firstRec,
                      const std::uint8_t* key) = 0;
  // Returns the page of entry i and its first record; Current := i.
  virtual std::int32_t Read(std::int32_t i, std::int32_t& firstRec) = 0;
  virtual void Write(std::int32_t i, std::int32_t page, std::int32_t firstRec,
                     const std::uint8_t* key) = 0;
  virtual int RemapPages(std::vector<std::int32_t>& moved, std::vector<std::int32_t>& targets) = 0;
  virtual void SetObserver(const TMappedFile::TObserver& observer) = 0;

  std::int32_t ReadPrev();
  std::int32_t ReadNext();
  std::int32_t ReadFirst();
  std::int32_t ReadLast();
  std::int32_t ReadCurrent(std::int32_t& firstRec);
  bool AtFirst() const { return Current < 1; }
  bool AtLast() const { return Current >= Count - 1; }
};

// Directory of old tables: 8-byte records (page, first record), all kept in memory.
class TIndex2V1 : public TSecondIndex {
 public:
  TIndex2V1(TFileEnv& env, const std::string& path, bool readOnly);
  void Reset() override;
  void Open() override;
  void Close() override;
  void UpdateByPage(std::int32_t page, std::int32_t newPage, std::int32_t firstRec,
                    const std::uint8_t* key) override;
  std::int32_t Probe(std::int32_t low, std::int32_t high, std::int32_t& firstRec,
                     const std::uint8_t*& key) override;
  void Delete(std::int32_t i) override;
  void Insert(std::int32_t i, std::int32_t page, std::int32_t firstRec, const std::uint8_t* key) override;
  std::int32_t Read(std::int32_t i, std::int32_t& firstRec) override;
  void Write(std::int32_t i, std::int32_t page, std::int32_t firstRec, const std::uint8_t* key) override;
  int RemapPages(std::vector<std::int32_t>& moved, std::vector<std::int32_t>& targets) override;
  void SetObserver(const TMappedFile::TObserver& observer) override { file_.SetObserver(observer); }

 private:
  void WriteRecord(std::int32_t i);
  TMappedFile file_;
  std::vector<std::int32_t> pages_;
  std::vector<std::int32_t> firsts_;
};

// The first entry of every block of a keyed directory.
class THeader {
 public:
  struct Entry {
    std::int32_t page = 0;
    std::int32_t firstRec = -1;
    std::uint8_t key[kKeyPrefixSize] = {};
  };
  void SetCount(int n);
  int Count() const { return count_; }
  void Put(int b, const Entry& e);
  const Entry& Get(int b) const;
  const std::uint8_t* KeyOf(int b) const;

 private:
  std::vector<Entry> entries_ = std::vector<Entry>(40);
  int count_ = 0;
};

// Keyed directory: 4096-byte blocks of 200 entries of 20 bytes (page, first record, prefix).
class TKeyBufSecondIndex : public TSecondIndex {
 public:
  TKeyBufSecondIndex(TFileEnv& env, const std::string& path, bool readOnly);
  void Reset() override;
  void Open() override;
  void Close() override;
  void UpdateByPage(std::int32_t page, std::int32_t newPage, std::int32_t firstRec,
                    const std::uint8_t* key) override;
  std::int32_t Probe(std::int32_t low, std::int32_t high, std::int32_t& firstRec,
                     const std::uint8_t*& key) override;
  void Delete(std::int32_t i) override;
  void Insert(std::int32_t i, std::int32_t page, std::int32_t firstRec, const std::uint8_t* key) override;
  std::int32_t Read(std::int32_t i, std::int32_t& firstRec) override;
  void Write(std::int32_t i, std::int32_t page, std::int32_t firstRec, const std::uint8_t* key) override;
  int RemapPages(std::vector<std::int32_t>& moved, std::vector<std::int32_t>& targets) override;
  void SetObserver(const TMappedFile::TObserver& observer) override { file_.SetObserver(observer); }

  static constexpr int kPerBlock = 200;
  static constexpr int kBlockSize = 4096;
  static constexpr int kEntrySize = 20;

 private:
  void LoadBlock(int b);  // file block b >= 1
  void StoreBlock(int b);
  void RefreshHeader(int b);
  std::uint8_t* Slot(int s) { return block_.data() + s * kEntrySize; }
  void WriteCount();
  [[noreturn]] void Coded(int code);
  TFileEnv& env_;
  std::string path_;
  bool readOnly_;
  TMappedFile file_;
  std::vector<std::uint8_t> block_ = std::vector<std::uint8_t>(kBlockSize, 0);
  int buffered_ = -1;
  THeader header_;
};

// One index: its page file, directory, cursor and search state.
class TIndex {
 public:
  TIndex(TFileEnv& env, const std::string& pagePath, const std::string& dirPath, int versionCode, int indexNo,
         bool readOnly);
  ~TIndex();

  void OpenIndex();
  void CloseIndex();
  void ResetIndex();
  // Whether the page file's free list needs repair or its free pages compaction, and the
  // two done (writable indexes only).
  bool NeedsUpkeep();
  void Upkeep();
  // Writes the free-page chain in ascending order (before a writable index closes).
  void SaveFreeList();
  // Tells observer of every change of the index's files before it is made.
  void SetObserver(const TMappedFile::TObserver& observer);
  void LoadLeafCounts();
  bool Keyed() const { return keyed_; }
  int Capacity() const { return capacity_; }

  void InsertKey(std::int32_t rec, const std::uint8_t* key);
  void DeleteKey(bool followCursor);
  void ReplaceKey(std::int32_t rec);

  void BeginSearch();
  std::int32_t ProbeKey(const std::uint8_t*& key);
  void NarrowSearch(int c);
  bool SearchDone() const { return level_ == 1 && high_ < low_; }
  bool AtLeafLevel() const { return level_ == 1; }
  std::int32_t SearchResult();

  std::int32_t FirstEntry();
  std::int32_t LastEntry();
  void StepNext();
  void StepPrior();
  std::int32_t NextEntry();
  std::int32_t PriorEntry();
  std::int32_t CurrentEntry();
  int CheckPosition(std::int32_t& rec);
  void SaveCursor(bool keepPosition);
  std::int32_t RestoreCursor();
  std::int32_t AbsolutePosition();
  std::int32_t TotalCount() const { return total_; }
  void SetActive(bool on) { active_ = on; }
  bool Active() const { return active_; }

  // Page-file state block (index 0): free slots, first free slot, AutoInc, changes, reserved.
  void ReadTableState(std::int32_t values[5]);
  void WriteTableState(const std::int32_t values[5]);

  // Calls visit(record number) for every entry in key order while it answers true.
  template <typename Visit>
  void ForEachEntry(Visit visit) {
    std::int32_t savedCurrent = dir_->Current;
    std::int32_t savedPage = curPage_, savedPos = pos_;
    for (std::int32_t d = 0; d < dir_->Count; ++d) {
      GoLeaf(d);
      for (std::int32_t p = 1; p <= N(); ++p)
        if (!visit(Entry(p))) d = dir_->Count, p = N();
    }
    if (savedCurrent >= 0 && savedCurrent < dir_->Count) {
      std::int32_t first;
      dir_->Read(savedCurrent, first);
    }
    curPage_ = savedPage;
    pos_ = savedPos;
  }

  // Introspection for checks and tests.
  int LeafCount() const { return dir_ ? dir_->Count : 0; }
  std::int32_t PageCount() const;
  const std::vector<std::int32_t>& FreePages() const { return free_; }
  std::int32_t LeafEntries(int leaf) const { return counts_.at(leaf); }
  // Leaf counts summed so far to build the position tree.
  std::int64_t PositionWork() const { return positionWork_; }

 private:
  // Page file operations.
  void OpenPageFile();
  void ClosePageFile();
  void ReadPage(std::int32_t page);
  void ReadLeaf(std::int32_t page);
  void WritePage(std::int32_t page);
  std::int32_t AllocatePage();
  void FreePage(std::int32_t page);
  void ExtendFile();
  void LoadFreeList();
  void WriteFreeList();
  void ScanFreePages();
  void Compact();
  void ResetPageFile();
  std::vector<std::int32_t> DirectoryPages();

  std::int32_t N() const { return le::I32(page_.data()); }
  void SetN(std::int32_t n) { le::PutI32(page_.data(), n); }
  std::int32_t Entry(int i) const { return le::I32(page_.data() + 4 * i); }
  void SetEntry(int i, std::int32_t v) { le::PutI32(page_.data() + 4 * i, v); }
  std::uint8_t* Key(int i) { return page_.data() + 1024 + kKeyPrefixSize * (i - 1); }
  void GoLeaf(std::int32_t d);
  void Sync() { ReadPage(curPage_); }
  void ReadRaw(std::int32_t page, std::uint8_t* out, int bytes);
  void WriteRaw(std::int32_t page, const std::uint8_t* in, int bytes);
  void WriteFreeHeader();
  // Entry counts before each leaf, for absolute positions: a Fenwick tree over the leaf
  // counts, kept up to date when a leaf gains or loses an entry and built again (at the
  // next position asked for) when leaves come or go.
  void InvalidatePositions() { prefixValid_ = false; }
  void CountChanged(std::int32_t leaf, int delta);
  std::int64_t EntriesBefore(std::int32_t leaf);
  [[noreturn]] static void Corrupt();
  template <typename Change>
  void Guarded(Change change);
  // The leaf under the cursor, read: its entry count, the position, its directory entry
  // and its page.
  struct TCursorLeaf {
    std::int32_t n, pos, dirEntry, page;
  };
  TCursorLeaf CursorLeaf();

  TFileEnv& env_;
  std::string pagePath_;
  bool keyed_;
  int unit_;
  int pageSize_;
  int capacity_;
  bool readOnly_;
  bool opened_ = false;
  int indexNo_;
  int version_;
  bool active_;
  TMappedFile file_;
  std::vector<std::uint8_t> page_;
  std::int32_t pageNo_ = -1;
  std::int32_t curPage_ = 2;
  std::vector<std::int32_t> free_;
  std::unique_ptr<TSecondIndex> dir_;
  std::vector<std::int32_t> counts_;
  std::vector<std::int64_t> tree_;  // Fenwick tree, 1-based, over counts_
  std::int64_t positionWork_ = 0;
  bool prefixValid_ = false;
  std::int32_t total_ = 0;
  std::int32_t pos_ = 1;
  std::int32_t savedD_ = 0;
  std::int32_t savedP_ = -1;
  int level_ = 1;
  std::int32_t low_ = 1, high_ = 0, probe_ = 0;
};

class TMiniTableIndex {
 public:
  int OpenIndexes(TFileEnv& env, const std::string& tablePath, int count, int versionCode, bool readOnly,
                  const TMappedFile::TObserver& observer = {});
  void CloseIndexes();
  void ResetIndexes();
  void SetCurrentIndex(int n);
  TIndex& GetIndex(int i) { return *indexes_.at(i); }
  TIndex& Current() { return *indexes_.at(current_); }
  int CurrentIndex() const { return current_; }
  int IndexCount() const { return static_cast<int>(indexes_.size()); }

 private:
  std::vector<std::unique_ptr<TIndex>> indexes_;
  int current_ = -1;
};
