/*
 * Keeps a list of named scanner backends, makes the one the settings ask for, and runs scans
 * through it. TScanner asks for the list of sources again before a choice or a scan, so a device
 * that has gone is reported as an error. TNoScannerBackend stands in where no backend can be made,
 * so a TScanner starts out with a backend.
 */
#include "controls/scanner.h"

#include <algorithm>

#include "base/format.h"
#include "base/settings.h"
#include "controls/scanner_sane.h"

// A name already in the list gets the new maker and keeps its place, so names stay unique.
void TScannerBackends::Add(const std::string& name, TMake make) {
  for (auto& [n, m] : list_)
    if (SameText(n, name)) {
      m = std::move(make);
      return;
    }
  list_.emplace_back(name, std::move(make));
}

std::vector<std::string> TScannerBackends::Names() const {
  std::vector<std::string> out;
  for (const auto& [n, m] : list_) out.push_back(n);
  return out;
}

// Never returns null: an unknown name, or a maker that gives nothing, ends in the empty backend.
std::unique_ptr<TScannerBackend> TScannerBackends::Make(const std::string& name) const {
  for (const auto& [n, m] : list_)
    if (SameText(n, name))
      if (auto made = m()) return made;
  return std::make_unique<TNoScannerBackend>();
}

TScannerBackends BuiltInScannerBackends() {
  TScannerBackends b;
  b.Add("none", [] { return std::make_unique<TNoScannerBackend>(); });
  b.Add(kSaneBackendName, [] { return MakeSaneScannerBackend(); });
  return b;
}

TScanner::TScanner(std::unique_ptr<TScannerBackend> backend)
    : backend_(backend ? std::move(backend) : std::make_unique<TNoScannerBackend>()) {}

// The name must match a current source exactly; when it does not, the earlier choice stays.
void TScanner::SetSource(const std::string& name) {
  const std::vector<std::string> sources = Sources();
  if (std::find(sources.begin(), sources.end(), name) == sources.end())
    throw EScanError(Format(kScanSourceGone, {name}));
  source_ = name;
}

bool TScanner::SelectSource(const TChooseSource& choose) {
  const std::vector<std::string> sources = Sources();
  if (sources.empty()) throw EScanError(kNoScanSource);
  const std::optional<std::string> chosen = choose(sources, source_);
  // No choice was made; the source set before is kept.
  if (!chosen) return false;
  SetSource(*chosen);
  return true;
}

std::optional<TGraphic> TScanner::Acquire() {
  const std::vector<std::string> sources = Sources();
  if (sources.empty()) throw EScanError(kNoScanSource);
  // With nothing chosen the first source is used for this scan only and is not stored.
  std::string source = source_.empty() ? sources.front() : source_;
  if (std::find(sources.begin(), sources.end(), source) == sources.end())
    throw EScanError(Format(kScanSourceGone, {source}));
  std::optional<TGraphic> g = backend_->Acquire(source, ShowDeviceUI);
  // An empty optional is passed on to the caller, while a result without a picture is an error.
  if (g && g->NoPicture()) throw EScanError(kScanNoPicture);
  return g;
}

std::unique_ptr<TScannerBackend> MakeConfiguredScannerBackend(const TScannerBackends& backends, TSettings& settings) {
  const std::string name = settings.ReadString(kScannerSettingsKey, kScannerBackendValue);
  // A missing or empty setting takes the default backend.
  return backends.Make(name.empty() ? kDefaultScannerBackend : name);
}
