#pragma once
// The working copies of the electronic form and their ".PD" stream.
//
// The form never edits the person's tables directly. A TDataStorer bound to the root node
// of a database tree keeps one in-memory client dataset per node of the top two levels:
// copy 0 holds the master record, copies 1..n the detail records of the root's direct
// children, in child order. Each copy is registered as its node's store dataset, so that
// TRootDB::SetUseStore(true) makes the whole tree (reports, expressions) read the copies.
//
//   TDataStorer store;
//   store.SetClientDS(db.Root());      // makes the copies (LoadMode 0)
//   store.LoadFromDatabase();          // master and details of the current record
//   ... the form edits store.DataSets(i) ...
//   store.PostAll();
//   store.SaveToStream(stream);        // the ".PD" stream (docs/formats/pd-file.md)
//
// Blank row: every detail copy ends with one row whose integer field "QVFLAGFIELD" holds
// 100; the user types a new detail record into it. Posting that row from edit state
// clears its flag and appends a new blank row (OnBlankRowAppended tells the form). Rows
// copied from the database and rows typed into the blank row have a null flag.
//
// Loading (LoadFromDatabase, LoadFromStream) fills fresh copies first and puts their data
// into the store only when everything was read; a failure leaves the copies, LoadMode,
// Modified and Description as they were. The copy objects stay the same for the life of
// a binding (their field objects are made anew by a load, with the node's settings).
//
// Threads: main thread only.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/exception.h"
#include "base/stream.h"
#include "db/clientdataset.h"

class TClientDS;
struct TPacket;

// The field that marks the blank row of a detail copy, and its value there.
inline constexpr const char* kBlankFlagField = "QVFLAGFIELD";
inline constexpr int kBlankRowFlag = 100;
// The version word at the start of a ".PD" stream.
inline constexpr std::int16_t kDataStorerVersion = 256;
// After the copies, this count (never a title's byte count) opens the name of the user who
// wrote the stream (docs/formats/pd-file.md).
inline constexpr std::int32_t kDataStorerWriterMark = -1;

// A stream the store cannot read: wrong version, titles that do not match the tree,
// damaged sizes or packets, copies that do not fit their nodes or their person. Its text
// is said to the person.
class EDataStorerError : public Exception {
  using Exception::Exception;
};

// The class of every working copy: a client dataset with three hooks for the store.
class TStreamableClientDataSet : public TKXClientDataSet {
 public:
  std::string ClassName() const override { return "TStreamableClientDataSet"; }
  // Before and after the inherited Post (so also when CheckBrowseMode posts), and after a
  // record was deleted.
  std::function<void(TDataSet&)> OnStoreBeforePost, OnStoreAfterPost, OnStoreAfterDelete;

  void Post() override;

 protected:
  void InternalDelete() override;
};

class TDataStorer {
 public:
  TDataStorer();
  ~TDataStorer();
  TDataStorer(const TDataStorer&) = delete;
  TDataStorer& operator=(const TDataStorer&) = delete;

  // Binds the store to a root node (nullptr unbinds): the copies of the former binding
  // are freed, and every node of the top two levels gets its copy (a node that already
  // has a store dataset keeps it; it must be a client dataset). LoadMode becomes 0.
  void SetClientDS(TClientDS* root);
  TClientDS* ClientDS() const { return clientDS_; }

  // Fills the copies from the node datasets: the root's current record and the details
  // its children show for it, each detail copy with its blank row. LoadMode 1 when the
  // root dataset has a record, else 2 (the root copy stays empty); Modified 0. Nothing
  // happens when the store is not bound.
  void LoadFromDatabase();
  // The data packets LoadFromDatabase would give the copies (index: the copy's), the copies
  // left as they are. None when the store is not bound.
  std::vector<std::string> DatabasePackets() const;
  // The ".PD" stream. Loading checks the whole stream before anything is kept, by the
  // reading rules of docs/formats/pd-file.md: every size against what remains, every
  // packet, every copy against its node (the node's data fields, of the same types and
  // sizes, in the table's order; a detail copy's flag field and its one blank row), and
  // that the copies hold one person (every list's records linked to him, as read and as
  // now; his key changed only in fields PersonKeyEditable allows). A stream that fails
  // raises EDataStorerError, its text saying why in the person's words (no internal name,
  // no value of the stream). A stored packet of size 0 gives an empty copy of the node's
  // layout (a detail copy with its blank row). Saving writes the copies with their
  // change logs as binary packets, built in memory; it posts nothing the caller did not
  // post (call PostAll first).
  void LoadFromStream(TStream& stream);
  // Whether the person may change that key field of the root's table on the form (unset:
  // in none). The form's owner sets it (a field with a cell on the form).
  std::function<bool(const std::string& field)> PersonKeyEditable;
  void SaveToStream(TStream& stream);
  // CheckBrowseMode on every copy, in order.
  void PostAll();
  // Changes the copies away from their cursors (a form's editor stays bound to its record
  // meanwhile): after PostAll each copy's data, with its change log, is handed to edit in a
  // dataset of its own (index: the copy's index in the store) whose records stand in the
  // order the copy keeps them, without the copy's index (a record inserted there keeps its
  // place); the copies are then filled with the edited data as a load fills them (OnLoading,
  // OnLoaded), LoadMode and Description kept and Modified set. An error of edit, or of
  // filling, leaves the copies as they were and passes on. Nothing happens when the store
  // is not bound.
  void ChangeCopies(const std::function<void(int index, TKXCustomClientDataSet& data)>& edit);
  // Deletes every record of every copy.
  void EmptyAll();

