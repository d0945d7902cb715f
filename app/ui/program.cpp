#include "app/ui/program.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QScrollArea>
#include <QTranslator>
#include <cstdio>
#include <cstdlib>

#include "app/programstart.h"
#include "app/ui/efsheethost.h"
#include "base/pendingwrites.h"
#include "base/settings.h"
#include "controls/scanner.h"
#include "data/dbtree.h"
#include "data/datautil.h"
#include "data/dictionary.h"
#include "data/supplier.h"
#include "data/ui/idledriver.h"
#include "data/ui/passworddlg.h"
#include "exchange/subtable.h"
#include "exchange/ui/genexchange.h"
#include "exchange/ui/recvexchange.h"
#include "gui/application.h"
#include "gui/dialogs.h"
#include "gui/displayprobe.h"
#include "gui/starttrace.h"
#include "report/ui/papersource.h"
#include "reportkinds/runner/runner.h"
#include "reportkinds/runner/ui/previews.h"
#include "report/form/modulememo.h"

TForm1::TServices DefaultMainWindowServices(const std::string& programDir, TFileEnv& env, TDialogs& boxes) {
  TForm1::TServices s;
  s.MakeSheet = [programDir, &env, &boxes](TRootDB& db, const std::string& reportName) {
    return MakeElectronicForm(db, reportName, programDir + db.DBName() + ".PD", env, boxes);
  };
  // One runner per window: it holds the report whose preview is open.
  auto runner = std::make_shared<reportkinds::TReportRunner>(env);
  runner->ProgramDir = programDir;
  reportkinds::InstallReportPreviews(*runner);
  s.RunReport = [runner](const std::string& name, const std::string& dbid, TClientDS* root, QWidget* parent) {
    runner->RunReportByName(name, dbid, root, parent);
  };
  auto notes = std::make_shared<TModuleMemo>();
  s.LoadNotes = [notes, &env](const std::string& path) { notes->LoadFromFile(path, env); };
  s.NoteOf = [notes](const std::string& field) {
    const int i = notes->IndexOf(field);
    return i < 0 ? std::string() : notes->Items()[static_cast<std::size_t>(i)].MemoText;
  };
  return s;
}

std::shared_ptr<TScanner> MakeProgramScanner(const TScannerBackends& backends, TSettings& settings) {
  return std::make_shared<TScanner>(MakeConfiguredScannerBackend(backends, settings));
}

bool InstallChineseTranslations() {
  // Whatever the system's locale: dates, month and day names (the calendar) and numbers
  // as in China, and Qt's own dialogs (files, printing, page set-up, message buttons) in
  // Chinese. The translators live as long as the application.
  QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
  const QString dir = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  bool all = true;
  for (const char* name : {"qtbase_zh_CN", "qt_zh_CN"}) {
    auto* t = new QTranslator(qApp);
    if (t->load(QString::fromLatin1(name), dir)) {
      QCoreApplication::installTranslator(t);
    } else {
      delete t;
      all = false;
    }
  }
  return all;
}

void SetUpProgramGround() {
  InstallChineseTranslations();
}

TProgramStart QtProgramStart(const std::string& programDir, TFileEnv* env, const std::string& settingsFile,
                             TDialogs& boxes) {
  TProgramStart start(programDir, env, settingsFile);
  start.MessageBoxes = &boxes;
  start.Dialogs = QtLoginDialogs(boxes);
  start.IdleDriver = QtIdleDriverFactory();
  return start;
}

std::unique_ptr<TProgramData> StartProgramOnScreen(const std::string& programDir, TFileEnv& env,
                                                   const std::string& settingsFile, TDialogs& boxes) {
  std::string error;
  std::unique_ptr<TProgramData> data = StartProgramData(QtProgramStart(programDir, &env, settingsFile, boxes), error);
  if (!data) gui::ErrorBox(error);
  return data;
}

int RunPersonnelProgram(int argc, char** argv, const std::string& programDir) {
  // Without a reachable display the window system would end the process at once.
  if (const std::string problem = gui::DisplayProblem(argc, argv); !problem.empty()) {
    std::fprintf(stderr, "%s\n", problem.c_str());
    return 1;
  }
  TApplication app(argc, argv);
  SetUpProgramGround();
  const std::string dir = programDir.empty() ? GetProgramDir() : programDir;
  // The file layer every file of the run is read and written through.
  TFileEnv env;
  std::unique_ptr<TProgramData> data = StartProgramOnScreen(dir, env, DefaultSettingsFile(), app.QtDialogs());
  if (!data) return 1;
  // What the reports of the run measure their texts on.
  gui::TProgramTextMeasuring textMeasuring(*data->Data);
  // From here on every file goes through the data's file layer: where the program folder
  // cannot be written, one that writes nothing there.
  TFileEnv& files = data->Data->Files();
  int rc = 0;
  {
    auto pdxSessions = NewPDXSessionList(files);  // one for generating and receiving
    TReceivingExchange receiving(files, app.QtDialogs(), pdxSessions);
    TGeneratingExchange exchange(receiving, files, pdxSessions);
    exchange.PendingWrites = (dir.empty() || dir.back() == '/' ? dir : dir + "/") + kPendingWritesName;
    TSettings settings(DefaultSettingsFile(), files);
    TForm1 window(TProgramContext{dir, files, data->Data->Supplier(), data->Data->Dictionary(), exchange,
                                  MakeProgramScanner(BuiltInScannerBackends(), settings), data->NotWritable},
                  DefaultMainWindowServices(dir, files, app.QtDialogs()), app.QtDialogs());
    gui::InstallStartTrace(&window, window.DataBox()->widget());
    // Maximized; where the desktop does not maximize it, at the page's width.
    window.ShowOpening();
    rc = app.exec();
  }
  return rc;
}
