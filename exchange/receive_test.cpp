// Receiving packages into the tree fixture's personnel database: packages of MiniTable or
// Paradox tables made here (the tables, "DBSTRU.SCP" and the package as a generation
// writes them), hostile packages, damaged copies, and a receive killed part way.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <random>
#include <regex>

#include "base/stream.h"
#include "base/textcodec.h"
#include "data/dbtree_test_fixture.h"
#include "exchange/packagekind.h"
#include "exchange/receive.h"
#include "exchange/restore.h"
#include "exchange/receive_test_util.h"
#include "exchange/structure.h"
#include "archive/removable.h"
#include "exchange/subtable.h"

namespace {

namespace fs = std::filesystem;
using tree_test::TreeFolder;

struct Col {
  const char* name;
  TFieldType type;
  int size = 0;
};

struct TableSpec {
  std::string name;
  std::vector<Col> cols;
  std::vector<std::vector<Variant>> rows;
};

const std::vector<Col> kA01 = {{"A01__A0100", ftString, 10}, {"A01__A0101", ftString, 20}, {"A01__AGE", ftInteger},
                               {"A01__A0130", ftString, 10}, {"A01__MEMO", ftMemo}};
const std::vector<Col> kA05 = {{"A05__A0100", ftString, 10}, {"A05__SEQ", ftInteger}, {"A05__SCHOOL", ftString, 40}};

// The table of spec in folder, as a generation writes it in either format.
void MakeTable(const std::string& folder, const TableSpec& spec, bool is30, TPDXSessionList& sessions) {
  std::unique_ptr<TSubmissionTable> t = NewSubmissionTable(is30, sessions, DefaultFileEnv(), ConsoleDialogs());
  t->ClearDefs();
  for (const Col& c : spec.cols) t->DataSet().FieldDefs().Add(c.name, c.type, c.type == ftMemo ? 1 : c.size);
  t->FinishDefs();
  t->Create(folder, spec.name);
  TDataSet& ds = t->DataSet();
  ds.Open();
  for (const auto& row : spec.rows) {
    ds.Append();
    for (std::size_t i = 0; i < row.size(); ++i) ds.FieldByName(spec.cols[i].name)->SetValue(row[i]);
    ds.Post();
  }
  ds.Close();
}

// The field pairs of a node over the columns, as a generation lists them (name and label).
std::vector<TStructureField> Listed(const std::vector<Col>& cols) {
  std::vector<TStructureField> out;
  for (const Col& c : cols) out.push_back({c.name, c.name});
  return out;
}

// The usual structure: A01 with A05 under it.
TSubmissionStructure Structure(const std::string& a01 = "A01", const std::string& a05 = "A05",
                               const std::string& master = "A01") {
  TSubmissionStructure s;
  s.DBName = "RS";
  s.Nodes.push_back({"", a01, "A01", Listed(kA01)});
  s.Nodes[0].Fields[1].Label = "姓名";
  s.Nodes.push_back({master, a05, "A05", Listed(kA05)});
  return s;
}

// A package of the tables and the structure bytes (which may be cut or changed); damage
// may change the table files in their folder before they are packed.
void MakePackage(const std::string& file, bool is30, const std::vector<TableSpec>& tables, const std::string& structure,
                 TPDXSessionList& sessions, const std::function<void(const std::string&)>& damage = {}) {
  const std::string folder = file + ".d";
  fs::remove_all(folder);
  fs::create_directories(folder);
  for (const auto& t : tables) MakeTable(folder, t, is30, sessions);
  if (damage) damage(folder);
  if (!structure.empty()) DefaultFileEnv().ReplaceFile(folder + "/" + kStructureFileName, structure);
  TUserPackageClass package{DefaultFileEnv()};
  package.Is30 = is30;
  package.CreatePackage(file, {folder + "/*.*"});
  while (!package.PackNextFile()) {
  }
  fs::remove_all(folder);
}

std::string StructureBytes(const TSubmissionStructure& s) {
  TMemoryStream out;
  WriteStructure(out, s);
  return out.Bytes();
}

enum class Damage { Flipped, Cut, Overwritten };

class Receive : public TreeFolder {
 protected:
  void SetUp() override {
    TreeFolder::SetUp();
    tmp = dir + "tmp";
    fs::create_directories(tmp);
    oldTmp = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
    setenv("TMPDIR", tmp.c_str(), 1);
    db = OpenTree();
  }
  void TearDown() override {
    db.reset();
    if (oldTmp.empty())
      unsetenv("TMPDIR");
    else
      setenv("TMPDIR", oldTmp.c_str(), 1);
    TreeFolder::TearDown();
  }

