// The exchange's SQL-server paths: the statements of a server import, of a re-send and of
// the quick move-out, written exactly and run in order against a server that records
// them; hostile names and values from a received package; and the local supplier, with
// which none of these paths changes anything and the record paths do the work.
#include <gtest/gtest.h>

#include "data/supplier.h"
#include "exchange/import_test_util.h"
#include "exchange/serverpaths.h"

namespace {

using namespace import_test;

// A supplier standing for an SQL server of a kind: it runs nothing, it records every
// statement and transaction step, and its upload queries keep the rows they were sent.
class RecordingServer : public TBaseSupplyer {
 public:
  explicit RecordingServer(std::uint8_t kind) : kind_(kind) {}
  std::uint8_t GetDatabaseKind() override { return kind_; }
  void ExecSQL(const std::string& sql) override {
    log.push_back(sql);
    if (!failOn.empty() && sql.find(failOn) != std::string::npos) throw Exception("服务器错误");
  }
  std::unique_ptr<TDataSet> CreateQuery(const std::string& sql) override {
    log.push_back("query " + sql);
    auto ds = std::make_unique<TKXClientDataSet>();
    if (sql.rfind("Select Count(*)", 0) == 0) {
      ds->FieldDefs().Add("ACount", ftInteger);
      ds->CreateDataSet();
      ds->AppendRecord({Variant(count)});
    } else {
      // The temporary table has the received table's columns.
      for (const TFieldDef& d : uploadColumns->FieldDefs()) ds->FieldDefs().Add(d.Name, d.DataType, d.Size);
      ds->CreateDataSet();
    }
    return ds;
  }
  void SetQueryUpdatable(TDataSet&, bool) override {}
  int ApplyUpdates(TDataSet& ds) override {
    int n = 0;
    for (ds.First(); !ds.Eof(); ds.Next(), ++n) {
      std::string row;
      for (const auto& f : ds.Fields()) row += (f->IsNull() ? "-" : f->AsString()) + "|";
      uploaded.push_back(row);
    }
    log.push_back("apply " + std::to_string(n));
    return 0;
  }
  void StartTransaction() override { log.push_back("start"); }
  void Commit() override { log.push_back("commit"); }
  void Rollback() override { log.push_back("rollback"); }
  void CommitDataSet(TDataSet&) override { log.push_back("commit dataset"); }

  std::vector<std::string> log, uploaded;
  std::string failOn;
  int count = 0;
  TDataSet* uploadColumns = nullptr;

