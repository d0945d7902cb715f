/*
 * Gives callers a handle-based interface to the Paradox engine: a call looks its handle up in a
 * map and passes the work to the session, database or table behind it. A database entry names its
 * session and a cursor entry its database, which is how closing one also closes what depends on
 * it. Most calls answer with a result code, 0 for success, but some raise on an unknown handle, so
 * callers must be ready for both. Keys and ranges are built for the cursor's current order, so the
 * index has to be chosen before them.
 */
#include "paradox/pdxdvr.h"

#include <algorithm>
#include <cstring>

#include "base/scopeguard.h"
#include "base/textcodec.h"
#include "paradox/pdxfamily.h"
#include "paradox/pdxlocale.h"
#include "paradox/pdxmaint.h"
#include "paradox/pdxsession.h"
#include "paradox/pdxvalues.h"

namespace {

constexpr PDXResult kInvalidHandle = 42;

// Serves the calls that return a plain value, but also some that return a result code, such as
// PDXReadBlock and PDXRefreshCursor.
[[noreturn]] void RaiseInvalidHandle() { throw PDXError(PDXErrorMessage(kInvalidHandle)); }

// The key of the cursor's current order built from a record: the primary key's leading
// bytes, or the secondary index fields' stored values one after another.
std::vector<std::uint8_t> KeyFromRecord(TPXTable& t, const std::uint8_t* record) {
  // In a secondary order the fields are taken in the index's order, not the record's. A field of 4
  // bytes at offset 20 followed by one of 20 bytes at offset 0 gives a key of 24 bytes that starts
  // with the 4.
  if (TXnn* x = t.OrderIndex()) {
    std::vector<std::uint8_t> key;
    for (int fieldNo : x->TableFields()) {
      const TPDXFieldDesc& f = t.Fields()[static_cast<std::size_t>(fieldNo - 1)];
      key.insert(key.end(), record + f.Offset, record + f.Offset + f.Length);
    }
    return key;
  }
  // The key length is the bookmark size less 8, so a bookmark of 28 bytes means a key of 20. This
  // relies on the primary key fields standing first in the record.
  return std::vector<std::uint8_t>(record, record + t.BookmarkSize() - 8);
}

// The length of a key of the current order bounded to fieldCount whole key fields and
// then partialLength bytes of the next one (0 and 0: the whole key).
int BoundedKeyLength(TPXTable& t, int fieldCount, int partialLength) {
  // Collects the field numbers of the key first: those of the secondary index, or 1 up to the key
  // field count for the primary order.
  std::vector<int> fields;
  if (TXnn* x = t.OrderIndex()) fields = x->TableFields();
  else
    for (int k = 1; k <= t.HeaderU16(pxh::KeyFieldCount); ++k) fields.push_back(k);
  int whole = 0;
  for (int fieldNo : fields) whole += t.Fields()[static_cast<std::size_t>(fieldNo - 1)].Length;
  if (fieldCount <= 0 && partialLength <= 0) return whole;
  // With key fields of 20, 4 and 8 bytes the whole key is 32. One field and 3 partial bytes give
  // 23, and two fields and 99 partial bytes are held to 32. A count above the number of key fields
  // means all of them, and negative values count as 0.
  const int n = std::min<int>(std::max(fieldCount, 0), static_cast<int>(fields.size()));
  int length = 0;
  for (int i = 0; i < n; ++i) length += t.Fields()[static_cast<std::size_t>(fields[static_cast<std::size_t>(i)] - 1)].Length;
  return std::min(length + std::max(partialLength, 0), whole);
}

}  // namespace

TPDXDriver::TPDXDriver(TPDXEnvironment environment) : env_(std::move(environment)) {}

TPDXDriver::~TPDXDriver() {
  // Cursors before their databases, databases before their sessions.
  cursors_.clear();
  for (auto& [handle, db] : databases_) {
    auto s = sessions_.find(db.Session);
    if (s != sessions_.end()) s->second->CloseDatabase(db.Engine);
  }
  databases_.clear();
  sessions_.clear();
}

// Null stands for an unknown handle; callers turn it into the invalid handle code, or raise
// through TableOrRaise.
TPXTable* TPDXDriver::Table(hPDXCur cursor) const {
  auto it = cursors_.find(cursor);
  return it == cursors_.end() ? nullptr : it->second.Table.get();
}

