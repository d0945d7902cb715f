#pragma once
// Runs a command of a field editor or dialog (a menu item, a button, a write of the
// record); an error is shown through the application's handler instead of leaving the
// event loop.
#include <exception>

#include "gui/application.h"

// False when the command raised (the error has been shown).
template <class F>
bool Guarded(F&& fn) {
  try {
    fn();
    return true;
  } catch (const std::exception& e) {
    TApplication::ShowException(e);
    return false;
  }
}
