// Generating a submission from the test tree (A01 with A05 > A06 and A07 below it): both
// table formats read back field by field, detail rows once per master row, two nodes of one
// table, field choice, filters, volumes, and failures at every step of the file layer.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <tuple>

#include "archive/removable.h"
#include "base/fileenv.h"
#include "base/killstep.h"
#include "base/pendingwrites.h"
#include "base/scoped_tmpdir.h"
#include "base/tempfile.h"
#include "data/dbtree_test_fixture.h"
#include "exchange/generate.h"
#include "exchange/packagekind.h"
#include "exchange/structure.h"
#include "exchange/workfolder.h"
#include "exchange/subtable.h"

// generate_test_minitable.cpp
bool MiniTableInBatch(TDataSet& table);

namespace {

namespace fs = std::filesystem;
using tree_test::TreeFolder;

using TRow = std::map<std::string, std::string>;
using TRows = std::vector<TRow>;

// Every row of an open dataset as field name -> text, the fields in `skip` left out;
// sorted, so that two tables compare whatever their order.
TRows RowsOf(TDataSet& ds, const std::vector<std::string>& skip = {}) {
  TRows out;
  for (ds.First(); !ds.Eof(); ds.Next()) {
    TRow r;
    for (int i = 0; i < ds.FieldCount(); ++i) {
      TField* f = ds.Fields()[i];
      if (f->FieldKind() != fk::fkData || std::find(skip.begin(), skip.end(), f->FieldName()) != skip.end()) continue;
      r[f->FieldName()] = f->IsNull() ? "<null>" : f->AsString();
    }
    out.push_back(r);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// A scripted user.
class ScriptHost : public TGenerateHost {
 public:
  bool ShowOptions(bool anyFiltered, bool& all, bool& select) override {
    optionsShown = true;
    optionsRangeEnabled = anyFiltered;
    if (!optionsOk) return false;
    all = optionAll;
    select = optionSelect;
    return true;
  }
  bool ChooseFields(TRootDB& db) override { return chooser ? chooser(db) : true; }
  bool Confirm(const std::string& text, const std::string&) override {
    asked.push_back(text);
    return confirm;
  }
  bool Prompt(const std::string& text, const std::string& caption) override {
    asked.push_back(caption + ":" + text);
    return prompts-- > 0;
  }
  void Message(const std::string& text, const std::string&) override { messages.push_back(text); }
  void Status(const std::string& text) override { statuses.push_back(text); }

  bool optionsOk = true, optionAll = true, optionSelect = false, optionsShown = false, optionsRangeEnabled = false;
  bool confirm = true;
  int prompts = 100;
  std::function<bool(TRootDB&)> chooser;
  std::vector<std::string> asked, messages, statuses;
};

class Generate : public TreeFolder {
 protected:
  void ExtraDescriptions() override {
    TreeFolder::ExtraDescriptions();
    // TWO: one table under the root twice.
    std::vector<std::vector<Variant>> md = {
        {"RS", 4, 1, "A07", "A07", "", "A01__A0100", "", ""},
        {"RS", 1, 0, "A01", "A01", "", "", "", "在职___A01__A0107 = ''1''"},
        {"RS", 2, 1, "A05", "A05", "", "A01__A0100", "", ""},
        {"RS", 3, 2, "A06", "A06", "A06__A0100;A06__SEQ;A06__N", "A05__A0100;A05__SEQ", "", ""},
        {"TWO", 1, 0, "A01", "A01", "", "", "", ""},
        {"TWO", 2, 1, "A07", "W1", "", "A01__A0100", "", ""},
        {"TWO", 3, 1, "A07", "W2", "", "A01__A0100", "", ""},
        {"SMALL", 1, 0, "A01", "A01", "", "", "", "在职___A01__A0107 = ''1''"},
        {"SMALL", 2, 1, "A05", "A05", "", "A01__A0100", "", ""},
    };
    tree_test::WriteTable(SysFile("L_MD"), tree_test::MDColumns(), md);
  }

  void SetUp() override {
    TreeFolder::SetUp();
    out = dir + "out/";
    fs::create_directories(out);
    pending = dir + kPendingWritesName;
  }

  TGenerateContext Context() { return {DefaultFileEnv(), *sessions, media, nullptr, pending}; }

  // Generates db into out + name through env (the Paradox sessions too, so that the work
  // folder's lock file goes through it as well); without one through the real file system.
  void Run(TRootDB& db, const std::string& name, bool is30) { Run(db, name, is30, true, false, DefaultFileEnv()); }
  void Run(TRootDB& db, const std::string& name, bool is30, bool allRecords, bool selectFields, TFileEnv& env) {
    auto runSessions = NewPDXSessionList(env);
    TSubmissionGenerator gen(db, {env, *runSessions, media, nullptr, pending});
    gen.PrepareTables(is30);
    TGenerateTarget target;
    target.Is30 = is30;
    target.FileName = out + name;
    gen.RunGenerate(host, target, false, allRecords, selectFields);
  }

  // Extracts the package into a new folder; returns the folder and the member names.
  std::string Extract(const std::string& name, std::vector<std::string>& members, bool& is30) {
    const std::string folder = out + name + ".x/";
    fs::create_directories(folder);
    TUserPackageClass in{DefaultFileEnv()};
    in.OpenPackage(out + name);
    is30 = in.Is30;
    for (const auto& r : in.Records()) members.push_back(r.Name());
    in.SetExtractFolder(folder);
    while (!in.ExtractNextFile()) {
    }
    return folder;
  }

  std::unique_ptr<TDataSet> OpenReceived(const std::string& folder, const std::string& table, bool is30) {
    return OpenSubmissionTable(is30, *sessions, DefaultFileEnv(), ConsoleDialogs(), folder.substr(0, folder.size() - 1),
                               table);
  }

  TRows Source(const std::string& table) {
    auto t = Sup().OpenTable(table, false, "", "");
    t->Open();
    return RowsOf(*t);
  }

  // Work folders left under the private temporary root.
  static int WorkFolders() {
    int n = 0;
    for (const auto& g : fs::directory_iterator(TempRoot()))
      if (g.is_directory() && g.path().filename().string().rfind("KESTOTEMP", 0) == 0)
        for (const auto& e : fs::directory_iterator(g.path())) n += e.is_directory() ? 1 : 0;
    return n;
  }

  ScopedTmpDir tmp{"generate"};
  std::shared_ptr<TPDXSessionList> sessions = NewPDXSessionList(DefaultFileEnv());
  std::shared_ptr<TRemovableMedia> media;
  // The temporary files beside the packages: each must be its owner's alone.
  void ExpectTemporariesPrivate() {
    for (const auto& e : fs::directory_iterator(out)) {
      struct stat st {};
      // (One may be renamed or removed meanwhile.)
      if (TFileEnv::IsTempName(e.path().filename().string()) && ::stat(e.path().c_str(), &st) == 0) {
        EXPECT_EQ(st.st_mode & 077, 0u) << e.path();
      }
    }
  }
  void ExpectNoTemporaries() {
    for (const auto& e : fs::directory_iterator(out))
      EXPECT_FALSE(TFileEnv::IsTempName(e.path().filename().string())) << e.path();
  }

  ScriptHost host;
  std::string out;
  std::string pending;  // the record of files being written, in the program folder
};

TEST_F(Generate, BothFormatsCarryEveryTableFieldByField) {
  for (bool is30 : {false, true}) {
    SCOPED_TRACE(is30 ? "3.0" : "current");
    auto db = OpenTree();
    const std::string name = is30 ? "p30.RPU" : "p.RPU";
    Run(*db, name, is30);
    std::vector<std::string> members;
    bool readIs30 = !is30;
    const std::string folder = Extract(name, members, readIs30);
    EXPECT_EQ(readIs30, is30);
    EXPECT_EQ(members.back(), "DBSTRU.SCP");
    for (const auto& m : members) EXPECT_EQ(m.find('/'), std::string::npos) << m;
    for (const char* table : {"A01", "A05", "A06", "A07"}) {
      SCOPED_TRACE(table);
      const std::string main = std::string(table) + (is30 ? ".DB" : ".mti");
      EXPECT_NE(std::find(members.begin(), members.end(), main), members.end());
      auto t = OpenReceived(folder, table, is30);
      if (!is30) {
        // SAAA numbers the rows in the order they were written, from the engine's first
        // counter value 0.
        std::vector<int> saaa;
        for (t->First(); !t->Eof(); t->Next()) saaa.push_back(t->FieldByName("SAAA")->AsInteger());
        ASSERT_FALSE(saaa.empty());
        for (std::size_t i = 0; i < saaa.size(); ++i) EXPECT_EQ(saaa[i], static_cast<int>(i));
      } else {
        EXPECT_EQ(t->FindField("SAAA"), nullptr);
      }
      EXPECT_EQ(RowsOf(*t, {"SAAA"}), Source(table));
    }
    const TSubmissionStructure s = ReadStructureFile(folder + "DBSTRU.SCP", DefaultFileEnv());
    EXPECT_EQ(s.DBName, "RS");
    EXPECT_EQ(s.Nodes.size(), 4u);
  }
  EXPECT_EQ(WorkFolders(), 0);
  EXPECT_EQ(host.messages, (std::vector<std::string>{"备份完成", "备份完成"}));
}

TEST_F(Generate, DetailRowsTravelOncePerMasterRowThatShowsThemAndTwoNodesWriteOneTable) {
  TRootDB db;
  db.SetDBName("TWO");
  db.Open();
  Run(db, "two.RPU", false);
  std::vector<std::string> members;
  bool is30 = true;
  const std::string folder = Extract("two.RPU", members, is30);
  EXPECT_EQ(std::count(members.begin(), members.end(), "A07.mti"), 1);
  auto t = OpenReceived(folder, "A07", false);
  // Each A07 row twice: once through W1, once through W2.
  TRows twice = Source("A07");
  TRows again = twice;
  twice.insert(twice.end(), again.begin(), again.end());
  std::sort(twice.begin(), twice.end());
  EXPECT_EQ(RowsOf(*t, {"SAAA"}), twice);
}

TEST_F(Generate, FilteredTreeWithAllRecordsCopiesEveryRowAndTheTreeComesBack) {
  auto db = OpenTree("P3");
  TClientDS* root = db->Root();
  root->SetFilter("A01__A0107 = '1'");
  root->SetFiltered(true);
  ASSERT_TRUE(root->Filtered());
  const int shown = root->DataSet()->RecordCount();
  ASSERT_LT(shown, 3);
  Goto(*db, "P3");
  const bool linkedBefore = Node(*db, "A07")->Linked();
  const int tagBefore = root->DataSet()->Fields()[0]->Tag();

  for (bool all : {true, false}) {
    SCOPED_TRACE(all);
    const std::string name = all ? "all.RPU" : "filtered.RPU";
    {
      // Asked: the record range can be chosen, because a node is filtered.
      TSubmissionGenerator gen(*db, Context());
      EXPECT_TRUE(gen.AnyNodeFiltered());
      gen.PrepareTables(false);
      host.optionAll = all;
      TGenerateTarget target;
      target.FileName = out + name;
      gen.RunGenerate(host, target, true, true, false);
      EXPECT_TRUE(host.optionsRangeEnabled);
    }
    std::vector<std::string> members;
    bool is30 = false;
    const std::string folder = Extract(name, members, is30);
    auto a01 = OpenReceived(folder, "A01", false);
    EXPECT_EQ(a01->RecordCount(), all ? 3 : shown);
    // The tree as it was: filter on, the same person current, links and marks unchanged.
    EXPECT_TRUE(root->Filtered());
    EXPECT_EQ(root->DataSet()->RecordCount(), shown);
    EXPECT_EQ(root->DataSet()->FieldByName("A01__A0100")->AsString(), "P3");
    EXPECT_EQ(Node(*db, "A07")->Linked(), linkedBefore);
    EXPECT_EQ(root->DataSet()->Fields()[0]->Tag(), tagBefore);
  }
  // A run that fails after the rows were copied with the filters off: they come back too.
  TFaultFileEnv failing{DefaultFileEnv()};
  failing.SetHook([](int, TFileStep step, const std::string&) { return step == TFileStep::Rename ? 5 : 0; });
  EXPECT_THROW(Run(*db, "failed.RPU", false, true, false, failing), Exception);
  EXPECT_FALSE(fs::exists(out + "failed.RPU"));
  EXPECT_TRUE(root->Filtered());
  EXPECT_EQ(root->DataSet()->RecordCount(), shown);
  EXPECT_EQ(root->DataSet()->FieldByName("A01__A0100")->AsString(), "P3");
}

TEST_F(Generate, UnfilteredTreeCopiesAllRecordsWhateverTheUserChose) {
  auto db = OpenTree();
  TSubmissionGenerator gen(*db, Context());
  EXPECT_FALSE(gen.AnyNodeFiltered());
  gen.PrepareTables(false);
  host.optionAll = false;
  TGenerateTarget target;
  target.FileName = out + "p.RPU";
  gen.RunGenerate(host, target, true, true, false);
  EXPECT_FALSE(host.optionsRangeEnabled);
  std::vector<std::string> members;
  bool is30 = false;
  auto a01 = OpenReceived(Extract("p.RPU", members, is30), "A01", false);
  EXPECT_EQ(a01->RecordCount(), 3);
}

TEST_F(Generate, FieldChoiceForcesTheLinkFieldsAndWritesOnlyTheChosenFields) {
  auto db = OpenTree();
  host.optionSelect = true;
  host.chooser = [&](TRootDB& tree) {
    SelectAllDataFields(*tree.Root());
    // A06: only its text; A01 only the name; A05 and A07 nothing.
    for (const char* alias : {"A01", "A05", "A06", "A07"}) {
      TDataSet* ds = Node(tree, alias)->GetDataSet();
      for (int i = 0; i < ds->FieldCount(); ++i) ds->Fields()[i]->SetTag(0);
    }
    Node(tree, "A01")->GetDataSet()->FieldByName("A01__A0101")->SetTag(1);
    Node(tree, "A06")->GetDataSet()->FieldByName("A06__TEXT")->SetTag(1);
    // A detail with fields under a master without any is refused, naming the master.
    TClientDS* offending = nullptr;
    try {
      CheckFieldSelection(*tree.Root(), &offending);
      ADD_FAILURE() << "accepted";
    } catch (const Exception& e) {
      EXPECT_EQ(std::string(e.what()), "A06的主数据库没有选择任何字段，请选择");
      EXPECT_EQ(offending, Node(tree, "A05"));
    }
    Node(tree, "A05")->GetDataSet()->FieldByName("A05__SCHOOL")->SetTag(1);
    EXPECT_GT(CheckFieldSelection(*tree.Root()), 0);
    return true;
  };
  {
    TSubmissionGenerator gen(*db, Context());
    gen.PrepareTables(false);
    TGenerateTarget target;
    target.FileName = out + "sel.RPU";
    gen.RunGenerate(host, target, true, true, false);
  }
  std::vector<std::string> members;
  bool is30 = false;
  const std::string folder = Extract("sel.RPU", members, is30);
  auto fieldsOf = [&](const char* table) {
    std::vector<std::string> names;
    auto t = OpenReceived(folder, table, false);
    for (int i = 0; i < t->FieldCount(); ++i) names.push_back(t->Fields()[i]->FieldName());
    return names;
  };
  EXPECT_EQ(fieldsOf("A01"), (std::vector<std::string>{"SAAA", "A01__A0100", "A01__A0101"}));
  EXPECT_EQ(fieldsOf("A05"), (std::vector<std::string>{"SAAA", "A05__A0100", "A05__SEQ", "A05__SCHOOL"}));
  EXPECT_EQ(fieldsOf("A06"), (std::vector<std::string>{"SAAA", "A06__A0100", "A06__SEQ", "A06__N", "A06__TEXT"}));
  EXPECT_EQ(fieldsOf("A07"), (std::vector<std::string>{"SAAA"}));
  auto a06 = OpenReceived(folder, "A06", false);
  EXPECT_EQ(a06->RecordCount(), 3);
}

TEST_F(Generate, SharedTableGetsTheFieldsChosenInAnyOfItsNodes) {
  TRootDB db;
  db.SetDBName("TWO");
  db.Open();
  SelectAllDataFields(*db.Root());
  TDataSet* w1 = Node(db, "W1")->GetDataSet();
  TDataSet* w2 = Node(db, "W2")->GetDataSet();
  for (TDataSet* ds : {w1, w2})
    for (int i = 0; i < ds->FieldCount(); ++i) ds->Fields()[i]->SetTag(0);
  w1->FieldByName("A07__SAL")->SetTag(1);
  w2->FieldByName("A07__NOTE")->SetTag(1);
  AlignSharedTableFields(*db.Root());
  for (TDataSet* ds : {w1, w2}) {
    EXPECT_EQ(ds->FieldByName("A07__SAL")->Tag(), 1);
    EXPECT_EQ(ds->FieldByName("A07__NOTE")->Tag(), 1);
    EXPECT_EQ(ds->FieldByName("A07__AMT")->Tag(), 0);
  }
}

TEST_F(Generate, CancelledAndRefusedRunsWriteNothing) {
  auto db = OpenTree();
  DefaultFileEnv().ReplaceFile(out + "old.RPU", "old package");
  struct Case {
    const char* what;
    std::function<void()> script;
    bool askOptions;
    const char* file;
    const char* error;  // nullptr: ends quietly
  } cases[] = {
      {"options cancelled", [&] { host.optionsOk = false; }, true, "old.RPU", "取消操作"},
      {"field choice cancelled",
       [&] {
         host.optionSelect = true;
         host.chooser = [](TRootDB&) { return false; };
       },
       true, "old.RPU", nullptr},
      {"overwrite refused", [&] { host.confirm = false; }, false, "old.RPU", "备份操作被用户取消"},
      {"no file", [] {}, false, "", "请选择备份的文件"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host = ScriptHost();
    c.script();
    TSubmissionGenerator gen(*db, Context());
    gen.PrepareTables(false);
    TGenerateTarget target;
    target.FileName = *c.file ? out + c.file : "";
    if (c.error) {
      try {
        gen.RunGenerate(host, target, c.askOptions, true, false);
        ADD_FAILURE() << "no error";
      } catch (const Exception& e) {
        EXPECT_EQ(std::string(e.what()), c.error);
      }
    } else {
      gen.RunGenerate(host, target, c.askOptions, true, false);
    }
    EXPECT_EQ(DefaultFileEnv().ReadFile(out + "old.RPU"), "old package");
    EXPECT_EQ(WorkFolders(), 0);
    EXPECT_TRUE(host.messages.empty());
  }
  // Without a dialog: an empty file name is refused, nothing is asked.
  host = ScriptHost();
  try {
    GenerateSubmissionEx(*db, Context(), host, false, true, false, "");
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "请选择备份的文件");
  }
  GenerateSubmissionEx(*db, Context(), host, false, true, false, out + "old.RPU");
  EXPECT_TRUE(host.asked.empty());
  EXPECT_TRUE(host.messages.empty());
  EXPECT_NE(DefaultFileEnv().ReadFile(out + "old.RPU"), "old package");
}

TEST(GenerateNames, TableNamesThatCannotBeFileNamesAreRefused) {
  struct Case {
    const char* name;
    bool ok;
  } cases[] = {{"A01", true},           {"人员基本情况表", true},      {"ABCDEFGHIJKLMNOP", true},
               {"ABCDEFGHIJKLMNOPQ", false}, {"人员基本情况表情况", false}, {"", false},
               {"..", false},           {"../A01", false},            {"A/B", false},
               {"A\\B", false},         {"A:B", false},               {"A*", false},
               {"A\tB", false},         {"A..B", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.ok) {
      EXPECT_NO_THROW(CheckSubmissionTableName(c.name));
    } else {
      try {
        CheckSubmissionTableName(c.name);
        ADD_FAILURE() << "accepted";
      } catch (const Exception& e) {
        EXPECT_NE(std::string(e.what()).find(c.name), std::string::npos) << e.what();
      }
    }
  }
}

TEST_F(Generate, VolumesPromptInOrderAndCancelLeavesNothingHalfWritten) {
  auto db = OpenTree();
  const std::string disk = dir + "disk";
  fs::create_directories(disk);
  // Small enough for the package to need several disks.
  auto drive = std::make_shared<TFolderDrive>(disk, 1024);
  media = drive;
  auto run = [&](int prompts) {
    host = ScriptHost();
    host.prompts = prompts;
    TSubmissionGenerator gen(*db, Context());
    gen.PrepareTables(false);
    TGenerateTarget target;
    target.ToVolumes = true;
    target.Drive = disk;
    target.DriveLetter = "A";
    gen.RunGenerate(host, target, false, true, false);
  };
  // Cancel at the second prompt: the first volume is whole, nothing else is there.
  try {
    run(1);
    ADD_FAILURE() << "not cancelled";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "备份到软盘的操作被用户取消。");
  }
  ASSERT_EQ(host.asked.size(), 2u);
  EXPECT_EQ(host.asked[0].rfind("备份提示:备份后字节数为", 0), 0u);
  EXPECT_NE(host.asked[0].find("\r\n请在一空盘上标上 “备份 1#”\r\n放入驱动器 A: 中"), std::string::npos);
  EXPECT_EQ(host.asked[1], "备份提示:请在一空盘上标上 “备份 2#”\r\n在指示灯熄灭后换入驱动器 A: 中");
  std::vector<std::string> files;
  for (const auto& e : fs::directory_iterator(disk)) files.push_back(e.path().filename().string());
  EXPECT_EQ(files, (std::vector<std::string>{"VORL0000.RDU"}));
  EXPECT_EQ(WorkFolders(), 0);

  // The disk now holds a file: refused.
  try {
    run(100);
    ADD_FAILURE() << "accepted";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "磁盘不为空");
  }
  // A drive that is not removable.
  try {
    host = ScriptHost();
    TSubmissionGenerator gen(*db, Context());
    gen.PrepareTables(false);
    TGenerateTarget target;
    target.ToVolumes = true;
    target.Drive = dir + "elsewhere";
    gen.RunGenerate(host, target, false, true, false);
    ADD_FAILURE() << "accepted";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "选择的驱动器不是介质可变换的");
  }
  EXPECT_EQ(WorkFolders(), 0);
}

