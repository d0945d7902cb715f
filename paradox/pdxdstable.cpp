/*
 * Turns field, index and range settings into driver calls for one Paradox table, and turns the
 * driver's descriptors back into definitions. Work on a closed table takes the database with
 * SetDatabaseUse and gives it back on success and on failure, while work on an open one goes
 * through the dataset's own cursor. Index definitions are cached in indexDefs_ and reread once
 * their Updated flag is off, which a new opening and a property change both cause. Ranges from
 * SetRange, from provider parameters and from the master link all end in ApplyCursorRange, and a
 * change of index puts the master's range on again.
 */
#include "paradox/pdxdstable.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "base/format.h"
#include "base/scopeguard.h"
#include "base/textcodec.h"
#include "paradox/pdxvalues.h"

namespace {

// A name in the table's character set, at most max bytes, never cut inside a character.
std::string NativeName(const std::string& utf8, std::size_t max) {
  // The limit counts encoded bytes, not characters: thirteen two-byte characters take 26 bytes, so
  // with a max of 25 twelve of them, 24 bytes, are kept.
  return std::string(gbk::CutBytes(gbk::Encode(utf8), max));
}

// Zeroing first and copying at most size - 1 bytes leaves a null at the end even when the name is
// cut. Size must be at least 1, as size - 1 is unsigned and would wrap at 0.
void CopyName(char* dst, std::size_t size, const std::string& bytes) {
  std::memset(dst, 0, size);
  std::memcpy(dst, bytes.data(), std::min(bytes.size(), size - 1));
}

}  // namespace

TPDXTable::TPDXTable(TPDXSessionList& sessions, TFileEnv& files) : TPDXDataSet(sessions, files), masterLink_(this) {
  // The handlers capture this, so the destructor closes the table and detaches the source while
  // the members they use still exist.
  masterLink_.OnMasterChange = [this] { MasterChanged(); };
  masterLink_.OnMasterDisable = [this] { MasterDisabled(); };
}

TPDXTable::~TPDXTable() {
  BeginDestroy();
  try {
    // Closing has to happen here: once the base destructor runs, virtual calls no longer reach
    // this class's DestroyHandle. An exception leaving a destructor would end the program, so a
    // failure is shown and the teardown goes on.
    Close();
  } catch (...) {
    HandleCurrentDataException(Dialogs());
  }
  masterLink_.SetDataSource(nullptr);
}

void TPDXTable::SetTableName(const std::string& name) {
  if (name == TableName()) return;
  TPDXDataSet::SetTableName(name);
  // An empty string marks the cached name as not worked out; NativeTableName builds it again from
  // the new name.
  nativeTableName_.clear();
}

std::string TPDXTable::NativeTableName() {
  if (nativeTableName_.empty()) nativeTableName_ = NativeName(ChangeFileExt(TableName(), ".DB"), 260);
  return nativeTableName_;
}

void TPDXTable::SetMasterSource(TDataSource* source) {
  // A source that already depends on this table would make it its own master. The test comes
  // before the link changes, so a refusal leaves the old master in place. Null passes and
  // detaches.
  if (source && IsLinkedTo(source)) DatabaseError("Circular datalinks are not allowed");
  masterLink_.SetDataSource(source);
}

void TPDXTable::DataEvent(TDataEvent event, std::intptr_t info) {
  // Only the flag is cleared here; the definitions are read again by the next method that finds it
  // off.
  if (event == dePropertyChange) indexDefs_.Updated = false;
  TPDXDataSet::DataEvent(event, info);
}

// --- creating, emptying, definitions

