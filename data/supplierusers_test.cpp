// Login, users, rights, system variables and the operation log of the local supplier.
#include "data/lsupplier_test_fixture.h"

#include <array>
#include <fstream>

namespace lsupplier_test {
namespace {

using Strings = std::vector<std::string>;

struct LogRow {
  std::string event, user, content;
  bool operator==(const LogRow&) const = default;
};

std::ostream& operator<<(std::ostream& os, const LogRow& r) { return os << r.event << "|" << r.user << "|" << r.content; }

class Users : public LocalFolder {
 protected:
  std::vector<LogRow> Log() {
    TKXClientDataSet ds;
    ds.SetFileEnv(DefaultFileEnv());
    ds.LoadFromFile(SysFile("L_Log"));
    std::vector<LogRow> rows;
    for (ds.First(); !ds.Eof(); ds.Next())
      rows.push_back({ds.FieldByName("LogEvent")->AsString(), ds.FieldByName("LogUser")->AsString(),
                      ds.FieldByName("LogContent")->AsString()});
    return rows;
  }
  std::string Ok() { return "成功, 从计算机：" + ReadComputerName(); }
  std::string Failed() { return "失败, 从计算机：" + ReadComputerName(); }

  // Starts again with the login dialog answering from a script ("cancel" cancels).
  std::string StartWithDialog(std::vector<std::string> answers) {
    Stop();
    std::remove(SysFile("L_Log").c_str());
    WriteEmptyTable(SysFile("L_Log"), SystemTableColumns()[stLog].second);
    auto next = std::make_shared<std::size_t>(0);
    TLoginDialogs d;
    d.login = [answers, next](std::string& user, std::string& password, const std::string& text) {
      EXPECT_EQ(text, "Local");
      if (*next >= answers.size() || answers[*next] == "cancel") return ++*next, false;
      const std::string& a = answers[(*next)++];
      user = a.substr(0, a.find('/'));
      password = a.substr(a.find('/') + 1);
      return true;
    };
    loginDialogs = d;
    return MessageOf([&] { Relogin("", ""); });
  }
};

TEST_F(Users, PresetLoginWritesOneSuccessRow) {
  EXPECT_EQ(S().UserName(), "qelbox");
  EXPECT_TRUE(S().IsSupervisor());
  EXPECT_EQ(S().GroupName(), "admin");
  EXPECT_EQ(S().UserFullName(), "系统管理员");
  EXPECT_EQ(Log(), (std::vector<LogRow>{{"UA", "qelbox", Ok()}}));
}

TEST_F(Users, PresetLoginCases) {
  struct Case {
    const char* user;
    const char* password;
    const char* error;
    std::vector<LogRow> log;  // filled below with the computer name
  };
  const Case cases[] = {
      {"clerk", "Pw1", "", {{"UA", "clerk", Ok()}}},
      {"clerk", "pw1", "登录失败", {{"UA", "clerk", Failed()}}},   // letter case matters
      {"clerk", "Pw1 ", "登录失败", {{"UA", "clerk", Failed()}}},  // so does length
      {"off", "x", "登录失败", {{"UA", "off", Failed()}}},         // disabled user
      {"nobody", "x", "登录失败", {}},                              // unknown: no row
  };
  for (const auto& c : cases) {
    Stop();
    WriteEmptyTable(SysFile("L_Log"), SystemTableColumns()[stLog].second);
    EXPECT_EQ(MessageOf([&] { Relogin(c.user, c.password); }), c.error) << c.user << "/" << c.password;
    EXPECT_EQ(Log(), c.log) << c.user << "/" << c.password;
    for (const auto& row : Log()) EXPECT_EQ(row.content.find(c.password), std::string::npos);
  }
}

TEST_F(Users, AMissingOrDamagedUserTableEndsTheStart) {
  for (const char* content : {"", "not a data packet"}) {
    Stop();
    std::filesystem::remove(SysFile("L_User"));
    if (*content) std::ofstream(SysFile("L_User"), std::ios::binary) << content;
    EXPECT_NE(MessageOf([&] { Relogin("qelbox", "qelbox"); }), "") << content;
    EXPECT_TRUE(Stopped()) << content;
  }
}

TEST_F(Users, LoginBringsTheSystemTablesUpToDateFirst) {
  // An upgrade pass that adds a user: the check that follows already finds him.
  Stop();
  int runs = 0;
  upgrade = [&](TLSupplyer&) {
    ++runs;
    TKXClientDataSet users;
    users.SetFileEnv(DefaultFileEnv());
    users.LoadFromFile(SysFile("L_User"));
    if (users.Locate("UserName", Variant("newbie"), 0)) return;
    users.AppendRecord({"newbie", "新人", "staff", false, false, "n1"});
    users.MergeChangeLog();
    users.SaveToFile(SysFile("L_User"));
  };
  EXPECT_EQ(MessageOf([&] { Relogin("newbie", "n1"); }), "");
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(S().UserFullName(), "新人");
  EXPECT_EQ(Log().back(), (LogRow{"UA", "newbie", Ok()}));
  upgrade = nullptr;
}

TEST_F(Users, DialogLoginWithThreeTries) {
  const std::string box = "登录:登录错误，请核对用户名和口令，或者与系统管理员联系后重新登录";
  EXPECT_EQ(StartWithDialog({"clerk/bad", "nobody/x", "clerk/Pw1"}), "");
  EXPECT_EQ(S().UserName(), "clerk");
  EXPECT_EQ(dialogs.CaptionedMessages(), (Strings{box, box}));
  EXPECT_EQ(Log(), (std::vector<LogRow>{{"UA", "clerk", Failed()}, {"UA", "clerk", Ok()}}));

  dialogs.Clear();
  EXPECT_EQ(StartWithDialog({"clerk/1", "clerk/2", "clerk/3", "clerk/Pw1"}), "登录失败");
  EXPECT_EQ(dialogs.CaptionedMessages(), (Strings{box, box, box}));
  EXPECT_EQ(Log().size(), 3u);

  dialogs.Clear();
  EXPECT_EQ(StartWithDialog({"clerk/1", "cancel"}), "由于取消登录. 没有打开系统");
  EXPECT_EQ(dialogs.CaptionedMessages(), Strings{box});
  EXPECT_TRUE(Stopped());
}

TEST_F(Users, LoginWithTheLogSwitchedOffWritesNothing) {
  S().SetLogDisabled(true);
  std::string full, group;
  bool supervisor = false;
  EXPECT_TRUE(S().Login("clerk", "Pw1", full, group, supervisor));
  EXPECT_FALSE(S().Login("clerk", "bad", full, group, supervisor));
  EXPECT_EQ(Log().size(), 1u);  // the start-up login only
  S().SetLogDisabled(false);
  S().WriteLogEvent(leUseReport, "干部任免表");
  EXPECT_EQ(Log().back(), (LogRow{"RA", "qelbox", "干部任免表"}));
}

TEST_F(Users, UserVariablesAndInformation) {
  Relogin("clerk", "Pw1");
  EXPECT_EQ(S().UserVars()[0], "v1");
  EXPECT_EQ(S().UserVars()[5], "v6");
  EXPECT_EQ(S().UserVars()[2], "");
  TRightRecord other;
  other.UserName = "off";
  // The lookup reads L_User by request 91, without the row filter of an ordinary user.
  EXPECT_TRUE(S().GetUserInfo(other));
  EXPECT_EQ(other.GroupName, "staff");
  EXPECT_FALSE(other.IsSupervisor);
  TRightRecord none;
  none.UserName = "nobody";
  EXPECT_FALSE(S().GetUserInfo(none));
  TRightRecord self;
  self.UserName = "clerk";
  EXPECT_TRUE(S().GetUserInfo(self));
  EXPECT_EQ(self.UserVars[5], "v6");
  EXPECT_EQ(self.GroupName, "staff");
}

TEST_F(Users, Rights) {
  AppendSystemRow(stRights, {{"UserName", "clerk"}, {"TableName", "A01"}, {"EditRights", "!!!!!A01__ID='1'"},
                             {"BrowseRight", ""}, {"DeleteRight", false}, {"AppendRight", true}});
  AppendSystemRow(stGRight, {{"GroupName", "staff"}, {"TableName", "A05"}, {"EditRights", ""},
                             {"BrowseRight", "!!!!!A05__SEQ=1"}, {"DeleteRight", true}, {"AppendRight", false}});
  struct Case {
    const char* user;
    const char* table;
    bool group;
    bool result;
    bool del, app;
    const char* edit;
    const char* browse;
  };
  const Case cases[] = {
      {"qelbox", "A01", false, true, true, true, "", ""},
      {"qelbox", "A99", false, true, true, true, "", ""},
      {"clerk", "A01", false, true, false, true, "!!!!!A01__ID='1'", ""},
      {"clerk", "A05", false, false, false, false, "", ""},
      {"clerk", "A05", true, true, true, false, "", "!!!!!A05__SEQ=1"},
      {"clerk", "A01", true, false, false, false, "", ""},
  };
  for (const auto& c : cases) {
    Relogin(c.user, c.user == std::string("clerk") ? "Pw1" : "qelbox");
    TRightRecord r;
    r.EditRights = "stale";
    bool result = c.group ? S().GetGroupTableRights(c.table, r) : S().GetUserTableRights(c.table, r);
    if (c.group) {
      EXPECT_EQ(r.GroupName, "staff");
    }
    EXPECT_EQ(result, c.result) << c.user << " " << c.table << " " << c.group;
    EXPECT_EQ(r.DeleteRight, c.del) << c.user << " " << c.table;
    EXPECT_EQ(r.AppendRight, c.app) << c.user << " " << c.table;
    EXPECT_EQ(r.EditRights, c.edit) << c.user << " " << c.table;
    EXPECT_EQ(r.BrowseRight, c.browse) << c.user << " " << c.table;
  }
  TRightRecord unknown;
  unknown.UserName = "nobody";
  EXPECT_EQ(MessageOf([&] { S().GetUserRights("A01", unknown); }), "没有此用户: nobody");
}

TEST_F(Users, ANameEndingInAStarIsNoPrefix) {
  AppendSystemRow(stRights, {{"UserName", "clerk"}, {"TableName", "A01"}, {"DeleteRight", true}, {"AppendRight", true}});
  AppendSystemRow(stGRight, {{"GroupName", "staff"}, {"TableName", "A01"}, {"DeleteRight", true}, {"AppendRight", true}});
  Relogin("clerk", "Pw1");
  struct Case {
    const char* name;
    std::function<bool()> found;
  };
  const Case cases[] = {
      {"user information", [&] {
         TRightRecord r;
         r.UserName = "cl*";
         return S().GetUserInfo(r);
       }},
      {"user rights", [&] {
         TRightRecord r;
         return S().GetUserTableRights("A0*", r) || r.DeleteRight || r.AppendRight;
       }},
      {"group rights", [&] {
         TRightRecord r;
         return S().GetGroupTableRights("A0*", r) || r.DeleteRight || r.AppendRight;
       }},
      {"user rights request", [&] { return !S().OpenSystemData(rqUserTableRights, "A0*", "")->IsEmpty(); }},
      {"table request", [&] { return !S().OpenSystemData(rqTableByName, "A*", "")->IsEmpty(); }},
  };
  for (const auto& c : cases) EXPECT_FALSE(c.found()) << c.name;
  TRightRecord r;
  EXPECT_TRUE(S().GetUserTableRights("A01", r));
  EXPECT_TRUE(r.DeleteRight);
}

TEST_F(Users, SystemVariables) {
  S().OpenSystemData(rqSetSysVar, "乙", "2");
  S().OpenSystemData(rqSetSysVar, "Alpha", "1");
  S().OpenSystemData(rqSetSysVar, "Beta", "3");
  std::vector<std::string> names{"stale"};
  S().GetSysVarNames(names);
  EXPECT_EQ(names, (Strings{"Alpha", "Beta", "乙"}));
  EXPECT_EQ(S().GetSysVar("Beta"), "3");
  EXPECT_EQ(S().GetSysVar("没有"), "");
}

TEST_F(Users, WhatAnOrdinaryUserSeesOfTheSystemTables) {
  AppendSystemRow(stRights, {{"UserName", "clerk"}, {"TableName", "A01"}});
  AppendSystemRow(stRights, {{"UserName", "off"}, {"TableName", "A01"}});
  Relogin("clerk", "Pw1");
  EXPECT_EQ(Values(*S().OpenSystemTable(stUser, ""), "UserName"), Strings{"clerk"});
  EXPECT_EQ(Values(*S().OpenSystemTable(stRights, ""), "UserName"), Strings{"clerk"});
  EXPECT_EQ(Values(*S().OpenSystemTable(stGroup, ""), "GroupName"), Strings{"staff"});
  EXPECT_EQ(Values(*S().OpenSystemTable(stTable, ""), "TableName"), (Strings{"A01", "A05"}));
  EXPECT_EQ(Values(*S().OpenSystemData(rqUsers, "", ""), "UserName"), Strings{"clerk"});
  EXPECT_EQ(Values(*S().OpenSystemData(rqUsers, "UserName<>'clerk'", ""), "UserName"), (Strings{"off", "qelbox"}));
  for (auto call : std::vector<std::function<void()>>{[&] { S().OpenSystemTable(stLog, ""); }, [&] { S().OpenLogTable(); },
                                                      [&] { S().PurgeLog("", 0, 1e6); }})
    EXPECT_EQ(MessageOf(call), "超级用户有权打开日志表");
  // His own login was logged all the same.
  EXPECT_EQ(Log().back(), (LogRow{"UA", "clerk", Ok()}));
}

// A user who is no supervisor sees no passwords, changes his own and nothing else of
// the user and rights tables.
TEST_F(Users, AnOrdinaryUserChangesOnlyHisOwnPassword) {
  AppendSystemRow(stRights, {{"UserName", "clerk"}, {"TableName", "A01"}, {"AppendRight", false}});
  const Strings passwords = FileColumn(SysFile("L_User"), "Password");
  const Strings a01 = FileColumn(UserFile("A01"), "A01__ID");
  Relogin("clerk", "Pw1");
  struct Shown {
    const char* name;
    std::function<std::unique_ptr<TDataSet>()> open;
    std::size_t rows;
  };
  const Shown shown[] = {
      {"users request", [&] { return S().OpenSystemData(rqUsers, "1=1", ""); }, 3},
      {"table request", [&] { return S().OpenSystemData(rqSysTable, "L_User", "1=1"); }, 3},
      {"a search by password", [&] { return S().OpenSystemData(rqSysTable, "L_User", "Password='qelbox'"); }, 0},
      {"the user table", [&] { return S().OpenSystemTable(stUser, ""); }, 1},
  };
  for (const auto& c : shown) {
    auto ds = c.open();
    EXPECT_EQ(Values(*ds, "Password"), Strings(c.rows, "")) << c.name;
  }
  const std::string refused = "超级用户使用的功能，一般用户不能使用";
  auto editUser = [&](const char* user, const char* field, Variant value) {
    auto ds = S().OpenSystemData(rqUsers, "1=1", "");
    EXPECT_TRUE(ds->Locate("UserName", Variant(user), 0));
    ds->Edit();
    ds->FieldByName(field)->SetValue(value);
    ds->Post();
  };
  struct Change {
    const char* name;
    std::function<void()> run;
  };
  const Change changes[] = {
      {"himself supervisor", [&] { editUser("clerk", "IsSupervisor", true); }},
      {"another group", [&] { editUser("clerk", "UserGroup", Variant("admin")); }},
      {"another name", [&] { editUser("clerk", "UserName", Variant("boss")); }},
      {"another user's password", [&] { editUser("qelbox", "Password", Variant("mine")); }},
      {"a new user", [&] {
         auto ds = S().OpenSystemTable(stUser, "");
         ds->AppendRecord({"boss", "", "admin", true, false, "b"});
       }},
      {"his own row deleted", [&] { S().OpenSystemTable(stUser, "")->Delete(); }},
      {"his own rights", [&] {
         auto ds = S().OpenSystemTable(stRights, "");
         ds->Edit();
         ds->FieldByName("AppendRight")->SetAsBoolean(true);
         ds->Post();
       }},
      {"new function rights", [&] { S().OpenSystemTable(stUID, "")->AppendRecord({"clerk", "F1"}); }},
      // The users as he sees them (passwords blank) written back over the file.
      {"the users saved over their file", [&] {
         auto ds = S().OpenSystemData(rqUsers, "1=1", "");
         S().SaveDataSetToFile(*ds, SysFile("L_User"), false);
       }},
      {"a user table saved over", [&] {
         auto ds = S().OpenTable("A05", false, "", "");
         ds->Open();
         S().SaveDataSetToFile(*ds, UserFile("A01"), false);
       }},
      {"a user table deleted", [&] { S().DeleteTable("A01"); }},
      {"a code table deleted", [&] { S().DeleteCodeTable("XB"); }},
  };
  for (const auto& c : changes) {
    std::string message = MessageOf(c.run);
    EXPECT_NE(message.find(refused), std::string::npos) << c.name << ": " << message;
  }
  EXPECT_EQ(FileColumn(SysFile("L_User"), "Password"), passwords);
  EXPECT_EQ(FileColumn(SysFile("L_User"), "IsSupervisor"), (Strings{"True", "False", "False"}));
  EXPECT_EQ(FileColumn(SysFile("L_Rights"), "AppendRight"), Strings{"False"});
  EXPECT_TRUE(FileColumn(SysFile("L_UID"), "UserName").empty());
  EXPECT_EQ(FileColumn(UserFile("A01"), "A01__ID"), a01);
  EXPECT_TRUE(std::filesystem::exists(dir + "LCLCode/XB"));
  // His own password.
  editUser("clerk", "Password", Variant("New2"));
  EXPECT_EQ(FileColumn(SysFile("L_User"), "Password"), (Strings{"qelbox", "New2", "x"}));
  Relogin("clerk", "New2");
  EXPECT_FALSE(S().IsSupervisor());
  // A supervisor sees and changes every row.
  Relogin("qelbox", "qelbox");
  EXPECT_EQ(Values(*S().OpenSystemData(rqUsers, "1=1", ""), "Password"), (Strings{"New2", "x", "qelbox"}));
  editUser("off", "IsSupervisor", true);
  EXPECT_EQ(FileColumn(SysFile("L_User"), "IsSupervisor"), (Strings{"True", "False", "True"}));
}

// Every system table, opened either way, takes rows, changes and deletes from the
// supervisor; an ordinary user is refused every one of them (the rights tables by name,
// the log not even opened), but for his own module views, and the table stays as it was.
TEST_F(Users, SystemTableWritesByTableCommandAndUser) {
  const std::string refused = "超级用户使用的功能，一般用户不能使用";
  enum Expect { Refused, RefusedByName, NotOpened, Allowed };
  struct Table {
    int type;
    const char* column;  // the column the commands write
    const char* owner;   // the column that shows the row to the ordinary user ("" none)
    const char* ownerValue;
    Expect clerk;
  };
  const Table tables[] = {
      {stUser, "UserFullName", "UserName", "clerk", Refused},
      {stTable, "TableName", "", "", Refused},
      {stField, "FieldName", "", "", Refused},
      {stIndex, "IndexName", "", "", Refused},
      {stRefer, "TableName", "", "", Refused},
      {stQuery, "QueryName", "", "", Refused},
      {stDB, "DBID", "", "", Refused},
      {stMD, "DBID", "", "", Refused},
      {stGroup, "GroupTitle", "GroupName", "staff", Refused},
      {stView, "ViewName", "", "", Refused},
      {stRights, "TableName", "UserName", "clerk", RefusedByName},
      {stGRight, "TableName", "GroupName", "staff", RefusedByName},
      {stCode, "CodeName", "", "", Refused},
      {stReport, "ReportName", "", "", Refused},
      {stChart, "ChartName", "", "", Refused},
      {stPriEdit, "IDENTIFY", "", "", Refused},
      {stEdit, "Content", "", "", Refused},
      {stMenu, "MenuName", "", "", Refused},
      {stSysVar, "VarName", "", "", Refused},
      {stGenVar, "VarName", "", "", Refused},
      {stLog, "LogContent", "", "", NotOpened},
      {stClass, "ClassID", "", "", Refused},
      {stItems, "ItemID", "", "", Refused},
      {stMap, "MapID", "", "", Refused},
      {stModule, "ModuleID", "", "", Refused},
      {stCodeID, "CodeID", "", "", Refused},
      {stUID, "CodeID", "", "", RefusedByName},
      {stGID, "CodeID", "", "", RefusedByName},
      {stTAVSCP, "SCPNAME", "", "", Refused},
      {stMDLVIEW, "DBID", "UserID", "clerk", Allowed},
  };
  auto name = [](const Table& t) { return std::string(SystemTableName(t.type)); };
  auto refusal = [&](const Table& t) -> std::string {
    switch (t.clerk) {
      case Refused: return refused;
      case RefusedByName: return "不能修改系统表 " + name(t) + "（" + SystemTableTitle(t.type) + "）：" + refused;
      case NotOpened: return "超级用户有权打开日志表";
      case Allowed: return "";
    }
    return "?";
  };
  // The column and value that show a row to the user whose rows are written (none: every
  // row shows).
  bool forClerk = true;
  auto owner = [&](const Table& t) -> std::pair<const char*, std::string> {
    if (forClerk) return {t.owner, t.ownerValue};
    if (t.type == stMDLVIEW) return {t.owner, "qelbox"};
    return {"", ""};
  };
  // A row that user sees, its written column KEEP; in L_User the ordinary user's own row
  // while there is one.
  auto addKeep = [&](const Table& t) {
    if (t.type == stUser) {
      auto ds = S().OpenSystemData(rqSysTable, "L_User", "UserName='clerk'");
      if (ds->IsEmpty())
        ds->Append();
      else
        ds->Edit();
      ds->FieldByName(t.column)->SetAsString("KEEP");
      ds->Post();
      return;
    }
    std::vector<std::pair<const char*, Variant>> values{{t.column, "KEEP"}};
    if (*owner(t).first) values.push_back({owner(t).first, owner(t).second});
    AppendSystemRow(t.type, values);
  };
  struct Opener {
    const char* name;
    std::function<std::unique_ptr<TDataSet>(const Table&)> open;
  };
  const Opener openers[] = {
      {"system table", [&](const Table& t) { return S().OpenSystemTable(static_cast<std::uint8_t>(t.type), ""); }},
      {"table request", [&](const Table& t) { return S().OpenSystemData(rqSysTable, name(t), "1=1"); }},
  };
  struct Command {
    const char* name;
    std::function<void(TDataSet&, const Table&)> run;
  };
  std::string added = "NEW";  // the written column of an appended row
  const Command commands[] = {
      {"append",
       [&](TDataSet& ds, const Table& t) {
         ds.Append();
         ds.FieldByName(t.column)->SetAsString(added);
         if (*owner(t).first) ds.FieldByName(owner(t).first)->SetAsString(owner(t).second);
         ds.Post();
       }},
      {"edit",
       [&](TDataSet& ds, const Table& t) {
         ASSERT_TRUE(ds.Locate(t.column, Variant("KEEP"), 0));
         ds.Edit();
         ds.FieldByName(t.column)->SetAsString("EDITED");
         ds.Post();
       }},
      {"delete",
       [&](TDataSet& ds, const Table& t) {
         ASSERT_TRUE(ds.Locate(t.column, Variant("EDITED"), 0) || ds.Locate(t.column, Variant("KEEP"), 0));
         ds.Delete();
       }},
  };
  auto bytes = [&](const Table& t) {
    std::string b;
    DefaultFileEnv().ReadFileIfExists(SysFile(name(t).c_str()), b);
    return b;
  };
  // The rows that the appends of one user made, by their written column.
  auto made = [&](const Table& t, const std::string& prefix) {
    Strings rows;
    for (const std::string& v : FileColumn(SysFile(name(t).c_str()), t.column))
      if (v.rfind(prefix, 0) == 0) rows.push_back(v);
    return rows;
  };
  for (const Table& t : tables) addKeep(t);

  Relogin("clerk", "Pw1");
  for (const Table& t : tables)
    for (const Opener& o : openers) {
      const std::string what = name(t) + " " + o.name;
      SCOPED_TRACE(what);
      if (t.clerk == NotOpened) {
        EXPECT_EQ(MessageOf([&] { o.open(t); }), refusal(t)) << what;
        continue;
      }
      added = std::string("CLERK ") + o.name;
      for (const Command& c : commands) {
        const std::string before = bytes(t);
        auto ds = o.open(t);
        EXPECT_EQ(MessageOf([&] { c.run(*ds, t); }), refusal(t)) << what << " " << c.name;
        if (t.clerk != Allowed) {
          EXPECT_EQ(bytes(t), before) << what << " " << c.name;
        }
      }
      if (t.clerk == Allowed) addKeep(t);
    }
  for (const Table& t : tables) {
    const Strings appended = t.clerk == Allowed ? Strings{"CLERK system table", "CLERK table request"} : Strings();
    EXPECT_EQ(made(t, "CLERK"), appended) << name(t);
  }

  // The supervisor appends, edits and deletes, in every table and either way.
  Relogin("qelbox", "qelbox");
  forClerk = false;
  addKeep(tables[stMDLVIEW]);  // his own views are the ones he sees
  for (const Table& t : tables) {
    for (const Opener& o : openers) {
      SCOPED_TRACE(name(t) + " " + o.name);
      added = std::string("NEW ") + o.name;
      for (const Command& c : commands) {
        auto ds = o.open(t);
        EXPECT_EQ(MessageOf([&] { c.run(*ds, t); }), "") << name(t) << " " << o.name << " " << c.name;
      }
      addKeep(t);
    }
    // KEEP became EDITED and went, twice; each way appended its row
    EXPECT_EQ(made(t, "NEW"), (Strings{"NEW system table", "NEW table request"})) << name(t);
    EXPECT_EQ(FileColumn(SysFile(name(t).c_str()), t.column).back(), "KEEP") << name(t);
  }
}

// What an ordinary user's session writes for him: the dynamic titles of a report (by their
// request or by hand) and his own module views; a change of any other column or row beside
// them, and the system variables, are refused and leave the table as it was.
TEST_F(Users, AnOrdinaryUserWritesOnlyWhatHisSessionKeeps) {
  AppendSystemRow(stReport, {{"ReportName", "KEEP"}});
  AppendSystemRow(stSysVar, {{"VarName", "单位"}, {"VarCont", "人事处"}});
  AppendSystemRow(stMDLVIEW, {{"UserID", "qelbox"}, {"DBID", "DB1"}, {"ViewInfo", "his"}});
  const std::string refused = "超级用户使用的功能，一般用户不能使用";
  Relogin("clerk", "Pw1");
  S().OpenSystemData(rqSetReportDynTitle, "KEEP", "单位=一所");
  EXPECT_EQ(FileColumn(SysFile("L_Report"), "DynTitle"), Strings{"单位=一所"});
  {
    auto ds = S().OpenSystemTable(stReport, "");
    ds->Edit();
    ds->FieldByName("DynTitle")->SetAsString("单位=二所");
    ds->Post();
    ds->Edit();
    ds->FieldByName("DynTitle")->SetAsString("单位=三所");
    ds->FieldByName("DBID")->SetAsString("DB2");
    EXPECT_EQ(MessageOf([&] { ds->Post(); }), refused);
  }
  EXPECT_EQ(FileColumn(SysFile("L_Report"), "DynTitle"), Strings{"单位=二所"});
  EXPECT_EQ(FileColumn(SysFile("L_Report"), "DBID"), Strings{""});

  S().OpenSystemData(rqSetModuleView, "DB1", "mine");
  EXPECT_EQ(FileColumn(SysFile("L_MDLVIEW"), "ViewInfo"), (Strings{"his", "mine"}));
  struct Change {
    const char* name;
    std::function<void()> run;
    std::string message;
  };
  auto others = [&] {
    auto ds = S().OpenSystemData(rqSysTable, "L_MDLVIEW", "UserID='qelbox'");
    EXPECT_FALSE(ds->IsEmpty());
    return ds;
  };
  const Change changes[] = {
      {"another user's view changed", [&] { auto ds = others(); ds->Edit(); ds->FieldByName("ViewInfo")->SetAsString("x"); ds->Post(); }, refused},
      {"another user's view deleted", [&] { others()->Delete(); }, refused},
      {"a view made for another user",
       [&] { S().OpenSystemData(rqSysTable, "L_MDLVIEW", "1=1")->AppendRecord({"qelbox", "DB9", "x"}); }, refused},
      {"his view given to another user",
       [&] {
         auto ds = S().OpenSystemTable(stMDLVIEW, "");
         ds->Edit();
         ds->FieldByName("UserID")->SetAsString("qelbox");
         ds->Post();
       },
       refused},
      {"a system variable set", [&] { S().OpenSystemData(rqSetSysVar, "单位", "组织部"); }, refused},
      {"a system variable added", [&] { S().OpenSystemData(rqSetSysVar, "地址", "北京"); }, refused},
      {"a system variable removed", [&] { S().OpenSystemData(rqSetSysVar, "单位", ""); }, refused},
      {"the log read as a table", [&] { S().OpenSystemData(rqSysTable, "L_Log", "1=1"); }, "超级用户有权打开日志表"},
      {"a file beside the system tables",
       [&] {
         DefaultFileEnv().ReplaceFile(SysFile("L_Code_Old"), DefaultFileEnv().ReadFile(SysFile("L_Code")));
         S().OpenSystemData(rqSysTable, "L_Code_Old", "1=1")->AppendRecord({"NOSUCH"});
       },
       refused},
  };
  for (const auto& c : changes) EXPECT_EQ(MessageOf(c.run), c.message) << c.name;
  EXPECT_EQ(FileColumn(SysFile("L_MDLVIEW"), "ViewInfo"), (Strings{"his", "mine"}));
  EXPECT_EQ(FileColumn(SysFile("L_MDLVIEW"), "UserID"), (Strings{"qelbox", "clerk"}));
  EXPECT_EQ(FileColumn(SysFile("L_SysVar"), "VarCont"), Strings{"人事处"});
  EXPECT_TRUE(FileColumn(SysFile("L_Code_Old"), "CodeName").empty());
}

// An ordinary user's allowed write (a report's dynamic title, his own module view, his own
// password) stores that change alone: whatever else his dataset was made to hold, by data
// put in it or by a copy on its rows, the file keeps byte for byte, or the write is
// refused by name. The supervisor's writes store his dataset as it is.
TEST_F(Users, AnOrdinaryUsersAllowedWriteStoresThatChangeAlone) {
  for (const char* name : {"R1", "R2", "R3"})
    AppendSystemRow(stReport, {{"ReportName", name}, {"DBID", "DB1"}, {"DataSet", std::string("格式") + name}});
  for (const auto& [user, db, info] : std::vector<std::array<const char*, 3>>{
           {"qelbox", "DB1", "his1"}, {"clerk", "DB1", "mine1"}, {"qelbox", "DB2", "his2"}, {"clerk", "DB2", "mine2"}})
    AppendSystemRow(stMDLVIEW, {{"UserID", user}, {"DBID", db}, {"ViewInfo", info}});
  const std::string refusedByName = "不能修改系统表 L_Report（报表格式信息）：超级用户使用的功能，一般用户不能使用";
  using Act = std::function<void(TKXClientDataSet&)>;
  // What else the dataset comes to hold: data put in it from a copy changed by act, or
  // rows changed by act through a copy on its rows.
  auto putIn = [](Act act) -> Act {
    return [act](TKXClientDataSet& ds) {
      TKXClientDataSet copy;
      copy.SetData(ds.GetData());
      copy.Open();
      act(copy);
      copy.MergeChangeLog();
      ds.SetData(copy.GetData());
    };
  };
  auto onItsRows = [](Act act) -> Act {
    return [act](TKXClientDataSet& ds) {
      TKXClientDataSet copy;
      copy.CloneCursor(ds, true);
      act(copy);
    };
  };
  // Every row whose field does (keep false) or does not (keep true) hold value is deleted.
  auto drop = [](const char* field, const char* value, bool keep) -> Act {
    return [=](TKXClientDataSet& ds) {
      for (ds.First(); !ds.Eof();)
        if ((ds.FieldByName(field)->AsString() == value) != keep)
          ds.Delete();
        else
          ds.Next();
    };
  };
  // Every row whose field `where` holds value (any row: nullptr) gets text in field set.
  auto setAll = [](const char* where, const char* value, const char* field, const char* text) -> Act {
    return [=](TKXClientDataSet& ds) {
      for (ds.First(); !ds.Eof(); ds.Next()) {
        if (where && ds.FieldByName(where)->AsString() != value) continue;
        ds.Edit();
        ds.FieldByName(field)->SetAsString(text);
        ds.Post();
      }
    };
  };
  auto both = [](Act a, Act b) -> Act {
    return [a, b](TKXClientDataSet& ds) {
      a(ds);
      b(ds);
    };
  };
  auto edit = [](const char* key, Variant value, const char* field, const char* text) {
    return [=](TDataSet& ds) {
      ASSERT_TRUE(ds.Locate(key, value, 0)) << key;
      ds.Edit();
      ds.FieldByName(field)->SetAsString(text);
      ds.Post();
    };
  };
  auto title = [&](const char* report, const char* text) { return edit("ReportName", report, "DynTitle", text); };
  auto view = [&](const char* db, const char* text) {
    return edit("UserID;DBID", Variant::FromArray({"clerk", db}), "ViewInfo", text);
  };
  struct Route {
    const char* name;
    const char* table;
    Act before;
    std::function<void(TDataSet&)> change;  // what he may change
    std::string refusal;                    // empty: the change lands
  };
  const Route routes[] = {
      {"one report put in, its title", "L_Report", putIn(drop("ReportName", "R2", true)), title("R2", "单位=一所"), ""},
      {"every format replaced in data put in, a title", "L_Report", putIn(setAll(nullptr, "", "DataSet", "坏格式")),
       title("R2", "单位=一所"), ""},
      {"other reports changed and deleted on its rows, a title", "L_Report",
       onItsRows(both(setAll("ReportName", "R1", "DataSet", "坏格式"), drop("ReportName", "R3", false))),
       title("R2", "单位=一所"), ""},
      // The first title folds the copy's change to the second report into its rows.
      {"a report changed on its rows, two titles", "L_Report", onItsRows(setAll("ReportName", "R2", "DataSet", "坏格式")),
       [&](TDataSet& ds) {
         title("R1", "单位=一所")(ds);
         title("R2", "单位=二所")(ds);
       },
       ""},
      {"a report the file lacks put in, its title", "L_Report",
       putIn(both(drop("ReportName", "R1", true), setAll(nullptr, "", "ReportName", "R9"))), title("R9", "单位=一所"),
       refusedByName},
      {"other users' views changed on its rows, his own changed", "L_MDLVIEW",
       onItsRows(both(setAll("UserID", "qelbox", "ViewInfo", "x"), drop("ViewInfo", "his2", false))),
       view("DB1", "mine1b"), ""},
      {"another user's view taken on its rows, his own deleted", "L_MDLVIEW",
       onItsRows(setAll("ViewInfo", "his1", "UserID", "clerk")),
       [](TDataSet& ds) {
         ASSERT_TRUE(ds.Locate("UserID;DBID", Variant::FromArray({"clerk", "DB2"}), 0));
         ds.Delete();
       },
       ""},
      {"his views alone put in, one added", "L_MDLVIEW", putIn(drop("UserID", "clerk", true)),
       [](TDataSet& ds) { ds.AppendRecord({"clerk", "DB3", "mine3"}); }, ""},
      {"other users' views changed in data put in, his own changed", "L_MDLVIEW",
       putIn(setAll("UserID", "qelbox", "ViewInfo", "x")), view("DB2", "mine2b"), ""},
      {"himself supervisor and another password put in, his password", "L_User",
       putIn(both(setAll("UserName", "clerk", "IsSupervisor", "True"), setAll("UserName", "qelbox", "Password", "mine"))),
       edit("UserName", "clerk", "Password", "New2"), ""},
      {"other users changed on its rows, his password", "L_User",
       onItsRows(both(setAll("UserName", "off", "IsDisabled", "False"), drop("UserName", "qelbox", false))),
       edit("UserName", "clerk", "Password", "New2"), ""},
  };
  struct Opener {
    const char* name;
    std::function<std::unique_ptr<TDataSet>(const std::string&)> open;
  };
  auto type = [](const std::string& table) {
    return static_cast<std::uint8_t>(table == "L_Report" ? stReport : table == "L_User" ? stUser : stMDLVIEW);
  };
  const Opener openers[] = {
      {"system table", [&](const std::string& t) { return S().OpenSystemTable(type(t), ""); }},
      {"table request", [&](const std::string& t) { return S().OpenSystemData(rqSysTable, t, "1=1"); }},
  };
  auto bytes = [&](const std::string& table) { return DefaultFileEnv().ReadFile(SysFile(table.c_str())); };
  auto restore = [&](const std::string& table, const std::string& b) { DefaultFileEnv().ReplaceFile(SysFile(table.c_str()), b); };
  Relogin("clerk", "Pw1");
  for (const Route& r : routes)
    for (const Opener& o : openers) {
      SCOPED_TRACE(std::string(r.name) + ", " + o.name);
      const std::string original = bytes(r.table);
      // The file as the change alone leaves it.
      std::string expected = original;
      if (r.refusal.empty()) {
        auto ds = o.open(r.table);
        EXPECT_EQ(MessageOf([&] { r.change(*ds); }), "");
        expected = bytes(r.table);
        EXPECT_TRUE(expected != original);
        restore(r.table, original);
      }
      auto ds = o.open(r.table);
      EXPECT_EQ(MessageOf([&] {
                  r.before(dynamic_cast<TKXClientDataSet&>(*ds));
                  r.change(*ds);
                }),
                r.refusal);
      EXPECT_TRUE(bytes(r.table) == expected);
      restore(r.table, original);
    }

  // The supervisor's title stores what his dataset holds.
  Relogin("qelbox", "qelbox");
  auto ds = S().OpenSystemTable(stReport, "");
  putIn(drop("ReportName", "R2", true))(dynamic_cast<TKXClientDataSet&>(*ds));
  title("R2", "单位=一所")(*ds);
  EXPECT_EQ(FileColumn(SysFile("L_Report"), "ReportName"), Strings{"R2"});
  EXPECT_EQ(FileColumn(SysFile("L_Report"), "DynTitle"), Strings{"单位=一所"});
}

// A code table is the supervisor's: an ordinary user is refused every change of it by
// name, however he reaches it, also after making the dataset writable himself.
TEST_F(Users, OnlyTheSupervisorChangesACodeTable) {
  const std::string refusal = "不能修改代码表 XB：超级用户使用的功能，一般用户不能使用";
  const std::string before = DefaultFileEnv().ReadFile(dir + "LCLCode/XB");
  struct Change {
    const char* name;
    std::function<void(TDataSet&)> run;
  };
  const Change changes[] = {
      {"append", [](TDataSet& ds) { ds.AppendRecord({"3", "未说明"}); }},
      {"edit",
       [](TDataSet& ds) {
         ds.Edit();
         ds.FieldByName("Meaning")->SetAsString("男性");
         ds.Post();
       }},
      {"delete", [](TDataSet& ds) { ds.Delete(); }},
      {"made writable, then edited",
       [](TDataSet& ds) {
         dynamic_cast<TKXClientDataSet&>(ds).SetReadOnly(false);
         ds.Edit();
         ds.FieldByName("Meaning")->SetAsString("男性");
         ds.Post();
       }},
      {"made writable, then deleted",
       [](TDataSet& ds) {
         dynamic_cast<TKXClientDataSet&>(ds).SetReadOnly(false);
         ds.Delete();
       }},
      {"a copy on its rows edited",
       [](TDataSet& ds) {
         TKXClientDataSet copy;
         copy.CloneCursor(dynamic_cast<TKXClientDataSet&>(ds), false, false);
         copy.Edit();
       }},
  };
  Relogin("clerk", "Pw1");
  for (const auto& c : changes) {
    auto ds = S().OpenCodeTable("XB");
    ds->Open();
    EXPECT_EQ(MessageOf([&] { c.run(*ds); }), refusal) << c.name;
    if (ds->State() != dsBrowse) ds->Cancel();
    EXPECT_EQ(Values(*ds, "Meaning"), (Strings{"男", "女"})) << c.name;
  }
  EXPECT_TRUE(DefaultFileEnv().ReadFile(dir + "LCLCode/XB") == before);
  Relogin("qelbox", "qelbox");
  for (const auto& c : changes) {
    if (std::string(c.name).find("copy") != std::string::npos) continue;
    auto ds = S().OpenCodeTable("XB");
    ds->Open();
    EXPECT_EQ(MessageOf([&] { c.run(*ds); }), "") << c.name;
  }
  // each change on a new dataset, at its first row
  EXPECT_EQ(FileColumn(dir + "LCLCode/XB", "Code"), Strings{"3"});
}

TEST_F(Users, PurgeLogDeletesTheHalfOpenRange) {
  const TDateTime a = EncodeDateTime(2024, 1, 1, 0, 0, 0, 0), b = EncodeDateTime(2024, 2, 1, 0, 0, 0, 0);
  const TDateTime before = a - 1, at = a, inside = a + 10, atEnd = b;
  auto write = [&] {
    WriteEmptyTable(SysFile("L_Log"), SystemTableColumns()[stLog].second,
                    {{Variant::FromDateTime(before), "UA", "u1", "1"},
                     {Variant::FromDateTime(at), "UA", "u1", "2"},
                     {Variant::FromDateTime(inside), "BA", "u2", "3"},
                     {Variant::FromDateTime(atEnd), "UA", "u2", "4"}});
  };
  struct Case {
    const char* user;
    Strings left;
  };
  const Case cases[] = {{"", {"1", "4"}}, {"u1", {"1", "3", "4"}}, {"u3", {"1", "2", "3", "4"}}};
  for (const auto& c : cases) {
    write();
    S().PurgeLog(c.user, a, b);
    EXPECT_EQ(FileColumn(SysFile("L_Log"), "LogContent"), c.left) << c.user;
  }
}

TEST_F(Users, LogTableShowsEventNames) {
  S().WriteLogEvent(leLogPurge, "x");
  TKXLogRecord rec;
  rec.Event = 99;  // not a known event: stored with an empty code
  rec.Content = "y";
  S().WriteLog(rec);
  auto log = S().OpenSystemTable(stLog, "");
  EXPECT_EQ(log->FieldByName("LogEvent")->DisplayLabel(), "事件类型");
  EXPECT_EQ(log->FieldByName("LogEvent")->DisplayWidth(), 20);
  EXPECT_EQ(log->FieldByName("LogTime")->DisplayLabel(), "记录时间");
  EXPECT_EQ(log->FieldByName("LogUser")->DisplayLabel(), "用户名");
  EXPECT_EQ(log->FieldByName("LogContent")->DisplayLabel(), "事件内容");
  Strings shown;
  for (log->First(); !log->Eof(); log->Next()) shown.push_back(log->FieldByName("LogEvent")->DisplayText());
  EXPECT_EQ(shown, (Strings{"用户登录", "操作日志清除", "未知类型"}));
}

}  // namespace
}  // namespace lsupplier_test