// A master and one detail: every step of the file layer fails in turn.
std::unique_ptr<TRootDB> OpenSmallTree() {
  auto db = std::make_unique<TRootDB>();
  db->SetDBName("SMALL");
  db->Open();
  return db;
}

// The extension of the file a step of the file layer works on, a temporary file standing
// for the file it is to replace.
std::string ExtensionOf(const std::string& path) {
  std::string name = fs::path(path).filename().string();
  if (TFileEnv::IsTempName(name)) name = name.substr(1, name.rfind(".tmp-") - 1);
  const auto dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot);
}

bool IsWriteStep(TFileStep step) {
  switch (step) {
    case TFileStep::Create:
    case TFileStep::Write:
    case TFileStep::WriteAt:
    case TFileStep::WriteMapped:
    case TFileStep::Truncate:
      return true;
    default:
      return false;
  }
}

// The tables a run writes into its work folder go through the run's file layer like every
// other file of it, so that a failing table write fails the run, in both formats.
TEST_F(Generate, TheTablesOfBothFormatsGoThroughTheRunsFileLayer) {
  struct Case {
    bool is30;
    std::set<std::string> tableFiles;  // the extensions of the tables' files
  };
  auto db = OpenSmallTree();
  // (The tree's tables have neither a key nor a required field: no ".PX", no ".VAL".)
  for (const Case& c : {Case{false, {".mti"}}, Case{true, {".DB", ".MB"}}}) {
    SCOPED_TRACE(c.is30 ? "3.0" : "current");
    auto isTable = [&](const std::string& path) { return c.tableFiles.count(ExtensionOf(path)) > 0; };
    TFaultFileEnv counting{DefaultFileEnv()};
    counting.SetSyncEnabled(false);
    Run(*db, "p.RPU", c.is30, true, false, counting);
    std::set<std::string> written;
    for (const auto& [step, path] : counting.Steps())
      if (isTable(path) && IsWriteStep(step)) written.insert(ExtensionOf(path));
    EXPECT_EQ(written, c.tableFiles);
    TFaultFileEnv failing{DefaultFileEnv()};
    failing.SetSyncEnabled(false);
    failing.SetHook([&](int, TFileStep step, const std::string& path) { return isTable(path) && IsWriteStep(step) ? 5 : 0; });
    EXPECT_THROW(Run(*db, "failed.RPU", c.is30, true, false, failing), std::exception);
    EXPECT_FALSE(fs::exists(out + "failed.RPU"));
    EXPECT_EQ(WorkFolders(), 0);
  }
}