  std::vector<TableSpec> Tables() const {
    return {{"A01", kA01, {{"P1", "张三丰", 41, "U1", "新备注"}, {"P9", "新人", 30, "U2", Variant::Null()}}},
            {"A05", kA05, {{"P1", 1, "北京大学（本部）"}, {"P9", 1, "南开大学"}}}};
  }

  std::string Package(bool is30 = false, const std::string& structure = "") {
    const std::string file = dir + "person.RPU";
    MakePackage(file, is30, Tables(), structure.empty() ? StructureBytes(Structure()) : structure, sessions);
    return file;
  }

  TReceiveContext Ctx() { return TReceiveContext{fileEnv, sessions, nullptr, {}}; }

  void ReceiveFile(const std::string& file, std::uint8_t type = 1) {
    TReceiveContext ctx = Ctx();
    ReceiveSubmission(*db, file, false, false, type, ctx, ui);
  }

  // The work folders left under the private temporary root.
  int WorkFolders() const {
    int n = 0;
    for (const auto& e : fs::recursive_directory_iterator(tmp))
      if (e.is_directory() && e.path().filename().string().rfind("MOV", 0) == 0) ++n;
    return n;
  }

  std::map<std::string, std::string> UserTables() { return sample_bytes(dir + "LCLUser"); }
  static std::map<std::string, std::string> sample_bytes(const std::string& folder) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::directory_iterator(folder))
      if (e.is_regular_file()) out[e.path().filename().string()] = DefaultFileEnv().ReadFile(e.path().string());
    return out;
  }

  std::vector<std::string> Rows(const char* table, const std::vector<const char*>& cols) {
    return receive_test::SortedRows(Sup(), table, cols);
  }

  void ReceiveDamagedCopies(Damage kind, int part, int copies);
  void KillRuns(unsigned seed, int runs);

  std::string tmp, oldTmp;
  std::unique_ptr<TRootDB> db;
  std::shared_ptr<TPDXSessionList> sessionsHolder = NewPDXSessionList(DefaultFileEnv());
  TPDXSessionList& sessions = *sessionsHolder;
  TReceiveUI ui;
};

TEST_F(Receive, BothFormatsAreReceivedByTheEngineTheirHeaderNames) {
  for (bool is30 : {false, true}) {
    SCOPED_TRACE(is30);
    const std::string file = Package(is30);
    std::vector<std::string> structureSeen;
    ReceiveFile(file);
    EXPECT_EQ(Rows("A01", {"A01__A0100", "A01__A0101", "A01__AGE", "A01__MEMO"}),
              (std::vector<std::string>{"P1|张三丰|41|新备注|", "P2|李四|30|-|", "P3|王五|50|-|", "P9|新人|30|-|"}));
    EXPECT_EQ(Rows("A05", {"A05__A0100", "A05__SEQ", "A05__SCHOOL"}),
              (std::vector<std::string>{"P1|1|北京大学（本部）|", "P1|2|清华大学|", "P9|1|南开大学|"}));
    EXPECT_EQ(WorkFolders(), 0);
    // The committed files hold it.
    EXPECT_EQ(dict_test::FileRows(UserFile("A01"), {"A01__A0100"}).size(), 4u);
  }
}

TEST_F(Receive, TheReceivedTreeIsReadOnlyAndLabelledFromTheStructure) {
  const std::string file = Package(false);
  TReceiveContext ctx = Ctx();
  TRootDBImportParams params;
  std::vector<std::string> seen;
  params.OnStructureRead = [&](TRootDBImportParams& p) {
    TClientDS* root = p.TempRoot;
    seen.push_back(root->AliasName() + ":" + root->DataSet()->FieldByName("A01__A0101")->DisplayLabel());
    seen.push_back(std::to_string(root->GetChildCount()) + root->GetChild(0)->AliasName());
    EXPECT_FALSE(root->DataSet()->CanModify());
    EXPECT_EQ(fs::status(p.WorkFolder).permissions() & fs::perms::all, fs::perms::owner_all);
  };
  TReceiveSource source;
  source.FileName = file;
  ImportPackage(*db, params, source, ctx, ui);
  EXPECT_EQ(seen, (std::vector<std::string>{"A01:姓名", "1A05"}));
}

