#include "reportkinds/runner/runner.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/format.h"
#include "base/stream.h"
#include "base/textcodec.h"
#include "data/dbtree_test_fixture.h"
#include "db/clientdataset.h"
#include "db/field.h"
#include "report/caption.h"
#include "report/fullreport.h"

namespace {

using reportkinds::TPreviewOptions;
using reportkinds::TReportRunner;

std::string MessageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

TDynCaptionContent* PutTitle(TRptCustomGrid& grid, int top, const std::string& caption, const std::string& text) {
  TCell* cell = grid.NewCell();
  cell->SetBoundsRect(TRect{100, top, 900, top + 100});
  grid.Add(cell);
  auto c = std::make_unique<TDynCaptionContent>(cell);
  c->SetCaption(caption);
  c->OutputText = text;
  cell->AdoptContent(std::move(c));
  return static_cast<TDynCaptionContent*>(cell->Content());
}

// A full report over A01 with the dynamic titles "Title" (twice) and "单位".
std::string TitledReportStream() {
  auto r = TEasyReport::Create<TFullReport>(2100, 2970);
  r->DataSource().DatabaseName = "RS";
  r->DataSource().DataSetName = "A01";
  TRptCustomGrid& g = *r->FullForm().GridPage(0);
  PutTitle(g, 100, "Title", "");
  PutTitle(g, 300, "单位", "");
  PutTitle(g, 500, "Title", "");
  TMemoryStream s;
  r->SaveToStream(s);
  return s.Bytes();
}

class Runner : public tree_test::TreeFolder {
 protected:
  // The report table with a type column, as the program's system tables have it.
  void ExtraDescriptions() override {
    TreeFolder::ExtraDescriptions();
    TKXClientDataSet ds;
    ds.FieldDefs().Add("ReportName", ftString, 40);
    ds.FieldDefs().Add("ReportType", ftInteger, 0);
    ds.FieldDefs().Add("ReportFormat", ftBlob, 0);
    ds.FieldDefs().Add("DynTitle", ftMemo, 0);
    ds.CreateDataSet();
    const std::string stream = TitledReportStream();
    for (auto [name, type] : {std::pair<const char*, int>{"人员表", 200}, {"坏类型", 999}, {"分组表一", 130}, {"统计表一", 400}, {"简表一", 100}}) {
      ds.Append();
      ds.FieldByName("ReportName")->SetAsString(name);
      ds.FieldByName("ReportType")->SetAsInteger(type);
      static_cast<TBlobField*>(ds.FieldByName("ReportFormat"))->SetAsBytes(stream);
      ds.Post();
    }
    ds.MergeChangeLog();
    TMemoryStream packet;
    ds.SaveToStream(packet);
    TFaultFileEnv quick{DefaultFileEnv()};
    quick.SetSyncEnabled(false);
    quick.ReplaceFile(SysFile("L_Report"), packet.Bytes());
  }

  void SetUp() override {
    TreeFolder::SetUp();
    db = OpenTree("P1");
    runner.ProgramDir = dir;
  }
  void TearDown() override {
    db.reset();
    TreeFolder::TearDown();
  }

  // What an expression over the tree reads for &[name] now.
  std::string Eval(const std::string& name) {
    TClientDSExpression e(db->Root());
    e.SetText("&[" + name + "]");
    return e.CalcText(true);
  }