void TPDXTable::CheckMemberNames(const std::string& directory) {
  // A limit of 0 or less turns the check off. Otherwise the definitions tell which files the table
  // will have, and each name is measured in encoded bytes. With a limit of 20, a base of 17 bytes
  // fits with ".DB" (20) but is refused once a required field adds ".VAL" (21).
  if (memberNameLimit_ <= 0) return;
  const std::string base = gbk::Encode(ExtractFileName(ChangeFileExt(TableName(), "")));
  std::vector<std::string> extensions = {".DB"};
  bool blobs = false, required = false;
  for (const TFieldDef& d : FieldDefs()) {
    blobs = blobs || pk::IsBlobKind(FieldTypeToPDXFieldKind(d.DataType));
    required = required || d.Required();
  }
  if (blobs) extensions.push_back(".MB");
  if (required) extensions.push_back(".VAL");
  // Only the length matters here, so one four-byte extension stands for whichever number a
  // secondary index gets.
  for (const TIndexDef& x : indexDefs_) extensions.push_back(x.Options & ixPrimary ? ".PX" : ".X01");
  for (const std::string& ext : extensions)
    if (static_cast<int>(base.size() + ext.size()) > memberNameLimit_)
      throw PDXError(directory + TableName() + ": the file name \"" + gbk::Decode(base) + ext + "\" is longer than " +
                     std::to_string(memberNameLimit_) + " bytes and cannot be stored in a package");
}

// Settles the language first, then the field definitions, then checks the file names, and only
// then builds the descriptors and calls the driver. A wrong definition therefore raises before
// PDXCreateTable is reached.
void TPDXTable::CreateTable() {
  CheckInactive();
  SetDatabaseUse(1, true);
  // The member is borrowed for the length of this call. On both ways out restore puts the old
  // handle back and releases only the one obtained here.
  hPDXLdObj previous = languageDriver_, obtained = 0;
  auto restore = [&] {
    if (obtained) {
      try {
        Driver().PDXReleaseLanguageDriver(obtained);
      } catch (...) {
        // only a handle that is gone already raises: nothing is left to release
      }
    }
    languageDriver_ = previous;
    SetDatabaseUse(1, false);
  };
  try {
    const std::string folder = Database()->Directory();
    std::string language;
    // A table already there under this name hands its language on to the new one. If that gives an
    // error, the empty path asks for the language used without a table.
    if (Driver().PDXGetTableLanguageDriverName(folder + NativeTableName(), Files(), language) != 0)
      Check(Driver().PDXGetTableLanguageDriverName("", Files(), language));
    Check(Driver().PDXGetLanguageDriver(language, obtained));
    languageDriver_ = obtained;
    // Without definitions, they are made from the dataset's own fields. Fields of a kind other
    // than fkData have no column in the table and are passed over.
    if (FieldDefs().Count() == 0 && !DefaultFields() && FieldCount() > 0) {
      for (auto& f : Fields()) {
        if (f->FieldKind() != fk::fkData) continue;
        TFieldDef& d = FieldDefs().AddFieldDef();
        d.Name = f->FieldName();
        d.DataType = f->DataType();
        d.Size = f->Size();
        d.SetRequired(f->Required());
      }
    }
    CheckMemberNames(folder);
    TPDXFieldList fields;
    for (const TFieldDef& def : FieldDefs()) {
      TPDXFieldDesc f;
      f.SetName(NativeName(def.Name, 25));
      f.Kind = FieldTypeToPDXFieldKind(def.DataType);
      if (f.Kind == 0 && def.DataType != ftString && def.DataType != ftFixedChar) f.Kind = pk::Alpha;
      f.Size = static_cast<std::uint16_t>(def.Size);
      f.Decimals = static_cast<std::uint8_t>(def.Precision & 0xFF);
      // For BCD the number of decimals comes from the definition's Size, so it replaces the low
      // byte of Precision stored just above.
      if (f.Kind == pk::BCD) f.Decimals = static_cast<std::uint8_t>(def.Size);
      fields.push_back(f);
    }
    TPDXIndexList indexes;
    for (const TIndexDef& def : indexDefs_) {
      TIndexDesc x{};
      x.Primary = (def.Options & ixPrimary) ? 1 : 0;
      x.Unique = (def.Options & ixUnique) ? 1 : 0;
      x.CaseInsensitive = (def.Options & ixCaseInsensitive) ? 1 : 0;
      // The index as a whole is descending only when no separate list of descending fields is
      // given. For fields "A;B;C", ixDescending alone gives the flags 1,1,1, while a DescFields of
      // "B" gives 0,1,0.
      x.Descending = (def.Options & ixDescending) && def.DescFields.empty() ? 1 : 0;
      CopyName(x.Name, 26, NativeName(def.Name, 25));
      for (const std::string& name : SplitFieldNames(def.Fields)) {
        if (x.KeyFieldCount >= 16) break;
        const int at = FieldDefs().IndexOf(name);
        if (at < 0) DatabaseErrorFmt("Field '%s' not found", {name});
        x.DescFields[x.KeyFieldCount] = x.Descending;
        // Field numbers in a descriptor start at 1, while IndexOf starts at 0.
        x.KeyFields[x.KeyFieldCount++] = static_cast<std::uint16_t>(at + 1);
      }
      if (!def.DescFields.empty()) {
        x.Descending = 1;
        for (const std::string& name : SplitFieldNames(def.DescFields)) {
          const int at = FieldDefs().IndexOf(name);
          int k = 0;
          while (k < x.KeyFieldCount && x.KeyFields[k] != at + 1) ++k;
          // A descending field must be one of the index's own key fields. An unknown name has at =
          // -1 and so searches for number 0, which no key field carries.
          if (at < 0 || k == x.KeyFieldCount) DatabaseErrorFmt("Cannot access index field '%s'", {name});
          x.DescFields[k] = 1;
        }
      }
      indexes.push_back(x);
    }
    TPDXValCheckList checks;
    // Each required field gets a check descriptor of its own, again numbered from 1.
    for (int i = 0; i < FieldDefs().Count(); ++i) {
      if (!FieldDefs()[i].Required()) continue;
      TPDXValCheckDesc c;
      c.FieldNo = static_cast<std::uint16_t>(i + 1);
      c.Required = 1;
      checks.push_back(c);
    }
    // PDXCreateTable gets no database handle, so the name itself must carry the folder. Setting it
    // also drops the cached native name, and later calls use the full path.
    SetTableName(folder + ChangeFileExt(ExtractFileName(TableName()), ".DB"));
    TPDXRIntList rints;
    Check(Driver().PDXCreateTable("", NativeName(TableName(), 260), fields, checks, indexes, rints, 0, "", Files()));
  } catch (...) {
    restore();
    throw;
  }
  restore();
}

