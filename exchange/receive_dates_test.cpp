// Dates, times and time stamps outside the calendar in a received table, in either
// engine's table: the receive refuses the table by name and changes nothing, and the
// field's text names the field; never a value computed from a day that does not exist.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>

#include "base/stream.h"
#include "data/dbtree_test_fixture.h"
#include "db/field.h"
#include "exchange/packagekind.h"
#include "exchange/receive.h"
#include "exchange/structure.h"
#include "exchange/subtable.h"

namespace {

namespace fs = std::filesystem;

// As a whole number of days this is 37137, or 730731 when counted as a time stamp's Date (37137 +
// 693594). kTime is 45015250 milliseconds after midnight. Patch finds these values by their bytes,
// so a new choice must still occur just once in the table file.
const TDateTime kDay = EncodeDate(2001, 9, 3);
const TDateTime kTime = EncodeTime(12, 30, 15, 250);

// The bytes of stored values as each engine keeps them: a Paradox record holds a date or a
// time as a long and a time stamp as a double, big-endian with the sign flipped; a MiniTable
// record holds every date-time as the plain double.
std::string BigEndian(std::uint64_t bits, int bytes) {
  // The highest byte goes out first: BigEndian(0x80000001, 4) gives 80 00 00 01.
  std::string out;
  for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>((bits >> (8 * i)) & 0xFF);
  return out;
}
// Flipping the sign bit makes the bytes sort as the numbers do: -1 is stored as 7F FF FF FF, 0 as
// 80 00 00 00 and 1 as 80 00 00 01.
std::string PdxLong(std::int32_t v) { return BigEndian(static_cast<std::uint32_t>(v) ^ 0x80000000u, 4); }
std::string PdxDouble(double v) {
  const auto bits = std::bit_cast<std::uint64_t>(v);
  // A negative number has all its bits inverted, any other just its sign bit set, so that larger
  // magnitudes below zero sort lower: -1.0 (BFF0...) becomes 400FFF..., 1.0 (3FF0...) becomes
  // BFF0...
  return BigEndian(std::signbit(v) ? ~bits : bits | 0x8000000000000000u, 8);
}
std::string MtDouble(double v) {
  std::string out(8, '\0');
  std::memcpy(out.data(), &v, 8);
  return out;
}
// Date times 86400000 plus Time: for kDay + kTime that is 730731 * 86400000 + 45015250 =
// 63135203415250.
double StampMSecs(TDateTime v) { return TimeStampToMSecs(DateTimeToTimeStamp(v)); }

// The name is the field's name in the table. The label goes only into the structure file, and it
// is what the receive's refusal calls the field.
struct Col {
  const char* name;
  const char* label;
  TFieldType type;
  int size;
};
const std::vector<Col> kA01 = {{"A01__A0100", "编号", ftString, 10}, {"A01__A0101", "姓名", ftString, 20}};
// A MiniTable table has no time field: its columns are the first two and the last one.
const std::vector<Col> kA07 = {{"A07__A0100", "编号", ftString, 20}, {"A07__SEQ", "序号", ftInteger, 0},
                               {"A07__DAY", "日期", ftDate, 0},      {"A07__AT", "时刻", ftTime, 0},
                               {"A07__TS", "时间", ftDateTime, 0}};

// Each test gets its own TMPDIR inside the fixture folder, so that WorkFolders can count what a
// receive leaves behind without seeing other programs' files.
class ReceivedDates : public tree_test::TreeFolder {
 protected:
  void SetUp() override {
    TreeFolder::SetUp();
    tmp = dir + "tmp";
    fs::create_directories(tmp);
    // An unset variable is kept as empty text, which TearDown takes as the sign to unset it again.
    oldTmp = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
    setenv("TMPDIR", tmp.c_str(), 1);
    db = OpenTree();
  }
  void TearDown() override {
    // The tree is closed before the base class takes down the folder it was opened on.
    db.reset();
    if (oldTmp.empty())
      unsetenv("TMPDIR");
    else
      setenv("TMPDIR", oldTmp.c_str(), 1);
    TreeFolder::TearDown();
  }

