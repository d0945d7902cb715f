#pragma once
// Message boxes for tests: every box shown is recorded in order (caption, kind, text, and
// whether it was a question), and the questions are answered from a queue, then with a
// default. Hand it to the part under test as its message boxes.
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "base/dialogs.h"

class TRecordedDialogs : public TDialogs {
 public:
  struct TBox {
    std::string Caption;
    TMsgKind Kind;  // Information for a question
    std::string Text;
    bool Question;  // a Yes/No question rather than a message
  };

  // Every box shown, messages and questions, in order.
  std::vector<TBox> Boxes;
  // The answers to the next questions, the first first; once it is empty every question
  // gets DefaultAnswer.
  std::deque<bool> Answers;
  bool DefaultAnswer = false;
  // Called with each box once it is recorded, before a question is answered (a test
  // steps on from there: closes a window, arms the next answer).
  std::function<void(const TBox&)> OnShown;

  void Message(const std::string& text, const std::string& caption, TMsgKind kind) override {
    Record({caption, kind, text, false});
  }
  bool Confirm(const std::string& text, const std::string& caption) override {
    Record({caption, TMsgKind::Information, text, true});
    if (Answers.empty()) return DefaultAnswer;
    const bool answer = Answers.front();
    Answers.pop_front();
    return answer;
  }

  // Forgets the boxes shown so far (the answers stay).
  void Clear() { Boxes.clear(); }

  // The texts of every box, questions included.
  std::vector<std::string> Texts() const {
    return Collect([](const TBox&) { return true; }, [](const TBox& b) { return b.Text; });
  }
  // The texts of the messages.
  std::vector<std::string> Messages() const {
    return Collect([](const TBox& b) { return !b.Question; }, [](const TBox& b) { return b.Text; });
  }
  // The texts of the questions.
  std::vector<std::string> Questions() const {
    return Collect([](const TBox& b) { return b.Question; }, [](const TBox& b) { return b.Text; });
  }
  // Each message as its caption, separator and text ("caption:text").
  std::vector<std::string> CaptionedMessages(const std::string& separator = ":") const {
    return Collect([](const TBox& b) { return !b.Question; },
                   [&separator](const TBox& b) { return b.Caption + separator + b.Text; });
  }
  // The kinds of the messages.
  std::vector<TMsgKind> MessageKinds() const {
    std::vector<TMsgKind> kinds;
    for (const TBox& b : Boxes)
      if (!b.Question) kinds.push_back(b.Kind);
    return kinds;
  }

 private:
  void Record(const TBox& box) {
    Boxes.push_back(box);
    if (OnShown) OnShown(box);  // a copy: the hook may show more boxes
  }
  template <class TKeep, class TMake>
  std::vector<std::string> Collect(TKeep keep, TMake make) const {
    std::vector<std::string> out;
    for (const TBox& b : Boxes)
      if (keep(b)) out.push_back(make(b));
    return out;
  }
};
