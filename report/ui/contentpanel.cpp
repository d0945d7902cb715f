#include "report/ui/contentpanel.h"

#include <cctype>
#include <vector>

namespace gui {

TContentEditPanel::TContentEditPanel(QWidget* owner) : QFrame(owner) {
  setFrameShape(QFrame::NoFrame);
  setWindowTitle(QString());
}

namespace {
struct PanelEntry {
  std::string name;
  TContentEditPanelFactory factory;
};

std::vector<PanelEntry>& Panels() {
  static std::vector<PanelEntry> panels;
  return panels;
}

bool SameAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}
}  // namespace

void RegisterContentEditPanel(std::string name, TContentEditPanelFactory factory) {
  for (PanelEntry& e : Panels())
    if (SameAscii(e.name, name)) {
      e.factory = factory;  // registered again: the same panel, not a second entry
      return;
    }
  Panels().push_back(PanelEntry{std::move(name), factory});
}

TContentEditPanel* CreateContentEditPanel(std::string_view name, QWidget* owner) {
  for (const PanelEntry& e : Panels())
    if (SameAscii(e.name, name)) return e.factory(owner);
  return nullptr;
}

}  // namespace gui
