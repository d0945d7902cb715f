#pragma once
// A stand-in scanning backend for tests: named sources and a queue of prepared answers
// (a picture, a cancel at the device, or a device error), with a record of the calls.

#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "controls/scanner.h"

class TStandInScannerBackend : public TScannerBackend {
 public:
  struct TAnswer {
    enum class TKind { Picture, Cancel, Fail } Kind = TKind::Picture;
    TGraphic Graphic;
    std::string Error;
  };
  static TAnswer Picture(TGraphic g) { return {TAnswer::TKind::Picture, std::move(g), {}}; }
  static TAnswer Cancel() { return {TAnswer::TKind::Cancel, {}, {}}; }
  static TAnswer Fail(std::string text) { return {TAnswer::TKind::Fail, {}, std::move(text)}; }

  explicit TStandInScannerBackend(std::vector<std::string> sources = {}) : SourceList(std::move(sources)) {}
  std::string Name() const override { return "stand-in"; }
  std::vector<std::string> Sources() override { return SourceList; }
  std::optional<TGraphic> Acquire(const std::string& source, bool showDeviceUI) override {
    Calls.emplace_back(source, showDeviceUI);
    if (Answers.empty()) throw EScanError("stand-in: no answer prepared");
    TAnswer a = std::move(Answers.front());
    Answers.pop_front();
    if (a.Kind == TAnswer::TKind::Fail) throw EScanError(a.Error);
    if (a.Kind == TAnswer::TKind::Cancel) return std::nullopt;
    return a.Graphic;
  }

  std::vector<std::string> SourceList;
  std::deque<TAnswer> Answers;
  std::vector<std::pair<std::string, bool>> Calls;  // source, device interface shown
};
