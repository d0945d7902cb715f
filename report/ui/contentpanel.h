#pragma once
// The base of the pages of the cell-content dialog: one panel edits one content kind.
// Content kinds name their panel class (TContent::GetEditPanelClass); the panels register
// under those names in a register of panels, and the dialog makes the panel of a cell's
// content by that name.

#include <QFrame>
#include <string>
#include <string_view>
#include <vector>

class TCell;
class TDialogs;
class TFileEnv;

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

  // The message boxes and the file layer of the panel's dialogs and files (not owned;
  // they outlive the panel), given by whoever makes the panel: the register of panels
  // gives its own to each panel it makes. Asked before they were given, they raise.
  void SetHost(TDialogs& boxes, TFileEnv& files) {
    boxes_ = &boxes;
    files_ = &files;
  }
  TDialogs& Boxes() const;
  TFileEnv& Files() const;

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
  TDialogs* boxes_ = nullptr;
  TFileEnv* files_ = nullptr;
};

using TContentEditPanelFactory = TContentEditPanel* (*)(QWidget* owner);

// The panels a cell-content dialog can make, by the names content kinds give (compared
// without regard to ASCII case). A plain value: whoever hosts the dialog builds one once
// from the register functions of the panels it offers (report/ui's and the report kinds')
// and hands it to each dialog it opens. Each panel made gets the register's message boxes
// and file layer (not owned; they outlive the register).
class TContentEditPanels {
 public:
  TContentEditPanels(TDialogs& boxes, TFileEnv& files) : boxes_(&boxes), files_(&files) {}
  // A name registered again keeps one entry, with the new factory.
  void Register(std::string name, TContentEditPanelFactory factory);
  // A new panel for the name, or null when none is registered.
  TContentEditPanel* Create(std::string_view name, QWidget* owner) const;
  bool Has(std::string_view name) const;
  std::size_t Size() const { return entries_.size(); }

 private:
  struct TEntry {
    std::string Name;
    TContentEditPanelFactory Factory;
  };
  const TEntry* Find(std::string_view name) const;
  TDialogs* boxes_;
  TFileEnv* files_;
  std::vector<TEntry> entries_;
};

}  // namespace gui
