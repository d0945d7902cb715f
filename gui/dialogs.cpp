#include "gui/dialogs.h"

#include <QApplication>
#include <QDialog>
#include <QFontMetrics>
#include <QGridLayout>
#include <QSpacerItem>
#include <QStyle>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>

#include <algorithm>

#include "gui/application.h"

namespace gui {
namespace {

QString Q(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// A box at least as wide as its frame needs to show the whole title beside the frame's
// buttons (the box alone allows only the title's own width and a little more).
void RoomForTitle(QMessageBox& box) {
  auto* grid = qobject_cast<QGridLayout*>(box.layout());
  if (!grid) return;
  grid->addItem(new QSpacerItem(TitleRoom(box.windowTitle()), 0, QSizePolicy::Minimum, QSizePolicy::Minimum),
                grid->rowCount(), 0, 1, std::max(1, grid->columnCount()));
}

void Box(QMessageBox::Icon icon, const std::string& text, const std::string& caption) {
  QMessageBox box(icon, Q(caption), Q(text), QMessageBox::NoButton, QApplication::activeWindow());
  RoomForTitle(box);
  QPushButton* ok = box.addButton(QString::fromUtf8("确定"), QMessageBox::AcceptRole);
  box.setDefaultButton(ok);
  box.setEscapeButton(ok);
  box.exec();
}

}  // namespace

QString ShownTitle(const QString& title) {
  // As the X11 platform shows a window's title: the application's name after it, unless
  // the title ends with that name.
  const QString name = QGuiApplication::applicationDisplayName();
  if (name.isEmpty() || title.endsWith(name)) return title.isEmpty() ? name : title;
  return title.isEmpty() ? name : title + QString::fromUtf8(" \u2014 ") + name;
}

int TitleRoom(const QString& title) {
  const QFontMetrics fm(QApplication::font("QMdiSubWindowTitleBar"));
  // The frame's icon and three buttons, each about a title bar high, and its margins.
  const int bar = std::max(fm.height() + 8, QApplication::style()->pixelMetric(QStyle::PM_TitleBarHeight));
  return fm.horizontalAdvance(ShownTitle(title)) + 4 * bar + 24;
}

void InformationBox(const std::string& text, const std::string& caption) { Box(QMessageBox::Information, text, caption); }
void WarningBox(const std::string& text, const std::string& caption) { Box(QMessageBox::Warning, text, caption); }
void ErrorBox(const std::string& text, const std::string& caption) { Box(QMessageBox::Critical, text, caption); }

bool ConfirmBox(const std::string& text, const std::string& caption) {
  QMessageBox box(QMessageBox::Question, Q(caption), Q(text), QMessageBox::NoButton, QApplication::activeWindow());
  RoomForTitle(box);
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

// A box given no caption (a data set's error it could not raise) is titled by its kind.
void TQtDialogs::Message(const std::string& text, const std::string& caption, TMsgKind kind) {
  switch (kind) {
    case TMsgKind::Information: InformationBox(text, caption.empty() ? InformationCaption : caption); break;
    case TMsgKind::Warning: WarningBox(text, caption.empty() ? WarningCaption : caption); break;
    case TMsgKind::Error: ErrorBox(text, caption.empty() ? ErrorCaption : caption); break;
  }
}

bool TQtDialogs::Confirm(const std::string& text, const std::string& caption) {
  return ConfirmBox(text, caption.empty() ? ConfirmCaption : caption);
}

}  // namespace gui
