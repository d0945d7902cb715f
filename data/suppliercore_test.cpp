// The supplier interface's own behaviour, over a supplier whose login is scripted.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <unistd.h>

#include "base/settings.h"
#include "base/testdialogs.h"
#include "data/suppliersettings.h"

#include "base/dialogs.h"
#include "data/datacontext.h"
#include "data/supplier.h"
#include "data/supplierlogin.h"
#include "data/supplierrequests.h"
#include "data/suppliertest_support.h"

namespace {

// Passwords are compared exactly, case included, so clerk's "Pw1" does not match "pw1".
struct Account {
  std::string password;
  bool supervisor = false;
};

// Its state is static because CreateWith builds the object and runs the login before a test has a
// pointer to it. The statics also outlive a supplier whose start failed, so what happened can
// still be read. Whatever a test may change here has to be put back in SetUp.
class TScriptSupplyer : public TBaseSupplyer {
 public:
  static inline std::map<std::string, Account> accounts;
  // LoginWorkflow adds to it as well, but only while workflowAccepts is true; a call passed on to
  // the base class leaves no entry.
  static inline std::vector<std::string> attempts;  // "user/password" of every Login call
  static inline std::uint8_t kind = 2;
  // Counts destructor runs, which is how a test sees that a supplier it never got a pointer to was
  // freed.
  static inline int destroyed = 0;
  static inline bool workflowAccepts = false;  // False: the base class's workflow login