TEST_F(Receive, HostilePackagesAreRefusedBeforeAnythingChanges) {
  const std::string file = dir + "bad.RPU";
  struct Case {
    const char* what;
    std::function<void()> make;
    const char* message;  // the start of the message
  } cases[] = {
      {"plain package",
       [&] {
         const std::string folder = dir + "plain";
         fs::create_directories(folder);
         DefaultFileEnv().ReplaceFile(folder + "/A01.mti", "x");
         struct TPlain : TPackageClass {
           TPlain() : TPackageClass(DefaultFileEnv()) {}
           bool CheckVersion(std::uint16_t) override { return true; }
         } plain;
         plain.CreatePackage(file, {folder + "/*.*"});
         while (!plain.PackNextFile()) {
         }
       },
       "压缩包版本标志错误"},
      {"a path", [&] { MakePackage(file, false, Tables(), StructureBytes(Structure("../A01")), sessions); },
       "报送文件的数据结构错误：数据表名称“../A01”不是有效的文件名"},
      {"an absolute path", [&] { MakePackage(file, false, Tables(), StructureBytes(Structure("/etc/A01")), sessions); },
       "报送文件的数据结构错误：数据表名称“/etc/A01”不是有效的文件名"},
      {"a table not packed", [&] { MakePackage(file, false, Tables(), StructureBytes(Structure("A01", "A99")), sessions); },
       "报送文件的数据结构错误：报送文件中没有数据表“A99”"},
      {"an unknown master",
       [&] { MakePackage(file, false, Tables(), StructureBytes(Structure("A01", "A05", "X")), sessions); },
       "报送文件的数据结构错误：数据库“A05”的主数据库“X”不在它之前"},
      {"a cut structure",
       [&] {
         const std::string s = StructureBytes(Structure());
         MakePackage(file, false, Tables(), s.substr(0, s.size() - 7), sessions);
       },
       "报送文件的数据结构错误：数据结构文件DBSTRU.SCP不完整"},
      {"no structure", [&] { MakePackage(file, false, Tables(), "", sessions); }, receive_text::NoStructure},
      {"more nodes than a tree has",
       [&] {
         // Refused on the count alone: the file holds none of the records.
         TMemoryStream out;
         WriteStreamString(out, "RS");
         out.WriteI32(TTempRootDB::kMaxNodes + 1);
         MakePackage(file, false, Tables(), out.Bytes(), sessions);
       },
       "报送文件的数据结构错误：数据结构文件中的数据库过多（256个，最多255个）"},
      {"a chain of details too deep",
       [&] {
         TSubmissionStructure s = Structure();
         for (int i = 0; i < TTempRootDB::kMaxDepth + 5; ++i)
           s.Nodes.push_back({s.Nodes.back().AliasName, "A05", "D" + std::to_string(i), Listed(kA05)});
         MakePackage(file, false, Tables(), StructureBytes(s), sessions);
       },
       "报送文件的数据结构错误：主从关系的层次过多"},
      {"an alias twice in the tree",
       [&] {
         TSubmissionStructure s = Structure();
         s.Nodes.push_back(s.Nodes.back());
         MakePackage(file, false, Tables(), StructureBytes(s), sessions);
       },
       "报送文件的数据结构错误：数据库名称“A05”重复"},
      {"header word 0 over 3.0 members",
       [&] {
         MakePackage(file, true, Tables(), StructureBytes(Structure()), sessions);
         std::string bytes = DefaultFileEnv().ReadFile(file);
         bytes[0] = bytes[1] = 0;
         DefaultFileEnv().ReplaceFile(file, bytes);
       },
       "压缩包版本标志错误"},
      {"a damaged member",
       [&] {
         MakePackage(file, false, Tables(), StructureBytes(Structure()), sessions);
         std::string bytes = DefaultFileEnv().ReadFile(file);
         // The last member's coded bytes.
         for (std::size_t i = bytes.size() - 30; i < bytes.size(); ++i) bytes[i] = static_cast<char>(bytes[i] ^ 0x5A);
         DefaultFileEnv().ReplaceFile(file, bytes);
       },
       ""},
  };
  const auto before = UserTables();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.make();
    try {
      ReceiveFile(file);
      ADD_FAILURE() << "received";
    } catch (const std::exception& e) {
      EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
      EXPECT_FALSE(std::string(e.what()).empty());
    }
    EXPECT_EQ(UserTables(), before);
    EXPECT_EQ(WorkFolders(), 0);
    EXPECT_EQ(Sup().TransactionDepth(), 0);
  }
}

