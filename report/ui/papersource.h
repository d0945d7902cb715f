#pragma once
// The report engine's links to the system: the source of the print dialog's papers over
// the printers the system knows, and the device report texts are measured on.

#include "report/notify.h"

namespace gui {

// Papers of an installed printer, found by its device name (the driver and port names of
// other systems are not needed here). A name that is no printer gives no paper.
class TQtPaperSource : public TPaperSource {
 public:
  std::vector<TDriverPaper> Papers(const std::string& device, const std::string& driver,
                                   const std::string& port) override;
};

// Installs the device that report text layouts measure on: a bitmap of five times the
// screen's resolution (480 units per inch), made once.
void InstallTextMeasuringDevice();

}  // namespace gui
