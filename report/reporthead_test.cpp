/*
 * Checks the head reader on streams built in memory: heads that must load, one of a newer version,
 * and heads cut short or with a negative picture size.
 */
#include "report/reporthead.h"

#include <gtest/gtest.h>

#include "base/exception.h"

namespace {

// Builds a head in the order LoadFromStream reads it, plus 22 bytes of trailing text standing for
// the rest of a report.
std::string Head(std::uint16_t version, std::int32_t pictureBytes, const std::string& db, const std::string& ds) {
  TMemoryStream s;
  s.WriteU16(version);
  if (version >= 30) s.WriteI32(200);
  if (version >= 12) {
    s.WriteI32(pictureBytes);
    // A negative count is written as given but followed by no picture bytes.
    s.WriteBytes(std::string(static_cast<std::size_t>(std::max(pictureBytes, 0)), '\x07'));
  }
  WriteStreamString(s, db);
  WriteStreamString(s, ds);
  s.WriteBytes("pools and pages follow");
  return s.Bytes();
}

TEST(ReportHead, ReadsTheDataSource) {
  struct Case {
    std::uint16_t version;
    std::int32_t picture;
  } cases[] = {{10, 0}, {11, 0}, {12, 0}, {12, 1}, {12, 300}};
  for (const auto& c : cases) {
    TMemoryStream s;
    s.WriteBytes(Head(c.version, c.picture, "人事库", "A01"));
    s.SetPosition(0);
    TReportHead r(2100, 2970);
    r.LoadFromStream(s);
    EXPECT_EQ(r.LoadedVersion, c.version);
    EXPECT_EQ(r.DataBaseName, "人事库");
    EXPECT_EQ(r.DataSetName, "A01");
  }
}

TEST(ReportHead, RefusesNewerVersionsAndDamage) {
  TMemoryStream s;
  s.WriteBytes(Head(13, 0, "D", "A"));
  s.SetPosition(0);
  TReportHead r;
  try {
    r.LoadFromStream(s);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "报表类型不匹配或使用了旧版本的程序来读取新的报表格式！\r当前程序版本：12\r当前报表格式版本：13");
  }
  // Only the two version bytes were consumed before the refusal.
  EXPECT_EQ(s.Position(), 2);
  const std::string good = Head(12, 40, "D", "A");
  // The 22 trailing bytes are left out, so n runs over each length that ends inside the head.
  for (std::size_t n = 0; n + 22 < good.size(); ++n) {
    TMemoryStream cut;
    cut.WriteBytes(std::string_view(good).substr(0, n));
    cut.SetPosition(0);
    EXPECT_THROW(r.LoadFromStream(cut), EReadError) << n;
  }
  TMemoryStream negative;
  negative.WriteBytes(Head(12, -5, "D", "A"));
  negative.SetPosition(0);
  EXPECT_THROW(r.LoadFromStream(negative), EReadError);
}

}  // namespace
