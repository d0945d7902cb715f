#pragma once
// The master-detail tree: one tree item per node of a database tree (TClientDS), whole
// tree expanded, the user picking a node. Items show the nodes' alias names; every item
// has the shared "MDTreeIcon" icon unless the view is given other icons.
//
// The nodes have no removal notice: whoever frees a node that a view shows tells the view
// (ClientDSRemoved) before it goes.

#include <QIcon>
#include <QTreeWidget>
#include <functional>

class TClientDS;

// The icon "MDTreeIcon", drawn by this program.
QIcon MDTreeIcon();

class TMDTreeView : public QTreeWidget {
 public:
  explicit TMDTreeView(QWidget* parent = nullptr);

  TClientDS* ClientDS() const { return root_; }
  // Shows the tree under node (nullptr empties the view), selects the first item and
  // fires the click; the node already shown changes nothing.
  void SetClientDS(TClientDS* node);
  TClientDS* GetSelectedClientDS() const;
  // Selects the first item of node (clears the selection when none has it), then fires
  // the click.
  void SelectClientDS(TClientDS* node);
  // A node is about to be freed: the view empties when it is its root.
  void ClientDSRemoved(TClientDS* node);
  bool ReadOnly = true;

  // The click (also fired by SetClientDS and SelectClientDS), then the node change.
  std::function<void()> OnClick;
  std::function<void(TClientDS* node)> OnNodeChange;
  // The node of an item.
  static TClientDS* NodeOf(const QTreeWidgetItem* item);

 protected:
  void mouseReleaseEvent(QMouseEvent* e) override;

 private:
  void Click();
  void AddNode(QTreeWidgetItem* parent, TClientDS* node);
  TClientDS* root_ = nullptr;
};
