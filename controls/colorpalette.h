#pragma once
// The colour scheme: a table of named colours that recolourable controls read by name.
// Each control registers the names it uses with a default (AddColor without replacing),
// so names loaded from the scheme file "KESTO4.cp" keep the file's values and every other
// name takes its default. Names are kept in ascending order of their GBK bytes.
//
// The scheme file: a signed 16-bit version (256), then one component in the binary
// component-stream format whose root is the palette ("TPF0", class name, object name,
// the properties ColorPaletteName and Collection, an empty child list); see
// docs/formats/colour-scheme.md.

#include <cstdint>
#include <string>
#include <vector>

#include "base/color.h"
#include "base/exception.h"
#include "base/graphic.h"
#include "base/stream.h"

namespace palette {
inline constexpr const char* kSchemeFileName = "KESTO4.cp";
inline constexpr const char* kMsgVersion = "配色方案文件版本错误！";
// The message of GetColor for a name that is not registered.
std::string NotFoundMessage(const std::string& name);
}  // namespace palette

struct TColorItem {
  std::string ItemName;  // UTF-8
  TColor TransparentColor = cl::None;
  TColor Color = cl::Black;
  TGraphic Graphic;  // stored with the item; no control reads it
};

class TColorPalette {
 public:
  std::string ColorPaletteName;

  int Count() const { return static_cast<int>(items_.size()); }
  const TColorItem& Item(int i) const { return items_.at(static_cast<std::size_t>(i)); }
  const std::vector<TColorItem>& Items() const { return items_; }
  // Replaces the items by copies of the given ones, kept as given.
  void SetItems(const std::vector<TColorItem>& items) { items_ = items; }

  // Index of the item named exactly so (binary search), or -1.
  int IndexOfName(const std::string& name) const;
  // The named colour; raises "没有找到 <name> 的设置" for a name that is not there.
  TColor GetColor(const std::string& name) const;
  // Inserts a new name at its ordered place; an existing name is overwritten only with
  // replace.
  void AddColor(const std::string& name, TColor color, const TGraphic& graphic = {},
                TColor transparentColor = cl::None, bool replace = false);

  // A missing file raises "不存在文件：<name>".
  void LoadFromFile(const std::string& fileName, TFileEnv& env);
  // A wrong version raises palette::kMsgVersion; malformed content raises the stream
  // reading errors. Items read before the fault stay.
  void LoadFromStream(TStream& stream);
  // The scheme file's bytes for this palette.
  void SaveToStream(TStream& stream) const;

 private:
  std::vector<TColorItem> items_;
};

// One entry of the table of registered names.
struct TColorDefault {
  const char* name;
  TColor color;
};
// The names of the scroll bars (six), of the grids and of the tool bar and card areas,
// with their defaults.
const std::vector<TColorDefault>& ScrollBarColorDefaults();
const std::vector<TColorDefault>& StandardColorDefaults();
// Registers every name of the table that the palette lacks.
void RegisterColors(TColorPalette& palette, const std::vector<TColorDefault>& defaults);

// Start-up: loads "KESTO4.cp" from the folder when it is there, then registers the
// standard names. A file that cannot be read leaves the palette as it was (the defaults
// stand) and its message is returned, to be shown once; empty when all went well or there
// is no file.
std::string LoadColorScheme(TColorPalette& palette, const std::string& folder, TFileEnv& env);
