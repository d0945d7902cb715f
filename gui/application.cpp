#include "gui/application.h"

#include "base/exception.h"
#include "gui/dialogs.h"

namespace {
std::string& TitleText() {
  static std::string title;
  return title;
}
TApplication::TExceptionHandler& Handler() {
  static TApplication::TExceptionHandler handler;
  return handler;
}
}  // namespace

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& e) {
    ShowException(e);
  } catch (...) {
    ShowException(std::runtime_error("未知错误"));
  }
  return false;
}

void TApplication::ShowException(const std::exception& e) {
  if (IsSilentException(e)) return;
  std::string message = e.what();
  if (Handler()) {
    Handler()(message);
    return;
  }
  gui::ErrorBox(message, TitleText().empty() ? std::string(gui::ErrorCaption) : TitleText());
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

std::string TApplication::Title() { return TitleText(); }
void TApplication::SetTitle(const std::string& title) { TitleText() = title; }
void TApplication::SetExceptionHandler(TExceptionHandler handler) { Handler() = std::move(handler); }