 private:
  std::uint8_t kind_;
};

class ServerPaths : public Import {};

TEST_F(ServerPaths, AServerImportUploadsTheRowsAndUpdatesThenInsertsThroughATemporaryTable) {
  ReceiveP1AndP9();
  BuildAutomaticMaps(maps, *received.Root(), *db->Root());
  params.Maps = &maps;
  params.TempRoot = received.Root();
  RecordingServer server(5);
  server.uploadColumns = received.Root()->DataSet();
  std::vector<std::string> seen;
  params.OnBeforeDataSet = [&](TRootDBImportParams&, TMapNode& m, TDataSet*, TDataSet* t) {
    seen.push_back("before " + m.SourceAlias + (t ? " target" : " server"));
  };
  params.OnAfterDataSet = [&](TRootDBImportParams&, TMapNode& m, TDataSet*, TDataSet*) { seen.push_back("after"); };
  const auto a01 = Rows("A01", {"A01__A0100", "A01__A0101"});
  ASSERT_TRUE(ServerImport(server, params, maps.Items(0), *db, ui));
  EXPECT_EQ(server.log,
            (std::vector<std::string>{
                "start",
                "CREATE TABLE #A01(SAAA numeric(11) IDENTITY,A01__A0100 varchar(10) NULL,A01__A0101 varchar(20) "
                "NULL,A01__AGE int NULL,A01__A0130 varchar(10) NULL)",
                " CREATE INDEX ewwaaa ON #A01(A01__A0100)",
                "query SELECT * FROM #A01",
                "apply 2",
                "UPDATE A01 SET A01__A0101 = SSS.A01__A0101, A01__AGE = SSS.A01__AGE, A01__A0130 = SSS.A01__A0130 "
                "FROM #A01 as SSS where (A01.A01__A0100 = SSS.A01__A0100)",
                "DELETE #A01 FROM #A01 as SSS inner join A01 ON (A01.A01__A0100 = SSS.A01__A0100)",
                "INSERT INTO A01 (A01__A0100, A01__A0101, A01__AGE, A01__A0130) SELECT A01__A0100, A01__A0101, "
                "A01__AGE, A01__A0130 FROM #A01",
                "DROP TABLE #A01",
                "commit",
            }));
  // The received values travel as row values; the counter column is not the map's.
  EXPECT_EQ(server.uploaded, (std::vector<std::string>{"-|P1|张三丰|40|U1|", "-|P9|新人|30|U2|"}));
  EXPECT_EQ(seen, (std::vector<std::string>{"before A01 server", "after"}));
  // Nothing local was touched: the server did the work.
  EXPECT_EQ(Rows("A01", {"A01__A0100", "A01__A0101"}), a01);
}

TEST_F(ServerPaths, HostileNamesFromAPackageNeverReachAStatementAndValuesStayValues) {
  // A received table whose field names carry SQL, paired by hand with local fields, and
  // values that would end a quoted literal.
  const std::vector<Col> hostile = {{"A01__A0100", ftString, 10},
                                    {"A;DROP TABLE A01--", ftString, 20},
                                    {"A01__AGE", ftInteger}};
  TClientDS* r = received.Add(nullptr, "A01", "A01", hostile, {{"P1'); DELETE FROM A01; --", "x", 1}});
  maps.Add("A01", "A01");
  maps.Items(0).AddPair("A01__A0100", "A01__A0100");
  maps.Items(0).AddPair("A;DROP TABLE A01--", "A01__A0101");
  params.Maps = &maps;
  params.TempRoot = r;
  RecordingServer server(5);
  server.uploadColumns = r->DataSet();
  EXPECT_THROW(ServerImport(server, params, maps.Items(0), *db, ui), Exception);
  EXPECT_EQ(server.log, (std::vector<std::string>{"start", "rollback"}));

  // A local name the dictionary does not know is refused the same way.
  maps.Items(0).ClearPairs();
  maps.Items(0).AddPair("A01__A0100", "A01__A0100");
  maps.Items(0).AddPair("A01__AGE", "A01__AGE; DROP TABLE A01");
  server.log.clear();
  EXPECT_THROW(ServerImport(server, params, maps.Items(0), *db, ui), Exception);
  EXPECT_EQ(server.log, (std::vector<std::string>{"start", "rollback"}));

  // With names that are fields, the hostile value is only ever a row value.
  maps.Items(0).ClearPairs();
  maps.Items(0).AddPair("A01__A0100", "A01__A0100");
  maps.Items(0).AddPair("A01__AGE", "A01__AGE");
  server.log.clear();
  EXPECT_THROW(ServerImport(server, params, maps.Items(0), *db, ui), Exception);  // the odd column's name
  TClientDS* clean = received.Add(nullptr, "A01", "A01", kA01, {{"P1';DROP--", "x", 1, "U1"}});
  params.TempRoot = clean;
  server.uploadColumns = clean->DataSet();
  server.log.clear();
  ASSERT_TRUE(ServerImport(server, params, maps.Items(0), *db, ui));
  for (const std::string& s : server.log) EXPECT_EQ(s.find("DROP--"), std::string::npos) << s;
  EXPECT_EQ(server.uploaded, (std::vector<std::string>{"-|P1';DROP--|-|1|-|"}));
}

TEST_F(ServerPaths, AFailingStatementRollsBackDropsTheTemporaryTableAndTheRecordPathRuns) {
  ReceiveP1AndP9();
  BuildAutomaticMaps(maps, *received.Root(), *db->Root());
  params.Maps = &maps;
  params.TempRoot = received.Root();
  RecordingServer server(4);
  server.uploadColumns = received.Root()->DataSet();
  server.failOn = "INSERT INTO";
  EXPECT_THROW(ServerImport(server, params, maps.Items(0), *db, ui), Exception);
  ASSERT_GE(server.log.size(), 3u);
  EXPECT_EQ(server.log[server.log.size() - 2], "DROP TABLE #A01");
  EXPECT_EQ(server.log.back(), "rollback");
  // Kinds other than 4 and 5, and a map whose keys are not all paired, are not tried.
  for (std::uint8_t kind : {2, 6, 7}) {
    RecordingServer other(kind);
    EXPECT_FALSE(ServerImport(other, params, maps.Items(0), *db, ui)) << int(kind);
    EXPECT_TRUE(other.log.empty());
  }
  maps.Items(0).RemovePair("A01__A0100");
  server.log.clear();
  EXPECT_FALSE(ServerImport(server, params, maps.Items(0), *db, ui));
  EXPECT_TRUE(server.log.empty());
}

TEST_F(ServerPaths, WithTheLocalSupplierTheRecordPathDoesTheWork) {
  // The local supplier is no SQL server: the import's server step answers False and the
  // records arrive one by one; nothing of the server paths runs or changes a table.
  ReceiveP1AndP9();
  BuildAutomaticMaps(maps, *received.Root(), *db->Root());
  params.Maps = &maps;
  params.TempRoot = received.Root();
  const auto before = Rows("A01", {"A01__A0100", "A01__A0101"});
  EXPECT_FALSE(ServerImport(Sup(), params, maps.Items(0), *db, ui));
  EXPECT_EQ(Rows("A01", {"A01__A0100", "A01__A0101"}), before);
  try {
    DeleteByCondition(Sup(), *db, received.Root(), "A01__A0100 = 'P1'", ui);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), import_text::ConditionNotQuick);
  }
  EXPECT_EQ(Rows("A01", {"A01__A0100", "A01__A0101"}), before);
  EXPECT_FALSE(Sup().CanQuickMoveOut());
  maps.Clear();
  Run(1);
  EXPECT_EQ(Rows("A01", {"A01__A0100", "A01__A0101"}),
            (std::vector<std::string>{"P1|张三丰|", "P2|李四|", "P3|王五|", "P9|新人|"}));
}

