// Saves PNG pictures of the main window on the sample configuration: the window with the
// first page of the electronic form at the size it opens at (the page's width, or the
// screen's), the page itself, and the preview of every report on the report menu, opened
// from the menu as a person opens it ("report-<name>.png", its first page, once its pages
// are counted).
// Runs under the offscreen platform and asks nothing (questions are answered No,
// messages and errors printed).
//
//   mainwin_screenshots [output folder]
//
// The sample program folder is built from the sample text into a temporary folder and
// the program is started on it as it starts itself.
#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QScrollArea>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "app/programstart.h"
#include "app/ui/program.h"
#include "base/dialogs.h"
#include "base/fileenv.h"
#include "data/dbtree.h"
#include "data/dictionary.h"
#include "data/supplier.h"
#include "gui/application.h"
#include "report/ui/papersource.h"
#include "report/ui/steppreview.h"
#include "tools/sample/samplebuild.h"
#include "tools/sample/samplestart.h"
#include "tools/screenshot.h"

namespace {

struct PrintingDialogs : TDialogs {
  void Message(const std::string& text, const std::string& caption, TMsgKind) override {
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
  }
  bool Confirm(const std::string& text, const std::string&) override {
    std::fprintf(stderr, "question (answered No): %s\n", text.c_str());
    return false;
  }
};

}  // namespace

int main(int argc, char** argv) {
  TScreenshotRun<TApplication> run(argc, argv, "", ".");
  const std::string& out = run.Out();
  SetUpProgramGround();
  PrintingDialogs dialogs;
  TApplication::SetExceptionHandler([](const std::string& m) { std::fprintf(stderr, "error: %s\n", m.c_str()); });

  const std::string folder =
      (std::filesystem::temp_directory_path() / ("mainwin_shots_" + std::to_string(::getpid()))).string() + "/";
  std::filesystem::remove_all(folder);
  int rc = 0;
  try {
    BuildSampleProgramFolder(PERSONNEL_SAMPLE_SOURCE, folder, DefaultFileEnv());
    std::string error;
    std::unique_ptr<TProgramData> data = StartProgramData(QtProgramStart(folder, nullptr, SampleSettingsFile(folder), dialogs), error);
    if (!data) throw Exception(error);
    gui::TProgramTextMeasuring textMeasuring(*data->Data);
    {
      TUnavailableExchange exchange;
      TForm1::TServices services = DefaultMainWindowServices(folder, DefaultFileEnv(), dialogs);
      TForm1 window(TProgramContext{folder, DefaultFileEnv(), data->Data->Supplier(), data->Data->Dictionary(), exchange},
                    services, dialogs);
      // The first show sizes the window as the program opens it.
      window.show();
      window.FormShow();
      for (int i = 0; i < 10; ++i) QApplication::processEvents();
      if (!SaveImage(window.grab().toImage(), out, "main_window.png")) rc = 1;
      if (QWidget* form = window.DataBox()->widget()) {
        if (!SaveImage(form->grab().toImage(), out, "form_page1.png")) rc = 1;
      }
      // Each preview is modal: it is photographed and closed from the event loop once its
      // pages are counted and it had the time to draw.
      for (std::size_t i = 0; i < window.Core().ReportMenu().size(); ++i) {
        const std::string name = "report-" + window.Core().ReportMenu()[i].Caption + ".png";
        bool shot = false;
        QElapsedTimer shown;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
          QWidget* modal = QApplication::activeModalWidget();
          if (!modal || !modal->isVisible()) return;
          if (auto* stepped = dynamic_cast<gui::TSteppedPreviewDlg*>(modal); stepped && stepped->Paginating()) return;
          if (!shown.isValid()) {
            modal->resize(900, 1250);
            shown.start();
          }
          if (shown.elapsed() < 1500) return;
          shot = SaveImage(modal->grab().toImage(), out, name.c_str());
          modal->close();
        });
        poll.start(50);
        window.ReportItemClick(static_cast<int>(i));
        poll.stop();
        if (!shot) {
          std::fprintf(stderr, "no preview was shown for %s\n", name.c_str());
          rc = 1;
        }
      }
      window.close();
    }
    data.reset();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    rc = 1;
  }
  std::filesystem::remove_all(folder);
  return rc;
}
