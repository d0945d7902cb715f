#pragma once
// The supplier's idle runner: whenever the user interface is idle it runs the idle
// handler on the main thread, guarded against re-entry by a busy flag. The handler
// sets Done to stop being called; setting Done back to False asks for more calls.
//
// The runner itself has no thread and no user-interface code: a driver made by the
// factory it is given (the user-interface layer makes the real one, which the program's
// start hands the supplier in its start values) calls Step() from the event loop's idle
// point on the main thread. Without a driver nothing calls Step() on its own.
#include <functional>
#include <memory>

class TIdleThread;

// Something that calls TIdleThread::Step() while the program is idle. It lives exactly as
// long as its runner.
class TIdleDriver {
 public:
  virtual ~TIdleDriver() = default;
  // The runner's Done flag went back to False: idle steps are wanted again.
  virtual void Wake() = 0;
  // Idle steps are wanted again in about ms milliseconds: the driver sets the runner's Done
  // flag back to False then, by a timer of the event loop. A driver without one never does.
  virtual void WakeAfter(int /*ms*/) {}
};

// Makes the driver of a new runner.
using TIdleDriverFactory = std::function<std::unique_ptr<TIdleDriver>(TIdleThread&)>;

class TIdleThread {
 public:
  using THandler = std::function<void(bool& done)>;

  // Creates the runner and starts it: makeDriver, if any, makes its driver.
  explicit TIdleThread(THandler handler, const TIdleDriverFactory& makeDriver = nullptr);
  ~TIdleThread();
  TIdleThread(const TIdleThread&) = delete;
  TIdleThread& operator=(const TIdleThread&) = delete;

  // One idle step: nothing when Done is set or a step is already running; otherwise
  // the handler runs with the Done flag (a missing handler sets Done). An exception
  // from the handler is swallowed. True when the handler was entered.
  bool Step();

  bool Done() const { return done_; }
  // Setting False wakes the driver so that steps follow again.
  void SetDone(bool value);
  // Asks for steps again in about ms milliseconds (TIdleDriver::WakeAfter), without a
  // step meanwhile: what the handler waits for is tried again then, not at every idle
  // moment. Nothing without a driver.
  void WakeAfter(int ms);
  bool Busy() const { return busy_; }

  void SetHandler(THandler handler) { handler_ = std::move(handler); }

 private:
  THandler handler_;
  bool done_ = false;
  bool busy_ = false;
  std::unique_ptr<TIdleDriver> driver_;
};
