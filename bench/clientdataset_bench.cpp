// Client dataset timings: 100,000 records of 10 fields (Chinese text, integers, floats,
// dates): append, a two-field index, 10,000 locates on an indexed key, a filter, saving
// (with the memory it takes beside the dataset's) and loading a packet, and appending
// the records again with the two-field index active. Prints one line per step.
//
//   clientdataset_bench [records] [--appends]   (--appends: only the three appends, for
//                                                profiling them)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <ctime>
#include <vector>

#include "base/fileenv.h"
#include "bench/benchpeople.h"
#include "bench/benchtiming.h"
#include "db/clientdataset.h"

namespace {
using Clock = std::chrono::steady_clock;
// Processor time of the process: on a shared, loaded machine the steadier figure.
double CpuNow() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// A line of /proc/self/status in kB ("VmRSS", "VmHWM"); 0 when unknown.
long StatusKb(const std::string& key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::atol(line.c_str() + key.size() + 1);
  }
  return 0;
}

// Starts the peak resident size again from the present one.
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }


struct Options {
  int records = 100000;
  bool appendsOnly = false;  // only the three appends
};

Options ParseOptions(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--appends") o.appendsOnly = true;
    else o.records = std::atoi(argv[i]);
  }
  return o;
}

// The department a record's ID puts it in.
std::string DeptOf(int id) { return "第" + std::to_string(id % 50) + "处"; }

// Appends the records, one Append and Post each, with values drawn from the one random
// sequence of the run (so that every run draws the same values).
class Filler {
 public:
  Filler(int records, std::mt19937& rng) : records_(records), rng_(rng) {}

  // Record n takes the ID ids[n] (n itself without ids); its department follows the ID.
  void Fill(TKXClientDataSet& ds, const std::vector<int>* ids = nullptr) {
    TField* f[10];
    for (int i = 0; i < 10; ++i) f[i] = ds.Fields()[i];
    for (int n = 0; n < records_; ++n) {
      const int i = ids ? (*ids)[static_cast<std::size_t>(n)] : n;
      ds.Append();
      f[0]->SetAsInteger(i);
      f[1]->SetAsString(std::string(kSurnames[rng_() % 10]) + kGiven[rng_() % 12] + kGiven[rng_() % 12]);
      f[2]->SetAsString(DeptOf(i));
      f[3]->SetAsInteger(20 + Draw(40));
      f[4]->SetAsInteger(Draw(10));
      f[5]->SetAsFloat(3000 + (rng_() % 100000) / 10.0);
      f[6]->SetAsFloat((rng_() % 1000) / 3.0);
      f[7]->SetAsDateTime(EncodeDate(1960 + Draw(40), 1 + Draw(12), 1 + Draw(28)));
      f[8]->SetAsDateTime(EncodeDateTime(2000 + Draw(20), 1 + Draw(12), 1 + Draw(28), 9, 30, 0, 0));
      f[9]->SetAsString("备注：记录" + std::to_string(i));
      ds.Post();
    }
  }

  // Wall and processor time of one fill.
  struct Timed {
    double seconds = 0, processor = 0;
  };
  Timed TimedFill(TKXClientDataSet& ds, const std::vector<int>* ids = nullptr) {
    const auto t = Clock::now();
    const double cpu = CpuNow();
    Fill(ds, ids);
    return {Seconds(t), CpuNow() - cpu};
  }

 private:
  static constexpr const char* kSurnames[] = {"张", "王", "李", "赵", "刘", "陈", "杨", "黄", "周", "吴"};
  static constexpr const char* kGiven[] = {"伟", "芳", "娜", "敏", "静", "丽", "强", "磊", "军", "洋", "勇", "艳"};
  int Draw(unsigned below) { return static_cast<int>(rng_() % below); }
  int records_;
  std::mt19937& rng_;
};

// The steps run on the filled dataset.
struct BrowseFigures {
  double index = 0, locate = 0, filter = 0, save = 0, load = 0;
  int found = 0, filtered = 0, loaded = 0;
  long dataKb = 0, savePeakKb = 0;
  std::uintmax_t size = 0;
};

