// The sample person generated to a package in both formats and read back table by table:
// every family file under its bare name, every row field by field (memos, the photo and the
// document included).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "base/scoped_tmpdir.h"
#include "data/dbtree.h"
#include "db/field.h"
#include "exchange/generate.h"
#include "exchange/packagekind.h"
#include "exchange/subtable.h"
#include "tools/sample/samplefixture.h"

namespace {

namespace fs = std::filesystem;
using TRows = std::vector<std::map<std::string, std::string>>;

// Turns the open table into one name-to-text map per data row, so that a source table and a
// received one can be compared with a plain ==.
TRows RowsOf(TDataSet& ds) {
  TRows out;
  for (ds.First(); !ds.Eof(); ds.Next()) {
    std::map<std::string, std::string> r;
    for (int i = 0; i < ds.FieldCount(); ++i) {
      TField* f = ds.Fields()[i];
      // SAAA is the row number a current-format table gains when it is written; the source has no
      // counterpart, so keeping it would make equal rows differ.
      if (f->FieldKind() != fk::fkData || f->FieldName() == "SAAA") continue;
      // A null gets a text of its own so that it cannot pass for an empty string, and blobs
      // compare by their raw bytes.
      r[f->FieldName()] = f->IsNull() ? "<null>" : f->IsBlob() ? static_cast<TBlobField*>(f)->AsBytes() : f->AsString();
    }
    out.push_back(r);
  }
  // Row order does not count, but duplicates stay, so a row copied twice still shows as a
  // difference.
  std::sort(out.begin(), out.end());
  return out;
}

class GenerateSample : public sample_test::SampleFolder {};

TEST_F(GenerateSample, BothFormatsCarryThePersonFieldByField) {
  StartSupplier();
  ScopedTmpDir tmp("gensample");
  auto sessions = NewPDXSessionList(DefaultFileEnv());
  TRootDB db;
  OpenSampleTree(db);
  const char* tables[] = {"A01", "A08", "A19", "A79", "A14", "A15"};
  for (bool is30 : {false, true}) {
    SCOPED_TRACE(is30 ? "3.0" : "current");
    const std::string package = dir + (is30 ? "p30.RPU" : "p.RPU");
    {
      // The plain host answers No to the overwrite question, so each format writes to a file name
      // of its own. The block ends the generator, which undoes its links, before the same tree
      // serves the next format.
      TGenerateHost host;
      TSubmissionGenerator gen(db, TGenerateContext{DefaultFileEnv(), *sessions, nullptr, nullptr, {}});
      EXPECT_EQ(gen.TableList(), std::vector<std::string>(std::begin(tables), std::end(tables)));
      gen.PrepareTables(is30);
      TGenerateTarget target;
      target.Is30 = is30;
      target.FileName = package;
      gen.RunGenerate(host, target, false, true, false);
    }
    const std::string folder = dir + (is30 ? "x30" : "x");
    fs::create_directories(folder);
    TUserPackageClass in{DefaultFileEnv()};
    in.OpenPackage(package);
    EXPECT_EQ(in.Is30, is30);
    EXPECT_EQ(in.VersionFlag(), is30 ? kSubmission30Word : kSubmissionCurrentWord);
    std::vector<std::string> members;
    // Taken in package order; the check that the structure file comes last has to run before the
    // sort below.
    for (const auto& r : in.Records()) members.push_back(r.Name());
    in.SetExtractFolder(folder);
    // True means the last member is out, hence the empty body.
    while (!in.ExtractNextFile()) {
    }
    EXPECT_EQ(members.back(), "DBSTRU.SCP");
    // Every file of every table family, and nothing else.
    std::vector<std::string> expected;
    // Extensions vary with format and table, so the family is found by stem: A01.mti counts for
    // A01. A member under any other name appears only in the package's list and fails the
    // comparison.
    for (const char* t : tables)
      for (const auto& e : fs::directory_iterator(folder))
        if (e.path().stem() == t) expected.push_back(e.path().filename().string());
    expected.push_back("DBSTRU.SCP");
    std::sort(expected.begin(), expected.end());
    std::sort(members.begin(), members.end());
    EXPECT_EQ(members, expected);
    for (const char* t : tables) {
      SCOPED_TRACE(t);
      auto source = GetSupplyer().OpenTable(t, false, "", "");
      source->Open();
      auto received = OpenSubmissionTable(is30, *sessions, env, source->Dialogs(), folder, t);
      const TRows want = RowsOf(*source);
      // Two empty tables would compare equal and prove nothing.
      EXPECT_FALSE(want.empty());
      EXPECT_EQ(RowsOf(*received), want);
    }
  }
}

}  // namespace