// Each MiniTable table takes all the rows of a run in one batch of the engine: one change
// lock per table instead of one per row.
TEST_F(Generate, EachTableOfTheCurrentFormatTakesItsRowsInOneBatch) {
  struct BatchHost : ScriptHost {
    TSubmissionGenerator* gen = nullptr;
    std::map<std::string, bool> inBatch;  // table -> in a batch whenever seen open
    bool Visible() override { return true; }
    void ProcessMessages() override {
      for (const std::string& name : gen->TableList()) {
        TDataSet* t = gen->Table(name);
        if (!t || !t->Active()) continue;
        const bool batched = MiniTableInBatch(*t);
        inBatch[name] = inBatch.count(name) ? inBatch[name] && batched : batched;
      }
    }
  };
  auto db = OpenTree();
  TSubmissionGenerator gen(*db, Context());
  gen.PrepareTables(false);
  BatchHost batchHost;
  batchHost.gen = &gen;
  TGenerateTarget target;
  target.FileName = out + "batched.RPU";
  target.Silent = true;
  gen.RunGenerate(batchHost, target, false, true, false);
  EXPECT_EQ(batchHost.inBatch, (std::map<std::string, bool>{{"A01", true}, {"A05", true}, {"A06", true}, {"A07", true}}));
}

// The name of a case of the fault tables: the format, then the first step.
std::string FormatAndFirstStep(const ::testing::TestParamInfo<std::tuple<bool, int>>& info) {
  return std::string(std::get<0>(info.param) ? "Format30" : "Current") + "_" + std::to_string(std::get<1>(info.param));
}