namespace lsupplier_test {
namespace {

// Entries written inside a transaction reach the log file together when the outermost
// transaction ends, committed or rolled back, in the order they were written.
TEST_F(Users, LogEntriesOfATransactionAreWrittenOnceAtItsEnd) {
  for (const bool commit : {true, false}) {
    SCOPED_TRACE(commit ? "commit" : "rollback");
    const std::vector<LogRow> before = Log();
    int renames = 0;
    env.SetHook([&](int, TFileStep step, const std::string& path) {
      if (step == TFileStep::Rename && path.find("L_Log") != std::string::npos) ++renames;
      return 0;
    });
    S().StartTransaction();
    S().StartTransaction();
    for (int i = 0; i < 300; ++i) S().WriteLogEvent(leDataEdit, "删除记录 " + std::to_string(i));
    S().Commit();  // inner: nothing written yet
    EXPECT_EQ(Log(), before);
    EXPECT_EQ(renames, 0);
    if (commit)
      S().Commit();
    else
      S().Rollback();
    env.SetHook(nullptr);
    EXPECT_EQ(renames, 1);
    const std::vector<LogRow> after = Log();
    ASSERT_EQ(after.size(), before.size() + 300);
    EXPECT_EQ(after.back().content, "删除记录 299");
    EXPECT_EQ(after[before.size()].content, "删除记录 0");
    EXPECT_EQ(after.back().user, "qelbox");
  }
  // Outside a transaction every entry is written at once.
  const std::size_t n = Log().size();
  S().WriteLogEvent(leDataEdit, "x");
  EXPECT_EQ(Log().size(), n + 1);
}

}  // namespace
}  // namespace lsupplier_test
