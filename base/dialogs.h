#pragma once
// Questions and messages for code that does not link the user interface. The
// program's application object installs its message boxes while it lives (tests install
// their own with TDialogsScope); without any, messages go to standard error and
// questions are answered No.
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
inline TDialogs*& Current() {
  static TDialogs* current = nullptr;
  return current;
}
}  // namespace dialogs_detail

// Messages to standard error, questions answered No: the message boxes of code whose
// owner gave it none. Holds no state.
inline TDialogs& ConsoleDialogs() {
  static dialogs_detail::TConsoleDialogs console;
  return console;
}

// The installed implementation (never null).
inline TDialogs& Dialogs() {
  static dialogs_detail::TConsoleDialogs console;
  TDialogs* d = dialogs_detail::Current();
  return d ? *d : console;
}

// Installs d (not owned; nullptr restores the console fallback). Returns the previous one.
inline TDialogs* SetDialogs(TDialogs* d) {
  TDialogs* old = dialogs_detail::Current();
  dialogs_detail::Current() = d;
  return old;
}

// Restores the previous implementation when it goes out of scope (tests).
class TDialogsScope {
 public:
  explicit TDialogsScope(TDialogs* d) : old_(SetDialogs(d)) {}
  ~TDialogsScope() { SetDialogs(old_); }
  TDialogsScope(const TDialogsScope&) = delete;
  TDialogsScope& operator=(const TDialogsScope&) = delete;

 private:
  TDialogs* old_;
};
