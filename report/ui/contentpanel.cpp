/*
 * Turns a panel name into a new panel and holds the small part the panels share. Create looks the
 * name up, lets the factory build the panel, then hands over the register's message boxes and file
 * layer; Boxes and Files raise until that has happened. Lookups walk the entries in the order of
 * registration.
 */
#include "report/ui/contentpanel.h"

#include <cctype>

#include "base/exception.h"

namespace gui {

TContentEditPanel::TContentEditPanel(QWidget* owner) : QFrame(owner) {
  setFrameShape(QFrame::NoFrame);
  setWindowTitle(QString());
}

TDialogs& TContentEditPanel::Boxes() const {
  if (!boxes_) throw Exception("内容面板没有消息框");
  return *boxes_;
}

TFileEnv& TContentEditPanel::Files() const {
  if (!files_) throw Exception("内容面板没有文件层");
  return *files_;
}

namespace {
// Folds case byte by byte; the cast to unsigned char is needed because tolower is undefined for
// negative values.
bool SameAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}
}  // namespace

const TContentEditPanels::TEntry* TContentEditPanels::Find(std::string_view name) const {
  for (const TEntry& e : entries_)
    if (SameAscii(e.Name, name)) return &e;
  return nullptr;
}

void TContentEditPanels::Register(std::string name, TContentEditPanelFactory factory) {
  for (TEntry& e : entries_)
    if (SameAscii(e.Name, name)) {
      e.Factory = factory;  // registered again: the same panel, not a second entry
      return;
    }
  entries_.push_back(TEntry{std::move(name), factory});
}

TContentEditPanel* TContentEditPanels::Create(std::string_view name, QWidget* owner) const {
  const TEntry* e = Find(name);
  TContentEditPanel* panel = e ? e->Factory(owner) : nullptr;
  if (panel) panel->SetHost(*boxes_, *files_);
  return panel;
}

bool TContentEditPanels::Has(std::string_view name) const { return Find(name) != nullptr; }

}  // namespace gui
