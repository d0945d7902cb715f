/*
 * Builds a lazily filled tree from a flat code list in table order, where a child's code starts
 * with its parent's code and comes after it. A dictionary or a set of entries goes through
 * SetCodeList, which drops the old nodes and has AddNodes load the first level; deeper levels load
 * when Expand or SelectCode reaches them. Nodes hold decoded text, while level lengths and prefix
 * tests count GBK bytes. Update brackets merge the changes of one operation into a single OnChange
 * call.
 */
#include "controls/codetreemodel.h"

#include <algorithm>
#include <unordered_map>

#include "base/format.h"
#include "base/textcodec.h"
#include "data/codebase.h"
#include "db/dataset.h"
#include "expr/exprlike.h"

namespace {

// Used wherever there is no list, so list_ is never null and can be dereferenced without a check.
const std::shared_ptr<const TCodeList>& EmptyCodeList() {
  static const std::shared_ptr<const TCodeList> empty = std::make_shared<const TCodeList>(std::vector<TCodeEntry>{}, std::vector<int>{});
  return empty;
}

}  // namespace

TCodeTreeModel::TCodeTreeModel() : list_(EmptyCodeList()) {}
TCodeTreeModel::~TCodeTreeModel() = default;

void TCodeTreeModel::Changed() {
  if (updating_ > 0) {
    changed_ = true;
    return;
  }
  if (OnChange) OnChange();
}

// Brackets nest, and only the outermost end calls OnChange. The flag is cleared before the call,
// so changes made by the handler are tracked afresh.
void TCodeTreeModel::EndUpdate() {
  if (--updating_ == 0 && changed_) {
    changed_ = false;
    if (OnChange) OnChange();
  }
}

// Drops selected_ along with the nodes it points into. Nothing is reported here; the callers set
// changed_ inside their bracket.
void TCodeTreeModel::Clear() {
  ++generation_;
  selected_ = nullptr;
  roots_.clear();
  list_ = EmptyCodeList();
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
  std::shared_ptr<const TCodeList> list;
  try {
    list = codeClass->CodeList();
  } catch (const std::exception&) {
    // When the codes cannot be read, an empty list with the level lengths of the definition takes
    // their place, so the dictionary still counts as present and shows its title.
    std::vector<int> levels;
    const TCodeClassDef& def = codeClass->Def();
    for (int i = 0; i < std::min<int>(def.LayerCount, MaxCodeLayers); ++i) levels.push_back(def.Layers[i]);
    list = std::make_shared<const TCodeList>(std::vector<TCodeEntry>{}, std::move(levels));
  }
  SetCodeList(std::move(list), codeClass->Title());
  codeClass_ = codeClass;
}

void TCodeTreeModel::SetEntries(std::vector<TCodeEntry> entries, std::vector<int> levels, std::string title) {
  SetCodeList(std::make_shared<const TCodeList>(std::move(entries), std::move(levels)), std::move(title));
}

void TCodeTreeModel::SetCodeList(std::shared_ptr<const TCodeList> list, std::string title) {
  BeginUpdate();
  Clear();
  list_ = list ? std::move(list) : EmptyCodeList();
  // Title and flag must be set after Clear, which resets both.
  title_ = std::move(title);
  hasDictionary_ = true;
  AddNodes(nullptr);
  changed_ = true;
  EndUpdate();
}

int TCodeTreeModel::FindEntry(const std::string& code) const { return list_->Find(code); }

