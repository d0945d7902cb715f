#pragma once
// Splitters between grids. While a splitter's handle is dragged the program's tool-tips
// are off (a tip popping up over the moving handle hides where it goes) and come back as
// they were when the button is let go. The direction splitter adds a context menu on its
// handle that asks for the master grid left of ("网格左置(&L)") or above ("网格上置(&T)")
// its detail.
//
//   TApplicationHints hints;                  // one for the program
//   TViewDirectSplitter s(Qt::Vertical, &hints);
//   s.OnDirectSelected = [](TViewDirectSplitter&, int direction) { ... };  // 1 left, 0 top

#include <QMenu>
#include <QObject>
#include <QSplitter>
#include <QSplitterHandle>
#include <functional>

class QAction;

namespace gui {

// Whether the program shows tool-tips at all. While off, every tool-tip request of the
// application is dropped and a tip on show is hidden. The program owns one and hands it
// to the widgets that switch it.
class TApplicationHints : public QObject {
 public:
  explicit TApplicationHints(QObject* parent = nullptr);
  ~TApplicationHints() override;
  bool ShowHint() const { return show_; }
  void SetShowHint(bool value);

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  bool show_ = true;
};

// A splitter whose handle switches the program's tool-tips off while it is dragged.
class TTAVSplitter : public QSplitter {
 public:
  explicit TTAVSplitter(Qt::Orientation orientation, TApplicationHints* hints = nullptr, QWidget* parent = nullptr);
  TApplicationHints* Hints() const { return hints_; }
  void SetHints(TApplicationHints* hints) { hints_ = hints; }
  // The handle's button went down (after the handle's own behaviour): the setting is
  // remembered and switched off.
  void HandleMouseDown();
  // The button went up: the remembered setting comes back.
  void HandleMouseUp();
  // A context menu was asked for on a handle (at a global position).
  virtual void HandleContextMenu(const QPoint& globalPos);

 protected:
  QSplitterHandle* createHandle() override;

 private:
  TApplicationHints* hints_;
  bool dragging_ = false;
  bool remembered_ = true;
};

// The splitter between a master grid and its detail, with the direction menu.
class TViewDirectSplitter : public TTAVSplitter {
 public:
  explicit TViewDirectSplitter(Qt::Orientation orientation, TApplicationHints* hints = nullptr,
                               QWidget* parent = nullptr);
  QMenu& PopupMenu() { return *menu_; }
  QAction* HorzDirect() const { return horz_; }  // "网格左置(&L)", direction 1
  QAction* VertDirect() const { return vert_; }  // "网格上置(&T)", direction 0
  // Told the chosen direction: 1 puts the master grid on the left, 0 on top.
  std::function<void(TViewDirectSplitter&, int direction)> OnDirectSelected;
  void HandleContextMenu(const QPoint& globalPos) override;

 private:
  QMenu* menu_;
  QAction* horz_;
  QAction* vert_;
};

}  // namespace gui