  int Count() const { return static_cast<int>(titles_.size()); }
  TKXCustomClientDataSet* DataSets(int index) const;
  const std::string& Titles(int index) const;
  // The index of the copy of a node title, -1 when none.
  int IndexOfTitle(const std::string& title) const;

  // 0 bound with nothing loaded; 1 loaded and a master record exists; 2 no master record
  // in the database (reconciling appends one).
  std::uint8_t LoadMode() const { return loadMode_; }
  void SetLoadMode(std::uint8_t value) { loadMode_ = value; }
  // Set by a post or delete in a copy; cleared by LoadFromDatabase; kept in the stream.
  bool Modified() const { return modified_; }
  void SetModified(bool value) { modified_ = value; }
  // Read from the stream and written back unchanged.
  const std::string& Description() const { return description_; }
  void SetDescription(std::string value) { description_ = std::move(value); }
  // Who wrote the copies last read from a stream (empty: a stream that does not say, or
  // copies loaded from the tables). A stream saved names the user logged in on the bound
  // tree's supplier: the copies are that user's view of the person.
  const std::string& Writer() const { return writer_; }
  // While set, posts and deletes in the copies change nothing of the store.
  bool Busy() const { return busy_; }

  // Fired after a new blank row was appended to a detail copy.
  std::function<void(TDataStorer&, TDataSet&)> OnBlankRowAppended;
  // Fired by LoadFromDatabase and LoadFromStream once everything was read, just before the
  // copies are filled anew: they still hold their former records (a form notes which
  // record its editor is on).
  std::function<void(TDataStorer&)> OnLoading;
  // Fired after LoadFromDatabase or LoadFromStream filled the copies anew: their cursors
  // stand on other records than before (a form puts its editor back on its cell's record).
  std::function<void(TDataStorer&)> OnLoaded;

 private:
  struct TCopy {
    std::string title;
    TKXCustomClientDataSet* dataSet = nullptr;
    TClientDS* node = nullptr;
    bool detail = false;
  };
  void FreeCopies();
  // The user logged in on the bound tree's supplier (empty: none).
  std::string WriterName() const;
  void Hook(TKXCustomClientDataSet* ds);
  void DataSetBeforePost(TDataSet& ds);
  void DataSetAfterPost(TDataSet& ds);
  void DataSetAfterDelete(TDataSet& ds);
  std::unique_ptr<TStreamableClientDataSet> FreshCopy(const TCopy& copy) const;
  // Fresh copies filled from the node datasets, and the load mode they give.
  std::vector<std::unique_ptr<TStreamableClientDataSet>> ReadFromDatabase(std::uint8_t& mode) const;
  void PutData(const std::vector<std::unique_ptr<TStreamableClientDataSet>>& fresh, bool indexByFlag);
  // Raises unless the copies' packets (index: the copy's) hold one person (LoadFromStream).
  void CheckPerson(const std::vector<TPacket>& packets) const;
  // Raises unless the copies' records' identities fit them: every version of a record has
  // its identity, no two records read or two records now have one, and records of one
  // identity are in one list (a record removed and put back as stored).
  void CheckIdentities(const std::vector<TPacket>& packets) const;

  TClientDS* clientDS_ = nullptr;
  std::vector<TCopy> titles_;
  std::vector<std::unique_ptr<TStreamableClientDataSet>> owned_;
  std::uint8_t loadMode_ = 0;
  bool modified_ = false;
  std::string description_;
  std::string writer_;
  bool busy_ = false;
  TDataSet* pendingDataSet_ = nullptr;
  std::int32_t pendingFlag_ = 0;
};

// What a ".PD" stream says of itself, read without a tree: its load mode, whether the
// copies were changed since they were read from the tables, and who wrote it (HasWriter
// false: a stream that does not say). Raises EDataStorerError, saying why in the person's
// words, for a stream that is not one: a wrong version or load mode, a title or packet
// running past its end, a writer that cannot be read or bytes after it.
struct TDataStorerHeader {
  std::uint8_t LoadMode = 0;
  bool Modified = false;
  bool HasWriter = false;
  std::string Writer;
};
TDataStorerHeader ReadDataStorerHeader(TStream& stream);

// A value as a copy's record is compared: an empty text is null, as the tables store it,
// and a value never given is none either.
Variant CopyValue(const Variant& value);
// Whether two records' values are alike, each value taken as CopyValue takes it.
bool SameCopyValues(const std::vector<Variant>& a, const std::vector<Variant>& b);

// Appends records of source to dest: count records from the current one, or every record
// from the first when count is negative; nothing for 0. Fields are matched by name (a
// source field dest lacks is skipped); a read-only dest field is written and then takes
// the source field's ReadOnly. Each record appended keeps the identity of the source's
// (dsengine::Row::tag) when both are client datasets. The source's position is restored;
// an error cancels the pending dest row and passes on.
void CopyRecords(TDataSet& source, TDataSet& dest, int count);
// One copy in the stream: an int32 size, then the binary packet (with its change log).
void SaveDataSetToStream(TKXCustomClientDataSet& dataSet, TStream& stream);
// Reads a size and a packet into the dataset (size 0: the dataset is closed and opened
// again without new data). The size is checked against the stream first.
void LoadDataSetFromStream(TKXCustomClientDataSet& dataSet, TStream& stream);