void TPDXTable::EmptyTable() {
  if (Active()) {
    // An open table is emptied through its own cursor. The records held in the buffers are gone
    // afterwards, so these are cleared before the linked controls are told.
    CheckBrowseMode();
    Check(Driver().PDXEmptyTable(DBHandle(), Handle(), "", Files()));
    ClearBuffers();
    TPDXDataSet::DataEvent(deDataSetChange, 0);
    return;
  }
  SetDatabaseUse(1, true);
  try {
    // A cursor of 0 makes the driver find the table by name.
    Check(Driver().PDXEmptyTable(DBHandle(), 0, NativeTableName(), Files()));
  } catch (...) {
    SetDatabaseUse(1, false);
    throw;
  }
  SetDatabaseUse(1, false);
}

bool TPDXTable::TableExists() {
  if (Active()) return true;
  if (TableName().empty()) return false;
  SetDatabaseUse(1, true);
  bool exists = false;
  try {
    // Just the file part of TableName counts, and it is sought in the database's folder. An open
    // table has answered before this without a look at the disk.
    exists = Files().IsRegularFile(Database()->Directory() + ChangeFileExt(ExtractFileName(TableName()), ".DB"));
  } catch (...) {
    SetDatabaseUse(1, false);
    throw;
  }
  SetDatabaseUse(1, false);
  return exists;
}

void TPDXTable::InternalInitFieldDefs() { InitFieldDefs(); }

