// MiniTable against SQLite on the same schema and data, in one run:
//   1. insert 100,000 records into a table with a unique key index and a name index
//      (SQLite: one transaction), closing the table (SQLite: committing);
//   2. look up 10,000 keys, reading the whole record;
//   3. scan every record in key order, reading every field.
// Neither side forces data to disk (MiniTable does not sync; SQLite runs with
// synchronous=OFF), so both measure the same work.
//
// Usage: minitable_bench [folder]   (default: a fresh folder under /tmp)

#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "minitable/mtcreate.h"

namespace {

constexpr int kRecords = 100000;
constexpr int kLookups = 10000;

struct Row {
  std::int32_t code;
  std::string name;
  double amount;
  double birth;
};

std::vector<Row> MakeRows() {
  std::mt19937 rng(12345);
  std::vector<std::int32_t> codes(kRecords);
  std::iota(codes.begin(), codes.end(), 0);
  std::shuffle(codes.begin(), codes.end(), rng);
  std::vector<Row> rows(kRecords);
  for (int i = 0; i < kRecords; ++i) {
    rows[i].code = codes[i] * 7 + 3;
    rows[i].name = "Name" + std::to_string(rng() % 50000) + "-" + std::to_string(i);
    rows[i].amount = (rng() % 1000000) / 100.0;
    rows[i].birth = 20000.0 + rng() % 20000;
  }
  return rows;
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

struct Times {
  double insert = 0, lookup = 0, scan = 0, naturalScan = 0;
  long long check = 0;
};

void Fail(const std::string& what) {
  std::fprintf(stderr, "minitable_bench: %s\n", what.c_str());
  std::exit(1);
}

Times RunMiniTable(const std::string& dir, const std::vector<Row>& rows, const std::vector<int>& probes) {
  Times t;
  std::string path = dir + "/bench.mti";
  {
    TmtbIFace iface;
    TTableStructure s(iface);
    s.AddField("SAAA", ftAutoInc, "", "", "", false, 0);
    s.AddField("CODE", ftInteger, "", "", "", false, 0);
    s.AddField("NAME", ftString, "", "", "", false, 30);
    s.AddField("AMOUNT", ftFloat, "", "", "", false, 0);
    s.AddField("BIRTH", ftDateTime, "", "", "", false, 0);
    s.AddIndex("PrimaryIndex", {"CODE"}, ixoPrimary);
    s.AddIndex("ByName", {"NAME"}, 0);
    s.CreateFiles(path);
  }
  TmtbIFace m;
  int off[5], size[5];
  auto start = std::chrono::steady_clock::now();
  if (m.Open(path, 0x22, 0) != 0) Fail("cannot open the MiniTable table");
  for (int f = 0; f < 5; ++f) m.GetFieldInfo(f, off[f], size[f]);
  std::vector<std::uint8_t> rec(static_cast<std::size_t>(m.GetRecordLength()));
  for (const Row& r : rows) {
    m.InitRecord(rec.data());
    rec[1] = rec[2] = rec[3] = rec[4] = 1;
    le::PutI32(rec.data() + off[1], r.code);
    std::memcpy(rec.data() + off[2], r.name.data(), r.name.size());
    std::memcpy(rec.data() + off[3], &r.amount, 8);
    std::memcpy(rec.data() + off[4], &r.birth, 8);
    m.PutRecordImage(rec.data());
    m.InsertRecord();
  }
  m.Close();
  t.insert = Seconds(start);

  if (m.Open(path, 0x20, 0) != 0) Fail("cannot reopen the MiniTable table");
  std::vector<int> fields{1};
  start = std::chrono::steady_clock::now();
  for (int p : probes) {
    m.InitRecord(rec.data());
    rec[1] = 1;
    le::PutI32(rec.data() + off[1], rows[p].code);
    if (!m.LocateRecord(fields, rec.data(), true, false, 0, 0)) Fail("key not found");
    m.GetRecordImage(rec.data());
    t.check += le::I32(rec.data() + off[0]) + static_cast<long long>(std::strlen(reinterpret_cast<char*>(rec.data() + off[2])));
  }
  t.lookup = Seconds(start);

  start = std::chrono::steady_clock::now();
  long long count = 0;
  m.SelectIndex(0);
  m.First();
  while (!m.NoCurrentRecord()) {
    m.GetRecordImage(rec.data());
    double a, b;
    std::memcpy(&a, rec.data() + off[3], 8);
    std::memcpy(&b, rec.data() + off[4], 8);
    t.check += le::I32(rec.data() + off[0]) + le::I32(rec.data() + off[1]) +
               static_cast<long long>(std::strlen(reinterpret_cast<char*>(rec.data() + off[2]))) +
               static_cast<long long>(a + b);
    ++count;
    m.Next();
    if (m.IsEOF()) break;
  }
  t.scan = Seconds(start);
  if (count != kRecords) Fail("MiniTable scan saw " + std::to_string(count) + " records");
  m.Close();
  return t;
}

void Exec(sqlite3* db, const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) Fail(std::string("sqlite: ") + (err ? err : sql));
}

Times RunSqlite(const std::string& dir, const std::vector<Row>& rows, const std::vector<int>& probes) {
  Times t;
  std::string path = dir + "/bench.sqlite";
  sqlite3* db = nullptr;
  auto start = std::chrono::steady_clock::now();
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) Fail("cannot open the SQLite file");
  Exec(db, "PRAGMA synchronous=OFF");
  Exec(db,
       "CREATE TABLE t(saaa INTEGER PRIMARY KEY, code INTEGER NOT NULL UNIQUE, name TEXT, amount REAL, birth REAL)");
  Exec(db, "CREATE INDEX byname ON t(name)");
  Exec(db, "BEGIN");
  sqlite3_stmt* ins = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t(saaa, code, name, amount, birth) VALUES(?,?,?,?,?)", -1, &ins, nullptr);
  int k = 0;
  for (const Row& r : rows) {
    sqlite3_bind_int(ins, 1, k++);
    sqlite3_bind_int(ins, 2, r.code);
    sqlite3_bind_text(ins, 3, r.name.data(), static_cast<int>(r.name.size()), SQLITE_STATIC);
    sqlite3_bind_double(ins, 4, r.amount);
    sqlite3_bind_double(ins, 5, r.birth);
    if (sqlite3_step(ins) != SQLITE_DONE) Fail("sqlite insert failed");
    sqlite3_reset(ins);
  }
  sqlite3_finalize(ins);
  Exec(db, "COMMIT");
  sqlite3_close(db);
  t.insert = Seconds(start);

