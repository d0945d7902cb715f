// MiniTable against SQLite on the same schema and data, measured the same way on both
// sides:
//   1. insert the records in random key order into a table with a unique key index and a
//      name index (names are Chinese, stored as GBK by the engine and as UTF-8 by SQLite),
//      from opening the table to closing it (by default in the mode the program's datasets
//      open a writable table, read/write sharing reads (0x22), the posts in one batch that
//      takes the table's change lock once, as SQLite's one transaction holds its write
//      lock to the commit; with --per-post each post takes the change lock itself; with
//      --exclusive for the engine alone (0x12), where no change lock is needed);
//   2. look up one record in ten by key, reading the whole record (SQLite: one prepared
//      statement, all lookups in one read transaction);
//   3. scan every record in key order, reading every field.
//
// Both sides read through the operating system's page cache: the engine maps its files,
// SQLite is given a memory map covering its whole file (mmap_size) and, besides, a 64 MiB
// page cache of its own. Every write of the engine is in the file when the call returns
// (the files are shared mappings); SQLite runs once with synchronous=OFF and once with
// synchronous=FULL. Neither side's figures include creating the empty table.
//
// Each size runs five times in fresh files; the median and the minimum are printed.
//
// Usage: minitable_bench [--runs N] [--records N]... [--engine-only] [--exclusive] [--per-post]
//        [folder]
//        (default: 5 runs of 100000 and 1000000 records; the files go to a fresh folder
//        made under folder, or under /tmp)

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "base/textcodec.h"
#include "bench/benchtiming.h"
#include "minitable/mtcreate.h"

namespace {

struct Row {
  std::int32_t code;
  std::string nameUtf8;
  std::string nameGbk;
  double amount;
  double birth;
};

const char* const kSurnames[] = {"王", "李", "张", "刘", "陈", "杨", "黄", "赵", "吴", "周",
                                 "徐", "孙", "马", "朱", "胡", "郭", "何", "林", "罗", "高"};
const char* const kGiven[] = {"伟", "芳", "娜", "敏", "静", "丽", "强", "磊", "军", "洋", "勇", "艳",
                              "杰", "娟", "涛", "明", "超", "秀", "霞", "平", "刚", "桂", "英", "华"};

std::vector<Row> MakeRows(int records) {
  std::mt19937 rng(12345);
  std::vector<std::int32_t> codes(static_cast<std::size_t>(records));
  std::iota(codes.begin(), codes.end(), 0);
  std::shuffle(codes.begin(), codes.end(), rng);
  std::vector<Row> rows(static_cast<std::size_t>(records));
  for (int i = 0; i < records; ++i) {
    Row& r = rows[static_cast<std::size_t>(i)];
    r.code = codes[static_cast<std::size_t>(i)] * 7 + 3;
    r.nameUtf8 = std::string(kSurnames[rng() % 20]) + kGiven[rng() % 24] + kGiven[rng() % 24] +
                 std::to_string(rng() % 50000) + "-" + std::to_string(i);
    r.nameGbk = gbk::Encode(r.nameUtf8);
    r.amount = (rng() % 1000000) / 100.0;
    r.birth = 20000.0 + rng() % 20000;
  }
  return rows;
}

struct Times {
  double insert = 0, lookup = 0, scan = 0;
  long long check = 0;
};

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "minitable_bench: %s\n", what.c_str());
  std::exit(1);
}

unsigned insertMode = 0x22;  // --exclusive: 0x12
bool batch = true;           // --per-post: the change lock taken for each post