// Reads through the dataset's cursor if there is one, else through a read-only, shared cursor of
// its own. A table that cannot be opened is no error here: the method returns with the definitions
// as they were.
void TPDXTable::InitFieldDefs() {
  const bool wasOn = SetDatabaseUse(2, true);
  hPDXCur cursor = OwnCursor();
  bool openedHere = false;
  try {
    if (!cursor) {
      if (Driver().PDXOpenTable(DBHandle(), NativeTableName(), true, false, "", Files(), cursor) != 0) {
        // The database is given back only if this call took it, so a caller that already held it
        // under the same number keeps it.
        if (!wasOn) SetDatabaseUse(2, false);
        return;
      }
      openedHere = true;
    }
    FieldDefs().Clear();
    AddFieldDefsOf(cursor);
    FieldDefs().Updated = true;
  } catch (...) {
    if (openedHere) Driver().PDXCloseCursor(cursor);
    if (!wasOn) SetDatabaseUse(2, false);
    throw;
  }
  if (openedHere) Driver().PDXCloseCursor(cursor);
  if (!wasOn) SetDatabaseUse(2, false);
}

// Unlike InitFieldDefs, this raises when the table cannot be opened. It holds the database under a
// number of its own, so the field read inside it cannot give the database back too early.
void TPDXTable::UpdateIndexDefs() {
  const bool wasOn = SetDatabaseUse(3, true);
  hPDXCur cursor = OwnCursor();
  bool openedHere = false;
  auto done = [&] {
    if (openedHere) Driver().PDXCloseCursor(cursor);
    if (!wasOn) SetDatabaseUse(3, false);
  };
  try {
    // The field definitions come first, because nameOf needs them to turn the key field numbers
    // into names.
    UpdateFieldDefs();
    indexDefs_.Clear();
    indexSources_.clear();
    if (!cursor) {
      Check(Driver().PDXOpenTable(DBHandle(), NativeTableName(), ReadOnly(), Exclusive(), "", Files(), cursor));
      openedHere = true;
    }
    TPDXTableInfo info;
    Check(Driver().PDXGetTableInfo(cursor, info));
    auto nameOf = [&](int no) {
      for (const TFieldDef& d : FieldDefs())
        if (d.FieldNo == no) return d.Name;
      return std::string();
    };
    for (int n = 1; n <= info.IndexCount; ++n) {
      TIndexDesc d;
      if (Driver().PDXGetIndexDesc(cursor, n, d) != 0) continue;
      std::string fields, desc;
      for (int k = 0; k < d.KeyFieldCount && k < 16; ++k) {
        const std::string name = nameOf(d.KeyFields[k]);
        fields += (k ? ";" : "") + name;
        if (d.DescFields[k]) desc += (desc.empty() ? "" : ";") + name;
      }
      // Undoes the coding of CreateTable: if all fields of "A;B" are descending, the ixDescending
      // option says so and the list is dropped. If only B is, the list stays "B".
      if (d.Descending && desc == fields) desc.clear();
      TIndexOptions options = (d.Primary ? ixPrimary : 0) | (d.Unique ? ixUnique : 0) |
                              (d.Descending ? ixDescending : 0) | (d.CaseInsensitive ? ixCaseInsensitive : 0);
      // The name may fill its array without a closing null, so its length is bounded by the
      // array's size.
      TIndexDef& def = indexDefs_.Add(gbk::Decode(std::string(d.Name, strnlen(d.Name, sizeof d.Name))), fields, options);
      def.DescFields = desc;
      const std::string file(d.FileName, strnlen(d.FileName, sizeof d.FileName));
      if (!file.empty()) indexSources_[def.Name] = gbk::Decode(ExtractFileName(file));
    }
    indexDefs_.Updated = true;
  } catch (...) {
    done();
    throw;
  }
  done();
}

std::string TPDXTable::IndexSource(const std::string& indexName) const {
  auto it = indexSources_.find(indexName);
  return it == indexSources_.end() ? std::string() : it->second;
}

// --- opening