// Fails each step of the file layer from `first` on, every `stride`th, in turn.
class GenerateFaults : public Generate {
 protected:
  void FailSteps(bool is30, int first, int stride);
};

void GenerateFaults::FailSteps(bool is30, int first, int stride) {
  // (Filters coming back after a failed run are tested with the filtered tree above; this
  // tree is unfiltered, so that every step fits the time of a test.)
  auto db = OpenSmallTree();
  TClientDS* root = db->Root();
  Goto(*db, "P3");
  TClientDS* detail = Node(*db, "A05");
  detail->SetLinked(false);
  DefaultFileEnv().ReplaceFile(out + "p.RPU", "old package");

  TFaultFileEnv counting{DefaultFileEnv()};
  counting.SetSyncEnabled(false);
  Run(*db, "count.RPU", is30, true, false, counting);
  const int steps = counting.StepCount();
  ASSERT_GT(steps, 5);
  TUserPackageClass whole{DefaultFileEnv()};
  whole.OpenPackage(out + "count.RPU");
  const int members = whole.GetFileCount();
  int failed = 0;
  for (int i = first; i < steps; i += stride) {
    SCOPED_TRACE(std::to_string(i) + " " + FileStepName(counting.Steps()[static_cast<std::size_t>(i)].first));
    TFaultFileEnv env{DefaultFileEnv()};
    env.SetSyncEnabled(false);
    env.SetHook(TFaultFileEnv::FailAt(i));
    host = ScriptHost();
    try {
      Run(*db, "p.RPU", is30, true, false, env);
    } catch (const Exception&) {
      ++failed;
      // The old file, or (a step after the new one was put in place failed) the whole new
      // package; never a part of one.
      if (DefaultFileEnv().ReadFile(out + "p.RPU") != "old package") {
        TUserPackageClass in{DefaultFileEnv()};
        in.OpenPackage(out + "p.RPU");
        EXPECT_EQ(in.GetFileCount(), members);
        EXPECT_EQ(in.Records().back().Name(), "DBSTRU.SCP");
      }
      EXPECT_TRUE(host.messages.empty());
    }
    EXPECT_EQ(WorkFolders(), 0);
    EXPECT_FALSE(detail->Linked());
    EXPECT_EQ(root->DataSet()->FieldByName("A01__A0100")->AsString(), "P3");
    // Only temporary files of the package may be left beside it by nothing.
    for (const auto& e : fs::directory_iterator(out))
      EXPECT_FALSE(TFileEnv::IsTempName(e.path().filename().string())) << e.path();
    DefaultFileEnv().ReplaceFile(out + "p.RPU", "old package");
  }
  EXPECT_GT(failed, 0);
}