// Whether the text reads as a sentence of English words (two words of letters in a row),
// as the engines' messages do.
bool HasEnglishWords(const std::string& text) {
  static const std::regex words("[A-Za-z]{2,}[ ,:;]+[A-Za-z]{2,}");
  return std::regex_search(text, words);
}

// A received table that is damaged is refused by name, in Chinese, whatever part of its
// family is hit and whichever engine reads it; a damaged file is never said to be in use.
// What the receive's own checks find is said in Chinese; the engine's words, and the work
// folder they name, go to the operation log and not into the message.
TEST_F(Receive, DamagedReceivedTablesAreNamedInChinese) {
  auto patch = [](const std::string& file, const std::function<void(std::string&)>& change) {
    return [file, change](const std::string& folder) {
      std::string bytes = DefaultFileEnv().ReadFile(folder + "/" + file);
      change(bytes);
      DefaultFileEnv().ReplaceFile(folder + "/" + file, bytes);
    };
  };
  // The block of column i in a MiniTable structure file (after the header and "SAAA").
  auto field = [](int i) { return static_cast<std::size_t>(520 * (2 + i)); };
  // The first byte of a Paradox header's stored field name.
  auto pdxName = [](const std::string& b, const char* name) {
    const std::size_t at = b.find(std::string(name) + '\0');
    EXPECT_NE(at, std::string::npos) << name;
    return at;
  };
  // The trail byte of the first character of a stored text made invalid: a flipped byte
  // that leaves bytes no GBK text has.
  auto spoilText = [](const char* text) {
    return [text](std::string& b) {
      const std::size_t at = b.find(gbk::Encode(text));
      ASSERT_NE(at, std::string::npos) << text;
      b[at + 1] = '\xFF';
    };
  };
  const std::string refused = "报送文件中的数据表“A01”（人员）已损坏，本次接收没有改动任何数据";
  const std::string logged = refused + "。损坏的详情已记入操作日志。";
  struct Case {
    bool is30;
    const char* what;
    std::function<void(const std::string&)> damage;
    std::string message;  // the whole message
    std::string log;      // in the log entry (with the work folder) when not empty
  } cases[] = {
      // A name still plain after the damage is caught by the structure file's list.
      {false, "a field name changed into another name",
       patch("A01.mti", [&](std::string& b) { b[field(1) + 1 + 6] = 'O'; }),
       refused + "：字段“A01__AO101”不在数据结构文件中", ""},
      {false, "a control character in a field name",
       patch("A01.mti", [&](std::string& b) { b[field(1) + 1 + 3] = '\x01'; }), logged, "The table may be corrupted"},
      // Read as no type at all, the column came in empty.
      {false, "a type letter changed", patch("A01.mti", [&](std::string& b) { b[field(3) + 65] = 's'; }), logged,
       "The table may be corrupted"},
      {false, "a field offset moved",
       patch("A01.mti", [&](std::string& b) { le::PutI32(b.data() + field(2) + 324, le::I32(b.data() + field(2) + 324) + 4); }),
       logged, "The table may be corrupted"},
      {false, "a string size grown into the next field",
       patch("A01.mti", [&](std::string& b) { le::PutI32(b.data() + field(1) + 320, 30); }), logged,
       "The table may be corrupted"},
      {false, "the index count above the limit", patch("A01.mti", [](std::string& b) { le::PutI32(b.data() + 324, 27); }),
       logged, "The table may be corrupted"},
      // Ten slots, the first two live: the cut goes into the second record.
      {false, "the record file cut", patch("A01.mtd", [](std::string& b) { b.resize(b.size() / 10 + 7); }), logged,
       "The table may be corrupted"},
      {false, "an index file cut", patch("A01.ma1", [](std::string& b) { b.resize(4096); }), logged,
       "The table may be corrupted"},
      {false, "a blob chain damaged", patch("A01.blb", [](std::string& b) { le::PutI32(b.data() + 512 + 8, 5000); }),
       logged, "Internal error in blob access"},
      {false, "a name that is no GBK text", patch("A01.mtd", spoilText("张三丰")),
       refused + "：第1条记录的字段“A01__A0101”中有不是GBK编码的文字", ""},
      {false, "a memo that is no GBK text", patch("A01.blb", spoilText("新备注")),
       refused + "：第1条记录的字段“A01__MEMO”中有不是GBK编码的文字", ""},
      {true, "a field name changed into another name",
       patch("A01.DB", [&](std::string& b) { b[pdxName(b, "A01__A0101") + 6] = 'O'; }),
       refused + "：字段“A01__AO101”不在数据结构文件中", ""},
      {true, "an unknown file version", patch("A01.DB", [](std::string& b) { b[0x39] = 3; }), logged, "File Version"},
      // The first letter of the language driver's name in the header.
      {true, "an unknown language driver", patch("A01.DB", [](std::string& b) { b[88 + le::U16(b.data() + 0x6E)] = 'Q'; }),
       logged, "Language driver not found"},
      {true, "the record count above the blocks", patch("A01.DB", [](std::string& b) { le::PutI32(b.data() + 6, 1000); }),
       logged, "A01"},
      {true, "the data file cut", patch("A01.DB", [](std::string& b) { b.resize(b.size() - 100); }), logged, "A01"},
      {true, "a blob damaged",
       patch("A01.MB", [](std::string& b) {
         for (std::size_t i = 4096; i < b.size(); ++i) b[i] = static_cast<char>(b[i] ^ 0x5A);
       }),
       logged, "Blob corrupt"},
      {true, "a name that is no GBK text", patch("A01.DB", spoilText("张三丰")),
       refused + "：第1条记录的字段“A01__A0101”中有不是GBK编码的文字", ""},
      {true, "a memo that is no GBK text", patch("A01.MB", spoilText("新备注")),
       refused + "：第1条记录的字段“A01__MEMO”中有不是GBK编码的文字", ""},
  };
  const auto before = UserTables();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.is30 ? "3.0: " : "current: ") + c.what);
    const std::string file = dir + "damaged.RPU";
    MakePackage(file, c.is30, Tables(), StructureBytes(Structure()), sessions, c.damage);
    const std::size_t logBefore = dict_test::FileRows(SysFile("L_Log"), {"LogContent"}).size();
    try {
      ReceiveFile(file);
      ADD_FAILURE() << "received";
    } catch (const std::exception& e) {
      const std::string text = e.what();
      EXPECT_EQ(text, c.message);
      EXPECT_FALSE(HasEnglishWords(text)) << text;
      EXPECT_EQ(text.find("KESTOTEMP"), std::string::npos) << text;
    }
    // Every refusal is logged with what was found, the engine's words as they are (with
    // the work folder when they name it).
    const auto log = dict_test::FileRows(SysFile("L_Log"), {"LogEvent", "LogContent"});
    ASSERT_EQ(log.size(), logBefore + 1);
    const std::string& entry = log.back();
    EXPECT_EQ(entry.rfind("BB|接收报送时发现报送文件中的数据表“A01”已损坏：", 0), 0u) << entry;
    if (!c.log.empty()) {
      EXPECT_NE(entry.find(c.log), std::string::npos) << entry;
    }
    if (c.log == "The table may be corrupted") {
      EXPECT_NE(entry.find("KESTOTEMP"), std::string::npos) << entry;
    }
    EXPECT_EQ(entry.find("exclusive"), std::string::npos) << entry;
    EXPECT_EQ(entry.find("in use"), std::string::npos) << entry;
    EXPECT_EQ(UserTables(), before);
    EXPECT_EQ(WorkFolders(), 0);
  }
}