std::string TPDXTable::ResolveIndexName() {
  // Empty means that no index was chosen: a cursor being opened then keeps its order, while
  // SetIndex asks for PRIMARY by name.
  if (indexName_.empty()) return std::string();
  if (!fieldsIndex_) return NativeName(indexName_, 25);
  if (!indexDefs_.Updated) UpdateIndexDefs();
  const TIndexDef* def = indexDefs_.GetIndexForFields(indexName_, false);
  if (!def) DatabaseErrorFmt("No index for fields '%s'", {indexName_});
  // The primary index has no name of its own.
  return def->Name.empty() ? std::string("PRIMARY") : NativeName(def->Name, 25);
}

void TPDXTable::SwitchCursorIndex(hPDXCur cursor, const std::string& name) {
  if (name.empty()) return;
  Check(Driver().PDXSwitchToIndex(cursor, name, 0, false));
}

hPDXCur TPDXTable::CreateHandle() {
  indexDefs_.Updated = false;
  hPDXCur cursor = TPDXDataSet::CreateHandle();
  // Closing a cursor gives a code and never raises.
  TScopeFail closeCursor([&] { Driver().PDXCloseCursor(cursor); });
  // On both ways out OwnCursor must stop offering this cursor: after success Handle gives it, and
  // after a failure it is closed.
  TScopeExit opened([&] { openingCursor_ = 0; });
  hPDXLdObj ld = 0;
  // An error code here does not stop the opening; languageDriver_ then keeps its value.
  if (Driver().PDXGetTableLanguageDriver(cursor, ld) == 0) languageDriver_ = ld;
  // For IndexFieldNames the definitions are read through the cursor being opened: a
  // second cursor would be refused on a table opened exclusively.
  openingCursor_ = cursor;
  SwitchCursorIndex(cursor, ResolveIndexName());
  return cursor;
}

void TPDXTable::DestroyHandle() {
  // The lookup cursor is a clone of the main one, so it goes first, and the base closes the main
  // cursor last.
  DestroyLookupCursor();
  if (languageDriver_) {
    try {
      Driver().PDXReleaseLanguageDriver(languageDriver_);
    } catch (...) {
      // only a handle that is gone already raises: nothing is left to release
    }
    languageDriver_ = 0;
  }
  TPDXDataSet::DestroyHandle();
}

void TPDXTable::PrepareCursor() { ApplyMasterRange(); }

void TPDXTable::SetIndex(const std::string& value, bool fieldsIndex) {
  if (Active()) CheckBrowseMode();
  if (value == indexName_ && fieldsIndex == fieldsIndex_) return;
  indexName_ = value;
  fieldsIndex_ = fieldsIndex;
  // On a closed table the choice is only noted; CreateHandle acts on it at the next opening.
  if (!Active()) return;
  std::string name = ResolveIndexName();
  // Leaving an index needs the explicit name PRIMARY, since an empty one would not change the
  // order. The master's range is then built on the new key before Resync reads records again.
  SwitchIndex(name.empty() ? std::string("PRIMARY") : name);
  ApplyMasterRange();
  Resync(0);
}

// --- lookup cursor

void TPDXTable::DestroyLookupCursor() {
  if (lookupCursor_) Driver().PDXCloseCursor(lookupCursor_);
  // 0 is also a valid cached answer, so lookupCached_ has to be cleared along with the handle.
  lookupCursor_ = 0;
  lookupFields_.clear();
  lookupCached_ = false;
}

