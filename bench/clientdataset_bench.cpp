// Client dataset timings: 100,000 records of 10 fields (Chinese text, integers, floats,
// dates): append, a two-field index, 10,000 locates on an indexed key, a filter, saving
// (with the memory it takes beside the dataset's) and loading a packet, and appending
// the records again with the two-field index active. Prints one line per step.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "db/clientdataset.h"

namespace {
using Clock = std::chrono::steady_clock;
double Seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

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
  const int records = argc > 1 ? std::atoi(argv[1]) : 100000;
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
  fill(ds);
  double append = Seconds(t);
  ds.MergeChangeLog();

  t = Clock::now();
  ds.SetIndexFieldNames("DEPT;ID");
  double index = Seconds(t);

  std::uniform_int_distribution<int> pick(0, records - 1);
  t = Clock::now();
  int found = 0;
  for (int i = 0; i < locates; ++i) {
    int id = pick(rng);
    Variant key = Variant::FromArray({Variant("第" + std::to_string(id % 50) + "处"), Variant(id)});
    if (ds.Locate("DEPT;ID", key, 0)) ++found;
  }
  double locate = Seconds(t) / locates;

  t = Clock::now();
  ds.SetFilter("AGE >= 30 and AGE < 40 and NAME = '张*'");
  ds.SetFilteredProp(true);
  int filtered = ds.RecordCount();
  double filter = Seconds(t);
  ds.SetFilteredProp(false);

  std::string file = (std::filesystem::temp_directory_path() / "clientdataset_bench.cds").string();
  const long dataKb = StatusKb("VmRSS") - baseKb;
  ResetPeak();
  t = Clock::now();
  ds.SaveToFile(file);
  double save = Seconds(t);
  const long savePeakKb = StatusKb("VmHWM") - baseKb;
  t = Clock::now();
  TKXClientDataSet back;
  back.LoadFromFile(file);
  double load = Seconds(t);
  auto size = std::filesystem::file_size(file);
  std::filesystem::remove(file);
  const int loaded = back.RecordCount();
  back.Close();

  TKXClientDataSet indexed;
  define(indexed);
  indexed.SetIndexFieldNames("DEPT;ID");
  t = Clock::now();
  fill(indexed);
  double indexedAppend = Seconds(t);

  // The same fill with the index's keys in random order: every ID once, shuffled, and the
  // department taken from it.
  std::vector<int> shuffled(static_cast<std::size_t>(records));
  for (int i = 0; i < records; ++i) shuffled[static_cast<std::size_t>(i)] = i;
  std::shuffle(shuffled.begin(), shuffled.end(), rng);
  TKXClientDataSet randomKeys;
  define(randomKeys);
  randomKeys.SetIndexFieldNames("DEPT;ID");
  t = Clock::now();
  fill(randomKeys, &shuffled);
  double randomAppend = Seconds(t);

  std::printf("records            %d\n", records);
  std::printf("append             %.3f s\n", append);
  std::printf("two-field index    %.3f s\n", index);
  std::printf("indexed locate     %.2f us (%d of %d found)\n", locate * 1e6, found, locates);
  std::printf("filter             %.3f s (%d records pass)\n", filter, filtered);
  std::printf("save packet        %.3f s (%llu bytes)\n", save, static_cast<unsigned long long>(size));
  std::printf("save memory peak   %.2f x the dataset's (%ld kB with the dataset's %ld kB)\n",
              dataKb > 0 ? static_cast<double>(savePeakKb) / static_cast<double>(dataKb) : 0.0, savePeakKb, dataKb);
  std::printf("load packet        %.3f s (%d records)\n", load, loaded);
  std::printf("save + load        %.3f s\n", save + load);
  std::printf("indexed append     %.3f s (two-field index active, keys almost in order)\n", indexedAppend);
  std::printf("indexed append     %.3f s (two-field index active, keys in random order)\n", randomAppend);
  return found == locates && loaded == records && indexed.RecordCount() == records ? 0 : 1;
}
