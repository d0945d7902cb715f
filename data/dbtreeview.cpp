// View information of tree nodes, fixed filters and tree bookmarks.

#include <string>

#include "base/textcodec.h"
#include "data/dbtree.h"
#include "db/clientdataset.h"
#include "db/dsengine.h"
#include "data/supplier.h"
#include "data/supplierrequests.h"

// ============================================================================ fixed filters

void QuoteFilterText(const std::string& text, std::string& result) {
  result.clear();
  bool inControl = false;  // the previous character was a control character
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c > 31) {
      if (inControl) result += '\'';
      inControl = false;
      if (c == '\'') result += '\'';
      result += static_cast<char>(c);
    } else {
      if (!inControl) result += '\'';
      inControl = true;
      result += '#';
      result += std::to_string(c);
    }
  }
  if (inControl) result += '\'';
}

void UnquoteFilterText(const std::string& text, std::string& result) {
  enum { kText, kAfterQuote, kCode, kNumber } state = kText;
  result.clear();
  unsigned number = 0;
  for (const char ch : text) {
    switch (state) {
      case kText:
        if (ch == '\'') state = kAfterQuote;
        else result += ch;
        break;
      case kAfterQuote:
        if (ch == '\'') {
          result += '\'';
          state = kText;
        } else if (ch == '#') {
          state = kCode;
        } else {
          return;
        }
        break;
      case kCode:
        if (ch < '0' || ch > '9') return;
        number = static_cast<unsigned>(ch - '0');
        state = kNumber;
        break;
      case kNumber:
        if (ch >= '0' && ch <= '9') {
          number = (number * 10 + static_cast<unsigned>(ch - '0')) % 256;
        } else if (ch == '\'') {
          result += static_cast<char>(number);
          state = kText;
        } else if (ch == '#') {
          result += static_cast<char>(number);
          state = kCode;
        } else {
          return;
        }
        break;
    }
  }
  if (state == kNumber) result += static_cast<char>(number);
}

std::string QuoteFilterText(const std::string& text) {
  std::string r;
  QuoteFilterText(text, r);
  return r;
}

std::string UnquoteFilterText(const std::string& text) {
  std::string r;
  UnquoteFilterText(text, r);
  return r;
}

void EncodeFixedFilter(const std::string& name, const std::string& expression, std::string& text) {
  // The name ends at the first "___" when read back: a name holding one, or ending in "_",
  // would come back as another name.
  if (name.find("___") != std::string::npos || (!name.empty() && name.back() == '_'))
    throw EClientDBError("固定过滤器名称 " + name + " 不能含有 ___ 或以 _ 结尾");
  text = name + "___" + QuoteFilterText(expression);
}

std::string EncodeFixedFilter(const std::string& name, const std::string& expression) {
  std::string t;
  EncodeFixedFilter(name, expression, t);
  return t;
}

void DecodeFixedFilter(const std::string& text, TFixedFilter& filter) {
  const std::size_t sep = text.find("___");
  // Lengths are those of the stored (GBK) text.
  if (gbk::ByteLength(text) < 7 || sep == std::string::npos) throw EClientDBError("非法的固定过滤字符串");
  filter.FilterName = text.substr(0, sep);
  UnquoteFilterText(text.substr(sep + 3), filter.Expression);
}

// ============================================================================ view information

TClientDSViewInfo::TClientDSViewInfo(TClientDS* node) : node_(node) {}

void TClientDSViewInfo::SetNode(TClientDS* node) {
  node_ = node;
  ReloadEditIDs();
}

namespace {

// The IDENTIFY of every card-edit layout stored for the table (request 200), appended. (The
// card-edit area of the controls reads them the same way; the data layer cannot call it.)
void EditLayoutIdentifiers(TBaseSupplyer& supplier, const std::string& tableName, std::vector<std::string>& ids) {
  std::unique_ptr<TDataSet> rows = supplier.OpenSystemData(rqEditForms, tableName, "");
  if (!rows || !rows->Active()) return;
  for (rows->First(); !rows->Eof(); rows->Next()) ids.push_back(rows->FieldByName("IDENTIFY")->AsString());
}

}  // namespace

void TClientDSViewInfo::ReloadEditIDs() {
  EditIDs.clear();
  // Without a table name the request would list every table's layouts.
  if (node_ && !node_->DataSetName().empty()) EditLayoutIdentifiers(node_->Supplier(), node_->DataSetName(), EditIDs);
}

void TClientDSViewInfo::GetPublicFilter(int i, TFixedFilter& filter) const {
  DecodeFixedFilter(PublicFilters.at(static_cast<std::size_t>(i)), filter);
}

