/*
 * Checks the message texts, the composed exceptions and the field kind maps through the public
 * functions. Tests that expect an exception put FAIL after the call, so a call that returns
 * normally fails the test, and then compare the whole message.
 */
#include "paradox/pdxerrors.h"

#include <gtest/gtest.h>

namespace {

TEST(PdxErrors, MessagesOfCodes) {
  // Codes 0, 19 and 251 have no text and take the numbered fallback; the others cover both ends of
  // the table and texts with line breaks.
  struct Case {
    int code;
    const char* text;
  } cases[] = {
      {0, "Database Error: 0"},
      {19, "Database Error: 19"},
      {251, "Database Error: 251"},
      {3, "Cannot open Table"},
      {70, "Cannot create index on\r\nBytes, Boolean, Memo, Graphic, FmtMemo, OLE or Binary Fields"},
      {155, "RI violation: Master has detail records.\r\nCannot delete / modify or empty"},
      {205, "Maximum instances (of the same table and application) exceeded (255)"},
      {250, "Duplicate index Names"},
  };
  for (const auto& c : cases) EXPECT_EQ(PDXErrorMessage(c.code), c.text) << c.code;
}

TEST(PdxErrors, CheckResultComposesText) {
  EXPECT_TRUE(CheckPDXResult("T", "Default", 0));
  EXPECT_TRUE(CheckPDXResult("T", "Default", 2));
  try {
    // Code 110 has "%s" in its text, which shows that the session name is filled in.
    CheckPDXResult("EMP", "Default", 110);
    FAIL();
  } catch (const PDXError& e) {
    EXPECT_EQ(e.Message(), "EMP: Cannot open database Default");
  }
  try {
    CheckPDXResult("EMP", "S", 204, [] { return std::string("bob"); });
    FAIL();
  } catch (const PDXError& e) {
    EXPECT_EQ(e.Message(), "EMP: Record is Locked by another user\r\nbob");
  }
}

TEST(PdxErrors, HolderNameIsNeverAPattern) {
  // A user name taken from the lock file may hold format characters.
  try {
    // The owner must come out byte for byte: even "%%" stays doubled, because it is appended after
    // formatting.
    CheckPDXResult("EMP", "S", 201, [] { return std::string("%s%n%x%%"); });
    FAIL();
  } catch (const PDXError& e) {
    EXPECT_EQ(e.Message(), "EMP: Open Error: Table in Exclusive use\r\n%s%n%x%%");
  }
  // No holder: no line break.
  try {
    CheckPDXResult("EMP", "S", 203, [] { return std::string(); });
    FAIL();
  } catch (const PDXError& e) {
    EXPECT_EQ(e.Message(), "EMP: Table is Locked");
  }
}

TEST(PdxErrors, FieldKindMaps) {
  EXPECT_EQ(PDXFieldKindToFieldType(0), ftString);
  EXPECT_EQ(PDXFieldKindToFieldType(15), ftParadoxOle);
  EXPECT_EQ(PDXFieldKindToFieldType(17), ftUnknown);
  EXPECT_EQ(PDXFieldKindToFieldType(-1), ftUnknown);
  // The round trip would fail if two kinds shared one field type, as the reverse search stops at
  // the first match.
  for (int k = 0; k <= 16; ++k) EXPECT_EQ(FieldTypeToPDXFieldKind(PDXFieldKindToFieldType(k)), k);
  EXPECT_EQ(FieldTypeToPDXFieldKind(ftWord), 0);
  EXPECT_EQ(FieldTypeToPDXFieldKind(ftLargeint), 0);
}

}  // namespace
