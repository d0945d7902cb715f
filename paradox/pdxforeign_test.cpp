// Tables written by another program: the families under testdata/pxlib were written by
// pxlib, an independent writer of the table format (bench/pxfixtures writes them again).
// They are read through the engine and through the dataset and compared with the values
// listed here; a read-only open must leave every byte as it was; records are changed,
// added and deleted through the engine and read back; damaged copies must give an error.
// Every test works on copies in a private folder.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <variant>

#include "base/scoped_tmpdir.h"
#include "base/textcodec.h"
#include "paradox/pdxdstable.h"
#include "paradox/pdxtestutil.h"

using namespace pdxtest;

namespace {

namespace fs = std::filesystem;

// --- expected values, in the terms a user of the dataset sees them ---------------------
// Texts and memos: UTF-8; bytes and other blobs: the bytes; dates and times: TDateTime;
// integers and logicals: whole numbers; BCD: decimal text. A blank value is nullopt (a
// blob of no bytes is blank).
using Value = std::optional<std::variant<std::int64_t, double, std::string>>;
using Row = std::vector<Value>;

Value I(std::int64_t v) { return v; }
Value F(double v) { return v; }
Value S(std::string v) { return v; }
Value B(const char* bytes, std::size_t n) { return std::string(bytes, n); }
Value Day(int y, int m, int d) { return EncodeDate(y, m, d); }
Value Clock(int h, int mi, int s, int ms) { return EncodeTime(h, mi, s, ms); }
Value At(int y, int m, int d, int h, int mi, int s, int ms) { return EncodeDateTime(y, m, d, h, mi, s, ms); }
const Value kBlank;

// Bytes of the blob fields: a pattern that holds every byte value.
std::string Pattern(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 31 + seed * 7 + (i >> 8)) & 0xFF);
  return s;
}

std::string Lines(int count) {
  std::string s;
  for (int i = 1; i <= count; ++i) s += "第" + std::to_string(i) + "行：人员履历\r\n";
  return s;
}

// KINDS: keyed on ID; fields ID long, NAME alpha 20, BIRTH date, AGE short, SEQ
// auto-increment, HEIGHT number, SALARY money, MARRIED logical, ARRIVED time, STAMP
// timestamp, AMOUNT BCD with 2 places, RAW bytes 6, RESUME memo, NOTE formatted memo,
// PHOTO graphic, DATA binary, OBJ OLE (every blob with a 10-byte leader).
const char* const kKindsFields[] = {"ID",      "NAME",  "BIRTH",   "AGE",   "SEQ",    "HEIGHT", "SALARY", "MARRIED", "ARRIVED",
                                    "STAMP",   "AMOUNT", "RAW",    "RESUME", "NOTE", "PHOTO",  "DATA",   "OBJ"};