// Loads one level below parent, or the roots for null. For "11" the scan starts at "1101", skips
// "110101" as too long, adds "1102" and stops at "12", the first code without the prefix. This
// relies on the list keeping each branch together.
void TCodeTreeModel::AddNodes(Node* parent) {
  const TCodeList& list = *list_;
  const std::vector<TCodeEntry>& entries = list.Entries();
  const int count = static_cast<int>(entries.size());
  std::string parentCode;
  int i = 0;
  if (parent) {
    if (parent->Loaded) return;
    parentCode = gbk::Encode(parent->Code);
    const int at = list.FindStored(parentCode);
    if (at < 0) return;
    i = at + 1;
  }
  const std::vector<int>& levels = list.Levels();
  // The last level length decides who gets an expand mark: with lengths 2, 4, 6 the code "1101"
  // may have children and "110101" is a leaf. Without levels every node is a leaf.
  const int last = levels.empty() ? 0 : levels.back();
  auto codeAt = [&](int e) -> const std::string& { return list.StoredCode(static_cast<std::size_t>(e)); };
  std::vector<std::unique_ptr<Node>>& target = parent ? parent->Children : roots_;
  auto add = [&](int e) {
    auto node = std::make_unique<Node>();
    node->Code = entries[static_cast<std::size_t>(e)].Code;
    node->Mean = entries[static_cast<std::size_t>(e)].Mean;
    node->Parent = parent;
    const bool mayHave = static_cast<int>(codeAt(e).size()) < last;
    node->Image = mayHave ? 0 : 1;
    node->HasChildren = mayHave;
    target.push_back(std::move(node));
  };
  bool added = false;
  if (i < count && (!parent || codeAt(i).starts_with(parentCode))) {
    // The first entry found sets the length of its siblings, so the level comes from the data and
    // not from Levels().
    const std::size_t n = codeAt(i).size();
    add(i);
    added = true;
    for (++i; i < count; ++i) {
      const std::string& c = codeAt(i);
      if (parent && !c.starts_with(parentCode)) break;
      if (c.size() == n) add(i);
    }
  }
  if (parent) {
    parent->Loaded = true;
    // The expand mark was only a guess from the code length; with no child found the node becomes
    // a leaf.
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

// An empty code clears the selection yet returns false. A code that is not found also returns
// false but leaves the selection as it was.
bool TCodeTreeModel::SelectCode(const std::string& code) {
  if (!hasDictionary_) return false;
  if (code.empty()) {
    Select(nullptr);
    return false;
  }
  BeginUpdate();
  bool result = false;
  const std::vector<int>& levels = list_->Levels();
  if (FindEntry(code) >= 0 && !levels.empty()) {
    const int length = static_cast<int>(gbk::ByteLength(code));
    const std::string bytes = gbk::Encode(code);
    // Finds how many ancestors the code has: with lengths 2, 4, 6 a code of 4 bytes stops at level
    // 1, so one prefix of 2 bytes is walked first.
    int level = 0;
    while (level < static_cast<int>(levels.size()) - 1 && levels[static_cast<std::size_t>(level)] < length) ++level;
    Node* found = nullptr;
    bool pathOk = true;
    auto findIn = [](const std::vector<std::unique_ptr<Node>>& list, const std::string& c) -> Node* {
      for (const auto& n : list)
        if (n->Code == c) return n.get();
      return nullptr;
    };
    for (int k = 0; k < level; ++k) {
      // The cut is made on encoded bytes because level lengths count those; decoding makes the
      // prefix comparable with Node::Code.
      const std::string prefix = gbk::Decode(bytes.substr(0, static_cast<std::size_t>(levels[static_cast<std::size_t>(k)])));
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
    // Other roots close with all their descendants, while branches already open under the same
    // root stay open.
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
  for (const auto& e : list_->Entries())
    if (e.Mean.find(text) != std::string::npos) return SelectCode(e.Code);
  return false;
}

void TCodeTreeModel::SetCurrentCode(const std::string& value) {
  if (!hasDictionary_) return;
  if (CurrentCode() != value) SelectCodeOrMeaning(value);
  // A match by meaning is dropped again: "天津" selects "12", which differs from the value, so
  // nothing stays selected.
  if (CurrentCode() != value) Select(nullptr);
}

// Searches forward from the current entry without wrapping round. Codes are tried to the end of
// the list before meanings, so a distant code match wins over a nearer meaning.
bool TCodeTreeModel::FindNext(const std::string& text) {
  if (!hasDictionary_ || text.empty()) return false;
  const int current = FindEntry(CurrentCode());
  const std::size_t start = current < 0 ? 0 : static_cast<std::size_t>(current) + 1;
  const std::vector<TCodeEntry>& entries = list_->Entries();
  for (std::size_t i = start; i < entries.size(); ++i)
    if (entries[i].Code.find(text) != std::string::npos) return SelectCode(entries[i].Code);
  for (std::size_t i = start; i < entries.size(); ++i)
    if (entries[i].Mean.find(text) != std::string::npos) return SelectCode(entries[i].Code);
  return false;
}

// Returns indexes into Entries() and leaves nodes and selection alone. The pattern is encoded
// once, to the same form as the stored codes and meanings.
std::vector<int> TCodeTreeModel::Search(const std::string& pattern) const {
  std::vector<int> out;
  const std::vector<std::string>& means = list_->StoredMeans();
  const std::string p = gbk::Encode(pattern);
  for (std::size_t i = 0; i < means.size(); ++i)
    if (StrLikeBytes(list_->StoredCode(i), p) || StrLikeBytes(means[i], p)) out.push_back(static_cast<int>(i));
  return out;
}

std::string MakeCodeSearchPattern(std::string_view text) {
  const std::string t = Trim(text);
  std::string out = "%";
  bool inRun = false;
  for (char c : t) {
    // A run of wildcards and blanks yields one "%", so "a+ *b" becomes "%a%b%". The outer "%"
    // signs are added apart from runs, hence "***" gives "%%%".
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
