#pragma once
// The grid over a node of a database tree with a tool bar on its left that offers the
// operation menu's commands as buttons and drop-down lists, the insert and delete
// buttons, and in card mode the button back to the cells and record navigation.
//
//   TNewClientDSGrid grid(palette, gridDialogs, boxes);
//   grid.SetClientDS(node);          // the tool bar follows the menu from now on
//
// The tool bar has 29 positions (Position(i)); in grid mode each shows while the menu item
// it stands for would show, in card mode only the card buttons show. The bar shows in grid
// mode with operation option 0 and in card mode with option 1. Its colour is the colour
// scheme's "工具栏背景色". The grid keeps the state-change handler (OnStateChange) for
// itself.

#include <QPointer>
#include <QToolBar>
#include <array>
#include <functional>
#include <string>

#include "controls/ui/clientdsgrid.h"
#include "controls/ui/newclientdsgridimages.h"

class QAction;
class QMenu;

namespace gui {

class TNewClientDSGrid : public TClientDSGrid {
 public:
  static constexpr int kPositionCount = 29;
  enum class TPositionKind { Button, Submenu, Separator };
  struct TPositionInfo {
    TPositionKind Kind;
    const char* Caption;  // also the hint; empty for separators
    // The operation menu's item the position stands for (its click triggers it and, in grid
    // mode, it shows with it); empty where the position has its own rule.
    const char* Follows;
    int GridImage;  // index into the grid images (-1 none)
    int CardImage;  // index into the card images (-1 none)
  };
  static const std::array<TPositionInfo, kPositionCount>& Positions();

  TNewClientDSGrid(TColorPalette& palette, TGridDialogs& dialogs, TDialogs& boxes, QWidget* parent = nullptr);
  ~TNewClientDSGrid() override;

  // The position's item on the tool bar (a separator's too).
  QAction* Position(int index) const;
  // The drop-down list of a submenu position (nullptr for the others).
  QMenu* Submenu(int index) const;
  QToolBar& Toolbar() const { return *toolbar_; }
  QWidget& Dock() const { return *dock_; }
  const TBarDsgridImages& Images() const { return images_; }
  // Whether the bar shows the card images now.
  bool CardImagesShown() const { return cardImages_; }

  // Creates the 29 positions (once, from the constructor).
  void BuildToolbar();
  // Follows the grid's state: which bar shows, which positions show, which images.
  void UpdateToolbar();
  // Enables insert, delete and the record buttons as the data allows.
  void UpdateNavigation();
  // The insert, delete and record buttons by caption.
  void NavigateClick(const std::string& caption);
  // Refills a submenu position's list from the operation menu.
  void ShowSubmenu(int index);
  // Which fields stay at the left (a dialog over the node's fields).
  void EditLockedFields();

  // Marks the grid the current one of its panel.
  bool IsCurrentGrid() const { return current_; }
  void SetIsCurrentGrid(bool value) { current_ = value; }

  // Asks whether to delete the current record; by default an OK/Cancel box.
  std::function<bool(const std::string& text)> ConfirmDelete;

  int GetReservedTop() override;
  int GetReservedLeft() override;
  void ApplyColorPalette() override;
  void Scroll(int distance) override;
  void LinkActive(bool active) override;

 protected:
  void resizeEvent(QResizeEvent* e) override;

 private:
  void StateChanged();
  void ApplyImages();
  void Relayout();
  void PlaceDock();
  bool MenuItemVisible(const char* name) const;
  bool MenuItemChecked(const char* name) const;
  void TriggerMenuItem(const char* name);
  void CopyItems(QMenu* from, QMenu* to, bool onlyVisible, bool withChecks, bool nested);

  QPointer<QWidget> dock_;
  QPointer<QToolBar> toolbar_;
  TBarDsgridImages images_;
  std::array<QAction*, kPositionCount> positions_{};
  std::array<QMenu*, kPositionCount> submenus_{};
  bool lastCard_ = true;
  bool firstUpdate_ = true;
  bool cardImages_ = false;
  bool current_ = false;
  int reservedLeft_ = 0;
};

}  // namespace gui
