#pragma once
// The handle-based call interface between the dataset components and the engine objects.
//
// The components hold handles, never engine objects: a handle names one live session,
// database, cursor (an open table) or language driver of one TPDXDriver. Every call first
// checks that its handle names a live object of the kind it expects; a handle of another
// kind, one already closed, or 0 gives 42 ("Invalid handle"), or raises PDXError
// "Invalid handle" from the calls that answer a value instead of a code. Handle numbers
// are never used twice, so a stale handle can never reach a newer object.
//
// Ownership: the driver owns every object it made. Closing a database also closes the
// cursors opened on it, and closing a session closes its databases, so no cursor outlives
// the lock registration of its folder. Filter handles belong to their cursor: the cursor
// checks each one against its own list before use (52 for one it does not hold).

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "paradox/pdxerrors.h"
#include "paradox/pdxfilter.h"
#include "paradox/pdxindexdesc.h"
#include "paradox/pdxsession.h"
#include "paradox/pdxtable.h"
#include "paradox/pdxval.h"

using hPDXObj = std::uint32_t;  // 0 = none
using hPDXSes = hPDXObj;
using hPDXDb = hPDXObj;
using hPDXCur = hPDXObj;
using hPDXLdObj = hPDXObj;
using hPDXFilter = TFilterRec*;

// The 8 bytes a record call may fill: the record id, then 0.
struct TPDXRecProps {
  std::int32_t RecordId = 0;
  std::int32_t Reserved = 0;
};

// What the dataset hands over for a field's constraints (texts NUL-terminated).
struct TPDXFieldConstraint {
  std::uint16_t FieldNo = 0;
  char FieldName[26] = {};
  char DefaultExpression[513] = {};
  char CustomConstraint[513] = {};
  char ImportedConstraint[513] = {};
  char ErrorMessage[129] = {};
};
struct TPDXRecordConstraint {
  std::uint16_t ConstraintNo = 0;
  char CustomConstraint[513] = {};
  char ImportedConstraint[513] = {};
  char ErrorMessage[129] = {};
};

class TPDXLdObj;
class TPXSession;
class TPXDatabase;

class TPDXDriver {
 public:
  // The sessions the driver starts read environment (the program folder, the engine's
  // settings entry, the folder chooser, the file layer of the sessions' own files).
  explicit TPDXDriver(TPDXEnvironment environment);
  ~TPDXDriver();
  const TPDXEnvironment& Environment() const { return env_; }
  TPDXDriver(const TPDXDriver&) = delete;
  TPDXDriver& operator=(const TPDXDriver&) = delete;

  // --- sessions, databases, language drivers
  PDXResult PDXStartSession(const std::string& name, hPDXSes& session);
  PDXResult PDXCloseSession(hPDXSes session);
  PDXResult PDXOpenDatabase(hPDXSes session, const std::string& alias, const std::string& path, bool readOnly,
                            bool exclusive, hPDXDb& database);
  PDXResult PDXCloseDatabase(hPDXDb database);
  // The folder with a trailing separator.
  PDXResult PDXGetDirectory(hPDXDb database, std::string& folder);
  // The language of the table at tablePath (read through files), else the session default.
  PDXResult PDXGetTableLanguageDriverName(const std::string& tablePath, TFileEnv& files, std::string& name);
  PDXResult PDXGetLanguageDriver(const std::string& name, hPDXLdObj& driver);
  void PDXReleaseLanguageDriver(hPDXLdObj driver);  // raises
  PDXResult PDXGetTableLanguageDriver(hPDXCur cursor, hPDXLdObj& driver);
  PDXResult PDXAnsiToNative(hPDXLdObj driver, void* dest, const void* source, std::size_t length, bool& dataLoss);
  PDXResult PDXNativeToAnsi(hPDXLdObj driver, void* dest, const void* source, std::size_t length, bool& dataLoss);

