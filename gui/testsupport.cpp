/*
 * Arms answers to modal windows and reads or clicks what a window shows, for headless tests. An
 * armed answer is a polling timer owned by the application object, and its object name is what
 * ties arming to cancelling, so no list of waiting answers is kept. The other helpers search the
 * child widgets of the window they are given.
 */
#include "gui/testsupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLabel>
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
  // A modal window opened with exec runs an event loop inside the call that opens it, so the timer
  // goes on firing while that call is blocked.
  QObject::connect(timer, &QTimer::timeout, qApp, [timer, clock, action = std::move(action), timeoutMs]() {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal && modal->isVisible()) {
      // Stopped before the action runs: an action that spins an event loop would otherwise be
      // started a second time.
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

QStringList Accelerators(QWidget* window) {
  QStringList texts;
  // What the window shows once shown: a hidden control takes no key.
  for (QAbstractButton* b : window->findChildren<QAbstractButton*>())
    if (b->isVisibleTo(window)) texts << b->text();
  for (QLabel* l : window->findChildren<QLabel*>())
    if (l->isVisibleTo(window)) texts << l->text();
  for (QGroupBox* g : window->findChildren<QGroupBox*>())
    if (g->isVisibleTo(window)) texts << g->title();
  QStringList out;
  for (const QString& t : texts)
    for (qsizetype i = 0; i + 1 < t.size(); ++i) {
      if (t[i] != '&') continue;
      // "&Save && E&xit" gives one entry under S and one under X; the doubled sign gives none.
      if (t[i + 1] != '&') out << t[i + 1].toUpper() + QStringLiteral(" ") + t;
      ++i;  // "&&" is an ampersand shown
    }
  out.sort();
  return out;
}

QString MessageText(QWidget* window) {
  auto box = qobject_cast<QMessageBox*>(window);
  return box ? box->text() : QString();
}

}  // namespace gui::test
