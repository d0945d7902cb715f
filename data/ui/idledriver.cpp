#include "data/ui/idledriver.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QThread>
#include <QTimer>

TQtIdleDriver::TQtIdleDriver(TIdleThread& runner) : runner_(runner) {
  QThread* main = QCoreApplication::instance() ? QCoreApplication::instance()->thread() : nullptr;
  if (main) moveToThread(main);
  if (auto dispatcher = QAbstractEventDispatcher::instance(main))
    connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, &TQtIdleDriver::AboutToBlock, Qt::DirectConnection);
}

TQtIdleDriver::~TQtIdleDriver() = default;

void TQtIdleDriver::AboutToBlock() {
  // Runs inside the dispatcher: only queue the step, so the handler runs as an
  // ordinary event and may open dialogs or process events itself.
  if (queued_ || runner_.Done() || runner_.Busy()) return;
  queued_ = true;
  QTimer::singleShot(0, this, &TQtIdleDriver::RunStep);
}

void TQtIdleDriver::RunStep() {
  queued_ = false;
  runner_.Step();
}

void TQtIdleDriver::Wake() {
  if (auto dispatcher = QAbstractEventDispatcher::instance(thread())) dispatcher->wakeUp();
}

void TQtIdleDriver::WakeAfter(int ms) {
  // One timer at a time: an earlier one wakes the runner soon enough.
  if (wakeTimed_) return;
  wakeTimed_ = true;
  QTimer::singleShot(ms, this, [this] {
    wakeTimed_ = false;
    runner_.SetDone(false);
  });
}

TIdleDriverFactory QtIdleDriverFactory() {
  return [](TIdleThread& runner) { return std::make_unique<TQtIdleDriver>(runner); };
}
