// Packs and unpacks a generated 50 MB mixed corpus (English text, Chinese text in GBK,
// record-like binary data, repetitive data) in zlib and LZW mode and prints MB/s beside raw
// zlib at level 9 on the same data and beside the compress tool, when it is installed.
// Unpacking is shown beside zlib in memory, zlib writing the same files unsynced, and zlib
// writing them with the durability the package gives its members (synced together as the
// package does, and one by one).
//
// usage: package_bench [megabytes] [repeats]

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "archive/package.h"
#include "base/scopeguard.h"
#include "base/textcodec.h"
#include "bench/benchtiming.h"

namespace fs = std::filesystem;

namespace {

class BenchPackage : public TPackageClass {
 public:
  explicit BenchPackage(TFileEnv& env) : TPackageClass(env) {}
  bool CheckVersion(std::uint16_t flag) override { return flag == 0 || flag == VersionFlag(); }
};

// The real file system without its syncs: how a receive unpacks into its work folder,
// whose files need not survive a crash.
class TUnsyncedEnv : public TFileEnv {
 public:
  int Sync(int) override { return 0; }
  int SyncFolder(const std::string&) override { return 0; }
  int StartSync(int) override { return 0; }
};

std::string EnglishText(std::size_t n, std::mt19937& rng) {
  std::vector<std::string> vocab;
  const char* syll[] = {"per", "son", "nel", "re", "cord", "form", "at", "ion", "de", "part", "ment", "of",
                        "the", "an", "work", "da", "ta", "ex", "change", "re", "port", "in", "to", "al"};
  for (int i = 0; i < 600; ++i) {
    std::string w;
    const int parts = 1 + static_cast<int>(rng() % 3);
    for (int k = 0; k < parts; ++k) w += syll[rng() % std::size(syll)];
    vocab.push_back(w);
  }
  std::string s;
  s.reserve(n + 64);
  while (s.size() < n) {
    // Zipf-like choice: small indexes are much more frequent.
    const double u = std::uniform_real_distribution<double>(0, 1)(rng);
    s += vocab[static_cast<std::size_t>(std::pow(u, 3.0) * static_cast<double>(vocab.size() - 1))];
    const unsigned r = rng() % 20;
    s += r == 0 ? ".\n" : r == 1 ? ", " : " ";
  }
  s.resize(n);
  return s;
}

std::string ChineseText(std::size_t n, std::mt19937& rng) {
  // Level-one GB2312 characters (rows 0xB0-0xD7), a few thousand in use, unevenly.
  std::string s;
  s.reserve(n + 8);
  const std::string comma = gbk::Encode("，"), stop = gbk::Encode("。");
  while (s.size() < n) {
    const double u = std::uniform_real_distribution<double>(0, 1)(rng);
    const unsigned idx = static_cast<unsigned>(std::pow(u, 2.5) * 3000);
    s += static_cast<char>(0xB0 + idx / 94);
    s += static_cast<char>(0xA1 + idx % 94);
    const unsigned r = rng() % 24;
    if (r == 0) {
      s += comma;
    } else if (r == 1) {
      s += stop;
      s += "\r\n";
    }
  }
  s.resize(n);
  return s;
}

std::string RecordData(std::size_t n, std::mt19937& rng) {
  // Fixed-width records: an increasing key, a date serial, an amount, a code, padded text.
  std::string s;
  s.reserve(n + 64);
  std::uint32_t key = 1000;
  while (s.size() < n) {
    char rec[48] = {};
    key += 1 + rng() % 3;
    std::memcpy(rec, &key, 4);
    const double date = 39000.0 + static_cast<double>(rng() % 4000);
    std::memcpy(rec + 4, &date, 8);
    const double amount = static_cast<double>(rng() % 1000000) / 100.0;
    std::memcpy(rec + 12, &amount, 8);
    rec[20] = static_cast<char>(rng() % 8);
    const int len = static_cast<int>(rng() % 20);
    for (int i = 0; i < len; ++i) rec[24 + i] = static_cast<char>('A' + rng() % 26);
    s.append(rec, sizeof rec);
  }
  s.resize(n);
  return s;
}

std::string Repetitive(std::size_t n, std::mt19937& rng) {
  std::string block = EnglishText(4096, rng);
  std::string s;
  s.reserve(n + 8192);
  while (s.size() < n) {
    if (rng() % 4 == 0) {
      s.append(1000 + rng() % 20000, static_cast<char>(rng() % 4));
    } else {
      block[rng() % block.size()] = static_cast<char>('a' + rng() % 26);
      s += block;
    }
  }
  s.resize(n);
  return s;
}

void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Best time of f over the repeats; prepare runs untimed before each one.
double BestSeconds(const std::function<void()>& f, int repeats, const std::function<void()>& prepare = [] {}) {
  double best = 1e100;
  for (int i = 0; i < repeats; ++i) {
    prepare();
    const auto t0 = std::chrono::steady_clock::now();
    f();
    best = std::min(best, Seconds(t0));
  }
  return best;
}

bool Run(const std::string& command) {
  const int rc = std::system(command.c_str());
  return rc != -1 && WIFEXITED(rc) && WEXITSTATUS(rc) == 0;
}

// Shell single quotes; a quote inside the text is closed, escaped and reopened.
std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The generated files, their contents and the lines of the table of figures.
struct TCorpus {
  std::string folder;
  std::vector<std::string> files;
  std::vector<std::string> contents;
  std::size_t bytes = 0;
  double mb = 0;

