#pragma once
// What the screenshot programs share: their opening (the offscreen platform, the
// application object, the folders named on the command line) and the saving of what they
// photograph, PNG files written whole through the file layer, each path printed as it is
// written.
#include <QApplication>
#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "base/fileenv.h"

// The opening of a screenshot program run as `program [output folder] [sample text folder]`:
// the offscreen platform chosen before the application object (App: QApplication, or the
// program's TApplication) is made, the two folders read after Qt took its own arguments,
// and the output folder made when it is missing (a failure shows when a picture is saved).
template <class App = QApplication>
class TScreenshotRun {
 public:
  // sampleSource and out: the folders when the command line names none.
  TScreenshotRun(int& argc, char** argv, const char* sampleSource = "", const char* out = "screenshots")
      : offscreen_(UseOffscreen()),
        app_(argc, argv),
        out_(argc > 1 ? argv[1] : out),
        source_(argc > 2 ? argv[2] : sampleSource) {
    std::error_code ec;
    std::filesystem::create_directories(out_, ec);
  }
  TScreenshotRun(const TScreenshotRun&) = delete;
  TScreenshotRun& operator=(const TScreenshotRun&) = delete;

  App& Application() { return app_; }
  // Where the pictures go.
  const std::string& Out() const { return out_; }
  // The sample text the program builds its sample from.
  const std::string& Source() const { return source_; }

 private:
  static bool UseOffscreen() { return ::setenv("QT_QPA_PLATFORM", "offscreen", 1) == 0; }

  [[maybe_unused]] bool offscreen_;
  App app_;
  std::string out_;
  std::string source_;
};

// Saves image as folder/name; false (nothing written) when it is empty or does not encode.
inline bool SaveImage(const QImage& image, const std::string& folder, const char* name) {
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  if (image.isNull() || !image.save(&buffer, "PNG")) return false;
  const std::string path = folder + "/" + name;
  DefaultFileEnv().ReplaceFile(path, std::string_view(png.constData(), static_cast<std::size_t>(png.size())), 0644);
  std::printf("%s\n", path.c_str());
  return true;
}

// The widget as it paints itself.
inline bool SaveImage(QWidget& widget, const std::string& folder, const char* name) {
  return SaveImage(widget.grab().toImage(), folder, name);
}
