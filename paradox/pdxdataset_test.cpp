#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <set>

#include "base/fileenv.h"
#include "base/textcodec.h"
#include "paradox/pdxdstable.h"
#include "paradox/pdxtestutil.h"

using namespace pdxtest;

namespace {

namespace fs = std::filesystem;

// A folder and the session context of one program.
struct Folder {
  ScratchDir dir;
  TPDXSessionList sessions{dir.Env()};
  std::unique_ptr<TPDXTable> Table(const std::string& name = "PERSON") {
    auto t = std::make_unique<TPDXTable>(sessions, DefaultFileEnv());
    t->SetDatabaseName(dir.Path());
    t->SetTableName(name);
    return t;
  }
};

void PersonFields(TPDXTable& t) {
  t.FieldDefs().Add("ID", ftAutoInc);
  t.FieldDefs().Add("NAME", ftString, 20, true);
  t.FieldDefs().Add("SEX", ftString, 2);
  t.FieldDefs().Add("BIRTH", ftDate);
  t.FieldDefs().Add("AGE", ftSmallint);
  t.FieldDefs().Add("CODE", ftInteger);
  t.FieldDefs().Add("HEIGHT", ftFloat);
  t.FieldDefs().Add("SALARY", ftCurrency);
  t.FieldDefs().Add("MARRIED", ftBoolean);
  t.FieldDefs().Add("ARRIVED", ftTime);
  t.FieldDefs().Add("STAMP", ftDateTime);
  t.FieldDefs().Add("RESUME", ftMemo, 10);
  t.FieldDefs().Add("PHOTO", ftGraphic, 10);
  t.IndexDefs().Add("", "ID", ixPrimary | ixUnique);
}

struct Person {
  std::string name, sex;
  int age, code;
  double height, salary;
  bool married;
  TDateTime birth, arrived, stamp;
  std::string resume, photo;
};

const std::vector<Person>& People() {
  static const std::vector<Person> people = {
      {"张三", "男", 41, 100001, 1.75, 5200.5, true, EncodeDate(1985, 3, 9), EncodeTime(8, 30, 0, 0),
       EncodeDate(2026, 12, 14) + EncodeTime(9, 15, 30, 0), "履历：" + std::string(3000, 'x'), std::string("\x89PNG\0\1", 6)},
      {"李四", "女", 29, -7, 1.62, 0.25, false, EncodeDate(1997, 11, 30), EncodeTime(17, 0, 1, 0),
       EncodeDate(2000, 1, 1), "", ""},
      {"Wang Wu", "", 65, 0, 0, -12.5, true, EncodeDate(1961, 1, 1), EncodeTime(0, 0, 0, 0), EncodeDate(1999, 12, 31),
       "short", std::string(20000, '\xAB')},
  };
  return people;
}

void Fill(TPDXTable& t, const Person& p) {
  t.FieldByName("NAME")->SetAsString(p.name);
  if (!p.sex.empty()) t.FieldByName("SEX")->SetAsString(p.sex);
  t.FieldByName("BIRTH")->SetAsDateTime(p.birth);
  t.FieldByName("AGE")->SetAsInteger(p.age);
  t.FieldByName("CODE")->SetAsInteger(p.code);
  t.FieldByName("HEIGHT")->SetAsFloat(p.height);
  t.FieldByName("SALARY")->SetAsFloat(p.salary);
  t.FieldByName("MARRIED")->SetAsBoolean(p.married);
  t.FieldByName("ARRIVED")->SetAsDateTime(p.arrived);
  t.FieldByName("STAMP")->SetAsDateTime(p.stamp);
  if (!p.resume.empty()) t.FieldByName("RESUME")->SetAsString(p.resume);
  if (!p.photo.empty()) static_cast<TBlobField*>(t.FieldByName("PHOTO"))->SetAsBytes(p.photo);
}

void Expect(TPDXTable& t, const Person& p, int id) {
  SCOPED_TRACE(p.name);
  EXPECT_EQ(t.FieldByName("ID")->AsInteger(), id);
  EXPECT_EQ(t.FieldByName("NAME")->AsString(), p.name);
  EXPECT_EQ(t.FieldByName("SEX")->IsNull(), p.sex.empty());
  EXPECT_EQ(t.FieldByName("SEX")->AsString(), p.sex);
  EXPECT_EQ(t.FieldByName("BIRTH")->AsDateTime(), p.birth);
  EXPECT_EQ(t.FieldByName("AGE")->AsInteger(), p.age);
  EXPECT_EQ(t.FieldByName("CODE")->AsInteger(), p.code);
  EXPECT_DOUBLE_EQ(t.FieldByName("HEIGHT")->AsFloat(), p.height);
  EXPECT_DOUBLE_EQ(t.FieldByName("SALARY")->AsFloat(), p.salary);
  EXPECT_EQ(t.FieldByName("MARRIED")->AsBoolean(), p.married);
  EXPECT_NEAR(t.FieldByName("ARRIVED")->AsDateTime(), p.arrived, 1e-8);
  EXPECT_NEAR(t.FieldByName("STAMP")->AsDateTime(), p.stamp, 1e-8);
  EXPECT_EQ(t.FieldByName("RESUME")->IsNull(), p.resume.empty());
  EXPECT_EQ(t.FieldByName("RESUME")->AsString(), p.resume);
  EXPECT_EQ(static_cast<TBlobField*>(t.FieldByName("PHOTO"))->AsBytes(), p.photo);
}

// The person table made from definitions, filled through the dataset, reopened
// read-only in another context and read back field by field.
TEST(PdxDataSet, PersonTableWrittenAndReadBack) {
  Folder f;
  {
    auto t = f.Table();
    PersonFields(*t);
    t->CreateTable();
    EXPECT_EQ(t->TableName(), f.dir / "PERSON.DB");
    t->Open();
    EXPECT_EQ(t->RecordCount(), 0);
    EXPECT_TRUE(t->IsEmpty());
    for (const Person& p : People()) {
      t->Append();
      Fill(*t, p);
      t->Post();
    }
    EXPECT_EQ(t->RecordCount(), 3);
    t->Close();
  }
  TPDXSessionList other{f.dir.Env()};
  TPDXTable t(other, DefaultFileEnv());
  t.SetDatabaseName(f.dir.Path());
  t.SetTableName("PERSON.DB");
  t.SetReadOnly(true);
  t.Open();
  EXPECT_FALSE(t.CanModify());
  EXPECT_TRUE(t.FieldDefs()[1].Required());
  EXPECT_EQ(t.FieldDefs()[0].Attributes & faReadonly, faReadonly);
  int id = 1;
  for (const Person& p : People()) {
    Expect(t, p, id++);
    t.Next();
  }
  EXPECT_TRUE(t.Eof());
  t.First();
  EXPECT_THROW(t.Edit(), Exception);
  // A field of a browsing dataset cannot be set.
  try {
    t.FieldByName("AGE")->SetAsInteger(1);
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "数据表不在编辑或插入状态");
  }
}

