// The local supplier over a small program folder: files, transactions, shared rows,
// reference rules, requests and refused SQL.
#include "data/lsupplier_test_fixture.h"

#include <algorithm>
#include <cstring>
#include <fstream>

namespace lsupplier_test {
namespace {

using Strings = std::vector<std::string>;

// A fault hook: creating a file fails as on a read-only device.
int ReadOnlyDevice(int, TFileStep step, const std::string&) { return step == TFileStep::Create ? EROFS : 0; }

// With no transaction open, each post and each delete writes the table's file by itself. The
// checks read the file with FileColumn instead of the dataset, and the two zero counts show that
// such a write leaves nothing pending.
TEST_F(LocalFolder, PostOutsideATransactionWritesTheFileAtOnce) {
  auto a01 = S().OpenTable("A01", false, "", "A01__ID");
  a01->Open();
  a01->AppendRecord({"3", "王五"});
  EXPECT_EQ(FileColumn(UserFile("A01"), "A01__NAME"), (Strings{"张三", "李四", "王五"}));
  ASSERT_TRUE(a01->Locate("A01__ID", Variant("3"), 0));
  a01->Delete();
  EXPECT_EQ(FileColumn(UserFile("A01"), "A01__ID"), (Strings{"1", "2"}));
  EXPECT_EQ(S().TransactionDepth(), 0);
  EXPECT_EQ(S().ChangedTableCount(), 0);
}

// Every kind of dataset the supplier makes reports what it cannot raise (here a record
// filter that fails) in the message boxes the supplier was started with.
TEST_F(LocalFolder, ItsDatasetsReportThroughItsMessageBoxes) {
  // The cases hold functions that open a dataset, not datasets, so each opening happens after
  // dialogs.Clear() and its messages belong to that case alone.
  const std::pair<const char*, std::function<std::unique_ptr<TDataSet>()>> cases[] = {
      {"user table", [&] { return S().OpenTable("A01", false, "", "A01__ID"); }},
      {"system table", [&] { return S().OpenSystemTable(stUser, ""); }},
      {"request", [&] { return S().OpenSystemData(rqSysTable, "L_Table", ""); }},
      {"code table", [&] { return S().OpenCodeTable("XB"); }},
  };
  for (const auto& [name, open] : cases) {
    dialogs.Clear();
    std::unique_ptr<TDataSet> ds = open();
    ds->Open();
    // The filter handler runs per record, so on an empty dataset it would never throw and the case
    // would show nothing.
    ASSERT_FALSE(ds->IsEmpty()) << name;
    ds->SetOnFilterRecordProp([](TDataSet&, bool&) { throw Exception("坏的条件"); });
    ds->SetFilteredProp(true);
    // This check is needed beside the loop below, which passes without comparing anything when no
    // message was shown.
    EXPECT_FALSE(dialogs.Messages().empty()) << name;
    for (const std::string& m : dialogs.CaptionedMessages()) EXPECT_EQ(m, ":坏的条件") << name;
  }
}

// The append is made at depth 1 and the edit at depth 2, so the test shows that changes from both
// levels wait for the same final commit.
TEST_F(LocalFolder, NothingReachesTheDiskBeforeTheOutermostCommit) {
  auto a01 = S().OpenTable("A01", false, "", "A01__ID");
  a01->Open();
  S().StartTransaction();
  a01->AppendRecord({"3", "王五"});
  S().StartTransaction();
  ASSERT_TRUE(a01->Locate("A01__ID", Variant("1"), 0));
  a01->Edit();
  a01->FieldByName("A01__NAME")->SetAsString("张三丰");
  a01->Post();
  // The inner commit only takes the depth from 2 to 1; the file must still hold both old names and
  // no third row.
  S().Commit();
  EXPECT_EQ(FileColumn(UserFile("A01"), "A01__NAME"), (Strings{"张三", "李四"}));
  S().Commit();
  EXPECT_EQ(FileColumn(UserFile("A01"), "A01__NAME"), (Strings{"张三丰", "李四", "王五"}));
  EXPECT_EQ(S().ChangedTableCount(), 0);
}

// At depth 1 the file holds three rows and memory four, so a Refresh that reread the file would
// lose the pending row.
TEST_F(LocalFolder, RefreshLeavesTheRowsAsTheyAre) {
  auto a01 = S().OpenTable("A01", false, "", "A01__ID");
  a01->Open();
  // The first pass runs with no transaction and appends "3", giving 3 rows; the second opens one
  // and appends "4", giving 4. The transaction is left open on purpose for the rollback after the
  // loop.
  for (int depth : {0, 1}) {
    if (depth) S().StartTransaction();
    a01->AppendRecord({std::to_string(3 + depth), "新人"});
    EXPECT_NO_THROW(a01->Refresh()) << depth;
    EXPECT_EQ(a01->RecordCount(), 3 + depth) << depth;
  }
  // Only "4" was posted inside the transaction. "3" was already written before it began, so the
  // rollback must keep it.
  S().Rollback();
  EXPECT_EQ(Values(*a01, "A01__ID"), (Strings{"1", "2", "3"}));
}

// One transaction holds an edit, an insert and a delete over two tables. The lists are compared in
// order, so the deleted first row of A05 has to come back in its old place, not at the end.
TEST_F(LocalFolder, RollbackRestoresDataAndLeavesFilesAlone) {
  auto a01 = S().OpenTable("A01", false, "", "A01__ID");
  auto a05 = S().OpenTable("A05", false, "", "");
  a01->Open();
  a05->Open();
  S().StartTransaction();
  ASSERT_TRUE(a01->Locate("A01__ID", Variant("1"), 0));
  a01->Edit();
  a01->FieldByName("A01__NAME")->SetAsString("改名");
  a01->Post();
  a01->AppendRecord({"9", "新人"});
  a05->First();
  a05->Delete();
  S().Rollback();
  EXPECT_EQ(S().TransactionDepth(), 0);
  EXPECT_EQ(Values(*a01, "A01__NAME"), (Strings{"张三", "李四"}));
  EXPECT_EQ(Values(*a05, "A05__SCHOOL"), (Strings{"北京大学", "清华大学", "南开大学"}));
  EXPECT_EQ(FileColumn(UserFile("A01"), "A01__NAME"), (Strings{"张三", "李四"}));
  EXPECT_EQ(FileColumn(UserFile("A05"), "A05__SCHOOL"), (Strings{"北京大学", "清华大学", "南开大学"}));
}

TEST_F(LocalFolder, AWriteFailureInACommitLeavesEveryFileOldAndIsRaised) {
  SetReference("D");  // deleting an A01 row deletes its A05 rows when the transaction commits
  auto a01 = S().OpenTable("A01", false, "", "A01__ID");
  a01->Open();
  S().StartTransaction();
  a01->AppendRecord({"3", "王五"});
  ASSERT_TRUE(a01->Locate("A01__ID", Variant("2"), 0));
  a01->Delete();
  int writes = 0;
  // The hook returns an error number to fail a step and 0 to let it go on. The count rises on
  // Write steps only, so the first write succeeds and the second meets a full disk, with part of
  // the commit's output already written.
  env.SetHook([&](int, TFileStep step, const std::string&) {
    return step == TFileStep::Write && ++writes == 2 ? ENOSPC : 0;
  });
  EXPECT_NE(MessageOf([&] { S().Commit(); }).find(fileio::ErrorText(ENOSPC)), std::string::npos);
  env.SetHook(nullptr);
  // Both tables still count as changed: A01 through the append and the delete, A05 through the
  // cascade that ran in the commit. The failed commit has not dropped the pending changes, which
  // is what lets the rollback below undo them.
  EXPECT_EQ(S().ChangedTableCount(), 2);
  EXPECT_EQ(FileColumn(UserFile("A01"), "A01__ID"), (Strings{"1", "2"}));
  EXPECT_EQ(FileColumn(UserFile("A05"), "A05__ID"), (Strings{"1", "1", "2"}));
  // The temporary files made for the commit must be gone as well, not just the old contents kept.
  for (const auto& entry : std::filesystem::directory_iterator(dir + "LCLUser"))
    EXPECT_FALSE(TFileEnv::IsTempName(entry.path().filename().string()));
  // The caller's rollback brings memory back to what the files hold.
  S().Rollback();
  EXPECT_EQ(S().TransactionDepth(), 0);
  EXPECT_EQ(Values(*a01, "A01__ID"), (Strings{"1", "2"}));
}

TEST_F(LocalFolder, AFailingWriteOfASinglePostKeepsTheEdit) {
  auto a01 = S().OpenTable("A01", false, "", "A01__ID");
  a01->Open();
  ASSERT_TRUE(a01->Locate("A01__ID", Variant("2"), 0));
  a01->Edit();
  a01->FieldByName("A01__NAME")->SetAsString("李四四");
  // The hook fails the creation of a file, so the post is stopped before it can write any new
  // content.
  env.SetHook(ReadOnlyDevice);
  EXPECT_NE(MessageOf([&] { a01->Post(); }).find(fileio::ErrorText(EROFS)), std::string::npos);
  // The dataset stays in dsEdit with the typed value, so once the hook is gone the same Post
  // succeeds without entering the name again.
  EXPECT_EQ(a01->State(), dsEdit);
  EXPECT_EQ(FileColumn(UserFile("A01"), "A01__NAME"), (Strings{"张三", "李四"}));
  env.SetHook(nullptr);
  a01->Post();
  EXPECT_EQ(FileColumn(UserFile("A01"), "A01__NAME"), (Strings{"张三", "李四四"}));
}

// System tables keep the same promise as user tables: a failed post leaves the new row in
// dsInsert, with nothing in the file, and a second Post finishes it.
TEST_F(LocalFolder, SystemTableWriteFailureLeavesTheRowInEditing) {
  auto vars = S().OpenSystemTable(stSysVar, "");
  vars->Append();
  vars->FieldByName("VarName")->SetAsString("单位");
  vars->FieldByName("VarCont")->SetAsString("人事处");
  env.SetHook(ReadOnlyDevice);
  EXPECT_NE(MessageOf([&] { vars->Post(); }).find(fileio::ErrorText(EROFS)), std::string::npos);
  EXPECT_EQ(vars->State(), dsInsert);
  EXPECT_TRUE(FileColumn(SysFile("L_SysVar"), "VarName").empty());
  env.SetHook(nullptr);
  vars->Post();
  EXPECT_EQ(FileColumn(SysFile("L_SysVar"), "VarName"), Strings{"单位"});
  // A delete that cannot be written puts the row back.
  env.SetHook(ReadOnlyDevice);
  EXPECT_NE(MessageOf([&] { vars->Delete(); }).find(fileio::ErrorText(EROFS)), std::string::npos);
  env.SetHook(nullptr);
  // The row is back in memory and is the current record again, so the Delete below can be repeated
  // without locating it.
  EXPECT_EQ(Values(*vars, "VarName"), Strings{"单位"});
  EXPECT_EQ(FileColumn(SysFile("L_SysVar"), "VarName"), Strings{"单位"});
  vars->Delete();
  EXPECT_TRUE(FileColumn(SysFile("L_SysVar"), "VarName").empty());
}

TEST_F(LocalFolder, DatasetsOfOneTableShareTheirRows) {
  auto first = S().OpenTable("A01", false, "", "A01__ID");
  auto second = S().OpenTable("A01", false, "", "A01__NAME");
  first->Open();
  // The filter and the index belong to the second dataset only. The first one keeps showing all
  // the rows by A01__ID, although both stand on the same rows.
  second->SetFilter("A01__ID <> '1'");
  second->SetFilteredProp(true);
  second->Open();
  // The count is of open datasets, not of distinct tables: two datasets over A01 give 2.
  EXPECT_EQ(S().OpenTableCount(), 2);
  first->AppendRecord({"3", "阿三"});
  // Row "1" is filtered out. The appended row comes first, so the order is neither that of
  // insertion nor that of plain code points, where 李 (U+674E) would stand before 阿 (U+963F).
  EXPECT_EQ(Values(*second, "A01__NAME"), (Strings{"阿三", "李四"}));  // its own filter and order
  EXPECT_EQ(Values(*first, "A01__ID"), (Strings{"1", "2", "3"}));
  second->Close();
  EXPECT_EQ(S().OpenTableCount(), 1);
}

TEST_F(LocalFolder, ASecondDetailOfATableOpensUnderItsMaster) {
  auto people = S().OpenTable("A01", false, "", "A01__ID");
  people->Open();
  // Declared after people and before details, so on leaving the test the details are destroyed
  // first, then the data source they were given by pointer, then the master dataset.
  TDataSource master(people.get());
  std::vector<std::unique_ptr<TDataSet>> details;
  for (int i = 0; i < 2; ++i) {
    details.push_back(S().OpenTable("A05", false, "", "A05__ID;A05__SEQ"));
    // The master's A01__ID is matched with A05__ID, the first field of the detail's index. On
    // person "1" that leaves two schools, and on person "2", after Next, one.
    S().SetMasterSource(*details.back(), &master, "A01__ID");
    details.back()->Open();  // the second shares the rows of the first
  }
  for (const auto& d : details) EXPECT_EQ(Values(*d, "A05__SCHOOL"), (Strings{"北京大学", "清华大学"}));
  people->Next();
  for (const auto& d : details) EXPECT_EQ(Values(*d, "A05__SCHOOL"), (Strings{"南开大学"}));
}

TEST_F(LocalFolder, PendingChangesOfAClosedDatasetEndWithTheTransaction) {
  struct Case {
    const char* name;
    bool commit;
    bool destroyClosed;  // the closed dataset is destroyed before the transaction ends
    Strings after;
  };
  // The order matters because the files are not reset between cases: the rollback leaves them as
  // they were, while the commit adds "3" for good.
  const Case cases[] = {
      {"rollback, the closed dataset kept", false, false, {"1", "2"}},
      {"commit, the closed dataset destroyed", true, true, {"1", "2", "3"}},
  };
  for (const auto& c : cases) {
    auto a01 = S().OpenTable("A01", false, "", "A01__ID");
    a01->Open();
    S().StartTransaction();
    a01->AppendRecord({"3", "王五"});
    a01->Close();
    if (c.destroyClosed) a01.reset();
    // The change is still counted although no dataset of A01 is open, and in the second case the
    // one that made it no longer exists. The supplier must hold the pending rows itself.
    EXPECT_EQ(S().ChangedTableCount(), 1) << c.name;
    // A dataset opened now sees the pending rows.
    auto again = S().OpenTable("A01", false, "", "A01__ID");
    again->Open();
    EXPECT_EQ(Values(*again, "A01__ID"), (Strings{"1", "2", "3"})) << c.name;
    // This dataset goes too, so the transaction ends with no open dataset over the changed table.
    again.reset();
    if (c.commit)
      S().Commit();
    else
      S().Rollback();
    EXPECT_EQ(S().ChangedTableCount(), 0) << c.name;
    EXPECT_EQ(FileColumn(UserFile("A01"), "A01__ID"), c.after) << c.name;
    // In the rollback case the very dataset that was closed with pending rows is opened again and
    // must not show "3". In the commit case it was destroyed, so a new one is made.
    if (!a01) a01 = S().OpenTable("A01", false, "", "A01__ID");
    a01->Open();
    EXPECT_EQ(Values(*a01, "A01__ID"), c.after) << c.name;
  }
}

TEST_F(LocalFolder, ReferenceRules) {
  struct Case {
    const char* letter;
    const char* deleteId;
    const char* message;  // "" when the delete goes through
    Strings a01After, a05After;
  };
  // Each case deletes person "1", who has two A05 rows. N refuses the delete and changes neither
  // table, D removes both referring rows as well, and R and C let the master go while the A05 rows
  // keep their "1".
  const Case cases[] = {
      {"N", "1", "学历 引用 人员基本情况 是要求禁止删除主记录", {"1", "2"}, {"1", "1", "2"}},
      {"D", "1", "", {"2"}, {"2"}},
      {"R", "1", "", {"2"}, {"1", "1", "2"}},
      {"C", "1", "", {"2"}, {"1", "1", "2"}},  // a code reference has no rule between tables
  };
  for (const auto& c : cases) {
    SetReference(c.letter);
    auto a01 = S().OpenTable("A01", false, "", "A01__ID");
    a01->Open();
    ASSERT_TRUE(a01->Locate("A01__ID", Variant(c.deleteId), 0));
    EXPECT_EQ(MessageOf([&] { a01->Delete(); }), c.message) << c.letter;
    EXPECT_EQ(FileColumn(UserFile("A01"), "A01__ID"), c.a01After) << c.letter;
    EXPECT_EQ(FileColumn(UserFile("A05"), "A05__ID"), c.a05After) << c.letter;
    // The open dataset is checked as well as the file: after a refused delete the row must still
    // be visible in memory.
    EXPECT_EQ(Values(*a01, "A01__ID"), c.a01After) << c.letter;
    // Put the starting rows back for the next case.
    a01.reset();
    // In spite of its name the function also writes the rows passed as its third argument. The
    // dataset is released first because an open one would keep its own rows in memory, and the
    // next case could share those instead of reading this file.
    WriteEmptyTable(UserFile("A01"), {{"A01__ID", ftString, 10}, {"A01__NAME", ftString, 20}},
                    {{"1", "张三"}, {"2", "李四"}});
    WriteEmptyTable(UserFile("A05"), {{"A05__ID", ftString, 10}, {"A05__SEQ", ftInteger, 0}, {"A05__SCHOOL", ftString, 40}},
                    {{"1", 1, "北京大学"}, {"1", 2, "清华大学"}, {"2", 1, "南开大学"}});
  }
}

// A cascade over many referring rows, interleaved with rows of another master, takes
// every one of them and no other.
TEST_F(LocalFolder, ACascadeTakesEveryReferringRowAndNoOther) {
  SetReference("D");
  auto a05 = S().OpenTable("A05", false, "", "");
  a05->Open();
  // One transaction around the loop turns 400 file writes into one.
  S().StartTransaction();
  // The multiples of 3 from 0 to 399 number 134 and go to person "2"; the other 266 go to person
  // "1". The sequence numbers start at 10, clear of the 1 and 2 already in the table.
  for (int i = 0; i < 400; ++i) a05->AppendRecord({i % 3 == 0 ? "2" : "1", 10 + i, "学校"});
  S().Commit();
  auto a01 = S().OpenTable("A01", false, "", "A01__ID");
  a01->Open();
  ASSERT_TRUE(a01->Locate("A01__ID", Variant("1"), 0));
  a01->Delete();
  Strings ids = FileColumn(UserFile("A05"), "A05__ID");
  // The parentheses ask for 135 copies of "2": the starting row and the 134 added ones. The
  // cascade has removed 268 rows, the 2 starting ones and the 266 added.
  EXPECT_EQ(ids, Strings(1 + 134, "2"));
  // This dataset stayed open without an index during the cascade, so its rows can be compared with
  // the file in file order.
  EXPECT_EQ(Values(*a05, "A05__ID"), ids);
  EXPECT_EQ(FileColumn(UserFile("A01"), "A01__ID"), Strings{"2"});
}

TEST_F(LocalFolder, APostWhoseReferenceTargetIsMissingIsRefused) {
  auto a05 = S().OpenTable("A05", false, "", "");
  a05->Open();
  S().StartTransaction();
  a05->AppendRecord({"2", 2, "复旦大学"});
  a05->Append();
  a05->FieldByName("A05__ID")->SetAsString("7");
  a05->FieldByName("A05__SCHOOL")->SetAsString("无名");
  // The reference is checked when the row is posted, even inside a transaction, so the caller
  // learns of the missing person while the row can still be corrected or cancelled.
  EXPECT_EQ(MessageOf([&] { a05->Post(); }), "学历 引用 人员基本情况 的记录不存在");
  EXPECT_EQ(a05->State(), dsInsert);
  a05->Cancel();
  S().Commit();  // the refused post undid only itself
  EXPECT_EQ(FileColumn(UserFile("A05"), "A05__SCHOOL"), (Strings{"北京大学", "清华大学", "南开大学", "复旦大学"}));
}

// A transaction posting many rows looks their references up in one dataset of the
// referenced table kept open until it ends: the look-ups see the referenced rows as the
// transaction changes them, and the next transaction does not see what a rollback undid.
TEST_F(LocalFolder, ReferenceChecksSeeTheReferencedRowsAsTheTransactionLeavesThem) {
  auto a05 = S().OpenTable("A05", false, "", "");
  a05->Open();
  // A row of person `id`, refused: the message.
  auto refusedRowOf = [&](const char* id) {
    a05->Append();
    a05->FieldByName("A05__ID")->SetAsString(id);
    a05->FieldByName("A05__SCHOOL")->SetAsString("无名");
    const std::string message = MessageOf([&] { a05->Post(); });
    a05->Cancel();
    return message;
  };
  S().StartTransaction();
  a05->AppendRecord({"2", 3, "复旦大学"});  // the first look-up opens the people's table
  auto a01 = S().OpenTable("A01", false, "", "A01__ID");
  a01->Open();
  a01->AppendRecord({"3", "王五"});
  // Person "3" exists only in the open transaction, so this post goes through only if the look-up
  // sees pending rows.
  a05->AppendRecord({"3", 1, "南京大学"});
  ASSERT_TRUE(a01->Locate("A01__ID", Variant("3"), 0));
  a01->Edit();
  a01->FieldByName("A01__ID")->SetAsString("4");
  a01->Post();  // the referring row follows the key
  // The key "3" has just become "4". A look-up still holding the rows as they were before the edit
  // would find "3" and accept this row.
  EXPECT_EQ(refusedRowOf("3"), "学历 引用 人员基本情况 的记录不存在");
  S().Commit();
  // The last two values are the appended rows: the one posted for "2", and the one posted for "3"
  // that followed its master to "4".
  EXPECT_EQ(FileColumn(UserFile("A05"), "A05__ID"), (Strings{"1", "1", "2", "2", "4"}));

  S().StartTransaction();
  a01->AppendRecord({"5", "赵六"});
  a05->AppendRecord({"5", 1, "武汉大学"});
  S().Rollback();
  S().StartTransaction();
  // The rollback removed person "5". If the look-up kept the rows of the ended transaction, this
  // post would be accepted and leave an A05 row without its master.
  EXPECT_EQ(refusedRowOf("5"), "学历 引用 人员基本情况 的记录不存在");
  S().Commit();
  EXPECT_EQ(FileColumn(UserFile("A01"), "A01__ID"), (Strings{"1", "2", "4"}));
}

// A single Post outside a transaction has to write two files here: A01 with the new key and A05
// with the two rows that followed it from "1" to "10".
TEST_F(LocalFolder, ChangingAReferencedKeyUpdatesTheReferringRows) {
  auto a01 = S().OpenTable("A01", false, "", "A01__ID");
  a01->Open();
  ASSERT_TRUE(a01->Locate("A01__ID", Variant("1"), 0));
  a01->Edit();
  a01->FieldByName("A01__ID")->SetAsString("10");
  a01->Post();
  EXPECT_EQ(FileColumn(UserFile("A01"), "A01__ID"), (Strings{"10", "2"}));
  EXPECT_EQ(FileColumn(UserFile("A05"), "A05__ID"), (Strings{"10", "10", "2"}));
  EXPECT_EQ(S().ChangedTableCount(), 0);
}

TEST_F(LocalFolder, AKeyChangeTheReferringFieldCannotHoldIsRefused) {
  // A05 keeps its reference in a field of one character.
  WriteEmptyTable(UserFile("A05"), {{"A05__ID", ftString, 1}, {"A05__SEQ", ftInteger, 0}, {"A05__SCHOOL", ftString, 40}},
                  {{"1", 1, "北京大学"}, {"1", 2, "清华大学"}, {"2", 1, "南开大学"}});
  struct Case {
    const char* newKey;
    const char* message;  // "" when the change goes through
    Strings a01After, a05After;
  };
  // The field holds one character, so "12" would be cut to "1" and "34" to "3"; both changes must
  // be refused before either table is touched. The accepted "5" comes last because the files are
  // not put back between cases.
  const Case cases[] = {
      {"12", "学历 的引用字段放不下 人员基本情况 的新值", {"1", "2"}, {"1", "1", "2"}},  // would stay "1"
      {"34", "学历 的引用字段放不下 人员基本情况 的新值", {"1", "2"}, {"1", "1", "2"}},  // would become "3"
      {"5", "", {"5", "2"}, {"5", "5", "2"}},
  };
  for (const auto& c : cases) {
    // No index is given, so the rows come in file order and the changed key stays first. Ordered
    // by A01__ID the last case would read "2", "5" instead of the expected "5", "2".
    auto a01 = S().OpenTable("A01", false, "", "");
    a01->Open();
    ASSERT_TRUE(a01->Locate("A01__ID", Variant("1"), 0));
    a01->Edit();
    a01->FieldByName("A01__ID")->SetAsString(c.newKey);
    EXPECT_EQ(MessageOf([&] { a01->Post(); }), c.message) << c.newKey;
    if (*c.message) {
      EXPECT_EQ(a01->State(), dsEdit) << c.newKey;
      // A refused post leaves the edit open with the new key in it; the cancel brings back the old
      // value before the rows are compared.
      a01->Cancel();
    }
    EXPECT_EQ(Values(*a01, "A01__ID"), c.a01After) << c.newKey;
    EXPECT_EQ(FileColumn(UserFile("A01"), "A01__ID"), c.a01After) << c.newKey;
    EXPECT_EQ(FileColumn(UserFile("A05"), "A05__ID"), c.a05After) << c.newKey;
    EXPECT_EQ(S().TransactionDepth(), 0);
  }
}

TEST_F(LocalFolder, RequestsOverRealTables) {
  // 91: every row with "1=1" and with an empty filter.
  EXPECT_EQ(Values(*S().OpenSystemData(rqSysTable, "L_Table", "1=1"), "TableName"), (Strings{"A01", "A05"}));
  EXPECT_EQ(Values(*S().OpenSystemData(rqSysTable, "L_Table", ""), "TableName"), (Strings{"A01", "A05"}));
  // The same table gave two rows just above, so the empty result comes from the kind of request
  // and not from an empty file.
  EXPECT_TRUE(S().OpenSystemData(rqEmptySysTable, "L_Table", "")->IsEmpty());
  EXPECT_EQ(Values(*S().OpenSystemData(rqTableByName, "A05", ""), "TableTitle"), Strings{"学历"});
  // An unknown request number is answered with a null pointer, not an exception, so callers have
  // to test the result.
  EXPECT_EQ(S().OpenSystemData(999, "", ""), nullptr);

  // 122 writes, then deletes; a second delete does nothing.
  EXPECT_EQ(S().OpenSystemData(rqSetSysVar, "单位", "人事处"), nullptr);
  // The writing request returned null because it has no rows to give; its effect is seen only by
  // reading the variable back.
  EXPECT_EQ(S().GetSysVar("单位"), "人事处");
  S().OpenSystemData(rqSetSysVar, "单位", "组织部");
  // One value in the column shows that the second write replaced the first row and did not add
  // another of the same name.
  EXPECT_EQ(FileColumn(SysFile("L_SysVar"), "VarCont"), Strings{"组织部"});
  S().OpenSystemData(rqSetSysVar, "单位", "");
  S().OpenSystemData(rqSetSysVar, "单位", "");
  EXPECT_TRUE(FileColumn(SysFile("L_SysVar"), "VarName").empty());

  // 194 appends a view row, then updates the same row.
  S().OpenSystemData(rqSetModuleView, "DB1", "first");
  S().OpenSystemData(rqSetModuleView, "DB1", "second");
  EXPECT_EQ(FileColumn(SysFile("L_MDLVIEW"), "ViewInfo"), Strings{"second"});
  // The request passes no user, yet the stored row carries the login name.
  EXPECT_EQ(Values(*S().OpenSystemData(rqModuleView, "DB1", ""), "UserID"), Strings{"qelbox"});

  // 113 for a report that does not exist changes nothing; for one that does, it sets
  // the dynamic title and writes the table.
  EXPECT_EQ(S().OpenSystemData(rqSetReportDynTitle, "没有的报表", "x"), nullptr);
  EXPECT_TRUE(FileColumn(SysFile("L_Report"), "ReportName").empty());
  AppendSystemRow(stReport, {{"ReportName", "干部任免表"}, {"DBID", "DB1"}});
  EXPECT_EQ(S().OpenSystemData(rqSetReportDynTitle, "干部任免表", "动态标题"), nullptr);
  EXPECT_EQ(FileColumn(SysFile("L_Report"), "DynTitle"), Strings{"动态标题"});
  EXPECT_EQ(Values(*S().OpenSystemData(rqReportsOfDataSet, "DB1", ""), "ReportName"), Strings{"干部任免表"});
}

TEST_F(LocalFolder, RequestArgumentsCannotWidenAFilterOnRealRows) {
  S().OpenSystemData(rqSetSysVar, "a", "1");
  S().OpenSystemData(rqSetSysVar, "ab", "2");
  // The argument has to be compared as one whole name. If its quote ended the text in the filter,
  // the condition would become true for other names and both variables would be returned.
  EXPECT_TRUE(S().OpenSystemData(rqSysVarByName, "x' OR VarName<>'", "")->IsEmpty());
  // A trailing "*" is part of the name, not a prefix match.
  EXPECT_TRUE(S().OpenSystemData(rqSysVarByName, "a*", "")->IsEmpty());
  EXPECT_EQ(S().GetSysVar("a*"), "");
  // A number argument that is no number is a filter error, not every row.
  EXPECT_THROW(S().OpenSystemData(rqGenVars, "1 OR 1=1", ""), Exception);
  // The caller's own filter texts keep the prefix match.
  EXPECT_EQ(Values(*S().OpenSystemData(rqSysTable, "L_SysVar", "VarName='a*'"), "VarName"), (Strings{"a", "ab"}));
  S().OpenSystemData(rqSetSysVar, "O'Brien", "3");
  // A quote in a name has to work in both directions, when the variable is stored and when it is
  // looked up.
  EXPECT_EQ(S().GetSysVar("O'Brien"), "3");
}

TEST_F(LocalFolder, RefusedSqlAndForeignDatasets) {
  auto a01 = S().OpenTable("A01", false, "", "");
  TKXClientDataSet foreign;
  struct Case {
    const char* name;
    std::function<void()> call;
    const char* message;
  };
  // An expected "" means the call raises nothing. Empty texts are accepted where the same call
  // refuses real SQL, so a caller may clear a condition without asking which supplier it has.
  // Event kinds run from 0 to 7, which makes 8 the first refused one.
  const Case cases[] = {
      {"query table", [&] { S().OpenTable("A01", true, "", ""); }, "LSupply 不支持SQL查询"},
      {"base condition", [&] { S().SetBaseCondition(*a01, "A01__ID='1'"); }, "LSupply 不支持SQL查询"},
      {"empty base condition", [&] { S().SetBaseCondition(*a01, ""); }, ""},
      {"filter condition", [&] { S().SetFilterCondition(*a01, "x"); }, "LSupply 不支持SQL查询"},
      {"where condition", [&] { S().SetWhereCondition(*a01, "1 = 2"); }, "LSupply 不支持SQL查询"},
      {"parameter", [&] { S().SetParamValue(*a01, {"P", Variant(1)}); }, "LSupply 不支持SQL查询"},
      {"exec", [&] { S().ExecSQL("delete from A01"); }, "LSupply 不支持执行SQL语句"},
      {"empty exec", [&] { S().ExecSQL(""); }, ""},
      {"create query", [&] { S().CreateQuery("select * from A01"); }, "LSupply 不支持SQL语句"},
      {"event of a foreign dataset", [&] { S().SetDataSetEvent(foreign, 0, nullptr); }, "无效数据库参数"},
      {"event kind 8", [&] { S().SetDataSetEvent(*a01, 8, nullptr); }, "无效内部事件类型"},
      {"fetch of a foreign dataset", [&] { S().SetFetchOnDemand(foreign, true); }, "非数据供应对象生成的数据表对象"},
      {"open handler of a foreign dataset", [&] { S().SetOpenHandler(foreign, nullptr); }, "无效数据库"},
      {"quick move out", [&] { S().DoQuickMoveOut("", {}, *a01); }, "请调用CanQuickMoveOut进行检查后再调用DoQuickMoveOut方法"},
  };
  for (const auto& c : cases) EXPECT_EQ(MessageOf(c.call), c.message) << c.name;
  // The strings start with content, so the test tells a call that empties them from one that
  // leaves them untouched.
  std::string sql = "x", condition = "y";
  S().GetSQLText(*a01, sql);
  S().GetSQLCondition(*a01, condition);
  EXPECT_EQ(sql, "");
  EXPECT_EQ(condition, "");
  EXPECT_EQ(S().GetParams(*a01), nullptr);
  EXPECT_EQ(S().GetDatabaseKind(), 2);
  EXPECT_FALSE(S().IsSQLServer());
  EXPECT_EQ(S().PacketRecords(), -1);
}

TEST_F(LocalFolder, MissingOrDamagedTableFilesRaiseAndLoseNothing) {
  // Three kinds of bad file are set up: L_Query is missing, L_Menu holds plain text, and A01 is
  // cut down to four bytes.
  std::filesystem::remove(SysFile("L_Query"));
  { std::ofstream(SysFile("L_Menu"), std::ios::binary) << "not a data packet"; }
  { std::ofstream(UserFile("A01"), std::ios::binary | std::ios::trunc) << "\x96\x19\xE0\xBD"; }
  struct Case {
    const char* name;
    std::function<void()> call;
  };
  const Case cases[] = {
      {"request of a missing file", [&] { S().OpenSystemData(rqSysTable, "L_Query", ""); }},
      {"system table of a missing file", [&] { S().OpenSystemTable(stQuery, ""); }},
      {"damaged system table", [&] { S().OpenSystemTable(stMenu, ""); }},
      {"damaged user table", [&] { S().OpenTable("A01", false, "", "")->Open(); }},
      {"code table that does not exist", [&] { S().OpenCodeTable("NOSUCH"); }},
  };
  for (const auto& c : cases) EXPECT_NE(MessageOf(c.call), "") << c.name;
  // An open that raised must not stay in the count of open datasets.
  EXPECT_EQ(S().OpenTableCount(), 0);
  // The other tables still work.
  auto a05 = S().OpenTable("A05", false, "", "");
  a05->Open();
  EXPECT_EQ(a05->RecordCount(), 3);
}

TEST_F(LocalFolder, NamesThatWouldLeaveTheFolderAreRefused) {
  for (const char* bad : {"../A01", "..", "a/b", ""}) {
    EXPECT_THROW(S().OpenTable(bad, false, "", ""), Exception) << bad;
    EXPECT_THROW(S().OpenSystemData(rqSysTable, bad, ""), Exception) << bad;
    EXPECT_THROW(S().OpenCodeTable(bad), Exception) << bad;
    // The existence question answers false for a refused name, while the calls that open something
    // raise.
    EXPECT_FALSE(S().TableExists(bad)) << bad;
  }
  EXPECT_TRUE(S().TableExists("A01"));
  EXPECT_FALSE(S().TableExists("A99"));
  EXPECT_TRUE(S().CodeTableExists("XB"));
  // A01 exists, but as a user table; the two questions do not look in the same place.
  EXPECT_FALSE(S().CodeTableExists("A01"));
}

TEST_F(LocalFolder, CodeTablesAreReadOnlyForOrdinaryUsers) {
  auto code = S().OpenCodeTable("XB");
  EXPECT_EQ(Values(*code, "Meaning"), (Strings{"男", "女"}));
  code->Last();
  code->Edit();
  code->FieldByName("Meaning")->SetAsString("女性");
  code->Post();
  // The first login may edit, and the post goes straight to the code table's file.
  EXPECT_EQ(FileColumn(dir + "LCLCode/XB", "Meaning"), (Strings{"男", "女性"}));
  Relogin("clerk", "Pw1");
  auto readOnly = S().OpenCodeTable("XB");
  EXPECT_FALSE(readOnly->CanModify());
}

TEST_F(LocalFolder, InternalEventsAndIndexAnswers) {
  // With R, deleting a person who is still referred to goes through, so the delete events can be
  // seen.
  SetReference("R");
  auto a01 = S().OpenTable("A01", false, "", "A01__NAME");
  std::vector<std::string> seen;
  for (std::uint8_t kind = 0; kind < 8; ++kind)
    S().SetDataSetEvent(*a01, kind, [&seen, kind](TDataSet&) { seen.push_back(std::to_string(kind)); });
  a01->Open();
  a01->Edit();
  a01->Post();
  a01->Delete();
  // The open gives 4 and 5, the edit 1, the post 2 and 6, the delete 3 and 7. Kind 0 is missing
  // because nothing was inserted; the insert case below brings it.
  EXPECT_EQ(seen, (Strings{"4", "5", "1", "2", "6", "3", "7"}));

  // Where the dataset has its own event of the same moment, the internal handler runs first,
  // and once, whether the open loads the file or shares the rows of another dataset.
  auto own = [&seen](const char* what) { return [&seen, what](TDataSet&) { seen.push_back(what); }; };
  a01->BeforeOpen = own("own before open");
  a01->AfterOpen = own("own after open");
  a01->BeforeInsert = own("own before insert");
  a01->BeforeEdit = own("own before edit");
  a01->BeforePost = own("own before post");
  a01->AfterPost = own("own after post");
  a01->BeforeDelete = own("own before delete");
  a01->AfterDelete = own("own after delete");
  // This dataset gets no handlers, so opening it to hold shared rows adds nothing to the recorded
  // list.
  auto other = S().OpenTable("A01", false, "", "");
  struct Case {
    const char* what;
    std::function<void()> action;
    Strings expected;
  };
  // The cases build on one another: the opening ones leave a01 open for the insert, and the edit
  // and the delete need a current row.
  const Case cases[] = {
      {"open from the file", [&] { a01->Close(); a01->Open(); }, {"4", "own before open", "5", "own after open"}},
      {"open on shared rows", [&] { a01->Close(); other->Open(); a01->Open(); other->Close(); },
       {"4", "own before open", "5", "own after open"}},
      {"insert", [&] { a01->AppendRecord({"7", "赵六"}); },
       {"0", "own before insert", "2", "own before post", "6", "own after post"}},
      {"edit", [&] { a01->Edit(); a01->Post(); },
       {"1", "own before edit", "2", "own before post", "6", "own after post"}},
      {"delete", [&] { a01->Delete(); }, {"3", "own before delete", "7", "own after delete"}},
  };
  for (const Case& c : cases) {
    seen.clear();
    c.action();
    EXPECT_EQ(seen, c.expected) << c.what;
  }
  std::string names;
  S().GetIndexFieldNames(*a01, names);
  EXPECT_EQ(names, "A01__NAME");
  S().SetIndexDescending(*a01, true);
  EXPECT_TRUE(S().GetIndexDescending(*a01));
}

}  // namespace
}  // namespace lsupplier_test