TEST_F(Receive, AMissingFileStartsNothing) {
  try {
    ReceiveFile(dir + "none.RPU");
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(std::string(e.what()), "文件“" + dir + "none.RPU”不存在！");
  }
  EXPECT_EQ(WorkFolders(), 0);
}

// Damaged copies of a real package, received inside a transaction that is rolled back:
// each is refused with a Chinese message or received whole, and never leaves a work folder.
// The 2,000 copies are split into twenty tests of 100, each short under the sanitizers.
void Receive::ReceiveDamagedCopies(Damage kind, int part, int copies) {
  Receive& t = *this;
  const std::string good = DefaultFileEnv().ReadFile(t.Package(false));
  const std::string file = t.dir + "damaged.RPU";
  const auto before = t.UserTables();
  std::mt19937 rng(20261215 + 16 * static_cast<unsigned>(kind) + static_cast<unsigned>(part));
  int refused = 0;
  for (int k = 0; k < copies; ++k) {
    std::string bytes = good;
    switch (kind) {
      case Damage::Flipped:
        for (int n = 1 + static_cast<int>(rng() % 4); n > 0; --n)
          bytes[rng() % bytes.size()] ^= static_cast<char>(1 + rng() % 255);
        break;
      case Damage::Cut:
        bytes.resize(rng() % bytes.size());
        break;
      case Damage::Overwritten:
        for (std::size_t at = rng() % bytes.size(), n = 1 + rng() % 64; n > 0 && at < bytes.size(); --n, ++at)
          bytes[at] = static_cast<char>(rng());
        break;
    }
    t.fileEnv.ReplaceFile(file, bytes);
    t.Sup().StartTransaction();
    try {
      TReceiveContext ctx = t.Ctx();
      ReceiveSubmissionFile(file, *t.db, false, false, 1, ctx, t.ui);
    } catch (const std::exception& e) {
      ++refused;
      // Said in Chinese, without the engines' words or the run's work folder.
      const std::string text = e.what();
      EXPECT_FALSE(text.empty());
      EXPECT_FALSE(HasEnglishWords(text)) << text;
      EXPECT_EQ(text.find("KESTOTEMP"), std::string::npos) << text;
    }
    t.Sup().Rollback();
    ASSERT_EQ(t.WorkFolders(), 0) << k;
  }
  EXPECT_GT(refused, copies / 3);
  EXPECT_EQ(t.UserTables(), before);
}

