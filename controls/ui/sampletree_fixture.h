#pragma once
// The sample folder with the supplier started and the database tree of the sample person
// open, for the tests of the dialogs over it. Family is the node of the person's family.
#include <string>

#include "base/inifile.h"
#include "data/dbtree.h"
#include "data/dbtreeexpr.h"
#include "db/dataset.h"
#include "tools/sample/samplefixture.h"

namespace sample_test {

class SampleTree : public SampleFolder {
 protected:
  void SetUp() override {
    SampleFolder::SetUp();
    StartSupplier();
    TIniFile ini(dir + "PERSONCFG.INI", DefaultFileEnv());
    db.SetDBName(ini.ReadString("CONFIG", "DBID", ""));
    db.Open();
    family = db.Root()->FindByAlias("家庭成员及社会关系");
    ASSERT_NE(family, nullptr);
  }
  void TearDown() override {
    db.Close();
    SampleFolder::TearDown();
  }
  // The rows of node the condition holds for.
  static int Matches(TClientDS* node, const std::string& condition) {
    TClientDSExpression e(node);
    e.SetText(condition);
    int n = 0;
    TDataSet& ds = *node->GetDataSet();
    for (ds.First(); !ds.Eof(); ds.Next()) {
      TExprValueNode v;
      e.Calculate(v);
      n += v.Logical ? 1 : 0;
    }
    return n;
  }

  TRootDB db;
  TClientDS* family = nullptr;
};

}  // namespace sample_test
