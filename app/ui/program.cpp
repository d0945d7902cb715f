#include "app/ui/program.h"

#include <QApplication>
#include <QLabel>
#include <QLibraryInfo>
#include <QLocale>
#include <QScreen>
#include <QScrollArea>
#include <QThread>
#include <QTranslator>
#include <QVBoxLayout>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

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

namespace {

// Qt's translations keep some texts under the class that had them before: the kinds of
// a file dialog's entries ("Folder", "Drive") are the file dialog's there.
class TMovedQtTexts : public QTranslator {
 public:
  TMovedQtTexts(const QTranslator& qt, QObject* parent) : QTranslator(parent), qt_(qt) {}
  bool isEmpty() const override { return false; }
  QString translate(const char* context, const char* source, const char* disambiguation, int n) const override {
    if (qstrcmp(context, "QAbstractFileIconProvider") != 0) return {};
    return qt_.translate("QFileDialog", source, disambiguation, n);
  }

 private:
  const QTranslator& qt_;
};

// Qt reads the system's locale from the environment at its first use and keeps it; its
// own widgets format with it (a file dialog's sizes and dates). Read while the environment
// names China, it is Chinese whatever the system's locale. The environment is given back
// before the application object sets the C library's locale from it.
void ReadSystemLocaleAsChinese() {
  struct TVariable {
    const char* name;
    const char* value;
  } const chinese[] = {{"LC_ALL", "zh_CN.UTF-8"}, {"LANGUAGE", "zh_CN"}};
  std::vector<std::optional<QByteArray>> before;
  for (const TVariable& v : chinese) {
    before.push_back(qEnvironmentVariableIsSet(v.name) ? std::optional(qgetenv(v.name)) : std::nullopt);
    qputenv(v.name, v.value);
  }
  (void)QLocale::system().monthName(1);
  for (std::size_t i = 0; i < std::size(chinese); ++i) {
    if (before[i])
      qputenv(chinese[i].name, *before[i]);
    else
      qunsetenv(chinese[i].name);
  }
}

// While the program's start waits for another program's save of the person's tables (the
// login is logged beside them), before the main window exists: a window of the program,
// under its name, says so at once, the busy cursor over it, and goes when the wait ends.
// Painting and timers go on meanwhile; what the person types or clicks there is not taken.
class TStartWait {
 public:
  explicit TStartWait(TFileEnv& env) : env_(env) {
    env_.SetLockWaitObserver([this](bool waiting) { Show(waiting); });
  }
  ~TStartWait() {
    env_.SetLockWaitObserver({});
    Show(false);
  }
  TStartWait(const TStartWait&) = delete;
  TStartWait& operator=(const TStartWait&) = delete;

 private:
  void Show(bool waiting) {
    if (QThread::currentThread() != qApp->thread()) return;
    if (!waiting) {
      if (!window_) return;
      window_.reset();
      QApplication::restoreOverrideCursor();
      return;
    }
    if (!window_) {
      // No close button: the window goes by itself once the start goes on.
      window_ = std::make_unique<QWidget>(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
      window_->setObjectName(QStringLiteral("StartWait"));
      const QString program = QGuiApplication::applicationDisplayName();
      window_->setWindowTitle(program.isEmpty() ? QString::fromUtf8(ProgramDisplayName) : program);
      auto* box = new QVBoxLayout(window_.get());
      box->setContentsMargins(24, 20, 24, 20);
      auto* note = new QLabel(QString::fromUtf8(mainwin_text::WaitingForSave), window_.get());
      note->setObjectName(QStringLiteral("Label_Wait"));
      box->addWidget(note);
      window_->resize(window_->sizeHint().expandedTo(QSize(360, 0)));
      if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect placed(QPoint(), window_->size());
        placed.moveCenter(screen->availableGeometry().center());
        window_->move(placed.topLeft());
      }
      window_->show();
      QApplication::setOverrideCursor(Qt::WaitCursor);
    }
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  }

  TFileEnv& env_;
  std::unique_ptr<QWidget> window_;
};

}  // namespace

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
      if (qstrcmp(name, "qtbase_zh_CN") == 0) QCoreApplication::installTranslator(new TMovedQtTexts(*t, qApp));
    } else {
      delete t;
      all = false;
    }
  }
  return all;
}

std::unique_ptr<TApplication> MakeProgramApplication(int& argc, char** argv) {
  ReadSystemLocaleAsChinese();
  auto app = std::make_unique<TApplication>(argc, argv);
  SetUpProgramGround();
  return app;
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
  // The program's name as the person knows it, before its first window or box: every
  // window shows it (a box after its kind), as the main window does.
  const std::string program = ProgramTitleOf(programDir, env);
  QGuiApplication::setApplicationDisplayName(QString::fromUtf8(program.data(), static_cast<qsizetype>(program.size())));
  std::string error;
  std::unique_ptr<TProgramData> data;
  {
    TStartWait waiting(env);
    data = StartProgramData(QtProgramStart(programDir, &env, settingsFile, boxes), error);
  }
  if (!data) gui::ErrorBox(error);
  return data;
}

int RunPersonnelProgram(int argc, char** argv, const std::string& programDir) {
  // Without a reachable display the window system would end the process at once.
  if (const std::string problem = gui::DisplayProblem(argc, argv); !problem.empty()) {
    std::fprintf(stderr, "%s\n", problem.c_str());
    return 1;
  }
  const std::unique_ptr<TApplication> app = MakeProgramApplication(argc, argv);
  const std::string dir = programDir.empty() ? GetProgramDir() : programDir;
  // The file layer every file of the run is read and written through.
  TFileEnv env;
  std::unique_ptr<TProgramData> data = StartProgramOnScreen(dir, env, DefaultSettingsFile(), app->QtDialogs());
  if (!data) return 1;
  // What the reports of the run measure their texts on.
  gui::TProgramTextMeasuring textMeasuring(*data->Data);
  // From here on every file goes through the data's file layer: where the program folder
  // cannot be written, one that writes nothing there.
  TFileEnv& files = data->Data->Files();
  int rc = 0;
  {
    auto pdxSessions = NewPDXSessionList(files);  // one for generating and receiving
    TReceivingExchange receiving(files, app->QtDialogs(), pdxSessions);
    TGeneratingExchange exchange(receiving, files, pdxSessions);
    exchange.PendingWrites = (dir.empty() || dir.back() == '/' ? dir : dir + "/") + kPendingWritesName;
    TSettings settings(DefaultSettingsFile(), files);
    TForm1 window(TProgramContext{dir, files, data->Data->Supplier(), data->Data->Dictionary(), exchange,
                                  MakeProgramScanner(BuiltInScannerBackends(), settings), data->NotWritable},
                  DefaultMainWindowServices(dir, files, app->QtDialogs()), app->QtDialogs());
    gui::InstallStartTrace(&window, window.DataBox()->widget());
    // Maximized; where the desktop does not maximize it, at the page's width.
    window.ShowOpening();
    rc = app->exec();
  }
  return rc;
}
