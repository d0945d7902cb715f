#include "gui/dialogs.h"

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>

#include "gui/application.h"

namespace gui {
namespace {

QString Q(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

void Box(QMessageBox::Icon icon, const std::string& text, const std::string& caption) {
  QMessageBox box(icon, Q(caption), Q(text), QMessageBox::NoButton, QApplication::activeWindow());
  QPushButton* ok = box.addButton(QString::fromUtf8("确定"), QMessageBox::AcceptRole);
  box.setDefaultButton(ok);
  box.setEscapeButton(ok);
  box.exec();
}

}  // namespace

void InformationBox(const std::string& text, const std::string& caption) { Box(QMessageBox::Information, text, caption); }
void WarningBox(const std::string& text, const std::string& caption) { Box(QMessageBox::Warning, text, caption); }
void ErrorBox(const std::string& text, const std::string& caption) { Box(QMessageBox::Critical, text, caption); }

bool ConfirmBox(const std::string& text, const std::string& caption) {
  QMessageBox box(QMessageBox::Question, Q(caption), Q(text), QMessageBox::NoButton, QApplication::activeWindow());
  QPushButton* yes = box.addButton(QString::fromUtf8("是(&Y)"), QMessageBox::YesRole);
  QPushButton* no = box.addButton(QString::fromUtf8("否(&N)"), QMessageBox::NoRole);
  box.setDefaultButton(no);
  box.setEscapeButton(no);
  box.exec();
  return box.clickedButton() == yes;
}

int ShowModal(QDialog& dialog) { return dialog.exec(); }

void CentreOnScreen(QWidget& widget) {
  QScreen* screen = widget.screen() ? widget.screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  QRect area = screen->availableGeometry();
  QSize size = widget.frameGeometry().size();
  widget.move(area.center() - QPoint(size.width() / 2, size.height() / 2));
}

void TQtDialogs::Message(const std::string& text, const std::string& caption, TMsgKind kind) {
  switch (kind) {
    case TMsgKind::Information: InformationBox(text, caption); break;
    case TMsgKind::Warning: WarningBox(text, caption); break;
    case TMsgKind::Error: ErrorBox(text, caption); break;
  }
}

bool TQtDialogs::Confirm(const std::string& text, const std::string& caption) { return ConfirmBox(text, caption); }

void InstallQtDialogs() {
  if (TApplication* app = TApplication::Instance()) SetDialogs(&app->QtDialogs());
}

}  // namespace gui