  // --- tables and cursors (a cursor's table works through the file layer it was opened
  // with, its clones through the same)
  PDXResult PDXOpenTable(hPDXDb database, const std::string& tableName, bool readOnly, bool exclusive,
                         const std::string& indexName, TFileEnv& files, hPDXCur& cursor);
  PDXResult PDXCloneCursor(hPDXCur cursor, bool readOnly, hPDXCur& clone);
  PDXResult PDXCloseCursor(hPDXCur cursor);
  PDXResult PDXGetTableInfo(hPDXCur cursor, TPDXTableInfo& info);
  int PDXGetFieldCount(hPDXCur cursor);                                         // raises
  void PDXGetFieldDesc(hPDXCur cursor, int fieldNo, TPDXFieldDesc& desc);       // raises
  std::uint32_t PDXGetRecordCount(hPDXCur cursor);                              // raises
  PDXResult PDXGetIndexDesc(hPDXCur cursor, int indexNo, TIndexDesc& desc);
  PDXResult PDXSwitchToIndex(hPDXCur cursor, const std::string& indexName, int tag, bool keepPosition);
  // The table of the cursor, or else the table tableName opened in database through files.
  PDXResult PDXEmptyTable(hPDXDb database, hPDXCur cursor, const std::string& tableName, TFileEnv& files);
  PDXResult PDXCreateTable(const std::string& sourceName, const std::string& newName, TPDXFieldList& fields,
                           TPDXValCheckList& checks, TPDXIndexList& indexes, TPDXRIntList& rints,
                           std::uint16_t blockSize, const std::string& language, TFileEnv& files);
  std::string PDXGetLockOwner(hPDXCur cursor);  // raises
  PDXResult PDXReleaseLocks(hPDXCur cursor, bool all);

  // --- positioning and records
  PDXResult PDXMoveToFirst(hPDXCur cursor);
  PDXResult PDXMoveToLast(hPDXCur cursor);
  // lock: 0 none, 2 a write lock on the record before it is copied.
  PDXResult PDXGetRecord(hPDXCur cursor, int lock, std::uint8_t* buffer, TPDXRecProps* props);
  PDXResult PDXGetNextRecord(hPDXCur cursor, int lock, std::uint8_t* buffer, TPDXRecProps* props);
  PDXResult PDXGetPriorRecord(hPDXCur cursor, int lock, std::uint8_t* buffer, TPDXRecProps* props);
  // Up to count records into buffer (count x record size bytes); count becomes the number
  // copied: 0 when all were, 2 when the end came first. Raises for a wrong handle.
  PDXResult PDXReadBlock(hPDXCur cursor, std::uint32_t& count, std::uint8_t* buffer);
  PDXResult PDXRereadRecord(hPDXCur cursor, std::uint8_t* buffer);  // raises
  PDXResult PDXRefreshCursor(hPDXCur cursor);                       // raises
  std::int64_t PDXGetRecordNumber(hPDXCur cursor);                  // raises
  PDXResult PDXGotoRecordNumber(hPDXCur cursor, std::int64_t number);  // raises
  PDXResult PDXGetBookmark(hPDXCur cursor, std::uint8_t* bookmark);
  PDXResult PDXSetToBookmark(hPDXCur cursor, const std::uint8_t* bookmark);
  PDXResult PDXCompareBookmarks(hPDXCur cursor, const std::uint8_t* first, const std::uint8_t* second, int& order);
  PDXResult PDXInitRecord(hPDXCur cursor, std::uint8_t* buffer);
  // The decoded value (pdxbase.h GetField) into dest, which holds the field's length + 1
  // and at least 34 bytes.
  PDXResult PDXGetField(hPDXCur cursor, int fieldNo, const std::uint8_t* record, void* dest, bool& blank);
  PDXResult PDXPutField(hPDXCur cursor, int fieldNo, std::uint8_t* record, const void* source);
  PDXResult PDXCheckFieldValue(hPDXCur cursor, int fieldNo, const void* value);
  PDXResult PDXModifyRecord(hPDXCur cursor, const std::uint8_t* buffer, bool releaseLock);
  PDXResult PDXInsertRecord(hPDXCur cursor, int lock, const std::uint8_t* buffer);
  PDXResult PDXAppendRecord(hPDXCur cursor, const std::uint8_t* buffer);
  PDXResult PDXDeleteRecord(hPDXCur cursor, std::uint8_t* buffer);
  PDXResult PDXGetValCheck(hPDXCur cursor, int number, TPDXValCheckDesc& desc);
  PDXResult PDXAddFieldConstraint(hPDXCur cursor, const TPDXFieldConstraint& constraint);
  PDXResult PDXAddTableConstraint(hPDXCur cursor, const TPDXRecordConstraint& constraint);

