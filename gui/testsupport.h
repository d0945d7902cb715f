#pragma once
// Helpers for headless tests of modal dialogs: answer a modal window that a call under
// test is about to open, and read what it shows.
#include <QString>
#include <QStringList>
#include <functional>

class QWidget;

namespace gui::test {

// Runs action on the next modal window that appears, polling every 10 ms for at most
// timeoutMs. Call it before the call that opens the window.
void OnNextModal(std::function<void(QWidget* modal)> action, int timeoutMs = 5000);

// Stops every answer OnNextModal still waits to give: run at the end of each test, so that
// an answer armed for a window that never came acts on no window of the next test.
void CancelModalAnswers();

// Clicks the push button whose text, without "&", equals text. False when none has it.
bool ClickButton(QWidget* window, const QString& text);

// The text of a message box (empty for any other window).
QString MessageText(QWidget* window);

// The accelerator letters (Alt+letter, upper-cased) of a window's buttons, check boxes,
// radio buttons, labels and group boxes that it shows, each with the text that gives it,
// sorted by letter: "C 份数(&C):".
QStringList Accelerators(QWidget* window);

}  // namespace gui::test
