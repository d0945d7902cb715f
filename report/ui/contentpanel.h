#pragma once
// The base of the pages of the cell-content dialog: one panel edits one content kind.
// Content kinds name their panel class (TContent::GetEditPanelClass); the panels register
// under those names, and the dialog makes the panel of a cell's content by that name.

#include <QFrame>
#include <string>
#include <string_view>

class TCell;

namespace gui {

class TContentEditPanel : public QFrame {
 public:
  // Placed on the owner when there is one; no frame, no title of its own.
  explicit TContentEditPanel(QWidget* owner = nullptr);
  TCell* Cell() const { return cell_; }
  // Stores the cell; kinds then fill their controls from its content.
  virtual void SetCell(TCell* cell) { cell_ = cell; }
  // The title of the panel's page.
  virtual QString GetTitle() const = 0;
  // Builds a content from the controls and puts it into the cell (the base does nothing).
  virtual void Apply() {}

  // A control of class W owned by the panel and placed on it (or on parent).
  template <class W>
  W* AddControl() {
    return new W(this);
  }
  template <class W>
  W* AddControlTo(QWidget* parent) {
    return new W(parent);
  }

 private:
  TCell* cell_ = nullptr;
};

using TContentEditPanelFactory = TContentEditPanel* (*)(QWidget* owner);

// Panels by the names content kinds give (compared without regard to ASCII case); a
// name registered again keeps one entry.
void RegisterContentEditPanel(std::string name, TContentEditPanelFactory factory);
// A new panel for the name, or null when none is registered.
TContentEditPanel* CreateContentEditPanel(std::string_view name, QWidget* owner);

}  // namespace gui
