/*
 * Puts the questions, messages and waiting state of a receive onto Qt windows. The wait cursor is
 * counted in busy_, so the destructor can take back what a receive that ended early left set.
 */
#include "exchange/ui/receiveui.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

#include "exchange/ui/conflictdlg.h"
#include "gui/dialogs.h"

TReceiveWindowUI::~TReceiveWindowUI() {
  while (busy_ > 0) SetBusy(false);
}

bool TReceiveWindowUI::AskYesNo(const std::string& text, const std::string& caption) {
  return gui::ConfirmBox(text, caption);
}

bool TReceiveWindowUI::AskOkCancel(const std::string& text, const std::string& caption) {
  QMessageBox box(QMessageBox::Information, QString::fromStdString(caption), QString::fromStdString(text),
                  QMessageBox::NoButton, parent_ ? parent_ : QApplication::activeWindow());
  QPushButton* ok = box.addButton(QString::fromUtf8("确定"), QMessageBox::AcceptRole);
  box.addButton(QString::fromUtf8("取消"), QMessageBox::RejectRole);
  box.setDefaultButton(ok);
  box.exec();
  // The button is compared because exec() gives no standard result for custom buttons; Escape
  // counts as the reject button, so it answers false.
  return box.clickedButton() == ok;
}

void TReceiveWindowUI::Message(const std::string& text, const std::string& caption, TMsgKind kind) {
  switch (kind) {
    case TMsgKind::Error: gui::ErrorBox(text, caption); break;
    case TMsgKind::Warning: gui::WarningBox(text, caption); break;
    default: gui::InformationBox(text, caption); break;
  }
}

// Qt stacks override cursors, so two calls with true need two with false. A false at count 0 does
// nothing, which leaves cursors set elsewhere in place.
void TReceiveWindowUI::SetBusy(bool on) {
  if (on) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    ++busy_;
  } else if (busy_ > 0) {
    QApplication::restoreOverrideCursor();
    --busy_;
  }
}

// Clicks and keys stay queued until a later event loop takes them, so they cannot start another
// action in the middle of the receive.
void TReceiveWindowUI::ProcessMessages() { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents); }

TConflictAction TReceiveWindowUI::ShowConflict(TConflictView& view) {
  return ShowRecordConflictDialog(view, supplier_, boxes_, parent_);
}
