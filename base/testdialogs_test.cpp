#include "base/testdialogs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Messages and questions go down in the order shown; the questions take the queued answers,
// then the default; the hook sees each box before its question is answered.
TEST(RecordedDialogs, RecordsEveryBoxAndAnswersFromTheQueueThenTheDefault) {
  TRecordedDialogs boxes;
  boxes.Answers = {true, false};
  boxes.DefaultAnswer = true;
  std::vector<std::string> hooked;
  boxes.OnShown = [&](const TRecordedDialogs::TBox& box) {
    hooked.push_back(box.Text);
    if (box.Text == "armed?") boxes.Answers = {false};
  };
  boxes.Message("saved", "提示", TMsgKind::Information);
  const bool answers[] = {boxes.Confirm("first?", "问"), boxes.Confirm("second?", "问"),
                          boxes.Confirm("third?", "问"), boxes.Confirm("armed?", "问")};
  boxes.Message("broken", "错误", TMsgKind::Error);

  EXPECT_EQ(std::vector<bool>(std::begin(answers), std::end(answers)), (std::vector<bool>{true, false, true, false}));
  EXPECT_TRUE(boxes.Answers.empty());
  const std::vector<std::string> all = {"saved", "first?", "second?", "third?", "armed?", "broken"};
  EXPECT_EQ(boxes.Texts(), all);
  EXPECT_EQ(hooked, all);
  EXPECT_EQ(boxes.Messages(), (std::vector<std::string>{"saved", "broken"}));
  EXPECT_EQ(boxes.Questions(), (std::vector<std::string>{"first?", "second?", "third?", "armed?"}));
  EXPECT_EQ(boxes.CaptionedMessages(), (std::vector<std::string>{"提示:saved", "错误:broken"}));
  EXPECT_EQ(boxes.CaptionedMessages(": ").back(), "错误: broken");
  EXPECT_EQ(boxes.MessageKinds(), (std::vector<TMsgKind>{TMsgKind::Information, TMsgKind::Error}));
  ASSERT_EQ(boxes.Boxes.size(), 6u);
  EXPECT_EQ(boxes.Boxes[1].Caption, "问");
  EXPECT_TRUE(boxes.Boxes[1].Question);
  EXPECT_EQ(boxes.Boxes[1].Kind, TMsgKind::Information);
  EXPECT_FALSE(boxes.Boxes[5].Question);

  boxes.Clear();
  EXPECT_TRUE(boxes.Boxes.empty());
  EXPECT_TRUE(boxes.Confirm("again?", "问"));  // the default stays
}

// A hook that shows a box of its own (a dialog that fails again) is recorded after the
// box it was called for, and still sees that box whole.
TEST(RecordedDialogs, AHookMayShowABoxItself) {
  TRecordedDialogs boxes;
  std::vector<std::string> hooked;
  boxes.OnShown = [&](const TRecordedDialogs::TBox& box) {
    hooked.push_back(box.Caption + ":" + box.Text);
    if (hooked.size() < 20) boxes.Message("again " + std::to_string(hooked.size()), "提示", TMsgKind::Warning);
  };
  boxes.Message("once", "提示", TMsgKind::Warning);
  ASSERT_EQ(boxes.Boxes.size(), 20u);
  EXPECT_EQ(hooked.front(), "提示:once");
  EXPECT_EQ(hooked.back(), "提示:again 19");
  EXPECT_EQ(boxes.Texts()[1], "again 1");
}

}  // namespace
