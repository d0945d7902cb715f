// The engine's cursor: index selection, ranges, moves, sequence numbers, go-to and locate,
// and filtered navigation.
#include "minitable/mtengine.h"

#include <vector>

#include "minitable/mtvalues.h"

// With no record, wb_[0] becomes an image of zeros, so each field's flag byte reads 0, which means
// no value. Memo edits not yet saved for the former image are dropped.
void TmtbDBEng::LoadCurrentRecord() {
  if (cur_ == -1) FillRecord(wb_[0], 0);
  else ReadRecord(wb_[0], cur_);
  if (hasBlobs_) ResetBlobs();
}

// Putting pc_ one before p0_ makes pc_ - p0_ + 1 come out as 0. wb_[0] is left as it is, so a
// caller that wants an empty image must clear it.
void TmtbDBEng::SetNoRecord() {
  cur_ = -1;
  bof_ = eof_ = true;
  pc_ = p0_ - 1;
}

// Decides emptiness from the ends' images in wb_[3] and wb_[4] and sets both edge flags to the
// answer. If the start landed on key 9 and the end on key 3, the last record sorts before the
// first and the range holds nothing.
bool TmtbDBEng::CheckRangeEmpty() {
  int k = CurrentIndex();
  bool empty = first_ == -1 || last_ == -1 || CompareRecords(k, wb_[4], wb_[3], true) < 0;
  bof_ = eof_ = empty;
  if (empty) {
    FillRecord(wb_[0], 0);
    cur_ = -1;
    n_ = 0;
  }
  return empty;
}

// Opens the range to the whole of index i, with wb_[1] and wb_[2] as its limits and wb_[3] and
// wb_[4] as the images of its first and last records. p0_, pc_ and n_ are left to the callers.
void TmtbDBEng::ResetRange(int i) {
  TIndex& ix = indexes_.GetIndex(i);
  last_ = ix.LastEntry();
  first_ = ix.FirstEntry();
  if (slotCount_ > 0) {
    eof_ = false;
    cur_ = first_;
  } else {
    eof_ = true;
    cur_ = -1;
  }
  bof_ = true;
  InitLimitRecord(wb_[1], i, true);
  InitLimitRecord(wb_[2], i, false);
  // Without entries the two end images are crossed: the end limit goes into wb_[3] and the start
  // limit into wb_[4]. CheckRangeEmpty then sees an empty range, and AdjustAfterInsert takes the
  // next key within the limits as both first and last.
  if (first_ == -1) InitLimitRecord(wb_[3], i, false);
  else ReadRecord(wb_[3], first_);
  if (last_ == -1) InitLimitRecord(wb_[4], i, true);
  else ReadRecord(wb_[4], last_);
  LoadCurrentRecord();
}

void TmtbDBEng::SelectIndex(int i) {
  TReadGuard guard(*this);
  if (i < 0 || i >= indexCount_) throw EMiniTbDBError(mtmsg::InvalidIndexNo);
  indexes_.SetCurrentIndex(i);
  ResetRange(i);
  // Positions count from 1 through the whole index: p0_ is that of the range's first record, pc_
  // that of the cursor, and n_ is the number of records in the range.
  p0_ = pc_ = 1;
  n_ = indexes_.GetIndex(i).TotalCount();
  ResetCursor();
}

void TmtbDBEng::CancelRange() {
  TReadGuard guard(*this);
  int i = CurrentIndex();
  ResetRange(i);
  p0_ = pc_ = 1;
  n_ = indexes_.GetIndex(i).TotalCount();
  ResetCursor();
}

void TmtbDBEng::ResetCursor() {
  TReadGuard guard(*this);
  bof_ = false;
  // The range check must precede the move: GoEdge returns at once while its edge flag is set, and
  // the check clears the flag unless there is nothing to move to.
  CheckRangeEmpty();
  GoFirst();
  if (filterActive_) BuildFilterList(false);
}

