// Loading a saved client dataset (a binary packet file) beside SQLite reading the same rows
// from its own file: 10 fields (Chinese text, integers, floats, dates), at 100,000 and
// 1,000,000 records in one run. The packet's load is the whole open: the file read, its
// checksum, the rows decoded into the dataset's table. SQLite's read-all steps through
// SELECT * and reads every column. Each is timed three times, the first load of the run
// first; prints the first, the median and the ratio of the medians (aim: at most 2).
//
//   packet_bench [records ...]
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <ctime>
#include <unistd.h>
#include <vector>

#include "base/fileenv.h"
#include "bench/benchpeople.h"
#include "db/clientdataset.h"

namespace {
using Clock = std::chrono::steady_clock;
double Seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }
// Processor time of this thread: on a shared, loaded machine the steadier figure.
double CpuNow() {
  // The thread clock counts only time this thread runs, so waiting on the disk shows in the wall
  // times and not here. Two seconds and 500,000,000 nanoseconds give 2.5.
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

// MakeRecords picks from these arrays with the literal moduli 10 and 12, so a name added or
// removed here needs the modulus changed too.
const char* kSurnames[] = {"张", "王", "李", "赵", "刘", "陈", "杨", "黄", "周", "吴"};
const char* kGiven[] = {"伟", "芳", "娜", "敏", "静", "丽", "强", "磊", "军", "洋", "勇", "艳"};

struct TRecord {
  int id, age, grade;
  std::string name, dept, note;
  double salary, bonus, birth, hired;
};

std::vector<TRecord> MakeRecords(int n) {
  // The fixed seed gives the same rows on each run of one build, so figures from separate runs can
  // be compared.
  std::mt19937 rng(42);
  std::vector<TRecord> v(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    TRecord& r = v[static_cast<std::size_t>(i)];
    r.id = i;
    r.name = std::string(kSurnames[rng() % 10]) + kGiven[rng() % 12] + kGiven[rng() % 12];
    // Fifty departments repeat in turn: record 123 gets number 23.
    r.dept = "第" + std::to_string(i % 50) + "处";
    r.age = 20 + static_cast<int>(rng() % 40);
    r.grade = static_cast<int>(rng() % 10);
    // One decimal place, from 3000.0 to 12999.9; the bonus below is in thirds, such as 100 / 3.0 =
    // 33.33..., so most have no short decimal form.
    r.salary = 3000 + (rng() % 100000) / 10.0;
    r.bonus = (rng() % 1000) / 3.0;
    // Days stop at 28, so that each month and year drawn makes a valid date.
    r.birth = EncodeDate(1960 + static_cast<int>(rng() % 40), 1 + static_cast<int>(rng() % 12), 1 + static_cast<int>(rng() % 28));
    r.hired = EncodeDateTime(2000 + static_cast<int>(rng() % 20), 1 + static_cast<int>(rng() % 12),
                             1 + static_cast<int>(rng() % 28), 9, 30, 0, 0);
    r.note = "备注：记录" + std::to_string(i);
  }
  return v;
}

void SavePacket(const std::vector<TRecord>& records, const std::string& file) {
  TKXClientDataSet ds;
  DefinePeopleFields(ds);
  TField* f[10];
  // The fields are looked up once, by position, not for each record. The setters below rely on
  // DefinePeopleFields defining the ten fields in this order.
  for (int i = 0; i < 10; ++i) f[i] = ds.Fields()[i];
  for (const TRecord& r : records) {
    ds.Append();
    f[0]->SetAsInteger(r.id);
    f[1]->SetAsString(r.name);
    f[2]->SetAsString(r.dept);
    f[3]->SetAsInteger(r.age);
    f[4]->SetAsInteger(r.grade);
    f[5]->SetAsFloat(r.salary);
    f[6]->SetAsFloat(r.bonus);
    f[7]->SetAsDateTime(r.birth);
    f[8]->SetAsDateTime(r.hired);
    f[9]->SetAsString(r.note);
    ds.Post();
  }
  // The merge has to follow the last Post and precede the save, so that the file is written from
  // the merged state.
  ds.MergeChangeLog();
  ds.SetFileEnv(DefaultFileEnv());
  ds.SaveToFile(file);
}

void Exec(sqlite3* db, const char* sql) {
  char* err = nullptr;
  // When SQLite leaves no message, the statement itself is printed. The message is not freed
  // because Fail ends the process.
  if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) Fail(std::string("sqlite: ") + (err ? err : sql));
}