std::vector<Row> KindsRows() {
  std::vector<Row> rows = {
      // Lower bounds; a 20-byte name fills its field; the memo of exactly the leader's
      // 10 bytes and the 11-byte and 1-byte blobs.
      {I(-2147483647), S("张三李四王五赵六钱七"), Day(1, 1, 1), I(-32767), I(1), F(-1.7976931348623157e308),
       F(-999999999999.99), I(0), Clock(0, 0, 0, 0), At(1, 1, 1, 0, 0, 0, 1), S("-999999999999999999999999999999.99"),
       B("\x00\x01\x02\xFD\xFE\xFF", 6), S("十个字节的"), kBlank, S(Pattern(3000, 1)), S("eleven byte"), B("\0", 1)},
      // Every field but the key blank.
      {I(-1), kBlank, kBlank, kBlank, kBlank, kBlank, kBlank, kBlank, kBlank, kBlank, kBlank, kBlank, kBlank, kBlank,
       kBlank, kBlank, kBlank},
      // Zeros, which are not blank; a 2048-byte blob.
      {I(0), S("0"), kBlank, I(0), I(0), F(0.0), F(0.0), I(0), Clock(0, 0, 0, 0), kBlank, S("0"),
       B("\0\0\0\0\0\1", 6), kBlank, kBlank, kBlank, S(Pattern(2048, 2)), kBlank},
      {I(1), S("张三"), Day(1985, 3, 9), I(41), I(2), F(1.75), F(5200.5), I(1), Clock(8, 30, 0, 0),
       At(2026, 12, 14, 9, 15, 30, 250), S("12345.67"), S("ABCDEF"), S("简历：" + std::string(3000, 'x')),
       S("{\\rtf1 格式文字}"), S(std::string("\x89PNG\r\n\x1A\n", 8) + Pattern(20000, 3)), S(Pattern(4087, 4)),
       S(Pattern(500, 5))},
  };
  for (int i = 0; i < 35; ++i) {
    Row r(17);
    r[0] = I(10 + i);
    r[1] = S("职员" + std::to_string(i));
    r[2] = F(EncodeDate(1970, 1, 1) + 100.0 * i);
    r[3] = I(20 + i);
    r[4] = I(100 + i);
    r[5] = F(1.5 + i / 100.0);
    r[6] = F(1000 + i * 0.25);
    r[7] = I(i % 2);
    r[8] = F(i / 1440.0);
    if (i % 5 != 0) r[9] = F(EncodeDate(2000, 1, 1) + i + i / 86400.0);
    if (i % 4 != 0) r[10] = S(std::to_string(i) + ".05");
    if (i % 3 == 0) r[12] = S("备注" + std::to_string(i));
    rows.push_back(r);
  }
  // Upper bounds; a memo of 2000 lines over several blocks of the blob file.
  rows.push_back({I(2147483647), S("Wang Wu"), Day(9999, 12, 31), I(32767), I(2147483647), F(1.7976931348623157e308),
                  F(999999999999.99), I(1), Clock(23, 59, 59, 999), At(9999, 12, 31, 23, 59, 59, 999),
                  S("999999999999999999999999999999.99"), B("\xFF\xFF\xFF\xFF\xFF\xFF", 6), S(Lines(2000)), kBlank,
                  S("P"), kBlank, S("0123456789")});
  return rows;
}

// HEAP: no key; N short, T alpha 30, D date, M memo. 300 records over many blocks.
std::vector<Row> HeapRows() {
  std::vector<Row> rows;
  for (int i = 0; i < 300; ++i) {
    Value memo;
    if (i % 3 == 1) memo = S("短" + std::to_string(i));
    if (i % 3 == 2) memo = S(std::string(static_cast<std::size_t>(20 + i), static_cast<char>('a' + i % 26)));
    rows.push_back({I(i + 1), S("第" + std::to_string(i) + "条记录，中文"), F(EncodeDate(2000, 1, 1) + i), memo});
  }
  return rows;
}

// PAIRS: keyed on DEPT alpha 6 and NO short; VAL number.
std::string Dept(int d) {
  char s[8];
  std::snprintf(s, sizeof s, "D%02d", d);
  return s;
}
std::vector<Row> PairsRows() {
  std::vector<Row> rows;
  for (int d = 1; d <= 20; ++d)
    for (int n = 1; n <= 25; ++n) rows.push_back({S(Dept(d)), I(n), F(d * 100 + n + 0.5)});
  return rows;
}

// HOLES: no key, blocks of 1 KB; N short, T alpha 40. Of 100 records every seventh
// (7, 14, .. 91) was deleted by the writer, leaving its blocks partly filled.
std::vector<Row> HolesRows() {
  std::vector<Row> rows;
  for (int n = 1; n <= 100; ++n)
    if (n % 7 != 0 || n > 91) rows.push_back({I(n), S("第" + std::to_string(n) + "条")});
  return rows;
}

struct Family {
  const char* name;
  std::vector<const char*> files;
  std::vector<Row> (*rows)();
};
const Family kFamilies[] = {{"KINDS", {"KINDS.DB", "KINDS.PX", "KINDS.MB"}, KindsRows},
                            {"HEAP", {"HEAP.DB", "HEAP.MB"}, HeapRows},
                            {"PAIRS", {"PAIRS.DB", "PAIRS.PX"}, PairsRows},
                            {"HOLES", {"HOLES.DB"}, HolesRows}};

// --- reading ---------------------------------------------------------------------------


