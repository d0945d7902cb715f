#pragma once
// The code tree (one code dictionary, filled level by level as nodes open) and the code
// picker dialog ("代码表") that the code fields open.

#include <QDialog>
#include <QIcon>
#include <QTimer>
#include <QTreeWidget>
#include <string>
#include <unordered_map>

#include "controls/codetreemodel.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTabBar;
class TCodeClass;
class TDialogs;

// The code tree's images, drawn by the program at 16 x 16: 0 ("KXIconPare") a code that
// may have children, a small hierarchy of boxes; 1 ("KXIconLeaf") a last-level code, a
// leaf. Another index gives an empty icon.
QIcon CodeTreeIcon(int index);

class TCodeTree : public QTreeWidget {
 public:
  explicit TCodeTree(QWidget* parent = nullptr);

  void SetCodeClass(TCodeClass* codeClass);
  TCodeClass* CodeClass() const { return model_.CodeClass(); }
  // The shown dictionary's title; setting looks a dictionary up by its code table name.
  std::string CodeClassName() const { return model_.Title(); }
  void SetCodeClassName(const std::string& codeName);
  std::string CurrentCode() const { return model_.CurrentCode(); }
  void SetCurrentCode(const std::string& code) { model_.SetCurrentCode(code); }
  bool SelectCode(const std::string& code) { return model_.SelectCode(code); }
  bool SelectCodeOrMeaning(const std::string& text) { return model_.SelectCodeOrMeaning(text); }
  bool FindNext(const std::string& text) { return model_.FindNext(text); }
  TCodeTreeModel& Model() { return model_; }
  // The item shown for a node (nullptr when its parent is not open).
  QTreeWidgetItem* ItemOf(const TCodeTreeModel::Node* node) const;
  TCodeTreeModel::Node* NodeOf(QTreeWidgetItem* item) const;

 private:
  void Sync();
  void SyncChildren(QTreeWidgetItem* parentItem, const std::vector<std::unique_ptr<TCodeTreeModel::Node>>& nodes);
  TCodeTreeModel model_;
  std::unordered_map<const TCodeTreeModel::Node*, QTreeWidgetItem*> items_;
  bool syncing_ = false;
  int generation_ = -1;
  QIcon images_[2];
};

class TGetCodeDlg : public QDialog {
 public:
  // The refusal of an unknown text is shown through boxes (not owned).
  explicit TGetCodeDlg(TDialogs& boxes, QWidget* parent = nullptr);

  void SetCodeClass(TCodeClass* codeClass);
  // Tests and the benchmark give the dictionary as entries.
  void SetEntries(std::vector<TCodeEntry> entries, std::vector<int> levels, const std::string& title);
  void SetCode(const std::string& code);
  std::string GetCode() const { return tree_->CurrentCode(); }
  bool SelectedHasChildren() const;

  // The commands.
  void Search();
  void FindNext();
  void ClearCode();
  // Runs the delayed selection of the typed text at once.
  void TimerElapsed();
  void ResultDoubleClicked(int row);
  void TreeDoubleClicked();

  TCodeTree& CodeTree1() { return *tree_; }
  QLineEdit& Edit1() { return *edit_; }
  QListWidget& ListBox_Mean() { return *means_; }
  QTabBar& TabControl1() { return *tabs_; }
  QLabel& CodeNameLabel() { return *title_; }
  QTimer& Timer1() { return timer_; }
  QPushButton& BitBtn_Search() { return *search_; }
  const std::vector<std::string>& ResultCodes() const { return codes_; }

  // OK (and Enter): a typed text that names no code and no meaning is refused with a
  // message, and the dialog stays open with the text selected.
  void accept() override;

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  void ShowTree();
  void TextChanged();
  TDialogs& boxes_;
  TCodeTree* tree_;
  QLabel* title_;
  QLineEdit* edit_;
  QPushButton* search_;
  QTabBar* tabs_;
  QListWidget* means_;
  std::vector<std::string> codes_;  // the codes of the search results
  QTimer timer_;
  bool treeWriting_ = false;
  // The text of Edit1 found a code or a meaning (or was written from the tree).
  bool matched_ = true;
};

// The refusal of a search text that matches nothing.
std::string CodeNotFoundMessage(const std::string& text);