TPXTable* TPDXDriver::CursorTable(hPDXCur cursor) const { return Table(cursor); }

TPXTable& TPDXDriver::TableOrRaise(hPDXCur cursor) const {
  TPXTable* t = Table(cursor);
  if (!t) RaiseInvalidHandle();
  return *t;
}

const TPDXLdObj* TPDXDriver::Language(hPDXLdObj driver) const {
  auto it = languages_.find(driver);
  return it == languages_.end() ? nullptr : it->second;
}

// --- sessions, databases, language drivers

PDXResult TPDXDriver::PDXStartSession(const std::string& name, hPDXSes& session) {
  // The handle is cleared first and set only after the session has opened, so any failure leaves
  // 0. A session that fails to open is freed on return.
  session = 0;
  auto s = std::make_unique<TPXSession>(name, env_);
  try {
    s->Open();
  } catch (...) {
    return 107;
  }
  session = NewHandle();
  sessions_.emplace(session, std::move(s));
  return 0;
}

PDXResult TPDXDriver::PDXCloseSession(hPDXSes session) {
  auto it = sessions_.find(session);
  if (it == sessions_.end()) return kInvalidHandle;
  // The handles are gathered first, because PDXCloseDatabase erases from databases_ and would
  // break a loop still running over it.
  std::vector<hPDXDb> owned;
  for (auto& [handle, db] : databases_)
    if (db.Session == session) owned.push_back(handle);
  for (hPDXDb db : owned) PDXCloseDatabase(db);
  sessions_.erase(it);
  return 0;
}

PDXResult TPDXDriver::PDXOpenDatabase(hPDXSes session, const std::string& alias, const std::string& path, bool readOnly,
                                      bool exclusive, hPDXDb& database) {
  database = 0;
  auto it = sessions_.find(session);
  if (it == sessions_.end()) return kInvalidHandle;
  TPXDatabase* db = nullptr;
  PDXResult r = it->second->OpenDatabase(alias, path, readOnly, exclusive, db);
  if (r != 0) return r;
  database = NewHandle();
  // Only a pointer to the engine's database is kept; closing goes through the session that gave it
  // out.
  databases_.emplace(database, Database{db, session});
  return 0;
}

void TPDXDriver::CloseCursorsOf(hPDXDb database) {
  for (auto it = cursors_.begin(); it != cursors_.end();) {
    // An erased entry's iterator cannot be advanced, so the loop goes on from the one erase
    // returns. Erasing the entry also destroys its table object.
    if (it->second.Database == database) it = cursors_.erase(it);
    else ++it;
  }
}

PDXResult TPDXDriver::PDXCloseDatabase(hPDXDb database) {
  auto it = databases_.find(database);
  if (it == databases_.end()) return kInvalidHandle;
  // The cursors go first, since their tables were built with a pointer to the engine database that
  // is closed next.
  CloseCursorsOf(database);
  auto s = sessions_.find(it->second.Session);
  PDXResult r = s == sessions_.end() ? kInvalidHandle : s->second->CloseDatabase(it->second.Engine);
  // The entry goes even when the engine reports an error, so the handle is unusable after this
  // call whatever the result.
  databases_.erase(it);
  return r;
}

PDXResult TPDXDriver::PDXGetDirectory(hPDXDb database, std::string& folder) {
  folder.clear();
  auto it = databases_.find(database);
  if (it == databases_.end()) return kInvalidHandle;
  folder = it->second.Engine->GetDirectory();
  // The closing slash lets a caller append a file name directly: "/work/out" becomes "/work/out/".
  if (folder.empty() || folder.back() != '/') folder += '/';
  return 0;
}

PDXResult TPDXDriver::PDXGetTableLanguageDriverName(const std::string& tablePath, TFileEnv& files, std::string& name) {
  name.clear();
  // An empty path skips the file test and asks for the language without a table, as CreateTable
  // does when it finds none to copy. A path without a file gives 25, and a PDXError while reading
  // gives 3.
  if (!tablePath.empty() && !files.IsRegularFile(tablePath)) return 25;
  try {
    name = GetTableLanguage(env_, files, tablePath);
  } catch (const PDXError&) {
    return 3;
  }
  return 0;
}

