#pragma once
// The application object. Its top-level handler catches every exception that leaves an
// event handler and shows its message in an error box, so a failure in one command
// never ends the program. EAbort (Abort()) passes silently: nothing is shown.
//
// The application object holds what belongs to the running program's user interface:
// the program's title (the caption of its start's messages), how exceptions are shown,
// and the Qt message boxes the program's start hands down (QtDialogs()) to its data and its windows.
#include <QApplication>
#include <exception>
#include <functional>
#include <string>

#include "gui/dialogs.h"

class TApplication : public QApplication {
 public:
  TApplication(int& argc, char** argv);
  ~TApplication() override;
  TApplication(const TApplication&) = delete;
  TApplication& operator=(const TApplication&) = delete;

  // The running application object; nullptr when there is none (or a plain QApplication).
  static TApplication* Instance();
  // Its Qt message boxes.
  TDialogs& QtDialogs() { return dialogs_; }

  bool notify(QObject* receiver, QEvent* event) override;

  // Shows the message of e in an error box captioned "错误" (the frame shows the
  // program's name after it); shows nothing for EAbort.
  static void ShowException(const std::exception& e);
  // Runs fn and shows any exception it raises; True when it finished normally (False
  // also after a silent Abort()).
  static bool Guard(const std::function<void()>& fn);

  // The program's title, the caption of the messages of its start ("" until set, and
  // without an application object; setting it then does nothing).
  static std::string Title();
  static void SetTitle(const std::string& title);

  // Replaces how exceptions are shown (tests); nullptr restores the error box. Without an
  // application object exceptions are shown in the error box.
  using TExceptionHandler = std::function<void(const std::string& message)>;
  static void SetExceptionHandler(TExceptionHandler handler);

 private:
  std::string title_;
  TExceptionHandler handler_;
  gui::TQtDialogs dialogs_;
};
