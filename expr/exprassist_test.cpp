/*
 * Checks the splitting of assist texts, the register, runs over whole filters and the input
 * history. TAnswers takes the place of the dialogs: it returns preset answers and logs each
 * question, so a test can compare which constants were asked, in what order and with which
 * starting value. The run tests parse a filter, let the assistors change its constants and then
 * look at the values or the regenerated text. The history test works on a settings file in a
 * temporary directory.
 */
#include "expr/exprassist.h"

#include <gtest/gtest.h>

#include "base/scoped_tmpdir.h"
#include "base/settings.h"
#include "expr/exprtest_support.h"
#include "expr/exprutil.h"

namespace {

// Answers as a person would, and records what was asked.
class TAnswers : public TExprAssistorUI {
 public:
  // One switch for all four questions; when it is false the value passed in is left untouched, as
  // the interface demands of a cancelled question.
  bool Confirm = true;
  std::string Code = "52", Text = "typed";
  TDateTime Date = EncodeDate(2024, 3, 1);
  std::vector<std::string> Asked;
  bool PickCode(const std::string& caption, const std::string& dictionary, std::string& code) override {
    // Logged before the answer is assigned, so the entry shows the value the assistor offered and
    // not the one it gets back.
    Asked.push_back("code " + caption + " " + dictionary + " at " + code);
    if (Confirm) code = Code;
    return Confirm;
  }
  bool InputValue(const std::string& caption, const std::string& prompt, std::string& value) override {
    Asked.push_back("input " + prompt + " from " + value);
    if (Confirm) value = Text;
    return Confirm;
  }
  bool InputWithHistory(const std::string& caption, const std::string& prompt, std::string& value) override {
    Asked.push_back("history " + prompt + " from " + value);
    if (Confirm) value = Text;
    return Confirm;
  }
  bool PickDate(const std::string& caption, TDateTime& date) override {
    Asked.push_back("date " + caption + " from " + exprutil::FormatDatePicture("yyyy-mm-dd", date));
    if (Confirm) date = Date;
    return Confirm;
  }
};

TEST(ExprAssistText, KindCaptionAndLineJoining) {
  struct Case {
    const char* text;
    const char* kind;
    const char* caption;
  } cases[] = {
      {"获取代码-称谓-家庭关系", "获取代码", "称谓"},
      {"文本输入-姓名", "文本输入", "姓名"},
      {"文本输入", "", ""},
      {"", "", ""},
      {"a-b-c-d", "a", "b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(GetAssistKind(c.text), c.kind);
    EXPECT_EQ(GetAssistCaption(c.text), c.caption);
  }
  // The first four breaks are CR LF, LF CR, CR and LF and give one blank each; the two LFs before
  // "f" do not form a pair and give two.
  EXPECT_EQ(JoinLines("a\r\nb\n\rc\rd\ne\n\nf"), "a b c d e  f");
}

TEST(ExprAssistText, AnAssistorTakesOnlyItsOwnKind) {
  TCodeExprAssistor code;
  TExprParam p;
  code.Param = &p;
  code.SetAssistText("获取代码-称谓-家庭关系");
  EXPECT_EQ(code.Caption, "称谓");
  EXPECT_EQ(code.GetParamText(), "家庭关系");
  EXPECT_EQ(p.Name, "");  // setting it is no change of the constant
  // Without the second "-" the rest is all settings.
  code.SetAssistText("获取代码-家庭关系");
  EXPECT_EQ(code.Caption, "");
  EXPECT_EQ(code.GetParamText(), "家庭关系");
  try {
    // The kind is checked before caption and settings are assigned, so the dictionary set above
    // survives the refusal and shows up again in the text expected below.
    code.SetAssistText("文本输入-姓名-");
    ADD_FAILURE() << "taken";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "无效的辅助表达式参数 期望： 获取代码; 实际文本输入");
  }
  int changes = 0;
  code.OnChange = [&] { ++changes; };
  code.SetCaption("关系");
  // Also shows that Updating was restored after the exception, since otherwise neither the name
  // nor the counter would change.
  EXPECT_EQ(p.Name, "获取代码-关系-家庭关系");
  EXPECT_EQ(changes, 1);
}

TEST(ExprAssistRegister, KindsAreSortedAndUnique) {
  TExprAssistorRegister reg;
  const std::vector<std::string> names = reg.GetExprAssistorNames();
  ASSERT_EQ(names.size(), 4u);
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end(),
                             [](const std::string& a, const std::string& b) { return gbk::Compare(a, b) < 0; }));
  // The kind is already held, so this second factory is ignored and the count stays at four.
  reg.RegisterExprAssistor([] { return std::make_unique<TInputExprAssistor>(); });
  EXPECT_EQ(reg.GetExprAssistorNames().size(), 4u);
  EXPECT_EQ(reg.ValueTypeOf("日期选择"), evtDate);
  EXPECT_EQ(reg.FindExprAssistor("无此辅助"), nullptr);
}

