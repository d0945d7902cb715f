/*
 * Turns printable keys into a growing search prefix and moves the selection to the first match; a
 * prefix that matches nothing leaves the selection where it was.
 */
#include "controls/ui/popuplistbox.h"

#include <QKeyEvent>

TKXPopupListbox::TKXPopupListbox(QWidget* parent) : QListWidget(parent) {
  setWindowFlags(Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  setFrameStyle(QFrame::Box | QFrame::Plain);
  setAttribute(Qt::WA_ShowWithoutActivating);
  timer_.start();
  clock_ = [this] { return timer_.elapsed(); };
}

void TKXPopupListbox::keyPressEvent(QKeyEvent* e) {
  const QString t = e->text();
  if (e->key() == Qt::Key_Backspace || e->key() == Qt::Key_Escape) {
    prefix_.clear();
  } else if (!t.isEmpty() && t.at(0).unicode() >= 32) {
    const qint64 now = clock_();
    // The comparison is strict: a gap of exactly 2000 ms still extends the prefix, 2001 ms starts
    // a new one.
    if (now - lastKey_ > 2000) prefix_.clear();
    lastKey_ = now;
    if (prefix_.size() < 32) prefix_ += t.at(0);
    for (int i = 0; i < count(); ++i) {
      if (item(i)->text().startsWith(prefix_, Qt::CaseInsensitive)) {
        setCurrentRow(i);
        break;
      }
    }
    e->accept();
    return;
  }
  QListWidget::keyPressEvent(e);
}