  std::string NameOf(std::size_t i) const { return fs::path(files[i]).filename().string(); }
  // A line of the table: speeds of packing and unpacking the corpus, the packed size.
  void Row(const char* what, double packSec, double unpackSec, double packed) const {
    std::printf("%-26s %10.1f %10.1f %9.1f%%\n", what, mb / packSec, mb / unpackSec,
                100.0 * packed / static_cast<double>(bytes));
  }
  // A line with the unpacking speed only.
  void UnpackRow(const char* what, double unpackSec) const {
    std::printf("%-26s %10s %10.1f\n", what, "", mb / unpackSec);
  }
};

// About total bytes in eight files under dir/corpus, two of each kind.
TCorpus MakeCorpus(const std::string& dir, std::size_t total) {
  TCorpus corpus;
  corpus.folder = dir + "/corpus";
  fs::create_directory(corpus.folder);
  std::mt19937 rng(20081014);
  struct Part {
    const char* name;
    double share;
    std::string (*make)(std::size_t, std::mt19937&);
  };
  const Part parts[] = {{"english", 0.3, EnglishText}, {"chinese", 0.3, ChineseText},
                        {"records", 0.2, RecordData},  {"repeats", 0.2, Repetitive}};
  for (const Part& p : parts) {
    // Two files per kind, as a package of tables would hold.
    const auto size = static_cast<std::size_t>(static_cast<double>(total) * p.share / 2);
    for (int k = 0; k < 2; ++k) {
      const std::string path = corpus.folder + "/" + p.name + std::to_string(k) + ".dat";
      corpus.contents.push_back(p.make(size, rng));
      WriteAll(path, corpus.contents.back());
      corpus.files.push_back(path);
    }
  }
  for (const std::string& c : corpus.contents) corpus.bytes += c.size();
  corpus.mb = static_cast<double>(corpus.bytes) / (1024.0 * 1024.0);
  return corpus;
}

// Raw zlib at level 9 on the corpus: in memory, and unpacking into files (unsynced, and
// with the durability the package gives its members).
struct TZlibFigures {
  double pack = 0, unpack = 0;
  double files = 0;          // into files, unsynced
  double filesTogether = 0;  // into files, synced together
  double filesOneByOne = 0;  // into files, each synced alone
};

class TZlibBench {
 public:
  TZlibBench(const TCorpus& corpus, const std::string& dir, int repeats)
      : corpus_(corpus), out_(dir + "/out-plain"), repeats_(repeats), zipped_(corpus.contents.size()) {}

  TZlibFigures Run() {
    TZlibFigures f;
    f.pack = BestSeconds([&] { Pack(); }, repeats_);
    f.unpack = BestSeconds([&] { UnpackInMemory(); }, repeats_);
    double zBytes = 0;
    for (const std::string& z : zipped_) zBytes += static_cast<double>(z.size());
    corpus_.Row("zlib level 9 (memory)", f.pack, f.unpack, zBytes);
    // Each file written out (unsynced, a new folder each time): what unpacking into files
    // costs at the least.
    f.files = BestSeconds([&] { UnpackIntoFiles(); }, repeats_, [&] { RemoveOut(); });
    corpus_.UnpackRow("  into files (unsynced)", f.files);
    f.filesTogether = BestSeconds([&] { UnpackIntoFilesSynced(true); }, repeats_, [&] { RemoveOut(); });
    f.filesOneByOne = BestSeconds([&] { UnpackIntoFilesSynced(false); }, repeats_, [&] { RemoveOut(); });
    corpus_.UnpackRow("  into files, synced", f.filesTogether);
    corpus_.UnpackRow("  each synced alone", f.filesOneByOne);
    return f;
  }

