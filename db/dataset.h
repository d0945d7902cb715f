#pragma once
// The dataset layer: TDataSet with its record-buffer protocol, data sources and data links.
//
// Building a dataset on TDataSet (the engine side)
// -----------------------------------------------
// TDataSet keeps a window of record buffers (one per row a data link wants to see, at
// least one) and moves it over the records by asking the derived class. A derived
// dataset owns the cursor and the record format; it overrides:
//
//   AllocRecordBuffer / FreeRecordBuffer   one zero-filled block per buffer, laid out as the
//                                          derived class likes: its record image, then
//                                          CalcFieldsSize() bytes for calculated and lookup
//                                          fields (at each field's Offset(): one flag byte, then
//                                          DataSize() bytes), then its own bookkeeping (record
//                                          number, bookmark flag, bookmark).
//   GetRecordSize, ClearCalcFields         size of the record image; zero the calc area.
//   InternalOpen / InternalClose / IsCursorOpen
//                                          open the cursor, call InternalInitFieldDefs, then
//                                          CreateFields() when DefaultFields(), BindFields(true),
//                                          set BookmarkSize; the reverse on close
//                                          (BindFields(false), DestroyFields() when DefaultFields()).
//   InternalInitFieldDefs                  fill FieldDefs() from the engine.
//   GetRecord(buffer, mode, doCheck)       fetch the current/next/prior record into buffer and
//                                          return grOK, grBOF, grEOF or grError; on grOK set the
//                                          bookmark and bookmark flag bfCurrent and call
//                                          GetCalcFields(buffer).
//   InternalFirst / InternalLast           put the cursor before the first / after the last record.
//   InternalSetToRecord(buffer)            put the cursor on the buffer's record.
//   Get/SetBookmarkData, Get/SetBookmarkFlag, InternalGotoBookmark, CompareBookmarks,
//   BookmarkValid                          bookmarks of BookmarkSize() bytes.
//   InternalInitRecord(buffer)             a blank record for insert/append.
//   InternalEdit / InternalPost / InternalCancel / InternalDelete / InternalAddRecord
//                                          write to the engine; InternalPost of this class checks
//                                          required fields, so call it first.
//   GetFieldData / SetFieldData            read and write a field on the buffer of the current
//                                          state (ActiveRecordBuffer() helps: active buffer in
//                                          browse/edit/insert, CalcBuffer() in dsCalcFields, ...);
//                                          SetFieldData calls field.Validate(buffer) before storing
//                                          and DataEvent(deFieldChange, &field) after, except in
//                                          dsCalcFields, dsFilter and dsNewValue.
//   GetRecordCount, GetRecNo, SetRecNoImpl (behind SetRecNo), IsSequenced, GetCanModify, CreateBlobStream,
//   Locate, Lookup, SetFiltered, SetFilterText, SetFilterOptions, SetOnFilterRecord,
//   FindRecord, DoOnNewRecord, GetIsIndexField, GetStateFieldValue  as the engine supports them.
//
// The states, the event order (before/after open, close, insert, edit, post, cancel, delete,
// scroll; new record; calc fields; post/edit/delete errors), the buffer window, bookmarks,
// controls disabling and data-link notices are handled here.
//
// TDataSet's destructor cannot close (the derived part is gone by then): a derived
// destructor calls BeginDestroy() and Close() itself. One that forgets is stopped with a
// message in debug and sanitizer builds (PERSONNEL_CHECKED); a release build reports it
// on stderr and leaks the record buffers, which only the derived class could free.
//
// Threads
// -------
// A dataset, its fields, data sources and data links belong to one thread at a time, the
// main thread as a rule. The one exception is the record loop of a free-total calculation,
// which moves the report's data node (First on the main thread, then Next, Eof, field reads
// and the master/detail links from node to detail) on a worker thread while its modal
// preview draws nothing. For that loop:
//   - the datasets it moves are the report's own: no control (grid, editor) is linked to
//     them and no code on the main thread touches them until the loop has ended;
//   - process-wide settings of this layer (FormatSettings()) are set on the main thread
//     at start-up and not changed while the loop runs, and neither are the message boxes
//     given to the datasets; the loop reads them only.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/stream.h"
#include "base/variant.h"
#include "db/field.h"

