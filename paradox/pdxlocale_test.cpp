/*
 * Checks the driver resource and the functions that read it, partly against fixed values and
 * partly against rules recomputed here. Tests that call GetLanguageDriver share one static table,
 * while the damage tests alter private copies of the resource image and load them into fresh
 * objects, so nothing they spoil reaches the other tests. Expected values belong to particular
 * drivers, chiefly DBWINUS0 and ascii, and change with the resource.
 */
#include "paradox/pdxlocale.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "base/stream.h"

namespace {

// The directory takes 4 + 30 * 117 = 3514 bytes and is padded with zeros to 4096. The records of
// 1352 bytes follow, which brings the end to 4096 + 158184 = 162280.
TEST(PdxLocale, ResourceLayout) {
  std::string_view res = PdxLanguageDriverResource();
  ASSERT_EQ(res.size(), kPdxDriverResourceSize);
  EXPECT_EQ(le::U16(res.data()), 1);
  EXPECT_EQ(le::U16(res.data() + 2), 117);
  EXPECT_EQ(std::string(res.data() + 4), "ascii");
  EXPECT_EQ(le::U32(res.data() + 4 + 26), 4096u);
  EXPECT_EQ(std::string(res.data() + 4 + 30 * 116), "BLWINAR0");
  EXPECT_EQ(le::U32(res.data() + 4 + 30 * 116 + 26), 4096u + 1352u * 116);
  for (std::size_t i = 3514; i < 4096; ++i) ASSERT_EQ(res[i], 0) << i;
}

TEST(PdxLocale, TellingDrivers) {
  struct Case {
    const char* name;
    const char* description;
    int codePage;
  } cases[] = {{"ascii", "Paradox 'ascii'", 437},
               {"dbwinus0", "'ascii' ANSI", 1252},
               {"china", "Paradox China 936", 936},
               {"DB936CN0", "dBASE CHS cp936", 936}};
  for (const auto& c : cases) {
    const TPDXLdObj* d = nullptr;
    ASSERT_EQ(GetLanguageDriver(c.name, d), 0) << c.name;
    EXPECT_EQ(d->Description, c.description);
    EXPECT_EQ(d->CodePage, c.codePage);
    EXPECT_EQ(LanguageCodePage(c.name), c.codePage);
  }
}

TEST(PdxLocale, UnknownDriver) {
  EXPECT_EQ(LanguageDriverExists("dbwinus0"), 0);
  EXPECT_EQ(LanguageDriverExists("NOSUCH"), 131);
  // A non-null start value makes the null check below prove that the lookup clears the pointer.
  const TPDXLdObj* d = reinterpret_cast<const TPDXLdObj*>(1);
  EXPECT_EQ(GetLanguageDriver("NOSUCH", d), 131);
  EXPECT_EQ(d, nullptr);
  try {
    LanguageCodePage("NOSUCH");
    FAIL();
  } catch (const PDXError& e) {
    EXPECT_STREQ(e.what(), "Language Driver not found: NOSUCH");
  }
}

TEST(PdxLocale, DriversAreShared) {
  const TPDXLdObj *a = nullptr, *b = nullptr;
  ASSERT_EQ(GetLanguageDriver("DBWINUS0", a), 0);
  ASSERT_EQ(GetLanguageDriver("dbWinUs0", b), 0);
  EXPECT_EQ(a, b);
}

TEST(PdxLocale, DbWinUs0Tables) {
  const TPDXLdObj* d = nullptr;
  ASSERT_EQ(GetLanguageDriver("DBWINUS0", d), 0);
  // A row reads Tables[table][from]. Upper case is not a plain subtraction of 0x20: 0xFF goes to
  // 0x9F, while 0xF7 and 0xDF stay as they are.
  struct Case {
    int table, from, to;
  } cases[] = {
      {0, 0xE9, 0xE9}, {1, 0x80, 0x80},                  // identity conversions
      {2, 'a', 'A'},   {2, 0xE9, 0xC9}, {2, 0xFF, 0x9F}, {2, 0x9A, 0x8A}, {2, 0x9C, 0x8C},
      {2, 0x9E, 0x9E}, {2, 0xF7, 0xF7}, {2, 0xDF, 0xDF},
      {3, 'A', 'a'},   {3, 0xC9, 0xE9}, {3, 0x9F, 0xFF}, {3, 0x8A, 0x9A},
      {4, 0x41, 0x41}, {4, 0xDB, 0xDB}, {4, 0xDC, 0xDD}, {4, 0xFE, 0xFF}, {4, 0xFF, 0x00},
  };
  for (const auto& c : cases) EXPECT_EQ(d->Tables[c.table][c.from], c.to) << c.table << " " << c.from;
  unsigned char buf[2] = {0xE9, 0xFF};
  UpperCaseBytes(*d, buf, buf, 2);
  EXPECT_EQ(buf[0], 0xC9);
  EXPECT_EQ(buf[1], 0x9F);
}

TEST(PdxLocale, AsciiConvertsBetweenOemAndAnsi) {
  const TPDXLdObj* d = nullptr;
  ASSERT_EQ(GetLanguageDriver("ascii", d), 0);
  EXPECT_EQ(d->Tables[0][0x82], 0xE9);  // e acute
  EXPECT_EQ(d->Tables[1][0xE9], 0x82);
  EXPECT_EQ(d->Tables[0][0xB0], '#');    // a shade block has no ANSI counterpart
  EXPECT_EQ(d->Tables[2][0x82], 0x82);   // only a-z change case
  EXPECT_EQ(d->Tables[2]['q'], 'Q');
  unsigned char s[3] = {'a', 0x82, 'b'};
  NativeToAnsi(*d, s, s, 3);
  EXPECT_EQ(s[1], 0xE9);
  AnsiToNative(*d, s, s, 3);
  EXPECT_EQ(s[1], 0x82);
}

TEST(PdxLocale, WeightedComparisons) {
  const TPDXLdObj* d = nullptr;
  ASSERT_EQ(GetLanguageDriver("DBWINUS0", d), 0);
  // The sign follows b minus a: "Ab" against "ab" gives 0x61 - 0x41 = 0x20 by weight, but 0
  // without case because both bytes map to 'A'. The last row differs only after a shared zero
  // byte, where the comparison has already ended.
  struct Case {
    std::string a, b;
    int weighted, noCase;
  } cases[] = {
      {"ab", "ac", 1, 1},
      {std::string("a\0", 2), "ab", 0x62, 0x62},
      {"ab", "ab", 0, 0},
      {"Ab", "ab", 0x20, 0},
      {"ac", "ab", -1, -1},
      {std::string("x\0y", 3), std::string("x\0z", 3), 0, 0},
  };
  for (const auto& c : cases) {
    // The length comes from a alone, so b must be at least as long in every row.
    EXPECT_EQ(CompareWeighted(*d, c.a.data(), c.b.data(), c.a.size()), c.weighted) << c.a << "/" << c.b;
    EXPECT_EQ(CompareWeightedNoCase(*d, c.a.data(), c.b.data(), c.a.size()), c.noCase) << c.a << "/" << c.b;
  }
}

TEST(PdxLocale, CorruptRecordsAreRefused) {
  std::string res(PdxLanguageDriverResource());
  std::size_t dbwin = 0;
  for (std::size_t k = 0; k < 117; ++k)
    if (std::strcmp(res.data() + 4 + 30 * k, "DBWINUS0") == 0) dbwin = le::U32(res.data() + 4 + 30 * k + 26);
  // 0 still means that the name was not met, and the changes below would then hit the directory
  // instead of a record.
  ASSERT_NE(dbwin, 0u);
  TPDXLdObj ok;
  EXPECT_EQ(ok.LoadFrom(res, "DBWINUS0"), 0);
  std::string altered = res;
  // Byte 600 of the tables lies in word 300, which feeds sum 0 because 300 % 4 = 0, and the stored
  // check word no longer fits.
  altered[dbwin + 64 + 600] ^= 0x01;  // one byte of the tables
  TPDXLdObj bad;
  EXPECT_EQ(bad.LoadFrom(altered, "DBWINUS0"), 132);
  std::string badOffset = res;
  // This is the offset field of the first entry, ascii. Adding 1352 to it would wrap to 1096 in 32
  // bits, so the bounds check has to be done in a wider type.
  le::PutU32(badOffset.data() + 4 + 26, 0xFFFFFF00u);
  TPDXLdObj off;
  EXPECT_EQ(off.LoadFrom(badOffset, "ascii"), 132);
  TPDXLdObj cut;
  // 100 bytes cannot hold the 3514-byte directory, so the lookup fails before a name is compared.
  EXPECT_EQ(cut.LoadFrom(res.substr(0, 100), "ascii"), 132);
  std::string zeroCp = res;
  // The code page lies before the checksummed tables, so the record still passes that test and the
  // 131 comes from the code page check.
  zeroCp[dbwin + 56] = zeroCp[dbwin + 57] = 0;  // a code page of 0 reads as unknown
  TPDXLdObj zero;
  EXPECT_EQ(zero.LoadFrom(zeroCp, "DBWINUS0"), 131);
}

TEST(PdxLocale, EveryDriverLoads) {
  std::string_view res = PdxLanguageDriverResource();
  for (std::size_t k = 0; k < 117; ++k) {
    std::string name(res.data() + 4 + 30 * k);
    TPDXLdObj d;
    EXPECT_EQ(d.LoadFrom(res, name), 0) << name;
    EXPECT_NE(d.CodePage, 0) << name;
    // Upper and lower case map letters onto each other.
    for (int b = 'a'; b <= 'z'; ++b) EXPECT_EQ(d.Tables[3][d.Tables[2][b]], b) << name;
  }
}

// The rules of the drivers whose tables are given byte for byte, over every byte value.
TEST(PdxLocale, TellingTablesOverEveryByte) {
  auto letterUpper = [](int b) { return b >= 'a' && b <= 'z' ? b - 32 : b; };
  auto letterLower = [](int b) { return b >= 'A' && b <= 'Z' ? b + 32 : b; };
  auto winUpper = [&](int b) {
    if (b == 0x9A || b == 0x9C) return b - 0x10;
    if ((b >= 0xE0 && b <= 0xF6) || (b >= 0xF8 && b <= 0xFE)) return b - 0x20;
    if (b == 0xFF) return 0x9F;
    return letterUpper(b);
  };
  auto winLower = [&](int b) {
    if (b == 0x8A || b == 0x8C) return b + 0x10;
    if ((b >= 0xC0 && b <= 0xD6) || (b >= 0xD8 && b <= 0xDE)) return b + 0x20;
    if (b == 0x9F) return 0xFF;
    return letterLower(b);
  };
  // Weights follow byte values up to 0xDB and then skip one: 0xDC weighs 0xDD and 0xFE weighs
  // 0xFF. That leaves 0xFF itself, which weighs 0.
  auto winWeight = [](int b) { return b <= 0xDB ? b : b == 0xFF ? 0 : b + 1; };
  auto same = [](int b) { return b; };
  struct Case {
    const char* name;
    std::function<int(int)> table[5];  // an empty entry is not checked
  } cases[] = {
      {"DBWINUS0", {same, same, winUpper, winLower, winWeight}},
      {"china", {same, same, letterUpper, letterLower, {}}},
      {"DB936CN0", {same, same, letterUpper, letterLower, {}}},
      {"ascii", {{}, {}, letterUpper, letterLower, {}}},
  };
  for (const auto& c : cases) {
    const TPDXLdObj* d = nullptr;
    ASSERT_EQ(GetLanguageDriver(c.name, d), 0) << c.name;
    for (int t = 0; t < 5; ++t) {
      if (!c.table[t]) continue;
      for (int b = 0; b < 256; ++b) ASSERT_EQ(d->Tables[t][b], c.table[t](b)) << c.name << " table " << t << " byte " << b;
    }
  }
  // Between code page 437 and ANSI, what has no counterpart becomes "#"; the rest maps back.
  const TPDXLdObj* ascii = nullptr;
  ASSERT_EQ(GetLanguageDriver("ascii", ascii), 0);
  for (int b = 0; b < 256; ++b) {
    int ansi = ascii->Tables[0][b];
    // The byte '#' maps to itself, so it is skipped along with the bytes that have no counterpart.
    if (ansi == '#') continue;
    EXPECT_EQ(ascii->Tables[1][ansi], b) << b;
  }
}

}  // namespace