  // --- keys and ranges
  PDXResult PDXBuildKey(hPDXCur cursor, const std::uint8_t* record, std::uint8_t* key);
  PDXResult PDXFindKey(hPDXCur cursor, bool keyReady, int fieldCount, int partialLength, const std::uint8_t* keyOrRecord,
                       std::uint8_t* record);
  PDXResult PDXSetRange(hPDXCur cursor, bool keysReady, int startFieldCount, int startPartial,
                        const std::uint8_t* start, bool startInclusive, int endFieldCount, int endPartial,
                        const std::uint8_t* end, bool endInclusive);
  PDXResult PDXResetRange(hPDXCur cursor);

  // --- filters
  PDXResult PDXAddFilter(hPDXCur cursor, void* clientData, const TPDXExprRec* expr, const TPDXFilterCallback& callback,
                         hPDXFilter& filter);
  PDXResult PDXActivateFilter(hPDXCur cursor, hPDXFilter filter);
  PDXResult PDXDeactivateFilter(hPDXCur cursor, hPDXFilter filter);
  PDXResult PDXDropFilter(hPDXCur cursor, hPDXFilter filter);

  // --- blobs (the record buffer holds the blob leader)
  PDXResult PDXOpenBlob(hPDXCur cursor, const std::uint8_t* record, int fieldNo, bool readOnly);
  PDXResult PDXFreeBlob(hPDXCur cursor, const std::uint8_t* record, int fieldNo);
  PDXResult PDXGetBlobSize(hPDXCur cursor, const std::uint8_t* record, int fieldNo, std::uint32_t& size);
  PDXResult PDXGetBlob(hPDXCur cursor, const std::uint8_t* record, int fieldNo, std::uint32_t offset,
                       std::uint32_t length, void* dest, std::uint32_t& read);
  PDXResult PDXPutBlob(hPDXCur cursor, std::uint8_t* record, int fieldNo, std::uint32_t offset, std::uint32_t length,
                       const void* source);
  PDXResult PDXTruncateBlob(hPDXCur cursor, std::uint8_t* record, int fieldNo, std::uint32_t length);

  // The engine table of a cursor handle, or null (for tests and the components' own
  // bookkeeping; the components otherwise go through the calls).
  TPXTable* CursorTable(hPDXCur cursor) const;
  // Live objects of each kind (tests count them to see nothing is left behind).
  std::size_t OpenCursorCount() const { return cursors_.size(); }
  std::size_t OpenDatabaseCount() const { return databases_.size(); }
  std::size_t OpenSessionCount() const { return sessions_.size(); }

 private:
  TPDXEnvironment env_;
  struct Database {
    TPXDatabase* Engine = nullptr;  // owned by its session
    hPDXSes Session = 0;
  };
  struct Cursor {
    std::unique_ptr<TPXTable> Table;
    hPDXDb Database = 0;
  };
  hPDXObj NewHandle() { return next_++; }
  TPXTable* Table(hPDXCur cursor) const;
  TPXTable& TableOrRaise(hPDXCur cursor) const;
  const TPDXLdObj* Language(hPDXLdObj driver) const;
  void CloseCursorsOf(hPDXDb database);
  // Moves one record (direction 0: stays) and reads it as PDXGetRecord does.
  PDXResult Fetch(hPDXCur cursor, int direction, int lock, std::uint8_t* buffer, TPDXRecProps* props);
  // Opens a new cursor on the table; with cloneOf, a clone of that open table.
  PDXResult OpenCursor(hPDXDb database, TPXDatabase* engineDb, const std::string& fileName, bool readOnly, bool exclusive,
                       const TPXTable* cloneOf, TFileEnv& files, hPDXCur& cursor);

  hPDXObj next_ = 1;
  std::map<hPDXSes, std::unique_ptr<TPXSession>> sessions_;
  std::map<hPDXDb, Database> databases_;
  std::map<hPDXCur, Cursor> cursors_;
  std::map<hPDXLdObj, const TPDXLdObj*> languages_;
};