class TDataSource;
class TDataLink;

using TRecordBuffer = std::uint8_t*;
using TBookmark = std::vector<std::uint8_t>;  // empty = none

enum class TDataSetState {
  dsInactive, dsBrowse, dsEdit, dsInsert, dsSetKey, dsCalcFields, dsFilter, dsNewValue,
  dsOldValue, dsCurValue, dsBlockRead, dsInternalCalc, dsOpening
};
using enum TDataSetState;

enum class TGetMode { gmCurrent, gmNext, gmPrior };
using enum TGetMode;
enum class TGetResult { grOK, grBOF, grEOF, grError };
using enum TGetResult;
enum class TBookmarkFlag : std::uint8_t { bfCurrent = 0, bfBOF = 1, bfEOF = 2, bfInserted = 3 };
using enum TBookmarkFlag;

enum class TDataEvent {
  deFieldChange, deRecordChange, deDataSetChange, deDataSetScroll, deLayoutChange,
  deUpdateRecord, deUpdateState, deCheckBrowseMode, dePropertyChange, deFieldListChange,
  deFocusControl, deParentScroll, deConnectChange, deReconcileError, deDisabledStateChange
};
using enum TDataEvent;

enum class TDataAction { daFail, daAbort, daRetry };
using enum TDataAction;

// Locate options (a set).
using TLocateOptions = unsigned;
constexpr TLocateOptions loCaseInsensitive = 1, loPartialKey = 2;

// Filter options (a set); the values of foCaseInsensitive and foNoPartialCompare of the
// filter language (db/filter.h).
using TFilterOptionSet = unsigned;
constexpr TFilterOptionSet kFoCaseInsensitive = 1, kFoNoPartialCompare = 2;

// Resync modes (a set).
using TResyncMode = unsigned;
constexpr TResyncMode rmExact = 1, rmCenter = 2;

// A record-level check handed to engines that evaluate them.
struct TCheckConstraint {
  std::string CustomConstraint;
  std::string ImportedConstraint;
  std::string ErrorMessage;
};

using TDataSetNotifyEvent = std::function<void(TDataSet& ds)>;
using TDataSetErrorEvent = std::function<void(TDataSet& ds, EDatabaseError& e, TDataAction& action)>;
using TFilterRecordEvent = std::function<void(TDataSet& ds, bool& accept)>;

// The fields of a dataset, in order. The dataset owns them.
class TFields {
 public:
  int Count() const { return static_cast<int>(list_.size()); }
  TField* operator[](int i) const { return list_.at(i).get(); }
  TField* FindField(std::string_view name) const;   // without regard to case
  TField* FieldByName(std::string_view name) const; // raises "Field '%s' not found"
  TField* FieldByNumber(int fieldNo) const;
  int IndexOf(const TField* f) const;
  auto begin() const { return list_.begin(); }
  auto end() const { return list_.end(); }

 private:
  friend class TDataSet;
  std::vector<std::unique_ptr<TField>> list_;
};

class TDataSet {
 public:
  TDataSet();
  virtual ~TDataSet();
  TDataSet(const TDataSet&) = delete;
  TDataSet& operator=(const TDataSet&) = delete;

  const std::string& Name() const { return name_; }
  void SetName(std::string n) { name_ = std::move(n); }
  // The class name used in messages (engine errors carry it).
  virtual std::string ClassName() const { return "TDataSet"; }

  // ---- state -------------------------------------------------------------------------------
  bool Active() const { return state_ != dsInactive && state_ != dsOpening; }
  void SetActive(bool value);
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  TDataSetState State() const { return state_; }
  bool Modified() const { return modified_; }
  void SetModified(bool v) { modified_ = v; }
  bool Bof() const { return bof_; }
  bool Eof() const { return eof_; }
  bool IsEmpty() const { return activeRecord_ >= recordCount_; }
  bool CanModify() const { return GetCanModify(); }
  bool DefaultFields() const { return defaultFields_; }
  bool AutoCalcFields() const { return autoCalcFields_; }
  void SetAutoCalcFields(bool v) { autoCalcFields_ = v; }
  void CheckActive() const;
  void CheckInactive() const;
  void CheckBrowseMode();
  void CheckCanModify() const;
  // What a change of a dataset that cannot be modified is refused with: the text its owner
  // gave (naming the table and why), else a plain one naming the dataset when it has a name.
  std::string ReadOnlyMessage() const;
  const std::string& GivenReadOnlyMessage() const { return readOnlyMessage_; }
  void SetReadOnlyMessage(std::string text) { readOnlyMessage_ = std::move(text); }