  // MakeTables and Pack both take their columns from here, so the structure file lists exactly the
  // fields the table has; a table field missing from that list would be refused for that reason
  // instead of for its date.
  static std::vector<Col> Columns(const std::string& table, bool is30) {
    if (table == "A01") return kA01;
    std::vector<Col> cols;
    for (const Col& c : kA07)
      if (is30 || c.type != ftTime) cols.push_back(c);
    return cols;
  }

  // A01 with one person and A07 with one row of a date, a time and a time stamp, in folder.
  void MakeTables(const std::string& folder, bool is30) {
    for (const std::string table : {"A01", "A07"}) {
      std::unique_ptr<TSubmissionTable> t = NewSubmissionTable(is30, sessions, DefaultFileEnv(), ConsoleDialogs());
      t->ClearDefs();
      for (const Col& c : Columns(table, is30)) t->DataSet().FieldDefs().Add(c.name, c.type, c.size);
      t->FinishDefs();
      t->Create(folder, table);
      TDataSet& ds = t->DataSet();
      ds.Open();
      ds.Append();
      if (table == "A01") {
        ds.FieldByName("A01__A0100")->SetAsString("P1");
        ds.FieldByName("A01__A0101")->SetAsString("张三丰");
      } else {
        ds.FieldByName("A07__A0100")->SetAsString("P1");
        ds.FieldByName("A07__SEQ")->SetAsInteger(9);
        ds.FieldByName("A07__DAY")->SetAsDateTime(kDay);
        if (is30) ds.FieldByName("A07__AT")->SetAsDateTime(kTime);
        ds.FieldByName("A07__TS")->SetAsDateTime(kDay + kTime);
      }
      ds.Post();
      ds.Close();
    }
  }

  // Replaces the stored bytes `from` by `to` in the table file of A07.
  static void Patch(const std::string& folder, bool is30, const std::string& from, const std::string& to) {
    const std::string file = folder + (is30 ? "/A07.DB" : "/A07.mtd");
    std::string bytes = DefaultFileEnv().ReadFile(file);
    const std::size_t at = bytes.find(from);
    ASSERT_NE(at, std::string::npos) << "the stored value is not in " << file;
    // The search resumes one byte on, so overlapping matches count too. With two matches it would
    // be unclear whether the wanted field was the one damaged.
    EXPECT_EQ(bytes.find(from, at + 1), std::string::npos) << "the stored value is twice in " << file;
    // Both texts come from the same encoder and are equally long (4 or 8 bytes), so no other field
    // or record moves and the value is the only damage.
    bytes.replace(at, from.size(), to);
    DefaultFileEnv().ReplaceFile(file, bytes);
  }

  // The package of the two tables, A01 above A07, as a generation writes it.
  void Pack(const std::string& folder, bool is30, const std::string& file) {
    TSubmissionStructure s;
    s.DBName = "RS";
    s.Nodes.push_back({"", "A01", "A01", {}});
    // The entries are master, table, alias and fields. A master has to stand before its details,
    // so A01 is pushed first.
    s.Nodes.push_back({"A01", "A07", "A07", {}});
    for (TStructureNode& n : s.Nodes)
      for (const Col& c : Columns(n.DataSetName, is30)) n.Fields.push_back({c.name, c.label});
    TMemoryStream structure;
    WriteStructure(structure, s);
    // The structure file must be in the folder before packing, since the package takes whatever
    // the pattern matches there.
    DefaultFileEnv().ReplaceFile(folder + "/" + kStructureFileName, structure.Bytes());
    TUserPackageClass package{DefaultFileEnv()};
    package.Is30 = is30;
    package.CreatePackage(file, {folder + "/*.*"});
    while (!package.PackNextFile()) {
    }
  }

