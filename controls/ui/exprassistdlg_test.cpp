// The assistors' dialogs and settings form; codes come from the sample's code base.
#include "controls/ui/exprassistdlg.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCalendarWidget>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QKeyEvent>
#include <QListWidget>
#include <QLocale>

#include "base/inifile.h"
#include "base/scopeguard.h"
#include "controls/ui/codetree.h"
#include "data/dbtree.h"
#include "data/dbtreeexpr.h"
#include "db/dataset.h"
#include "gui/testsupport.h"
#include "controls/ui/sampletree_fixture.h"

namespace {

using namespace gui;

// Fixture for the assistor tests: the sample code tree with a settings store on user.ini in its
// directory, which holds the input history. Matches regenerates an expression's text and filters
// family with it, so a count also proves that the generated text still parses.
class Assistors : public sample_test::SampleTree {
 protected:
  void SetUp() override {
    SampleTree::SetUp();
    settings = std::make_unique<TSettings>(dir + "user.ini", DefaultFileEnv());
  }
  int Matches(TClientDSExpression& e) { return SampleTree::Matches(family, e.GetExprText()); }
  std::unique_ptr<TSettings> settings;
};

TEST_F(Assistors, APickedCodeIsQuotedIntoTheFilter) {
  TClientDSExpression e(family);
  e.SetText("A79__A7901='51'?获取代码-称谓-家庭关系?");
  EXPECT_EQ(Matches(e), 1);
  // The handler is registered before RunExprAssistors because a modal dialog blocks its caller
  // until something closes it. It plays the user: it checks the starting code, changes 51 to 52
  // and accepts.
  test::OnNextModal([](QWidget* w) {
    auto* codes = dynamic_cast<TGetCodeDlg*>(w);
    ASSERT_NE(codes, nullptr);
    EXPECT_EQ(codes->windowTitle(), "称谓");
    EXPECT_EQ(codes->GetCode(), "51");  // it starts at the constant's value
    codes->SetCode("52");
    codes->accept();
  });
  TQtExprAssistorUI ui(dialogs, env, nullptr, settings.get());
  ASSERT_TRUE(RunExprAssistors(e, ui));
  const std::string text = e.GetExprText();
  EXPECT_NE(text.find("'52'"), std::string::npos) << text;
  TClientDSExpression again(family);
  // Parsing the regenerated text in a fresh expression shows that the new constant lives in the
  // text itself and not just in e's state.
  again.SetText(text);
  EXPECT_EQ(Matches(again), 1);
  // Confirms that family really has a row with code 52, so the single match above is not left over
  // from 51.
  EXPECT_EQ(family->GetDataSet()->Locate("A79__A7901", "52", {}), true);
}

TEST_F(Assistors, TheInputHistoryOffersEarlierEntriesOfThePrompt) {
  TInputHistory history(*settings, "Software\\TELMLocal 4.0\\Local\\InputHis");
  // Two accepted rounds store 甲 and then 乙, which leaves 乙 on top. The empty prompt passed below
  // falls back to 提示, so both entries land under the same prompt.
  for (const char* typed : {"甲", "乙"}) {
    test::OnNextModal([typed](QWidget* w) {
      auto* d = dynamic_cast<TInputHisDlg*>(w);
      ASSERT_NE(d, nullptr);
      EXPECT_EQ(d->PromptLabel().text(), "提示");
      d->ComboBox1().setEditText(QString::fromUtf8(typed));
      d->accept();
    });
    std::string value;
    ASSERT_TRUE(InputWithHistory("", "", value, history));
    EXPECT_EQ(value, typed);
  }
  // On the third opening the edit text is the passed value "start", not the newest entry, while
  // the list holds both entries. Rejecting must leave the caller's value untouched.
  test::OnNextModal([](QWidget* w) {
    auto* d = dynamic_cast<TInputHisDlg*>(w);
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(d->ComboBox1().count(), 2);
    EXPECT_EQ(d->ComboBox1().itemText(0), "乙");
    EXPECT_EQ(d->ComboBox1().currentText(), "start");
    d->reject();
  });
  std::string value = "start";
  EXPECT_FALSE(InputWithHistory("", "", value, history));
  EXPECT_EQ(value, "start");
  // The plain input and the date picker.
  test::OnNextModal([](QWidget* w) {
    auto* d = dynamic_cast<TInputValueDlg*>(w);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->windowTitle(), "标题");
    EXPECT_EQ(d->PromptLabel().text(), "姓名");
    d->Edit1().setText("李");
    d->accept();
  });
  ASSERT_TRUE(InputValue("标题", "姓名", value));
  EXPECT_EQ(value, "李");
  test::OnNextModal([](QWidget* w) {
    auto* d = dynamic_cast<TGetDateDlg*>(w);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->MonthCalendar1().selectedDate(), QDate(2003, 1, 5));
    d->MonthCalendar1().setSelectedDate(QDate(2024, 2, 29));
    d->accept();
  });
  TQtExprAssistorUI ui(dialogs, env, nullptr, settings.get());
  // The passed date is both input and output: the calendar must open on 2003-01-05, and accepting
  // replaces it with the picked leap day 2024-02-29.
  TDateTime date = EncodeDate(2003, 1, 5);
  ASSERT_TRUE(ui.PickDate("", date));
  EXPECT_EQ(date, EncodeDate(2024, 2, 29));
}

