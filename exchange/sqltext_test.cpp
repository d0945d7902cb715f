// Column types, key and index statements and the driver register for SQL servers.
#include <gtest/gtest.h>

#include "db/clientdataset.h"
#include "exchange/sqltext.h"

namespace {

// Each row is one call on one server kind. The ftCurrency rows stand for types without a column
// type, where only the suffix, with its leading blank, is expected.
TEST(SqlText, ColumnTypesByServerKind) {
  struct Case {
    int kind;
    TFieldType type;
    int size;
    bool required;
    const char* expected;
  } cases[] = {
      {5, ftInteger, 0, true, "int NOT NULL"},
      {5, ftInteger, 0, false, "int NULL"},
      {7, ftInteger, 0, false, "NUMBER(11) NULL"},
      {5, ftBoolean, 0, true, "bit default 0"},
      {7, ftBoolean, 0, false, "NUMBER(1)"},
      {5, ftCurrency, 0, false, " NULL"},
      {4, ftCurrency, 0, true, " NOT NULL"},
      {5, ftString, 20, false, "varchar(20) NULL"},
      {7, ftString, 8, true, "varchar(8) NOT NULL"},
      {4, ftSmallint, 0, false, "smallint NULL"},
      {7, ftSmallint, 0, false, "NUMBER(6) NULL"},
      {5, ftFloat, 0, false, "Float NULL"},
      {4, ftFloat, 0, false, "double NULL"},
      {7, ftFloat, 0, false, "NUMBER NULL"},
      {5, ftBCD, 0, false, "float NULL"},
      {4, ftDate, 0, false, "timestamp NULL"},
      {5, ftDate, 0, false, "datetime NULL"},
      {7, ftDate, 0, false, "DATE NULL"},
      {7, ftDateTime, 0, false, "timestamp NULL"},
      {6, ftDateTime, 0, false, "datetime NULL"},
      {5, ftAutoInc, 0, true, "numeric(11) IDENTITY"},
      {5, ftBlob, 0, false, "image NULL"},
      {5, ftGraphic, 0, false, "image NULL"},
      {5, ftFmtMemo, 0, false, "image NULL"},
      {5, static_cast<TFieldType>(28), 0, false, "image NULL"},  // the dictionary's documents
      {7, ftGraphic, 0, false, "BLOB NULL"},
      {5, ftMemo, 0, false, "text NULL"},
      {7, ftMemo, 0, false, "BLOB NULL"},
  };
  for (const Case& c : cases) {
    // The text starts non-empty to show that ColumnTypeText appends and keeps what the caller
    // already wrote.
    std::string text = "X ";
    ColumnTypeText(c.kind, c.type, c.size, text, c.required);
    // Kind and type number are printed on failure, since all rows share this one line.
    EXPECT_EQ(text, std::string("X ") + c.expected) << c.kind << " " << int(c.type);
  }
  std::string text;
  // A try block instead of EXPECT_THROW, because the message is compared too. FAIL returns from
  // the test when nothing is raised.
  try {
    ColumnTypeText(7, ftAutoInc, 0, text, false);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Oracle不支持自增字段");
  }
}

TEST(SqlText, ColumnListOfADataSetAndNamesThatCannotBeWritten) {
  TKXClientDataSet ds;
  // Three shapes of definition: a required string, an integer left optional, and a boolean that
  // gets no null suffix.
  ds.FieldDefs().Add("A01__A0100", ftString, 10, true);
  ds.FieldDefs().Add("A01__AGE", ftInteger);
  ds.FieldDefs().Add("A01__OK", ftBoolean);
  EXPECT_EQ(ColumnList(5, ds), "(A01__A0100 varchar(10) NOT NULL,A01__AGE int NULL,A01__OK bit default 0)");
  // Index 1 is A01__AGE. The same definition that gave int on kind 5 gives NUMBER(11) on kind 7.
  EXPECT_EQ(ColumnDefinition(7, ds.FieldDefs()[1]), "A01__AGE NUMBER(11) NULL");
  // The names break the rule in different ways: punctuation, blanks, a quote, no characters at
  // all, a leading digit, and bytes outside ASCII.
  for (const char* hostile : {"A; DROP TABLE A01", "A01__A0100)--", "", "1A", "名字", "A B", "A'"}) {
    TFieldDef def;
    def.Name = hostile;
    // ftInteger has a column type on kind 5, so the exception can only come from the name.
    def.DataType = ftInteger;
    EXPECT_THROW(ColumnDefinition(5, def), Exception) << hostile;
  }
}

// The rows cover each branch of IndexDDLText. Options 3 shows the primary key winning over unique,
// and kinds 6 and 2 show the kinds that get no statement.
TEST(SqlText, KeyAndIndexStatementsWriteFieldListsWithCommas) {
  EXPECT_EQ(CommaFieldList("A;B;C"), "A,B,C");
  struct Case {
    int kind;
    const char* index;
    unsigned options;
    const char* expected;
  } cases[] = {
      {5, "PK", 1, "ALTER TABLE T ADD PRIMARY KEY (A,B)"},
      {7, "PK", 3, "ALTER TABLE T ADD PRIMARY KEY (A,B)"},
      {4, "T_UQ1", 2, "ALTER TABLE T ADD UNIQUE (A,B)"},
      {7, "T_UQ1", 2, "ALTER TABLE T ADD UNIQUE (A,B)"},
      {5, "T_UQ1", 2, "ALTER TABLE T ADD  CONSTRAINT T_UQ1 UNIQUE (A,B)"},
      {7, "IX", 2, " CREATE UNIQUE INDEX T_IX ON T(A,B)"},
      {4, "IX", 2, " CREATE UNIQUE INDEX IX ON T(A,B)"},
      {5, "IX", 0, " CREATE INDEX IX ON T(A,B)"},
      {7, "IX", 0, " CREATE INDEX T_IX ON T(A,B)"},
      {6, "IX", 1, ""},
      {2, "IX", 0, ""},
  };
  for (const Case& c : cases) {
    // Starts as "old" so that the rows expecting an empty text prove it was cleared, not merely
    // left alone.
    std::string text = "old";
    IndexDDLText(c.kind, "T", c.index, text, c.options, "A;B");
    EXPECT_EQ(text, c.expected) << c.kind << " " << c.index << " " << c.options;
  }
  std::string text;
  // The name check skips the "#", yet the statement must still carry it.
  IndexDDLText(5, "#A01", "ewwaaa", text, 0, "A01__A0100");
  EXPECT_EQ(text, " CREATE INDEX ewwaaa ON #A01(A01__A0100)");
  // Split at ";", the list gives "A", which passes, and a piece starting with "B)", which raises.
  EXPECT_THROW(IndexDDLText(5, "T", "IX", text, 0, "A;B) ; DELETE FROM T"), Exception);
  // The table name is not split, so here the ";" itself is what the check refuses.
  EXPECT_THROW(IndexDDLText(5, "T;DROP", "IX", text, 0, "A"), Exception);
}

TEST(SqlText, DriverRegister) {
  TDriverRegister drivers;
  drivers.RegisterDefaultDrivers();
  // This is the order of registration; the map's keys alone would come out as ASA, MYSQL, Oracle,
  // SQLServer.
  EXPECT_EQ(drivers.Names(), (std::vector<std::string>{"ASA", "SQLServer", "Oracle", "MYSQL"}));
  const auto* sql = drivers.Find("SQLServer");
  // Fatal on purpose, as the lines below dereference sql.
  ASSERT_NE(sql, nullptr);
  EXPECT_EQ(sql->Description, "Microsoft SQL server 2000 and above");
  // Compares whole entries, so it also shows that the text was split into lines without leftover
  // line breaks.
  auto has = [](const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  };
  EXPECT_TRUE(has(sql->DriverParams, "LibraryName=dbexpsda.dll"));
  EXPECT_TRUE(has(sql->DriverParams, "VendorLib=sqloledb.dll"));
  EXPECT_TRUE(has(sql->DriverParams, "BlobSize=-1"));
  EXPECT_TRUE(has(sql->DriverParams, "LocaleCode=0000"));
  EXPECT_TRUE(has(sql->ConnectionParams, "User_Name=sa"));
  EXPECT_TRUE(has(sql->ConnectionParams, "Database=master"));
  EXPECT_TRUE(has(sql->ConnectionParams, "Password="));
  EXPECT_TRUE(has(drivers.Find("Oracle")->ConnectionParams, "User_Name=SYSTEM"));
  // A driver without a default user still gets the key, with nothing after the "=".
  EXPECT_TRUE(has(drivers.Find("MYSQL")->ConnectionParams, "User_Name="));
  EXPECT_EQ(drivers.Find("ASA")->Description, "Sybase Adaptive SQL Anywhere 6.0");
  EXPECT_EQ(drivers.Find("nothing"), nullptr);
  try {
    drivers.RegisterDriverText("Oracle", "", "", "again");
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "指定的驱动程序名 Oracle 已经存在，登记失败");
  }
  // The refused second registration must not have replaced the first entry with "again".
  EXPECT_EQ(drivers.Find("Oracle")->Description, "Oracle 8 and above");
}

}  // namespace