// Part p of twenty: 100 copies, the kinds of damage taking turns.
class DamagedCopies : public Receive, public ::testing::WithParamInterface<int> {};

TEST_P(DamagedCopies, AreRefusedOrReceivedWhole) {
  const int part = GetParam();
  ReceiveDamagedCopies(static_cast<Damage>(part % 3), part, 100);
}

INSTANTIATE_TEST_SUITE_P(Parts, DamagedCopies, ::testing::Range(0, 20));

// A receive killed at random file steps, 51 runs in seventeen tests (each short under the
// sanitizers): every restart shows the old record or the received one, never a mix.
void Receive::KillRuns(unsigned seed, int runs) {
  const std::string file = Package(false);
  const auto oldRows = Rows("A01", {"A01__A0100", "A01__A0101"});
  const auto oldFiles = UserTables();
  // The steps of a whole receive, counted once.
  fileEnv.Reset();
  ReceiveFile(file);
  const int steps = fileEnv.StepCount();
  const auto newRows = Rows("A01", {"A01__A0100", "A01__A0101"});
  ASSERT_NE(newRows, oldRows);
  std::mt19937 rng(seed);
  bool received = true;  // the files hold the received rows
  for (int run = 0; run < runs; ++run) {
    if (received) {
      db.reset();
      Stop();
      for (const auto& [name, bytes] : oldFiles) DefaultFileEnv().ReplaceFile(UserFile(name), bytes);
      Start();
      db = OpenTree();
    }
    const int k = static_cast<int>(rng() % static_cast<unsigned>(steps));
    supplier_test::RunKilledAtStep(fileEnv, k, [&] { ReceiveFile(file); });
    db.reset();
    Stop();
    Start();  // finishes a commit journal left behind
    db = OpenTree();
    const auto rows = Rows("A01", {"A01__A0100", "A01__A0101"});
    EXPECT_TRUE(rows == oldRows || rows == newRows) << "killed at step " << k;
    const auto a05 = Rows("A05", {"A05__A0100", "A05__SEQ"});
    EXPECT_EQ(a05.size(), rows == oldRows ? 2u : 3u) << "killed at step " << k;
    received = rows != oldRows;
  }
}

class KilledReceive : public Receive, public ::testing::WithParamInterface<int> {};

TEST_P(KilledReceive, LeavesTheOldRecordOrTheReceivedOne) { KillRuns(4711 + static_cast<unsigned>(GetParam()), 3); }

INSTANTIATE_TEST_SUITE_P(Parts, KilledReceive, ::testing::Range(0, 17));

// A package written across small disks of a stand-in drive (disk<k> folders), read back
// disk by disk as the prompts ask for them.
class VolumeUI : public TReceiveUI {
 public:
  VolumeUI(std::string dir, int cancelAt) : dir_(std::move(dir)), cancelAt_(cancelAt) {}
  bool AskOkCancel(const std::string& text, const std::string& caption) override {
    asked.push_back(caption + ":" + text);
    if (static_cast<int>(asked.size()) == cancelAt_) return false;
    Insert(static_cast<int>(asked.size()));
    return true;
  }
  void Insert(int disk) {
    fs::remove_all(dir_ + "drive");
    fs::copy(dir_ + "disk" + std::to_string(disk), dir_ + "drive");
  }
  std::vector<std::string> asked;

