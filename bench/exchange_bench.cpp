// Generating a submission to a package file, as "生成报送" does after the user pressed OK:
// link the tree, describe it, create the tables in a private work folder, copy the rows,
// write "DBSTRU.SCP", pack (synced, atomic replace) and remove the work folder.
//   - the sample person, current format (MiniTable, zlib) and the older one (Paradox, LZW);
//   - the same person with 1,000 rows added to every detail table.
// Usage: exchange_bench [work folder]
#include <algorithm>
#include <cstdio>
#include <vector>

#include "bench/benchtiming.h"
#include "bench/exchangefixture.h"

namespace {

using namespace exchange_bench;

void Measure(const char* what, TRootDB& db, TPDXSessionList& sessions, const std::string& folder, int runs,
             double aim) {
  for (bool is30 : {false, true}) {
    const std::string file = folder + (is30 ? "bench30.RPU" : "bench.RPU");
    TFigures f;
    for (int i = 0; i < runs; ++i) {
      const auto a = Clock::now();
      Generate(db, sessions, is30, file);
      f.runs.push_back(Ms(Clock::now() - a));
    }
    char label[128];
    std::snprintf(label, sizeof label, "%s, %s", what, is30 ? "3.0 format" : "current format");
    std::printf("%-44s median %8.2f ms   max %8.2f ms   package %8lld bytes", label, f.Median(), f.Max(),
                static_cast<long long>(fs::file_size(file)));
    if (aim > 0) std::printf("   (aim %.0f ms)", aim);
    std::printf("\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  SampleProgram program(argc, argv, "exchange_bench");
  const std::string out = program.Out();
  auto sessions = NewPDXSessionList(DefaultFileEnv());
  {
    TRootDB db;
    OpenSampleTree(db);
    Generate(db, *sessions, false, out + "warm.RPU");  // the first run opens the engines' files
    Measure("sample person", db, *sessions, out, 20, 200);
    const int rows = 1000;
    AddDetailRows(db, rows);
    std::printf("detail rows per table: %d and more\n", rows);
    Measure("1,000 rows per detail table", db, *sessions, out, 5, 0);
  }
  program.Stop();
  return 0;
}
