#pragma once
// The report engine's links to the system: the source of the print dialog's papers over
// the printers the system knows, and the device report texts are measured on.

#include <memory>

#include "report/notify.h"
#include "report/textout.h"

class TDataContext;

namespace gui {

class TImageCanvas;

// Papers of an installed printer, found by its device name (the driver and port names of
// other systems are not needed here). A name that is no printer gives no paper.
class TQtPaperSource : public TPaperSource {
 public:
  std::vector<TDriverPaper> Papers(const std::string& device, const std::string& driver,
                                   const std::string& port) override;
};

namespace detail {
struct TMeasuringBitmap {
  TMeasuringBitmap();
  ~TMeasuringBitmap();
  std::unique_ptr<TImageCanvas> Bitmap;
};
}  // namespace detail

// The measuring report text layouts use in this program: a bitmap of five times the
// screen's resolution (480 units per inch) with its widths. Needs the application object.
class TBitmapTextMeasuring : private detail::TMeasuringBitmap, public TTextMeasuring {
 public:
  TBitmapTextMeasuring();
};

// A bitmap measuring given to the program's data as its measuring (TProgramParts) for the
// object's lifetime, the one before put back at its end: the program's start holds one
// while the program runs.
class TProgramTextMeasuring {
 public:
  explicit TProgramTextMeasuring(TDataContext& data);
  ~TProgramTextMeasuring();
  TProgramTextMeasuring(const TProgramTextMeasuring&) = delete;
  TProgramTextMeasuring& operator=(const TProgramTextMeasuring&) = delete;
  TTextMeasuring& Measuring() { return measuring_; }

 private:
  TBitmapTextMeasuring measuring_;
  TDataContext& data_;
  TTextMeasuring* previous_;
};

}  // namespace gui
