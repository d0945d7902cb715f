// The Paradox storage layer against pxlib on the same schema and data, in one run:
//   1. write 100,000 records into a table keyed on its first field (the engine keeps its
//      primary index in step with every insert; pxlib appends the records in key order and
//      writes its primary index once at the end);
//   2. read every record back in key order, decoding every field;
//   3. look up 10,000 keys (the engine through its primary index; pxlib has no key search,
//      so a binary search over record numbers with its record reads).
// Neither side forces data to disk.
//
// Usage: paradox_bench [--engine-only] [folder]   (default: a fresh folder under /tmp)

extern "C" {
#include <paradox.h>
}
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "bench/benchtiming.h"
#include "paradox/pdxmaint.h"
#include "paradox/pdxsession.h"
#include "paradox/pdxtable.h"

namespace {

// The report in main spells out 100,000 and 10,000 in its labels, so a change to either constant
// has to be carried there too.
constexpr int kRecords = 100000;
constexpr int kLookups = 10000;

struct Row {
  std::int32_t code;
  std::string name;
  double amount;
};

// Code rises by 7 with the index, from 3 to 99,999 * 7 + 3 = 699,996, so index order is key order
// and no key repeats. RunPxlib's record order and binary search, and the sorted order in main,
// depend on this. The fixed seed gives the same rows on every run.
std::vector<Row> MakeRows() {
  std::mt19937 rng(12345);
  std::vector<Row> rows(kRecords);
  for (int i = 0; i < kRecords; ++i) {
    rows[i].code = i * 7 + 3;
    // The longest result, such as "Name49999-99999", has 15 characters and so fits the 30 of the
    // Name field.
    rows[i].name = "Name" + std::to_string(rng() % 50000) + "-" + std::to_string(i);
    rows[i].amount = (rng() % 1000000) / 100.0;
  }
  return rows;
}

// Phases are in seconds. The check sums the codes and whole amounts read plus the code found by
// each look-up, so two runs over the same rows and probes must agree on it.
struct Times {
  double write = 0, read = 0, lookup = 0;
  long long check = 0;
};

TPDXFieldDesc Field(const char* name, int kind, int size = 0) {
  TPDXFieldDesc f;
  f.SetName(name);
  f.Kind = static_cast<std::uint8_t>(kind);
  f.Size = static_cast<std::uint16_t>(size);
  return f;
}

// Both order and probes hold indexes into rows: order is the insertion sequence, probes the keys
// to look up. The folder must end in a slash, since file names are appended directly. Any failure
// ends the program.
Times RunEngine(const std::string& dir, const std::vector<Row>& rows, const std::vector<int>& order,
                const std::vector<int>& probes) {
  Times t;
  TPDXFieldList fields = {Field("Code", pk::Long), Field("Name", pk::Alpha, 30), Field("Amount", pk::Number)};
  TIndexDesc primary{};
  primary.Primary = 1;
  primary.KeyFieldCount = 1;
  // Field numbers count from 1, here and in PutField and GetField, so this is Code.
  primary.KeyFields[0] = 1;
  TPDXIndexList indexes = {primary};
  TPDXValCheckList checks;
  TPDXRIntList rints;
  // The folder as the engine's program folder, its settings entry in memory.
  TPDXEnvironment environment(DefaultFileEnv());
  environment.ProgramDir = dir;
  environment.Config = std::make_shared<TMemoryConfigStore>();
  std::string path = dir + "engine.DB";
  if (CreateOrRestructureTable("", path, fields, 3, checks, 0, indexes, 1, rints, 0, 2048, "", environment, DefaultFileEnv()) != 0) {
    std::fprintf(stderr, "create failed\n");
    std::exit(1);
  }
  // The clock starts after the table has been created; opening it for the inserts is timed.
  auto start = std::chrono::steady_clock::now();
  {
    // The inner scope destroys this table before the write time is taken, so its clean-up is
    // counted and the reading below starts with a new object.
    TPXTable table(DefaultFileEnv());
    table.NoLock = true;
    table.FileName = path;
    if (table.Open() != 0) std::exit(1);
    std::vector<std::uint8_t> rec(static_cast<std::size_t>(table.RecordSize()));
    for (int i : order) {
      const Row& r = rows[static_cast<std::size_t>(i)];
      // The buffer is reused, so it is cleared to keep bytes of the previous record out of this
      // one.
      std::fill(rec.begin(), rec.end(), 0);
      table.PutField(1, rec.data(), &r.code);
      table.PutField(2, rec.data(), r.name.c_str());
      table.PutField(3, rec.data(), &r.amount);
      if (table.InsertRecord(rec.data()) != 0) {
        std::fprintf(stderr, "insert failed\n");
        std::exit(1);
      }
    }
  }
  t.write = Seconds(start);
  TPXTable table(DefaultFileEnv());
  table.NoLock = true;
  table.FileName = path;
  if (table.Open() != 0) std::exit(1);
  start = std::chrono::steady_clock::now();
  std::string out;
  table.First();
  // Next runs once before the first record is used, because First only positions the table ahead
  // of it.
  for (table.Next(); !table.Eof(); table.Next()) {
    table.GetField(1, table.CurrentRecord(), false, &out);
    std::int32_t code;
    // The value arrives as bytes in a string, so it is copied out rather than read through a cast
    // pointer.
    std::memcpy(&code, out.data(), 4);
    table.GetField(2, table.CurrentRecord(), false, &out);
    table.GetField(3, table.CurrentRecord(), false, &out);
    double amount;
    std::memcpy(&amount, out.data(), 8);
    // Cutting the amount to a whole number, 1234.56 to 1234, keeps the sum in integers, so it
    // cannot vary with the order of adding.
    t.check += code + static_cast<long long>(amount);
  }
  t.read = Seconds(start);
  start = std::chrono::steady_clock::now();
  for (int p : probes) {
    std::string key = StoreLong(rows[static_cast<std::size_t>(p)].code);
    // Every probe is the code of an inserted row, so a key that is not found ends the run.
    if (table.SetToKey(0, reinterpret_cast<const std::uint8_t*>(key.data()), 4) != 0) std::exit(2);
    // Code is the first field, so its stored form starts the record.
    t.check += LoadLong(table.CurrentRecord());
  }
  t.lookup = Seconds(start);
  return t;
}

// Takes no insertion order, unlike RunEngine: rows must already ascend by code.
Times RunPxlib(const std::string& dir, const std::vector<Row>& rows, const std::vector<int>& probes) {
  Times t;
  std::string path = dir + "pxlib.DB";
  std::string pxpath = dir + "pxlib.PX";
  auto start = std::chrono::steady_clock::now();
  {
    pxfield_t* f = static_cast<pxfield_t*>(std::calloc(3, sizeof(pxfield_t)));
    f[0] = {strdup("Code"), pxfLong, 4, 0};  // pxlib frees the names and fields it is given
    f[1] = {strdup("Name"), pxfAlpha, 30, 0};
    f[2] = {strdup("Amount"), pxfNumber, 8, 0};
    pxdoc_t* px = PX_new();
    if (PX_create_file(px, f, 3, path.c_str(), pxfFileTypIndexDB) < 0) std::exit(3);
    px->px_head->px_primarykeyfields = 1;
    std::vector<char> rec(static_cast<std::size_t>(px->px_head->px_recordsize));
    for (const Row& r : rows) {  // pxlib stores records as given: in key order
      std::fill(rec.begin(), rec.end(), 0);
      // Offsets add up the field lengths: Code at 0, Name at 4, Amount at 4 + 30 = 34, ending at
      // 42. The read loop repeats them, so a changed length must be altered in both.
      PX_put_data_long(px, rec.data(), 4, r.code);
      PX_put_data_alpha(px, rec.data() + 4, 30, const_cast<char*>(r.name.c_str()));
      PX_put_data_double(px, rec.data() + 34, 8, r.amount);
      PX_put_record(px, rec.data());
    }
    // The index file needs its own field array, because the first one now belongs to px and would
    // otherwise be freed twice.
    pxfield_t* kf = static_cast<pxfield_t*>(std::calloc(1, sizeof(pxfield_t)));
    kf[0] = {strdup("Code"), pxfLong, 4, 0};  // pxlib frees the names and fields it is given
    pxdoc_t* pi = PX_new();
    if (PX_create_file(pi, kf, 1, pxpath.c_str(), pxfFileTypPrimIndex) < 0) std::exit(3);
    PX_write_primary_index(px, pi);
    PX_close(pi);
    PX_delete(pi);
    PX_close(px);
    PX_delete(px);
  }
  t.write = Seconds(start);
  pxdoc_t* px = PX_new();
  if (PX_open_file(px, path.c_str()) < 0) std::exit(3);
  const int n = PX_get_num_records(px);
  std::vector<char> rec(static_cast<std::size_t>(px->px_head->px_recordsize));
  start = std::chrono::steady_clock::now();
  for (int i = 0; i < n; ++i) {
    if (!PX_get_record(px, i, rec.data())) std::exit(4);
    long code = 0;
    double amount = 0;
    char* name = nullptr;
    PX_get_data_long(px, rec.data(), 4, &code);
    PX_get_data_alpha(px, rec.data() + 4, 30, &name);
    (void)name;  // handed out by pxlib's own allocator; left to it
    PX_get_data_double(px, rec.data() + 34, 8, &amount);
    t.check += code + static_cast<long long>(amount);
  }
  t.read = Seconds(start);
  start = std::chrono::steady_clock::now();
  for (int p : probes) {
    const std::int32_t want = rows[static_cast<std::size_t>(p)].code;
    int lo = 0, hi = n - 1;
    long code = 0;
    // Both bounds are inclusive. With 100,000 records the first mid is 49,999, whose code is
    // 349,996; a wanted code of 3 then sets hi to 49,998. At most 17 records are read per key, and
    // code holds the match after the break.
    while (lo <= hi) {
      int mid = (lo + hi) / 2;
      PX_get_record(px, mid, rec.data());
      PX_get_data_long(px, rec.data(), 4, &code);
      if (code == want) break;
      if (code < want) lo = mid + 1;
      else hi = mid - 1;
    }
    t.check += code;
  }
  t.lookup = Seconds(start);
  PX_close(px);
  PX_delete(px);
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir;
  // --engine-only: the engine's key-order write, read and look-up alone (for profiling).
  bool engineOnly = argc > 1 && std::string(argv[1]) == "--engine-only";
  if (engineOnly) {
    // Dropping the option puts the folder, if given, at argv[1], and lets argc <= 1 mean a
    // temporary folder further down.
    --argc;
    ++argv;
  }
  if (argc > 1) {
    dir = argv[1];
    if (dir.back() != '/') dir += '/';
  } else {
    // mkdtemp replaces the X characters in place, so the template must be a writable array.
    char tmpl[] = "/tmp/paradox_benchXXXXXX";
    dir = std::string(mkdtemp(tmpl)) + '/';
  }
  PX_boot();
  auto rows = MakeRows();
  std::vector<int> sorted(kRecords), shuffled(kRecords), probes(kLookups);
  std::iota(sorted.begin(), sorted.end(), 0);
  shuffled = sorted;
  std::mt19937 rng(99);
  std::shuffle(shuffled.begin(), shuffled.end(), rng);
  // Drawn after the shuffle from the same generator, so both modes look up the same keys; a key
  // may occur more than once.
  for (int& p : probes) p = static_cast<int>(rng() % kRecords);
  if (engineOnly) {
    Times en = RunEngine(dir, rows, sorted, probes);
    std::printf("engine: write %.3fs read %.3fs look-up %.3fs\n", en.write, en.read, en.lookup);
    std::error_code ec;
    // Only the temporary folder is deleted; a folder named by the user keeps its tables.
    if (argc <= 1) std::filesystem::remove_all(dir, ec);
    PX_shutdown();
    return 0;
  }
  Times px = RunPxlib(dir, rows, probes);
  Times en = RunEngine(dir, rows, sorted, probes);
  // The shuffled run uses the same file name, so the key-order table and its index are removed
  // first.
  std::filesystem::remove(dir + "engine.DB");
  std::filesystem::remove(dir + "engine.PX");
  // Reading and look-up run again here too, but only the write time is reported.
  Times enShuffled = RunEngine(dir, rows, shuffled, probes);
  PX_shutdown();
  std::printf("%-38s %10s %10s %10s\n", "", "engine", "pxlib", "pxlib/engine");
  // The last column divides pxlib's time by the engine's, so 2.0x means the engine took half as
  // long.
  std::printf("%-38s %9.3fs %9.3fs %9.1fx\n", "write 100,000 in key order", en.write, px.write, px.write / en.write);
  std::printf("%-38s %9.3fs %10s\n", "write 100,000 in random key order", enShuffled.write, "-");
  std::printf("%-38s %9.3fs %9.3fs %9.1fx\n", "read 100,000 in key order", en.read, px.read, px.read / en.read);
  std::printf("%-38s %9.3fs %9.3fs %9.1fx\n", "look up 10,000 keys", en.lookup, px.lookup, px.lookup / en.lookup);
  if (en.check != px.check) {
    std::fprintf(stderr, "results differ: %lld vs %lld\n", en.check, px.check);
    return 1;
  }
  std::error_code ec;
  if (argc <= 1) std::filesystem::remove_all(dir, ec);
  return 0;
}
