#include "report/form/ui/databox.h"

#include "report/form/ui/datasheet.h"

TDataBox::TDataBox(QWidget* parent) : QScrollArea(parent) {
  setWidgetResizable(false);
  setFocusPolicy(Qt::StrongFocus);
}

void TDataBox::AutoScrollInView(QWidget* control) {
  if (!control || dynamic_cast<TEFDataSheet*>(control)) return;
  ensureWidgetVisible(control);
}

bool TDataBox::focusNextPrevChild(bool next) {
  // The scroll area's own answer scrolls to the new focus widget; the form must not move
  // the box, so the focus change is done without it.
  const bool moved = QWidget::focusNextPrevChild(next);
  if (moved) AutoScrollInView(focusWidget());
  return moved;
}