// Builds one limit in wb_[0], keeping the current image in wb_[5] meanwhile, so an image BeginEdit
// put there is overwritten. Key fields past last, or past the given texts, keep the limit value:
// with a key of two fields and last = 0, only the first is converted and the second stays open on
// that side. The range itself moves only when ApplyRangeStart and ApplyRangeEnd run.
void TmtbDBEng::SetLimitValues(const std::vector<std::string>& texts, int last, int which) {
  if (which != 1 && which != 2) throw EMiniTbDBError(mtmsg::TableOps);
  int k = CurrentIndex();
  CopyRecord(wb_[0], wb_[5]);
  InitLimitRecord(wb_[0], k, which == 1);
  try {
    const TMTIndexDesc& d = indexDesc_[k];
    for (int i = 0; i <= last && i < d.fieldCount && i < static_cast<int>(texts.size()); ++i) {
      int f = d.fields[i];
      const std::string& t = texts[i];
      if (t.empty() || t == "Nil" || t == "Null" || t == "NIL" || t == "NULL") {
        wb_[0][f] = 0;
      } else {
        const TMTFieldDesc& fd = fields_[f];
        std::uint8_t flag = 0;
        TextToFieldValue(flag, wb_[0] + fd.offset, t, fd.size - 1, fd.letter);
        wb_[0][f] = flag;
      }
    }
  } catch (const std::exception&) {
    CopyRecord(wb_[5], wb_[0]);
    throw EMiniTbDBError(mtmsg::RangeConvert);
  }
  CopyRecord(wb_[0], wb_[which]);
  CopyRecord(wb_[5], wb_[0]);
}

void TmtbDBEng::SetRangeStart(const std::vector<std::string>& texts, int last) { SetLimitValues(texts, last, 1); }
void TmtbDBEng::SetRangeEnd(const std::vector<std::string>& texts, int last) { SetLimitValues(texts, last, 2); }

// Moves the range's start but not cur_: the index's cursor is saved and restored around the
// search. It must run before ApplyRangeEnd, which counts from the p0_ set here.
void TmtbDBEng::ApplyRangeStart() {
  TReadGuard guard(*this);
  int k = CurrentIndex();
  TIndex& ix = indexes_.GetIndex(k);
  ix.SaveCursor(cur_ != -1);
  std::int32_t rec = SearchAt(k, wb_[1]);
  if (rec == -1) {
    first_ = -1;
    InitLimitRecord(wb_[3], k, false);
  } else {
    first_ = rec;
    ReadRecord(wb_[3], rec);
    p0_ = pc_ = ix.AbsolutePosition();
  }
  ix.RestoreCursor();
}

void TmtbDBEng::ApplyRangeEnd() {
  TReadGuard guard(*this);
  int k = CurrentIndex();
  TIndex& ix = indexes_.GetIndex(k);
  ix.SaveCursor(cur_ != -1);
  std::int32_t rec = SearchBefore(k, wb_[2]);
  if (rec == -1) {
    last_ = -1;
    InitLimitRecord(wb_[4], k, true);
    n_ = 0;
  } else {
    last_ = rec;
    ReadRecord(wb_[4], rec);
    // With p0_ at 4 and the last record at position 9, the range holds 9 - 4 + 1 = 6 records.
    // Crossed ends give zero or less, which CheckRangeEmpty turns into 0.
    n_ = ix.AbsolutePosition() - p0_ + 1;
  }
  ix.RestoreCursor();
}

void TmtbDBEng::GoEdge(bool first) {
  TReadGuard guard(*this);
  // Moves to the range's first (or last) record: that side's edge flag is set, the other
  // cleared.
  bool& edge = first ? bof_ : eof_;
  if (edge) return;
  std::int32_t target = first ? first_ : last_;
  // cur_ can equal target when both are -1, so that case still searches. The search by image also
  // puts the index's cursor on the entry, from which GoStep later steps.
  if (cur_ != target || cur_ == -1) {
    cur_ = SearchAt(CurrentIndex(), wb_[first ? 3 : 4]);
    LoadCurrentRecord();
  }
  (first ? eof_ : bof_) = false;
  edge = true;
  pc_ = CursorPos();
}

