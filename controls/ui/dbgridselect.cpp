// The set of selected rows: bookmarks in the dataset's bookmark order, each with the key
// values of its record.
#include <algorithm>

#include "controls/cdsgridcore.h"
#include "controls/ui/dbgrid.h"
#include "db/clientdataset.h"

TDataSet* TKXBookmarkList::DataSet() const { return grid_.DataLink().DataSet(); }

TBookmark TKXBookmarkList::CurrentRow() const {
  TDataSet* ds = DataSet();
  if (!ds || !ds->Active()) throw EDatabaseError(dbgrid::kMsgClosedDataSet);
  return ds->Bookmark();
}

// Reduced to -1, 0 or 1, because MoveByWithSelection compares the result with its step. Without a
// dataset the bookmarks' own order serves.
int TKXBookmarkList::Compare(const TBookmark& a, const TBookmark& b) const {
  TDataSet* ds = DataSet();
  if (!ds) return a < b ? -1 : (b < a ? 1 : 0);
  const int c = ds->CompareBookmarks(a, b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Binary search; on a miss, index is where the bookmark belongs. Among entries ordered 10, 20, 30,
// a search for 25 looks at 20, then 30, and gives index 2. The last answer is kept, which holds
// only while items_ is unchanged.
bool TKXBookmarkList::Find(const TBookmark& bookmark, int& index) const {
  if (cacheIndex_ >= 0 && bookmark == cacheBookmark_) {
    index = cacheIndex_;
    return cacheFound_;
  }
  int lo = 0, hi = Count() - 1;
  bool found = false;
  while (lo <= hi) {
    const int mid = (lo + hi) / 2;
    const int c = Compare(items_[static_cast<std::size_t>(mid)].bookmark, bookmark);
    if (c < 0) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
      if (c == 0) {
        // With hi already at mid - 1 this ends the loop and leaves the match in lo.
        lo = mid;
        found = true;
      }
    }
  }
  index = lo;
  cacheBookmark_ = bookmark;
  cacheIndex_ = lo;
  cacheFound_ = found;
  return found;
}

int TKXBookmarkList::IndexOf(const TBookmark& bookmark) const {
  int index = -1;
  return Find(bookmark, index) ? index : -1;
}

bool TKXBookmarkList::CurrentRowSelected() const {
  const TBookmark bm = CurrentRow();
  int index = 0;
  return !bm.empty() && Find(bm, index);
}

std::string TKXBookmarkList::KeyFieldsOf(TDataSet& ds) const { return cdsgrid::KeyFieldsOf(ds); }

void TKXBookmarkList::SetCurrentRowSelected(bool value) {
  // The selection is frozen while only the selected rows are shown.
  if (grid_.IsShowSelectedOnly()) return;
  const TBookmark bm = CurrentRow();
  if (bm.empty()) return;
  int index = 0;
  if (Find(bm, index) == value) return;
  if (value) {
    TDataSet& ds = *DataSet();
    Entry e;
    e.bookmark = bm;
    const std::string names = KeyFieldNames ? KeyFieldNames(ds) : KeyFieldsOf(ds);
    e.key.Value = names.empty() ? Variant::Null() : ds.FieldValues(names);
    // Inserting at the index from Find keeps the order that the binary search depends on.
    items_.insert(items_.begin() + index, std::move(e));
  } else {
    items_.erase(items_.begin() + index);
  }
  Changed();
  grid_.update();
}

void TKXBookmarkList::Clear() {
  if (grid_.IsShowSelectedOnly() || items_.empty()) return;
  Reset();
}

void TKXBookmarkList::Reset() {
  items_.clear();
  Changed();
  grid_.update();
}

void TKXBookmarkList::Delete() {
  if (grid_.IsShowSelectedOnly()) return;
  TDataSet* ds = DataSet();
  if (!ds || items_.empty()) return;
  ds->DisableControls();
  // Switches the controls back on even when a deletion throws.
  struct Restore {
    TKXBookmarkList& list;
    TDataSet& ds;
    ~Restore() {
      ds.EnableControls();
      list.Changed();
      list.grid_.update();
    }
  } restore{*this, *ds};
  // An entry goes only once its record is gone: a record whose deletion fails stays
  // selected, with every entry not yet reached.
  for (int i = Count() - 1; i >= 0; --i) {
    ds->GotoBookmark(items_[static_cast<std::size_t>(i)].bookmark);
    ds->Delete();
    items_.erase(items_.begin() + i);
    Changed();
  }
}

bool TKXBookmarkList::Refresh() {
  TDataSet* ds = DataSet();
  if (!ds || !ds->Active()) return false;
  // Settles an edit in progress first, so the bookmarks are tested against a dataset at rest.
  ds->CheckBrowseMode();
  bool dropped = false;
  for (int i = Count() - 1; i >= 0; --i) {
    if (!ds->BookmarkValid(items_[static_cast<std::size_t>(i)].bookmark)) {
      items_.erase(items_.begin() + i);
      dropped = true;
    }
  }
  // Brings the cursor back to the current record after the bookmark tests.
  ds->UpdateCursorPos();
  if (dropped) {
    Changed();
    grid_.update();
  }
  return dropped;
}

// Gives the first entry with an equal key, or -1.
int TKXBookmarkList::IndexOfKey(const Variant& value) const {
  for (std::size_t i = 0; i < items_.size(); ++i)
    if (VariantsEqual(items_[i].key.Value, value)) return static_cast<int>(i);
  return -1;
}
