// Makes the sample program folder: build_sample <sample text folder> <program folder>.
#include <cstdio>
#include <exception>
#include <string>

#include "base/fileenv.h"
#include "tools/sample/samplebuild.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: build_sample <sample text folder> <program folder>\n");
    return 2;
  }
  auto folder = [](std::string s) { return s.empty() || s.back() == '/' ? s : s + "/"; };
  try {
    BuildSampleProgramFolder(folder(argv[1]), folder(argv[2]), DefaultFileEnv());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "build_sample: %s\n", e.what());
    return 1;
  }
  return 0;
}