BrowseFigures MeasureBrowsing(TKXClientDataSet& ds, int records, std::mt19937& rng, long baseKb) {
  const int locates = 10000;
  BrowseFigures r;
  auto t = Clock::now();
  ds.SetIndexFieldNames("DEPT;ID");
  r.index = Seconds(t);

  std::uniform_int_distribution<int> pick(0, records - 1);
  t = Clock::now();
  for (int i = 0; i < locates; ++i) {
    int id = pick(rng);
    Variant key = Variant::FromArray({Variant(DeptOf(id)), Variant(id)});
    if (ds.Locate("DEPT;ID", key, 0)) ++r.found;
  }
  r.locate = Seconds(t) / locates;

  t = Clock::now();
  ds.SetFilter("AGE >= 30 and AGE < 40 and NAME = '张*'");
  ds.SetFilteredProp(true);
  r.filtered = ds.RecordCount();
  r.filter = Seconds(t);
  ds.SetFilteredProp(false);

  std::string file = (std::filesystem::temp_directory_path() / "clientdataset_bench.cds").string();
  r.dataKb = StatusKb("VmRSS") - baseKb;
  ResetPeak();
  t = Clock::now();
  ds.SetFileEnv(DefaultFileEnv());
  ds.SaveToFile(file);
  r.save = Seconds(t);
  r.savePeakKb = StatusKb("VmHWM") - baseKb;
  t = Clock::now();
  TKXClientDataSet back;
  back.SetFileEnv(DefaultFileEnv());
  back.LoadFromFile(file);
  r.load = Seconds(t);
  r.size = std::filesystem::file_size(file);
  std::filesystem::remove(file);
  r.loaded = back.RecordCount();
  back.Close();
  return r;
}

void PrintFigures(int records, const Filler::Timed& append, const BrowseFigures& b, const Filler::Timed& indexed,
                  const Filler::Timed& random, int locates) {
  std::printf("records            %d\n", records);
  std::printf("append             %.3f s (processor %.3f s)\n", append.seconds, append.processor);
  std::printf("two-field index    %.3f s\n", b.index);
  std::printf("indexed locate     %.2f us (%d of %d found)\n", b.locate * 1e6, b.found, locates);
  std::printf("filter             %.3f s (%d records pass)\n", b.filter, b.filtered);
  std::printf("save packet        %.3f s (%llu bytes)\n", b.save, static_cast<unsigned long long>(b.size));
  std::printf("save memory peak   %.2f x the dataset's (%ld kB with the dataset's %ld kB)\n",
              b.dataKb > 0 ? static_cast<double>(b.savePeakKb) / static_cast<double>(b.dataKb) : 0.0, b.savePeakKb,
              b.dataKb);
  std::printf("load packet        %.3f s (%d records)\n", b.load, b.loaded);
  std::printf("save + load        %.3f s\n", b.save + b.load);
  std::printf("indexed append     %.3f s (processor %.3f s; two-field index active, keys almost in order)\n",
              indexed.seconds, indexed.processor);
  std::printf("indexed append     %.3f s (processor %.3f s; two-field index active, keys in random order)\n",
              random.seconds, random.processor);
}
}  // namespace

int main(int argc, char** argv) {
  const Options o = ParseOptions(argc, argv);
  const int locates = 10000;
  std::mt19937 rng(42);
  const long baseKb = StatusKb("VmRSS");
  Filler filler(o.records, rng);

  TKXClientDataSet ds;
  DefinePeopleFields(ds);
  const Filler::Timed append = filler.TimedFill(ds);
  ds.MergeChangeLog();
  BrowseFigures browse;
  browse.found = locates;
  browse.loaded = o.records;
  if (!o.appendsOnly) browse = MeasureBrowsing(ds, o.records, rng, baseKb);

  // The same fill with the two-field index active: keys almost in order (the department
  // follows the ID), then every ID once in random order.
  TKXClientDataSet indexed;
  DefinePeopleFields(indexed);
  indexed.SetIndexFieldNames("DEPT;ID");
  const Filler::Timed inOrder = filler.TimedFill(indexed);

  std::vector<int> shuffled(static_cast<std::size_t>(o.records));
  for (int i = 0; i < o.records; ++i) shuffled[static_cast<std::size_t>(i)] = i;
  std::shuffle(shuffled.begin(), shuffled.end(), rng);
  TKXClientDataSet randomKeys;
  DefinePeopleFields(randomKeys);
  randomKeys.SetIndexFieldNames("DEPT;ID");
  const Filler::Timed random = filler.TimedFill(randomKeys, &shuffled);

  PrintFigures(o.records, append, browse, inOrder, random, locates);
  return browse.found == locates && browse.loaded == o.records && indexed.RecordCount() == o.records ? 0 : 1;
}
