#pragma once
// A dialog set for tests: it records every message and answers every question with the
// answer it was given. Hand it to the part under test as its message boxes.
#include <string>
#include <vector>

#include "base/dialogs.h"

class TTestDialogs : public TDialogs {
 public:
  struct TShown {
    std::string Text;
    std::string Caption;
    TMsgKind Kind;
  };
  void Message(const std::string& text, const std::string& caption, TMsgKind kind) override {
    Shown.push_back({text, caption, kind});
  }
  bool Confirm(const std::string& text, const std::string&) override {
    Questions.push_back(text);
    return Answer;
  }

  std::vector<TShown> Shown;
  std::vector<std::string> Questions;
  bool Answer = false;
};
