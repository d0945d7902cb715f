/*
 * Keeps named colours sorted by gbk::Compare and stores them as a versioned binary stream of
 * tagged properties. AddColor inserts at the sorted place and IndexOfName relies on that order for
 * its binary search; LoadFromStream appends items as they come, so a stream must hold them sorted,
 * as SaveToStream writes them from a sorted palette. LoadColorScheme reads a scheme file into a
 * separate palette, takes it over only on success, and then registers the standard colours.
 */
#include "controls/colorpalette.h"

#include <sys/stat.h>

#include <algorithm>

#include "base/textcodec.h"

namespace palette {
std::string NotFoundMessage(const std::string& name) { return "没有找到 " + name + " 的设置"; }
}  // namespace palette

namespace {

constexpr std::int16_t kVersion = 256;

// Value types of the component stream.
enum : std::uint8_t {
  // A tag byte stands before each value and tells its form. vaNull also ends lists, and being zero
  // it reads as an empty name where a property name is expected.
  vaNull = 0, vaList = 1, vaInt8 = 2, vaInt16 = 3, vaInt32 = 4, vaString = 6, vaIdent = 7,
  vaLString = 12, vaCollection = 14, vaWString = 18, vaUTF8String = 20,
};

// Being noreturn, it lets the default branches of the readers end without a return value.
[[noreturn]] void Invalid() { throw EReadError("Invalid property value"); }

// One length byte, then that many bytes, returned undecoded. An empty result marks the end of a
// property list.
std::string ReadShort(TStream& s) { return s.ReadBytes(s.ReadU8()); }

void WriteShort(TStream& s, const std::string& bytes) {
  // The length must fit one byte; a longer text is refused before anything is written.
  if (bytes.size() > 255) throw EWriteError(StreamWriteErrorText);
  s.WriteU8(static_cast<std::uint8_t>(bytes.size()));
  s.WriteBytes(bytes);
}

// A string value in UTF-8.
std::string ReadStringValue(TStream& s, std::uint8_t type) {
  switch (type) {
    case vaString: return gbk::Decode(ReadShort(s));
    case vaLString: {
      const std::int32_t n = s.ReadI32();
      // The count comes from the stream, so it is checked against the bytes left before any are
      // read; a negative one is refused too.
      if (n < 0 || n > s.Size() - s.Position()) throw EReadError(StreamReadErrorText);
      return gbk::Decode(s.ReadBytes(n));
    }
    case vaUTF8String: {
      const std::int32_t n = s.ReadI32();
      if (n < 0 || n > s.Size() - s.Position()) throw EReadError(StreamReadErrorText);
      const std::string raw = s.ReadBytes(n);
      // Through GBK and back, as the palette holds GBK names.
      return gbk::Decode(gbk::Encode(raw));
    }
    case vaWString: {
      const std::int32_t n = s.ReadI32();
      // The count is in 16-bit units, so half the remaining bytes is the limit. Dividing the
      // remainder avoids an overflow from doubling n.
      if (n < 0 || n > (s.Size() - s.Position()) / 2) throw EReadError(StreamReadErrorText);
      std::string out;
      for (std::int32_t i = 0; i < n; ++i) {
        char32_t cp = s.ReadU16();
        // Joins a surrogate pair: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600. The extra
        // ++i keeps the loop counting units, not characters. A high half followed by anything else
        // uses up both units and yields U+FFFD.
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < n) {
          const char32_t lo = s.ReadU16();
          ++i;
          cp = (lo >= 0xDC00 && lo < 0xE000) ? 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00) : 0xFFFD;
        }
        gbk::AppendUtf8(out, cp);
      }
      return gbk::Decode(gbk::Encode(out));
    }
    default: Invalid();
  }
}

TColor ReadColorValue(TStream& s, std::uint8_t type) {
  switch (type) {
    // The cast keeps the sign: a byte of FF reads as -1, matching the -128 to 127 range that
    // WriteColorValue stores this way.
    case vaInt8: return static_cast<std::int8_t>(s.ReadU8());
    case vaInt16: return s.ReadI16();
    case vaInt32: return s.ReadI32();
    case vaIdent: {
      TColor c = 0;
      if (!IdentToColor(ReadShort(s), c)) Invalid();
      return c;
    }
    default: Invalid();
  }
}

[[noreturn]] void NoProperty(const std::string& name) {
  throw EReadError("Property " + gbk::Decode(name) + " does not exist");
}

void WriteStringValue(TStream& s, const std::string& utf8) {
  const std::string bytes = gbk::Encode(utf8);
  // The limit applies to the GBK bytes, not the UTF-8 ones: 127 Chinese characters of two bytes
  // take 254 and use the short form, 128 take 256 and need the long one.
  if (bytes.size() <= 255) {
    s.WriteU8(vaString);
    WriteShort(s, bytes);
  } else {
    s.WriteU8(vaLString);
    s.WriteI32(static_cast<std::int32_t>(bytes.size()));
    s.WriteBytes(bytes);
  }
}

