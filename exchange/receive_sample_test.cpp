// The sample person sent and received: generated in both formats and received into the
// emptied program folder, every table holds the same rows field by field; received into
// the sample itself, equal keys are overwritten and missing rows come back; an addition
// keeps local rows the package does not hold, a correction replaces them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "data/dbtree.h"
#include "data/supplier.h"
#include "db/dataset.h"
#include "base/textcodec.h"
#include "exchange/generate.h"
#include "exchange/packagekind.h"
#include "exchange/receive.h"
#include "exchange/receive_test_util.h"
#include "exchange/sampletree_test_util.h"
#include "exchange/subtable.h"
#include "report/form/formdata.h"
#include "tools/sample/samplefixture.h"

namespace {

using TRows = std::vector<std::string>;

// Every row of a table, each field as name=text (blobs by their bytes), sorted.
TRows TableRows(TBaseSupplyer& supplier, const std::string& table) {
  auto ds = supplier.OpenTable(table, false, "", "");
  ds->Open();
  TRows out;
  for (ds->First(); !ds->Eof(); ds->Next()) {
    std::string row;
    for (int i = 0; i < ds->FieldCount(); ++i) {
      TField* f = ds->Fields()[i];
      if (f->FieldKind() != TFieldKind::fkData) continue;
      auto* blob = dynamic_cast<TBlobField*>(f);
      row += f->FieldName() + "=" + (f->IsNull() ? "<null>" : blob ? blob->AsBytes() : f->AsString()) + "|";
    }
    out.push_back(row);
  }
  std::sort(out.begin(), out.end());
  return out;
}

class ReceiveSample : public receive_test::SampleTree {
 protected:
  void SetUp() override {
    SampleTree::SetUp();
    for (TClientDS* n : db->Nodes())
      if (std::find(tables.begin(), tables.end(), n->DataSetName()) == tables.end()) tables.push_back(n->DataSetName());
  }
  std::map<std::string, TRows> Snapshot() {
    std::map<std::string, TRows> out;
    for (const auto& t : tables) out[t] = TableRows(GetSupplyer(), t);
    return out;
  }

  void Receive(const std::string& file, std::uint8_t type) {
    TReceiveContext ctx{env, *sessions, nullptr, {}};
    TReceiveUI ui;
    ReceiveSubmission(*db, file, false, false, type, ctx, ui);
  }

  void EmptyTables() {
    GetSupplyer().StartTransaction();
    ClearNodeData(db->Root());
    GetSupplyer().Commit();
  }

  std::vector<std::string> tables;
};

TEST_F(ReceiveSample, BothFormatsComeBackFieldByFieldIntoAnEmptyFolder) {
  const auto sent = Snapshot();
  ASSERT_EQ(tables, (std::vector<std::string>{"A01", "A08", "A19", "A79", "A14", "A15"}));
  for (bool is30 : {false, true}) {
    SCOPED_TRACE(is30 ? "3.0" : "current");
    const std::string file = Generate(is30);
    EmptyTables();
    for (const auto& t : tables) ASSERT_TRUE(TableRows(GetSupplyer(), t).empty()) << t;
    Receive(file, 1);
    EXPECT_EQ(Snapshot(), sent);
  }
}

TEST_F(ReceiveSample, TypesOneAndThreeIntoTheSampleItself) {
  const auto sent = Snapshot();
  const std::string file = Generate(false);
  for (std::uint8_t type : {1, 3}) {
    SCOPED_TRACE(static_cast<int>(type));
    // Locally: the person's name changed, one school dropped, one job added.
    auto a01 = GetSupplyer().OpenTable("A01", false, "", "");
    a01->Open();
    a01->Edit();
    a01->FieldByName("A01__A0101")->SetAsString("改过的名字");
    a01->Post();
    auto a08 = GetSupplyer().OpenTable("A08", false, "", "");
    a08->Open();
    a08->Last();
    a08->Delete();
    auto a19 = GetSupplyer().OpenTable("A19", false, "", "");
    a19->Open();
    a19->Last();
    std::vector<Variant> values;
    for (int i = 0; i < a19->FieldCount(); ++i) values.push_back(a19->Fields()[i]->Value());
    const int extraKey = a19->FieldByName("A19__A1900")->AsInteger() + 1;
    a19->Append();
    for (int i = 0; i < a19->FieldCount(); ++i)
      if (a19->Fields()[i]->FieldKind() == TFieldKind::fkData) a19->Fields()[i]->SetValue(values[static_cast<std::size_t>(i)]);
    a19->FieldByName("A19__A1900")->SetValue(Variant(extraKey));
    a19->Post();
    const TRows localA19 = TableRows(GetSupplyer(), "A19");
    a01.reset();
    a08.reset();
    a19.reset();
    Receive(file, type);
    auto now = Snapshot();
    EXPECT_EQ(now["A01"], sent.at("A01"));
    EXPECT_EQ(now["A08"], sent.at("A08"));
    if (type == 1) {
      // Added: the extra local row stays beside the package's rows.
      EXPECT_EQ(now["A19"], localA19);
      EXPECT_EQ(now["A19"].size(), sent.at("A19").size() + 1);
    } else {
      // Corrected: the person's record is replaced, and its details with it (the
      // references cascade), so the details are the package's.
      EXPECT_EQ(now["A19"], sent.at("A19"));
    }
  }
}

// One byte of a name flipped in the sample's package, in either format: the table is
// refused by its name and title, and the person's data stay as they were.
TEST_F(ReceiveSample, AReceivedTextThatIsNoGBKIsRefusedByItsTable) {
  namespace fs = std::filesystem;
  const struct {
    bool is30;
    const char* member;
    const char* text;
    const char* message;
  } cases[] = {
      {false, "A08.mtd", "东南大学",
       "报送文件中的数据表“A08”（学历学位）已损坏，本次接收没有改动任何数据：第2条记录的字段“A08__A0807”中有不是GBK编码的文字"},
      {true, "A79.DB", "李国强",
       "报送文件中的数据表“A79”（家庭成员及社会关系）已损坏，本次接收没有改动任何数据：第1条记录的字段“A79__A7904”中有不是GBK编码的文字"},
  };
  const auto before = Snapshot();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.member);
    const std::string file = Generate(c.is30);
    // Unpacked, the text's last byte changed so that it reads "李国8" and a byte no GBK
    // text holds, packed again.
    const std::string folder = dir + "unpacked";
    fs::remove_all(folder);
    fs::create_directories(folder);
    {
      TUserPackageClass package{env};
      package.OpenPackage(file);
      package.SetExtractFolder(folder);
      while (!package.ExtractNextFile()) {
      }
    }
    std::string bytes = env.ReadFile(folder + "/" + c.member);
    const std::string stored = gbk::Encode(c.text);
    const std::size_t at = bytes.find(stored);
    ASSERT_NE(at, std::string::npos);
    bytes[at + stored.size() - 2] = '8';
    bytes[at + stored.size() - 1] = '\xFF';
    env.ReplaceFile(folder + "/" + c.member, bytes);
    {
      TUserPackageClass package{env};
      package.Is30 = c.is30;
      package.CreatePackage(file, {folder + "/*.*"});
      while (!package.PackNextFile()) {
      }
    }
    try {
      Receive(file, 1);
      ADD_FAILURE() << "received";
    } catch (const std::exception& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
    EXPECT_EQ(Snapshot(), before);
  }
}

}  // namespace
