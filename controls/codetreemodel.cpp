#include "controls/codetreemodel.h"

#include <algorithm>
#include <unordered_map>

#include "base/format.h"
#include "base/textcodec.h"
#include "data/codebase.h"
#include "db/dataset.h"
#include "expr/exprlike.h"

// Codes as stored (GBK): levels count their bytes.
struct TCodeTreeModel::Index {
  std::vector<std::string> codes;
  std::vector<std::string> means;  // GBK, for the LIKE search (made by the first search)
  std::unordered_map<std::string, int> byCode;
};

TCodeTreeModel::TCodeTreeModel() : index_(std::make_unique<Index>()) {}
TCodeTreeModel::~TCodeTreeModel() = default;

void TCodeTreeModel::Changed() {
  if (updating_ > 0) {
    changed_ = true;
    return;
  }
  if (OnChange) OnChange();
}

void TCodeTreeModel::EndUpdate() {
  if (--updating_ == 0 && changed_) {
    changed_ = false;
    if (OnChange) OnChange();
  }
}

void TCodeTreeModel::Clear() {
  ++generation_;
  selected_ = nullptr;
  roots_.clear();
  entries_.clear();
  levels_.clear();
  index_ = std::make_unique<Index>();
  hasDictionary_ = false;
  title_.clear();
}

void TCodeTreeModel::SetCodeClass(TCodeClass* codeClass) {
  if (codeClass == codeClass_ && (codeClass == nullptr || hasDictionary_)) return;
  codeClass_ = codeClass;
  if (!codeClass) {
    BeginUpdate();
    Clear();
    changed_ = true;
    EndUpdate();
    return;
  }
  std::vector<TCodeEntry> entries;
  std::vector<int> levels;
  const TCodeClassDef& def = codeClass->Def();
  for (int i = 0; i < std::min<int>(def.LayerCount, MaxCodeLayers); ++i) levels.push_back(def.Layers[i]);
  try {
    TDataSet* table = codeClass->GetCodeDataSet();
    if (table && table->Active()) {
      TField* code = table->FieldByName("Code");
      TField* mean = table->FieldByName("CodeMean");
      const TBookmark mark = table->GetBookmark();
      table->DisableControls();
      try {
        entries.reserve(static_cast<std::size_t>(std::max(table->RecordCount(), 0)));
        for (table->First(); !table->Eof(); table->Next()) entries.push_back({code->AsString(), mean->AsString()});
        if (!mark.empty() && table->BookmarkValid(mark)) table->GotoBookmark(mark);
      } catch (...) {
        table->EnableControls();
        throw;
      }
      table->EnableControls();
    }
  } catch (const std::exception&) {
    entries.clear();
  }
  SetEntries(std::move(entries), std::move(levels), codeClass->Title());
  codeClass_ = codeClass;
}

void TCodeTreeModel::SetEntries(std::vector<TCodeEntry> entries, std::vector<int> levels, std::string title) {
  BeginUpdate();
  Clear();
  entries_ = std::move(entries);
  levels_ = std::move(levels);
  title_ = std::move(title);
  hasDictionary_ = true;
  index_->codes.reserve(entries_.size());
  index_->byCode.reserve(entries_.size());
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const std::string& code = entries_[i].Code;
    const bool ascii = std::all_of(code.begin(), code.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    index_->codes.push_back(ascii ? code : gbk::Encode(code));
    index_->byCode.emplace(index_->codes.back(), static_cast<int>(i));  // the first of equal codes
  }
  AddNodes(nullptr);
  changed_ = true;
  EndUpdate();
}

int TCodeTreeModel::FindEntry(const std::string& code) const {
  const auto it = index_->byCode.find(gbk::Encode(code));
  return it == index_->byCode.end() ? -1 : it->second;
}

void TCodeTreeModel::AddNodes(Node* parent) {
  const int count = static_cast<int>(entries_.size());
  const std::vector<std::string>& codes = index_->codes;
  std::string parentCode;
  int i = 0;
  if (parent) {
    if (parent->Loaded) return;
    parentCode = gbk::Encode(parent->Code);
    const auto it = index_->byCode.find(parentCode);
    if (it == index_->byCode.end()) return;
    i = it->second + 1;
  }
  const int last = levels_.empty() ? 0 : levels_.back();
  std::vector<std::unique_ptr<Node>>& target = parent ? parent->Children : roots_;
  auto add = [&](int e) {
    auto node = std::make_unique<Node>();
    node->Code = entries_[static_cast<std::size_t>(e)].Code;
    node->Mean = entries_[static_cast<std::size_t>(e)].Mean;
    node->Parent = parent;
    const bool mayHave = static_cast<int>(codes[static_cast<std::size_t>(e)].size()) < last;
    node->Image = mayHave ? 0 : 1;
    node->HasChildren = mayHave;
    target.push_back(std::move(node));
  };
  bool added = false;
  if (i < count && (!parent || codes[static_cast<std::size_t>(i)].starts_with(parentCode))) {
    const std::size_t n = codes[static_cast<std::size_t>(i)].size();
    add(i);
    added = true;
    for (++i; i < count; ++i) {
      const std::string& c = codes[static_cast<std::size_t>(i)];
      if (parent && !c.starts_with(parentCode)) break;
      if (c.size() == n) add(i);
    }
  }
  if (parent) {
    parent->Loaded = true;
    if (!added) {
      parent->Image = 1;
      parent->HasChildren = false;
    }
    parent->Open = true;
  }
  Changed();
}