void TmtbDBEng::GoStep(bool forward) {
  TReadGuard guard(*this);
  if (landedAfter_) {
    // Taking up a writer's changes put the cursor on the record after the one it stood
    // on, which had gone: a step forward has already been made.
    landedAfter_ = false;
    if (forward && cur_ != -1) {
      bof_ = false;
      return;
    }
  }
  // One record on within the range; at the range's end only the edge flag is set.
  bool& edge = forward ? eof_ : bof_;
  if (edge) return;
  (forward ? bof_ : eof_) = false;
  // Arriving at the last record does not set the flag; the next step does. In a range of three,
  // two steps from the first record reach the third, and one more sets eof_ with the cursor still
  // there.
  if (cur_ == (forward ? last_ : first_) || cur_ == -1) {
    edge = true;
    return;
  }
  TIndex& ix = indexes_.Current();
  if (forward) ix.StepNext();
  else ix.StepPrior();
  cur_ = ix.CurrentEntry();
  LoadCurrentRecord();
  pc_ += forward ? 1 : -1;
}

void TmtbDBEng::First() {
  TReadGuard guard(*this);
  if (filterActive_) FilteredEdge(true);
  else GoFirst(), found_ = cur_ != -1;
}
void TmtbDBEng::Last() {
  TReadGuard guard(*this);
  if (filterActive_) FilteredEdge(false);
  else GoLast(), found_ = cur_ != -1;
}
void TmtbDBEng::Next() {
  TReadGuard guard(*this);
  if (filterActive_) {
    FilteredStep(true);
  } else {
    std::int32_t before = cur_;
    GoNext();
    found_ = cur_ != before;
  }
}
void TmtbDBEng::Prior() {
  TReadGuard guard(*this);
  if (filterActive_) {
    FilteredStep(false);
  } else {
    std::int32_t before = cur_;
    GoPrior();
    found_ = cur_ != before;
  }
}

// Counts within the range, from 1: with p0_ = 4 and the cursor at position 6 the result is 3. No
// record gives 0.
std::int32_t TmtbDBEng::GetSequenceNo() {
  TReadGuard guard(*this);
  if (cur_ == -1) return 0;
  pc_ = CursorPos();
  return pc_ - p0_ + 1;
}

// Walks record by record and returns the distance moved, not the number reached. From record 3 of
// 5, asking for 10 stops at 5 and returns 2. Asking for -1 does nothing.
int TmtbDBEng::GotoSequenceNo(std::int32_t n) {
  TReadGuard guard(*this);
  if (n == -1) return 0;
  std::int32_t old = GetSequenceNo();
  std::int32_t d = n - old;
  std::int32_t steps = 0;
  while (d > 0 && !eof_) {
    std::int32_t before = cur_;
    GoNext();
    if (cur_ == before) break;
    ++steps;
    --d;
  }
  while (d < 0 && !bof_) {
    std::int32_t before = cur_;
    GoPrior();
    if (cur_ == before) break;
    --steps;
    ++d;
  }
  SyncCurrent();
  std::int32_t now = GetSequenceNo();
  // With a filter, SyncCurrent may move on to another record, so the step count is compared only
  // without one.
  if (!filterActive_ && cur_ != -1 && now != old + steps) throw EMiniTbDBError(mtmsg::TableOps);
  return now - old;
}

std::int32_t TmtbDBEng::GetRecordCount() {
  TReadGuard guard(*this);
  if (filterActive_) {
    BuildFilterList(false);
    return filter_.Passing();
  }
  return n_;
}

std::int32_t TmtbDBEng::CheckRecord(std::int32_t n) {
  TReadGuard guard(*this);
  try {
    ReadRecordFromFile(scratch_.data(), n);
    return n;
  } catch (const std::exception&) {
    return -1;
  }
}

bool TmtbDBEng::GotoRecord(std::int32_t n) {
  TReadGuard guard(*this);
  try {
    ReadRecordFromFile(wb_[6], n);
    return GotoKeyOf(nullptr);
  } catch (const std::exception&) {
    return false;
  }
}

