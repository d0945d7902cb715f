// The splitters between grids: tool-tips off while a handle is dragged, the direction menu.
#include "controls/ui/splitters.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QMouseEvent>

namespace {

using namespace gui;

void Mouse(QWidget* w, QEvent::Type type, Qt::MouseButton button) {
  const QPointF at(1, 1);
  QMouseEvent e(type, at, w->mapToGlobal(at), button,
                type == QEvent::MouseButtonPress ? Qt::MouseButtons(button) : Qt::MouseButtons(Qt::NoButton),
                Qt::NoModifier);
  QApplication::sendEvent(w, &e);
}

// Counts the tool-tip requests that reach a widget.
class TipCounter : public QObject {
 public:
  int tips = 0;

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::ToolTip) ++tips;
    return false;
  }
};

struct Panes {
  explicit Panes(TApplicationHints* hints) : splitter(Qt::Vertical, hints) {
    splitter.addWidget(new QWidget);
    splitter.addWidget(new QWidget);
    splitter.resize(200, 200);
    splitter.show();
  }
  QSplitterHandle* Handle() { return splitter.handle(1); }
  TViewDirectSplitter splitter;
};

TEST(Splitters, DraggingAHandleSwitchesToolTipsOffAndBackAsTheyWere) {
  TApplicationHints hints;
  Panes panes(&hints);
  for (bool before : {true, false}) {
    SCOPED_TRACE(before);
    hints.SetShowHint(before);
    Mouse(panes.Handle(), QEvent::MouseButtonPress, Qt::LeftButton);
    EXPECT_FALSE(hints.ShowHint());
    Mouse(panes.Handle(), QEvent::MouseButtonRelease, Qt::LeftButton);
    EXPECT_EQ(hints.ShowHint(), before);
  }
  // A right button is no drag.
  hints.SetShowHint(true);
  Mouse(panes.Handle(), QEvent::MouseButtonPress, Qt::RightButton);
  EXPECT_TRUE(hints.ShowHint());
  // A release without a press restores nothing.
  hints.SetShowHint(false);
  Mouse(panes.Handle(), QEvent::MouseButtonRelease, Qt::LeftButton);
  EXPECT_FALSE(hints.ShowHint());

  // While off, no widget is asked for its tool-tip.
  QWidget target;
  target.setToolTip(QStringLiteral("提示"));
  TipCounter counter;
  target.installEventFilter(&counter);
  for (bool on : {false, true}) {
    hints.SetShowHint(on);
    QHelpEvent tip(QEvent::ToolTip, QPoint(1, 1), QPoint(1, 1));
    QApplication::sendEvent(&target, &tip);
  }
  EXPECT_EQ(counter.tips, 1);
  // Without a switch the splitter leaves tool-tips alone.
  Panes alone(nullptr);
  Mouse(alone.Handle(), QEvent::MouseButtonPress, Qt::LeftButton);
  Mouse(alone.Handle(), QEvent::MouseButtonRelease, Qt::LeftButton);
  EXPECT_TRUE(hints.ShowHint());
}

TEST(Splitters, TheDirectionMenuOnTheHandleTellsTheChoice) {
  Panes panes(nullptr);
  TViewDirectSplitter& s = panes.splitter;
  EXPECT_EQ(s.HorzDirect()->objectName(), "mHorzDirect");
  EXPECT_EQ(s.HorzDirect()->text(), "网格左置(&L)");
  EXPECT_EQ(s.VertDirect()->objectName(), "mVertDirect");
  EXPECT_EQ(s.VertDirect()->text(), "网格上置(&T)");
  std::vector<int> told;
  s.OnDirectSelected = [&](TViewDirectSplitter& from, int direction) {
    EXPECT_EQ(&from, &s);
    told.push_back(direction);
  };
  s.HorzDirect()->trigger();
  s.VertDirect()->trigger();
  EXPECT_EQ(told, (std::vector<int>{1, 0}));
  // A right click on the handle opens the menu.
  QContextMenuEvent e(QContextMenuEvent::Mouse, QPoint(1, 1), panes.Handle()->mapToGlobal(QPoint(1, 1)));
  QApplication::sendEvent(panes.Handle(), &e);
  EXPECT_TRUE(s.PopupMenu().isVisible());
  s.PopupMenu().hide();
}

}  // namespace