void TCodeTreeModel::Expand(Node* node) {
  if (!node) return;
  BeginUpdate();
  if (!node->Loaded) AddNodes(node);
  node->Open = true;
  changed_ = true;
  EndUpdate();
}

void TCodeTreeModel::Collapse(Node* node, bool recursive) {
  if (!node) return;
  node->Open = false;
  if (recursive)
    for (auto& c : node->Children) Collapse(c.get(), true);
  Changed();
}

void TCodeTreeModel::Select(Node* node) {
  selected_ = node;
  // The selected node is made visible.
  for (Node* p = node ? node->Parent : nullptr; p; p = p->Parent) p->Open = true;
  Changed();
}

std::string TCodeTreeModel::CurrentCode() const { return selected_ ? selected_->Code : std::string(); }

bool TCodeTreeModel::SelectCode(const std::string& code) {
  if (!hasDictionary_) return false;
  if (code.empty()) {
    Select(nullptr);
    return false;
  }
  BeginUpdate();
  bool result = false;
  if (FindEntry(code) >= 0 && !levels_.empty()) {
    const int length = static_cast<int>(gbk::ByteLength(code));
    const std::string bytes = gbk::Encode(code);
    int level = 0;
    while (level < static_cast<int>(levels_.size()) - 1 && levels_[static_cast<std::size_t>(level)] < length) ++level;
    Node* found = nullptr;
    bool pathOk = true;
    auto findIn = [](const std::vector<std::unique_ptr<Node>>& list, const std::string& c) -> Node* {
      for (const auto& n : list)
        if (n->Code == c) return n.get();
      return nullptr;
    };
    for (int k = 0; k < level; ++k) {
      const std::string prefix = gbk::Decode(bytes.substr(0, static_cast<std::size_t>(levels_[static_cast<std::size_t>(k)])));
      Node* n = findIn(found ? found->Children : roots_, prefix);
      if (!n) {
        pathOk = false;
        break;
      }
      if (!n->Loaded) AddNodes(n);
      found = n;
    }
    if (pathOk) {
      if (Node* n = findIn(found ? found->Children : roots_, code)) {
        Select(n);
        result = true;
      }
    }
  }
  if (selected_ && selected_->Code == code) {
    Node* root = selected_;
    while (root->Parent) root = root->Parent;
    for (auto& r : roots_)
      if (r.get() != root) Collapse(r.get(), true);
    if (selected_->HasChildren) Expand(selected_);
  }
  changed_ = true;
  EndUpdate();
  return result;
}

bool TCodeTreeModel::SelectCodeOrMeaning(const std::string& text) {
  if (SelectCode(text)) return true;
  if (text.empty()) return false;
  for (const auto& e : entries_)
    if (e.Mean.find(text) != std::string::npos) return SelectCode(e.Code);
  return false;
}

void TCodeTreeModel::SetCurrentCode(const std::string& value) {
  if (!hasDictionary_) return;
  if (CurrentCode() != value) SelectCodeOrMeaning(value);
  if (CurrentCode() != value) Select(nullptr);
}

bool TCodeTreeModel::FindNext(const std::string& text) {
  if (!hasDictionary_ || text.empty()) return false;
  const int current = FindEntry(CurrentCode());
  const std::size_t start = current < 0 ? 0 : static_cast<std::size_t>(current) + 1;
  for (std::size_t i = start; i < entries_.size(); ++i)
    if (entries_[i].Code.find(text) != std::string::npos) return SelectCode(entries_[i].Code);
  for (std::size_t i = start; i < entries_.size(); ++i)
    if (entries_[i].Mean.find(text) != std::string::npos) return SelectCode(entries_[i].Code);
  return false;
}

std::vector<int> TCodeTreeModel::Search(const std::string& pattern) const {
  std::vector<int> out;
  if (index_->means.size() != entries_.size()) {
    // The meanings' stored form is made at the first search.
    index_->means.clear();
    index_->means.reserve(entries_.size());
    for (const auto& e : entries_) index_->means.push_back(gbk::Encode(e.Mean));
  }
  const std::string p = gbk::Encode(pattern);
  for (std::size_t i = 0; i < entries_.size(); ++i)
    if (StrLikeBytes(index_->codes[i], p) || StrLikeBytes(index_->means[i], p)) out.push_back(static_cast<int>(i));
  return out;
}

std::string MakeCodeSearchPattern(std::string_view text) {
  const std::string t = Trim(text);
  std::string out = "%";
  bool inRun = false;
  for (char c : t) {
    if (c == ' ' || c == '%' || c == '*' || c == '+') {
      if (!inRun) out += '%';
      inRun = true;
      continue;
    }
    inRun = false;
    out += c == '?' ? '_' : c;
  }
  out += '%';
  return out;
}
