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
#include <random>
#include <string>
#include <vector>

#include "base/textcodec.h"
#include "archive/package.h"

namespace fs = std::filesystem;

namespace {

class BenchPackage : public TPackageClass {
 public:
  explicit BenchPackage(TFileEnv& env = DefaultFileEnv()) : TPackageClass(env) {}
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
double Seconds(const std::function<void()>& f, int repeats, const std::function<void()>& prepare = [] {}) {
  double best = 1e100;
  for (int i = 0; i < repeats; ++i) {
    prepare();
    const auto t0 = std::chrono::steady_clock::now();
    f();
    const auto t1 = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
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

}  // namespace

int main(int argc, char** argv) {
  const double megabytes = argc > 1 ? std::atof(argv[1]) : 50.0;
  const int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;
  const auto total = static_cast<std::size_t>(megabytes * 1024 * 1024);

  char pattern[] = "/tmp/package-bench-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string dir = pattern;
  const std::string corpus = dir + "/corpus";
  fs::create_directory(corpus);

  std::mt19937 rng(20081014);
  struct Part {
    const char* name;
    double share;
    std::string (*make)(std::size_t, std::mt19937&);
  };
  const Part parts[] = {{"english", 0.3, EnglishText}, {"chinese", 0.3, ChineseText},
                        {"records", 0.2, RecordData},  {"repeats", 0.2, Repetitive}};
  std::vector<std::string> files;
  std::vector<std::string> contents;
  for (const Part& p : parts) {
    // Two files per kind, as a package of tables would hold.
    const auto size = static_cast<std::size_t>(static_cast<double>(total) * p.share / 2);
    for (int k = 0; k < 2; ++k) {
      const std::string path = corpus + "/" + p.name + std::to_string(k) + ".dat";
      contents.push_back(p.make(size, rng));
      WriteAll(path, contents.back());
      files.push_back(path);
    }
  }
  std::size_t bytes = 0;
  for (const std::string& c : contents) bytes += c.size();
  const double mb = static_cast<double>(bytes) / (1024.0 * 1024.0);
  std::printf("corpus: %.1f MB in %zu files (English, Chinese GBK, records, repetitive); best of %d\n\n", mb,
              files.size(), repeats);
  std::printf("%-26s %10s %10s %10s\n", "", "pack MB/s", "unpack", "ratio");

  auto row = [&](const char* what, double packSec, double unpackSec, double packed) {
    std::printf("%-26s %10.1f %10.1f %9.1f%%\n", what, mb / packSec, mb / unpackSec, 100.0 * packed / static_cast<double>(bytes));
  };

  // Raw zlib in memory at level 9.
  std::vector<std::string> zipped(contents.size());
  const double zPack = Seconds(
      [&] {
        for (std::size_t i = 0; i < contents.size(); ++i) {
          uLongf len = compressBound(static_cast<uLong>(contents[i].size()));
          zipped[i].resize(len);
          compress2(reinterpret_cast<Bytef*>(zipped[i].data()), &len,
                    reinterpret_cast<const Bytef*>(contents[i].data()), static_cast<uLong>(contents[i].size()), 9);
          zipped[i].resize(len);
        }
      },
      repeats);
  std::string scratch;
  const double zUnpack = Seconds(
      [&] {
        for (std::size_t i = 0; i < contents.size(); ++i) {
          scratch.resize(contents[i].size());
          uLongf len = static_cast<uLongf>(scratch.size());
          uncompress(reinterpret_cast<Bytef*>(scratch.data()), &len, reinterpret_cast<const Bytef*>(zipped[i].data()),
                     static_cast<uLong>(zipped[i].size()));
        }
      },
      repeats);
  double zBytes = 0;
  for (const std::string& z : zipped) zBytes += static_cast<double>(z.size());
  row("zlib level 9 (memory)", zPack, zUnpack, zBytes);
  // The same, each file written out (unsynced, a new folder each time): what unpacking
  // into files costs at the least.
  const std::string plainOut = dir + "/out-plain";
  const double zFiles = Seconds(
      [&] {
        fs::create_directory(plainOut);
        for (std::size_t i = 0; i < contents.size(); ++i) {
          scratch.resize(contents[i].size());
          uLongf len = static_cast<uLongf>(scratch.size());
          uncompress(reinterpret_cast<Bytef*>(scratch.data()), &len, reinterpret_cast<const Bytef*>(zipped[i].data()),
                     static_cast<uLong>(zipped[i].size()));
          WriteAll(plainOut + "/" + fs::path(files[i]).filename().string(), scratch.substr(0, len));
        }
      },
      repeats, [&] {
        std::error_code ec;
        fs::remove_all(plainOut, ec);
      });
  std::printf("%-26s %10s %10.1f\n", "  into files (unsynced)", "", mb / zFiles);
  // The same with the durability the package gives its members: each file written beside
  // its name, synced, renamed into place and its folder synced, either all together (the
  // bytes sent to the disk as each is written; as the package does) or one by one.
  auto zFilesSynced = [&](bool together) {
    return Seconds(
        [&] {
          fs::create_directory(plainOut);
          struct Written {
            int fd;
            std::string temp, name;
          };
          std::vector<Written> written;
          auto finish = [&](const Written& w) {
            if (::fsync(w.fd) != 0 || ::close(w.fd) != 0) std::perror("sync");
          };
          auto place = [&](const Written& w) {
            if (::rename(w.temp.c_str(), w.name.c_str()) != 0) std::perror("rename");
          };
          auto syncFolder = [&] {
            const int dfd = ::open(plainOut.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (dfd < 0 || ::fsync(dfd) != 0) std::perror("folder sync");
            if (dfd >= 0) ::close(dfd);
          };
          for (std::size_t i = 0; i < contents.size(); ++i) {
            scratch.resize(contents[i].size());
            uLongf len = static_cast<uLongf>(scratch.size());
            uncompress(reinterpret_cast<Bytef*>(scratch.data()), &len, reinterpret_cast<const Bytef*>(zipped[i].data()),
                       static_cast<uLong>(zipped[i].size()));
            const std::string name = plainOut + "/" + fs::path(files[i]).filename().string();
            Written w{-1, plainOut + "/." + fs::path(files[i]).filename().string() + ".tmp", name};
            w.fd = ::open(w.temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (w.fd < 0 || ::write(w.fd, scratch.data(), len) != static_cast<ssize_t>(len)) std::perror("write");
            if (together) {
              ::sync_file_range(w.fd, 0, 0, SYNC_FILE_RANGE_WRITE);
              written.push_back(w);
            } else {
              finish(w);
              place(w);
              syncFolder();
            }
          }
          for (const Written& w : written) finish(w);
          for (const Written& w : written) place(w);
          if (together) syncFolder();
        },
        repeats, [&] {
          std::error_code ec;
          fs::remove_all(plainOut, ec);
        });
  };
  const double zFilesTogether = zFilesSynced(true);
  const double zFilesOneByOne = zFilesSynced(false);
  std::printf("%-26s %10s %10.1f\n", "  into files, synced", "", mb / zFilesTogether);
  std::printf("%-26s %10s %10.1f\n", "  each synced alone", "", mb / zFilesOneByOne);

  // The package in both codings, from files to a package file and back to files.
  double modeSec[2][2] = {};
  double unsyncedSec[2] = {};
  for (bool lzw : {false, true}) {
    const std::string package = dir + (lzw ? "/lzw.pkg" : "/zlib.pkg");
    const std::string out = dir + (lzw ? "/out-lzw" : "/out-zlib");
    const double pack = Seconds(
        [&] {
          BenchPackage p;
          p.SetLZWMode(lzw);
          p.CreatePackage(package, {corpus + "/*.dat"});
          while (!p.PackNextFile()) {
          }
        },
        repeats);
    auto unpackWith = [&](TFileEnv& env) {
      return Seconds(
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
    auto check = [&] {
      for (std::size_t i = 0; i < files.size(); ++i) {
        if (ReadAll(out + "/" + fs::path(files[i]).filename().string()) != contents[i]) {
          std::fprintf(stderr, "round trip failed for %s\n", files[i].c_str());
          return false;
        }
      }
      return true;
    };
    const double unpack = unpackWith(DefaultFileEnv());
    if (!check()) return 1;
    TUnsyncedEnv unsynced;
    const double unpackUnsynced = unpackWith(unsynced);
    if (!check()) return 1;
    modeSec[lzw][0] = pack;
    modeSec[lzw][1] = unpack;
    unsyncedSec[lzw] = unpackUnsynced;
    row(lzw ? "package, LZW mode" : "package, zlib mode", pack, unpack, static_cast<double>(fs::file_size(package)));
    std::printf("%-26s %10s %10.1f\n", "  members unsynced", "", mb / unpackUnsynced);
  }

  // compress(1) on the same files.
  double cPack = 0, cUnpack = 0;
  bool haveCompress = Run("command -v compress >/dev/null 2>&1");
  if (haveCompress) {
    double cBytes = 0;
    cPack = Seconds(
        [&] {
          for (const std::string& f : files)
            if (!Run("compress -c " + Quote(f) + " > " + Quote(f + ".Z"))) haveCompress = false;
        },
        repeats);
    cUnpack = Seconds(
        [&] {
          for (const std::string& f : files)
            if (!Run("compress -dc " + Quote(f + ".Z") + " > " + Quote(f + ".out"))) haveCompress = false;
        },
        repeats);
    for (const std::string& f : files) cBytes += static_cast<double>(fs::file_size(f + ".Z"));
    if (haveCompress) row("compress (ncompress)", cPack, cUnpack, cBytes);
  }
  if (!haveCompress) std::printf("%-26s not installed\n", "compress (ncompress)");

  std::printf("\nzlib mode against raw zlib: pack %.0f%% of in-memory zlib's speed; unpack (aim: at least 90%%):\n"
              "  with the file layer's syncs %.0f%% of zlib writing the same files as durably,"
              " %.0f%% of in-memory zlib\n"
              "  members unsynced %.0f%% of zlib writing the files unsynced, %.0f%% of in-memory zlib\n",
              100.0 * zPack / modeSec[0][0], 100.0 * zFilesTogether / modeSec[0][1], 100.0 * zUnpack / modeSec[0][1],
              100.0 * zFiles / unsyncedSec[0], 100.0 * zUnpack / unsyncedSec[0]);
  if (haveCompress)
    std::printf("LZW mode against compress: pack %.2fx, unpack %.2fx its speed (aim: at least 1x)\n",
                cPack / modeSec[1][0], cUnpack / modeSec[1][1]);

  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
