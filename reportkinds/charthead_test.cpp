/*
 * Checks the reading of a chart head from streams written by hand: a complete one, one with
 * another signature and one cut inside a string.
 */
#include "reportkinds/charthead.h"

#include <gtest/gtest.h>

#include "base/exception.h"

namespace {

TEST(ChartHead, ReadsSignatureAndDataSource) {
  TMemoryStream s;
  s.WriteU16(0x9090);
  WriteStreamString(s, "人事库");
  WriteStreamString(s, "A01");
  s.SetPosition(0);
  TEasyChart c;
  EXPECT_EQ(c.Signature, 37008);
  c.LoadHeader(s);
  EXPECT_EQ(c.DataSource.DatabaseID, "人事库");
  EXPECT_EQ(c.DataSource.DataSetAlias, "A01");
}

TEST(ChartHead, RefusesOtherSignaturesAndCutStreams) {
  TMemoryStream s;
  s.WriteU16(0x9091);
  WriteStreamString(s, "D");
  s.SetPosition(0);
  TEasyChart c;
  try {
    c.LoadHeader(s);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "非法的图表标识");
  }
  // The refusal left c unchanged, so the next case can use it again.
  EXPECT_EQ(c.DataSource.DatabaseID, "");
  TMemoryStream cut;
  cut.WriteU16(0x9090);
  // Announces ten bytes where only three follow.
  cut.WriteI32(10);
  cut.WriteBytes("abc");
  cut.SetPosition(0);
  EXPECT_THROW(c.LoadHeader(cut), EReadError);
}

}  // namespace