TEST_F(ServerPaths, AResendCountsAsksAndDeletesInOneStatement) {
  ReceiveP1AndP9();
  RecordingServer server(5);
  server.count = 3;
  ui.yes = false;
  EXPECT_FALSE(DeleteByCondition(server, *db, received.Root(), "A01__A0130 = 'U1'", ui));
  ASSERT_EQ(ui.asked.size(), 1u);
  EXPECT_EQ(ui.asked[0], "报送文件中主库记录数为: 2    \r\n所要删除的主库记录数为: 3\r\n确定执行删除操作吗？");
  ASSERT_EQ(server.log.size(), 1u);
  EXPECT_EQ(server.log[0].rfind("query Select Count(*) as ACount From A01 Where ", 0), 0u) << server.log[0];
  const std::string condition = server.log[0].substr(std::string("query Select Count(*) as ACount From A01 Where ").size());
  EXPECT_NE(condition.find("A01__A0130"), std::string::npos);
  ui.yes = true;
  server.log.clear();
  EXPECT_TRUE(DeleteByCondition(server, *db, received.Root(), "A01__A0130 = 'U1'", ui));
  EXPECT_EQ(server.log, (std::vector<std::string>{"query Select Count(*) as ACount From A01 Where " + condition,
                                                  " DELETE A01 WHERE " + condition, "commit dataset"}));
  // A failing delete is shown and answers False (the import goes on as an addition).
  server.failOn = "DELETE";
  ui.asked.clear();
  EXPECT_FALSE(DeleteByCondition(server, *db, received.Root(), "A01__A0130 = 'U1'", ui));
  EXPECT_EQ(ui.asked.back(), "服务器错误");
  // A condition the server cannot take: nothing runs.
  server.log.clear();
  for (const char* bad : {"", "A01__A0130 = ", "合计([A05]A05__SEQ) > 1 .AND. 1 = 2 'x"}) {
    EXPECT_THROW(DeleteByCondition(server, *db, received.Root(), bad, ui), Exception) << bad;
  }
  EXPECT_TRUE(server.log.empty());
}