hPDXCur TPDXTable::GetLookupCursor(const std::string& fields, bool caseInsensitive, bool hasStringField) {
  // A cached 0 means that no index fits these fields, which saves a second search for it.
  if (lookupCached_ && SameText(fields, lookupFields_) && caseInsensitive == lookupCaseInsensitive_) return lookupCursor_;
  DestroyLookupCursor();
  // Nothing is cached in this case, so the search is made anew once the range is gone.
  if (RangeInForce()) return 0;
  if (!indexDefs_.Updated) UpdateIndexDefs();
  const TIndexDef* def = indexDefs_.GetIndexForFields(fields, caseInsensitive);
  // For text the index must treat case as the search does; without a string field the difference
  // does not matter.
  const bool usable = def && (((def->Options & ixCaseInsensitive) != 0) == caseInsensitive || !hasStringField);
  if (usable && fields.size() < 127) {
    hPDXCur clone = 0;
    Check(Driver().PDXCloneCursor(Handle(), true, clone));
    {
      TScopeFail closeClone([&] { Driver().PDXCloseCursor(clone); });  // gives a code, never raises
      SwitchCursorIndex(clone, def->Name.empty() ? std::string("PRIMARY") : NativeName(def->Name, 25));
    }
    lookupCursor_ = clone;
  }
  lookupFields_ = fields;
  lookupCaseInsensitive_ = caseInsensitive;
  lookupCached_ = true;
  return lookupCursor_;
}

// --- ranges and master/detail

void TPDXTable::PrepareRangeStart() { EditKeyBuffer(1, true); }
void TPDXTable::PrepareRangeEnd() { EditKeyBuffer(2, true); }

void TPDXTable::ApplyKeyRange() {
  CheckBrowseMode();
  // Goes to the first record of the range, but only when ApplyCursorRange reports true.
  if (ApplyCursorRange()) First();
}

void TPDXTable::ClearKeyRange() {
  CheckBrowseMode();
  // The cursor is brought to the dataset's current record before the range goes, so that Resync
  // can refill around that record.
  UpdateCursorPos();
  if (DropCursorRange()) Resync(0);
}

void TPDXTable::EditRange(const std::function<int(int which)>& assign) {
  CheckBrowseMode();
  // 1 is the start key and 2 the end key. If assign raises, the edit is cancelled and
  // ApplyKeyRange is not reached, so the half-built range is not put on the cursor.
  for (int which : {1, 2}) {
    if (which == 1) PrepareRangeStart();
    else PrepareRangeEnd();
    try {
      // The values bound as many leading key fields as they fill; the fields after them
      // are free.
      SetKeyFieldCount(which, assign(which));
      SetModified(true);
    } catch (...) {
      Cancel();
      throw;
    }
    Post();
  }
  ApplyKeyRange();
}

void TPDXTable::SetRange(const std::vector<Variant>& startValues, const std::vector<Variant>& endValues) {
  EditRange([&](int which) {
    const auto& values = which == 1 ? startValues : endValues;
    for (std::size_t i = 0; i < values.size(); ++i) KeyFieldAt(static_cast<int>(i))->SetAsVariant(values[i]);
    // The two lists may differ in length: {10} and {10, 5} bound the start by one key field and
    // the end by two.
    return static_cast<int>(values.size());
  });
}

void TPDXTable::SetMasterRange() {
  SetLinkRanges(masterLink_.Fields());
}

void TPDXTable::ApplyMasterRange() {
  // Without an active link that names fields, the cursor's range is left as it is. There is no
  // move to the first record here, as SetIndex resyncs by itself.
  if (masterLink_.Active() && !masterLink_.Fields().empty()) {
    SetMasterRange();
    ApplyCursorRange();
  }
}

void TPDXTable::MasterChanged() {
  CheckBrowseMode();
  SetMasterRange();
  // A new master record moves the detail to the first record of its new range.
  ApplyKeyRange();
}

void TPDXTable::MasterDisabled() { ClearKeyRange(); }

void TPDXTable::GetDetailLinkFields(std::vector<TField*>& masterFields, std::vector<TField*>& detailFields) {
  TPDXDataSet::GetDetailLinkFields(masterFields, detailFields);
  TDataSource* source = MasterSource();
  if (!source || !source->DataSet() || MasterFields().empty()) return;
  masterFields = source->DataSet()->GetFieldList(MasterFields());
  if (!indexDefs_.Updated) UpdateIndexDefs();
  const TIndexDef* index = nullptr;
  if (!IndexName().empty()) {
    index = indexDefs_.Find(IndexName());
  } else if (!IndexFieldNames().empty()) {
    index = indexDefs_.GetIndexForFields(IndexFieldNames(), false);
  } else {
    auto primary = std::find_if(indexDefs_.begin(), indexDefs_.end(), [](const TIndexDef& d) { return d.Options & ixPrimary; });
    if (primary != indexDefs_.end()) index = &*primary;
  }
  // If no index is found, the detail fields filled in by the base stay.
  if (index) detailFields = GetFieldList(index->Fields);
}

