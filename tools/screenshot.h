#pragma once
// Saving what the screenshot programs photograph: PNG files written whole through the
// file layer, each path printed as it is written.
#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QWidget>
#include <cstdio>
#include <string>
#include <string_view>

#include "base/fileenv.h"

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