  // ---- fields --------------------------------------------------------------------------------
  TFields& Fields() { return fields_; }
  const TFields& Fields() const { return fields_; }
  int FieldCount() const { return fields_.Count(); }
  TField* FindField(std::string_view name) const { return fields_.FindField(name); }
  TField* FieldByName(std::string_view name) const { return fields_.FieldByName(name); }
  // Fields named in a ';' list; raises for a missing name.
  std::vector<TField*> GetFieldList(std::string_view names) const;
  Variant FieldValue(std::string_view name) const;
  // The values of a ';' list of fields: one value, or an array for several.
  Variant FieldValues(std::string_view names) const;
  void SetFieldValue(std::string_view name, const Variant& v);
  // Runs InternalInitFieldDefs when the definitions are out of date (Updated false).
  void UpdateFieldDefs();
  std::vector<TCheckConstraint>& Constraints() { return constraints_; }
  const std::vector<TCheckConstraint>& Constraints() const { return constraints_; }
  TFieldDefs& FieldDefs() { return fieldDefs_; }
  const TFieldDefs& FieldDefs() const { return fieldDefs_; }
  // Adds a persistent field (the dataset takes it); the dataset must be inactive.
  TField* AddField(std::unique_ptr<TField> field);
  template <class F, class... A>
  F* AddField(std::string name, TFieldKind kind = fk::fkData, A&&... args) {
    auto f = std::make_unique<F>(std::forward<A>(args)...);
    f->SetFieldName(std::move(name));
    f->SetFieldKind(kind);
    return static_cast<F*>(AddField(std::move(f)));
  }
  // Removes and destroys a field (inactive only).
  void RemoveField(TField* field);
  // Moves a field to position index of the field list (clamped to the list), open or
  // closed; the data links hear of a layout change. TField::SetIndex calls it.
  void MoveField(TField* field, int index);
  void ClearFields();
  int CalcFieldsSize() const { return calcFieldsSize_; }
  virtual bool GetIsIndexField(const TField& field) const;

  // ---- navigation ------------------------------------------------------------------------------
  void First();
  void Last();
  void Next();
  void Prior();
  int MoveBy(int distance);
  int RecNo() const { return GetRecNo(); }
  void SetRecNo(int n) { SetRecNoImpl(n); }
  // The number the record being inserted or edited takes once posted: its place in the
  // order as the records will then be, the filters not asked (a record filtered is so
  // numbered, RecNo); RecNo where the dataset cannot tell.
  int RecNoOnPost() const { return GetRecNoOnPost(); }
  int RecordCount() const { return GetRecordCount(); }
  // Whether records have numbers in order (RecNo, RecordCount) as the engine says.
  bool Sequenced() const { return IsSequenced(); }
  virtual void Refresh();
  void Resync(TResyncMode mode);
  void UpdateCursorPos();
  void CursorPosChanged() { currentRecord_ = -1; }

  // ---- editing -----------------------------------------------------------------------------------
  void Edit();
  void Insert();
  void Append();
  virtual void Post();
  virtual void Cancel();
  void Delete();
  void UpdateRecord();
  void ClearFieldsValues();  // sets every field of the edited record to null
  void AppendRecord(const std::vector<Variant>& values);
  void InsertRecord(const std::vector<Variant>& values);

  // ---- bookmarks ----------------------------------------------------------------------------------
  TBookmark GetBookmark() const;
  TBookmark Bookmark() const { return GetBookmark(); }
  void GotoBookmark(const TBookmark& bm);
  void SetBookmark(const TBookmark& bm) { GotoBookmark(bm); }
  bool BookmarkAvailable() const;
  virtual int CompareBookmarks(const TBookmark& b1, const TBookmark& b2) const;
  virtual bool BookmarkValid(const TBookmark& bm) const;
  int BookmarkSize() const { return bookmarkSize_; }

