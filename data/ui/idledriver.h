#pragma once
// Drives the supplier's idle runner from the Qt event loop: each time the main thread's
// event loop is about to wait for new events (the user interface is idle), one idle
// step is queued; while the handler leaves Done False the steps keep coming. A wake asked
// for later (WakeAfter) is a single-shot timer of the event loop.
#include <QObject>

#include "data/supplieridle.h"

class TQtIdleDriver : public QObject, public TIdleDriver {
 public:
  explicit TQtIdleDriver(TIdleThread& runner);
  ~TQtIdleDriver() override;
  void Wake() override;
  void WakeAfter(int ms) override;

 private:
  void AboutToBlock();
  void RunStep();
  TIdleThread& runner_;
  bool queued_ = false;
  bool wakeTimed_ = false;  // a WakeAfter's timer runs
};

// Gives a runner a TQtIdleDriver: for a supplier's start values
// (TSupplierStartValues::IdleDriver), made after the application object exists.
TIdleDriverFactory QtIdleDriverFactory();