// Looks for the key of wb_[6] in the current index, refusing keys before the start limit or after
// the last record. With a field list only those fields must agree, otherwise the whole key must. A
// record the filter rejects counts as not found.
bool TmtbDBEng::GotoKeyOf(const std::vector<int>* fields) {
  int k = CurrentIndex();
  if (CompareRecords(k, wb_[6], wb_[1], false) < 0 || CompareRecords(k, wb_[6], wb_[4], false) > 0) return false;
  TIndex& ix = indexes_.GetIndex(k);
  ix.SaveCursor(cur_ != -1);
  std::int32_t rec = SearchAt(k, wb_[6]);
  bool ok = false;
  if (rec != -1) {
    ReadRecordFromFile(scratch_.data(), rec);
    if (fields) ok = MatchFields(*fields, scratch_.data(), IsCaseInsensitive(k), 0, wb_[6]) == 0;
    else ok = CompareRecords(k, scratch_.data(), wb_[6], false) == 0;
    if (ok && filterActive_) {
      std::vector<std::uint8_t> img(scratch_);
      ok = filter_.GetState(rec) == 1 && (!filter_.recordKind || !filter_.recordCallback || filter_.recordCallback(img.data()));
    }
  }
  if (ok) {
    cur_ = rec;
    bof_ = eof_ = false;
    LoadCurrentRecord();
    pc_ = CursorPos();
  } else {
    cur_ = ix.RestoreCursor();
  }
  return ok;
}

// Returns 0 when the fields agree. partial reaches the last field only: with two fields and
// partial = 3, the first is compared with 0 and the second with 3. A descending current index
// reverses the sign of a difference.
int TmtbDBEng::MatchFields(const std::vector<int>& fields, const std::uint8_t* a, bool ci, int partial,
                           const std::uint8_t* b) const {
  bool desc = IsDescending(CurrentIndex());
  for (std::size_t i = 0; i < fields.size(); ++i) {
    int p = (i + 1 == fields.size() && partial > 0) ? partial : 0;
    int c = CompareField(fields[i], a, b, ci, p);
    if (c) return desc ? -c : c;
  }
  return 0;
}

// An index serves when its leading fields are the wanted ones in any order and its case handling
// matches. The fields then come back in key order: {4, 2} against an index on {2, 4, 7} becomes
// {2, 4}. Later indexes are tried first, so index 0 is the last choice.
int TmtbDBEng::FindIndexForFields(std::vector<int>& fields, bool caseSensitive) const {
  for (int i = indexCount_ - 1; i >= 0; --i) {
    const TMTIndexDesc& d = indexDesc_[i];
    if (IsCaseInsensitive(i) == caseSensitive) continue;
    if (d.fieldCount < static_cast<int>(fields.size())) continue;
    std::vector<int> keyOrder(d.fields, d.fields + fields.size());
    std::vector<int> a = fields, b = keyOrder;
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    if (a != b) continue;
    fields = keyOrder;
    return i;
  }
  return -1;
}

bool TmtbDBEng::LocateRecord(const std::vector<int>& fields, std::uint8_t* search, bool move, bool ci,
                             int partial, int index) {
  TReadGuard guard(*this);
  try {
    for (int f : fields) FieldDesc(f);
    if (index < 0) return LocateScan(fields, search, move, ci, partial);
    return LocateByIndex(fields, search, move, ci, partial, index);
  } catch (const std::exception&) {
    return false;
  }
}

