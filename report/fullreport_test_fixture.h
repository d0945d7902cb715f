#pragma once
// A full report over the test tree (data/dbtree_test_fixture.h): an A4 report with its
// one grid page, bound to the tree opened on person P1. The report is freed before the
// tree, the tree before its folder.
#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "data/dbtree_test_fixture.h"
#include "report/fullreport.h"

namespace fullreport_test {

// The message f raises; "(no error)" when it raises none.
inline std::string MessageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

class FullReportOverTree : public tree_test::TreeFolder {
 protected:
  void SetUp() override {
    TreeFolder::SetUp();
    db = OpenTree("P1");
    report = TEasyReport::Create<TFullReport>(2100, 2970);
    report->DataSource().SetClientDS(db->Root());
  }
  void TearDown() override {
    report.reset();
    db.reset();
    TreeFolder::TearDown();
  }

  TFullReportForm& Form() { return report->FullForm(); }

  std::unique_ptr<TRootDB> db;
  std::unique_ptr<TFullReport> report;
};

}  // namespace fullreport_test