PDXResult TPDXDriver::PDXGetLanguageDriver(const std::string& name, hPDXLdObj& driver) {
  driver = 0;
  const TPDXLdObj* ld = nullptr;
  PDXResult r = GetLanguageDriver(name, ld);
  if (r != 0) return r;
  driver = NewHandle();
  // Each successful call makes a new handle, even for a name asked for before, so each one needs
  // its own release.
  languages_.emplace(driver, ld);
  return 0;
}

void TPDXDriver::PDXReleaseLanguageDriver(hPDXLdObj driver) {
  auto it = languages_.find(driver);
  // This call has no result code, so a second release of the same handle raises. Callers that may
  // release twice must catch it.
  if (it == languages_.end()) RaiseInvalidHandle();
  // Only the handle goes; the language driver object behind it is not deleted here.
  languages_.erase(it);
}

PDXResult TPDXDriver::PDXGetTableLanguageDriver(hPDXCur cursor, hPDXLdObj& driver) {
  driver = 0;
  TPXTable* t = Table(cursor);
  if (!t) return kInvalidHandle;
  if (!t->Driver) return 131;
  // The caller gets a handle of its own and must release it; the table goes on using its driver
  // object directly.
  return PDXGetLanguageDriver(t->Driver->Name, driver);
}

PDXResult TPDXDriver::PDXAnsiToNative(hPDXLdObj driver, void* dest, const void* source, std::size_t length,
                                      bool& dataLoss) {
  dataLoss = false;
  const TPDXLdObj* ld = Language(driver);
  if (!ld) return kInvalidHandle;
  // The helper takes the source before the destination, the other way round from this call's
  // parameters.
  AnsiToNative(*ld, source, dest, length);
  return 0;
}

PDXResult TPDXDriver::PDXNativeToAnsi(hPDXLdObj driver, void* dest, const void* source, std::size_t length,
                                      bool& dataLoss) {
  dataLoss = false;
  const TPDXLdObj* ld = Language(driver);
  if (!ld) return kInvalidHandle;
  NativeToAnsi(*ld, source, dest, length);
  return 0;
}

// --- tables and cursors

PDXResult TPDXDriver::OpenCursor(hPDXDb database, TPXDatabase* engineDb, const std::string& fileName, bool readOnly,
                                 bool exclusive, const TPXTable* cloneOf, TFileEnv& files, hPDXCur& cursor) {
  auto t = std::make_unique<TPXTable>(files, engineDb);
  // Cloning comes before the name and the flags are set, so the values passed in are the ones that
  // hold when the table opens.
  if (cloneOf) t->MakeCloneOf(*cloneOf);
  PDXResult r;
  // Any folder in the name is dropped and the extension becomes ".DB"; the table is given the
  // database object to work in.
  t->FileName = ChangeFileExt(ExtractFileName(fileName), ".DB");
  t->ReadOnly = readOnly;
  t->Exclusive = exclusive;
  try {
    r = t->Open();
  } catch (const std::exception&) {
    // Exceptions from the engine become a code here, and the unique_ptr frees the table. The
    // cursor gets its handle only after a successful open.
    return 3;
  }
  if (r != 0) return r;
  cursor = NewHandle();
  cursors_.emplace(cursor, Cursor{std::move(t), database});
  return 0;
}

PDXResult TPDXDriver::PDXOpenTable(hPDXDb database, const std::string& tableName, bool readOnly, bool exclusive,
                                   const std::string& indexName, TFileEnv& files, hPDXCur& cursor) {
  cursor = 0;
  auto it = databases_.find(database);
  if (it == databases_.end()) return kInvalidHandle;
  PDXResult r = OpenCursor(database, it->second.Engine, tableName, readOnly, exclusive, nullptr, files, cursor);
  // With no index named, the cursor stays in the order it was opened with.
  if (r != 0 || indexName.empty()) return r;
  {
    // The switch can fail in two ways: an exception is met by this guard, an error code by the
    // test after the block. In both cases the caller is left with a closed cursor and a handle of
    // 0.
    TScopeFail closeCursor([&] {
      PDXCloseCursor(cursor);  // gives a code, never raises
      cursor = 0;
    });
    r = PDXSwitchToIndex(cursor, indexName, 0, false);
  }
  if (r != 0) {
    PDXCloseCursor(cursor);
    cursor = 0;
  }
  return r;
}

