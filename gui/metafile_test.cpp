/*
 * Builds small Windows metafiles in memory, renders them through the public drawing call and
 * checks single pixels or counts of dark ones. A writer collects 16-bit words record by record and
 * wraps them in both headers when its bytes are asked for. Drawing records use whatever pen, brush
 * or font was selected last, so tests create those objects before the shape or text. The last two
 * tests feed in input that is refused or damaged, where the loader may throw before anything is
 * rendered.
 */
#include "gui/metafile.h"

#include <gtest/gtest.h>

#include <QColor>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/textcodec.h"

namespace {

// Writes a placeable Windows metafile record by record, as a drawing program would.
class WmfWriter {
 public:
  // Coordinates of the window the records draw in.
  WmfWriter(int16_t width, int16_t height, int16_t left = 0, int16_t top = 0)
      : left_(left), top_(top), width_(width), height_(height) {
    Record(0x020B, {H(top), H(left)});  // SetWindowOrg(y, x)
    Record(0x020C, {H(height), H(width)});  // SetWindowExt(y, x)
  }

  void Record(uint16_t function, std::vector<uint16_t> params) {
    // A record's size counts 16-bit words and includes its own three leading words, two for the
    // size and one for the function. A rectangle with four parameters therefore has size 7.
    const uint32_t size = 3 + static_cast<uint32_t>(params.size());
    records_.push_back(static_cast<uint16_t>(size));
    records_.push_back(static_cast<uint16_t>(size >> 16));
    records_.push_back(function);
    records_.insert(records_.end(), params.begin(), params.end());
    maxRecord_ = std::max(maxRecord_, size);
  }

  // Going through int16_t keeps negative values in two's complement: -40 becomes 0xFFD8.
  static uint16_t H(int v) { return static_cast<uint16_t>(static_cast<int16_t>(v)); }
  // Red sits in the low byte of the first word with green above it, and blue has the second word,
  // so kRed becomes 0x00FF, 0x0000.
  static std::vector<uint16_t> Color(QRgb c) {
    return {static_cast<uint16_t>(qRed(c) | qGreen(c) << 8), static_cast<uint16_t>(qBlue(c))};
  }

  // Objects are numbered in order of creation.
  void SolidBrush(QRgb c) {
    auto p = std::vector<uint16_t>{0};
    for (uint16_t w : Color(c)) p.push_back(w);
    p.push_back(0);
    Record(0x02FC, p);
    // The index must match the slot the player gives the object. Counting up works because no
    // record here deletes an object, which would free a lower slot for reuse.
    Select(objects_++);
  }
  void NullPen() {
    // Style 5 is the null pen, so shapes get no outline and their edge pixels come from the brush
    // alone.
    auto p = std::vector<uint16_t>{5, 0, 0};
    for (uint16_t w : Color(0)) p.push_back(w);
    Record(0x02FA, p);
    Select(objects_++);
  }
  void Font(int height, uint8_t charset, const std::string& face) {
    std::vector<uint16_t> p{H(-height), 0, 0, 0, 400, 0, static_cast<uint16_t>(charset << 8), 0};
    std::string name = face;
    name.resize(32, '\0');
    for (std::size_t i = 0; i < name.size(); i += 2)
      p.push_back(static_cast<uint8_t>(name[i]) | static_cast<uint8_t>(name[i + 1]) << 8);
    Record(0x02FB, p);
    Select(objects_++);
  }
  void Select(uint16_t index) { Record(0x012D, {index}); }
  // Parameters are stored last to first: Rectangle(20, 20, 80, 60) writes 60, 80, 20, 20.
  void Rectangle(int l, int t, int r, int b) { Record(0x041B, {H(b), H(r), H(t), H(l)}); }
  void Ellipse(int l, int t, int r, int b) { Record(0x0418, {H(b), H(r), H(t), H(l)}); }
  void Pie(int l, int t, int r, int b, int xs, int ys, int xe, int ye) {
    Record(0x081A, {H(ye), H(xe), H(ys), H(xs), H(b), H(r), H(t), H(l)});
  }
  // Unlike the other shapes, the points are not reversed; the count comes first, then x before y
  // for each point.
  void Polygon(const std::vector<std::pair<int, int>>& pts) {
    std::vector<uint16_t> p{static_cast<uint16_t>(pts.size())};
    for (auto [x, y] : pts) p.push_back(H(x)), p.push_back(H(y));
    Record(0x0324, p);
  }
  void TextOut(int x, int y, const std::string& bytes) {
    // The count is the true byte length. An odd string gets a padding byte to fill its last word,
    // but that byte is not counted.
    std::vector<uint16_t> p{static_cast<uint16_t>(bytes.size())};
    std::string s = bytes;
    if (s.size() % 2) s.push_back('\0');
    for (std::size_t i = 0; i < s.size(); i += 2)
      p.push_back(static_cast<uint8_t>(s[i]) | static_cast<uint8_t>(s[i + 1]) << 8);
    p.push_back(H(y));
    p.push_back(H(x));
    Record(0x0521, p);
  }
  void TransparentText(QRgb c) {
    // Background mode 1 is transparent; in opaque mode a filled box would be painted behind the
    // text.
    Record(0x0102, {1});
    Record(0x0209, Color(c));
  }

