#include "gui/testsupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <memory>

namespace gui::test {

namespace {
constexpr const char* kModalAnswer = "gui_test_modal_answer";
}  // namespace

void OnNextModal(std::function<void(QWidget*)> action, int timeoutMs) {
  auto timer = new QTimer(qApp);
  timer->setObjectName(QString::fromLatin1(kModalAnswer));
  auto clock = std::make_shared<QElapsedTimer>();
  clock->start();
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, qApp, [timer, clock, action = std::move(action), timeoutMs]() {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal && modal->isVisible()) {
      timer->stop();
      timer->deleteLater();
      action(modal);
    } else if (clock->elapsed() > timeoutMs) {
      timer->stop();
      timer->deleteLater();
    }
  });
  timer->start();
}

void CancelModalAnswers() {
  if (!qApp) return;
  for (QTimer* timer : qApp->findChildren<QTimer*>(QString::fromLatin1(kModalAnswer), Qt::FindDirectChildrenOnly)) {
    timer->stop();
    timer->deleteLater();
  }
}

bool ClickButton(QWidget* window, const QString& text) {
  for (QAbstractButton* b : window->findChildren<QAbstractButton*>()) {
    QString t = b->text();
    t.remove('&');
    QString want = text;
    want.remove('&');
    if (t == want) {
      b->click();
      return true;
    }
  }
  return false;
}

QString MessageText(QWidget* window) {
  auto box = qobject_cast<QMessageBox*>(window);
  return box ? box->text() : QString();
}

}  // namespace gui::test