  ~TScriptSupplyer() override { ++destroyed; }
  // The attempt is noted before the account is looked up, so refused logins count too. On a
  // refusal the three output parameters are left as they came.
  bool Login(const std::string& user, const std::string& password, std::string& fullName, std::string& group,
             bool& supervisor) override {
    attempts.push_back(user + "/" + password);
    auto it = accounts.find(user);
    if (it == accounts.end() || it->second.password != password) return false;
    fullName = user + " full";
    group = "G";
    supervisor = it->second.supervisor;
    return true;
  }
  // There is no output parameter for a name or group here, so a successful workflow login has
  // nothing to report beyond true.
  bool LoginWorkflow(const std::string& employeeNo, const std::string& password) override {
    if (!workflowAccepts) return TBaseSupplyer::LoginWorkflow(employeeNo, password);
    attempts.push_back(employeeNo + "/" + password);
    auto it = accounts.find(employeeNo);
    return it != accounts.end() && it->second.password == password;
  }
  void GetDataSourceName(std::string& name) override { name = DataSourceName(); }
  // Only the rqTables request can be made to fail, and only while dictionaryBroken is set; every
  // other request gets the base class's answer.
  std::unique_ptr<TDataSet> OpenSystemData(int request, const std::string& a, const std::string& b) override {
    if (request == rqTables && dictionaryBroken) throw Exception("字典坏了");
    return TBaseSupplyer::OpenSystemData(request, a, b);
  }
  static inline bool dictionaryBroken = false;
  std::uint8_t GetDatabaseKind() override { return kind; }
  void LoadUserVars(const std::string& user, TUserVars& vars) override { vars[0] = "var of " + user; }
  void WriteLog(TKXLogRecord&) override {}
};

using supplier_test::MessageOf;

// Scripted answers of the login dialog: each entry is user/password, or "cancel".
struct ScriptedLogin {
  // Used up in order, one entry per dialog shown, whichever of the two dialogs it is.
  std::vector<std::string> answers;
  std::vector<std::string> systemTexts;
  std::vector<std::string> shown;  // "login" or "workflow", per dialog shown
  std::size_t next = 0;
  // The installed functions capture this object's address, so it must outlive every start that may
  // call them.
  void Install(TLoginDialogs& into) { into = Dialogs(); }
  TLoginDialogs Dialogs() {
    // Makes one dialog function per kind: both share this script's answers and position, and
    // differ only in the word they add to shown.
    auto answer = [this](const char* which) {
      return [this, which](std::string& user, std::string& password, const std::string& text) {
        shown.push_back(which);
        systemTexts.push_back(text);
        // Running out of answers counts as a cancel, so a login that asks too often ends instead
        // of reading past the list. The comma steps next forward and then yields false.
        if (next >= answers.size() || answers[next] == "cancel") return ++next, false;
        const std::string& a = answers[next++];
        // The split is at the first slash: "clerk/Pw1" gives "clerk" and "Pw1". An entry without a
        // slash would become both user and password, since npos + 1 wraps to 0.
        user = a.substr(0, a.find('/'));
        password = a.substr(a.find('/') + 1);
        return true;
      };
    };
    // The message function stays unset, so the notice of a failed login goes to the message boxes
    // the supplier was given.
    TLoginDialogs d;
    d.login = answer("login");
    d.workflowLogin = answer("workflow");
    return d;
  }
};

class SupplierCore : public ::testing::Test {
 protected:
  // The statics keep their values from one test to the next within the process, so each is set
  // again here.
  void SetUp() override {
    TScriptSupplyer::accounts = {{"qelbox", {"qelbox", true}}, {"clerk", {"Pw1", false}}};
    TScriptSupplyer::attempts.clear();
    TScriptSupplyer::kind = 2;
    TScriptSupplyer::destroyed = 0;
    TScriptSupplyer::workflowAccepts = false;
    TScriptSupplyer::dictionaryBroken = false;
  }
  void TearDown() override { Stop(); }
  // Starts a scripted supplier (the one before stops first) logged in with login through
  // loginDialogs, the data source "Local"; raises what the start raised, leaving none.
  void Start(TSupplierStartValues login, bool workflow = false) {
    // Stopping first matters when the new start raises: the assignment below is then never
    // reached, and the old supplier would otherwise still be in place. It also keeps two fixture
    // suppliers from overlapping.
    Stop();
    login.Workflow = workflow;
    login.DataSourceName = "Local";
    login.Dialogs = loginDialogs;
    login.MessageBoxes = &dialogs;
    supplier = TBaseSupplyer::CreateWith<TScriptSupplyer>(login);
  }
  // The same with the preset login of a settings file that is not there: the built-in one.
  void Start() { Start(PresetLoginFromSettings("/nonexistent/supplier-settings.ini", DefaultFileEnv())); }
  void Stop() { supplier.reset(); }
  static TSupplierStartValues Login(const std::string& user, const std::string& password) {
    TSupplierStartValues login;
    login.PresetUserName = user;
    login.PresetPassword = password;
    return login;
  }