TEST(ServerStatements, NumberedStatementsRunSortedFromTheLastToTheFirst) {
  RecordingServer server(5);
  struct ProgressUI : TReceiveUI {
    void SetProgressMax(int m) override { steps.push_back("max " + std::to_string(m)); }
    void SetProgress(int p) override { steps.push_back(std::to_string(p)); }
    void SetStatus(const std::string& s) override { steps.push_back(s); }
    std::vector<std::string> steps;
  } ui;
  ExecNumberedStatements(server, {"1: B", "0: A", "2:C: with colon"}, ui);
  EXPECT_EQ(server.log, (std::vector<std::string>{"C: with colon", " B", " A"}));
  EXPECT_EQ(ui.steps, (std::vector<std::string>{server_text::DeleteProgress, "max 3", "0", "1", "2", "3"}));
}

TEST_F(ServerPaths, QuickMoveOutStatementsJoinDetailsToTheirMasters) {
  std::vector<TParamValue> params;
  TKXDataSetInfoList& dict = db->Dictionary();
  // The root: every field of its table.
  const std::string root = QuickFillStatement(*db->Root(), false, 5, dict, params);
  EXPECT_EQ(root,
            "SELECT A01__A0100,A01__A0101,A01__A0107,A01__A0111,A01__A0130,A01__AGE,A01__PHOTO,A01__MEMO,A01__DY "
            "From A01 as JI_1\r\n");
  // A detail with its own key and no reference to its master's table: its rows through
  // the distinct keys of the join, each row once.
  EXPECT_EQ(QuickFillStatement(*Node(*db, "A07"), false, 5, dict, params),
            "SELECT DS_00.A07__A0100,DS_00.A07__SEQ,DS_00.A07__SAL,DS_00.A07__AMT,DS_00.A07__DAY,DS_00.A07__NOTE,"
            "DS_00.A07__OK From A07 as DS_00 INNER JOIN (SELECT DISTINCT A07__A0100,A07__SEQ FROM A07 as JI_4\r\n"
            "INNER JOIN A01 as JI_1 ON ((SUBSTRING(JI_4.A07__A0100, 1, 10) = JI_1.A01__A0100))\r\n) as DS_01 ON "
            "(DS_00.A07__A0100 = DS_01.A07__A0100) and (DS_00.A07__SEQ = DS_01.A07__SEQ)");
  // Chosen fields only: those the field choice marked.
  TClientDS* a05 = Node(*db, "A05");
  a05->DataSet()->FieldByName("A05__SCHOOL")->SetTag(1);
  EXPECT_EQ(QuickFillStatement(*a05, true, 5, dict, params),
            "SELECT A05__SCHOOL From A05 as JI_2\r\nINNER JOIN A01 as JI_1 ON ((JI_2.A05__A0100 = JI_1.A01__A0100))\r\n");
  // A detail whose link field is longer than its master's compares its first characters,
  // spelled by the server kind.
  TClientDS* a07 = Node(*db, "A07");
  EXPECT_EQ(BuildJoinChain(*a07, 5, dict, params),
            "INNER JOIN A01 as JI_1 ON ((SUBSTRING(JI_4.A07__A0100, 1, 10) = JI_1.A01__A0100))");
  EXPECT_EQ(BuildJoinChain(*a07, 4, dict, params),
            "INNER JOIN A01 as JI_1 ON ((SUBSTR(JI_4.A07__A0100, 1, 10) = JI_1.A01__A0100))");
  // Two levels down: every pair joined by " AND ", then the chain to the root.
  TClientDS* a06 = Node(*db, "A06");
  EXPECT_EQ(BuildJoinChain(*a06, 5, dict, params),
            "INNER JOIN A05 as JI_2 ON ((JI_3.A06__A0100 = JI_2.A05__A0100) AND (JI_3.A06__SEQ = JI_2.A05__SEQ))"
            "\r\nINNER JOIN A01 as JI_1 ON ((JI_2.A05__A0100 = JI_1.A01__A0100))");
  EXPECT_EQ(BuildJoinChain(*db->Root(), 5, dict, params), "");
  // A filter that cannot become SQL stops the move-out with its message.
  try {
    BuildNodeCondition(*a07, true, "A07__SAL +", params);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "A07 的过滤表达式 A07__SAL + 不能转换为SQL表达式, 未能快速导出");
  }
}

}  // namespace