  // ---- search ------------------------------------------------------------------------------------
  virtual bool Locate(std::string_view keyFields, const Variant& keyValues, TLocateOptions options);
  virtual Variant Lookup(std::string_view keyFields, const Variant& keyValues, std::string_view resultFields);
  bool FindFirst() { return FindRecord(true, true); }
  bool FindNext() { return FindRecord(false, true); }
  bool FindPrior() { return FindRecord(false, false); }
  bool FindLast() { return FindRecord(true, false); }
  bool Found() const { return found_; }

  // ---- filters -----------------------------------------------------------------------------------
  const std::string& Filter() const { return filterText_; }
  void SetFilter(const std::string& text) { SetFilterText(text); }
  bool Filtered() const { return filtered_; }
  void SetFilteredProp(bool v) { SetFiltered(v); }
  TFilterOptionSet FilterOptions() const { return filterOptions_; }
  void SetFilterOptionsProp(TFilterOptionSet v) { SetFilterOptions(v); }
  const TFilterRecordEvent& OnFilterRecord() const { return onFilterRecord_; }
  void SetOnFilterRecordProp(TFilterRecordEvent e) { SetOnFilterRecord(std::move(e)); }

  // ---- messages ------------------------------------------------------------------------------------
  // The message boxes the dataset reports the errors it cannot raise through (a failed save
  // while closing, a damaged field property, a filter callback that threw, a blob stream's
  // failed store), given by its owner; they must outlive the dataset. Without boxes of its
  // own a detail reports through its master's, and a dataset without either through the
  // console (ConsoleDialogs of base/dialogs.h).
  TDialogs& Dialogs() const;
  void SetDialogs(TDialogs* dialogs) { dialogs_ = dialogs; }
  // The boxes given to this dataset itself; nullptr when none were.
  TDialogs* GivenDialogs() const { return dialogs_; }

  // ---- controls and links ------------------------------------------------------------------------
  void DisableControls();
  void EnableControls();
  bool ControlsDisabled() const { return disableCount_ != 0; }
  // Whether a data source links this dataset to a master whose data source is ds
  // (a master chain through GetDataSource()).
  bool IsLinkedTo(const TDataSource* ds) const;
  virtual TDataSource* GetDataSource() const { return nullptr; }
  virtual void DataEvent(TDataEvent event, std::intptr_t info);

  // ---- blobs -------------------------------------------------------------------------------------
  virtual std::unique_ptr<TStream> CreateBlobStream(TField& field, TBlobStreamMode mode);
  virtual void CloseBlob(TField&) {}

  // ---- record buffer protocol: public part ------------------------------------------------------
  virtual bool GetFieldData(const TField& field, void* buffer) const;
  virtual void SetFieldData(TField& field, const void* buffer);
  virtual bool GetCurrentRecord(TRecordBuffer) { return false; }
  virtual Variant GetStateFieldValue(TDataSetState state, const TField& field) const;
  TRecordBuffer ActiveBuffer() const { return buffers_.empty() ? nullptr : buffers_[activeRecord_]; }
  TRecordBuffer CalcBuffer() const { return calcBuffer_; }
  TRecordBuffer TempBuffer() const { return tempBuffer_; }
  // The buffer field access uses in the current state (browse: none when empty; edit,
  // insert, new value: active; calc fields: the calc buffer; filter and set-key: as the
  // derived class says through FilterBuffer()/KeyBuffer(); others none).
  virtual TRecordBuffer ActiveRecordBuffer() const;
  int BufferCount() const { return bufferCount_; }
  int ActiveRecord() const { return activeRecord_; }
  // Buffered records (for data links showing several rows).
  int BufferedRecordCount() const { return recordCount_; }
  TRecordBuffer Buffer(int i) const { return buffers_.at(i); }
  TDataSetState SetTempState(TDataSetState value);
  void RestoreState(TDataSetState value);

  // Block reading (Next reads ahead without scroll notices).
  int BlockReadSize() const { return blockReadSize_; }
  virtual void SetBlockReadSize(int n);