  TRecordedDialogs dialogs;  // the message boxes Start gives the supplier
  // Declared after dialogs, so it is destroyed before the message boxes it holds a pointer to.
  std::unique_ptr<TScriptSupplyer> supplier;
  TLoginDialogs loginDialogs;  // what Start asks when the login has no preset
};

TEST_F(SupplierCore, WithoutADefaultThereIsNoSupplier) {
  EXPECT_TRUE(NoSupplyer());
  EXPECT_EQ(MessageOf([] { GetSupplyer(); }), "无数据供应对象");
  Start();  // a supplier of one's own is no process default
  EXPECT_TRUE(NoSupplyer());
  EXPECT_EQ(MessageOf([] { GetSupplyer(); }), "无数据供应对象");
}

TEST_F(SupplierCore, PresetLoginNeedsNoDialog) {
  ScriptedLogin script;
  script.Install(loginDialogs);
  Start();
  TBaseSupplyer& s = *supplier;
  EXPECT_TRUE(s.LoggedIn());
  EXPECT_EQ(s.UserName(), "qelbox");
  EXPECT_EQ(s.UserFullName(), "qelbox full");
  EXPECT_EQ(s.GroupName(), "G");
  EXPECT_TRUE(s.IsSupervisor());
  EXPECT_EQ(s.UserVars()[0], "var of qelbox");
  EXPECT_EQ(s.PacketRecords(), 100);
  EXPECT_FALSE(s.OpenOption());
  EXPECT_EQ(s.ComputerName(), ReadComputerName());
  EXPECT_LE(s.ComputerName().size(), 15u);
  // Each dialog shown adds a system text, so an empty list proves that none was asked.
  EXPECT_TRUE(script.systemTexts.empty());
  EXPECT_TRUE(dialogs.Messages().empty());
}

TEST_F(SupplierCore, WrongPresetEndsTheStartWithoutADialog) {
  ScriptedLogin script;
  script.Install(loginDialogs);
  EXPECT_EQ(MessageOf([&] { Start(Login("qelbox", "wrong")); }), "登录失败");
  EXPECT_EQ(supplier, nullptr);
  // The object already existed when its login failed; the count shows it was freed although no
  // pointer was handed out.
  EXPECT_EQ(TScriptSupplyer::destroyed, 1);
  EXPECT_TRUE(script.systemTexts.empty());
  EXPECT_TRUE(dialogs.Messages().empty());
}

TEST_F(SupplierCore, DialogLoginScripts) {
  // The caption and the text, joined by a colon as CaptionedMessages gives them.
  const std::string box = "登录:登录错误，请核对用户名和口令，或者与系统管理员联系后重新登录";
  struct Case {
    const char* name;
    std::vector<std::string> answers;
    const char* error;  // "" when the start succeeds
    int boxes;
    int logins;
    bool workflow = false;
  };
  // Each wrong try costs one box and one login; a cancel costs neither. In "third try" the
  // password "pw1" fails on case alone, giving 2 boxes and 3 logins. In "three wrong" the fourth
  // answer would be right but is never asked for, which pins the limit at three.
  const Case cases[] = {
      {"first try", {"clerk/Pw1"}, "", 0, 1},
      {"third try", {"clerk/x", "clerk/pw1", "clerk/Pw1"}, "", 2, 3},
      {"three wrong", {"clerk/x", "clerk/y", "nobody/z", "clerk/Pw1"}, "登录失败", 3, 3},
      {"cancel on the second try", {"clerk/x", "cancel", "clerk/Pw1"}, "由于取消登录. 没有打开系统", 1, 1},
      {"cancel at once", {"cancel"}, "由于取消登录. 没有打开系统", 0, 0},
      {"workflow, second try", {"clerk/x", "clerk/Pw1"}, "", 1, 2, true},
      {"workflow, three wrong", {"clerk/x", "clerk/y", "clerk/z"}, "登录失败", 3, 3, true},
      {"workflow, cancel", {"cancel"}, "由于取消登录. 没有打开系统", 0, 0, true},
  };
  // Without this the workflow rows would reach the base class, which refuses and records no
  // attempt.
  TScriptSupplyer::workflowAccepts = true;
  for (const auto& c : cases) {
    dialogs.Clear();
    TScriptSupplyer::attempts.clear();
    ScriptedLogin script;
    script.answers = c.answers;
    script.Install(loginDialogs);
    // The start values carry no preset, which is what sends the login to the dialogs.
    EXPECT_EQ(MessageOf([&] { Start({}, c.workflow); }), c.error) << c.name;
    EXPECT_EQ(supplier == nullptr, std::string(c.error) != "") << c.name;
    EXPECT_EQ(dialogs.CaptionedMessages(), std::vector<std::string>(c.boxes, box)) << c.name;
    EXPECT_EQ(dialogs.MessageKinds(), std::vector<TMsgKind>(c.boxes, TMsgKind::Information)) << c.name;
    EXPECT_EQ(static_cast<int>(TScriptSupplyer::attempts.size()), c.logins) << c.name;
    for (const auto& t : script.systemTexts) EXPECT_EQ(t, "Local") << c.name;
    // The expected list takes its length from shown itself, so this checks which dialog was asked,
    // not how often.
    EXPECT_EQ(script.shown, std::vector<std::string>(script.shown.size(), c.workflow ? "workflow" : "login")) << c.name;
    if (supplier) {
      // The workflow login keeps the employee number to itself.
      EXPECT_EQ(supplier->UserName(), c.workflow ? "" : "clerk") << c.name;
      EXPECT_FALSE(supplier->IsSupervisor());
    }
    // The supplier was started with functions that point into script, which ends with this
    // iteration.
    Stop();
  }
  TScriptSupplyer::workflowAccepts = false;
}

TEST_F(SupplierCore, WithoutDialogsALoginCountsAsCancelled) {
  EXPECT_EQ(MessageOf([&] { Start({}); }), "由于取消登录. 没有打开系统");
}

TEST_F(SupplierCore, ASupplierAsksTheDialogsItWasStartedWith) {
  ScriptedLogin own, other;
  own.answers = {"clerk/x", "clerk/Pw1"};
  other.answers = {"qelbox/qelbox"};
  TSupplierStartValues start;
  start.DataSourceName = "Local";
  start.MessageBoxes = &dialogs;
  std::vector<std::string> ownMessages;
  start.Dialogs = own.Dialogs();
  start.Dialogs.message = [&](const std::string& text, const std::string& caption) {
    ownMessages.push_back(caption + ":" + text);
  };
  dialogs.Clear();
  auto first = TBaseSupplyer::CreateWith<TScriptSupplyer>(start);
  // This replaces the whole set, the message function included; the second login succeeds at once
  // and has no failure to tell.
  start.Dialogs = other.Dialogs();
  auto second = TBaseSupplyer::CreateWith<TScriptSupplyer>(start);
  EXPECT_EQ(first->UserName(), "clerk");
  EXPECT_EQ(second->UserName(), "qelbox");
  EXPECT_EQ(own.shown, (std::vector<std::string>{"login", "login"}));
  EXPECT_EQ(other.shown, std::vector<std::string>{"login"});
  // The failed first try was told through its own dialogs too.
  EXPECT_EQ(ownMessages, std::vector<std::string>{"登录:登录错误，请核对用户名和口令，或者与系统管理员联系后重新登录"});
  // The message function took the notice, so the message boxes given in the same start values
  // stayed unused.
  EXPECT_TRUE(dialogs.Messages().empty());
  // Without dialogs the login counts as cancelled, though other suppliers have theirs.
  start.Dialogs = {};
  EXPECT_EQ(MessageOf([&] { TBaseSupplyer::CreateWith<TScriptSupplyer>(start); }), "由于取消登录. 没有打开系统");
  // Two dialogs for the first supplier and one for the second; the cancelled third start added
  // none.
  EXPECT_EQ(own.shown.size() + other.shown.size(), 3u);
}

TEST_F(SupplierCore, WorkflowLoginOfTheBaseFails) {
  EXPECT_EQ(MessageOf([&] { Start(Login("qelbox", "qelbox"), true); }), "登录失败");
  // Even with a preset that Login would accept, a workflow start does not fall back to Login,
  // which would have left an entry.
  EXPECT_TRUE(TScriptSupplyer::attempts.empty());
}

TEST_F(SupplierCore, AContextThatFailsToStartFreesItsSupplierAndPassesTheErrorOn) {
  Start();
  // Set only after the supplier has started, so the error comes from starting the context.
  TScriptSupplyer::dictionaryBroken = true;
  // The supplier is moved into the context, so the one destruction counted below is the context's
  // doing, not the fixture's.
  EXPECT_EQ(MessageOf([&] { TDataContext data(std::move(supplier), DefaultFileEnv()); }), "字典坏了");
  EXPECT_EQ(TScriptSupplyer::destroyed, 1);
  EXPECT_TRUE(NoSupplyer());
}

TEST_F(SupplierCore, DepthsAndBaseAnswers) {
  Start();
  TBaseSupplyer& s = *supplier;
  s.StartTransaction();
  s.StartTransaction();
  EXPECT_EQ(s.TransactionDepth(), 2);
  s.Commit();
  s.Commit();
  EXPECT_EQ(s.TransactionDepth(), 0);

  // Depth goes 1, then 0, and the cancel flag remains readable after the batch has ended.
  s.BeginBatch();
  s.CancelBatch();
  EXPECT_TRUE(s.BatchCancelled());
  EXPECT_EQ(s.BatchDepth(), 0);
  s.BeginBatch();  // depth was 0: the cancel flag is cleared
  EXPECT_FALSE(s.BatchCancelled());
  s.BeginBatch();
  // Depth falls from 2 to 1 with the flag set, so the next BeginBatch joins a batch that is
  // already cancelled.
  s.CancelBatch();
  s.BeginBatch();  // depth was 1: the flag stays
  EXPECT_TRUE(s.BatchCancelled());
  EXPECT_EQ(s.BatchDepth(), 2);

  EXPECT_FALSE(s.IsSQLServer());
  EXPECT_FALSE(s.CanQuickMoveOut());
  // rfind from position 0 tests for a prefix, so the message may go on after these words.
  EXPECT_EQ(MessageOf([&] { s.ExecSQL(""); }).rfind("Abstract error", 0), 0u);
  EXPECT_EQ(s.OpenSystemData(999, "", ""), nullptr);
  EXPECT_FALSE(s.LoginWorkflow("1", "2"));
  std::vector<std::string> names;
  SupplierNames(names);
  EXPECT_EQ(names, std::vector<std::string>{"Local"});
}

TEST_F(SupplierCore, DatabaseKindDecidesSqlServerAndNameCase) {
  struct Case {
    std::uint8_t kind;
    bool sql;
    const char* userTable;
  };
  // Kinds 4, 7 and 9 count as SQL Server while 10 does not, so the rule is no plain lower bound.
  // Only 7 turns the table name to capitals.
  const Case cases[] = {{2, false, "L_User"}, {3, false, "L_User"}, {4, true, "L_User"},
                        {7, true, "L_USER"},  {9, true, "L_User"},  {10, false, "L_User"}};
  for (const auto& c : cases) {
    // Set before Start, so the supplier sees this kind from its login on.
    TScriptSupplyer::kind = c.kind;
    Start();
    EXPECT_EQ(supplier->IsSQLServer(), c.sql) << int(c.kind);
    EXPECT_EQ(SystemTableName(*supplier, stUser), c.userTable) << int(c.kind);
  }
}

TEST_F(SupplierCore, BaseIdleHandlerRunsOnceAfterStart) {
  Start();
  TIdleThread* idle = supplier->IdleThread();
  ASSERT_NE(idle, nullptr);
  int entered = 0;
  // Step's result counts as 0 or 1, so a sum of 1 over five calls means a single step did work.
  for (int i = 0; i < 5; ++i) entered += idle->Step();
  EXPECT_EQ(entered, 1);
  EXPECT_TRUE(idle->Done());
}

// Each supplier's idle runner gets its driver from what that supplier was started with.
TEST_F(SupplierCore, ASupplierDrivesItsIdleRunnerWithTheDriverItWasStartedWith) {
  struct Driver : TIdleDriver {
    int* wakes;
    explicit Driver(int* w) : wakes(w) {}
    void Wake() override { ++*wakes; }
  };
  std::vector<TIdleThread*> driven;
  // Declared before the suppliers, so the counter outlives the drivers that write to it through
  // their pointer.
  int wakes = 0;
  TSupplierStartValues start = Login("qelbox", "qelbox");
  start.IdleDriver = [&](TIdleThread& runner) {
    driven.push_back(&runner);
    return std::make_unique<Driver>(&wakes);
  };
  auto withDriver = TBaseSupplyer::CreateWith<TScriptSupplyer>(start);
  start.IdleDriver = nullptr;
  auto without = TBaseSupplyer::CreateWith<TScriptSupplyer>(start);
  // Exactly one entry: the factory was called once, for the first supplier's own runner.
  EXPECT_EQ(driven, std::vector<TIdleThread*>{withDriver->IdleThread()});
  for (TBaseSupplyer* s : {static_cast<TBaseSupplyer*>(withDriver.get()), static_cast<TBaseSupplyer*>(without.get())}) {
    s->IdleThread()->Step();
    s->IdleThread()->SetDone(false);  // wakes the driver, if there is one
  }
  // Both runners went through the same calls, so one wake in total shows that the second has no
  // driver.
  EXPECT_EQ(wakes, 1);
}

}  // namespace