  sqlite3_open(path.c_str(), &db);
  sqlite3_stmt* sel = nullptr;
  sqlite3_prepare_v2(db, "SELECT saaa, code, name, amount, birth FROM t WHERE code=?", -1, &sel, nullptr);
  start = std::chrono::steady_clock::now();
  for (int p : probes) {
    sqlite3_bind_int(sel, 1, rows[p].code);
    if (sqlite3_step(sel) != SQLITE_ROW) Fail("sqlite key not found");
    t.check += sqlite3_column_int(sel, 0) + static_cast<long long>(std::strlen(reinterpret_cast<const char*>(sqlite3_column_text(sel, 2))));
    sqlite3_reset(sel);
  }
  t.lookup = Seconds(start);
  sqlite3_finalize(sel);

  sqlite3_stmt* scan = nullptr;
  sqlite3_prepare_v2(db, "SELECT saaa, code, name, amount, birth FROM t ORDER BY code", -1, &scan, nullptr);
  start = std::chrono::steady_clock::now();
  long long count = 0;
  while (sqlite3_step(scan) == SQLITE_ROW) {
    t.check += sqlite3_column_int(scan, 0) + sqlite3_column_int(scan, 1) +
               static_cast<long long>(std::strlen(reinterpret_cast<const char*>(sqlite3_column_text(scan, 2)))) +
               static_cast<long long>(sqlite3_column_double(scan, 3) + sqlite3_column_double(scan, 4));
    ++count;
  }
  t.scan = Seconds(start);
  sqlite3_finalize(scan);
  sqlite3_prepare_v2(db, "SELECT saaa, code, name, amount, birth FROM t", -1, &scan, nullptr);
  start = std::chrono::steady_clock::now();
  long long natural = 0;
  while (sqlite3_step(scan) == SQLITE_ROW) {
    t.check += sqlite3_column_int(scan, 0) + sqlite3_column_int(scan, 1) +
               static_cast<long long>(std::strlen(reinterpret_cast<const char*>(sqlite3_column_text(scan, 2)))) +
               static_cast<long long>(sqlite3_column_double(scan, 3) + sqlite3_column_double(scan, 4));
    ++natural;
  }
  t.naturalScan = Seconds(start);
  sqlite3_finalize(scan);
  sqlite3_close(db);
  if (natural != kRecords) Fail("SQLite natural scan saw " + std::to_string(natural) + " records");
  if (count != kRecords) Fail("SQLite scan saw " + std::to_string(count) + " records");
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir;
  bool own = argc < 2;
  if (own) {
    char tmpl[] = "/tmp/mtbenchXXXXXX";
    if (!::mkdtemp(tmpl)) Fail("cannot make a work folder");
    dir = tmpl;
  } else {
    dir = argv[1];
    std::filesystem::create_directories(dir);
  }
  std::vector<Row> rows = MakeRows();
  std::mt19937 rng(777);
  std::vector<int> probes(kLookups);
  for (int& p : probes) p = static_cast<int>(rng() % kRecords);

  Times mt = RunMiniTable(dir, rows, probes);
  Times sq = RunSqlite(dir, rows, probes);
  std::printf("%-28s %12s %12s %10s\n", "operation", "MiniTable s", "SQLite s", "ratio");
  auto line = [](const char* what, double a, double b) {
    std::printf("%-28s %12.4f %12.4f %9.2fx%s\n", what, a, b, b / a, a <= b ? "" : "  (slower)");
  };
  line("insert 100000 (indexed)", mt.insert, sq.insert);
  line("lookup 10000 keys", mt.lookup, sq.lookup);
  line("scan 100000 in key order", mt.scan, sq.scan);
  line("scan 100000, SQLite row order", mt.scan, sq.naturalScan);
  std::printf("ratio = SQLite time / MiniTable time (above 1: MiniTable faster)\n");
  if (mt.check == 0 || sq.check == 0) Fail("no data read");
  if (own) std::filesystem::remove_all(dir);
  return 0;
}
