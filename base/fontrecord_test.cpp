/*
 * Checks the stored bytes, the survival of unnamed bytes, the exchange with a font and the two
 * comparisons. Each test builds its own records and shares nothing with the others.
 */
#include "base/fontrecord.h"

#include <gtest/gtest.h>

#include "base/stream.h"
#include "base/textcodec.h"

namespace {

TEST(FontRecord, StoredLayoutIs48Bytes) {
  TFontRecord r;
  r.Charset = 134;
  r.Color = 0x0000FF;
  r.Name = "黑体";
  r.Size = 12;
  r.Style = fs::Bold | fs::Underline;
  const std::string b = r.ToBytes();
  ASSERT_EQ(b.size(), 48u);
  EXPECT_EQ(static_cast<unsigned char>(b[0]), 134);
  EXPECT_EQ(le::I32(b.data() + 4), 0x0000FF);
  EXPECT_EQ(b[8], 4);
  EXPECT_EQ(b.substr(9, 4), gbk::Encode("黑体"));
  EXPECT_EQ(le::I32(b.data() + 40), 12);
  // Bold is 1 and underline is 4, so both together store 5.
  EXPECT_EQ(b[44], 5);
  const TFontRecord back = TFontRecord::FromBytes(b);
  EXPECT_TRUE(SameFontRecord(back, r));
}

TEST(FontRecord, PaddingAndBytesBehindTheNameSurviveARoundTrip) {
  std::string b = TFontRecord().ToBytes();
  b[1] = 'p';
  b[30] = 'q';  // behind the name
  b[46] = 'r';
  TFontRecord r = TFontRecord::FromBytes(b);
  r.Size = 10;
  const std::string again = r.ToBytes();
  EXPECT_EQ(again[1], 'p');
  EXPECT_EQ(again[30], 'q');
  EXPECT_EQ(again[46], 'r');
  EXPECT_THROW(TFontRecord::FromBytes(b.substr(0, 47)), EReadError);
}

TEST(FontRecord, ConversionsWithAFont) {
  TFontRecord r;
  r.Name = "楷体_GB2312";
  r.Size = 11;
  r.Style = fs::Italic;
  r.Color = cl::Red;
  // Differs from the default 134, so the final comparison fails if either direction loses the
  // charset.
  r.Charset = 1;
  TFont f;
  f.PixelsPerInch = 254;
  FontRecordToFont(r, f);
  // 11 * 254 / 72 is 38.8, which rounds to 39.
  EXPECT_EQ(f.Height, -39);  // 11 points at 254 units an inch
  EXPECT_EQ(f.Name, "楷体_GB2312");
  TFontRecord back;
  FontToFontRecord(f, back);
  EXPECT_TRUE(SameFontRecord(back, r));
  // A long name is cut to 31 GBK bytes without splitting a character.
  f.Name = std::string(20, 'a') + "中文字体名称";
  FontToFontRecord(f, back);
  // 20 letters and five two-byte characters make 30; the sixth character would end at byte 32, so
  // byte 31 stays unused.
  EXPECT_EQ(gbk::Encode(back.Name).size(), 30u);
  f.Name = std::string(40, 'b');
  FontToFontRecord(f, back);
  EXPECT_EQ(back.Name, std::string(31, 'b'));
}

TEST(FontRecord, SameFontIgnoresTheCharset) {
  TFontRecord a, b;
  b.Charset = 0;
  EXPECT_TRUE(SameFont(a, b));
  EXPECT_FALSE(SameFontRecord(a, b));
  b.Size = 10;
  EXPECT_FALSE(SameFont(a, b));
}

}  // namespace
