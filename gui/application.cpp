/*
 * Catches exceptions at two boundaries, Qt's event delivery and the functions run through Guard,
 * and passes both to ShowException, which calls the installed handler or else opens an error box.
 * The static members look up the application object at each call and fall back to defaults without
 * one.
 */
#include "gui/application.h"

#include "base/exception.h"
#include "gui/dialogs.h"

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {}

TApplication::~TApplication() = default;

TApplication* TApplication::Instance() { return dynamic_cast<TApplication*>(QCoreApplication::instance()); }

bool TApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& e) {
    ShowException(e);
  } catch (...) {
    // A thrown object that is not a std::exception carries no message, so it is given one here.
    ShowException(std::runtime_error("未知错误"));
  }
  return false;
}

void TApplication::ShowException(const std::exception& e) {
  // Tested before the handler, so an installed handler does not see a silent exception either.
  if (IsSilentException(e)) return;
  std::string message = e.what();
  TApplication* app = Instance();
  if (app && app->handler_) {
    app->handler_(message);
    return;
  }
  // An error, titled as the program's other error boxes: the frame adds the program's name.
  gui::ErrorBox(message, gui::ErrorCaption);
}

bool TApplication::Guard(const std::function<void()>& fn) {
  try {
    fn();
    return true;
  } catch (const std::exception& e) {
    ShowException(e);
  } catch (...) {
    ShowException(std::runtime_error("未知错误"));
  }
  return false;
}

std::string TApplication::Title() {
  TApplication* app = Instance();
  return app ? app->title_ : std::string();
}

void TApplication::SetTitle(const std::string& title) {
  if (TApplication* app = Instance()) app->title_ = title;
}

void TApplication::SetExceptionHandler(TExceptionHandler handler) {
  if (TApplication* app = Instance()) app->handler_ = std::move(handler);
}
