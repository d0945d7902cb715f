#pragma once
// Scanning devices as the picture editors see them: choose a device, acquire one picture.
// No device backend is built in; the editors keep their scanning commands disabled while
// no scanner is installed. Tests install a fake.

#include <functional>
#include <memory>
#include <optional>

#include "base/graphic.h"

class TScanner {
 public:
  virtual ~TScanner() = default;
  // Whether a device can be used at all.
  virtual bool Available() const = 0;
  // Lets the user choose the device; false when cancelled.
  virtual bool SelectSource() = 0;
  // Acquires one picture (showing the device's own interface when it has one); nothing
  // when cancelled or failed.
  virtual std::optional<TGraphic> Acquire(bool showDeviceUI) = 0;
};

// A scanner that answers with prepared pictures (tests).
class TFakeScanner : public TScanner {
 public:
  bool Available() const override { return true; }
  bool SelectSource() override {
    ++selects;
    return true;
  }
  std::optional<TGraphic> Acquire(bool) override {
    ++acquires;
    return next;
  }
  std::optional<TGraphic> next;
  int selects = 0, acquires = 0;
};