// A filter with every kind of assisted constant: each asks, and the regenerated text
// holds the answers with the assist texts kept.
TEST(ExprAssistRun, EveryAssistedConstantAsksForItsValue) {
  TRecordExpression e;
  FillSampleRecord(e);
  // The 1 in the last comparison has no assist text, so four questions are expected although there
  // are five constants.
  e.SetText(
      "S='51'?获取代码-称谓-家庭关系? .AND. S='x'?文本输入-姓名-? .AND. S=''?文本历史-单位-? .AND. "
      "D>=#2003-01-01?日期选择-起始-? .AND. A>1");
  TAnswers ui;
  ASSERT_TRUE(RunExprAssistors(e, ui));
  // The third entry ends in "from " because its constant is an empty string.
  EXPECT_EQ(ui.Asked, (std::vector<std::string>{"code 称谓 家庭关系 at 51", "input 姓名 from x", "history 单位 from ",
                                                "date 起始 from 2003-01-01"}));
  const std::string text = e.GetExprText();
  EXPECT_NE(text.find("'52'"), std::string::npos) << text;
  EXPECT_NE(text.find("#2024-03-01"), std::string::npos) << text;
  EXPECT_NE(text.find("获取代码-称谓-家庭关系"), std::string::npos) << text;
  TRecordExpression again;
  FillSampleRecord(again);
  // The regenerated text has to parse again with answers and assist texts in it.
  EXPECT_NO_THROW(again.SetText(text));

  // Cancelling one stops the run and leaves its value.
  TRecordExpression f;
  FillSampleRecord(f);
  f.SetText("S='x'?文本输入-姓名-? .AND. S='y'?文本输入-别名-?");
  ui.Confirm = false;
  ui.Asked.clear();
  EXPECT_FALSE(RunExprAssistors(f, ui));
  // One question for two assisted constants: the run ended at the first cancel and never reached
  // the second.
  EXPECT_EQ(ui.Asked.size(), 1u);
  // The parameter list holds the fields as well, so the constants have to be picked out by kind.
  for (int i = 0; i < f.ParamCount(); ++i) {
    if (f.GetParam(i).Kind == pkConstant) {
      EXPECT_TRUE(f.GetParam(i).Value.Str == "x" || f.GetParam(i).Value.Str == "y");
    }
  }
}

TEST(ExprAssistRun, ACodeAssistorWithoutDictionaryAndUnknownKinds) {
  TAnswers ui;
  TExprParam p;
  p.ValueType = evtString;
  p.Value = TExprValueNode::FromString("1");
  p.Name = "获取代码-称谓-";
  EXPECT_FALSE(RunExprAssistor(p, ui));  // no dictionary: cancelled at once
  EXPECT_TRUE(ui.Asked.empty());
  p.Name = "扫描-x-";
  try {
    RunExprAssistor(p, ui);
    ADD_FAILURE() << "ran";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "未知的常量辅助 扫描-x-");
  }
  p.Kind = pkField;
  // The name still holds the unknown kind that raised above; a field is turned away before its
  // name is looked at.
  EXPECT_FALSE(RunExprAssistor(p, ui));
}

TEST(ExprAssistHistory, EntriesMoveToTheTopAndStopAtFifty) {
  ScopedTmpDir tmp{"inputhis"};
  TSettings settings(tmp.Dir() + "settings.ini", DefaultFileEnv());
  const std::string key = "Software\\TELMLocal 4.0\\Local\\InputHis";
  TInputHistory his(settings, key);
  EXPECT_TRUE(his.Load("单位").empty());
  for (const char* t : {"甲", "乙", "丙"}) his.Save("单位", t);
  EXPECT_EQ(his.Load("单位"), (std::vector<std::string>{"丙", "乙", "甲"}));
  his.Save("单位", "甲");  // third moves to the top, not twice
  EXPECT_EQ(his.Load("单位"), (std::vector<std::string>{"甲", "丙", "乙"}));
  EXPECT_TRUE(his.Load("姓名").empty());  // one list per prompt
  // With the three entries above this makes 63 different texts, of which the latest 50 remain,
  // "第59" down to "第10".
  for (int i = 0; i < 60; ++i) his.Save("单位", "第" + std::to_string(i));
  // A second settings object on the same path shows that the list can be read back from the file
  // and not just from the first object.
  TSettings reread(tmp.Dir() + "settings.ini", DefaultFileEnv());
  const std::vector<std::string> kept = TInputHistory(reread, key).Load("单位");
  ASSERT_EQ(kept.size(), 50u);
  EXPECT_EQ(kept.front(), "第59");
}

}  // namespace
