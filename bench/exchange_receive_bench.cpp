// Receiving a submission from a package file, as "接收报送" does once the user said yes:
// check and unpack the package into a private work folder, open the received tables,
// build the maps, import every record inside one transaction, commit (the changed tables
// written, synced and put in place together) and remove the work folder.
//   - the sample person received into the sample (every record overwritten), from a
//     package of the current format (MiniTable, zlib) and of the older one (Paradox, LZW);
//   - the same with 1,000 rows added to every detail table of the person.
// Usage: exchange_receive_bench [work folder [sample | rows]]  ("sample": the sample person
// only; rows: that many rows per detail table instead of 1,000, to see the growth)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "bench/exchangefixture.h"
#include "exchange/receive.h"

namespace {

using namespace exchange_bench;

void Measure(const char* what, TRootDB& db, TPDXSessionList& sessions, const std::string& folder, int runs,
             double aim) {
  for (bool is30 : {false, true}) {
    const std::string file = folder + (is30 ? "bench30.RPU" : "bench.RPU");
    Generate(db, sessions, is30, file);
    TReceiveContext ctx{DefaultFileEnv(), sessions, nullptr, {}};
    TReceiveUI ui;
    std::vector<double> ms, cpu;
    for (int i = 0; i < runs; ++i) {
      const auto a = Clock::now();
      const std::clock_t c = std::clock();
      ReceiveSubmission(db, file, false, false, 1, ctx, ui);
      ms.push_back(Ms(Clock::now() - a));
      cpu.push_back(1000.0 * static_cast<double>(std::clock() - c) / CLOCKS_PER_SEC);
    }
    std::sort(ms.begin(), ms.end());
    std::sort(cpu.begin(), cpu.end());
    char label[128];
    std::snprintf(label, sizeof label, "%s, %s", what, is30 ? "3.0 format" : "current format");
    // The processor time beside the wall time: on a loaded machine it tells the work done.
    std::printf("%-44s median %8.2f ms (cpu %8.2f ms)   max %8.2f ms   package %8lld bytes", label, ms[ms.size() / 2],
                cpu[cpu.size() / 2], ms.back(), static_cast<long long>(fs::file_size(file)));
    if (aim > 0) std::printf("   (aim %.0f ms)", aim);
    std::printf("\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  SampleProgram program(argc, argv, "exchange_receive_bench");
  const std::string out = program.Out();
  const bool sampleOnly = argc > 2 && std::string(argv[2]) == "sample";
  const int rows = argc > 2 && !sampleOnly ? std::max(1, std::atoi(argv[2])) : 1000;
  auto sessions = NewPDXSessionList(DefaultFileEnv());
  {
    TRootDB db;
    OpenSampleTree(db);
    Measure("sample person", db, *sessions, out, 20, 300);
    if (!sampleOnly) {
      AddDetailRows(db, rows);
      std::printf("detail rows per table: %d and more\n", rows);
      const std::string what = std::to_string(rows) + " rows per detail table";
      Measure(what.c_str(), db, *sessions, out, 3, 0);
    }
  }
  program.Stop();
  return 0;
}