// One record through the engine: decoded fields, GBK texts as UTF-8, blobs whole.
Row EngineRow(TPXTable& t) {
  Row row;
  const std::uint8_t* rec = t.CurrentRecord();
  for (int no = 1; no <= t.NumFields(); ++no) {
    const int kind = t.Fields()[static_cast<std::size_t>(no - 1)].Kind;
    std::string out;
    if (pk::IsBlobKind(kind)) {
      EXPECT_EQ(t.ReadBlobValue(no, rec, out), 0) << "field " << no;
      row.push_back(out.empty() ? kBlank : S(kind == pk::Memo || kind == pk::FmtMemo ? gbk::Decode(out) : out));
      continue;
    }
    if (t.GetField(no, rec, false, &out)) {
      row.push_back(kBlank);
      continue;
    }
    auto as = [&out](auto v) {
      std::memcpy(&v, out.data(), sizeof v);
      return v;
    };
    switch (kind) {
      case pk::Alpha: row.push_back(S(gbk::Decode(out.c_str()))); break;
      case pk::Bytes: row.push_back(S(out)); break;
      case pk::Short: row.push_back(I(as(std::int16_t{}))); break;
      case pk::Logical: row.push_back(I(as(std::int16_t{}) != 0)); break;
      case pk::Long:
      case pk::AutoInc: row.push_back(I(as(std::int32_t{}))); break;
      case pk::Date:
      case pk::Time: row.push_back(F(PDXValueToDateTime(kind, as(std::int32_t{})))); break;
      case pk::Timestamp: row.push_back(F(PDXValueToDateTime(kind, as(double{})))); break;
      case pk::Number:
      case pk::Currency: row.push_back(F(as(double{}))); break;
      case pk::BCD: {
        TBcd bcd{};
        std::memcpy(static_cast<void*>(&bcd), out.data(), 18);
        row.push_back(S(BcdToStr(bcd)));
        break;
      }
      default: ADD_FAILURE() << "kind " << kind;
    }
  }
  return row;
}

// A table opened through the engine alone: read-only, without locks.
std::unique_ptr<TPXTable> OpenForReading(const std::string& path) {
  auto t = std::make_unique<TPXTable>(DefaultFileEnv());
  t->NoLock = true;
  t->ReadOnly = true;
  t->FileName = path;
  EXPECT_EQ(t->Open(), 0) << path;
  return t;
}

// Puts a table keyed on one long field on the record of that key.
bool SeekLong(TPXTable& t, std::int32_t key) {
  const std::string k = StoreLong(key);
  return t.SetToKey(0, reinterpret_cast<const std::uint8_t*>(k.data()), 4) == 0;
}

// Every record of a table through the engine, in the table's order.
std::vector<Row> ReadThroughEngine(const std::string& path) {
  auto t = OpenForReading(path);
  std::vector<Row> rows;
  if (!t->Active()) return rows;
  t->First();
  for (t->Next(); !t->Eof(); t->Next()) rows.push_back(EngineRow(*t));
  EXPECT_EQ(rows.size(), t->GetRecordCount()) << path;
  return rows;
}

// One record through the dataset's fields.
Row DataSetRow(TDataSet& ds) {
  Row row;
  for (int i = 0; i < ds.FieldCount(); ++i) {
    TField& f = *ds.Fields()[i];
    if (f.IsNull()) {
      row.push_back(kBlank);
      continue;
    }
    switch (f.DataType()) {
      case ftString:
      case ftMemo:
      case ftFmtMemo: row.push_back(S(f.AsString())); break;
      case ftBytes: row.push_back(S(f.AsString())); break;
      case ftGraphic:
      case ftParadoxOle:
      case ftBlob: row.push_back(S(static_cast<TBlobField&>(f).AsBytes())); break;
      case ftSmallint:
      case ftInteger:
      case ftAutoInc: row.push_back(I(f.AsInteger())); break;
      case ftBoolean: row.push_back(I(f.AsBoolean())); break;
      case ftDate:
      case ftTime:
      case ftDateTime: row.push_back(F(f.AsDateTime())); break;
      case ftFloat:
      case ftCurrency: row.push_back(F(f.AsFloat())); break;
      case ftBCD: row.push_back(S(f.AsString())); break;
      default: ADD_FAILURE() << "field " << f.FieldName() << " of type " << FieldTypeName(f.DataType());
    }
  }
  return row;
}

