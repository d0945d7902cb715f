#pragma once
// Scanning devices as the picture editors see them: a list of sources, the choice of one
// of them, and the acquisition of one picture from it.
//
// A backend is the way devices are reached; the program picks one by name when it starts
// (TScannerBackends): SANE unless the settings name another. Without a device there is no
// source and the editors keep their scanning commands disabled. A TScanner is what an editor holds:
// a backend and the source chosen on it, shared by the editors of one window so that a
// source chosen once serves every later scan.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/exception.h"
#include "base/graphic.h"

// A scan that could not be made (no device, a device error); the message says why.
class EScanError : public Exception { using Exception::Exception; };

inline constexpr const char* kNoScanSource = "没有可用的扫描设备";
inline constexpr const char* kScanSourceGone = "扫描设备 %s 已不可用";
inline constexpr const char* kScanNoPicture = "扫描设备没有送回图像";

// A way of reaching scanning devices.
class TScannerBackend {
 public:
  virtual ~TScannerBackend() = default;
  virtual std::string Name() const = 0;
  // The devices that can be used now, by name.
  virtual std::vector<std::string> Sources() = 0;
  // One picture from the source, through the device's own interface when showDeviceUI
  // and the device has one. Nothing when the user cancelled at the device; a device
  // error raises EScanError with the device's text.
  virtual std::optional<TGraphic> Acquire(const std::string& source, bool showDeviceUI) = 0;
};

// The backend built in: there is no device to reach.
class TNoScannerBackend : public TScannerBackend {
 public:
  std::string Name() const override { return "none"; }
  std::vector<std::string> Sources() override { return {}; }
  std::optional<TGraphic> Acquire(const std::string&, bool) override { throw EScanError(kNoScanSource); }
};

// The backends the program can use, by name (letter case ignored).
class TScannerBackends {
 public:
  using TMake = std::function<std::unique_ptr<TScannerBackend>()>;
  // A later entry of the same name replaces the earlier one.
  void Add(const std::string& name, TMake make);
  std::vector<std::string> Names() const;
  // The backend of that name; an empty or unknown name gives one that reaches no device.
  std::unique_ptr<TScannerBackend> Make(const std::string& name) const;

 private:
  std::vector<std::pair<std::string, TMake>> list_;
};

// The backends built into the program: "none" and "sane" (controls/scanner_sane.h).
TScannerBackends BuiltInScannerBackends();

// The settings key and value that name the backend the program uses.
inline constexpr const char* kScannerSettingsKey = "Software\\Personnel\\Scanner";
inline constexpr const char* kScannerBackendValue = "Backend";
// The backend used when the settings name none.
inline constexpr const char* kDefaultScannerBackend = "sane";

// The acquisition component of a window's picture editors.
class TScanner {
 public:
  // The list of sources and the user's choice among them (current: the source chosen
  // now, or empty); nothing when cancelled.
  using TChooseSource =
      std::function<std::optional<std::string>(const std::vector<std::string>& sources, const std::string& current)>;

  explicit TScanner(std::unique_ptr<TScannerBackend> backend);
  TScannerBackend& Backend() { return *backend_; }

  std::vector<std::string> Sources() const { return backend_->Sources(); }
  // The scanning commands are offered only when this holds.
  bool HasSources() const { return !Sources().empty(); }
  // The source chosen (empty: none chosen yet; a scan then uses the first source).
  const std::string& Source() const { return source_; }
  // Raises kScanSourceGone for a name that is not among the sources now.
  void SetSource(const std::string& name);
  // The user chooses a source; false when cancelled. No source at all raises kNoScanSource.
  bool SelectSource(const TChooseSource& choose);
  // One picture from the chosen source, or the first when none was chosen; nothing when
  // the user cancelled. Raises kNoScanSource without a source, kScanSourceGone when the
  // chosen source is no longer offered, kScanNoPicture for an empty answer, and the
  // device's own errors as they are.
  std::optional<TGraphic> Acquire();
  // Whether the device shows its own interface during a scan.
  bool ShowDeviceUI = true;

 private:
  std::unique_ptr<TScannerBackend> backend_;
  std::string source_;
};

class TSettings;
// The backend the settings name under kScannerSettingsKey (none named: the default,
// SANE; an unknown name: the one that reaches no device).
std::unique_ptr<TScannerBackend> MakeConfiguredScannerBackend(const TScannerBackends& backends, TSettings& settings);