  // Works on copies of the collected records, so it can be called repeatedly and more records may
  // follow.
  std::string Bytes() const {
    std::vector<uint16_t> words;
    // Placeable header: key, handle, box, units per inch, reserved, checksum.
    std::vector<uint16_t> head{0xCDD7, 0x9AC6, 0,  H(left_), H(top_), H(left_ + width_),
                               H(top_ + height_), 96, 0, 0};
    // The checksum is the XOR of the ten words before it; as the eleventh word it brings the
    // placeable header to 22 bytes.
    uint16_t sum = 0;
    for (uint16_t w : head) sum ^= w;
    head.push_back(sum);
    words = head;
    std::vector<uint16_t> body = records_;
    body.insert(body.end(), {3, 0, 0});  // end of file
    // The total is in words and leaves out the placeable header. With only the two window records
    // it is 9 + 5 + 5 + 3 = 22.
    const uint32_t total = 9 + static_cast<uint32_t>(body.size());
    std::vector<uint16_t> meta{1, 9, 0x0300, static_cast<uint16_t>(total),
                               static_cast<uint16_t>(total >> 16), objects_,
                               static_cast<uint16_t>(maxRecord_),
                               static_cast<uint16_t>(maxRecord_ >> 16), 0};
    words.insert(words.end(), meta.begin(), meta.end());
    words.insert(words.end(), body.begin(), body.end());
    std::string out;
    for (uint16_t w : words) out.push_back(static_cast<char>(w & 0xFF)), out.push_back(static_cast<char>(w >> 8));
    return out;
  }

 private:
  int16_t left_, top_, width_, height_;
  std::vector<uint16_t> records_;
  uint16_t objects_ = 0;
  // Starts at the length of the end record, which is appended without passing through Record.
  uint32_t maxRecord_ = 3;
};

constexpr QRgb kRed = 0xFFFF0000;

QImage Render(const std::string& bytes, int w, int h) {
  return gui::RenderMetafile(TGraphic::FromBytes(TGraphicKind::Metafile, bytes), w, h);
}

bool IsRed(const QImage& img, int x, int y) {
  const QRgb c = img.pixel(x, y);
  return qRed(c) > 200 && qGreen(c) < 60 && qBlue(c) < 60;
}
// An exact match, so even faint antialiasing at a shape's edge fails it; probe points need some
// distance from edges.
bool IsWhite(const QImage& img, int x, int y) { return img.pixel(x, y) == 0xFFFFFFFF; }

// QRect's bottom and right are inclusive, hence <=. The area must lie inside the image.
int DarkPixels(const QImage& img, const QRect& area) {
  int n = 0;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x)
      if (qGray(img.pixel(x, y)) < 128) ++n;
  return n;
}

TEST(WindowsMetafile, ShapesLandWhereTheWindowMapsThem) {
  struct Case {
    const char* name;
    void (*draw)(WmfWriter&);
    int width, height;
    std::vector<std::pair<int, int>> red, white;
  };
  // Points are in image pixels, not window units. In the stretched case the 100-unit window fills
  // 200 pixels, so the edge at 50 lands at x 100, between the probes at 95 and 110.
  const Case cases[] = {
      {"rectangle", [](WmfWriter& w) { w.Rectangle(20, 20, 80, 60); }, 100, 100,
       {{50, 40}, {22, 22}, {77, 57}}, {{10, 10}, {90, 40}, {50, 70}}},
      {"rectangle stretched", [](WmfWriter& w) { w.Rectangle(0, 0, 50, 100); }, 200, 100,
       {{10, 50}, {95, 50}}, {{110, 50}, {190, 50}}},
      {"ellipse", [](WmfWriter& w) { w.Ellipse(0, 0, 100, 100); }, 100, 100,
       {{50, 50}, {50, 5}, {5, 50}}, {{3, 3}, {96, 96}}},
      // Counter-clockwise from the right end of the box to its top: the upper right quarter.
      {"pie", [](WmfWriter& w) { w.Pie(0, 0, 100, 100, 100, 50, 50, 0); }, 100, 100,
       {{70, 30}, {60, 45}}, {{30, 30}, {30, 70}, {70, 70}}},
      {"polygon", [](WmfWriter& w) { w.Polygon({{0, 100}, {100, 100}, {50, 0}}); }, 100, 100,
       {{50, 80}, {50, 20}}, {{10, 20}, {90, 20}}},
  };
  for (const Case& c : cases) {
    WmfWriter w(100, 100);
    w.NullPen();
    w.SolidBrush(kRed);
    c.draw(w);
    const QImage img = Render(w.Bytes(), c.width, c.height);
    for (auto [x, y] : c.red) EXPECT_TRUE(IsRed(img, x, y)) << c.name << " at " << x << "," << y;
    for (auto [x, y] : c.white)
      EXPECT_TRUE(IsWhite(img, x, y)) << c.name << " at " << x << "," << y;
  }
}

