#pragma once
// The sample program folder with its supplier started and the person's tree open, for the
// tests that send and receive the sample person.
#include <memory>
#include <string>

#include "data/dbtree.h"
#include "exchange/receive_test_util.h"
#include "exchange/subtable.h"
#include "tools/sample/samplefixture.h"

namespace receive_test {

class SampleTree : public sample_test::SampleTreeFolder {
 protected:
  // The tree generated into the program folder ("person.RPU", or "person30.RPU" in the
  // 3.0 format).
  std::string Generate(bool is30) {
    const std::string file = dir + (is30 ? "person30.RPU" : "person.RPU");
    GeneratePackage(*db, env, *sessions, file, is30);
    return file;
  }

  std::shared_ptr<TPDXSessionList> sessions = NewPDXSessionList(env);
};

}  // namespace receive_test