  // ---- events ------------------------------------------------------------------------------------
  TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose, BeforeInsert, AfterInsert,
      BeforeEdit, AfterEdit, BeforePost, AfterPost, BeforeCancel, AfterCancel, BeforeDelete,
      AfterDelete, BeforeScroll, AfterScroll, BeforeRefresh, AfterRefresh, OnCalcFields, OnNewRecord;
  TDataSetErrorEvent OnDeleteError, OnEditError, OnPostError;

 protected:
  // ---- engine side ---------------------------------------------------------------------------
  virtual TRecordBuffer AllocRecordBuffer() = 0;
  virtual void FreeRecordBuffer(TRecordBuffer& buffer) = 0;
  virtual void GetBookmarkData(TRecordBuffer buffer, std::uint8_t* data) const = 0;
  virtual TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) const = 0;
  virtual TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) = 0;
  virtual int GetRecordSize() const = 0;
  virtual void InternalAddRecord(TRecordBuffer buffer, bool append) = 0;
  virtual void InternalClose() = 0;
  virtual void InternalDelete() = 0;
  virtual void InternalFirst() = 0;
  virtual void InternalGotoBookmark(const std::uint8_t* bookmark) = 0;
  virtual void InternalHandleException();
  virtual void InternalInitFieldDefs() = 0;
  virtual void InternalInitRecord(TRecordBuffer buffer) = 0;
  virtual void InternalLast() = 0;
  virtual void InternalOpen() = 0;
  virtual void InternalPost();  // checks required fields
  virtual void InternalSetToRecord(TRecordBuffer buffer) = 0;
  virtual bool IsCursorOpen() const = 0;
  virtual void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) = 0;
  virtual void SetBookmarkData(TRecordBuffer buffer, const std::uint8_t* data) = 0;

  virtual void InternalEdit() {}
  virtual void InternalInsert() {}
  virtual void InternalCancel() {}
  virtual void InternalRefresh() {}
  virtual void ClearCalcFields(TRecordBuffer) {}
  virtual void InitRecord(TRecordBuffer buffer);
  virtual bool GetCanModify() const { return true; }
  virtual int GetRecordCount() const { return -1; }
  virtual int GetRecNo() const { return -1; }
  virtual int GetRecNoOnPost() const { return GetRecNo(); }
  virtual void SetRecNoImpl(int) {}
  virtual bool IsSequenced() const { return true; }
  virtual void DoOnNewRecord();
  // The dataset's own before events of open, insert, edit and delete, each called once the
  // operation's checks have passed. A derived class that has a step of its own to run ahead
  // of the event overrides the hook, runs its step, then calls the base.
  virtual void DoBeforeOpen() { if (BeforeOpen) BeforeOpen(*this); }
  virtual void DoBeforeInsert() { if (BeforeInsert) BeforeInsert(*this); }
  virtual void DoBeforeEdit() { if (BeforeEdit) BeforeEdit(*this); }
  virtual void DoBeforeDelete() { if (BeforeDelete) BeforeDelete(*this); }
  virtual void SetFiltered(bool value);
  virtual void SetFilterText(const std::string& value);
  virtual void SetFilterOptions(TFilterOptionSet value);
  virtual void SetOnFilterRecord(TFilterRecordEvent handler);
  virtual bool FindRecord(bool restart, bool goForward);
  virtual void OpenCursor(bool infoQuery);
  virtual void CloseCursor();
  virtual void BlockReadNext();
  virtual void SetStateFieldValue(TDataSetState state, TField& field, const Variant& value);

  // ---- helpers for derived classes --------------------------------------------------------------
  void SetState(TDataSetState value);
  void CreateFields();
  void DestroyFields();
  // Binding computes field offsets in the calc area and CalcFieldsSize.
  void BindFields(bool binding);
  void SetBookmarkSize(int n) { bookmarkSize_ = n; }
  // Called first by a derived destructor before it closes: closing then runs no
  // BeforeClose/AfterClose events.
  void BeginDestroy() { destroying_ = true; }
  bool Destroying() const { return destroying_; }
  // Points the calc buffer at a buffer of the derived class (for reading calculated
  // values of a side buffer in dsCalcFields); nullptr restores the dataset's own.
  void SetCalcBuffer(TRecordBuffer b) { calcBuffer_ = b ? b : ownCalcBuffer_; }
  void GetCalcFields(TRecordBuffer buffer);
  void CalculateFields(TRecordBuffer buffer);
  void ClearBuffers();
  void ActivateBuffers();
  bool GetNextRecord();
  bool GetPriorRecord();
  int GetNextRecords();
  int GetPriorRecords();
  void SetCurrentRecord(int index);
  void UpdateBufferCount();
  void SetBufferCount(int value);
  void DoBeforeScroll() { if (BeforeScroll) BeforeScroll(*this); }
  void DoAfterScroll() { if (AfterScroll) AfterScroll(*this); }
  void CheckRequiredFields();
  void SetFound(bool v) { found_ = v; }
  // The raw filter values (setters of derived classes store through these).
  void StoreFilterText(const std::string& v) { filterText_ = v; }
  void StoreFiltered(bool v) { filtered_ = v; }
  void StoreFilterOptions(TFilterOptionSet v) { filterOptions_ = v; }
  void StoreOnFilterRecord(TFilterRecordEvent e) { onFilterRecord_ = std::move(e); }
  // The common start of a filter text or options setter. Closed or not filtered, the value
  // is only stored and false is returned. Otherwise the dataset is put to browse mode
  // (CheckBrowseMode) and nothing is stored: true tells the caller to apply the new value,
  // false that it equals the one in use.
  bool BeginFilterChange(const std::string& text);
  bool BeginFilterChange(TFilterOptionSet options);
  int CurrentRecord() const { return currentRecord_; }
  void SetActiveRecordIndex(int i) { activeRecord_ = i; }
  int BlockReadSizeRaw() const { return blockReadSize_; }

 private:
  // First (last false) or Last: fills the buffers from that end of the dataset.
  void MoveToEnd(bool last);
  template <class T>
  bool BeginFilterChangeOf(T& stored, const T& value);
  friend class TDataSource;
  friend class TDataLink;
  friend class TField;
  void MoveBuffer(int curIndex, int newIndex);
  void SetBufListSize(int value);
  void DoInternalOpen();
  void OpenCursorComplete();
  void BeginInsertAppend();
  void EndInsertAppend();
  void CheckOperation(const std::function<void()>& op, const TDataSetErrorEvent& onError);
  void UpdateCalcFields();
  void AddDataSource(TDataSource* ds);
  void RemoveDataSource(TDataSource* ds);
  void SetFieldValues(const std::vector<Variant>& values);

  std::string name_;
  std::string readOnlyMessage_;
  TDataSetState state_ = dsInactive;
  TDataSetState disableState_ = dsInactive;
  TDataEvent enableEvent_ = deDataSetChange;
  int disableCount_ = 0;
  bool modified_ = false, bof_ = true, eof_ = true, defaultFields_ = false, autoCalcFields_ = true;
  bool internalOpenComplete_ = false, found_ = false, destroying_ = false;
  TFields fields_;
  TFieldDefs fieldDefs_;
  std::vector<TRecordBuffer> buffers_;  // bufferCount_ + 1 entries while open
  TRecordBuffer calcBuffer_ = nullptr;  // points at a buffer while calculating
  TRecordBuffer tempBuffer_ = nullptr;
  TRecordBuffer ownCalcBuffer_ = nullptr;
  int bufferCount_ = 0, recordCount_ = 0, activeRecord_ = 0, currentRecord_ = -1;
  int calcFieldsSize_ = 0, bookmarkSize_ = 0, blockReadSize_ = 0;
  std::string filterText_;
  bool filtered_ = false;
  TFilterOptionSet filterOptions_ = 0;
  TFilterRecordEvent onFilterRecord_;
  std::vector<TDataSource*> dataSources_;
  std::vector<TCheckConstraint> constraints_;
  TDialogs* dialogs_ = nullptr;
};