TEST(WindowsMetafile, TextInTheChineseCodePageIsDrawn) {
  WmfWriter w(200, 100);
  // Character set 134 makes the player decode the text as Chinese; otherwise each byte would
  // become one Latin-1 character.
  w.Font(40, 134, gbk::Encode("宋体"));
  w.TransparentText(0xFF000000);
  w.TextOut(10, 20, gbk::Encode("中文字"));
  const QImage img = Render(w.Bytes(), 200, 100);
  EXPECT_GT(DarkPixels(img, QRect(0, 0, 200, 100)), 100);
  EXPECT_EQ(DarkPixels(img, QRect(150, 0, 50, 100)), 0) << "three glyphs of 40 units end before x 150";
}

TEST(WindowsMetafile, EnhancedAndRefusedMetafilesShowThePlaceholder) {
  // A placeable header in front of a body the reader refuses.
  std::string refused = WmfWriter(100, 100).Bytes();
  // Byte 22 is the first after the placeable header. Either change is enough for refusal: the type
  // must be 1 or 2 and the header length 9 words.
  refused[22] = 7;  // metafile type neither memory nor disk
  refused[24] = 0x55;
  // An enhanced metafile header record with its signature.
  std::string emf(88, '\0');
  emf[0] = 1;
  emf[4] = 88;
  const int32_t frame[] = {0, 0, 100, 100, 0, 0, 2000, 2000};
  std::memcpy(emf.data() + 8, frame, sizeof frame);
  std::memcpy(emf.data() + 40, " EMF", 4);
  for (const std::string& bytes : {refused, emf}) {
    TGraphic g;
    try {
      g = TGraphic::FromBytes(TGraphicKind::Metafile, bytes);
    } catch (const EInvalidGraphic&) {
      continue;  // refused on load already
    }
    const QImage img = gui::RenderMetafile(g, 60, 60);
    EXPECT_FALSE(IsWhite(img, 30, 30)) << "the placeholder's cross passes the centre";
  }
}

TEST(WindowsMetafile, DamagedCopiesDrawWithoutCrashing) {
  WmfWriter w(100, 100);
  w.NullPen();
  w.SolidBrush(kRed);
  w.Rectangle(10, 10, 90, 90);
  w.Pie(0, 0, 100, 100, 100, 50, 50, 0);
  w.Polygon({{0, 100}, {100, 100}, {50, 0}});
  w.Font(20, 134, "SimSun");
  w.TextOut(5, 5, gbk::Encode("中文"));
  const std::string good = w.Bytes();
  // The fixed seed repeats the same damage on each run with the same standard library.
  std::mt19937 rng(20261214);
  int drawn = 0;
  for (int i = 0; i < 3000; ++i) {
    std::string bytes = good;
    if (i % 3 == 0) {
      // A cut can fall anywhere after the placeable header, even inside the header that follows
      // it.
      bytes.resize(std::uniform_int_distribution<std::size_t>(22, bytes.size())(rng));
    } else {
      // One to four writes; fewer bytes may really change, since positions can repeat and a new
      // value can equal the old.
      const int flips = 1 + i % 4;
      for (int k = 0; k < flips; ++k) {
        // Keep the placeable header so the damage reaches the reader.
        const std::size_t at = std::uniform_int_distribution<std::size_t>(22, bytes.size() - 1)(rng);
        bytes[at] = static_cast<char>(rng());
      }
    }
    TGraphic g;
    try {
      g = TGraphic::FromBytes(TGraphicKind::Metafile, bytes);
    } catch (const EInvalidGraphic&) {
      continue;
    }
    gui::RenderMetafile(g, 40, 40);
    ++drawn;
  }
  // Guards against the loader rejecting nearly all copies, which would leave the loop exercising
  // little of the player.
  EXPECT_GT(drawn, 1000);
}

}  // namespace
