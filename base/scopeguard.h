#pragma once
// Steps that run when a scope is left, in place of a catch block that cleans up and
// rethrows:
//
//   TScopeExit restore([&] { updating_ = was; });     // on every way out
//   TScopeFail undo([&] { records_.pop_back(); });    // only when an exception leaves
//
// The step runs during unwinding, so it must not throw (an exception leaving it ends the
// program); a cleanup that may fail stays in a catch block.

#include <exception>
#include <utility>

template <class F>
class TScopeExit {
 public:
  explicit TScopeExit(F step) : step_(std::move(step)) {}
  ~TScopeExit() {
    if (armed_) step_();
  }
  // The scope's work is done another way: the step does not run.
  void Dismiss() { armed_ = false; }
  TScopeExit(const TScopeExit&) = delete;
  TScopeExit& operator=(const TScopeExit&) = delete;

 private:
  F step_;
  bool armed_ = true;
};

template <class F>
class TScopeFail {
 public:
  explicit TScopeFail(F step) : step_(std::move(step)), uncaught_(std::uncaught_exceptions()) {}
  // Counting the exceptions in flight (not asking whether there is one) keeps a guard made
  // inside a destructor that runs during unwinding quiet when its own scope ends normally.
  ~TScopeFail() {
    if (std::uncaught_exceptions() > uncaught_) step_();
  }
  TScopeFail(const TScopeFail&) = delete;
  TScopeFail& operator=(const TScopeFail&) = delete;

 private:
  F step_;
  int uncaught_;
};