// One table of cases over both formats (MiniTable, and Paradox for the 3.0 format); in
// each, six tests share the steps (the tables' own file steps among them), so that each
// keeps to the time of a test under the sanitizers.
class GenerateFaultSteps : public GenerateFaults, public ::testing::WithParamInterface<std::tuple<bool, int>> {};
TEST_P(GenerateFaultSteps, AFailureLeavesNoPackageNoWorkFolderAndTheTreeAsItWas) {
  FailSteps(std::get<0>(GetParam()), std::get<1>(GetParam()), 6);
}
INSTANTIATE_TEST_SUITE_P(EverySixthFrom, GenerateFaultSteps,
                         ::testing::Combine(::testing::Bool(), ::testing::Range(0, 6)), FormatAndFirstStep);

// Kills at every eighth step, shared by three tests for the time of each, in both formats.
class GenerateKills : public Generate, public ::testing::WithParamInterface<std::tuple<bool, int>> {};
TEST_P(GenerateKills, AKilledRunLeavesTheOldPackageAndItsWorkFolderGoesAtTheNextStart) {
  const bool is30 = std::get<0>(GetParam());
  auto db = OpenSmallTree();
  DefaultFileEnv().ReplaceFile(out + "p.RPU", "old package");
  TFaultFileEnv counting{DefaultFileEnv()};
  counting.SetSyncEnabled(false);
  Run(*db, "count.RPU", is30, true, false, counting);
  const int steps = counting.StepCount();
  for (int i = std::get<1>(GetParam()); i < steps; i += 24) {
    SCOPED_TRACE(i);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      TFaultFileEnv env{DefaultFileEnv()};
      env.SetSyncEnabled(false);
      env.SetHook([i](int index, TFileStep, const std::string&) {
        if (index == i) ::raise(SIGKILL);
        return 0;
      });
      try {
        Run(*db, "p.RPU", is30, true, false, env);
      } catch (...) {
        // The child only has to die at its step; a run that ends otherwise is judged by
        // what the parent finds.
      }
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    // The old package or a whole new one; the dead run's work folder is found stale, and
    // its package's temporary file, its owner's alone, goes at the next start.
    const std::string bytes = DefaultFileEnv().ReadFile(out + "p.RPU");
    if (bytes != "old package") {
      TUserPackageClass in{DefaultFileEnv()};
      in.OpenPackage(out + "p.RPU");
      EXPECT_EQ(in.Records().back().Name(), "DBSTRU.SCP");
    }
    ExpectTemporariesPrivate();
    RemovePendingWrites(DefaultFileEnv(), pending);
    EXPECT_EQ(RemoveStaleWorkFolders(DefaultFileEnv()), 1);
    EXPECT_EQ(WorkFolders(), 0);
    ExpectNoTemporaries();
    EXPECT_FALSE(fs::exists(pending));
    DefaultFileEnv().ReplaceFile(out + "p.RPU", "old package");
  }
}

