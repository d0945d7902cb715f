#pragma once
// The application object. Its top-level handler catches every exception that leaves an
// event handler and shows its message in an error box, so a failure in one command
// never ends the program. EAbort (Abort()) passes silently: nothing is shown.
#include <QApplication>
#include <exception>
#include <functional>
#include <string>

class TApplication : public QApplication {
 public:
  TApplication(int& argc, char** argv);

  bool notify(QObject* receiver, QEvent* event) override;

  // Shows the message of e in an error box captioned with the application title;
  // shows nothing for EAbort.
  static void ShowException(const std::exception& e);
  // Runs fn and shows any exception it raises; True when it finished normally (False
  // also after a silent Abort()).
  static bool Guard(const std::function<void()>& fn);

  // The caption of the program's message boxes ("" until set).
  static std::string Title();
  static void SetTitle(const std::string& title);

  // Replaces how exceptions are shown (tests); nullptr restores the error box.
  using TExceptionHandler = std::function<void(const std::string& message)>;
  static void SetExceptionHandler(TExceptionHandler handler);
};