bool TmtbDBEng::LocateScan(const std::vector<int>& fields, std::uint8_t* search, bool move, bool ci, int partial) {
  bool bof = bof_, eof = eof_;
  std::int32_t pc = pc_;
  TIndex& ix = indexes_.Current();
  ix.SaveCursor(cur_ != -1);
  bool found = false;
  try {
    First();
    std::int64_t guard = std::int64_t(slotCount_) + 2;
    while (cur_ != -1 && guard-- > 0) {
      if (MatchFields(fields, wb_[0], ci, partial, search) == 0) {
        found = true;
        break;
      }
      Next();
      if (eof_) {
        if (MatchFields(fields, wb_[0], ci, partial, search) == 0 && cur_ != -1) found = true;
        break;
      }
    }
  } catch (...) {
    found = false;
  }
  if (found) CopyRecord(wb_[0], search);
  if (move && found) return true;
  // First and Next have changed the cursor, image, flags and position, so these are put back.
  cur_ = ix.RestoreCursor();
  LoadCurrentRecord();
  bof_ = bof;
  eof_ = eof;
  pc_ = pc;
  return found;
}

// Searches by index x but moves in the current index k. The record found must lie in k's range,
// agree in the fields and pass the filter before the cursor may go to it.
bool TmtbDBEng::LocateByIndex(const std::vector<int>& fields, std::uint8_t* search, bool move, bool ci,
                              int partial, int x) {
  if (cur_ == -1) return false;
  if (x >= indexCount_) return false;
  FillUnsetKeyFlags(search, x, true, fields);
  int k = CurrentIndex();
  TIndex& ix = indexes_.GetIndex(k);
  ix.SaveCursor(true);
  std::int32_t rec = SearchAt(x, search);
  bool accepted = false;
  if (rec != -1) {
    ReadRecord(wb_[6], rec);
    // Index x may order the records differently, so k is searched too: this leaves k's cursor on
    // the record, which later steps start from.
    SearchAt(k, wb_[6]);
    accepted = CompareRecords(k, wb_[6], wb_[3], true) >= 0 && CompareRecords(k, wb_[6], wb_[4], true) <= 0 &&
               MatchFields(fields, wb_[6], ci, partial, search) == 0 && (!filterActive_ || PassesFilter(wb_[6], rec));
  }
  if (accepted) {
    CopyRecord(wb_[6], search);
    if (move) {
      cur_ = rec;
      LoadCurrentRecord();
      bof_ = eof_ = false;
      pc_ = CursorPos();
      return true;
    }
  }
  cur_ = ix.RestoreCursor();
  return accepted;
}

// b and e place the new key against the range's first and last records. In an ascending index with
// first key 10 and start limit 8, a new key 9 becomes the first record, while 5 stays outside and
// the cursor goes to 10, whose position has grown by one.
void TmtbDBEng::AdjustAfterInsert(const std::uint8_t* image, std::int32_t n) {
  int k = CurrentIndex();
  int b = CompareRecords(k, image, wb_[3], true);
  int e = CompareRecords(k, image, wb_[4], true);
  bof_ = eof_ = false;
  if (b < 0 && CompareRecords(k, image, wb_[1], true) >= 0) {
    CopyRecord(image, wb_[3]);
    first_ = n;
    b = 0;
  }
  if (e > 0 && CompareRecords(k, image, wb_[2], true) <= 0) {
    CopyRecord(image, wb_[4]);
    last_ = n;
    e = 0;
  }
  if (cur_ == -1 && CompareRecords(k, wb_[3], wb_[4], true) > 0) {
    bof_ = eof_ = true;
    return;
  }
  if (b < 0) {
    cur_ = SearchAt(k, wb_[3]);
    p0_ = pc_ = CursorPos();
  } else if (e <= 0) {
    // Inserting the key left the index's cursor on it; otherwise it is searched.
    cur_ = indexes_.GetIndex(k).CurrentEntry() == n ? n : SearchAt(k, image);
    pc_ = CursorPos();
    if (n_ <= 0) p0_ = pc_;
    ++n_;
  } else {
    cur_ = SearchAt(k, wb_[4]);
    pc_ = p0_ + n_ - 1;
  }
}

