/*
 * Drops tool-tip events for the whole application while hints are off, and lets splitters turn
 * hints off during a left-button drag. The handle that createHandle makes passes its press,
 * release and context menu to the splitter it belongs to. The splitter remembers the hint setting
 * on the press and puts it back on the release. The direction splitter answers the context menu
 * with a popup whose two actions report 1 or 0 through OnDirectSelected.
 */
#include "controls/ui/splitters.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QEvent>
#include <QMouseEvent>
#include <QToolTip>

namespace gui {

// ============================================================================ tool-tips

TApplicationHints::TApplicationHints(QObject* parent) : QObject(parent) {
  if (QCoreApplication* app = QCoreApplication::instance()) app->installEventFilter(this);
}

TApplicationHints::~TApplicationHints() {
  // The application object may already be gone when the hints are destroyed.
  if (QCoreApplication* app = QCoreApplication::instance()) app->removeEventFilter(this);
}

void TApplicationHints::SetShowHint(bool value) {
  show_ = value;
  if (!value) QToolTip::hideText();
}

bool TApplicationHints::eventFilter(QObject* watched, QEvent* e) {
  // Returning true ends the delivery, so the widget under the mouse does not see the request.
  if (!show_ && e->type() == QEvent::ToolTip) return true;
  return QObject::eventFilter(watched, e);
}

// ============================================================================ splitters

namespace {

class THandle : public QSplitterHandle {
 public:
  THandle(Qt::Orientation o, TTAVSplitter* parent) : QSplitterHandle(o, parent), owner_(parent) {}

 protected:
  void mousePressEvent(QMouseEvent* e) override {
    QSplitterHandle::mousePressEvent(e);
    if (e->button() == Qt::LeftButton) owner_->HandleMouseDown();
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    QSplitterHandle::mouseReleaseEvent(e);
    if (e->button() == Qt::LeftButton) owner_->HandleMouseUp();
  }
  void contextMenuEvent(QContextMenuEvent* e) override {
    owner_->HandleContextMenu(e->globalPos());
    e->accept();
  }

 private:
  TTAVSplitter* owner_;
};

}  // namespace

TTAVSplitter::TTAVSplitter(Qt::Orientation orientation, TApplicationHints* hints, QWidget* parent)
    : QSplitter(orientation, parent), hints_(hints) {}

QSplitterHandle* TTAVSplitter::createHandle() { return new THandle(orientation(), this); }

void TTAVSplitter::HandleMouseDown() {
  // A second press during a drag must not get past here: it would remember the setting already
  // switched off, and the release would then leave tool-tips off.
  if (!hints_ || dragging_) return;
  dragging_ = true;
  remembered_ = hints_->ShowHint();
  hints_->SetShowHint(false);
}

void TTAVSplitter::HandleMouseUp() {
  // Without a press, remembered_ is stale or still its initial true and would overwrite the
  // current setting.
  if (!dragging_) return;
  dragging_ = false;
  if (hints_) hints_->SetShowHint(remembered_);
}

void TTAVSplitter::HandleContextMenu(const QPoint&) {}

TViewDirectSplitter::TViewDirectSplitter(Qt::Orientation orientation, TApplicationHints* hints, QWidget* parent)
    : TTAVSplitter(orientation, hints, parent), menu_(new QMenu(this)) {
  horz_ = menu_->addAction(QStringLiteral("网格左置(&L)"));
  horz_->setObjectName(QStringLiteral("mHorzDirect"));
  vert_ = menu_->addAction(QStringLiteral("网格上置(&T)"));
  vert_->setObjectName(QStringLiteral("mVertDirect"));
  connect(horz_, &QAction::triggered, this, [this] {
    if (OnDirectSelected) OnDirectSelected(*this, 1);
  });
  connect(vert_, &QAction::triggered, this, [this] {
    if (OnDirectSelected) OnDirectSelected(*this, 0);
  });
}

// popup() returns at once; the choice arrives later through the actions' triggered signals.
void TViewDirectSplitter::HandleContextMenu(const QPoint& globalPos) { menu_->popup(globalPos); }

}  // namespace gui