void SaveSqlite(const std::vector<TRecord>& records, const std::string& file) {
  // The same path serves each size in turn; with the previous database still there, CREATE TABLE
  // would fail because t exists. A missing file is no error here.
  std::filesystem::remove(file);
  sqlite3* db = nullptr;
  if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) Fail("cannot open the SQLite file");
  Exec(db,
       "CREATE TABLE t(id INTEGER, name TEXT, dept TEXT, age INTEGER, grade INTEGER, salary REAL, bonus REAL, "
       "birth REAL, hired REAL, note TEXT)");
  // One transaction holds all the inserts; otherwise each would commit by itself, with its own
  // wait for the disk.
  Exec(db, "BEGIN");
  sqlite3_stmt* ins = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?,?,?,?,?,?,?,?,?,?)", -1, &ins, nullptr);
  for (const TRecord& r : records) {
    // Parameters are numbered from 1, while the columns read back in ReadAllSqlite are numbered
    // from 0.
    sqlite3_bind_int(ins, 1, r.id);
    // SQLITE_STATIC makes SQLite use the string's own memory without a copy, which holds because
    // records stays unchanged until the statement has run. The length is in bytes, not characters.
    sqlite3_bind_text(ins, 2, r.name.data(), static_cast<int>(r.name.size()), SQLITE_STATIC);
    sqlite3_bind_text(ins, 3, r.dept.data(), static_cast<int>(r.dept.size()), SQLITE_STATIC);
    sqlite3_bind_int(ins, 4, r.age);
    sqlite3_bind_int(ins, 5, r.grade);
    sqlite3_bind_double(ins, 6, r.salary);
    sqlite3_bind_double(ins, 7, r.bonus);
    sqlite3_bind_double(ins, 8, r.birth);
    sqlite3_bind_double(ins, 9, r.hired);
    sqlite3_bind_text(ins, 10, r.note.data(), static_cast<int>(r.note.size()), SQLITE_STATIC);
    if (sqlite3_step(ins) != SQLITE_DONE) Fail("sqlite insert failed");
    // A statement that has been stepped must be reset before new values can be bound to it.
    sqlite3_reset(ins);
  }
  // The statement goes before the connection, since sqlite3_close refuses to close while one is
  // outstanding.
  sqlite3_finalize(ins);
  Exec(db, "COMMIT");
  sqlite3_close(db);
}

// Every column of every row read; returns a sum so that nothing is left out.
double ReadAllSqlite(const std::string& file, int& rows) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) Fail("cannot open the SQLite file");
  sqlite3_stmt* sel = nullptr;
  sqlite3_prepare_v2(db, "SELECT * FROM t", -1, &sel, nullptr);
  double sum = 0;
  // The caller passes the same counter for each run, so it starts again from zero.
  rows = 0;
  // An error ends the loop just as the last row does; main compares the count with the number of
  // records.
  while (sqlite3_step(sel) == SQLITE_ROW) {
    ++rows;
    for (int c = 0; c < 10; ++c) {
      switch (sqlite3_column_type(sel, c)) {
        case SQLITE_INTEGER: sum += sqlite3_column_int(sel, c); break;
        case SQLITE_FLOAT: sum += sqlite3_column_double(sel, c); break;
        case SQLITE_TEXT:
          // The text is fetched before its length, the order SQLite advises, so that the byte
          // count belongs to the UTF-8 form.
          sum += sqlite3_column_text(sel, c)[0];
          sum += sqlite3_column_bytes(sel, c);
          break;
        default: break;
      }
    }
  }
  sqlite3_finalize(sel);
  sqlite3_close(db);
  return sum;
}

// Sorts its own copy, so the caller's first element is still the first run. Needs at least one
// value; 0.5, 0.3, 0.4 gives 0.4.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
  if (sizes.empty()) sizes = {100000, 1000000};
  // The process id keeps runs going on at the same time out of each other's files.
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("packet_bench_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string packetFile = (dir / "t.cds").string(), sqliteFile = (dir / "t.db").string();
  for (int n : sizes) {
    {
      // The block frees the generated records before any load is timed.
      const std::vector<TRecord> records = MakeRecords(n);
      SavePacket(records, packetFile);
      SaveSqlite(records, sqliteFile);
    }
    std::vector<double> packet, sqlite, packetCpu, sqliteCpu;
    int loaded = 0, read = 0;
    double sum = 0;
    // The two loads alternate, so a change in the machine's load during the run tends to touch
    // both.
    for (int run = 0; run < 3; ++run) {
      auto t = Clock::now();
      double c = CpuNow();
      {
        TKXClientDataSet ds;
        ds.SetFileEnv(DefaultFileEnv());
        ds.LoadFromFile(packetFile);
        loaded = ds.RecordCount();
        // Taken while ds still exists: building the dataset counts, destroying it does not. The
        // SQLite figure includes closing the database.
        packet.push_back(Seconds(t));
        packetCpu.push_back(CpuNow() - c);
      }
      t = Clock::now();
      c = CpuNow();
      sum += ReadAllSqlite(sqliteFile, read);
      sqlite.push_back(Seconds(t));
      sqliteCpu.push_back(CpuNow() - c);
    }
    // Figures are printed only if both sides' last run gave n rows.
    if (loaded != n || read != n) Fail("row counts differ: " + std::to_string(loaded) + " and " + std::to_string(read));
    std::printf("%9d records: packet load first %.3f s, median %.3f s (processor %.3f s; %llu bytes); SQLite read-all "
                "first %.3f s, median %.3f s (processor %.3f s; %llu bytes); packet / SQLite %.2f, by processor time "
                "%.2f (aim 2)%s\n",
                n, packet[0], Median(packet), Median(packetCpu),
                static_cast<unsigned long long>(std::filesystem::file_size(packetFile)), sqlite[0], Median(sqlite),
                Median(sqliteCpu), static_cast<unsigned long long>(std::filesystem::file_size(sqliteFile)),
                Median(packet) / Median(sqlite), Median(packetCpu) / Median(sqliteCpu), sum < 0 ? " " : "");
    // Shows each size's line before the next, perhaps much longer, size begins, even when output
    // goes to a pipe.
    std::fflush(stdout);
  }
  std::filesystem::remove_all(dir);
  return 0;
}