// ---- data sources and links ---------------------------------------------------------------
class TDataSource {
 public:
  TDataSource() = default;
  explicit TDataSource(TDataSet* ds) { SetDataSet(ds); }
  ~TDataSource();
  TDataSource(const TDataSource&) = delete;
  TDataSource& operator=(const TDataSource&) = delete;

  TDataSet* DataSet() const { return dataSet_; }
  void SetDataSet(TDataSet* ds);
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool v);
  bool AutoEdit() const { return autoEdit_; }
  void SetAutoEdit(bool v) { autoEdit_ = v; }
  TDataSetState State() const { return state_; }
  // Puts the dataset into edit mode when AutoEdit is on and it is browsing.
  void Edit();

  std::function<void(TDataSource&)> OnStateChange;
  std::function<void(TDataSource&, TField*)> OnDataChange;
  std::function<void(TDataSource&)> OnUpdateData;

 private:
  friend class TDataSet;
  friend class TDataLink;
  void DataEvent(TDataEvent event, std::intptr_t info);
  void SetState(TDataSetState value);
  void NotifyDataLinks(TDataEvent event, std::intptr_t info);
  void AddDataLink(TDataLink* link);
  void RemoveDataLink(TDataLink* link);

  TDataSet* dataSet_ = nullptr;
  bool enabled_ = true, autoEdit_ = true;
  TDataSetState state_ = dsInactive;
  std::vector<TDataLink*> dataLinks_;
};