void TClientDSViewInfo::GetLocalFilter(int i, TFixedFilter& filter) const {
  DecodeFixedFilter(LocalFilters.at(static_cast<std::size_t>(i)), filter);
}

void TClientDSViewInfo::AddLocalFilter(const std::string& name, const std::string& expression) {
  LocalFilters.push_back(EncodeFixedFilter(name, expression));
}

TClientDSViewInfo& TClientDS::GetViewInfo() {
  if (!viewInfo_) {
    viewInfo_ = std::make_unique<TClientDSViewInfo>(this);
    LoadPublicFilters();
    try {
      viewInfo_->SetNode(this);
    } catch (...) {
      // The layouts are a convenience of the grid: a node whose layouts cannot be read
      // still has its view information.
      viewInfo_->EditIDs.clear();
    }
  }
  return *viewInfo_;
}

void TClientDS::LoadPublicFilters() {
  // The view information is made on first use and reads the lines then.
  if (!viewInfo_) return;
  std::vector<std::string>& lines = viewInfo_->PublicFilters;
  lines.clear();
  const std::string& text = node_.FixedFilters;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    std::string line = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(std::move(line));
    if (end == std::string::npos) break;
    pos = end + 1;
  }
}

const std::vector<std::string>& TClientDS::GetPublicFilters() { return GetViewInfo().PublicFilters; }

// ============================================================================ tree bookmarks

namespace {

void AppendBookmarks(TClientDS* node, TClientDSBookmark& bookmark) {
  TDataSet* ds = node->GetDataSet();
  bookmark.push_back(ds && ds->Active() ? ds->GetBookmark() : TBookmark());
  for (int i = 0; i < node->GetChildCount(); ++i) AppendBookmarks(node->GetChild(i), bookmark);
}

void GotoBookmarks(TClientDS* node, const TClientDSBookmark& bookmark, std::size_t& next) {
  if (next >= bookmark.size()) return;
  const TBookmark& bm = bookmark[next++];
  TDataSet* ds = node->GetDataSet();
  if (ds && !bm.empty()) {
    // A record deleted since the bookmark was taken, or a bookmark of another shape, is
    // refused with the dataset layer's error before the dataset reads it.
    if (auto* cds = dynamic_cast<TKXCustomClientDataSet*>(ds); cds && !cds->BookmarkValid(bm))
      throw EDBClient(dsengine::DBERR_RECNOTFOUND, cds->ClassName() + " " + dsengine::StatusText(dsengine::DBERR_RECNOTFOUND));
    ds->GotoBookmark(bm);
  }
  for (int i = 0; i < node->GetChildCount(); ++i) GotoBookmarks(node->GetChild(i), bookmark, next);
}

}  // namespace

void GetDSTreeBookmark(TClientDS* node, TClientDSBookmark& bookmark) {
  bookmark.clear();
  if (node) AppendBookmarks(node, bookmark);
}

void GotoDSTreeBookmark(TClientDS* node, const TClientDSBookmark& bookmark) {
  std::size_t next = 0;
  if (node) GotoBookmarks(node, bookmark, next);
}

TClientDSBookmarks::~TClientDSBookmarks() { Clear(); }

void TClientDSBookmarks::SetClientDS(TClientDS* node) {
  if (node == clientDS_) return;
  Clear();
  clientDS_ = node;
}

int TClientDSBookmarks::Add() {
  if (!clientDS_) return -1;
  TClientDSBookmarkRec rec;
  GetDSTreeBookmark(clientDS_, rec.Bookmark);
  entries_.push_back(std::move(rec));
  return GetCount() - 1;
}

void TClientDSBookmarks::CheckIndex(int i) const {
  if (i < 0 || i >= GetCount()) throw EClientDBError("下标" + std::to_string(i) + "超界");
}

void TClientDSBookmarks::GetBookmark(int i, TClientDSBookmark& bookmark) const {
  CheckIndex(i);
  bookmark = entries_[static_cast<std::size_t>(i)].Bookmark;
}

TBookmarkObject* TClientDSBookmarks::GetObject(int i) const {
  CheckIndex(i);
  return entries_[static_cast<std::size_t>(i)].Data;
}

void TClientDSBookmarks::SetObject(int i, TBookmarkObject* object) {
  CheckIndex(i);
  TBookmarkObject*& slot = entries_[static_cast<std::size_t>(i)].Data;
  if (slot != object) delete slot;
  slot = object;
}

void TClientDSBookmarks::Clear() {
  if (OwnsObjects)
    for (auto& e : entries_) {
      delete e.Data;
      e.Data = nullptr;
    }
  entries_.clear();
}
