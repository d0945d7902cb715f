/*
 * Runs the handler one guarded step at a time, on the driver's calls, and passes wake requests
 * back to that driver.
 */
#include "data/supplieridle.h"

TIdleThread::TIdleThread(THandler handler, const TIdleDriverFactory& makeDriver) : handler_(std::move(handler)) {
  if (makeDriver) driver_ = makeDriver(*this);
}

TIdleThread::~TIdleThread() { driver_.reset(); }

bool TIdleThread::Step() {
  if (done_ || busy_) return false;
  busy_ = true;
  // The catch lets control reach the reset of busy_; otherwise one throw would block later steps.
  try {
    if (handler_)
      handler_(done_);
    else
      done_ = true;
  } catch (...) {
    // An idle handler never takes the program down.
  }
  busy_ = false;
  return true;
}

void TIdleThread::SetDone(bool value) {
  bool wake = done_ && !value;
  done_ = value;
  if (wake && driver_) driver_->Wake();
}

void TIdleThread::WakeAfter(int ms) {
  if (driver_) driver_->WakeAfter(ms);
}