 private:
  // A file written beside its name, to be synced and renamed into place.
  struct TWritten {
    int fd;
    std::string temp, name;
  };

  void Pack() {
    for (std::size_t i = 0; i < corpus_.contents.size(); ++i) {
      const std::string& c = corpus_.contents[i];
      uLongf len = compressBound(static_cast<uLong>(c.size()));
      zipped_[i].resize(len);
      compress2(reinterpret_cast<Bytef*>(zipped_[i].data()), &len, reinterpret_cast<const Bytef*>(c.data()),
                static_cast<uLong>(c.size()), 9);
      zipped_[i].resize(len);
    }
  }
  // File i unpacked into scratch_; its length.
  uLongf Unpack(std::size_t i) {
    scratch_.resize(corpus_.contents[i].size());
    uLongf len = static_cast<uLongf>(scratch_.size());
    uncompress(reinterpret_cast<Bytef*>(scratch_.data()), &len, reinterpret_cast<const Bytef*>(zipped_[i].data()),
               static_cast<uLong>(zipped_[i].size()));
    return len;
  }
  void UnpackInMemory() {
    for (std::size_t i = 0; i < corpus_.contents.size(); ++i) Unpack(i);
  }
  void UnpackIntoFiles() {
    fs::create_directory(out_);
    for (std::size_t i = 0; i < corpus_.contents.size(); ++i) {
      const uLongf len = Unpack(i);
      WriteAll(out_ + "/" + corpus_.NameOf(i), scratch_.substr(0, len));
    }
  }
  // Each file written beside its name, synced, renamed into place and its folder synced,
  // either all together (the bytes sent to the disk as each is written; as the package
  // does) or one by one.
  void UnpackIntoFilesSynced(bool together) {
    fs::create_directory(out_);
    std::vector<TWritten> written;
    for (std::size_t i = 0; i < corpus_.contents.size(); ++i) {
      const uLongf len = Unpack(i);
      TWritten w{-1, out_ + "/." + corpus_.NameOf(i) + ".tmp", out_ + "/" + corpus_.NameOf(i)};
      w.fd = ::open(w.temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (w.fd < 0 || ::write(w.fd, scratch_.data(), len) != static_cast<ssize_t>(len)) std::perror("write");
      if (together) {
        ::sync_file_range(w.fd, 0, 0, SYNC_FILE_RANGE_WRITE);
        written.push_back(w);
      } else {
        Finish(w);
        Place(w);
        SyncOut();
      }
    }
    for (const TWritten& w : written) Finish(w);
    for (const TWritten& w : written) Place(w);
    if (together) SyncOut();
  }
  static void Finish(const TWritten& w) {
    if (::fsync(w.fd) != 0 || ::close(w.fd) != 0) std::perror("sync");
  }
  static void Place(const TWritten& w) {
    if (::rename(w.temp.c_str(), w.name.c_str()) != 0) std::perror("rename");
  }
  void SyncOut() {
    const int dfd = ::open(out_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0 || ::fsync(dfd) != 0) std::perror("folder sync");
    if (dfd >= 0) ::close(dfd);
  }
  void RemoveOut() {
    std::error_code ec;
    fs::remove_all(out_, ec);
  }

  const TCorpus& corpus_;
  const std::string out_;
  const int repeats_;
  std::vector<std::string> zipped_;
  std::string scratch_;
};

// The package in one coding, from files to a package file and back to files (through the
// file layer with its syncs, and with the members unsynced).
struct TPackageFigures {
  double pack = 0, unpack = 0, unpackUnsynced = 0;
};

// False after saying so when a file did not come back as it was.
bool SameFiles(const TCorpus& corpus, const std::string& out) {
  for (std::size_t i = 0; i < corpus.files.size(); ++i) {
    if (ReadAll(out + "/" + corpus.NameOf(i)) != corpus.contents[i]) {
      std::fprintf(stderr, "round trip failed for %s\n", corpus.files[i].c_str());
      return false;
    }
  }
  return true;
}

std::optional<TPackageFigures> PackageBench(const TCorpus& corpus, const std::string& dir, bool lzw, int repeats) {
  const std::string package = dir + (lzw ? "/lzw.pkg" : "/zlib.pkg");
  const std::string out = dir + (lzw ? "/out-lzw" : "/out-zlib");
  TPackageFigures f;
  f.pack = BestSeconds(
      [&] {
        BenchPackage p(DefaultFileEnv());
        p.SetLZWMode(lzw);
        p.CreatePackage(package, {corpus.folder + "/*.dat"});
        while (!p.PackNextFile()) {
        }
      },
      repeats);
  auto unpackWith = [&](TFileEnv& env) {
    return BestSeconds(
        [&] {
          BenchPackage p(env);
          p.SetLZWMode(lzw);
          p.OpenPackage(package);
          p.SetExtractFolder(out);
          while (!p.ExtractNextFile()) {
          }
        },
        repeats, [&] {
          // Each run unpacks into a new folder, as a receiving program does.
          std::error_code ec;
          fs::remove_all(out, ec);
        });
  };
  f.unpack = unpackWith(DefaultFileEnv());
  if (!SameFiles(corpus, out)) return std::nullopt;
  TUnsyncedEnv unsynced;
  f.unpackUnsynced = unpackWith(unsynced);
  if (!SameFiles(corpus, out)) return std::nullopt;
  corpus.Row(lzw ? "package, LZW mode" : "package, zlib mode", f.pack, f.unpack,
             static_cast<double>(fs::file_size(package)));
  corpus.UnpackRow("  members unsynced", f.unpackUnsynced);
  return f;
}

// compress(1) on the same files; nullopt (said in the table) when it is not installed.
struct TCompressFigures {
  double pack = 0, unpack = 0;
};

std::optional<TCompressFigures> CompressBench(const TCorpus& corpus, int repeats) {
  bool have = Run("command -v compress >/dev/null 2>&1");
  TCompressFigures f;
  if (have) {
    f.pack = BestSeconds(
        [&] {
          for (const std::string& file : corpus.files)
            if (!Run("compress -c " + Quote(file) + " > " + Quote(file + ".Z"))) have = false;
        },
        repeats);
    f.unpack = BestSeconds(
        [&] {
          for (const std::string& file : corpus.files)
            if (!Run("compress -dc " + Quote(file + ".Z") + " > " + Quote(file + ".out"))) have = false;
        },
        repeats);
    double cBytes = 0;
    for (const std::string& file : corpus.files) cBytes += static_cast<double>(fs::file_size(file + ".Z"));
    if (have) corpus.Row("compress (ncompress)", f.pack, f.unpack, cBytes);
  }
  if (!have) {
    std::printf("%-26s not installed\n", "compress (ncompress)");
    return std::nullopt;
  }
  return f;
}

// The package's codings against their peers (the aims).
void PrintComparison(const TZlibFigures& z, const TPackageFigures& zlibMode, const TPackageFigures& lzwMode,
                     const std::optional<TCompressFigures>& compress) {
  std::printf("\nzlib mode against raw zlib: pack %.0f%% of in-memory zlib's speed; unpack (aim: at least 90%%):\n"
              "  with the file layer's syncs %.0f%% of zlib writing the same files as durably,"
              " %.0f%% of in-memory zlib\n"
              "  members unsynced %.0f%% of zlib writing the files unsynced, %.0f%% of in-memory zlib\n",
              100.0 * z.pack / zlibMode.pack, 100.0 * z.filesTogether / zlibMode.unpack, 100.0 * z.unpack / zlibMode.unpack,
              100.0 * z.files / zlibMode.unpackUnsynced, 100.0 * z.unpack / zlibMode.unpackUnsynced);
  if (compress)
    std::printf("LZW mode against compress: pack %.2fx, unpack %.2fx its speed (aim: at least 1x)\n",
                compress->pack / lzwMode.pack, compress->unpack / lzwMode.unpack);
}

}  // namespace

int main(int argc, char** argv) {
  const double megabytes = argc > 1 ? std::atof(argv[1]) : 50.0;
  const int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;

  char pattern[] = "/tmp/package-bench-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string dir = pattern;
  TScopeExit removeDir([&] {
    std::error_code ec;
    fs::remove_all(dir, ec);
  });
  const TCorpus corpus = MakeCorpus(dir, static_cast<std::size_t>(megabytes * 1024 * 1024));
  std::printf("corpus: %.1f MB in %zu files (English, Chinese GBK, records, repetitive); best of %d\n\n", corpus.mb,
              corpus.files.size(), repeats);
  std::printf("%-26s %10s %10s %10s\n", "", "pack MB/s", "unpack", "ratio");

  const TZlibFigures zlib = TZlibBench(corpus, dir, repeats).Run();
  const auto zlibMode = PackageBench(corpus, dir, false, repeats);
  if (!zlibMode) return 1;
  const auto lzwMode = PackageBench(corpus, dir, true, repeats);
  if (!lzwMode) return 1;
  const auto compress = CompressBench(corpus, repeats);
  PrintComparison(zlib, *zlibMode, *lzwMode, compress);
  return 0;
}