// A table of a folder opened through the dataset, in a session list of its own.
// The program folder is "program" beside the tables' folder (see Copies).
struct Opened {
  TPDXSessionList sessions;
  TPDXTable t{sessions, DefaultFileEnv()};
  Opened(const std::string& dir, const std::string& table, bool readOnly)
      : sessions(pdxtest::TestEnvironment(dir + "../program/", DefaultFileEnv())) {
    t.SetDatabaseName(dir);
    t.SetTableName(table);
    t.SetReadOnly(readOnly);
    t.Open();
  }
};

std::vector<Row> ReadThroughDataSet(const std::string& dir, const std::string& table) {
  Opened opened(dir, table, true);
  TPDXTable& t = opened.t;
  std::vector<Row> rows;
  for (t.First(); !t.Eof(); t.Next()) rows.push_back(DataSetRow(t));
  EXPECT_EQ(static_cast<int>(rows.size()), t.RecordCount());
  t.Close();
  return rows;
}

std::string Show(const Value& v) {
  if (!v) return "blank";
  if (auto* i = std::get_if<std::int64_t>(&*v)) return std::to_string(*i);
  if (auto* d = std::get_if<double>(&*v)) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", *d);
    return buf;
  }
  const std::string& s = std::get<std::string>(*v);
  return s.size() <= 40 ? "\"" + s + "\"" : std::to_string(s.size()) + " bytes";
}

// Dates and times within a millisecond; numbers exactly; everything else as it is.
bool Same(const Value& got, const Value& want) {
  if (!got || !want) return !got && !want;
  auto* g = std::get_if<double>(&*got);
  auto* w = std::get_if<double>(&*want);
  if (g && w) return *g == *w || std::fabs(*g - *w) < 0.5 / 86400000.0;
  return *got == *want;
}

void ExpectRows(const std::vector<Row>& got, const std::vector<Row>& want, const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t r = 0; r < got.size(); ++r) {
    ASSERT_EQ(got[r].size(), want[r].size()) << what << " record " << r;
    for (std::size_t f = 0; f < got[r].size(); ++f)
      EXPECT_TRUE(Same(got[r][f], want[r][f])) << what << " record " << r << " (first field " << Show(want[r][0])
                                               << ") field " << f + 1 << ": read " << Show(got[r][f]) << ", expected "
                                               << Show(want[r][f]);
  }
}

// --- the copies -----------------------------------------------------------------------

// The fixture families copied into a private folder (the program folder beside it).
struct Copies {
  ScopedTmpDir tmp{"pdxforeign"};
  std::string dir = tmp.Dir() + "/tables/";
  Copies() {
    fs::create_directories(dir);
    fs::create_directories(tmp.Dir() + "/program");
    for (const Family& f : kFamilies)
      for (const char* file : f.files) fs::copy_file(fs::path(PDX_FIXTURE_DIR) / file, dir + file);
  }
  std::map<std::string, std::string> Bytes() const {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out[e.path().filename().string()] = ReadAll(e.path().string());
    return out;
  }
};

// The fixture files as committed (a family whose file is missing fails here first).
TEST(PdxForeign, FixturesArePresent) {
  for (const Family& f : kFamilies)
    for (const char* file : f.files) EXPECT_TRUE(fs::is_regular_file(fs::path(PDX_FIXTURE_DIR) / file)) << file;
}

// Every value of every family, through the engine and through the dataset; a read-only
// open leaves every file's bytes as they were and adds no file of a family.
TEST(PdxForeign, EveryValueReadsAsWrittenAndNothingChanges) {
  Copies c;
  const auto before = c.Bytes();
  for (const Family& f : kFamilies) {
    SCOPED_TRACE(f.name);
    const auto want = f.rows();
    ExpectRows(ReadThroughEngine(c.dir + f.name + ".DB"), want, std::string("engine ") + f.name);
    ExpectRows(ReadThroughDataSet(c.dir, f.name), want, std::string("dataset ") + f.name);
  }
  for (const auto& [name, bytes] : c.Bytes()) {
    auto it = before.find(name);
    if (it == before.end()) {
      // Only the folder's lock file may appear.
      EXPECT_EQ(name, kPdxLockFileName) << "a new file";
      continue;
    }
    EXPECT_TRUE(bytes == it->second) << name << " changed by reading";
  }
}