// The date of a date constant, picked from the keyboard under the program's Chinese
// locale: digits typed on the calendar make up no day, so Return takes the day shown and
// it reads without an error.
TEST(DateConstantDialog, DigitsTypedOnTheCalendarMakeUpNoDay) {
  const QLocale before;
  QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
  // The default locale is global to the process, so it is put back on leaving the test, also when
  // an exception ends it early.
  TScopeExit back([&] { QLocale::setDefault(before); });
  TGetDateDlg dlg;
  dlg.SetDate(EncodeDate(2010, 8, 1));
  dlg.show();
  // The key presses go to the application's focus widget, which exists only while a window is
  // active; hence the dialog is shown and activated, and the events processed, before typing.
  QApplication::setActiveWindow(&dlg);
  QApplication::processEvents();
  auto press = [](int key, const QString& text) {
    QKeyEvent e(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(QApplication::focusWidget(), &e);
  };
  // Qt's key codes for the digits equal their character codes, so ch.unicode() serves as the key:
  // '2' is 0x32, which is Qt::Key_2.
  for (QChar ch : QStringLiteral("20110315")) press(ch.unicode(), QString(ch));
  press(Qt::Key_Return, "\r");
  EXPECT_EQ(dlg.result(), QDialog::Accepted);
  EXPECT_EQ(dlg.MonthCalendar1().selectedDate(), QDate(2010, 8, 1));
  TDateTime date = 0;
  EXPECT_NO_THROW(date = dlg.Date());
  EXPECT_EQ(date, EncodeDate(2010, 8, 1));
}

TEST_F(Assistors, TheSettingFormAttachesAssistorsToConstants) {
  TClientDSExpression e(family);
  // Three constants cover the cases: a code with an assistor already attached, a date without one
  // and a string without one.
  e.SetText("A79__A7901='51'?获取代码-称谓-家庭关系? .AND. A79__A7907>#1950-01-01 .AND. A79__A7904='李'");
  // "测试" asks through these answers.
  struct TTyped : TExprAssistorUI {
    bool PickCode(const std::string&, const std::string&, std::string& code) override {
      code = "52";
      return true;
    }
    bool InputValue(const std::string&, const std::string&, std::string& v) override {
      v = "周淑华";
      return true;
    }
    bool InputWithHistory(const std::string&, const std::string&, std::string&) override { return false; }
    bool PickDate(const std::string&, TDateTime&) override { return false; }
  } typed;
  // The form receives typed as its question source, so Test() gets 52 and 周淑华 without opening a
  // dialog. typed is declared first and therefore outlives the form that refers to it.
  TExprAssistorSettingForm form(dialogs, env, nullptr, &typed);
  form.SetExpression(&e);
  QListWidget& list = form.ParamList();
  ASSERT_EQ(list.count(), 3);
  // An attached assistor's caption names its constant in the list; a constant without one gets a
  // name starting with 参数.
  EXPECT_EQ(list.item(0)->text(), "称谓");
  EXPECT_TRUE(list.item(1)->text().startsWith("参数"));
  // The code constant: the string kinds, its own chosen, its dictionary selected.
  QComboBox& methods = form.AssistMethodBox();
  ASSERT_EQ(methods.count(), 4);
  EXPECT_EQ(methods.itemText(0), "无选择");
  EXPECT_EQ(methods.currentText(), "获取代码");
  auto* panel = dynamic_cast<TCodeExprAssistorPanel*>(form.Panel());
  ASSERT_NE(panel, nullptr);
  ASSERT_NE(panel->List().currentItem(), nullptr);
  EXPECT_EQ(panel->List().currentItem()->text(), "家庭关系");
  EXPECT_EQ(form.CaptionEdit().text(), "称谓");
  {
    // A code panel takes only a code assistor.
    TCodeExprAssistorPanel other;
    TInputExprAssistor input;
    EXPECT_THROW(other.SetAssistor(&input), Exception);
  }
  form.CaptionEdit().setText("关系");
  form.CaptionEdited();
  EXPECT_EQ(list.item(0)->text(), "关系");
  // The date constant offers only the date picker.
  list.setCurrentRow(1);
  ASSERT_EQ(methods.count(), 2);
  EXPECT_EQ(methods.itemText(1), "日期选择");
  EXPECT_EQ(methods.currentText(), "无选择");
  // The name constant gets a text input.
  list.setCurrentRow(2);
  // The kind is looked up by its text, so the test does not depend on the order of the choices.
  methods.setCurrentIndex(methods.findText("文本输入"));
  form.MethodChosen();
  form.CaptionEdit().setText("姓名");
  form.CaptionEdited();
  const std::string text = e.GetExprText();
  // The text holds kind, caption and settings between question marks, separated by hyphens. The
  // code assistor keeps its dictionary 家庭关系 under the new caption; the text input has no settings,
  // so its last part is empty.
  EXPECT_NE(text.find("?获取代码-关系-家庭关系?"), std::string::npos) << text;
  EXPECT_NE(text.find("?文本输入-姓名-?"), std::string::npos) << text;
  // "测试" runs both assistors and shows the final text, which parses and finds 周淑华.
  const std::string final = form.Test();
  ASSERT_FALSE(dialogs.Messages().empty());
  EXPECT_EQ(dialogs.CaptionedMessages().back(), "最终表达式:" + final);
  EXPECT_NE(final.find("'周淑华'"), std::string::npos) << final;
  EXPECT_EQ(SampleTree::Matches(family, final), 1);
}

}  // namespace
