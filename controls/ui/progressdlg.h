#pragma once
// The modeless progress window of long operations: a message, a bar and a cancel button.
// While it shows, one window (by default the active main window) is disabled.

#include <QDialog>
#include <QPointer>
#include <functional>
#include <string>

class QLabel;
class QProgressBar;
class QPushButton;

class TProgressDlg : public QDialog {
 public:
  explicit TProgressDlg(QWidget* parent = nullptr);

  int GetPosition() const;
  void SetMax(int value);
  void SetMin(int value);
  // A negative value fills the bar.
  void SetPosition(int value);
  void SetMessage(const std::string& text);
  // Shows the dialog without waiting, then disables DisabledWindow (or the main window).
  void ShowProgress();
  // Enables the window again, hides the dialog, then calls OnCancel. Escape and the
  // cancel button run it; operations call it to finish.
  void CancelBtnClick();

  std::function<void(TProgressDlg&)> OnCancel;
  QPointer<QWidget> DisabledWindow;

  QLabel& MessageLabel() { return *message_; }
  QProgressBar& ProgressBar() { return *bar_; }
  QPushButton& CancelBtn() { return *cancel_; }

 protected:
  void reject() override { CancelBtnClick(); }

 private:
  QWidget* Target() const;
  QLabel* message_;
  QProgressBar* bar_;
  QPushButton* cancel_;
  QPointer<QWidget> disabled_;
};
