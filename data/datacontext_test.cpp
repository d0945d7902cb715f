#include "data/datacontext.h"

#include "base/testdialogs.h"
#include "data/dicttest_fixture.h"

namespace {

using namespace dict_test;

class DataContext : public DictFolder {
 protected:
  static TLocalDataStart LocalStart(const std::string& dir, TFileEnv& env, const std::string& password = "qelbox") {
    TLocalDataStart start;
    start.ProgramFolder = dir;
    start.Env = &env;
    start.Login.PresetUserName = "qelbox";
    start.Login.PresetPassword = password;
    start.Login.DataSourceName = "Local";
    return start;
  }
  static std::vector<std::string> Names(TDataSet& ds) {
    std::vector<std::string> out;
    for (ds.First(); !ds.Eof(); ds.Next()) out.push_back(ds.FieldByName("A01__A0101")->AsString());
    return out;
  }
};

// A context serves its own tables with no process default installed, and a second one
// beside it keeps its own supplier, code base and dictionary.
TEST_F(DataContext, ContextsWorkSideBySideWithoutTheDefault) {
  defaultData.reset();
  ASSERT_TRUE(NoSupplyer());
  auto second = TDataContext::StartLocal(LocalStart(dir, fileEnv));
  EXPECT_NE(&second->Supplier(), &data->Supplier());
  EXPECT_NE(&second->Dictionary(), &data->Dictionary());
  EXPECT_NE(&second->CodeBase(), &data->CodeBase());
  EXPECT_EQ(&second->Dictionary().Supplier(), &second->Supplier());
  EXPECT_EQ(second->Supplier().DataSourceName(), "Local");
  for (TDataContext* c : {data.get(), second.get()}) {
    // Opening through the dictionary reads the rights, the lookups and the carry-over
    // settings from the context's own supplier and dictionary.
    auto a01 = c->Dictionary().InfoByName("A01").OpenDataSet("");
    a01->Open();
    EXPECT_FALSE(Names(*a01).empty());
    EXPECT_EQ(a01->FieldByName("A01__A0101")->DisplayLabel(), "姓名");
    // A code field finds its code dictionary in the context's own code base.
    EXPECT_EQ(a01->FieldByName("A01__A0107")->Origin(), "性别");
    EXPECT_EQ(a01->FieldByName("A01__A0107")->DisplayWidth(), 10);
  }
  EXPECT_TRUE(NoSupplyer()) << "no context made itself the default";
}

// The default guard installs a context for the older callers and takes it away again; a
// context that goes while it is the default takes it away too.
TEST_F(DataContext, TheDefaultFollowsTheGuardAndTheContext) {
  EXPECT_EQ(&GetSupplyer(), &data->Supplier());
  EXPECT_EQ(GetDataSetInfoList(), &data->Dictionary());
  EXPECT_EQ(GetCodeBase(), &data->CodeBase());
  auto second = TDataContext::StartLocal(LocalStart(dir, fileEnv));
  {
    defaultData.reset();
    TDefaultDataContext guard(*second);
    EXPECT_EQ(&GetSupplyer(), &second->Supplier());
    EXPECT_EQ(&DataSetInfoList(), &second->Dictionary());
  }
  EXPECT_TRUE(NoSupplyer());
  EXPECT_EQ(GetDataSetInfoList(), nullptr);
  TDefaultDataContext again(*second);
  second.reset();
  EXPECT_TRUE(NoSupplyer());
  EXPECT_EQ(GetCodeBase(), nullptr);
  EXPECT_EQ(MessageOf([] { DataSetInfoList(); }), "没有数据字典对象");
}

// The message boxes given with the start reach the supplier and, through it, the datasets
// made over the context: each context's datasets report in its own boxes only.
TEST_F(DataContext, ItsDatasetsReportThroughTheBoxesItStartedWith) {
  TRecordedDialogs otherBoxes;
  TLocalDataStart start = LocalStart(dir, fileEnv);
  start.Login.MessageBoxes = &otherBoxes;
  auto second = TDataContext::StartLocal(start);
  const std::pair<TDataContext*, TRecordedDialogs*> cases[] = {{data.get(), &dialogs},
                                                                {second.get(), &otherBoxes}};
  for (const auto& [context, boxes] : cases) {
    EXPECT_EQ(&context->Dialogs(), boxes);
    EXPECT_EQ(&context->Supplier().Dialogs(), boxes);
    dialogs.Clear();
    otherBoxes.Clear();
    auto a01 = context->Dictionary().InfoByName("A01").OpenDataSet("");
    a01->Open();
    a01->SetOnFilterRecordProp([](TDataSet&, bool&) { throw Exception("坏的条件"); });
    a01->SetFilteredProp(true);
    EXPECT_FALSE(boxes->Messages().empty());
    EXPECT_EQ(dialogs.Messages().size() + otherBoxes.Messages().size(), boxes->Messages().size()) << "the other boxes stay empty";
  }
}

// A failed login raises, leaves no context and leaves the default as it was.
TEST_F(DataContext, AFailedStartLeavesTheDefaultAlone) {
  EXPECT_EQ(MessageOf([&] { TDataContext::StartLocal(LocalStart(dir, fileEnv, "wrong")); }), "登录失败");
  EXPECT_EQ(&GetSupplyer(), &data->Supplier());
  EXPECT_EQ(GetDataSetInfoList(), &data->Dictionary());
}

}  // namespace