Times RunMiniTable(const std::string& dir, const std::vector<Row>& rows, const std::vector<int>& probes) {
  Times t;
  std::string path = dir + "/bench.mti";
  {
    TmtbIFace iface{DefaultFileEnv()};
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
  TmtbIFace m{DefaultFileEnv()};
  int off[5], size[5];
  auto start = std::chrono::steady_clock::now();
  if (m.Open(path, insertMode, 0) != 0) Fail("cannot open the MiniTable table");
  for (int f = 0; f < 5; ++f) m.GetFieldInfo(f, off[f], size[f]);
  std::vector<std::uint8_t> rec(static_cast<std::size_t>(m.GetRecordLength()));
  if (batch) m.BeginBatch();
  for (const Row& r : rows) {
    m.InitRecord(rec.data());
    rec[1] = rec[2] = rec[3] = rec[4] = 1;
    le::PutI32(rec.data() + off[1], r.code);
    std::memcpy(rec.data() + off[2], r.nameGbk.data(), r.nameGbk.size());
    std::memcpy(rec.data() + off[3], &r.amount, 8);
    std::memcpy(rec.data() + off[4], &r.birth, 8);
    m.PutRecordImage(rec.data());
    m.InsertRecord();
  }
  if (batch) m.EndBatch();
  m.Close();
  t.insert = Seconds(start);

  if (m.Open(path, 0x20, 0) != 0) Fail("cannot reopen the MiniTable table");
  std::vector<int> fields{1};
  start = std::chrono::steady_clock::now();
  for (int p : probes) {
    m.InitRecord(rec.data());
    rec[1] = 1;
    le::PutI32(rec.data() + off[1], rows[static_cast<std::size_t>(p)].code);
    if (!m.LocateRecord(fields, rec.data(), true, false, 0, 0)) Fail("key not found");
    m.GetRecordImage(rec.data());
    t.check += le::I32(rec.data() + off[0]) +
               static_cast<long long>(std::strlen(reinterpret_cast<char*>(rec.data() + off[2])));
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
  if (count != static_cast<long long>(rows.size())) Fail("MiniTable scan saw " + std::to_string(count) + " records");
  m.Close();
  return t;
}

void Exec(sqlite3* db, const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) Fail(std::string("sqlite: ") + (err ? err : sql));
}

sqlite3* OpenSqlite(const std::string& path, bool fullSync) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) Fail("cannot open the SQLite file");
  Exec(db, fullSync ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=OFF");
  Exec(db, "PRAGMA cache_size=-65536");     // 64 MiB
  Exec(db, "PRAGMA mmap_size=4294967296");  // the whole file
  return db;
}

sqlite3_stmt* Prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) Fail(std::string("sqlite: ") + sqlite3_errmsg(db));
  return s;
}

Times RunSqlite(const std::string& dir, const std::vector<Row>& rows, const std::vector<int>& probes, bool fullSync) {
  Times t;
  std::string path = dir + "/bench.sqlite";
  sqlite3* db = OpenSqlite(path, fullSync);
  Exec(db,
       "CREATE TABLE t(saaa INTEGER PRIMARY KEY, code INTEGER NOT NULL UNIQUE, name TEXT, amount REAL, birth REAL)");
  Exec(db, "CREATE INDEX byname ON t(name)");
  sqlite3_close(db);

  auto start = std::chrono::steady_clock::now();
  db = OpenSqlite(path, fullSync);
  Exec(db, "BEGIN");
  sqlite3_stmt* ins = Prepare(db, "INSERT INTO t(saaa, code, name, amount, birth) VALUES(?,?,?,?,?)");
  int k = 0;
  for (const Row& r : rows) {
    sqlite3_bind_int(ins, 1, k++);
    sqlite3_bind_int(ins, 2, r.code);
    sqlite3_bind_text(ins, 3, r.nameUtf8.data(), static_cast<int>(r.nameUtf8.size()), SQLITE_STATIC);
    sqlite3_bind_double(ins, 4, r.amount);
    sqlite3_bind_double(ins, 5, r.birth);
    if (sqlite3_step(ins) != SQLITE_DONE) Fail("sqlite insert failed");
    sqlite3_reset(ins);
  }
  sqlite3_finalize(ins);
  Exec(db, "COMMIT");
  sqlite3_close(db);
  t.insert = Seconds(start);

  db = OpenSqlite(path, fullSync);
  sqlite3_stmt* sel = Prepare(db, "SELECT saaa, code, name, amount, birth FROM t WHERE code=?");
  start = std::chrono::steady_clock::now();
  Exec(db, "BEGIN");
  for (int p : probes) {
    sqlite3_bind_int(sel, 1, rows[static_cast<std::size_t>(p)].code);
    if (sqlite3_step(sel) != SQLITE_ROW) Fail("sqlite key not found");
    t.check += sqlite3_column_int(sel, 0) +
               static_cast<long long>(std::strlen(reinterpret_cast<const char*>(sqlite3_column_text(sel, 2))));
    sqlite3_reset(sel);
  }
  Exec(db, "COMMIT");
  t.lookup = Seconds(start);
  sqlite3_finalize(sel);

  sqlite3_stmt* scan = Prepare(db, "SELECT saaa, code, name, amount, birth FROM t ORDER BY code");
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
  sqlite3_close(db);
  if (count != static_cast<long long>(rows.size())) Fail("SQLite scan saw " + std::to_string(count) + " records");
  return t;
}