namespace {

TEST(SupplierSettings, BuiltInDefaultsAndStoredValues) {
  // The process id keeps test processes running at the same time from sharing a file.
  std::string file = std::filesystem::temp_directory_path() / ("supplier_settings_" + std::to_string(::getpid()) + ".ini");
  std::filesystem::remove(file);
  EXPECT_EQ(PresetLoginFromSettings(file, DefaultFileEnv()).PresetUserName, "qelbox");
  EXPECT_EQ(PresetLoginFromSettings(file, DefaultFileEnv()).PresetPassword, "qelbox");
  EXPECT_EQ(ConfiguredDataCipherKey(file, DefaultFileEnv()), "qoxbelurivnamtypsedkifjowz");
  {
    TSettings settings(file, DefaultFileEnv());
    settings.WriteString(setting::SupplierKey, setting::PresetUserName, "clerk");
    settings.WriteString(setting::SupplierKey, setting::PresetPassword, "Pw1");
    settings.WriteString(setting::SupplierKey, setting::DataCipherKey, "another key");
  }
  EXPECT_EQ(PresetLoginFromSettings(file, DefaultFileEnv()).PresetUserName, "clerk");
  EXPECT_EQ(PresetLoginFromSettings(file, DefaultFileEnv()).PresetPassword, "Pw1");
  EXPECT_EQ(ConfiguredDataCipherKey(file, DefaultFileEnv()), "another key");
  std::filesystem::remove(file);
  // Removing a path that does not exist is no error, so this holds whether or not a lock file was
  // left.
  std::filesystem::remove(file + ".lock");
}

TEST(SupplierSettings, EachReaderNamesItsFile) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("supplier_settings_files_" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  // folder is the directory itself, passed on where a settings file is expected.
  const std::string set = dir / "set.ini", missing = dir / "missing.ini", folder = dir.string();
  {
    TSettings settings(set, DefaultFileEnv());
    settings.WriteString(setting::SupplierKey, setting::PresetUserName, "clerk");
    settings.WriteString(setting::SupplierKey, setting::DataCipherKey, "another key");
  }
  EXPECT_EQ(SupplierSetting(set, setting::PresetUserName, "qelbox", DefaultFileEnv()), "clerk");
  // The file has no password entry, so the fallback applies to each setting separately, not to the
  // file as a whole.
  EXPECT_EQ(SupplierSetting(set, setting::PresetPassword, "qelbox", DefaultFileEnv()), "qelbox");
  EXPECT_EQ(ConfiguredDataCipherKey(set, DefaultFileEnv()), "another key");
  // A file that is not there, or cannot be read as one, gives the built-in values.
  for (const std::string& other : {missing, folder}) {
    EXPECT_EQ(SupplierSetting(other, setting::PresetUserName, "qelbox", DefaultFileEnv()), "qelbox") << other;
    EXPECT_EQ(ConfiguredDataCipherKey(other, DefaultFileEnv()), DefaultDataCipherKey()) << other;
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
