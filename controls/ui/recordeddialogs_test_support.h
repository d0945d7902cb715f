#pragma once
// Message boxes for the tests of the widgets: every message and question is remembered
// in order, and every question gets Answer.
#include <string>
#include <vector>

#include "base/dialogs.h"

namespace ui_test {

class TRecordedDialogs : public TDialogs {
 public:
  struct TShown {
    std::string Text;
    std::string Caption;
    TMsgKind Kind;
    bool Question;
  };
  std::vector<TShown> Shown;
  bool Answer = false;

  void Message(const std::string& text, const std::string& caption, TMsgKind kind) override {
    Shown.push_back({text, caption, kind, false});
  }
  bool Confirm(const std::string& text, const std::string& caption) override {
    Shown.push_back({text, caption, TMsgKind::Information, true});
    return Answer;
  }
  // The texts shown, questions included.
  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (const TShown& s : Shown) texts.push_back(s.Text);
    return texts;
  }
};

}  // namespace ui_test
