// Reading ".xlsx" workbooks that are small on disk and large unpacked, and sheets as
// large as the format allows. Each workbook is written to the temporary folder first (not
// timed); then a child process opens it, reads cells (1,1) and (65536,256) and reports
// the time and its peak memory (the most resident memory of the child, what it shares
// with the parent at its start included, shown as "start").
//
//   workbookread_bench [runs]      (default 3; the median and the highest are shown)
//
// Aims: the 66 KB workbook of one row of 15 million empty cells is refused or read in well
// under a second and under 100 MB; the sheets of the format's size, and cells carrying as
// many attributes as an element may, in a few seconds and a few hundred MB at most.
#include <minizip/zip.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/fileenv.h"
#include "bench/benchtiming.h"
#include "controls/spreadsheet.h"

namespace {

// A workbook of one sheet whose part is written by pieces, so that no part is whole in
// memory here.
std::string WriteBook(const std::string& name, const std::function<void(const std::function<void(const std::string&)>&)>& sheet) {
  const std::string file = (std::filesystem::temp_directory_path() / name).string();
  zipFile z = zipOpen64(file.c_str(), APPEND_STATUS_CREATE);
  auto part = [&](const char* partName, const std::function<void(const std::function<void(const std::string&)>&)>& body) {
    zipOpenNewFileInZip64(z, partName, nullptr, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 6, 1);
    std::string pending;
    auto put = [&](const std::string& bytes) {
      pending += bytes;
      if (pending.size() >= (1 << 20)) {
        zipWriteInFileInZip(z, pending.data(), static_cast<unsigned>(pending.size()));
        pending.clear();
      }
    };
    body(put);
    zipWriteInFileInZip(z, pending.data(), static_cast<unsigned>(pending.size()));
    zipCloseFileInZip(z);
  };
  part("xl/workbook.xml", [](const auto& put) { put(R"(<workbook><sheets><sheet name="S" sheetId="1"/></sheets></workbook>)"); });
  part("xl/sharedStrings.xml", [](const auto& put) {
    put("<sst>");
    for (int i = 0; i < 20; ++i) put("<si><t>共享文字" + std::to_string(i) + "</t></si>");
    put("</sst>");
  });
  part("xl/worksheets/sheet1.xml", [&](const auto& put) {
    put("<worksheet><sheetData>");
    sheet(put);
    put("</sheetData></worksheet>");
  });
  zipClose(z, nullptr);
  return file;
}

struct TCase {
  const char* name;
  std::string file;
};

struct TRun {
  double seconds = 0;
  long peakKb = 0, startKb = 0;
  bool refused = false;
};

// One reading in a child process: its time, peak memory and whether it was refused.
TRun ReadInChild(const std::string& file) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) std::exit(2);
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipeFds[0]);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    TRun run;
    run.startKb = usage.ru_maxrss;
    const auto start = std::chrono::steady_clock::now();
    try {
      auto reader = OpenSheetReader(file, kMaxSheetPartBytes, DefaultFileEnv());
      reader->CellText(1, 1, 1);
      reader->CellText(1, 65536, 256);
    } catch (const std::exception&) {
      run.refused = true;
    }
    run.seconds = Seconds(start);
    getrusage(RUSAGE_SELF, &usage);
    run.peakKb = usage.ru_maxrss;
    if (write(pipeFds[1], &run, sizeof run) != sizeof run) _exit(1);
    _exit(0);
  }
  close(pipeFds[1]);
  TRun run;
  if (read(pipeFds[0], &run, sizeof run) != sizeof run) std::exit(3);
  close(pipeFds[0]);
  waitpid(pid, nullptr, 0);
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  std::vector<TCase> cases;
  cases.push_back({"one row of 15,000,000 empty cells (60 MB part)", WriteBook("wbread_cells.xlsx", [](const auto& put) {
                     put("<row>");
                     const std::string thousand = [] {
                       std::string s;
                       for (int i = 0; i < 1000; ++i) s += "<c/>";
                       return s;
                     }();
                     for (int i = 0; i < 15000; ++i) put(thousand);
                     put("</row>");
                   })});
  cases.push_back({"1,048,576 rows of one number each", WriteBook("wbread_rows.xlsx", [](const auto& put) {
                     for (int r = 1; r <= 1048576; ++r)
                       put("<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) + "\"><v>" + std::to_string(r) +
                           "</v></c></row>");
                   })});
  cases.push_back({"65,536 rows of 20 numbers and shared strings", WriteBook("wbread_full.xlsx", [](const auto& put) {
                     for (int r = 1; r <= 65536; ++r) {
                       std::string row = "<row r=\"" + std::to_string(r) + "\">";
                       for (int c = 0; c < 20; ++c)
                         row += c % 2 ? "<c t=\"s\"><v>" + std::to_string(c) + "</v></c>" : "<c><v>" + std::to_string(r + c) + "</v></c>";
                       put(row + "</row>");
                     }
                   })});
  const std::string attributes = [](int count) {
    std::string s;
    for (int i = 0; i < count; ++i) s += " a" + std::to_string(i) + "=\"\"";
    return s;
  }(255);
  cases.push_back({"one cell of 5,000,000 attributes (64 MB part)", WriteBook("wbread_attributes.xlsx", [&](const auto& put) {
                     put("<row><c");
                     for (int i = 0; i < 5000000; i += 255) put(attributes);
                     put("/></row>");
                   })});
  cases.push_back({"32,000 cells of 255 attributes each (60 MB part)", WriteBook("wbread_cellattrs.xlsx", [&](const auto& put) {
                     for (int r = 1; r <= 32000; ++r) put("<row><c" + attributes + "><v>1</v></c></row>");
                   })});
  for (const TCase& c : cases) {
    TFigures time, memory;
    TRun last;
    for (int i = 0; i < runs; ++i) {
      last = ReadInChild(c.file);
      time.Add(last.seconds);
      memory.Add(static_cast<double>(last.peakKb) / 1024);
    }
    std::printf("%-48s %7.0f KB file  %s  median %6.2f s (max %6.2f)  peak %7.1f MB (max %7.1f, start %5.1f)\n", c.name,
                static_cast<double>(std::filesystem::file_size(c.file)) / 1024, last.refused ? "refused" : "read   ",
                time.Median(), time.Max(), memory.Median(), memory.Max(), static_cast<double>(last.startKb) / 1024);
    std::filesystem::remove(c.file);
  }
  return 0;
}