// The dataset's view of the families' structure: field kinds, sizes and keys as pxlib
// wrote them.
TEST(PdxForeign, FieldDefinitionsAndKeys) {
  Copies c;
  Opened opened(c.dir, "KINDS", true);
  TPDXTable& t = opened.t;
  const TFieldType types[] = {ftInteger, ftString,  ftDate,   ftSmallint, ftAutoInc, ftFloat,   ftCurrency, ftBoolean, ftTime,
                              ftDateTime, ftBCD,    ftBytes,  ftMemo,     ftFmtMemo, ftGraphic, ftBlob,     ftParadoxOle};
  ASSERT_EQ(t.FieldCount(), 17);
  for (int i = 0; i < 17; ++i) {
    EXPECT_EQ(t.Fields()[i]->FieldName(), kKindsFields[i]);
    EXPECT_EQ(t.Fields()[i]->DataType(), types[i]) << kKindsFields[i];
  }
  EXPECT_EQ(t.FieldByName("NAME")->Size(), 20);
  EXPECT_EQ(t.FieldByName("RAW")->Size(), 6);
  EXPECT_TRUE(t.Locate("ID", Variant(2147483647), 0));
  EXPECT_EQ(t.FieldByName("NAME")->AsString(), "Wang Wu");
  t.Close();
  t.SetTableName("PAIRS");
  t.Open();
  ASSERT_TRUE(t.Locate("DEPT;NO", Variant::FromArray({Variant("D07"), Variant(13)}), 0));
  EXPECT_EQ(t.FieldByName("VAL")->AsFloat(), 713.5);
  EXPECT_FALSE(t.Locate("DEPT;NO", Variant::FromArray({Variant("D07"), Variant(26)}), 0));
}

// Keys found through pxlib's primary index files, the first, inside and last of each
// block of a composite key.
TEST(PdxForeign, KeysAreFoundThroughTheWritersIndex) {
  Copies c;
  auto table = OpenForReading(c.dir + "PAIRS.DB");
  TPXTable& t = *table;
  ASSERT_TRUE(t.Active());
  std::vector<std::uint8_t> rec(static_cast<std::size_t>(t.RecordSize()));
  std::vector<std::uint8_t> key(static_cast<std::size_t>(t.KeyLength(2, 0)));
  for (int d = 0; d <= 21; ++d) {
    for (int n : {0, 1, 2, 13, 24, 25, 26}) {
      std::fill(rec.begin(), rec.end(), 0);
      std::int16_t no = static_cast<std::int16_t>(n);
      t.PutField(1, rec.data(), Dept(d).c_str());
      t.PutField(2, rec.data(), &no);
      ASSERT_EQ(t.ExtractKey(rec.data(), key.data()), 0);
      const bool present = d >= 1 && d <= 20 && n >= 1 && n <= 25;
      ASSERT_EQ(t.SetToKey(0, key.data(), static_cast<int>(key.size())) == 0, present) << Dept(d) << "/" << n;
      if (!present) continue;
      EXPECT_EQ(EngineRow(t)[2], F(d * 100 + n + 0.5));
    }
  }
  // Partial keys: the first record of a department.
  std::fill(rec.begin(), rec.end(), 0);
  t.PutField(1, rec.data(), "D15");
  ASSERT_EQ(t.ExtractKey(rec.data(), key.data()), 0);
  ASSERT_EQ(t.SetToKey(2, key.data(), t.KeyLength(1, 0)), 0);
  EXPECT_EQ(EngineRow(t)[1], I(1));
}

