// Receiving packages whose "DBSTRU.SCP" describes a hostile tree: the sample person's
// package of either format with its structure file replaced by
//   - a chain of 60,000 details: refused for its node count before any record is read;
//   - a chain of as many details as a tree may have nodes: refused for its depth at the
//     first record too deep;
//   - a flat tree of 5,000 nodes: refused for its node count;
//   - the sample's tree with details added up to the largest tree accepted (every added
//     one over a table of the package, with its field pairs): received;
//   - the sample's tree with a chain of details as deep as accepted: received.
// Each file is accepted or refused, the whole receive included, in well under a second.
// Usage: receive_structure_bench [work folder]
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

#include "base/stream.h"
#include "bench/exchangefixture.h"
#include "exchange/packagekind.h"
#include "exchange/receive.h"
#include "exchange/structure.h"

namespace {

using namespace exchange_bench;

// The members of the package, unpacked into a new folder.
void Unpack(const std::string& package, const std::string& folder) {
  fs::remove_all(folder);
  fs::create_directories(folder);
  TUserPackageClass in{DefaultFileEnv()};
  in.OpenPackage(package);
  in.SetExtractFolder(folder);
  while (!in.ExtractNextFile()) {
  }
}

// The package file with its structure file replaced by s, written to out.
void ReplaceStructure(const std::string& package, bool is30, const TSubmissionStructure& s, const std::string& out) {
  const std::string folder = out + ".d";
  Unpack(package, folder);
  TMemoryStream bytes;
  WriteStructure(bytes, s);
  DefaultFileEnv().ReplaceFile(folder + "/" + kStructureFileName, bytes.Bytes());
  TUserPackageClass pack{DefaultFileEnv()};
  pack.Is30 = is30;
  pack.CreatePackage(out, {folder + "/*.*"});
  while (!pack.PackNextFile()) {
  }
  fs::remove_all(folder);
}

TSubmissionStructure PackageStructure(const std::string& package) {
  const std::string folder = package + ".s";
  Unpack(package, folder);
  TSubmissionStructure s = ReadStructureFile(folder + "/" + kStructureFileName, DefaultFileEnv());
  fs::remove_all(folder);
  return s;
}

struct THostile {
  const char* what;
  TSubmissionStructure structure;
};

std::vector<THostile> HostileTrees(const TSubmissionStructure& sample) {
  const TStructureNode& root = sample.Nodes.front();
  const TStructureNode& detail = sample.Nodes[1];
  // A node over the detail's table, with or without its field pairs.
  auto node = [&](const std::string& master, const std::string& alias, bool fields) {
    TStructureNode n = detail;
    n.MasterAlias = master;
    n.AliasName = alias;
    if (!fields) n.Fields.clear();
    return n;
  };
  auto chain = [&](const char* what, int nodes) {
    THostile h{what, {sample.DBName, {root}}};
    while (static_cast<int>(h.structure.Nodes.size()) < nodes)
      h.structure.Nodes.push_back(
          node(h.structure.Nodes.back().AliasName, "C" + std::to_string(h.structure.Nodes.size()), false));
    return h;
  };
  auto flat = [&](const char* what, int nodes) {
    THostile h{what, {sample.DBName, {root}}};
    while (static_cast<int>(h.structure.Nodes.size()) < nodes)
      h.structure.Nodes.push_back(node(root.AliasName, "F" + std::to_string(h.structure.Nodes.size()), false));
    return h;
  };
  std::vector<THostile> out;
  out.push_back(chain("chain of 60,000 details", 60000));
  out.push_back(chain("chain of 255 details", TTempRootDB::kMaxNodes));
  out.push_back(flat("flat tree of 5,000 nodes", 5000));
  THostile widest{"sample + details up to 255 nodes", sample};
  while (static_cast<int>(widest.structure.Nodes.size()) < TTempRootDB::kMaxNodes)
    widest.structure.Nodes.push_back(node(root.AliasName, "W" + std::to_string(widest.structure.Nodes.size()), true));
  out.push_back(std::move(widest));
  THostile deepest{"sample + a chain 64 levels deep", sample};
  std::string master = root.AliasName;
  for (int i = 0; i < TTempRootDB::kMaxDepth; ++i) {
    deepest.structure.Nodes.push_back(node(master, "D" + std::to_string(i), true));
    master = deepest.structure.Nodes.back().AliasName;
  }
  out.push_back(std::move(deepest));
  return out;
}

void Measure(TRootDB& db, TPDXSessionList& sessions, const std::string& folder, int runs, double aim) {
  for (bool is30 : {false, true}) {
    const std::string good = folder + (is30 ? "good30.RPU" : "good.RPU");
    Generate(db, sessions, is30, good);
    for (const THostile& h : HostileTrees(PackageStructure(good))) {
      const std::string file = folder + "hostile.RPU";
      ReplaceStructure(good, is30, h.structure, file);
      TReceiveContext ctx{DefaultFileEnv(), sessions, nullptr, {}};
      TReceiveUI ui;
      std::vector<double> ms, cpu;
      std::string outcome = "received";
      for (int i = 0; i < runs; ++i) {
        const auto a = Clock::now();
        const std::clock_t c = std::clock();
        try {
          ReceiveSubmission(db, file, false, false, 1, ctx, ui);
        } catch (const std::exception& e) {
          outcome = e.what();
        }
        ms.push_back(Ms(Clock::now() - a));
        cpu.push_back(1000.0 * static_cast<double>(std::clock() - c) / CLOCKS_PER_SEC);
      }
      std::sort(ms.begin(), ms.end());
      std::sort(cpu.begin(), cpu.end());
      char label[128];
      std::snprintf(label, sizeof label, "%s, %s", h.what, is30 ? "3.0 format" : "current format");
      std::printf("%-52s median %8.2f ms (cpu %8.2f ms)   max %8.2f ms   structure %7lld bytes   (aim %.0f ms)\n",
                  label, ms[ms.size() / 2], cpu[cpu.size() / 2], ms.back(),
                  static_cast<long long>([&] {
                    TMemoryStream b;
                    WriteStructure(b, h.structure);
                    return b.Size();
                  }()),
                  aim);
      std::printf("    %s\n", outcome.c_str());
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  SampleProgram program(argc, argv, "receive_structure_bench");
  auto sessions = NewPDXSessionList(DefaultFileEnv());
  {
    TRootDB db;
    OpenSampleTree(db);
    Measure(db, *sessions, program.Out(), 5, 500);
  }
  program.Stop();
  return 0;
}
