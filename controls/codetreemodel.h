#pragma once
// The code tree of one code dictionary, free of any window system: nodes filled level by
// level as they are expanded, selecting a code (expanding the path to it), finding a code
// or meaning, and the whole-dictionary search of the code picker. The tree widget shows
// this model and follows its changes.
//
// The dictionary's codes come from its shared code list (read from the code table once
// for every tree opened on it, again only after the table changed).

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "data/codebase.h"

class TCodeTreeModel {
 public:
  struct Node {
    std::string Code, Mean;
    Node* Parent = nullptr;
    std::vector<std::unique_ptr<Node>> Children;
    bool Loaded = false;       // its children have been read
    bool Open = false;         // shown expanded
    bool HasChildren = false;  // shows an expand mark
    int Image = 0;             // 0 may have children, 1 leaf
    std::string Caption() const { return Code + " " + Mean; }
  };

  TCodeTreeModel();
  ~TCodeTreeModel();
  TCodeTreeModel(const TCodeTreeModel&) = delete;
  TCodeTreeModel& operator=(const TCodeTreeModel&) = delete;

  // Shows a dictionary (or none): the tree is cleared and its first level loaded. A
  // dictionary whose table cannot be read leaves the tree empty.
  void SetCodeClass(TCodeClass* codeClass);
  TCodeClass* CodeClass() const { return codeClass_; }
  // The same over a list of entries in table order and the cumulative level lengths
  // (the dictionary's title is given for CodeClassTitle).
  void SetEntries(std::vector<TCodeEntry> entries, std::vector<int> levels, std::string title = {});
  void SetCodeList(std::shared_ptr<const TCodeList> list, std::string title = {});
  bool HasDictionary() const { return hasDictionary_; }
  const std::string& Title() const { return title_; }
  const std::vector<TCodeEntry>& Entries() const { return list_->Entries(); }
  const std::vector<int>& Levels() const { return list_->Levels(); }
  // The codes shown (shared with the dictionary they came from).
  const std::shared_ptr<const TCodeList>& CodeList() const { return list_; }

  const std::vector<std::unique_ptr<Node>>& Roots() const { return roots_; }
  // Counts the times the nodes were thrown away (a widget's items of older nodes are stale).
  int Generation() const { return generation_; }
  Node* Selected() const { return selected_; }
  void Select(Node* node);

  // Loads the children of a node never expanded, then shows it expanded.
  void Expand(Node* node);
  void Collapse(Node* node, bool recursive);

  // The selected node's code; empty when nothing is selected.
  std::string CurrentCode() const;
  // Selects the code, or a code whose meaning contains the text; only an exact code stays
  // selected.
  void SetCurrentCode(const std::string& value);
  bool SelectCode(const std::string& code);
  bool SelectCodeOrMeaning(const std::string& text);
  // The next entry after the current one whose code, or else whose meaning, contains text.
  bool FindNext(const std::string& text);
  // Entries whose code or meaning matches the LIKE pattern, in table order.
  std::vector<int> Search(const std::string& pattern) const;

  // Called after every change of nodes, expansion or selection (inside an update bracket,
  // once at its end).
  std::function<void()> OnChange;

 private:
  void Clear();
  void AddNodes(Node* parent);
  int FindEntry(const std::string& code) const;
  void BeginUpdate() { ++updating_; }
  void EndUpdate();
  void Changed();

  TCodeClass* codeClass_ = nullptr;
  bool hasDictionary_ = false;
  std::string title_;
  std::shared_ptr<const TCodeList> list_;
  std::vector<std::unique_ptr<Node>> roots_;
  Node* selected_ = nullptr;
  int updating_ = 0;
  int generation_ = 0;
  bool changed_ = false;
};

// The code picker's search pattern of a typed text: blanks cut at both ends; every run of
// blanks, "%", "*" and "+" becomes one "%", "?" becomes "_", and "%" stands at both ends.
std::string MakeCodeSearchPattern(std::string_view text);
