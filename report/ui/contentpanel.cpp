#include "report/ui/contentpanel.h"

#include <cctype>

namespace gui {

TContentEditPanel::TContentEditPanel(QWidget* owner) : QFrame(owner) {
  setFrameShape(QFrame::NoFrame);
  setWindowTitle(QString());
}

namespace {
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
  return e ? e->Factory(owner) : nullptr;
}

bool TContentEditPanels::Has(std::string_view name) const { return Find(name) != nullptr; }

}  // namespace gui
