#pragma once
// Small helpers of the supplier tests: the message an action raises, and message boxes
// recorded instead of shown.
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "base/dialogs.h"

namespace supplier_test {

// The text of the exception fn raises; "" when it raises none.
inline std::string MessageOf(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// Records every message box as "caption:text" with its kind; questions are answered No.
struct RecordingDialogs : TDialogs {
  std::vector<std::string> messages;
  std::vector<TMsgKind> kinds;
  void Message(const std::string& text, const std::string& caption, TMsgKind kind) override {
    messages.push_back(caption + ":" + text);
    kinds.push_back(kind);
  }
  bool Confirm(const std::string&, const std::string&) override { return false; }
};

}  // namespace supplier_test