// Editing changes values and blobs in place; cancelling drops a blob written meanwhile;
// deleting removes the record; a missing required value is refused before anything is written.
// A table's files (".DB", ".PX", ".MB", ".VAL") go through the file layer the table is
// given, the sessions' own (the folder's lock file) through their list's; a layer that
// refuses a table's writes fails the creation, the post or the emptying.
TEST(PdxDataSet, ATableWorksThroughItsFileLayerAndTheSessionsThroughTheirs) {
  auto extension = [](const std::string& path) {
    const std::string name = fs::path(path).filename().string();
    return name.substr(std::min(name.rfind('.'), name.size()));
  };
  auto extensions = [&](const TFaultFileEnv& env, TFileStep kind) {
    std::set<std::string> out;
    for (const auto& [step, path] : env.Steps())
      if (step == kind) out.insert(extension(path));
    return out;
  };
  struct Folder {
    ScratchDir dir;
    TFaultFileEnv sessionFiles{DefaultFileEnv()};
    TPDXSessionList sessions{TestEnvironment(dir.Path(), sessionFiles)};
    std::unique_ptr<TPDXTable> Table(TFileEnv& files) {
      auto t = std::make_unique<TPDXTable>(sessions, files);
      t->SetDatabaseName(dir.Path());
      t->SetTableName("PERSON");
      PersonFields(*t);
      return t;
    }
  };
  auto post = [](TPDXTable& t) {
    t.Open();
    t.Append();
    Fill(t, People()[0]);
    t.Post();
    t.Close();
  };
  {
    Folder f;
    TFaultFileEnv tableFiles{DefaultFileEnv()};
    auto t = f.Table(tableFiles);
    t->CreateTable();
    post(*t);
    t->EmptyTable();
    // The files put in place: the family's, and the journal of the emptying.
    const std::set<std::string> family = {".DB", ".MB", ".PX", ".VAL", ".journal"};
    EXPECT_EQ(extensions(tableFiles, TFileStep::Rename), family);
    EXPECT_EQ(extensions(tableFiles, TFileStep::WriteAt), (std::set<std::string>{".DB", ".MB", ".PX"}));
    EXPECT_EQ(extensions(f.sessionFiles, TFileStep::Link), (std::set<std::string>{".LCK"}));
    for (const auto& [step, path] : f.sessionFiles.Steps()) EXPECT_EQ(family.count(extension(path)), 0u) << path;
  }
  struct Case {
    const char* what;
    bool made;  // the table is there before
    TFileStep step;
    const char* extension;
    std::function<void(TPDXTable&)> run;
  };
  const std::vector<Case> cases = {
      {"creating", false, TFileStep::Rename, ".VAL", [](TPDXTable& t) { t.CreateTable(); }},
      {"posting", true, TFileStep::WriteAt, ".DB", post},
      {"emptying", true, TFileStep::Rename, ".PX", [](TPDXTable& t) { t.EmptyTable(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Folder f;
    if (c.made) f.Table(DefaultFileEnv())->CreateTable();
    TFaultFileEnv refusing{DefaultFileEnv()};
    refusing.SetHook([&](int, TFileStep step, const std::string& path) {
      return step == c.step && extension(path) == c.extension ? 5 : 0;
    });
    auto t = f.Table(refusing);
    EXPECT_THROW(c.run(*t), Exception);
  }
}

TEST(PdxDataSet, EditCancelDeleteAndRequired) {
  Folder f;
  auto t = f.Table();
  PersonFields(*t);
  t->CreateTable();
  t->Open();
  for (const Person& p : People()) {
    t->Append();
    Fill(*t, p);
    t->Post();
  }
  ASSERT_TRUE(t->Locate("ID", Variant(2), 0));
  t->Edit();
  t->FieldByName("AGE")->SetAsInteger(30);
  t->FieldByName("RESUME")->SetAsString("新的履历");
  t->Post();
  t->Edit();
  t->FieldByName("RESUME")->SetAsString("dropped");
  t->Cancel();
  t->Close();
  t->Open();
  ASSERT_TRUE(t->Locate("ID", Variant(2), 0));
  EXPECT_EQ(t->FieldByName("AGE")->AsInteger(), 30);
  EXPECT_EQ(t->FieldByName("RESUME")->AsString(), "新的履历");
  t->Delete();
  EXPECT_EQ(t->RecordCount(), 2);
  EXPECT_FALSE(t->Locate("ID", Variant(2), 0));
  t->Append();
  t->FieldByName("AGE")->SetAsInteger(1);
  EXPECT_THROW(t->Post(), Exception);
  t->Cancel();
  EXPECT_EQ(t->RecordCount(), 2);
}

// Where CreateTable puts the table: the database folder and the bare name with ".DB".
// A folder that does not exist is refused when it is named, never replaced by the
// current folder later.
TEST(PdxDataSet, CreateTableNamesAndFolders) {
  struct Case {
    const char* tableName;
    const char* file;
  };
  for (const Case& c : {Case{"PERSON", "PERSON.DB"}, Case{"PERSON.DB", "PERSON.DB"}, Case{"family.tmp", "family.DB"}}) {
    Folder f;
    auto t = f.Table(c.tableName);
    t->FieldDefs().Add("NAME", ftString, 10);
    t->CreateTable();
    EXPECT_EQ(t->TableName(), f.dir / c.file) << c.tableName;
    EXPECT_TRUE(fs::exists(f.dir / c.file));
    EXPECT_TRUE(t->TableExists());
    t->UpdateIndexDefs();
    EXPECT_EQ(t->IndexDefs().Count(), 0);
  }
  Folder f;
  auto t = f.Table();
  try {
    t->SetDatabaseName(f.dir / "missing");
    ADD_FAILURE();
  } catch (const PDXError& e) {
    EXPECT_EQ(std::string(e.what()), "Directory does not exist \"" + (f.dir / "missing") + "\"");
  }
  EXPECT_EQ(t->DatabaseName(), f.dir.Path());
  // A field the engine has no kind for, with no size, is refused with the engine's text.
  t->FieldDefs().Add("BIG", ftLargeint, 0);
  try {
    t->CreateTable();
    ADD_FAILURE();
  } catch (const PDXError& e) {
    EXPECT_NE(std::string(e.what()).find("Invalid identifier length"), std::string::npos) << e.what();
  }
}

// Tables made for a package: a file of the family whose name would not fit the
// package's member names is refused before anything is written.
TEST(PdxDataSet, NamesTooLongForAPackageAreRefused) {
  struct Case {
    const char* name;
    bool required, keyed;
    bool refused;
  };
  const Case cases[] = {
      {"ABCDEFGHIJKLMNOPQ", false, false, false},  // 17 + ".DB" = 20
      {"ABCDEFGHIJKLMNOPQR", false, false, true},  // 21
      {"ABCDEFGHIJKLMNOP", true, false, false},    // 16 + ".VAL" = 20
      {"ABCDEFGHIJKLMNOPQ", true, false, true},    // ".VAL" makes 21
      {"ABCDEFGHIJKLMNOPQ", false, true, false},   // ".PX" 20
      {"人事档案家庭成员表", false, false, true},  // 9 characters, 18 bytes + ".DB"
  };
  for (const Case& c : cases) {
    Folder f;
    auto t = f.Table(c.name);
    t->SetMemberNameLimit(20);
    t->FieldDefs().Add("NAME", ftString, 10, c.required);
    if (c.keyed) t->IndexDefs().Add("", "NAME", ixPrimary);
    if (c.refused) {
      EXPECT_THROW(t->CreateTable(), PDXError) << c.name;
      EXPECT_TRUE(fs::is_empty(f.dir.Path()) || !fs::exists(f.dir / (std::string(c.name) + ".DB"))) << c.name;
    } else {
      EXPECT_NO_THROW(t->CreateTable()) << c.name;
    }
  }
}

// Tables on one folder share the session's implicit database; it closes with the last
// of them, and the folder's lock file goes with it.
TEST(PdxDataSet, TheImplicitDatabaseClosesWithItsLastTable) {
  Folder f;
  auto a = f.Table("A"), b = f.Table("B");
  a->FieldDefs().Add("X", ftInteger);
  b->FieldDefs().Add("Y", ftInteger);
  a->CreateTable();
  b->CreateTable();
  EXPECT_EQ(f.sessions.Driver().OpenDatabaseCount(), 0u);
  a->Open();
  b->Open();
  EXPECT_EQ(a->Database(), b->Database());
  EXPECT_EQ(f.sessions.Driver().OpenDatabaseCount(), 1u);
  EXPECT_TRUE(fs::exists(f.dir / "PDXLocks.LCK"));
  a->Close();
  EXPECT_EQ(f.sessions.Driver().OpenDatabaseCount(), 1u);
  b->Close();
  EXPECT_EQ(f.sessions.Driver().OpenDatabaseCount(), 0u);
  EXPECT_EQ(f.sessions.DefaultSession().Databases().size(), 0u);
  EXPECT_FALSE(fs::exists(f.dir / "PDXLocks.LCK"));
  // Sessions by name.
  EXPECT_THROW(f.sessions.AddSession("default"), PDXError);
  a->SetSessionName("Nobody");
  try {
    a->Open();
    ADD_FAILURE();
  } catch (const PDXError& e) {
    EXPECT_STREQ(e.what(), "Invalid session name Nobody");
  }
  f.sessions.AddSession("Nobody");
  a->Open();
  EXPECT_EQ(&a->Database()->Session(), f.sessions.FindSession("NOBODY"));
}

struct Scores : Folder {
  std::unique_ptr<TPDXTable> t;
  explicit Scores(int n = 20) {
    t = Table("S");
    t->FieldDefs().Add("ID", ftInteger);
    t->FieldDefs().Add("NAME", ftString, 12);
    t->FieldDefs().Add("SCORE", ftInteger);
    t->FieldDefs().Add("TAG", ftString, 4);
    t->IndexDefs().Add("", "ID", ixPrimary | ixUnique);
    t->IndexDefs().Add("BYNAME", "NAME;SCORE", 0);
    t->CreateTable();
    t->Open();
    for (int i = 1; i <= n; ++i) {
      t->Append();
      t->FieldByName("ID")->SetAsInteger(i);
      t->FieldByName("NAME")->SetAsString((i % 2 ? "odd" : "even") + std::to_string(i % 5));
      t->FieldByName("SCORE")->SetAsInteger(i * 10 % 70);
      t->FieldByName("TAG")->SetAsString("t" + std::to_string(i % 3));
      t->Post();
    }
    t->First();
  }
  std::vector<int> Ids() {
    std::vector<int> ids;
    for (t->First(); !t->Eof(); t->Next()) ids.push_back(t->FieldByName("ID")->AsInteger());
    return ids;
  }
};

// Locate through the current index (partial keys on a last string field) and through a
// field filter (whole values only); Lookup leaves the current record where it was.
TEST(PdxDataSet, LocateAndLookup) {
  Scores s;
  struct Case {
    const char* fields;
    Variant values;
    TLocateOptions options;
    int id;  // 0: not found
  };
  const Case cases[] = {
      {"ID", Variant(7), 0, 7},
      {"ID", Variant(70), 0, 0},
      {"SCORE", Variant(30), 0, 3},
      {"NAME", Variant("even2"), 0, 2},
      {"NAME", Variant("EVEN2"), loCaseInsensitive, 2},
      {"NAME", Variant("EVEN2"), 0, 0},
      // The leading field of another index: a second cursor in that order, partial keys.
      {"NAME", Variant("eve"), loPartialKey, 10},
      // A field no index leads: a field filter, whole values only.
      {"TAG", Variant("t"), loPartialKey, 0},
      {"TAG", Variant("T2"), loCaseInsensitive, 2},
      {"NAME;SCORE", Variant::FromArray({Variant("odd3"), Variant(30)}), 0, 3},
  };
  for (const Case& c : cases) {
    s.t->First();
    EXPECT_EQ(s.t->Locate(c.fields, c.values, c.options), c.id != 0) << c.fields << " " << c.values.AsString();
    if (c.id) {
      EXPECT_EQ(s.t->FieldByName("ID")->AsInteger(), c.id) << c.fields;
    }
  }
  // Through the name index as the cursor's own: a partial key finds the first name in its order.
  s.t->SetIndexName("BYNAME");
  EXPECT_TRUE(s.t->Locate("NAME", Variant("odd"), loPartialKey));
  EXPECT_EQ(s.t->FieldByName("ID")->AsInteger(), 15);  // "odd0" with the lower score
  EXPECT_FALSE(s.t->Locate("NAME", Variant("odd"), 0));
  s.t->SetIndexName("");
  s.t->First();
  s.t->Next();
  EXPECT_EQ(s.t->Lookup("ID", Variant(9), "NAME").AsString(), "odd4");
  EXPECT_TRUE(s.t->Lookup("ID", Variant(99), "NAME").IsNull());
  EXPECT_EQ(s.t->FieldByName("ID")->AsInteger(), 2);
}

// Filters: an expression, the record event, both; a text that does not parse raises the
// table's filter error; setting Filtered to its value again moves to the first record.
TEST(PdxDataSet, FiltersSelectRecords) {
  Scores s(10);
  s.t->SetFilter("SCORE >= 40");
  s.t->SetFilteredProp(true);
  std::vector<int> expect;
  for (int i = 1; i <= 10; ++i)
    if (i * 10 % 70 >= 40) expect.push_back(i);
  EXPECT_EQ(s.Ids(), expect);
  s.t->SetOnFilterRecordProp([](TDataSet& ds, bool& accept) { accept = ds.FieldByName("ID")->AsInteger() % 2 == 0; });
  expect.erase(std::remove_if(expect.begin(), expect.end(), [](int i) { return i % 2 != 0; }), expect.end());
  EXPECT_EQ(s.Ids(), expect);
  // Without the expression only the event decides.
  s.t->SetFilter("");
  EXPECT_EQ(s.Ids(), (std::vector<int>{2, 4, 6, 8, 10}));
  s.t->Last();
  s.t->SetFilteredProp(true);
  EXPECT_EQ(s.t->FieldByName("ID")->AsInteger(), 2);
  s.t->SetFilteredProp(false);
  EXPECT_EQ(s.Ids().size(), 10u);
  // FindFirst uses the filters while the dataset is not filtered.
  s.t->SetFilter("ID = 7");
  s.t->SetOnFilterRecordProp(nullptr);
  EXPECT_TRUE(s.t->FindFirst());
  EXPECT_EQ(s.t->FieldByName("ID")->AsInteger(), 7);
  EXPECT_EQ(s.Ids().size(), 10u);
  try {
    s.t->SetFilter("ID = = 3");
    s.t->SetFilteredProp(true);
    ADD_FAILURE();
  } catch (const PDXError& e) {
    EXPECT_EQ(std::string(e.what()), s.t->TableName() + ": Filter expression");
  }
}

// Record constraints go to the engine when the table opens: a record against one is
// refused with its message; one the engine cannot take stops the open and leaves no cursor.
TEST(PdxDataSet, ConstraintsAreHandedToTheEngine) {
  Scores s(3);
  s.t->Close();
  s.t->Constraints().push_back({"SCORE < 100", "", "score too high"});
  s.t->Open();
  s.t->Append();
  s.t->FieldByName("ID")->SetAsInteger(50);
  s.t->FieldByName("SCORE")->SetAsInteger(150);
  try {
    s.t->Post();
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_NE(std::string(e.what()).find("score too high"), std::string::npos) << e.what();
  }
  s.t->Cancel();
  EXPECT_EQ(s.t->RecordCount(), 3);
  s.t->Close();
  s.t->Constraints().front().CustomConstraint = "SCORE <";
  EXPECT_THROW(s.t->Open(), Exception);
  EXPECT_FALSE(s.t->Active());
  EXPECT_EQ(s.sessions.Driver().OpenCursorCount(), 0u);
}

// Ranges on the primary key; applying the same range again does not move the cursor.
TEST(PdxDataSet, KeyRanges) {
  Scores s;
  s.t->SetRange({Variant(5)}, {Variant(9)});
  EXPECT_EQ(s.Ids(), (std::vector<int>{5, 6, 7, 8, 9}));
  s.t->First();
  s.t->Next();
  s.t->Next();
  s.t->ApplyKeyRange();
  EXPECT_EQ(s.t->FieldByName("ID")->AsInteger(), 7);
  EXPECT_EQ(s.t->RecNo(), 3);
  s.t->CancelRange();
  EXPECT_EQ(s.Ids().size(), 20u);
  // In the order of the name index, bounding its first field only.
  s.t->SetIndexName("BYNAME");
  s.t->SetRange({Variant("even1")}, {Variant("even3")});
  EXPECT_EQ(s.Ids(), (std::vector<int>{16, 6, 2, 12, 8, 18}));
  s.t->First();
  s.t->Next();
  EXPECT_EQ(s.t->RecNo(), 2);
  s.t->CancelRange();
  EXPECT_EQ(s.Ids().size(), 20u);
}

// A table of wide records (36 to the largest block) with a memo, read through persistent
// fields and a calculated one.
struct Wide : Folder {
  std::unique_ptr<TPDXTable> t;
  TField *id = nullptr, *text = nullptr, *memo = nullptr, *twice = nullptr;
  explicit Wide(int n) {
    t = Table("W");
    t->FieldDefs().Add("ID", ftInteger);
    for (int i = 0; i < 7; ++i) t->FieldDefs().Add("A" + std::to_string(i), ftString, 250);
    t->FieldDefs().Add("MEMO", ftMemo, 10);
    t->IndexDefs().Add("", "ID", ixPrimary | ixUnique);
    t->CreateTable();
    t->Open();
    for (int i = 1; i <= n; ++i) {
      t->Append();
      t->FieldByName("ID")->SetAsInteger(i);
      t->FieldByName("A6")->SetAsString("行" + std::to_string(i));
      if (i % 3) t->FieldByName("MEMO")->SetAsString(std::string(static_cast<std::size_t>(i) * 7, 'm'));
      t->Post();
    }
    t->Close();
    id = t->AddField<TIntegerField>("ID");
    text = t->AddField<TStringField>("A6", fk::fkData, 250);
    memo = t->AddField<TMemoField>("MEMO");
    twice = t->AddField<TIntegerField>("TWICE", fk::fkCalculated);
    t->OnCalcFields = [this](TDataSet&) { twice->SetAsInteger(id->AsInteger() * 2); };
    t->Open();
  }
  std::string Row() const {
    return id->AsString() + "|" + text->AsString() + "|" + std::to_string(memo->AsString().size()) + "|" +
           twice->AsString();
  }
  // The rows from the current record to the end.
  std::vector<std::string> Rest() {
    std::vector<std::string> rows;
    for (; !t->Eof(); t->Next()) rows.push_back(Row());
    return rows;
  }
};

constexpr int kLargestBlock = std::numeric_limits<int>::max();

// Blocks of one record, a few and the largest give the same rows as ordinary moves, over
// tables of no record, one, exactly one block and many blocks, and inside a key range.
TEST(PdxDataSet, BlockReadingWalksTheSameRecords) {
  for (int n : {0, 1, 7, 36, 80}) {
    Wide w(n);
    w.t->First();
    const std::vector<std::string> plain = w.Rest();
    ASSERT_EQ(plain.size(), static_cast<std::size_t>(n));
    for (int size : {1, 3, 7, kLargestBlock}) {
      w.t->First();
      w.t->SetBlockReadSize(size);
      EXPECT_EQ(w.t->BlockReadSize(), n ? size : 0) << "an empty table is at its end";
      EXPECT_EQ(w.Rest(), plain) << n << " records, blocks of " << size;
      if (n) {
        EXPECT_EQ(w.t->State(), dsBlockRead);
        EXPECT_EQ(w.t->BlockCapacity(), size == kLargestBlock ? 36 : size);
      }
      w.t->SetBlockReadSize(0);
      EXPECT_EQ(w.t->State(), dsBrowse);
      EXPECT_EQ(w.t->BlockCapacity(), 0);
    }
    if (n < 80) continue;
    w.t->SetRange({Variant(30)}, {Variant(44)});
    const std::vector<std::string> ranged = w.Rest();
    ASSERT_EQ(ranged.size(), 15u);
    for (int size : {1, 7, kLargestBlock}) {
      w.t->First();
      w.t->SetBlockReadSize(size);
      EXPECT_EQ(w.Rest(), ranged) << "blocks of " << size;
      w.t->SetBlockReadSize(0);
    }
  }
}

// Leaving block reading (or changing the block size) puts the dataset on the record last
// read; ordinary moves go on from it. First and Last end block reading. More than one
// record buffer refuses block reading.
TEST(PdxDataSet, LeavingBlockReadingStandsOnTheRecordLastRead) {
  Wide w(40);
  struct Case {
    int nexts;           // moves in blocks of 7 before leaving
    int id;              // the record then current
    int prior, thenNext;  // after Prior, then Next
  };
  const Case cases[] = {{0, 1, 1, 2},     {6, 7, 6, 7},     {7, 8, 7, 8},    {10, 11, 10, 11},
                        {38, 39, 38, 39}, {39, 40, 39, 40}, {40, 40, 39, 40}};
  for (const Case& c : cases) {
    w.t->First();
    w.t->SetBlockReadSize(7);
    for (int i = 0; i < c.nexts; ++i) w.t->Next();
    EXPECT_EQ(w.t->Eof(), c.nexts == 40);
    w.t->SetBlockReadSize(0);
    EXPECT_EQ(w.id->AsInteger(), c.id) << c.nexts;
    w.t->Prior();
    EXPECT_EQ(w.id->AsInteger(), c.prior) << c.nexts;
    w.t->Next();
    EXPECT_EQ(w.id->AsInteger(), c.thenNext) << c.nexts;
  }
  // A new size goes on from the record last read.
  w.t->First();
  w.t->SetBlockReadSize(7);
  for (int i = 0; i < 10; ++i) w.t->Next();
  w.t->SetBlockReadSize(3);
  EXPECT_EQ(w.id->AsInteger(), 11);
  w.t->Next();
  EXPECT_EQ(w.Row(), "12|行12|0|24");
  w.t->SetBlockReadSize(0);
  // First and Last of the caller's own end block reading and move as ever.
  for (bool last : {false, true}) {
    w.t->First();
    w.t->SetBlockReadSize(7);
    for (int i = 0; i < 9; ++i) w.t->Next();
    if (last) w.t->Last();
    else w.t->First();
    EXPECT_EQ(w.t->BlockReadSize(), 0);
    EXPECT_EQ(w.t->State(), dsBrowse);
    EXPECT_EQ(w.id->AsInteger(), last ? 40 : 1);
    if (!last) {
      EXPECT_EQ(w.Rest().size(), 40u);
    }
  }

  TDataSource source(w.t.get());
  TDataLink grid;
  grid.SetDataSource(&source);
  grid.SetBufferCount(3);
  w.t->SetBlockReadSize(7);
  EXPECT_EQ(w.t->BlockReadSize(), 0);
  EXPECT_EQ(w.t->State(), dsBrowse);
}

// A table with a primary key, a unique code and a case-blind index over name and id.
struct Coded : Folder {
  Coded() {
    auto t = Table("C");
    t->FieldDefs().Add("ID", ftInteger);
    t->FieldDefs().Add("CODE", ftString, 6);
    t->FieldDefs().Add("NAME", ftString, 12);
    t->IndexDefs().Add("", "ID", ixPrimary | ixUnique);
    t->IndexDefs().Add("BYCODE", "CODE", ixUnique);
    t->IndexDefs().Add("BYNAME", "NAME;ID", ixCaseInsensitive);
    t->CreateTable();
    t->Open();
    const char* names[] = {"Ann", "bob", "ANN", "Cy", "ann", "Bob"};
    for (int i = 1; i <= 6; ++i) t->AppendRecord({Variant(i), Variant("C" + std::to_string(7 - i)), Variant(names[i - 1])});
  }
  // A table object over the file with persistent fields (a ';' list; none: default fields).
  std::unique_ptr<TPDXTable> With(const std::string& fields) {
    auto t = Table("C.DB");
    for (const std::string& name : SplitFieldNames(fields)) t->AddField<TStringField>(name, fk::fkData, 12);
    return t;
  }
  static std::vector<int> Ids(TPDXTable& t) {
    std::vector<int> ids;
    for (t.First(); !t.Eof(); t.Next()) ids.push_back(t.FieldByName("ID")->AsInteger());
    return ids;
  }
};

std::string FieldsOf(const TIndexDefs& defs) {
  std::string out;
  for (const TIndexDef& d : defs) out += (out.empty() ? "" : "|") + d.Fields;
  return out;
}

// The order and key fields a provider is told, and the index definitions it asks for.
TEST(PdxProvider, DefaultOrderKeyFieldsAndIndexes) {
  Coded c;
  struct Case {
    const char* indexName;
    const char* indexFields;
    const char* fields;  // persistent fields; "" default fields
    bool open;
    const char* order;  // the fields of the default order, "-" none
    const char* keys;
  };
  const Case cases[] = {
      {"", "", "", true, "ID", "ID"},
      {"BYNAME", "", "", true, "NAME;ID", "ID"},
      {"", "CODE", "", true, "CODE", "ID"},
      {"NOPE", "", "ID;NAME", false, "ID", "ID"},
      // The current index counts only when the dataset has all its fields; then the
      // primary, then a unique one.
      {"BYNAME", "", "CODE;NAME", false, "CODE", "CODE"},
      {"", "", "NAME", false, "-", ""},
      // Closed with default fields there are no fields: no order, but any unique key.
      {"", "", "", false, "-", "ID"},
  };
  for (const Case& k : cases) {
    auto t = c.With(k.fields);
    if (*k.indexName) t->SetIndexName(k.indexName);
    if (*k.indexFields) t->SetIndexFieldNames(k.indexFields);
    if (k.open) t->Open();
    const std::optional<TIndexDef> order = t->PSGetDefaultOrder();
    EXPECT_EQ(order ? order->Fields : "-", k.order) << k.indexName << k.indexFields << " / " << k.fields;
    EXPECT_EQ(t->PSGetKeyFields(), k.keys) << k.indexName << k.indexFields << " / " << k.fields;
  }
  // Fields flagged as key fields answer first; a table that does not exist has none.
  auto flagged = c.With("CODE;NAME");
  flagged->FieldByName("NAME")->SetProviderFlags(pfInKey);
  EXPECT_EQ(flagged->PSGetKeyFields(), "NAME");
  EXPECT_EQ(c.Table("NONE")->PSGetKeyFields(), "");

  auto t = c.With("");
  const std::pair<TIndexOptions, const char*> kinds[] = {
      {0, "ID|CODE|NAME;ID"}, {ixPrimary, "ID"}, {ixUnique, "ID|CODE"}, {ixCaseInsensitive, "NAME;ID"}, {ixDescending, ""}};
  for (const auto& [types, expect] : kinds) EXPECT_EQ(FieldsOf(t->PSGetIndexDefs(types)), expect) << types;
}

// Parameters bound a range on the current index (by name, or by position among its key
// fields; fewer than the key fields leave the rest free); none drops the range.
TEST(PdxProvider, ParametersBoundARange) {
  Coded c;
  auto t = c.With("");
  struct Case {
    const char* index;
    TParams params;
    std::vector<int> ids;
    const char* error;
  };
  const Case cases[] = {
      {"", {{"", Variant(3)}}, {3}, nullptr},  // opens the table
      {"", {{"ID", Variant(4)}}, {4}, nullptr},
      {"", {}, {1, 2, 3, 4, 5, 6}, nullptr},
      {"BYCODE", {{"CODE", Variant("C5")}}, {2}, nullptr},
      {"BYNAME", {{"", Variant("ann")}}, {1, 3, 5}, nullptr},
      {"BYNAME", {{"", Variant("BOB")}, {"", Variant(6)}}, {6}, nullptr},
      {"", {{"NAME", Variant("Cy")}}, {}, "Field 'NAME' is not indexed and cannot be modified"},
  };
  for (const Case& k : cases) {
    if (t->Active()) t->SetIndexName(k.index);
    try {
      t->PSSetParams(k.params);
      EXPECT_FALSE(k.error) << k.index;
      EXPECT_EQ(Coded::Ids(*t), k.ids) << k.index << " " << k.params.size();
    } catch (const Exception& e) {
      ASSERT_TRUE(k.error) << e.what();
      EXPECT_STREQ(e.what(), k.error);
      EXPECT_EQ(t->State(), dsBrowse);
    }
  }
  t->Close();
  t->PSSetParams({});
  EXPECT_FALSE(t->Active());
}

// Index definitions name the file that holds each index; IndexFieldNames works on a table
// opened exclusively.
TEST(PdxDataSet, IndexSourcesAndIndexFieldNamesOnAnExclusiveTable) {
  Coded c;
  auto t = c.With("");
  t->UpdateIndexDefs();
  ASSERT_EQ(t->IndexDefs().Count(), 3);
  EXPECT_EQ(t->IndexSource(t->IndexDefs()[0].Name), "C.PX");
  std::set<std::string> sources;
  for (const TIndexDef& d : t->IndexDefs()) {
    const std::string source = t->IndexSource(d.Name);
    EXPECT_TRUE(fs::is_regular_file(c.dir.Path() + source)) << d.Name << ": " << source;
    sources.insert(source);
  }
  EXPECT_EQ(sources.size(), 3u);
  EXPECT_EQ(t->IndexSource("NOPE"), "");
  t->SetExclusive(true);
  t->SetIndexFieldNames("CODE");
  t->Open();
  EXPECT_EQ(Coded::Ids(*t), (std::vector<int>{6, 5, 4, 3, 2, 1}));
  t->SetIndexFieldNames("ID");
  EXPECT_EQ(Coded::Ids(*t), (std::vector<int>{1, 2, 3, 4, 5, 6}));
  EXPECT_THROW(c.With("")->Open(), PDXError) << "held exclusively";
}

// The fields that link a detail to its master: the master fields, and the fields of the
// index the detail is ordered by.
TEST(PdxProvider, DetailLinkFieldsFollowTheIndex) {
  Coded c;
  auto master = c.With("");
  master->Open();
  TDataSource source(master.get());
  auto names = [](const std::vector<TField*>& fields) {
    std::string out;
    for (const TField* f : fields) out += (out.empty() ? "" : ";") + f->FieldName();
    return out;
  };
  struct Case {
    const char* indexName;
    const char* indexFields;
    const char* masterFields;
    const char* detail;
  };
  const Case cases[] = {
      {"", "", "ID", "ID"}, {"BYNAME", "", "NAME", "NAME;ID"}, {"", "CODE", "CODE", "CODE"}, {"", "", "", ""}};
  for (const Case& k : cases) {
    auto t = c.With("");
    if (*k.indexName) t->SetIndexName(k.indexName);
    if (*k.indexFields) t->SetIndexFieldNames(k.indexFields);
    t->SetMasterSource(&source);
    t->SetMasterFields(k.masterFields);
    t->Open();
    std::vector<TField*> masters, details;
    t->GetDetailLinkFields(masters, details);
    EXPECT_EQ(names(masters), k.masterFields) << k.indexName << k.indexFields;
    EXPECT_EQ(names(details), k.detail) << k.indexName << k.indexFields;
    if (!masters.empty()) {
      EXPECT_EQ(masters[0]->DataSet(), master.get());
    }
  }
}

// The remaining hooks: SQL is supported, the command text names the table, an update is
// applied only when OnUpdateRecord says so, and a reset keeps the position (a closed or
// exclusive table has nothing to reset).
TEST(PdxProvider, UpdatesCommandTextAndReset) {
  Coded c;
  auto t = c.With("");
  auto other = c.With("");
  EXPECT_TRUE(t->PSIsSQLSupported());
  t->PSSetCommandText("");
  EXPECT_EQ(t->PSGetTableName(), "C.DB");
  t->PSSetCommandText("D");
  EXPECT_EQ(t->PSGetTableName(), "D");
  t->PSSetCommandText("C");

  struct Case {
    bool event;
    std::optional<TUpdateAction> set;  // what the event sets (none: leaves the action)
    bool applied;
  };
  const Case cases[] = {{false, {}, false}, {true, {}, false}, {true, uaApplied, true}, {true, uaSkip, false}};
  for (const Case& k : cases) {
    t->OnUpdateRecord = nullptr;
    TDataSet* seen = nullptr;
    std::optional<TUpdateAction> start;
    if (k.event) {
      t->OnUpdateRecord = [&](TDataSet& ds, TUpdateKind kind, TUpdateAction& action) {
        seen = &ds;
        start = action;
        EXPECT_EQ(kind, ukInsert);
        if (k.set) action = *k.set;
      };
    }
    EXPECT_EQ(t->PSUpdateRecord(ukInsert, *other), k.applied);
    EXPECT_EQ(seen, k.event ? other.get() : nullptr);
    if (k.event) {
      EXPECT_EQ(start, uaFail);
    }
  }

  t->PSReset();
  t->Open();
  ASSERT_TRUE(t->Locate("ID", Variant(3), 0));
  other->Open();
  other->AppendRecord({Variant(7), Variant("C7"), Variant("Di")});
  t->PSReset();
  EXPECT_EQ(t->FieldByName("ID")->AsInteger(), 3);
  t->Next();
  EXPECT_EQ(t->FieldByName("ID")->AsInteger(), 4);
  EXPECT_EQ(Coded::Ids(*t), (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));
  other->Close();
  t->Close();
  t->SetExclusive(true);
  t->Open();
  t->PSReset();
  EXPECT_EQ(t->RecordCount(), 7);
}

// A memo read whole through streams on the active record is cached: later streams read
// from memory without the blob calls.
TEST(PdxDataSet, BlobStreamsFillTheRecordsCache) {
  Folder f;
  auto t = f.Table("M");
  t->FieldDefs().Add("ID", ftInteger);
  t->FieldDefs().Add("TEXT", ftMemo, 10);
  t->CreateTable();
  t->Open();
  std::string memo;
  for (int i = 0; i < 10000; ++i) memo += static_cast<char>('a' + i % 26);
  t->Append();
  t->FieldByName("ID")->SetAsInteger(1);
  t->FieldByName("TEXT")->SetAsString(memo);
  t->Post();
  t->Close();
  t->Open();
  TField& field = *t->FieldByName("TEXT");
  {
    auto s = t->CreateBlobStream(field, TBlobStreamMode::bmRead);
    EXPECT_EQ(s->Seek(0, SeekOrigin::End), 10000);
    s->Seek(0, SeekOrigin::Beginning);
    std::string got, chunk(4096, 0);
    for (int i = 0; i < 3; ++i) got.append(chunk.data(), static_cast<std::size_t>(s->Read(chunk.data(), 4096)));
    EXPECT_EQ(got, memo);
    EXPECT_TRUE(static_cast<TPDXDataSet::TBlobStream&>(*s).Cached());
  }
  const int calls = t->BlobReadCalls();
  {
    auto s = t->CreateBlobStream(field, TBlobStreamMode::bmRead);
    EXPECT_EQ(s->ReadBytes(s->Size()), memo);
  }
  EXPECT_EQ(t->BlobReadCalls(), calls);
  // A write stream needs the edit state.
  try {
    t->CreateBlobStream(field, TBlobStreamMode::bmWrite);
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "数据表不在编辑或插入状态");
  }
}

// Emptying: an open table must be held exclusively; a closed one is emptied by name.
TEST(PdxDataSet, EmptyTable) {
  Scores s(5);
  try {
    s.t->EmptyTable();
    ADD_FAILURE();
  } catch (const PDXError& e) {
    EXPECT_EQ(std::string(e.what()), s.t->TableName() + ": Exclusive table access required");
  }
  s.t->Close();
  s.t->EmptyTable();
  s.t->Open();
  EXPECT_EQ(s.t->RecordCount(), 0);
  s.t->Close();
  s.t->SetIndexName("NOPE");
  try {
    s.t->Open();
    ADD_FAILURE();
  } catch (const PDXError& e) {
    EXPECT_EQ(std::string(e.what()), "Index not found. Table: S Index: NOPE");
  }
  EXPECT_FALSE(s.t->Active());
  EXPECT_EQ(s.sessions.Driver().OpenCursorCount(), 0u);
}

}  // namespace