namespace lsupplier_test {
namespace {

TEST_F(LocalFolder, DatasetsMayOutliveTheSupplier) {
  auto a01 = S().OpenTable("A01", false, "", "A01__ID");
  a01->Open();
  S().StartTransaction();
  a01->AppendRecord({"3", "王五"});
  a01->Close();  // the pending rows move to a substitute the supplier owns
  // The supplier goes away with the transaction still open, so the pending row "3" is dropped and
  // never reaches the file.
  Stop();
  EXPECT_EQ(FileColumn(UserFile("A01"), "A01__ID"), (Strings{"1", "2"}));
  a01->Open();  // now a plain client dataset over its file
  EXPECT_EQ(Values(*a01, "A01__ID"), (Strings{"1", "2"}));
  // Destroying the dataset must also work now that the supplier it came from is gone.
  a01.reset();
}

TEST_F(LocalFolder, FieldLayoutSurvivesReopening) {
  auto a01 = S().OpenTable("A01", false, "", "");
  a01->Open();
  a01->FieldByName("A01__NAME")->SetVisible(false);
  a01->FieldByName("A01__ID")->SetDisplayWidth(33);
  a01->Close();
  a01->Open();
  // The fields are fetched again by name, because the promise is about the dataset's layout and
  // not about field pointers kept over a Close.
  EXPECT_FALSE(a01->FieldByName("A01__NAME")->Visible());
  EXPECT_EQ(a01->FieldByName("A01__ID")->DisplayWidth(), 33);
}


// ---- commits over several tables ------------------------------------------------------------

// A new master row with its detail rows, committed in one transaction.
void CommitMasterWithDetails(TLSupplyer& s) {
  auto a01 = s.OpenTable("A01", false, "", "A01__ID");
  auto a05 = s.OpenTable("A05", false, "", "");
  a01->Open();
  a05->Open();
  s.StartTransaction();
  // The master goes first: a detail row is checked when posted and would be refused while person
  // "3" does not exist.
  a01->AppendRecord({"3", "王五"});
  a05->AppendRecord({"3", 1, "复旦大学"});
  a05->AppendRecord({"3", 2, "浙江大学"});
  // If this raises, both datasets are destroyed on the way out and the transaction stays open in
  // the supplier, so the caller has to roll it back.
  s.Commit();
}

// The files hold the commit wholly or not at all, and every detail row has its master.
void ExpectWholeCommitOnDisk(const std::string& a01File, const std::string& a05File, bool mustBeNew) {
  const Strings masters = FileColumn(a01File, "A01__ID");
  const Strings details = FileColumn(a05File, "A05__ID");
  const bool allNew = masters == Strings{"1", "2", "3"} && details == Strings{"1", "1", "2", "3", "3"};
  const bool allOld = masters == Strings{"1", "2"} && details == Strings{"1", "1", "2"};
  // A mixture fails both tests, for example masters "1", "2", "3" with details "1", "1", "2".
  EXPECT_TRUE(allNew || allOld) << masters.size() << " masters, " << details.size() << " details";
  if (mustBeNew) {
    EXPECT_TRUE(allNew);
  }
  for (const auto& d : details) EXPECT_NE(std::find(masters.begin(), masters.end(), d), masters.end()) << d;
}

TEST_F(LocalFolder, EachFailingStepOfACommitOverTwoTablesLeavesAllOldOrAllNew) {
  // The bytes of both files are kept so that every round starts from the same state.
  const std::string oldA01 = DefaultFileEnv().ReadFile(UserFile("A01"));
  const std::string oldA05 = DefaultFileEnv().ReadFile(UserFile("A05"));
  Relogin("qelbox", "qelbox");
  env.Reset();
  CommitMasterWithDetails(S());
  // This run without faults records the file steps of the commit; the loop then fails each of them
  // in turn.
  const auto steps = env.Steps();
  // Guards against a recording so short that the loop would prove little or nothing.
  ASSERT_GT(steps.size(), 10u);
  for (int k = 0; k < static_cast<int>(steps.size()); ++k) {
    SCOPED_TRACE(std::to_string(k) + " " + FileStepName(steps[k].first) + " " + steps[k].second);
    // The files are restored through the default environment, past the one with the hook, so this
    // is neither counted as a step nor made to fail.
    DefaultFileEnv().ReplaceFile(UserFile("A01"), oldA01);
    DefaultFileEnv().ReplaceFile(UserFile("A05"), oldA05);
    Relogin("qelbox", "qelbox");
    // The reset comes after the login, so that step k is counted from the start of the commit
    // helper, as in the recorded run.
    env.Reset();
    env.SetHook(TFaultFileEnv::FailAt(k));
    bool failed = false;
    try {
      CommitMasterWithDetails(S());
    } catch (const ECommitPending&) {
    } catch (const Exception&) {
      failed = true;
      S().Rollback();
    }
    env.SetHook(nullptr);
    // Only a plain failure promises whole files at once. After ECommitPending they may be complete
    // only when the next start has worked through the journal, so they are first checked below.
    if (failed) ExpectWholeCommitOnDisk(UserFile("A01"), UserFile("A05"), false);
    Relogin("qelbox", "qelbox");  // a start finishes what the journal holds
    // A commit that returned or raised ECommitPending has to show the new rows after the restart.
    // After any other exception old or new is accepted, as long as it is whole.
    ExpectWholeCommitOnDisk(UserFile("A01"), UserFile("A05"), !failed);
    for (const auto& entry : std::filesystem::directory_iterator(dir + "LCLUser"))
      EXPECT_TRUE(entry.path().filename() == "A01" || entry.path().filename() == "A05" ||
                  entry.path().filename() == FolderCommitLockName)
          << entry.path();
  }
}

TEST_F(LocalFolder, AKillAtEveryStepOfACommitOverTwoTablesLeavesAllOldOrAllNew) {
  const std::string oldA01 = DefaultFileEnv().ReadFile(UserFile("A01"));
  const std::string oldA05 = DefaultFileEnv().ReadFile(UserFile("A05"));
  Relogin("qelbox", "qelbox");
  env.Reset();
  CommitMasterWithDetails(S());
  const int steps = env.StepCount();
  int sawNew = 0;
  for (int k = 0; k < steps; ++k) {
    SCOPED_TRACE("killed at step " + std::to_string(k));
    DefaultFileEnv().ReplaceFile(UserFile("A01"), oldA01);
    DefaultFileEnv().ReplaceFile(UserFile("A05"), oldA05);
    Relogin("qelbox", "qelbox");
    // The assertion makes sure the run really was cut off at step k; otherwise the round would
    // test an ordinary commit.
    ASSERT_TRUE(supplier_test::RunKilledAtStep(env, k, [&] { CommitMasterWithDetails(S()); }));
    Relogin("qelbox", "qelbox");
    // A killed run gave its caller no answer, so both outcomes are right and only a mixture is
    // wrong.
    ExpectWholeCommitOnDisk(UserFile("A01"), UserFile("A05"), false);
    // The comparison adds 1 for each round that ended with three masters, that is with the new
    // state.
    sawNew += FileColumn(UserFile("A01"), "A01__ID").size() == 3;
    for (const auto& entry : std::filesystem::directory_iterator(dir + "LCLUser"))
      EXPECT_TRUE(entry.path().filename() == "A01" || entry.path().filename() == "A05" ||
                  entry.path().filename() == FolderCommitLockName)
          << entry.path();
  }
  // Some kills must end in the new state and some in the old. Together the two checks show that
  // the rounds covered both sides of the point from which a commit is carried through.
  EXPECT_GT(sawNew, 0);
  EXPECT_LT(sawNew, steps);
}

}  // namespace
}  // namespace lsupplier_test