// A link from a control (editor, grid, master/detail) to a data source. Override the
// notices; BufferCount > 1 asks the dataset for a window of that many rows.
class TDataLink {
 public:
  TDataLink() = default;
  virtual ~TDataLink();
  TDataLink(const TDataLink&) = delete;
  TDataLink& operator=(const TDataLink&) = delete;

  TDataSource* DataSource() const { return dataSource_; }
  void SetDataSource(TDataSource* ds);
  TDataSet* DataSet() const { return dataSource_ ? dataSource_->DataSet() : nullptr; }
  bool Active() const { return active_; }
  bool Editing() const { return editing_; }
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool v);
  int BufferCount() const { return bufferCount_; }
  void SetBufferCount(int n);
  // Row of the window that holds the dataset's active record (0-based).
  int ActiveRecord() const;
  void SetActiveRecord(int row);
  // Rows in the window.
  int RecordCount() const;
  // Puts the dataset in edit mode (through the data source); true when editing.
  bool Edit();
  // Asks the controls to write their values (deUpdateRecord).
  void UpdateRecord();

 protected:
  virtual void ActiveChanged() {}
  virtual void CheckBrowseMode() {}
  virtual void DataSetChanged() { RecordChanged(nullptr); }
  virtual void DataSetScrolled(int /*distance*/) { DataSetChanged(); }
  virtual void EditingChanged() {}
  virtual void FocusControl(TField*) {}
  virtual void LayoutChanged() { DataSetChanged(); }
  virtual void RecordChanged(TField*) {}
  virtual void UpdateData() {}

 private:
  friend class TDataSource;
  void DataEvent(TDataEvent event, std::intptr_t info);
  void UpdateState();
  void SetActive(bool v);
  void SetEditing(bool v);
  void UpdateRange();

  TDataSource* dataSource_ = nullptr;
  bool active_ = false, editing_ = false, readOnly_ = false, updating_ = false;
  int bufferCount_ = 1, firstRecord_ = 0;
};

// The link of a detail dataset to its master: Fields() are the master fields named by
// FieldNames; OnMasterChange runs when the master record or those fields change,
// OnMasterDisable when the master closes.
class TMasterDataLink : public TDataLink {
 public:
  explicit TMasterDataLink(TDataSet* detail) : detail_(detail) {}
  const std::string& FieldNames() const { return fieldNames_; }
  void SetFieldNames(const std::string& names);
  const std::vector<TField*>& Fields() const { return fields_; }
  TDataSet* Detail() const { return detail_; }
  std::function<void()> OnMasterChange;
  std::function<void()> OnMasterDisable;

 protected:
  void ActiveChanged() override;
  void CheckBrowseMode() override;
  void LayoutChanged() override { ActiveChanged(); }
  void RecordChanged(TField* field) override;

 private:
  TDataSet* detail_;
  std::string fieldNames_;
  std::vector<TField*> fields_;
};
