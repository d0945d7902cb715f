#pragma once
// Questions and messages for code that does not link the user interface. Each part that
// shows one is handed the message boxes it shows it through by its owner: the program's
// start hands down the application's Qt boxes, tests a recording implementation. A part
// given none uses the console's: messages to standard error, questions answered No.
#include <cstdio>
#include <string>

enum class TMsgKind { Information, Warning, Error };

class TDialogs {
 public:
  virtual ~TDialogs() = default;
  // A message box with one OK button.
  virtual void Message(const std::string& text, const std::string& caption, TMsgKind kind) = 0;
  // A Yes/No confirmation; True for Yes.
  virtual bool Confirm(const std::string& text, const std::string& caption) = 0;
};

namespace dialogs_detail {
class TConsoleDialogs : public TDialogs {
 public:
  void Message(const std::string& text, const std::string& caption, TMsgKind) override {
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
  }
  bool Confirm(const std::string&, const std::string&) override { return false; }
};
}  // namespace dialogs_detail

// Messages to standard error, questions answered No: the message boxes of code whose
// owner gave it none. Holds no state.
inline TDialogs& ConsoleDialogs() {
  static dialogs_detail::TConsoleDialogs console;
  return console;
}
