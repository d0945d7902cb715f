#pragma once
// The scroll box of the main window that holds the electronic form: the wheel scrolls it,
// and a control that takes the focus is scrolled into view, except the form itself
// (focusing the form never moves the box; the form scrolls itself when it changes pages).

#include <QScrollArea>

class TDataBox : public QScrollArea {
 public:
  explicit TDataBox(QWidget* parent = nullptr);
  // Scrolls the box so that the control is in view; nothing for the electronic form.
  virtual void AutoScrollInView(QWidget* control);

 protected:
  bool focusNextPrevChild(bool next) override;
};