  // File names mapped to whole contents, so comparing two of these maps shows a changed, added or
  // removed file alike.
  std::map<std::string, std::string> UserTables() {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::directory_iterator(dir + "LCLUser"))
      if (e.is_regular_file()) out[e.path().filename().string()] = DefaultFileEnv().ReadFile(e.path().string());
    return out;
  }
  int WorkFolders() const {
    int n = 0;
    for (const auto& e : fs::recursive_directory_iterator(tmp))
      if (e.is_directory() && e.path().filename().string().rfind("MOV", 0) == 0) ++n;
    return n;
  }

  std::string tmp, oldTmp;
  std::unique_ptr<TRootDB> db;
  std::shared_ptr<TPDXSessionList> sessionsHolder = NewPDXSessionList(DefaultFileEnv());
  // Bound to what the holder points at, so it must stay declared after sessionsHolder.
  TPDXSessionList& sessions = *sessionsHolder;
  TReceiveUI ui;
};

TEST_F(ReceivedDates, AValueOutsideTheCalendarIsDamageNamedByItsField) {
  const std::int32_t day = DateTimeToTimeStamp(kDay).Date;
  const std::int32_t ms = DateTimeToTimeStamp(kTime).Time;
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* what;
    bool is30;
    const char* field;
    std::string stored, damaged;
  };
  // Several cases sit one step outside the range. Day 1 is the first of year 1 and 3652059 the
  // last of 9999, so 0 and 3652060 are out; a day's last millisecond is 86399999, so 86400000 is
  // out. MiniTable counts the same days less DateDelta: 2958466 + 693594 = 3652060. The others try
  // extremes, NaN and infinity.
  const Case cases[] = {
      {"a date near the smallest long", true, "A07__DAY", PdxLong(day), PdxLong(-2147483520)},
      {"a date of the largest long", true, "A07__DAY", PdxLong(day), PdxLong(2147483647)},
      {"a date of day 0", true, "A07__DAY", PdxLong(day), PdxLong(0)},
      {"a date in the year 10000", true, "A07__DAY", PdxLong(day), PdxLong(3652060)},
      {"a time before midnight", true, "A07__AT", PdxLong(ms), PdxLong(-1)},
      {"a time of 24 hours", true, "A07__AT", PdxLong(ms), PdxLong(86400000)},
      {"a time of the largest long", true, "A07__AT", PdxLong(ms), PdxLong(2147483647)},
      {"a time stamp that is no number", true, "A07__TS", PdxDouble(StampMSecs(kDay + kTime)), PdxDouble(nan)},
      {"a time stamp far past any day", true, "A07__TS", PdxDouble(StampMSecs(kDay + kTime)), PdxDouble(1e300)},
      {"a negative time stamp", true, "A07__TS", PdxDouble(StampMSecs(kDay + kTime)), PdxDouble(-1.0)},
      {"a time stamp in the year 10000", true, "A07__TS", PdxDouble(StampMSecs(kDay + kTime)),
       PdxDouble(3652060.0 * 86400000.0)},
      {"a date near the smallest long", false, "A07__DAY", MtDouble(kDay), MtDouble(-2147483520.0 - DateDelta)},
      {"a date that is no number", false, "A07__DAY", MtDouble(kDay), MtDouble(nan)},
      {"an infinite date", false, "A07__DAY", MtDouble(kDay), MtDouble(-inf)},
      {"a date of day 0", false, "A07__DAY", MtDouble(kDay), MtDouble(-static_cast<double>(DateDelta))},
      {"a date in the year 10000", false, "A07__DAY", MtDouble(kDay), MtDouble(2958466.0)},
      {"a date-time far past any day", false, "A07__TS", MtDouble(kDay + kTime), MtDouble(1e300)},
  };
  // Taken once for all cases: they share one open database, so a change left by any case also
  // shows in those after it.
  const auto before = UserTables();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.is30 ? "Paradox: " : "MiniTable: ") + c.what);
    const std::string folder = dir + "damaged.d", file = dir + "damaged.RPU";
    // Files left by the case before would otherwise be packed along, as Pack takes everything in
    // the folder.
    fs::remove_all(folder);
    fs::create_directories(folder);
    MakeTables(folder, c.is30);
    Patch(folder, c.is30, c.stored, c.damaged);
    std::string label;
    for (const Col& col : kA07)
      if (std::string(col.name) == c.field) label = col.label;

    // The field's text, read from the table itself: the field is named, the file unchanged.
    const std::string table = DefaultFileEnv().ReadFile(folder + (c.is30 ? "/A07.DB" : "/A07.mtd"));
    {
      auto ds = OpenSubmissionTable(c.is30, sessions, DefaultFileEnv(), ConsoleDialogs(), folder, "A07");
      ds->First();
      // Damage in one field leaves the others of the record readable.
      EXPECT_EQ(ds->FieldByName("A07__A0100")->AsString(), "P1");
      // Text and value are separate ways to read a field, and each has to raise the error by
      // itself.
      for (const bool text : {true, false}) {
        try {
          if (text)
            ds->FieldByName(c.field)->AsString();
          else
            ds->FieldByName(c.field)->AsVariant();
          ADD_FAILURE() << (text ? "text" : "value") << " read";
        } catch (const EDatabaseError& e) {
          EXPECT_STREQ(e.what(), DateOutsideCalendarText(c.field).c_str());
        }
      }
      ds->Close();
    }
    EXPECT_EQ(DefaultFileEnv().ReadFile(folder + (c.is30 ? "/A07.DB" : "/A07.mtd")), table);

    // The receive reads every value before it imports: the table is refused by name.
    Pack(folder, c.is30, file);
    try {
      TReceiveContext ctx{fileEnv, sessions, nullptr, {}};
      ReceiveSubmission(*db, file, false, false, 1, ctx, ui);
      ADD_FAILURE() << "received";
    } catch (const std::exception& e) {
      const std::string text = e.what();
      EXPECT_NE(text.find("数据表“A07”"), std::string::npos) << text;
      // Here the field goes by its label from the structure file, while the direct read above
      // names it by its field name.
      EXPECT_NE(text.find(DateOutsideCalendarText(label)), std::string::npos) << text;
    }
    EXPECT_EQ(UserTables(), before);
    // A refused receive has to remove its work folder as well.
    EXPECT_EQ(WorkFolders(), 0);
  }
}

