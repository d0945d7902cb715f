// Makes the sample program folder: build_sample <sample text folder> <program folder>.
// A folder that holds a person's work keeps it (tools/sample/sampleupdate.h); the
// program says what it kept.
#include <cstdio>
#include <exception>
#include <string>

#include "base/fileenv.h"
#include "tools/sample/sampleupdate.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: build_sample <sample text folder> <program folder>\n");
    return 2;
  }
  auto folder = [](std::string s) { return s.empty() || s.back() == '/' ? s : s + "/"; };
  try {
    const std::string target = folder(argv[2]);
    const std::string said = SampleUpdateMessage(target, UpdateSampleProgramFolder(folder(argv[1]), target, DefaultFileEnv()));
    if (!said.empty()) std::printf("build_sample: %s\n", said.c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "build_sample: %s\n", e.what());
    return 1;
  }
  return 0;
}