void WriteColorValue(TStream& s, TColor c) {
  std::string ident;
  // A named colour is stored by its identifier; otherwise the smallest integer form that holds the
  // value is taken, so 100 uses one byte and 200 needs two. ReadColorValue accepts all four forms.
  if (ColorToIdent(c, ident)) {
    s.WriteU8(vaIdent);
    WriteShort(s, ident);
  } else if (c >= -128 && c <= 127) {
    s.WriteU8(vaInt8);
    s.WriteU8(static_cast<std::uint8_t>(c));
  } else if (c >= -32768 && c <= 32767) {
    s.WriteU8(vaInt16);
    s.WriteI16(static_cast<std::int16_t>(c));
  } else {
    s.WriteU8(vaInt32);
    s.WriteI32(c);
  }
}

bool FileExists(const std::string& name) {
  struct stat st{};
  // A folder or a failing stat counts as no file.
  return ::stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

// Binary search, valid only while items_ is sorted by gbk::Compare. An empty palette starts with
// hi at -1 and returns -1 at once.
int TColorPalette::IndexOfName(const std::string& name) const {
  int lo = 0, hi = Count() - 1;
  while (lo <= hi) {
    const int mid = (lo + hi) / 2;
    const int c = gbk::Compare(items_[static_cast<std::size_t>(mid)].ItemName, name);
    if (c == 0) return mid;
    if (c < 0)
      lo = mid + 1;
    else
      hi = mid - 1;
  }
  return -1;
}

TColor TColorPalette::GetColor(const std::string& name) const {
  const int i = IndexOfName(name);
  if (i < 0) throw Exception(palette::NotFoundMessage(name));
  return items_[static_cast<std::size_t>(i)].Color;
}

// With replace false an existing item stays untouched; with replace true its values change in
// place, and its position holds because the name is the same.
void TColorPalette::AddColor(const std::string& name, TColor color, const TGraphic& graphic,
                             TColor transparentColor, bool replace) {
  const int i = IndexOfName(name);
  if (i >= 0) {
    if (!replace) return;
    TColorItem& it = items_[static_cast<std::size_t>(i)];
    it.Color = color;
    it.Graphic = graphic;
    it.TransparentColor = transparentColor;
    return;
  }
  // After every item whose name is not greater.
  auto at = std::upper_bound(items_.begin(), items_.end(), name, [](const std::string& n, const TColorItem& it) {
    return gbk::Compare(n, it.ItemName) < 0;
  });
  // The initializer follows the field order of TColorItem, with the transparent colour before the
  // colour, unlike the parameters. Both have the same type, so a swap would compile unnoticed.
  items_.insert(at, TColorItem{name, transparentColor, color, graphic});
}

void TColorPalette::LoadFromFile(const std::string& fileName, TFileEnv& env) {
  if (!FileExists(fileName)) throw Exception("不存在文件：" + fileName);
  TFileStream f(fileName, fm::OpenRead | fm::ShareDenyWrite, env);
  LoadFromStream(f);
}

// Properties may come in any order, but an unknown name ends the load with an exception. Items are
// changed while reading, so a failure midway leaves a partly loaded palette; LoadColorScheme
// therefore loads into a temporary one.
void TColorPalette::LoadFromStream(TStream& s) {
  if (s.ReadI16() != kVersion) throw Exception(palette::kMsgVersion);
  if (s.ReadBytes(4) != "TPF0") throw EReadError("Invalid stream format");
  ReadShort(s);  // class name
  ReadShort(s);  // object name
  while (true) {
    const std::string prop = ReadShort(s);
    if (prop.empty()) break;
    const std::uint8_t type = s.ReadU8();
    if (prop == "ColorPaletteName") {
      ColorPaletteName = ReadStringValue(s, type);
    } else if (prop == "Collection") {
      if (type != vaCollection) Invalid();
      bool cleared = false;
      while (true) {
        std::uint8_t t = s.ReadU8();
        if (t == vaNull) break;
        if (t == vaInt8 || t == vaInt16 || t == vaInt32) {  // an item index, ignored
          ReadColorValue(s, t);
          t = s.ReadU8();
        }
        if (t != vaList) Invalid();
        // Old items go only when the first new one arrives, so an empty collection leaves the
        // palette's items in place.
        if (!cleared) {
          items_.clear();
          cleared = true;
        }
        // A fresh item for each list, so properties absent from the stream keep the defaults of
        // TColorItem.
        TColorItem item;
        while (true) {
          const std::string name = ReadShort(s);
          if (name.empty()) break;
          const std::uint8_t vt = s.ReadU8();
          if (name == "ItemName")
            item.ItemName = ReadStringValue(s, vt);
          else if (name == "Color")
            item.Color = ReadColorValue(s, vt);
          else if (name == "TransparentColor")
            item.TransparentColor = ReadColorValue(s, vt);
          else
            NoProperty(name);
        }
        items_.push_back(std::move(item));
      }
    } else {
      NoProperty(prop);
    }
  }
  if (s.ReadU8() != vaNull) throw EReadError("Invalid stream format");  // no children
}

// Mirrors the layout LoadFromStream expects. An empty palette name is left out, and the Graphic of
// an item is not stored.
void TColorPalette::SaveToStream(TStream& s) const {
  s.WriteI16(kVersion);
  s.WriteBytes("TPF0");
  WriteShort(s, "TColorPalette");
  WriteShort(s, "ColorPalette");
  if (!ColorPaletteName.empty()) {
    WriteShort(s, "ColorPaletteName");
    WriteStringValue(s, ColorPaletteName);
  }
  WriteShort(s, "Collection");
  s.WriteU8(vaCollection);
  for (const TColorItem& it : items_) {
    s.WriteU8(vaList);
    WriteShort(s, "ItemName");
    WriteStringValue(s, it.ItemName);
    WriteShort(s, "TransparentColor");
    WriteColorValue(s, it.TransparentColor);
    WriteShort(s, "Color");
    WriteColorValue(s, it.Color);
    // Ends the item: the reader takes this zero byte as a property name of length zero.
    s.WriteU8(vaNull);
  }
  s.WriteU8(vaNull);  // end of the collection
  s.WriteU8(vaNull);  // end of the properties
  s.WriteU8(vaNull);  // no children
}

const std::vector<TColorDefault>& ScrollBarColorDefaults() {
  static const std::vector<TColorDefault> table = {
      {"滚动条按钮颜色", cl::ScrollBar},
      {"滚动条按钮箭头颜色", 0x00000000},
      {"滚动条点击区域外框颜色", 0x00800000},
      {"滚动条按钮外框颜色", 0x00808080},
      {"滚动条翻页区颜色", cl::ScrollBar},
      {"滚动条滑块颜色", cl::ScrollBar},
  };
  return table;
}

const std::vector<TColorDefault>& StandardColorDefaults() {
  static const std::vector<TColorDefault> table = [] {
    // Works on a copy, so the shared scroll bar table stays as it is. The lambda runs once, on the
    // first call.
    std::vector<TColorDefault> t = ScrollBarColorDefaults();
    const std::vector<TColorDefault> more = {
        {"网格标题栏背景色", 0x00F0CAA6},
        {"网格标题栏索引标记色", 0x000000FF},
        {"网格字段标题文字颜色(一般)", cl::WindowText},
        {"网格字段标题文字颜色(代码)", 0x00800000},
        {"网格字段标题文字颜色(备注)", 0x00800080},
        {"网格字段标题文字颜色(格式备注)", 0x000000FF},
        {"网格字段标题文字颜色(图像)", 0x00000080},
        {"网格字段标题文字颜色(文档)", 0x00008080},
        {"网格单号记录背景色", 0x00FFFFFF},
        {"网格双号记录背景色", 0x00E6E6E6},
        {"网格选中记录背景色", cl::Highlight},
        {"网格选中记录文字颜色", cl::HighlightText},
        {"网格线颜色", 0x00EFD7C9},
        {"网格背景色", 0x00F7F7F0},
        {"网格当前单元格背景色", 0x0097D8F0},
        {"网格锁定列背景颜色", 0x00F0CAA6},
        {"网格数据字符颜色", 0x00000000},
        {"网格提示区背景颜色", 0x00F0CAA6},
        {"工具栏背景色", cl::InfoBk},
        {"卡片编辑界面背景色", cl::BtnFace},
    };
    t.insert(t.end(), more.begin(), more.end());
    return t;
  }();
  return table;
}

void RegisterColors(TColorPalette& palette, const std::vector<TColorDefault>& defaults) {
  for (const auto& d : defaults) palette.AddColor(d.name, d.color);
}

std::string LoadColorScheme(TColorPalette& palette, const std::string& folder, TFileEnv& env) {
  std::string message;
  std::string path = folder;
  // An empty folder gets no slash, which keeps the path relative to the current directory.
  if (!path.empty() && path.back() != '/') path += '/';
  path += palette::kSchemeFileName;
  if (FileExists(path)) {
    TColorPalette loaded;
    try {
      loaded.LoadFromFile(path, env);
      palette = loaded;
    } catch (const std::exception& e) {
      // A failed load becomes the returned message instead of an exception. The result is empty
      // both after a good load and when there is no file.
      message = "配色方案文件 " + path + " 不能读入，使用缺省配色：" + e.what();
    }
  }
  // Runs in every case, so each standard name has an entry and GetColor finds it even without a
  // scheme file.
  RegisterColors(palette, StandardColorDefaults());
  return message;
}