PDXResult TPDXDriver::PDXCloneCursor(hPDXCur cursor, bool readOnly, hPDXCur& clone) {
  clone = 0;
  auto it = cursors_.find(cursor);
  if (it == cursors_.end()) return kInvalidHandle;
  TPXTable& t = *it->second.Table;
  // The clone belongs to the same database entry and so is closed along with it. It uses the
  // original's file environment and is not opened exclusively.
  return OpenCursor(it->second.Database, t.Database, t.FileName, readOnly, false, &t, t.FileEnv(), clone);
}

PDXResult TPDXDriver::PDXCloseCursor(hPDXCur cursor) {
  auto it = cursors_.find(cursor);
  if (it == cursors_.end()) return kInvalidHandle;
  cursors_.erase(it);
  return 0;
}

PDXResult TPDXDriver::PDXGetTableInfo(hPDXCur cursor, TPDXTableInfo& info) {
  TPXTable* t = Table(cursor);
  if (!t) return kInvalidHandle;
  return t->GetTableInfo(info);
}

int TPDXDriver::PDXGetFieldCount(hPDXCur cursor) { return TableOrRaise(cursor).NumFields(); }

void TPDXDriver::PDXGetFieldDesc(hPDXCur cursor, int fieldNo, TPDXFieldDesc& desc) {
  TPXTable& t = TableOrRaise(cursor);
  // Fields are numbered from 1. This call returns nothing, so a number out of range raises the
  // message of code 43, which PDXGetField and PDXPutField return.
  if (fieldNo < 1 || fieldNo > t.NumFields()) throw PDXError(PDXErrorMessage(43));
  desc = t.Fields()[static_cast<std::size_t>(fieldNo - 1)];
}

std::uint32_t TPDXDriver::PDXGetRecordCount(hPDXCur cursor) { return TableOrRaise(cursor).GetRecordCount(); }

PDXResult TPDXDriver::PDXGetIndexDesc(hPDXCur cursor, int indexNo, TIndexDesc& desc) {
  TPXTable* t = Table(cursor);
  if (!t) return kInvalidHandle;
  return t->GetIndexDesc(indexNo, desc);
}

// The unnamed number is ignored; the index is found by its name alone.
PDXResult TPDXDriver::PDXSwitchToIndex(hPDXCur cursor, const std::string& indexName, int, bool keepPosition) {
  TPXTable* t = Table(cursor);
  if (!t) return kInvalidHandle;
  return t->SwitchToIndex(indexName, keepPosition);
}

PDXResult TPDXDriver::PDXEmptyTable(hPDXDb database, hPDXCur cursor, const std::string& tableName, TFileEnv& files) {
  auto it = databases_.find(database);
  if (it == databases_.end()) return kInvalidHandle;
  TPXTable* t = nullptr;
  // A cursor of 0 is allowed and means the table is named by tableName. Any other value must be an
  // open cursor.
  if (cursor != 0 && !(t = Table(cursor))) return kInvalidHandle;
  // With a cursor, its own file name and file environment are used in place of the arguments, so
  // the caller may pass an empty name.
  return EmptyTableFamily(it->second.Engine, t, t ? t->FileName : ChangeFileExt(ExtractFileName(tableName), ".DB"),
                          t ? t->FileEnv() : files);
}

PDXResult TPDXDriver::PDXCreateTable(const std::string& sourceName, const std::string& newName, TPDXFieldList& fields,
                                     TPDXValCheckList& checks, TPDXIndexList& indexes, TPDXRIntList& rints,
                                     std::uint16_t blockSize, const std::string& language, TFileEnv& files) {
  // An empty source must stay empty: ChangeFileExt would otherwise turn it into a name that is
  // only an extension.
  return CreateOrRestructureTable(sourceName.empty() ? std::string() : ChangeFileExt(sourceName, ".DB"),
                                  ChangeFileExt(newName, ".DB"), fields, static_cast<std::uint16_t>(fields.size()), checks,
                                  static_cast<std::uint16_t>(checks.size()), indexes,
                                  static_cast<std::uint16_t>(indexes.size()), rints,
                                  static_cast<std::uint16_t>(rints.size()), blockSize, language, env_, files);
}

std::string TPDXDriver::PDXGetLockOwner(hPDXCur cursor) {
  TPXTable& t = TableOrRaise(cursor);
  // An empty name is the answer when the table has no database or the database has no lock object.
  if (!t.Database || !t.Database->Lock) return std::string();
  std::string name = t.Database->Lock->GetHolderName();
  // Longer names are cut to 15 bytes.
  if (name.size() > 15) name.resize(15);
  return name;
}