 private:
  std::string dir_;
  int cancelAt_;
};

TEST_F(Receive, VolumesAreAskedForInOrderAndCancelChangesNothing) {
  const std::string folder = dir + "vol.d";
  fs::create_directories(folder);
  for (const auto& t : Tables()) MakeTable(folder, t, false, sessions);
  DefaultFileEnv().ReplaceFile(folder + "/" + kStructureFileName, StructureBytes(Structure()));
  auto media = std::make_shared<TFolderDrive>(dir + "drive", 600);
  int disks = 0;
  {
    TUserPackageClass package{DefaultFileEnv()};
    package.SetMedia(media);
    package.CreateSpanningPackage({folder + "/*.*"});
    while (!package.PackNextFile()) {
    }
    fs::create_directories(dir + "drive");
    package.SelectDrive(dir + "drive", false);
    for (bool last = false; !last;) {
      last = package.WriteNextVolume();
      fs::rename(dir + "drive", dir + "disk" + std::to_string(disks++));
      fs::create_directories(dir + "drive");
    }
  }
  ASSERT_GE(disks, 3);
  const auto before = UserTables();
  TReceiveSource source;
  source.FromVolumes = true;
  source.Drive = dir + "drive";
  TReceiveContext ctx = Ctx();
  ctx.Media = media;
  {
    VolumeUI cancelling(dir, 2);
    cancelling.Insert(0);
    try {
      Sup().StartTransaction();
      RunImport(*db, 1, false, false, false, source, ctx, cancelling);
      ADD_FAILURE() << "received";
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), receive_text::VolumesCancelled);
    }
    Sup().Rollback();
    EXPECT_EQ(cancelling.asked, (std::vector<std::string>{"恢复提示:请将标有 “备份 2#”\r\n换入驱动器 A: 中",
                                                          "恢复提示:请将标有 “备份 3#”\r\n换入驱动器 A: 中"}));
    EXPECT_EQ(UserTables(), before);
    EXPECT_EQ(WorkFolders(), 0);
  }
  VolumeUI reading(dir, 0);
  reading.Insert(0);
  RunImport(*db, 1, false, false, false, source, ctx, reading);
  EXPECT_EQ(static_cast<int>(reading.asked.size()), disks - 1);
  EXPECT_EQ(Rows("A01", {"A01__A0100", "A01__A0101"}),
            (std::vector<std::string>{"P1|张三丰|", "P2|李四|", "P3|王五|", "P9|新人|"}));
}

// Answers every question as told and keeps what it was asked and shown.
class RecordingUI : public TReceiveUI {
 public:
  bool AskYesNo(const std::string& text, const std::string&) override {
    asked.push_back(text);
    return yes;
  }
  void Message(const std::string& text, const std::string& caption, TMsgKind) override {
    shown.push_back(caption + ":" + text);
  }
  bool yes = false;
  std::vector<std::string> asked, shown;
};