// Expects the entry to be gone from the index already. An end that was removed is searched again
// from its limit, and the cursor goes to the new end.
void TmtbDBEng::AdjustAfterRemove(bool wasFirst, bool wasLast) {
  int k = CurrentIndex();
  if (wasFirst) {
    ApplyRangeStart();
    if (!wasLast) {
      cur_ = first_;
      // The result is not needed: the search puts the index's cursor on cur_, since
      // ApplyRangeStart restored it to where it was.
      SearchAt(k, wb_[3]);
    }
  }
  if (wasLast) {
    ApplyRangeEnd();
    if (!wasFirst) {
      cur_ = last_;
      SearchAt(k, wb_[4]);
    }
  }
  if (wasFirst && wasLast) cur_ = -1;
  bof_ = eof_ = wasFirst && wasLast;
  // ApplyRangeEnd has counted n_ afresh when the last record went; taking one off there as well
  // would count the loss twice.
  if (!wasLast) --n_;
  if (wasFirst && wasLast) CheckRangeEmpty();
  if (cur_ != -1) pc_ = CursorPos();
}

// ---------------------------------------------------------------------------------------
// Filters
void TmtbDBEng::SetFilterCallbacks(TRecordCallback recordCb, TRecordCallback exprCb) {
  filter_.recordCallback = std::move(recordCb);
  filter_.expressionCallback = std::move(exprCb);
}

void TmtbDBEng::SetFilterKinds(bool recordKind, bool exprKind) {
  filter_.recordKind = recordKind;
  filter_.expressionKind = exprKind;
}

void TmtbDBEng::SetFilterActive(bool on) {
  TReadGuard guard(*this);
  if (on == filterActive_) return;
  if (on) {
    if (!filter_.recordCallback && !filter_.expressionCallback) throw EMiniTbDBError(mtmsg::FilterInternal);
    filter_.Reset(slotCount_ + 1);
    filterActive_ = true;
    BuildFilterList(true);
  } else {
    filter_.Clear();
    filterActive_ = false;
    if (cur_ == -1) cur_ = indexes_.Current().RestoreCursor();
    CheckRangeEmpty();
    if (cur_ == -1 && !bof_) GoFirst();
    LoadCurrentRecord();
  }
}

void TmtbDBEng::ClearFilterState(std::int32_t r) {
  if (filter_.GetState(r) == 1) filter_.MoveState(r, -1);
  else filter_.SetState(r, 0);
}

void TmtbDBEng::EvaluateFilterState(std::int32_t r) {
  ReadRecord(scratch_.data(), r);
  std::vector<std::uint8_t> img(scratch_);  // the callbacks may search and reuse scratch_
  filter_.SetRecordState(r, img.data(), cur_ == r);
  if (filter_.Passing() <= 0) SetNoRecord();
}

bool TmtbDBEng::PassesFilter(const std::uint8_t* image, std::int32_t r) {
  if (cur_ == -1) return false;
  if (!filterActive_) return true;
  if (filter_.GetState(r) != 1) return false;
  if (filter_.recordKind && filter_.recordCallback) return filter_.recordCallback(image);
  return true;
}

// Recounts the passing records from first_ to last_. State 0 means not evaluated yet; such
// records, or all of them with evaluateAll, are evaluated here. Records at state 1 are counted
// after asking the record callback, if one is in use. The cursor then returns to its record, or to
// none when nothing passes.
void TmtbDBEng::BuildFilterList(bool evaluateAll) {
  bool bof = bof_, eof = eof_;
  filter_.SetPassing(0);
  TIndex& ix = indexes_.Current();
  ix.SaveCursor(cur_ != -1);
  std::vector<std::uint8_t> img(static_cast<std::size_t>(R_));
  auto finish = [&]() {
    cur_ = ix.RestoreCursor();
    LoadCurrentRecord();
    bof_ = bof;
    eof_ = eof;
    if (filter_.Passing() <= 0) SetNoRecord();
  };
  try {
    bof_ = false;
    GoFirst();
    if (!CheckRangeEmpty() && cur_ != -1) {
      std::int32_t r = cur_;
      std::int64_t guard = std::int64_t(slotCount_) + 1;
      while (true) {
        if (guard-- <= 0) throw Exception(mtmsg::TableCorrupt);
        int st = filter_.GetState(r);
        if (evaluateAll || st == 0) {
          ReadRecord(img.data(), r);
          filter_.SetRecordState(r, img.data(), true);
        } else if (st == 1) {
          if (!filter_.recordKind || !filter_.recordCallback) {
            filter_.AddPassing(1);
          } else {
            ReadRecord(img.data(), r);
            if (filter_.recordCallback(img.data())) filter_.AddPassing(1);
          }
        }
        if (r == last_) break;
        ix.StepNext();
        r = ix.CurrentEntry();
      }
    }
  } catch (...) {
    // A catch block, not a guard: finishing reloads the current record and may fail.
    finish();
    throw;
  }
  finish();
}