// The same tables undamaged read back their values, and are received.
TEST_F(ReceivedDates, TheSameTablesWholeAreRead) {
  for (const bool is30 : {true, false}) {
    SCOPED_TRACE(is30 ? "Paradox" : "MiniTable");
    const std::string folder = dir + (is30 ? "whole30.d" : "whole.d");
    fs::create_directories(folder);
    MakeTables(folder, is30);
    auto ds = OpenSubmissionTable(is30, sessions, DefaultFileEnv(), ConsoleDialogs(), folder, "A07");
    ds->First();
    EXPECT_EQ(ds->FieldByName("A07__DAY")->AsDateTime(), kDay);
    // The Paradox stamp goes through whole milliseconds, so equality is not asked for; 1e-9 of a
    // day is about 0.09 ms, and an error of one millisecond still fails. A date is a whole number
    // and compares exactly.
    EXPECT_NEAR(ds->FieldByName("A07__TS")->AsDateTime(), kDay + kTime, 1e-9);
    if (is30) {
      EXPECT_NEAR(ds->FieldByName("A07__AT")->AsDateTime(), kTime, 1e-9);
    }
    ds->Close();
    // The package lies beside the folder, not in it, so its own pattern does not match it.
    Pack(folder, is30, folder + ".RPU");
    TReceiveContext ctx{fileEnv, sessions, nullptr, {}};
    // The second format is received into the tree the first has already filled, so it meets the
    // key P1 again and must take it without an error.
    EXPECT_NO_THROW(ReceiveSubmission(*db, folder + ".RPU", false, false, 1, ctx, ui));
  }
}

}  // namespace