PDXResult TPDXDriver::PDXReleaseLocks(hPDXCur cursor, bool all) {
  TPXTable* t = Table(cursor);
  if (!t) return kInvalidHandle;
  return t->UnlockRecords(t->GetPosition(), all);
}

// --- positioning and records

PDXResult TPDXDriver::PDXMoveToFirst(hPDXCur cursor) {
  TPXTable* t = Table(cursor);
  if (!t) return kInvalidHandle;
  t->First();
  return 0;
}

PDXResult TPDXDriver::PDXMoveToLast(hPDXCur cursor) {
  TPXTable* t = Table(cursor);
  if (!t) return kInvalidHandle;
  t->Last();
  return 0;
}

// Shared by the three record calls: 1 moves forward first, -1 back, and 0 stays on the current
// record. At the end in question the move is left out, and GetRecord alone decides the result.
PDXResult TPDXDriver::Fetch(hPDXCur cursor, int direction, int lock, std::uint8_t* buffer, TPDXRecProps* props) {
  TPXTable* t = Table(cursor);
  if (!t) return kInvalidHandle;
  if (direction > 0 && !t->Eof()) t->Next();
  if (direction < 0 && !t->Bof()) t->Prior();
  std::uint32_t recNo = 0;
  // Only a lock value of 2 asks for the lock; other values read without it.
  PDXResult r = t->GetRecord(buffer, &recNo, lock == 2);
  // The record number is handed over on success only; on failure the caller's properties keep
  // their old content.
  if (r == 0 && props) *props = TPDXRecProps{static_cast<std::int32_t>(recNo), 0};
  return r;
}

PDXResult TPDXDriver::PDXGetRecord(hPDXCur cursor, int lock, std::uint8_t* buffer, TPDXRecProps* props) {
  return Fetch(cursor, 0, lock, buffer, props);
}
PDXResult TPDXDriver::PDXGetNextRecord(hPDXCur cursor, int lock, std::uint8_t* buffer, TPDXRecProps* props) {
  return Fetch(cursor, 1, lock, buffer, props);
}
PDXResult TPDXDriver::PDXGetPriorRecord(hPDXCur cursor, int lock, std::uint8_t* buffer, TPDXRecProps* props) {
  return Fetch(cursor, -1, lock, buffer, props);
}

PDXResult TPDXDriver::PDXReadBlock(hPDXCur cursor, std::uint32_t& count, std::uint8_t* buffer) {
  TPXTable& t = TableOrRaise(cursor);
  // Without a buffer there is nowhere to put records, so none are asked for, whatever count the
  // caller passed in.
  if (!buffer) count = 0;
  return t.ReadNextRecords(count, buffer);
}

PDXResult TPDXDriver::PDXRereadRecord(hPDXCur cursor, std::uint8_t* buffer) {
  return TableOrRaise(cursor).RefreshRecord(buffer);
}

PDXResult TPDXDriver::PDXRefreshCursor(hPDXCur cursor) { return TableOrRaise(cursor).Resync(); }

std::int64_t TPDXDriver::PDXGetRecordNumber(hPDXCur cursor) { return TableOrRaise(cursor).GetSeqNo(); }

PDXResult TPDXDriver::PDXGotoRecordNumber(hPDXCur cursor, std::int64_t number) {
  return TableOrRaise(cursor).SetSeqNo(number);
}

PDXResult TPDXDriver::PDXGetBookmark(hPDXCur cursor, std::uint8_t* bookmark) {
  TPXTable* t = Table(cursor);
  if (!t) return kInvalidHandle;
  if (!t->HasRecord()) return 9;
  std::uint32_t position = 0;
  // The caller's buffer must hold BookmarkSize() bytes. It is cleared whole, so bytes that
  // GetBookmark does not write are 0 and not left over from earlier use.
  std::memset(bookmark, 0, static_cast<std::size_t>(t->BookmarkSize()));
  t->GetBookmark(bookmark, position);
  return 0;
}

PDXResult TPDXDriver::PDXSetToBookmark(hPDXCur cursor, const std::uint8_t* bookmark) {
  TPXTable* t = Table(cursor);
  if (!t) return kInvalidHandle;
  return t->GotoBookmark(bookmark);
}

