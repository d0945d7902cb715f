#pragma once
// Moments of a start, announced for a benchmark that starts the program from outside.
// With PERSONNEL_START_TRACE set in the environment, the program prints one line per moment
// to standard error, each with the monotonic clock in nanoseconds (the clock every process
// on the machine shares):
//   start-trace shown <ns>     the main window's first paint
//   start-trace title <ns>     its title set: when it is watched, where it was made with one,
//                              else when it changes
//   start-trace painted <ns>   the first form page painted (a widget of the page pane)
// With PERSONNEL_START_TRACE=quit the program then quits by itself. Without the variable
// nothing is installed.
class QWidget;

namespace gui {

// Watches `window` and the widgets placed on `pagePane`; returns whether tracing is on.
bool InstallStartTrace(QWidget* window, QWidget* pagePane);

}  // namespace gui