// Changes through the dataset on the writer's files: edits that leave a memo held only in
// the record's leader alone, a blob replaced, records added inside and at both ends of the
// key order and one deleted; the whole family read back through a fresh session and the
// engine. The tables without key take appends, a memo moved out of its leader, and
// records in blocks the writer left partly filled.
TEST(PdxForeign, ChangedRecordsReadBack) {
  Copies c;
  auto want = KindsRows();
  auto byId = [&](std::int64_t id) -> Row& {
    for (Row& r : want)
      if (r[0] == I(id)) return r;
    throw std::runtime_error("no row " + std::to_string(id));
  };
  {
    Opened opened(c.dir, "KINDS", false);
    TPDXTable& t = opened.t;
    ASSERT_TRUE(t.Locate("ID", Variant(-2147483647), 0));
    t.Edit();
    t.FieldByName("NAME")->SetAsString("改名");
    t.FieldByName("AGE")->SetAsInteger(7);
    t.Post();
    byId(-2147483647)[1] = S("改名");
    byId(-2147483647)[3] = I(7);

    ASSERT_TRUE(t.Locate("ID", Variant(1), 0));
    t.Edit();
    static_cast<TBlobField*>(t.FieldByName("PHOTO"))->SetAsBytes(Pattern(5000, 9));
    t.FieldByName("RESUME")->SetAsString("短");
    t.Post();
    byId(1)[14] = S(Pattern(5000, 9));
    byId(1)[12] = S("短");

    ASSERT_TRUE(t.Locate("ID", Variant(-1), 0));
    t.Delete();
    want.erase(std::find_if(want.begin(), want.end(), [](const Row& r) { return r[0] == I(-1); }));

    for (std::int64_t id : {std::int64_t(5), std::int64_t(-2147483646), std::int64_t(2147483646)}) {
      t.Append();
      t.FieldByName("ID")->SetAsInteger(static_cast<int>(id));
      t.FieldByName("NAME")->SetAsString("新" + std::to_string(id));
      t.FieldByName("BIRTH")->SetAsDateTime(EncodeDate(2001, 2, 3));
      t.FieldByName("AMOUNT")->SetAsString("-0.5");
      t.FieldByName("RESUME")->SetAsString(Lines(30));
      static_cast<TBlobField*>(t.FieldByName("OBJ"))->SetAsBytes(std::string(3, '\0'));
      t.Post();
      Row r(17);
      r[0] = I(id);
      r[1] = S("新" + std::to_string(id));
      r[2] = Day(2001, 2, 3);
      r[10] = S("-0.5");
      r[12] = S(Lines(30));
      r[16] = B("\0\0\0", 3);
      ASSERT_TRUE(t.Locate("ID", Variant(static_cast<int>(id)), 0));
      r[4] = I(t.FieldByName("SEQ")->AsInteger());  // as the table numbered it
      want.push_back(r);
    }
    t.Close();
  }
  std::sort(want.begin(), want.end(), [](const Row& a, const Row& b) {
    return std::get<std::int64_t>(*a[0]) < std::get<std::int64_t>(*b[0]);
  });
  // Auto-increment values the table gave: above the largest the writer stored, each once.
  std::set<std::int64_t> numbers;
  for (const Row& r : want)
    if (r[1] && std::get<std::string>(*r[1]).rfind("新", 0) == 0) numbers.insert(std::get<std::int64_t>(*r[4]));
  EXPECT_EQ(numbers.size(), 3u);
  ExpectRows(ReadThroughDataSet(c.dir, "KINDS"), want, "dataset KINDS after changes");
  ExpectRows(ReadThroughEngine(c.dir + "KINDS.DB"), want, "engine KINDS after changes");

  auto heap = HeapRows();
  {
    Opened opened(c.dir, "HEAP", false);
    TPDXTable& t = opened.t;
    t.MoveBy(150);
    t.Edit();
    t.FieldByName("M")->SetAsString(Lines(100));
    t.Post();
    heap[150][3] = S(Lines(100));
    t.Last();
    for (int i = 0; i < 40; ++i) {
      t.Append();
      t.FieldByName("N")->SetAsInteger(1000 + i);
      t.FieldByName("T")->SetAsString("追加" + std::to_string(i));
      t.Post();
      heap.push_back({I(1000 + i), S("追加" + std::to_string(i)), kBlank, kBlank});
    }
    t.Close();
  }
  ExpectRows(ReadThroughDataSet(c.dir, "HEAP"), heap, "dataset HEAP after changes");
  ExpectRows(ReadThroughEngine(c.dir + "HEAP.DB"), heap, "engine HEAP after changes");

  // The writer's partly filled blocks take records again.
  auto holes = HolesRows();
  {
    Opened opened(c.dir, "HOLES", false);
    TPDXTable& t = opened.t;
    t.Delete();  // the first record
    holes.erase(holes.begin());
    for (int i = 0; i < 30; ++i) {
      t.Append();
      t.FieldByName("N")->SetAsInteger(200 + i);
      t.FieldByName("T")->SetAsString("补" + std::to_string(i));
      t.Post();
      holes.push_back({I(200 + i), S("补" + std::to_string(i))});
    }
  }
  auto byN = [](std::vector<Row> rows) {
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return *a[0] < *b[0]; });
    return rows;
  };
  ExpectRows(byN(ReadThroughDataSet(c.dir, "HOLES")), holes, "dataset HOLES after changes");
  ExpectRows(byN(ReadThroughEngine(c.dir + "HOLES.DB")), holes, "engine HOLES after changes");
}