PDXResult TPDXDriver::PDXCompareBookmarks(hPDXCur cursor, const std::uint8_t* first, const std::uint8_t* second,
                                          int& order) {
  order = 0;
  return TableOrRaise(cursor).CompareBookmarks(first, second, order);
}

PDXResult TPDXDriver::PDXInitRecord(hPDXCur cursor, std::uint8_t* buffer) {
  TPXTable* t = Table(cursor);
  if (!t) return kInvalidHandle;
  t->ClearRecord(buffer);
  return 0;
}

PDXResult TPDXDriver::PDXGetField(hPDXCur cursor, int fieldNo, const std::uint8_t* record, void* dest, bool& blank) {
  // Set before any test, so a call that fails leaves the field reported as blank.
  blank = true;
  TPXTable* t = Table(cursor);
  if (!t) return kInvalidHandle;
  if (fieldNo < 1 || fieldNo > t->NumFields()) return 43;
  try {
    std::string value;
    // A null destination is allowed and only tests for blank; the value is then not asked for.
    blank = t->GetField(fieldNo, record, false, dest ? &value : nullptr);
    // The value is copied in its full length, so the caller's buffer must be sized for the field.
    // For a blank field the buffer is left untouched.
    if (dest && !blank) std::memcpy(dest, value.data(), value.size());
  } catch (const std::exception&) {
    // A value that cannot be read raises inside the engine and is returned as code 5.
    return 5;
  }
  return 0;
}

PDXResult TPDXDriver::PDXPutField(hPDXCur cursor, int fieldNo, std::uint8_t* record, const void* source) {
  TPXTable* t = Table(cursor);
  if (!t) return kInvalidHandle;
  if (fieldNo < 1 || fieldNo > t->NumFields()) return 43;
  return t->PutField(fieldNo, record, source);
}

PDXResult TPDXDriver::PDXCheckFieldValue(hPDXCur cursor, int fieldNo, const void* value) {
  TPXTable* t = Table(cursor);
  if (!t) return kInvalidHandle;
  if (fieldNo < 1 || fieldNo > t->NumFields()) return 43;
  // A table without validity checks accepts every value.
  if (!t->Val) return 0;
  // The check works on a record and a value, and here there is only a value, so an empty record of
  // full size takes the other's place.
  std::vector<std::uint8_t> scratch(static_cast<std::size_t>(t->RecordSize()), 0);
  return t->Val->CheckField(fieldNo, scratch.data(), value);
}

PDXResult TPDXDriver::PDXModifyRecord(hPDXCur cursor, const std::uint8_t* buffer, bool releaseLock) {
  TPXTable* t = Table(cursor);
  if (!t) return kInvalidHandle;
  return t->ModifyRecord(buffer, releaseLock);
}

PDXResult TPDXDriver::PDXInsertRecord(hPDXCur cursor, int, const std::uint8_t* buffer) {
  TPXTable* t = Table(cursor);
  if (!t) return kInvalidHandle;
  return t->InsertRecord(buffer);
}

PDXResult TPDXDriver::PDXAppendRecord(hPDXCur cursor, const std::uint8_t* buffer) {
  TPXTable* t = Table(cursor);
  if (!t) return kInvalidHandle;
  return t->AppendRecord(buffer);
}

PDXResult TPDXDriver::PDXDeleteRecord(hPDXCur cursor, std::uint8_t* buffer) {
  TPXTable* t = Table(cursor);
  if (!t) return kInvalidHandle;
  // With no current record the code tells two cases apart: 10 when the table has no records at
  // all, 9 when the cursor just does not stand on one.
  if (!t->HasRecord()) return t->GetRecordCount() == 0 ? 10 : 9;
  PDXResult r = t->DeleteCurrent(buffer);
  // The key is no longer in the index: another user deleted the record first.
  return r == 6 ? 13 : r;
}

PDXResult TPDXDriver::PDXGetValCheck(hPDXCur cursor, int number, TPDXValCheckDesc& desc) {
  TPXTable* t = Table(cursor);
  if (!t) return kInvalidHandle;
  if (!t->Val) return 158;
  return t->Val->GetValCheck(number, desc);
}

