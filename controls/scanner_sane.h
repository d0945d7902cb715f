#pragma once
// Scanning devices reached through SANE: the devices SANE lists on this computer (local
// ones only: a network search could keep the program waiting), and one picture scanned
// from one of them as a 24-bit bitmap. The device's own settings are used as they are
// (its default mode, resolution and area); SANE has no dialog of the device, so a scan
// never shows one. The library is opened when the backend is made and closed when it goes.
#include <memory>

#include "controls/scanner.h"

inline constexpr const char* kSaneBackendName = "sane";

std::unique_ptr<TScannerBackend> MakeSaneScannerBackend();
