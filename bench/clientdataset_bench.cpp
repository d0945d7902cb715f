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

#include "db/clientdataset.h"

namespace {
using Clock = std::chrono::steady_clock;
double Seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }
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
}  // namespace

int main(int argc, char** argv) {
  int records = 100000;
  bool appendsOnly = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--appends") appendsOnly = true;
    else records = std::atoi(argv[i]);
  }
  const int locates = 10000;
  const char* surnames[] = {"张", "王", "李", "赵", "刘", "陈", "杨", "黄", "周", "吴"};
  const char* given[] = {"伟", "芳", "娜", "敏", "静", "丽", "强", "磊", "军", "洋", "勇", "艳"};
  std::mt19937 rng(42);
  const long baseKb = StatusKb("VmRSS");

  auto define = [](TKXClientDataSet& ds) {
    ds.FieldDefs().Add("ID", ftInteger);
    ds.FieldDefs().Add("NAME", ftString, 20);
    ds.FieldDefs().Add("DEPT", ftString, 30);
    ds.FieldDefs().Add("AGE", ftInteger);
    ds.FieldDefs().Add("GRADE", ftSmallint);
    ds.FieldDefs().Add("SALARY", ftFloat);
    ds.FieldDefs().Add("BONUS", ftFloat);
    ds.FieldDefs().Add("BIRTH", ftDate);
    ds.FieldDefs().Add("HIRED", ftDateTime);
    ds.FieldDefs().Add("NOTE", ftString, 40);
    ds.CreateDataSet();
  };
  // Record i takes the ID ids[i] (i itself without ids); its department follows the ID.
  auto fill = [&](TKXClientDataSet& ds, const std::vector<int>* ids = nullptr) {
  TField* f[10];
  for (int i = 0; i < 10; ++i) f[i] = ds.Fields()[i];
  for (int n = 0; n < records; ++n) {
    const int i = ids ? (*ids)[static_cast<std::size_t>(n)] : n;
    ds.Append();
    f[0]->SetAsInteger(i);
    f[1]->SetAsString(std::string(surnames[rng() % 10]) + given[rng() % 12] + given[rng() % 12]);
    f[2]->SetAsString("第" + std::to_string(i % 50) + "处");
    f[3]->SetAsInteger(20 + static_cast<int>(rng() % 40));
    f[4]->SetAsInteger(static_cast<int>(rng() % 10));
    f[5]->SetAsFloat(3000 + (rng() % 100000) / 10.0);
    f[6]->SetAsFloat((rng() % 1000) / 3.0);
    f[7]->SetAsDateTime(EncodeDate(1960 + static_cast<int>(rng() % 40), 1 + static_cast<int>(rng() % 12), 1 + static_cast<int>(rng() % 28)));
    f[8]->SetAsDateTime(EncodeDateTime(2000 + static_cast<int>(rng() % 20), 1 + static_cast<int>(rng() % 12), 1 + static_cast<int>(rng() % 28), 9, 30, 0, 0));
    f[9]->SetAsString("备注：记录" + std::to_string(i));
    ds.Post();
  }
  };

  TKXClientDataSet ds;
  define(ds);
  auto t = Clock::now();
  double cpu = CpuNow();
  fill(ds);
  double append = Seconds(t), appendCpu = CpuNow() - cpu;
  ds.MergeChangeLog();
  double index = 0, locate = 0, filter = 0, save = 0, load = 0;
  int found = locates, filtered = 0, loaded = records;
  long dataKb = 0, savePeakKb = 0;
  std::uintmax_t size = 0;
  if (!appendsOnly) {
    t = Clock::now();
    ds.SetIndexFieldNames("DEPT;ID");
    index = Seconds(t);

    std::uniform_int_distribution<int> pick(0, records - 1);
    t = Clock::now();
    found = 0;
    for (int i = 0; i < locates; ++i) {
      int id = pick(rng);
      Variant key = Variant::FromArray({Variant("第" + std::to_string(id % 50) + "处"), Variant(id)});
      if (ds.Locate("DEPT;ID", key, 0)) ++found;
    }
    locate = Seconds(t) / locates;

    t = Clock::now();
    ds.SetFilter("AGE >= 30 and AGE < 40 and NAME = '张*'");
    ds.SetFilteredProp(true);
    filtered = ds.RecordCount();
    filter = Seconds(t);
    ds.SetFilteredProp(false);

    std::string file = (std::filesystem::temp_directory_path() / "clientdataset_bench.cds").string();
    dataKb = StatusKb("VmRSS") - baseKb;
    ResetPeak();
    t = Clock::now();
    ds.SaveToFile(file);
    save = Seconds(t);
    savePeakKb = StatusKb("VmHWM") - baseKb;
    t = Clock::now();
    TKXClientDataSet back;
    back.LoadFromFile(file);
    load = Seconds(t);
    size = std::filesystem::file_size(file);
    std::filesystem::remove(file);
    loaded = back.RecordCount();
    back.Close();
  }

  TKXClientDataSet indexed;
  define(indexed);
  indexed.SetIndexFieldNames("DEPT;ID");
  t = Clock::now();
  cpu = CpuNow();
  fill(indexed);
  double indexedAppend = Seconds(t), indexedCpu = CpuNow() - cpu;

  // The same fill with the index's keys in random order: every ID once, shuffled, and the
  // department taken from it.
  std::vector<int> shuffled(static_cast<std::size_t>(records));
  for (int i = 0; i < records; ++i) shuffled[static_cast<std::size_t>(i)] = i;
  std::shuffle(shuffled.begin(), shuffled.end(), rng);
  TKXClientDataSet randomKeys;
  define(randomKeys);
  randomKeys.SetIndexFieldNames("DEPT;ID");
  t = Clock::now();
  cpu = CpuNow();
  fill(randomKeys, &shuffled);
  double randomAppend = Seconds(t), randomCpu = CpuNow() - cpu;

  std::printf("records            %d\n", records);
  std::printf("append             %.3f s (processor %.3f s)\n", append, appendCpu);
  std::printf("two-field index    %.3f s\n", index);
  std::printf("indexed locate     %.2f us (%d of %d found)\n", locate * 1e6, found, locates);
  std::printf("filter             %.3f s (%d records pass)\n", filter, filtered);
  std::printf("save packet        %.3f s (%llu bytes)\n", save, static_cast<unsigned long long>(size));
  std::printf("save memory peak   %.2f x the dataset's (%ld kB with the dataset's %ld kB)\n",
              dataKb > 0 ? static_cast<double>(savePeakKb) / static_cast<double>(dataKb) : 0.0, savePeakKb, dataKb);
  std::printf("load packet        %.3f s (%d records)\n", load, loaded);
  std::printf("save + load        %.3f s\n", save + load);
  std::printf("indexed append     %.3f s (processor %.3f s; two-field index active, keys almost in order)\n",
              indexedAppend, indexedCpu);
  std::printf("indexed append     %.3f s (processor %.3f s; two-field index active, keys in random order)\n",
              randomAppend, randomCpu);
  return found == locates && loaded == records && indexed.RecordCount() == records ? 0 : 1;
}