PDXResult TPDXDriver::PDXAddFieldConstraint(hPDXCur cursor, const TPDXFieldConstraint& c) {
  TPXTable* t = Table(cursor);
  if (!t) return kInvalidHandle;
  if (!t->Val) return 0;
  // An empty text is skipped. The first error ends the loop, so an imported constraint stays added
  // when the custom one after it is refused.
  for (const char* text : {c.ImportedConstraint, c.CustomConstraint}) {
    if (!*text) continue;
    PDXResult r = t->Val->AddFieldConstraint(c.FieldNo, text, c.ErrorMessage);
    if (r != 0) return r;
  }
  return 0;
}

PDXResult TPDXDriver::PDXAddTableConstraint(hPDXCur cursor, const TPDXRecordConstraint& c) {
  TPXTable* t = Table(cursor);
  if (!t) return kInvalidHandle;
  if (!t->Val) return 0;
  // Works like the field version, except that the constraint covers the whole record and no field
  // number goes along.
  for (const char* text : {c.ImportedConstraint, c.CustomConstraint}) {
    if (!*text) continue;
    PDXResult r = t->Val->AddRecordConstraint(text, c.ErrorMessage);
    if (r != 0) return r;
  }
  return 0;
}

// --- keys and ranges

PDXResult TPDXDriver::PDXBuildKey(hPDXCur cursor, const std::uint8_t* record, std::uint8_t* key) {
  TPXTable* t = Table(cursor);
  if (!t) return kInvalidHandle;
  // A key needs an index to define it; PDXFindKey gives the same code 14 for a table without one.
  if (!t->CurrentIndex) return 14;
  // A null record means the one under the cursor; if there is none, the answer is 9.
  if (!record) {
    if (t->Bof() && t->Eof()) return 9;
    if (!t->HasRecord()) return 9;
    record = t->CurrentRecord();
  }
  std::vector<std::uint8_t> k = KeyFromRecord(*t, record);
  // The whole key is written, so the buffer must hold the full key length of the current order.
  std::memcpy(key, k.data(), k.size());
  return 0;
}

PDXResult TPDXDriver::PDXFindKey(hPDXCur cursor, bool keyReady, int fieldCount, int partialLength,
                                 const std::uint8_t* keyOrRecord, std::uint8_t* record) {
  TPXTable* t = Table(cursor);
  if (!t) return kInvalidHandle;
  if (!t->CurrentIndex) return 14;
  // A ready key is used where it lies; a record is first turned into a key of the current order.
  std::vector<std::uint8_t> key = keyReady ? std::vector<std::uint8_t>() : KeyFromRecord(*t, keyOrRecord);
  const std::uint8_t* k = keyReady ? keyOrRecord : key.data();
  // The length decides how much of the key counts. For key fields of 20 and 4 bytes, a field count
  // of 1 searches on the first 20 bytes, while 0 and 0 search on all 24.
  PDXResult r = t->SetToKey(0, k, BoundedKeyLength(*t, fieldCount, partialLength));
  // The found record is copied only on success and only if the caller gave a buffer, which must
  // hold RecordSize() bytes.
  if (r == 0 && record) std::memcpy(record, t->CurrentRecord(), static_cast<std::size_t>(t->RecordSize()));
  return r;
}

PDXResult TPDXDriver::PDXSetRange(hPDXCur cursor, bool keysReady, int startFieldCount, int startPartial,
                                  const std::uint8_t* start, bool startInclusive, int endFieldCount, int endPartial,
                                  const std::uint8_t* end, bool endInclusive) {
  TPXTable* t = Table(cursor);
  if (!t) return kInvalidHandle;
  std::vector<std::uint8_t> startKey, endKey;
  // A ready key is copied in its whole length even if fewer fields bound the range, so the buffer
  // must hold all of it. With key fields of 20 and 4 bytes and a field count of 1, 24 bytes are
  // copied and 20 are passed on as the length.
  if (start) startKey = keysReady ? std::vector<std::uint8_t>(start, start + BoundedKeyLength(*t, 0, 0))
                                  : KeyFromRecord(*t, start);
  if (end) endKey = keysReady ? std::vector<std::uint8_t>(end, end + BoundedKeyLength(*t, 0, 0)) : KeyFromRecord(*t, end);
  const int startLength = start ? BoundedKeyLength(*t, startFieldCount, startPartial) : 0;
  const int endLength = end ? BoundedKeyLength(*t, endFieldCount, endPartial) : 0;
  // The start and the end are independent: a missing one goes on as null with length 0, while the
  // other keeps its own length and inclusive flag.
  return t->SetRange(start ? startKey.data() : nullptr, startLength, startInclusive, end ? endKey.data() : nullptr,
                     endLength, endInclusive);
}

