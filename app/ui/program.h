#pragma once
// The program's entry, shared by the program and the tools that start it.
#include <memory>
#include <string>

#include "app/programstart.h"
#include "app/ui/mainwindow.h"

class TApplication;

// The services of the main window in this build: the electronic form, the report runner
// with the previews, and the notes store; files read through env, messages shown through
// boxes (both must outlive them).
TForm1::TServices DefaultMainWindowServices(const std::string& programDir, TFileEnv& env, TDialogs& boxes);

class TScanner;
class TScannerBackends;
class TSettings;

// The program's scanning component: the backend the settings name among those given (an
// unnamed or unknown one reaches no device, and the form's scanning commands stay off).
std::shared_ptr<TScanner> MakeProgramScanner(const TScannerBackends& backends, TSettings& settings);

// Sets up the application (dialogs, the report engine's measuring device and paper
// source), starts the supplier on the program folder and runs the main window; returns
// the exit code. programDir empty: the folder of the running program.
int RunPersonnelProgram(int argc, char** argv, const std::string& programDir = {});

// Qt's own dialogs in Chinese (Qt's translations, from the system's translations folder)
// and the Chinese locale by default (calendar month and day names), whatever the
// system's locale; false when a translation file is missing (the dialogs stay English).
bool InstallChineseTranslations();

// The set-up the program makes before the supplier starts and before any window (after
// the application object exists): Qt's Chinese translations, dialogs, the report engine's measuring device and paper
// source.
void SetUpProgramGround();

// The program's application object, made as the program makes it: Qt reads the system's
// locale as Chinese (what its own dialogs format sizes and dates with), whatever the
// locale the environment names, which the C library still takes; then the program's
// ground is set up (SetUpProgramGround).
std::unique_ptr<TApplication> MakeProgramApplication(int& argc, char** argv);

// What the program's data starts from on screen: the program folder, its file layer, the
// settings file (the program's: the per-user one), the program's message boxes (which
// outlive the start) for its data and its login dialogs, and the driver that runs the
// supplier's idle handler whenever the event loop waits (after the application object
// exists).
TProgramStart QtProgramStart(const std::string& programDir, TFileEnv* env, const std::string& settingsFile,
                             TDialogs& boxes);

// The program's data started as the program starts it (QtProgramStart); when it cannot be
// started (the program runs on the folder already, the login is cancelled, ...) the
// reason is shown in an error box and nullptr returned: the program then ends with
// status 1. While the start waits for another program's save, a window of the program
// says so (mainwin_text::WaitingForSave), the main window not being there yet. From its
// beginning the application's display name is the program's name as the configuration of
// the folder gives it (ProgramTitleOf): the title of every window, and after its kind the
// title of every box.
std::unique_ptr<TProgramData> StartProgramOnScreen(const std::string& programDir, TFileEnv& env,
                                                   const std::string& settingsFile, TDialogs& boxes);