void TPDXTable::DoOnNewRecord() {
  if (masterLink_.Active() && !masterLink_.Fields().empty()) {
    const auto& masters = masterLink_.Fields();
    // The first master field fills the first key field, and so on, so the new record falls into
    // the master's range. This is done before the base's own step, which then finds the values in
    // place.
    for (std::size_t i = 0; i < masters.size(); ++i) KeyFieldAt(static_cast<int>(i))->Assign(*masters[i]);
  }
  TPDXDataSet::DoOnNewRecord();
}

// --- provider hooks

bool TPDXTable::HasIndexFields(const TIndexDef& def) const {
  const auto names = SplitFieldNames(def.Fields);
  return std::all_of(names.begin(), names.end(), [this](const std::string& n) { return FindField(n) != nullptr; });
}

std::optional<TIndexDef> TPDXTable::PSGetDefaultOrder() {
  if (!indexDefs_.Updated) UpdateIndexDefs();
  const TIndexDef* found = nullptr;
  try {
    const TIndexDef* current = !IndexName().empty()         ? indexDefs_.Find(IndexName())
                               : !IndexFieldNames().empty() ? indexDefs_.GetIndexForFields(IndexFieldNames(), false)
                                                            : nullptr;
    if (current && HasIndexFields(*current)) found = current;
  } catch (const std::exception&) {
    // An index that cannot be looked up counts as not chosen, and the search below goes on.
    found = nullptr;
  }
  // The whole list is searched for a primary index before a unique one is considered. The result
  // is a copy, so a later reread of the definitions does not touch it.
  for (TIndexOptions kind : {ixPrimary, ixUnique}) {
    for (const TIndexDef& d : indexDefs_) {
      if (found) break;
      if ((d.Options & kind) && HasIndexFields(d)) found = &d;
    }
  }
  if (!found) return std::nullopt;
  return *found;
}

std::string TPDXTable::PSGetKeyFields() {
  std::string keys = TPDXDataSet::PSGetKeyFields();
  // The test for the file keeps UpdateIndexDefs from raising on a table that does not exist yet.
  // With no fields created, the first unique index is taken without comparing names.
  if (!keys.empty() || !TableExists()) return keys;
  if (!indexDefs_.Updated) UpdateIndexDefs();
  for (const TIndexDef& d : indexDefs_)
    if ((d.Options & ixUnique) && (FieldCount() == 0 || HasIndexFields(d))) return d.Fields;
  return std::string();
}

TIndexDefs TPDXTable::PSGetIndexDefs(TIndexOptions types) {
  if (!indexDefs_.Updated) UpdateIndexDefs();
  return SelectIndexDefs(indexDefs_, types);
}

void TPDXTable::AssignParams(const TParams& params) {
  for (std::size_t i = 0; i < params.size(); ++i) {
    // A parameter without a name goes to the key field at its own position in the list.
    TField* f = params[i].Name.empty() ? KeyFieldAt(static_cast<int>(i)) : FieldByName(params[i].Name);
    f->SetAsVariant(params[i].Value);
  }
}

void TPDXTable::PSSetParams(const TParams& params) {
  if (!params.empty()) {
    Open();
    // The same values fill the start and the end. The number of parameters is also the number of
    // bounded key fields, so named ones have to be the leading fields of the index.
    EditRange([&](int) {
      AssignParams(params);
      return static_cast<int>(params.size());
    });
  } else if (Active()) {
    ClearKeyRange();
  }
  PSReset();
}

void TPDXTable::PSSetCommandText(const std::string& text) {
  if (!text.empty()) SetTableName(text);
}