// Runs killed at random moments, in both formats: while the run lives, a temporary file
// beside the package is its owner's alone; after the next start none is left. A package
// killed half-way is left by the next write of that file as well.
TEST_F(Generate, AKillAtARandomMomentLeavesNoTemporaryFileAfterTheNextStart) {
  auto db = OpenSmallTree();
  std::mt19937 rng(20261216);
  for (const bool is30 : {false, true}) {
    SCOPED_TRACE(is30 ? "3.0" : "current");
    const auto start = std::chrono::steady_clock::now();
    Run(*db, "count.RPU", is30, true, false, DefaultFileEnv());
    const auto runTime = std::chrono::steady_clock::now() - start;
    for (int k = 0; k < 10; ++k) {
      DefaultFileEnv().ReplaceFile(out + "p.RPU", "old package");
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        try {
          Run(*db, "p.RPU", is30, true, false, DefaultFileEnv());
        } catch (...) {
          // Only the kill is of interest.
        }
        ::_exit(0);
      }
      const auto until = std::chrono::steady_clock::now() + runTime * (std::uniform_int_distribution<int>(0, 100)(rng)) / 100;
      do {
        ExpectTemporariesPrivate();
      } while (std::chrono::steady_clock::now() < until);
      ::kill(child, SIGKILL);
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      ExpectTemporariesPrivate();
      if (k % 2 == 1) {
        Run(*db, "p.RPU", is30, true, false, DefaultFileEnv());  // the next write of the file
        ExpectNoTemporaries();
      }
      RemovePendingWrites(DefaultFileEnv(), pending);  // the next start
      RemoveStaleWorkFolders(DefaultFileEnv());
      ExpectNoTemporaries();
      EXPECT_FALSE(fs::exists(pending));
      EXPECT_EQ(WorkFolders(), 0);
    }
  }
}

