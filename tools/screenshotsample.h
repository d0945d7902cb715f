#pragma once
// The sample person for the screenshot programs that photograph it: the sample program
// folder built from the sample text into a temporary folder, started as the program
// starts (TSampleRun), and the person's database tree opened on it.
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "base/exception.h"
#include "data/dbtree.h"
#include "tools/sample/samplebuild.h"
#include "tools/sample/samplestart.h"

class TScreenshotSample : public TSampleRun {
 public:
  // Raises what the build, the start or the opening raised.
  TScreenshotSample(const std::string& source, const std::string& name) : TSampleRun(source, name) {
    OpenSampleTree(db_);
  }

  // The person's tree (closed before the sample stops).
  TRootDB& DB() { return db_; }
  // The tree's node named alias; raises when there is none.
  TClientDS& Node(const std::string& alias) {
    TClientDS* node = db_.Root()->FindByAlias(alias);
    if (!node) throw Exception("样本中没有“" + alias + "”");
    return *node;
  }

 private:
  TRootDB db_;
};

// The sample built from source as name; then the program's own steps on it (prepare).
// Null when any of it fails, after printing "<failure>: <the error>".
inline std::unique_ptr<TScreenshotSample> OpenScreenshotSample(
    const std::string& source, const std::string& name,
    const std::function<void(TScreenshotSample&)>& prepare = {},
    const char* failure = "the sample configuration could not be opened") {
  try {
    auto sample = std::make_unique<TScreenshotSample>(source, name);
    if (prepare) prepare(*sample);
    return sample;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", failure, e.what());
    return nullptr;
  }
}
