// Saves PNG pictures of the main window on the sample configuration: the window with the
// first page of the electronic form at the size it opens at (the page's width, or the
// screen's), the page itself, the preview of the sample's full report and that of its
// list 年度考核简表 once its pages are counted.
// Runs under the offscreen platform and asks nothing (questions are answered No,
// messages and errors printed).
//
//   mainwin_screenshots [output folder]
//
// The sample program folder is built from the sample text into a temporary folder and
// the program is started on it as it starts itself.
#include <QApplication>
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
  gui::TProgramTextMeasuring textMeasuring;
  PrintingDialogs dialogs;
  SetDialogs(&dialogs);
  TApplication::SetExceptionHandler([](const std::string& m) { std::fprintf(stderr, "error: %s\n", m.c_str()); });

  const std::string folder =
      (std::filesystem::temp_directory_path() / ("mainwin_shots_" + std::to_string(::getpid()))).string() + "/";
  std::filesystem::remove_all(folder);
  int rc = 0;
  try {
    BuildSampleProgramFolder(PERSONNEL_SAMPLE_SOURCE, folder);
    std::string error;
    std::unique_ptr<TProgramData> data = StartProgramData(QtProgramStart(folder, nullptr, SampleSettingsFile(folder)), error);
    if (!data) throw Exception(error);
    {
      TUnavailableExchange exchange;
      TForm1::TServices services = DefaultMainWindowServices(folder, DefaultFileEnv());
      TForm1 window(TProgramContext{folder, DefaultFileEnv(), data->Data->Supplier(), data->Data->Dictionary(), exchange},
                    services);
      // The first show sizes the window as the program opens it.
      window.show();
      window.FormShow();
      for (int i = 0; i < 10; ++i) QApplication::processEvents();
      if (!SaveImage(window.grab().toImage(), out, "main_window.png")) rc = 1;
      if (QWidget* form = window.DataBox()->widget()) {
        if (!SaveImage(form->grab().toImage(), out, "form_page1.png")) rc = 1;
      }
      // A preview is modal: it is photographed and closed from the event loop, once its
      // pages are counted.
      auto shootPreview = [&](const char* report, const char* file) {
        bool shot = false;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
          QWidget* modal = QApplication::activeModalWidget();
          if (!modal || !modal->isVisible()) return;
          if (auto* stepped = dynamic_cast<gui::TSteppedPreviewDlg*>(modal); stepped && stepped->Paginating()) return;
          modal->resize(900, 1250);
          for (int i = 0; i < 10; ++i) QApplication::processEvents();
          shot = SaveImage(modal->grab().toImage(), out, file);
          modal->close();
        });
        poll.start(50);
        TApplication::Guard([&] {
          services.RunReport(report, window.Core().Config().DBID, window.Core().RootDB()->Root(), &window);
        });
        poll.stop();
        if (!shot) {
          std::fprintf(stderr, "no preview of %s was shown\n", report);
          rc = 1;
        }
      };
      shootPreview("人员信息采集表", "report_preview.png");
      shootPreview("年度考核简表", "list_preview.png");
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