// Runs killed at the moments the package's temporary file is there, in both formats: at
// its first and its last write, at its sync and at its rename into place. The kill leaves
// the old package and the temporary file beside it, its owner's alone; the next start
// removes the file.
TEST_F(Generate, AKillWhileThePackageIsWrittenLeavesItsTemporaryFileForTheNextStart) {
  auto db = OpenSmallTree();
  const std::string package = out + "p.RPU";
  auto temporaries = [&] {
    std::vector<fs::path> found;
    for (const auto& e : fs::directory_iterator(out))
      if (TFileEnv::IsTempName(e.path().filename().string())) found.push_back(e.path());
    return found;
  };
  for (const bool is30 : {false, true}) {
    SCOPED_TRACE(is30 ? "3.0" : "current");
    DefaultFileEnv().ReplaceFile(package, "old package");
    TFaultFileEnv counting{DefaultFileEnv()};
    counting.SetSyncEnabled(false);
    Run(*db, "p.RPU", is30, true, false, counting);
    const auto steps = counting.Steps();
    // The steps on the package's temporary file, and the one putting it in place.
    std::vector<int> writes, syncs, renames;
    for (int i = 0; i < static_cast<int>(steps.size()); ++i) {
      const auto& [step, path] = steps[static_cast<std::size_t>(i)];
      const fs::path at(path);
      const bool temporary = at.parent_path() == fs::path(package).parent_path() &&
                             TFileEnv::IsTempName(at.filename().string());
      if (temporary && step == TFileStep::Write) writes.push_back(i);
      if (temporary && step == TFileStep::Sync) syncs.push_back(i);
      if (step == TFileStep::Rename && path == package) renames.push_back(i);
    }
    ASSERT_FALSE(writes.empty());
    ASSERT_EQ(syncs.size(), 1u);
    ASSERT_EQ(renames.size(), 1u);
    const std::pair<const char*, int> moments[] = {
        {"first write", writes.front()}, {"last write", writes.back()}, {"sync", syncs[0]}, {"rename", renames[0]}};
    for (const auto& [moment, k] : moments) {
      SCOPED_TRACE(moment);
      DefaultFileEnv().ReplaceFile(package, "old package");
      TFaultFileEnv env{DefaultFileEnv()};
      env.SetSyncEnabled(false);
      ASSERT_TRUE(RunKilledAtStep(env, k, [&] { Run(*db, "p.RPU", is30, true, false, env); }));
      EXPECT_EQ(DefaultFileEnv().ReadFile(package), "old package");
      const auto left = temporaries();
      ASSERT_EQ(left.size(), 1u);
      struct stat st {};
      ASSERT_EQ(::stat(left[0].c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0600u) << left[0];
      EXPECT_TRUE(fs::exists(pending));
      RemovePendingWrites(DefaultFileEnv(), pending);  // the next start
      RemoveStaleWorkFolders(DefaultFileEnv());
      EXPECT_TRUE(temporaries().empty());
      EXPECT_FALSE(fs::exists(pending));
      EXPECT_EQ(WorkFolders(), 0);
      EXPECT_EQ(DefaultFileEnv().ReadFile(package), "old package");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryTwentyFourthFrom, GenerateKills,
                         ::testing::Combine(::testing::Bool(), ::testing::Values(0, 8, 16)), FormatAndFirstStep);

}  // namespace