  std::unique_ptr<TRootDB> db;
  TReportRunner runner{DefaultFileEnv()};
};

TEST_F(Runner, AGoldenDefinitionFileIsRead) {
  // name "旧名" (a name that differs from the file's), type 200, then the report stream
  const std::string stream = TitledReportStream();
  const std::string head("\x04\x00\x00\x00"
                         "\xBE\xC9\xC3\xFB"
                         "\xC8\x00\x00\x00",
                         12);
  EXPECT_EQ(gbk::Encode("旧名"), head.substr(4, 4));
  std::filesystem::create_directories(dir + "Local/RS/Report");
  TFaultFileEnv quick{DefaultFileEnv()};
  quick.ReplaceFile(dir + "Local/RS/Report/人员表.rpt", head + stream);

  auto report = runner.LoadReportByName("人员表", true, "RS", db->Root(), nullptr, nullptr);
  EXPECT_EQ(report->ReportType, 200);
  EXPECT_EQ(report->ReportName, "人员表");
  EXPECT_EQ(report->DataSource().ClientDS(), db->Root());
  EXPECT_EQ(report->Contents().size(), 3u);
  EXPECT_NE(dynamic_cast<TFullReport*>(report.get()), nullptr);

  // a short file gives the stream's read error, nothing made
  quick.ReplaceFile(dir + "Local/RS/Report/短.rpt", head.substr(0, 6));
  EXPECT_NE(MessageOf([&] { runner.LoadReportByName("短", true, "RS", db->Root(), nullptr, nullptr); }),
            "(no error)");
}

// The runner makes every kind of report from its own register and hands that register to
// each report it makes; the engine's register stays without the kinds, and each runner
// has a register of its own.
TEST_F(Runner, EveryKindIsMadeAndReadThroughTheRunnersOwnClasses) {
  const TReportClassRegister& classes = runner.ClassRegister();
  for (int code : {100, 110, 120, 130, 200, 300, 310, 400, 410, 600}) {
    const TReportClassEntry* entry = FindReportClass(classes, code);
    ASSERT_NE(entry, nullptr) << code;
    ASSERT_NE(entry->MakeReport, nullptr) << code;
    EXPECT_EQ(entry->MakeReport(2100, 2970)->ClassName(), ReportClassNameOfType(code));
    EXPECT_EQ(FindReportClass(CoreReportClasses(), code) != nullptr, code == 200) << code;
  }
  for (const char* content : {"TCaptionContent", "TSignContent", "TMDListBodyContent", "TEnhGDListSeqNoContent",
                              "TFreeTotalRateTwoContent", "TSumFreeTotalRateContent", "TRecordDispatchTitleContent"}) {
    const TReportClassEntry* entry = classes.FindClass(content);
    ASSERT_NE(entry, nullptr) << content;
    EXPECT_NE(entry->MakeContent, nullptr) << content;
  }
  auto report = runner.LoadReportByName("人员表", false, "RS", db->Root(), nullptr, nullptr);
  EXPECT_EQ(&report->ClassRegister(), &classes);
  TReportRunner other{DefaultFileEnv()};
  EXPECT_NE(&other.ClassRegister(), &classes);
  EXPECT_EQ(other.ClassRegister().Entries().size(), classes.Entries().size());
}

TEST_F(Runner, MissingNamesBadTypesAndPaths) {
  struct Case {
    const char* name;
    bool fromFile;
    const char* sub;
    std::string message;
  } cases[] = {
      {"无此表", false, "RS", "没有找到名称为无此表的报表"},
      {"无此表", true, "RS", "没有找到名称为无此表的报表"},
      {"坏类型", false, "RS", "无效报表类型999"},
      // a full report's stream under the code of the statistics table
      {"统计表一", false, "RS", "报表格式错误：单元数 100 与数据长度不符"},
      // a stream of another kind under the code of a list is refused, not read as one
      {"分组表一", false, "RS", "报表格式错误：分组层数 2970 无效"},
      {"../人员表", true, "RS", "报表名称不合法：../人员表"},
      {"人员表", true, "..", "报表名称不合法：.."},
      {"a/b", true, "RS", "报表名称不合法：a/b"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MessageOf([&] { runner.RunReportByName(c.name, c.fromFile, c.sub, db->Root(), false, false, "", ""); }),
              c.message)
        << c.name;
  // a kind whose preview is not registered yet, and no report at all
  EXPECT_EQ(MessageOf([&] { runner.RunReportByName("人员表", "RS", db->Root(), nullptr); }),
            "该类报表的预览尚未提供：全息表 (200)");
  EXPECT_EQ(MessageOf([&] { runner.PreviewReport(nullptr, {}); }), "报表无效，无法预览！");
  // a simple list whose stored stream is no simple list's: refused, nothing shown
  EXPECT_EQ(MessageOf([&] { runner.RunReportByName("简表一", false, "RS", db->Root(), false, false, "", ""); })
                .rfind("报表格式错误", 0),
            0u);
  EXPECT_EQ(runner.PreviewingReport(), nullptr);
  EXPECT_EQ(db->ExprContext(), nullptr) << "the tree's context is put back after a failure";
}

TEST_F(Runner, TitlesAreSetCaseBlindAndLookedUpExactly) {
  const std::vector<std::string> names{"title", "单位", "TITLE", "无值"};
  const std::vector<std::string> values{"一号", "某局", "不用"};
  auto report = runner.LoadReportByName("人员表", false, "RS", db->Root(), &names, &values);
  std::vector<std::string> texts;
  for (TContent* c : report->Contents()) texts.push_back(static_cast<TDynCaptionContent*>(c)->OutputText);
  // both "Title" cells take the first matching name's value
  EXPECT_EQ(texts, (std::vector<std::string>{"一号", "某局", "一号"}));

  std::string seen;
  runner.RegisterPreview(200, [&](TReportRunner& r, TEasyReport& rep, const TPreviewOptions& o) {
    std::string v;
    r.LookupDynTitle("Title", v);
    seen = v + "|";
    r.LookupDynTitle("title", v);
    seen += v + "|" + Eval("单位") + "|" + (o.LockNavigation ? "lock" : "free");
    EXPECT_EQ(r.PreviewingReport(), &rep);
  });
  runner.RunReportByName("人员表", false, "RS", db->Root(), false, true, "Title\r\n单位\n", "甲\r\n乙");
  EXPECT_EQ(seen, "甲||乙|lock");
  EXPECT_EQ(Eval("单位"), "") << "no preview open: the reference reads empty";
}

TEST_F(Runner, ANestedPreviewGivesTheOuterLookupBack) {
  std::vector<std::string> seen;
  runner.RegisterPreview(200, [&](TReportRunner& r, TEasyReport& outer, const TPreviewOptions&) {
    seen.push_back(Eval("单位"));
    // a report opened from inside the preview, with a failing preview of its own
    auto inner = r.LoadReportByName("人员表", false, "RS", db->Root(), nullptr, nullptr);
    static_cast<TDynCaptionContent*>(inner->Contents()[1])->OutputText = "内";
    inner->SetReportType(300);
    r.RegisterPreview(300, [&](TReportRunner& r2, TEasyReport& rep, const TPreviewOptions&) {
      seen.push_back(Eval("单位"));
      EXPECT_EQ(r2.PreviewingReport(), &rep);
      throw Exception("预览失败");
    });
    EXPECT_EQ(MessageOf([&] { r.PreviewReport(inner.get(), {}); }), "预览失败");
    EXPECT_EQ(r.PreviewingReport(), &outer);
    seen.push_back(Eval("单位"));
  });
  runner.RunReportByName("人员表", false, "RS", db->Root(), false, false, "单位", "外");
  EXPECT_EQ(seen, (std::vector<std::string>{"外", "内", "外"}));
  EXPECT_EQ(runner.PreviewingReport(), nullptr);
  EXPECT_FALSE(static_cast<bool>(runner.ExprContext().TextHook));
}

TEST_F(Runner, TheTreesOwnContextComesBack) {
  TExprFixedEnvironment env;
  env.SystemVariables = {{"单位名称", "某局"}};
  TExprContext treeContext;
  treeContext.Environment = &env;
  db->SetExprContext(&treeContext);
  for (bool callersContext : {false, true}) {
    TExprContext mine;
    TReportRunner r(DefaultFileEnv(), callersContext ? &mine : nullptr);
    r.RegisterPreview(200, [&](TReportRunner& rr, TEasyReport&, const TPreviewOptions&) {
      EXPECT_EQ(db->ExprContext(), &rr.ExprContext());
      EXPECT_EQ(Eval("单位"), "值");
      // the runner's own context keeps the tree's environment
      EXPECT_EQ(rr.ExprContext().Environment, callersContext ? nullptr : &env);
    });
    r.RunReportByName("人员表", false, "RS", db->Root(), false, false, "单位", "值");
    EXPECT_EQ(db->ExprContext(), &treeContext);
    EXPECT_FALSE(static_cast<bool>(mine.TextHook));
  }
  db->SetExprContext(nullptr);
}

}  // namespace