// The tables of a package that no map takes are named once the rest is received: a table
// the structure file does not list, and one whose dataset has no counterpart here.
TEST_F(Receive, TablesNoMapTakesAreNamedAndTheRestIsReceived) {
  const std::vector<std::string> a01 = {"P1|张三丰|", "P2|李四|", "P3|王五|", "P9|新人|"};
  const std::vector<std::string> localA05 = {"P1|1|北京大学|", "P1|2|清华大学|"};
  const std::vector<std::string> receivedA05 = {"P1|1|北京大学（本部）|", "P1|2|清华大学|", "P9|1|南开大学|"};
  TSubmissionStructure rootOnly = Structure();
  rootOnly.Nodes.resize(1);
  TSubmissionStructure otherAlias = Structure();
  otherAlias.Nodes[1].AliasName = "X05";
  std::vector<TableSpec> withZ09 = Tables();
  withZ09.push_back({"Z09", kA05, {{"P1", 1, "不认识的表"}}});
  const std::string head = std::string("提示:") + import_text::NotTaken + "\r\n";
  const std::string z09 = "“Z09”：数据结构文件DBSTRU.SCP中没有这个数据表";
  struct Case {
    const char* what;
    std::vector<TableSpec> tables;
    TSubmissionStructure structure;
    std::vector<std::string> a05, shown;
  } cases[] = {
      {"every table listed and here", Tables(), Structure(), receivedA05, {}},
      {"a table the structure does not list", withZ09, Structure(), receivedA05, {head + z09}},
      {"the structure names the root only",
       withZ09,
       rootOnly,
       localA05,
       {head + "“A05”（学历）：数据结构文件DBSTRU.SCP中没有这个数据表\r\n" + z09}},
      {"a detail of an alias not here",
       withZ09,
       otherAlias,
       localA05,
       {head + "“A05”（学历）：本地没有与它对应的数据库“X05”\r\n" + z09}},
  };
  for (bool is30 : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(is30 ? "3.0: " : "current: ") + c.what);
      const std::string file = dir + "part.RPU";
      MakePackage(file, is30, c.tables, StructureBytes(c.structure), sessions);
      Sup().StartTransaction();
      RecordingUI shown;
      TReceiveContext ctx = Ctx();
      ReceiveSubmissionFile(file, *db, false, false, 1, ctx, shown);
      EXPECT_EQ(Rows("A01", {"A01__A0100", "A01__A0101"}), a01);
      EXPECT_EQ(Rows("A05", {"A05__A0100", "A05__SEQ", "A05__SCHOOL"}), c.a05);
      Sup().Rollback();
      EXPECT_EQ(shown.shown, c.shown);
      EXPECT_EQ(WorkFolders(), 0);
    }
  }
}

TEST_F(Receive, RestoreCopiesTheTablesThePackageHoldsInEitherFormat) {
  for (bool is30 : {false, true}) {
    SCOPED_TRACE(is30);
    TReceiveSource source;
    source.FileName = Package(is30);
    RecordingUI asking;
    TReceiveContext ctx = Ctx();
    TRestoreRun run(Dict(), ctx, asking);
    run.RunRestore(source, false);
    EXPECT_EQ(Rows("A01", {"A01__A0100", "A01__A0101"}),
              (std::vector<std::string>{"P1|张三丰|", "P2|李四|", "P3|王五|", "P9|新人|"}));
    EXPECT_EQ(Rows("A05", {"A05__A0100", "A05__SEQ", "A05__SCHOOL"}),
              (std::vector<std::string>{"P1|1|北京大学（本部）|", "P1|2|清华大学|", "P9|1|南开大学|"}));
    // The tables the package lacks are named, each asked about; the user went on.
    const std::string ext = is30 ? ".DB" : ".mti";
    const std::vector<std::string> missing = {"未找到要升级的学历细目文件A06" + ext, "未找到要升级的工资文件A07" + ext,
                                              "未找到要升级的单位文件B01" + ext};
    EXPECT_EQ(run.Errors(), missing);
    ASSERT_EQ(asking.asked.size(), 3u);
    EXPECT_EQ(asking.asked[0], missing[0] + "\r\n取消操作吗？");
    ASSERT_EQ(asking.shown.size(), 1u);
    EXPECT_EQ(asking.shown[0], "提示:" + missing[0] + "\r\n" + missing[1] + "\r\n" + missing[2]);
    EXPECT_EQ(WorkFolders(), 0);
  }
}

TEST_F(Receive, RestoreClearsFirstWhenConfirmedAndStopsWhenTheUserSays) {
  TReceiveSource source;
  source.FileName = Package(false);
  {
    RecordingUI refusing;
    TReceiveContext ctx = Ctx();
    TRestoreRun run(Dict(), ctx, refusing);
    try {
      run.ConfirmRestore(source);
      FAIL();
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), restore_text::Cancelled);
    }
    EXPECT_EQ(refusing.asked, (std::vector<std::string>{restore_text::Confirm}));
  }
  RecordingUI yes;
  yes.yes = true;  // restore, and then stop at the first missing table
  TReceiveContext ctx = Ctx();
  TRestoreRun run(Dict(), ctx, yes);
  try {
    run.ConfirmRestore(source);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), restore_text::UserCancelled);
  }
  EXPECT_EQ(run.Errors().size(), 1u);
  // The tables before the stop were made anew from the package.
  EXPECT_EQ(Rows("A01", {"A01__A0100", "A01__A0101"}), (std::vector<std::string>{"P1|张三丰|", "P9|新人|"}));
  EXPECT_EQ(WorkFolders(), 0);
}

}  // namespace
