/*
 * Checks the line format panel and its two lists by acting as the user would and then reading the
 * record, the controls and the number of change events. Two helpers imitate the user's choices,
 * one for a list and one for the colour popup. The lists are also tested alone for missing and
 * unknown values, and the width list for its colours under a white line.
 */
#include "report/ui/lineformatpanel.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "controls/ui/fontpicker.h"

namespace {

using namespace gui;

void Choose(QComboBox& box, int index) {
  // setCurrentIndex does not emit activated, so the signal is sent by hand. The index must be set
  // first, because the panel's handler reads the current item.
  box.setCurrentIndex(index);
  emit box.activated(index);
}

void ChooseColor(TLineFormatPanel& p, TColor color) {
  const auto& colors = PopupColors();
  const auto at = std::find(colors.begin(), colors.end(), color);
  // A failed ASSERT leaves only this helper; the calling test goes on.
  ASSERT_NE(at, colors.end());
  p.ColorButton()->OpenPopup();
  ASSERT_NE(p.ColorButton()->Popup(), nullptr);
  p.ColorButton()->Popup()->ChooseColor(static_cast<int>(at - colors.begin()));
}

TEST(LineFormatPanel, ChoicesChangeTheLineAndOnlyTheUsersFireTheEvent) {
  struct Case {
    const char* what;
    std::function<void(TLineFormatPanel&)> act;
    TColor color;
    int style, width;
    bool widthEnabled;
    const char* widthText;
    int changes;
  } cases[] = {
      {"a new panel", [](TLineFormatPanel&) {}, cl::Black, 0, 3, true, "0.3毫米", 0},
      {"a dashed line has no width to choose", [](TLineFormatPanel& p) { Choose(*p.StyleBox(), 2); }, cl::Black, 1, 1,
       false, "0.1毫米", 1},
      {"back to solid keeps 0.1 mm",
       [](TLineFormatPanel& p) {
         // Index 2 is style 1, dashed, which drops the width to 1. Index 1 is solid again, and the
         // earlier width of 3 does not return.
         Choose(*p.StyleBox(), 2);
         Choose(*p.StyleBox(), 1);
       },
       cl::Black, 0, 1, true, "0.1毫米", 2},
      {"no border", [](TLineFormatPanel& p) { Choose(*p.StyleBox(), 0); }, cl::Black, 5, 1, false, "0.1毫米", 1},
      {"a width", [](TLineFormatPanel& p) { Choose(*p.WidthBox(), 4); }, cl::Black, 0, 10, true, "  1毫米", 1},
      {"a colour", [](TLineFormatPanel& p) { ChooseColor(p, cl::Red); }, cl::Red, 0, 3, true, "0.3毫米", 1},
      {"set by the program",
       [](TLineFormatPanel& p) {
         TLineFormatRecord r;
         r.Color = cl::Blue;
         r.Style = 2;
         // A width set by the program survives a style other than solid, unlike one the user had
         // before choosing such a style.
         r.Width = 5;
         p.SetLineFormat(r);
       },
       cl::Blue, 2, 5, false, "0.5毫米", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from a fresh panel, so the cases do not depend on their order.
    TLineFormatPanel p;
    int changes = 0;
    p.OnChange = [&] { ++changes; };
    c.act(p);
    EXPECT_EQ(p.LineFormat().Color, c.color);
    EXPECT_EQ(p.LineFormat().Style, c.style);
    EXPECT_EQ(p.LineFormat().Width, c.width);
    EXPECT_EQ(p.StyleBox()->PenStyle(), c.style);
    EXPECT_EQ(p.WidthBox()->isEnabled(), c.widthEnabled);
    EXPECT_EQ(p.WidthBox()->currentText().toStdString(), c.widthText);
    EXPECT_EQ(changes, c.changes);
    EXPECT_EQ(p.ColorButton()->ShowColor(), c.color);
  }
}

TEST(LineFormatPanel, ListsAnswerForNothingChosenAndUnknownValues) {
  TLinePenStyleComboBox styles;
  EXPECT_EQ(styles.count(), 6);
  EXPECT_EQ(styles.PenStyle(), 0);  // nothing chosen: solid
  styles.SetPenStyle(99);
  EXPECT_EQ(styles.currentIndex(), 1);
  TLinePenWidthComboBox widths;
  EXPECT_EQ(widths.PenWidth(), 1);  // nothing chosen: the first
  // 4 lies between two listed widths, and the list takes its first item, not the nearest one.
  widths.SetPenWidth(4);
  EXPECT_EQ(widths.PenWidth(), 1);
  widths.SetPenWidth(7);
  EXPECT_EQ(widths.PenWidth(), 7);
}

TEST(LineFormatPanel, AWhiteLineShowsOnNavyAndStaysThere) {
  TLineFormatPanel p;
  ChooseColor(p, cl::White);
  const QPalette& pal = p.WidthBox()->palette();
  EXPECT_EQ(pal.color(QPalette::Base), QColor(0, 0, 128));
  EXPECT_EQ(pal.color(QPalette::Text), QColor(Qt::white));
  p.WidthBox()->SetLineColor(cl::White);  // asked again
  EXPECT_EQ(p.WidthBox()->palette().color(QPalette::Base), QColor(0, 0, 128));
  // Any colour but white brings the white list back.
  ChooseColor(p, cl::Black);
  EXPECT_EQ(p.WidthBox()->palette().color(QPalette::Base), QColor(Qt::white));
}

}  // namespace