// Decimal texts of any number of digits and places go into the writer's BCD field with
// its two places (rounded half up); one with more whole digits than the field holds is
// refused and the record keeps its value.
TEST(PdxForeign, DecimalTextsTakeTheFieldsPlaces) {
  Copies c;
  Opened opened(c.dir, "KINDS", false);
  TPDXTable& t = opened.t;
  const struct {
    const char* text;
    const char* stored;  // nullptr: refused
  } cases[] = {{"-0.5", "-0.5"},
               {"7", "7"},
               {"0.125", "0.13"},
               {"-0.004", "0"},
               {"1234567890123456789012345678.99", "1234567890123456789012345678.99"},
               {"-999999999999999999999999999999.99", "-999999999999999999999999999999.99"},
               {"1000000000000000000000000000000", nullptr}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.text);
    ASSERT_TRUE(t.Locate("ID", Variant(1), 0));
    t.Edit();
    auto set = [&] {
      t.FieldByName("AMOUNT")->SetAsString(k.text);
      t.Post();
    };
    if (k.stored) {
      set();
    } else {
      EXPECT_THROW(set(), Exception);  // when the value is given or when it is posted
      t.Cancel();
    }
    t.Close();
    t.Open();
    ASSERT_TRUE(t.Locate("ID", Variant(1), 0));
    EXPECT_EQ(t.FieldByName("AMOUNT")->AsString(), k.stored ? k.stored : "-999999999999999999999999999999.99");
  }
}

// Where a record's field lies in the data file: (file offset of the field, its length).
std::pair<std::size_t, int> FieldInFile(const std::string& path, std::int32_t id, int fieldNo) {
  auto t = OpenForReading(path);
  if (!SeekLong(*t, id)) {
    ADD_FAILURE() << "no record " << id;
    return {0, 0};
  }
  const TPDXFieldDesc& f = t->Fields()[static_cast<std::size_t>(fieldNo - 1)];
  return {static_cast<std::size_t>(t->HeaderSize()) + static_cast<std::size_t>(t->CurrentBlock() - 1) * t->BlockSize() +
              6 + static_cast<std::size_t>(t->CurrentSlot() - 1) * t->RecordSize() + f.Offset,
          f.Length};
}

// Blob lengths in the records that the values cannot have: "Blob corrupt" (39) from the
// engine and an exception from the dataset's field, without reserving memory for the
// length claimed.
TEST(PdxForeign, DamagedBlobLengthsAreBlobCorrupt) {
  Copies c;
  const std::string db = c.dir + "KINDS.DB";
  const std::string pristine = ReadAll(db);
  const struct {
    const char* what;
    std::int32_t id;
    int field;
    std::uint32_t length;
    bool sizeRefused;  // already by the size asked before reading
  } cases[] = {{"a value in the blob file longer than the file", 1, 16, 0x7FFFFFF0u, true},
               {"the largest length", -2147483647, 15, 0xFFFFFFFFu, true},
               {"a length other than the one in the blob file", 1, 16, 4088, false},
               {"a value in the record longer than its leader", -2147483647, 13, 11, true}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    WriteAll(db, pristine);
    std::string bytes = pristine;
    auto [at, width] = FieldInFile(db, k.id, k.field);
    ASSERT_GT(width, 10);
    le::PutU32(bytes.data() + at + width - 10 + 4, k.length);
    WriteAll(db, bytes);
    {
      auto t = OpenForReading(db);
      ASSERT_TRUE(SeekLong(*t, k.id));
      std::uint32_t size = 1;
      EXPECT_EQ(t->GetBlobSize(k.field, t->CurrentRecord(), size), k.sizeRefused ? 39 : 0);
      EXPECT_EQ(size, k.sizeRefused ? 0u : k.length);
      std::string value;
      EXPECT_EQ(t->ReadBlobValue(k.field, t->CurrentRecord(), value), 39);
    }
    Opened opened(c.dir, "KINDS", true);
    TPDXTable& t = opened.t;
    ASSERT_TRUE(t.Locate("ID", Variant(k.id), 0));
    try {
      std::string value = static_cast<TBlobField*>(t.Fields()[k.field - 1])->AsBytes();
      ADD_FAILURE() << "read " << value.size() << " bytes";
    } catch (const Exception& e) {
      EXPECT_NE(std::string(e.what()).find("Blob corrupt"), std::string::npos) << e.what();
    }
  }
  WriteAll(db, pristine);
}