bool TmtbDBEng::TestFiltered(std::int32_t r) {
  int st = filter_.GetState(r);
  if (st == 0) throw Exception(mtmsg::TableCorrupt);
  if (st != 1) return false;
  if (filter_.recordKind && filter_.recordCallback) {
    std::vector<std::uint8_t> img(static_cast<std::size_t>(R_));
    ReadRecord(img.data(), r);
    return filter_.recordCallback(img.data());
  }
  return true;
}

// Looks for the next passing record from cur_ towards one end, testing cur_ itself only with
// checkCurrent, and returns -1 when there is none. Unless a record is found and move is set, the
// index's cursor goes back and cur_ stays.
std::int32_t TmtbDBEng::SeekFiltered(bool checkCurrent, bool forward, bool move) {
  std::int64_t bound = slotCount_;
  TIndex& ix = indexes_.Current();
  ix.SaveCursor(cur_ != -1);
  std::int32_t end = forward ? last_ : first_;
  std::int32_t at = cur_;
  bool passed = false;
  if (checkCurrent && at != -1) passed = TestFiltered(at);
  std::int64_t steps = 0;
  while (!passed && at != -1 && at != end) {
    if (forward) ix.StepNext();
    else ix.StepPrior();
    at = ix.CurrentEntry();
    if (++steps > bound) throw Exception(mtmsg::TableCorrupt);
    if (at == -1) break;
    passed = TestFiltered(at);
  }
  std::int32_t result = passed ? at : -1;
  if (move && result != -1) {
    cur_ = result;
    pc_ = CursorPos();
    bof_ = eof_ = false;
    LoadCurrentRecord();
  } else {
    ix.RestoreCursor();
  }
  return result;
}

void TmtbDBEng::FilteredEdge(bool first) {
  // The edge flag of the side moved to stays set whether a record was found or not.
  bool& edge = first ? bof_ : eof_;
  edge = false;
  CheckRangeEmpty();
  if (first) GoFirst();
  else GoLast();
  std::int32_t r = SeekFiltered(true, first, true);
  if (r == -1) SetNoRecord();
  edge = true;
  found_ = r != -1;
}

void TmtbDBEng::FilteredStep(bool forward) {
  if (forward ? eof_ : bof_) {
    found_ = false;
    return;
  }
  // When nothing passes, cur_ stays on the record it had and only the edge flag tells that the end
  // was met.
  std::int32_t r = SeekFiltered(false, forward, true);
  (forward ? bof_ : eof_) = false;
  (forward ? eof_ : bof_) = r == -1;
  found_ = r != -1;
}

// If the current record fails the filter, the nearest passing record after it is taken, then the
// nearest before it, then none.
void TmtbDBEng::SyncCurrent() {
  TReadGuard guard(*this);
  if (cur_ == -1) {
    SetNoRecord();
    return;
  }
  if (filterActive_) {
    ReadRecord(scratch_.data(), cur_);
    std::vector<std::uint8_t> img(scratch_);
    if (!PassesFilter(img.data(), cur_)) {
      std::int32_t r = SeekFiltered(false, true, true);
      if (r == -1) r = SeekFiltered(false, false, true);
      if (r == -1) {
        SetNoRecord();
        FillRecord(wb_[0], 0);
        return;
      }
      bof_ = eof_ = false;
    }
  }
  LoadCurrentRecord();
}
