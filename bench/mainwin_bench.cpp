// The program's start on the sample program folder: the supplier started with the preset
// login (code base and dictionary), the main window made and its first show run (the
// configuration, the database tree, the electronic form and the person's data), until
// the first form page is painted. Builds the sample folder in a temporary folder first
// (not timed); each run starts on a fresh copy without a ".PD". Prints the median and the
// best of 7 runs, under the offscreen platform.
#include <QApplication>
#include <QImage>
#include <QScrollArea>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "app/programstart.h"
#include "app/ui/program.h"
#include "base/dialogs.h"
#include "base/fileenv.h"
#include "data/dictionary.h"
#include "data/supplier.h"
#include "gui/application.h"
#include "report/ui/papersource.h"
#include "tools/sample/samplebuild.h"
#include "tools/sample/samplestart.h"

namespace {
struct QuietDialogs : TDialogs {
  void Message(const std::string& text, const std::string&, TMsgKind) override {
    std::fprintf(stderr, "message: %s\n", text.c_str());
  }
  bool Confirm(const std::string&, const std::string&) override { return false; }
};
}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  TApplication app(argc, argv);
  SetUpProgramGround();
  QuietDialogs dialogs;
  TApplication::SetExceptionHandler([](const std::string& m) { std::fprintf(stderr, "error: %s\n", m.c_str()); });
  const std::string base = (std::filesystem::temp_directory_path() / ("mainwin_bench_" + std::to_string(::getpid()))).string();
  const std::string built = base + "/built/";
  std::filesystem::remove_all(base);
  BuildSampleProgramFolder(PERSONNEL_SAMPLE_SOURCE, built, DefaultFileEnv());
  std::vector<double> times;
  for (int run = 0; run < 7; ++run) {
    const std::string folder = base + "/run" + std::to_string(run) + "/";
    std::filesystem::copy(built, folder, std::filesystem::copy_options::recursive);
    const auto t0 = std::chrono::steady_clock::now();
    std::string error;
    std::unique_ptr<TProgramData> data = StartProgramData(QtProgramStart(folder, &DefaultFileEnv(), SampleSettingsFile(folder), dialogs), error);
    if (!data) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
    gui::TProgramTextMeasuring textMeasuring(*data->Data);
    {
      TUnavailableExchange exchange;
      TForm1 window(
          TProgramContext{folder, DefaultFileEnv(), data->Data->Supplier(), data->Data->Dictionary(), exchange},
          DefaultMainWindowServices(folder, DefaultFileEnv(), dialogs), dialogs);
      window.resize(1280, 1000);
      window.show();
      window.FormShow();
      QWidget* form = window.DataBox()->widget();
      // Painting the form into an image paints it exactly as the screen would.
      const QImage page = form ? form->grab().toImage() : QImage();
      const auto t1 = std::chrono::steady_clock::now();
      times.push_back(std::chrono::duration<double>(t1 - t0).count());
      if (page.isNull()) std::fprintf(stderr, "no form page was painted\n");
      if (run == 0) {
        // What was painted: the page's size and how much of it is ink.
        int ink = 0;
        for (int y = 0; y < page.height(); y += 2)
          for (int x = 0; x < page.width(); x += 2)
            if (qGray(page.pixel(x, y)) < 128) ++ink;
        std::printf("first page %d x %d pixels, %d dark samples, start %s\n", page.width(), page.height(), ink,
                    window.Core().StartComplete() ? "complete" : "incomplete");
      }
      window.hide();
    }
    data.reset();
  }
  std::filesystem::remove_all(base);
  std::sort(times.begin(), times.end());
  std::printf("start to first form page painted: median %.3f s, best %.3f s (aim 0.5 s)\n", times[times.size() / 2],
              times.front());
  return 0;
}