// --- damaged copies ---------------------------------------------------------------------

// Opens a family read-only through the dataset and reads every field of every record
// (blobs whole). True when it read to the end; false when refused with an exception.
bool ReadDamaged(const std::string& dir, const std::string& table, std::string& message) {
  try {
    Opened opened(dir, table, true);
    TPDXTable& t = opened.t;
    int steps = 0;
    for (t.First(); !t.Eof() && steps < 5000; t.Next(), ++steps) {
      for (int i = 0; i < t.FieldCount(); ++i) (void)t.Fields()[i]->AsString();
    }
    EXPECT_LT(steps, 5000) << "the walk never ended";
    t.Last();
    t.Prior();
    t.Close();
    return true;
  } catch (const Exception& e) {
    message = e.what();
    return false;
  }
}

// Copies of the families cut short, with bytes changed, and with the header's counts
// changed (records, blocks in use and in the file, the chain's ends, fields and key
// fields, the blob file's header) are read under the sanitizers: every one is read to its
// end or refused with an exception that says what is wrong; none crashes or hangs.
TEST(PdxForeign, DamagedCopiesAreReadOrRefused) {
  Copies c;
  const auto pristine = c.Bytes();
  std::mt19937 rnd(1812);
  struct Count {
    int read = 0, refused = 0;
  };
  std::map<std::string, Count> counts;
  std::set<std::string> messages;
  const int headerWords[] = {0x00, 0x02, 0x06, 0x0A, 0x0C, 0x0E, 0x10, 0x1E, 0x21, 0x23, 0x51, 0x64, 0x66, 0x6E};
  for (int seed = 0; seed < 300; ++seed) {
    const Family& family = kFamilies[static_cast<std::size_t>(seed) % std::size(kFamilies)];
    const std::string file = family.files[static_cast<std::size_t>(rnd() % family.files.size())];
    std::string bytes = pristine.at(file);
    std::string how;
    switch (rnd() % 3) {
      case 0:  // cut short
        bytes.resize(rnd() % bytes.size());
        how = "cut";
        break;
      case 1: {  // bytes changed, mostly in the header and the first blocks
        for (int k = 1 + static_cast<int>(rnd() % 6); k > 0; --k) {
          const std::size_t range = rnd() % 2 ? std::min<std::size_t>(bytes.size(), 4096) : bytes.size();
          bytes[rnd() % range] = static_cast<char>(rnd() % 3 == 0 ? 0xFF : rnd() & 0xFF);
        }
        how = "bytes";
        break;
      }
      default: {  // a header count or link changed
        const int at = headerWords[rnd() % std::size(headerWords)];
        const std::uint16_t old = le::U16(bytes.data() + at);
        const std::uint16_t values[] = {0, 1, static_cast<std::uint16_t>(old + 1), static_cast<std::uint16_t>(old - 1),
                                        0xFFFF, static_cast<std::uint16_t>(rnd())};
        le::PutU16(bytes.data() + at, values[rnd() % std::size(values)]);
        how = "header";
      }
    }
    for (const char* f : family.files) WriteAll(c.dir + f, f == file ? bytes : pristine.at(f));
    std::string message;
    Count& n = counts[std::string(family.name) + " " + how];
    const bool ok = ReadDamaged(c.dir, family.name, message);
    if (ok) {
      ++n.read;
    } else {
      ++n.refused;
      EXPECT_FALSE(message.empty()) << file << " " << how << " seed " << seed;
      messages.insert(message.substr(0, 60));
    }
  }
  int refused = 0;
  for (const auto& [what, n] : counts) refused += n.refused;
  EXPECT_GT(refused, 50) << "damage that nothing notices";
  for (const Family& f : kFamilies)
    for (const char* file : f.files) WriteAll(c.dir + file, pristine.at(file));
  std::string message;
  EXPECT_TRUE(ReadDamaged(c.dir, "KINDS", message)) << message;
}

}  // namespace