struct Stat {
  double median, min;
};

Stat Summarise(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  std::size_t n = v.size();
  double median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  return {median, v.front()};
}

void Clean(const std::string& dir) {
  for (const auto& e : std::filesystem::directory_iterator(dir)) std::filesystem::remove(e.path());
}

bool engineOnly = false;  // --engine-only: MiniTable alone (for profiling)

void RunSize(const std::string& dir, int records, int runs) {
  std::vector<Row> rows = MakeRows(records);
  std::mt19937 rng(777);
  std::vector<int> probes(static_cast<std::size_t>(records / 10));
  for (int& p : probes) p = static_cast<int>(rng() % static_cast<unsigned>(records));

  std::vector<Times> mt, off, full;
  for (int r = 0; r < runs; ++r) {
    Clean(dir);
    mt.push_back(RunMiniTable(dir, rows, probes));
    if (engineOnly) {
      std::printf("MiniTable: insert %.4f  lookup %.4f  scan %.4f\n", mt.back().insert, mt.back().lookup, mt.back().scan);
      continue;
    }
    Clean(dir);
    off.push_back(RunSqlite(dir, rows, probes, false));
    Clean(dir);
    full.push_back(RunSqlite(dir, rows, probes, true));
    if (mt.back().check == 0 || off.back().check == 0) Fail("no data read");
  }
  Clean(dir);
  if (engineOnly) return;

  std::printf("\n%d records, %d lookups, %d runs, MiniTable inserts in mode 0x%X%s (seconds: median / min; ratio = "
              "SQLite median / MiniTable median)\n",
              records, records / 10, runs, insertMode,
              insertMode == 0x12 ? "" : batch ? ", one batch" : ", change lock per post");
  std::printf("%-10s %19s %19s %7s %19s %7s\n", "operation", "MiniTable", "SQLite sync=OFF", "ratio", "SQLite sync=FULL",
              "ratio");
  auto line = [&](const char* what, double Times::*field) {
    auto pick = [&](const std::vector<Times>& v) {
      std::vector<double> x;
      for (const Times& t : v) x.push_back(t.*field);
      return Summarise(x);
    };
    Stat a = pick(mt), b = pick(off), c = pick(full);
    std::printf("%-10s %9.4f /%8.4f %9.4f /%8.4f %6.2fx %9.4f /%8.4f %6.2fx\n", what, a.median, a.min, b.median, b.min,
                b.median / a.median, c.median, c.min, c.median / a.median);
  };
  line("insert", &Times::insert);
  line("lookup", &Times::lookup);
  line("scan", &Times::scan);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir;
  int runs = 5;
  std::vector<int> sizes;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
    else if (a == "--records" && i + 1 < argc) sizes.push_back(std::max(10, std::atoi(argv[++i])));
    else if (a == "--engine-only") engineOnly = true;
    else if (a == "--exclusive") insertMode = 0x12;
    else if (a == "--per-post") batch = false;
    else dir = a;
  }
  if (sizes.empty()) sizes = {100000, 1000000};
  // The files go to a fresh folder of our own (under the folder given, or /tmp).
  std::string base = dir.empty() ? std::string("/tmp") : dir;
  std::filesystem::create_directories(base);
  std::string tmpl = base + "/mtbenchXXXXXX";
  if (!::mkdtemp(tmpl.data())) Fail("cannot make a work folder");
  dir = tmpl;
  for (int n : sizes) RunSize(dir, n, runs);
  std::filesystem::remove_all(dir);
  return 0;
}