PDXResult TPDXDriver::PDXResetRange(hPDXCur cursor) {
  TPXTable* t = Table(cursor);
  if (!t) return kInvalidHandle;
  return t->ResetRange();
}

// --- filters

PDXResult TPDXDriver::PDXAddFilter(hPDXCur cursor, void* clientData, const TPDXExprRec* expr,
                                   const TPDXFilterCallback& callback, hPDXFilter& filter) {
  // Cleared first, so a call on an unknown cursor does not leave an old filter handle with the
  // caller.
  filter = nullptr;
  TPXTable* t = Table(cursor);
  if (!t) return kInvalidHandle;
  return t->AddFilter(clientData, expr, callback, filter);
}

// Filter handles are not kept in the driver's maps. The table behind the cursor hands them out, so
// they must be used with the same cursor that added them.
PDXResult TPDXDriver::PDXActivateFilter(hPDXCur cursor, hPDXFilter filter) {
  TPXTable* t = Table(cursor);
  if (!t) return kInvalidHandle;
  return t->ActivateFilter(filter);
}

PDXResult TPDXDriver::PDXDeactivateFilter(hPDXCur cursor, hPDXFilter filter) {
  TPXTable* t = Table(cursor);
  if (!t) return kInvalidHandle;
  return t->DeactivateFilter(filter);
}

PDXResult TPDXDriver::PDXDropFilter(hPDXCur cursor, hPDXFilter filter) {
  TPXTable* t = Table(cursor);
  if (!t) return kInvalidHandle;
  return t->DropFilter(filter);
}

// --- blobs

PDXResult TPDXDriver::PDXOpenBlob(hPDXCur cursor, const std::uint8_t* record, int fieldNo, bool) {
  TPXTable* t = Table(cursor);
  if (!t) return kInvalidHandle;
  return t->OpenBlob(fieldNo, record);
}

// The record is ignored; the blob is freed by its field number alone.
PDXResult TPDXDriver::PDXFreeBlob(hPDXCur cursor, const std::uint8_t*, int fieldNo) {
  TPXTable* t = Table(cursor);
  if (!t) return kInvalidHandle;
  return t->FreeBlob(fieldNo);
}

PDXResult TPDXDriver::PDXGetBlobSize(hPDXCur cursor, const std::uint8_t* record, int fieldNo, std::uint32_t& size) {
  size = 0;
  TPXTable* t = Table(cursor);
  if (!t) return kInvalidHandle;
  PDXResult r = t->GetBlobSize(fieldNo, record, size);
  // The engine may have written a size before it failed, so it is set back to 0.
  if (r != 0) size = 0;
  return r;
}

PDXResult TPDXDriver::PDXGetBlob(hPDXCur cursor, const std::uint8_t* record, int fieldNo, std::uint32_t offset,
                                 std::uint32_t length, void* dest, std::uint32_t& read) {
  // Starts at 0, so an unknown cursor reports no bytes read.
  read = 0;
  TPXTable* t = Table(cursor);
  if (!t) return kInvalidHandle;
  return t->GetBlob(fieldNo, record, offset, length, dest, read);
}

PDXResult TPDXDriver::PDXPutBlob(hPDXCur cursor, std::uint8_t* record, int fieldNo, std::uint32_t offset,
                                 std::uint32_t length, const void* source) {
  TPXTable* t = Table(cursor);
  if (!t) return kInvalidHandle;
  // A table without a blob file cannot take a blob and answers 36, as PDXTruncateBlob does too.
  if (!t->Blob) return 36;
  // The record is passed as writable, unlike in PDXGetBlob, so the call may change it. The caller
  // should go on with this same buffer when it stores the record.
  return t->WriteBlob(fieldNo, record, offset, length, source);
}

PDXResult TPDXDriver::PDXTruncateBlob(hPDXCur cursor, std::uint8_t* record, int fieldNo, std::uint32_t length) {
  TPXTable* t = Table(cursor);
  if (!t) return kInvalidHandle;
  if (!t->Blob) return 36;
  return t->TruncateBlob(fieldNo, record, length);
}
