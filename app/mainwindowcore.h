#pragma once
// What the main window does, free of the window system: starting on the configuration,
// the check, saving, clearing, receiving and generating submissions, and the report
// menu. The window shows the questions and the errors; this class keeps the data safe.
//
// Nothing writes unless the start completed: after a failed start (a missing form report,
// a database without a description, tables that cannot be read) saving, checking,
// clearing and receiving raise, and closing writes nothing, so a half-built form never
// replaces good files. A ".PD" that cannot be read does not stop the start: it is set
// aside under a name of its own, said to the user, and the form reads the tables. Nor does
// anything write where the program folder cannot be written (TProgramContext::NotWritable):
// the window then views and prints.
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/config.h"
#include "app/formcarry.h"
#include "app/formport.h"
#include "base/fileenv.h"
#include "exchange/submissionexchange.h"

class TBaseSupplyer;
class TKXDataSetInfoList;
class TRootDB;
class TScanner;

// What the program hands to its main window.
struct TProgramContext {
  std::string ProgramDir;  // with a trailing '/'
  TFileEnv& Env;
  TBaseSupplyer& Supplier;
  TKXDataSetInfoList& Dictionary;
  TSubmissionExchange& Exchange;
  // What the form's picture editors scan through (nullptr: nothing to scan with).
  std::shared_ptr<TScanner> Scanner = nullptr;
  // Why the program folder cannot be written (TProgramData::NotWritable); empty when it
  // can. The window then only views and prints: it says so at the start, its form takes no
  // edits, every save is refused with these words and closing writes nothing.
  std::string NotWritable = {};
};

enum class TStartOutcome {
  Complete,     // everything is loaded
  EndProgram,   // no configuration file: the program ends after the message
  CloseWindow,  // DBID or DataSheet missing or refused: the window closes after the message
  Incomplete,   // the window stays open with what was built; nothing will be written
  TablesBusy,   // another program still saves the person's tables: nothing was read; Start may run again
};

struct TStartResult {
  TStartOutcome Outcome = TStartOutcome::Incomplete;
  // Errors and warnings to show, in order.
  std::vector<std::string> Messages;
};

// One item of the report menu.
struct TReportMenuItem {
  std::string Name;     // "M" + index
  std::string Caption;  // the report's name
};
std::vector<TReportMenuItem> BuildReportMenu(const std::vector<std::string>& reportNames);

// Texts of the main window.
namespace mainwin_text {
inline constexpr const char* SavedAskCheck = "数据已经保存完毕！\r\n您是否需要检查录入的数据的合法性？";
inline constexpr const char* DataValid = "您录入的数据合法！";
inline constexpr const char* ConfirmClear = "确认要清除所有页面的数据吗？";
inline constexpr const char* ConfirmReceive = "此操作将覆盖原有数据,确认要接收报送吗？";
inline constexpr const char* NothingToClear = "没有您可以看到的人员记录，没有删除任何数据。";
// An operation refused after a start that went wrong.
inline constexpr const char* NotStarted =
    "程序启动时出现错误，数据没有完整读入。为避免覆盖原有数据，不能进行此操作。";
// Told when the person on the form has stored records in that list (title) that the
// user's browse conditions hide from him: 删除 would remove them, 接收报送 would replace
// them, a package would leave them out.
inline std::string HiddenRecordsOnClear(const std::string& title) {
  return "该人员在“" + title + "”中还有您无权查看的记录，删除这个人员会同时删除这些记录，不能删除。请与系统管理员联系。";
}
inline std::string HiddenRecordsOnReceive(const std::string& title) {
  return "该人员在“" + title + "”中还有您无权查看的记录，接收报送会删除这些记录，不能接收报送。请与系统管理员联系。";
}
inline std::string HiddenRecordsOnGenerate(const std::string& title) {
  return "该人员在“" + title + "”中还有您无权查看的记录，生成的报送将缺少这些记录，不能生成报送。请与系统管理员联系。";
}
inline constexpr const char* NothingToGenerate = "没有您可以看到的人员记录，不能生成报送。";
inline constexpr const char* ReceiveBesideHiddenPerson =
    "此文件夹中已经存有一个您无权查看的人员的数据。接收报送只替换表单上的人员，接收后文件夹中将有两个人员，"
    "不能接收报送。请与系统管理员联系。";
inline constexpr const char* ReceiveBesideOtherPerson =
    "此文件夹中还存有表单上没有显示的其他人员的数据。接收报送只替换表单上的人员，接收后文件夹中将有多个人员，"
    "不能接收报送。";
// Said after the start's error: what it means for the rest of the run.
inline constexpr const char* StartNothingRead =
    "程序启动时出现错误，数据没有读入，不能查看、打印或保存数据。请排除上述问题后重新启动程序。";
inline constexpr const char* StartIncomplete =
    "程序启动时出现错误，数据没有完整读入。为保护已保存的数据，在程序重新启动之前不会保存任何数据，只能查看和打印。";
// After the words of a start that found another program saving the person's tables still
// (TStartOutcome::TablesBusy): 是 reads again, waiting for it once more.
inline constexpr const char* ReadAgainQuestion =
    "是否现在再试一次？选择“否”程序将关闭，没有读入或保存任何数据；您可以在另一个程序保存完毕后重新启动本程序。";
// After the words of a program folder that cannot be written: said at the start, and with
// every save refused.
inline constexpr const char* ViewOnlyStart = "。程序只能用来查看和打印数据，不能保存任何更改。";
inline constexpr const char* ViewOnlyRefusal = "，不能进行此操作。程序只能用来查看和打印数据。";
// A write refused again and again because another program sharing the tables kept
// writing them between its reading and its commit.
inline constexpr const char* TablesKeptChanging =
    "另一个程序一直在修改您的人员数据，这次操作没有完成，没有保存任何更改。请稍后再试。";
// 删除 and 接收报送 once confirmed find the person on the form deleted, or replaced by
// another under his number, by another program since the question.
inline constexpr const char* PersonGoneBeforeClear =
    "在您确认之后，另一个程序删除或替换了表单上的这个人员，没有删除任何数据。";
inline constexpr const char* PersonGoneBeforeReceive =
    "在您确认之后，另一个程序删除或替换了表单上的这个人员，没有接收报送，没有保存任何更改。";
// Shown beside the tool bar while a save (or the start's reading) waits for another
// program's save of the same tables to end.
inline constexpr const char* WaitingForSave = "正在等待另一个程序完成保存…";
}  // namespace mainwin_text

// How often a write of the person's tables is judged again, at most, while another program
// sharing them writes them in between.
inline constexpr int kWriteRounds = 3;

class TMainWindowCore {
 public:
  explicit TMainWindowCore(TProgramContext context);
  ~TMainWindowCore();
  TMainWindowCore(const TMainWindowCore&) = delete;
  TMainWindowCore& operator=(const TMainWindowCore&) = delete;

  // The first show's work. Never raises: what went wrong is in the result.
  // loadNotes (may be empty) is called with the notes file when it exists. After
  // TablesBusy (its last message says so) it may run again.
  TStartResult Start(const TFormFactory& makeForm, const std::function<void(const std::string&)>& loadNotes = {});
  bool StartComplete() const { return complete_; }
  // Why nothing can be saved (empty when it can): the program folder cannot be written,
  // or the start did not complete (NotStarted).
  std::string SaveRefusal() const;
  // Valid once the configuration was read.
  bool HasConfig() const { return configRead_; }
  const TPersonConfig& Config() const { return config_; }
  TRootDB* RootDB() const { return db_.get(); }
  TFormPort* Form() const { return form_.get(); }
  const std::vector<TReportMenuItem>& ReportMenu() const { return menu_; }
  // The help file when it is configured and exists (the button is shown only then).
  bool HelpAvailable() const;
  std::string HelpPath() const { return config_.HelpPath(); }

  // Another program sharing the person's tables may have committed since they were read:
  // the tables are read again where it did (TBaseSupplyer::RefreshTables) and the form's
  // copies brought up to them (TFormPort::CatchUp, which asks where the user's changes meet
  // the other's). What could not be kept of his changes is raised, once the form shows the
  // tables. The check does this first; the window before 删除 and 接收报送.
  void CatchUpWithTables();
  // The check: when the working copies changed, the form rebuilds the database from them
  // inside one supplier transaction and, after the commit, writes the ".PD" file.
  void CheckData();
  // "保存": the editor is posted and the ".PD" file written.
  void SaveForm();
  // Whether the database shows the user a person (his browse conditions may hide the
  // stored one): "删除" removes only the person he sees.
  bool PersonInSight() const;
  // "删除" once confirmed: the records of the person he sees removed in one transaction
  // (ClearNodeData), the ".PD" file removed after the commit, the form read again. When
  // he sees no person, raises NothingToClear and changes nothing.
  void ClearAll();
  // Raises when the person he sees has stored records his browse conditions hide from him
  // (HiddenRecordsOnClear), which 删除 would remove with him; ClearAll asks it first.
  void CheckClear() const;
  // "接收报送": raises "文件“…”不存在！" for a missing file (before the question).
  void CheckReceiveFile(const std::string& fileName) const;
  // Once confirmed: the person he sees removed and the package received in one
  // transaction (a package whose person his browse conditions would hide is refused), the
  // received database kept to one person; only after the commit is the ".PD" file
  // removed and the form read again. On failure tables, ".PD" and form stay as they were.
  void Receive(const std::string& fileName);
  // "生成报送": the check, then the exchange.
  void Generate();
  // Before a report: the check (skipped after an incomplete start, when the report reads
  // the tables as they are). Raises when there is no database to report on.
  void BeforeReport();
  // Closing: after a complete start the editor is posted and the ".PD" file written.
  // A failure raises (the window asks whether to close without saving).
  void SaveOnClose();
  // Raises "文件 <path> 不存在!" when missing; returns the path to open.
  std::string HelpFileToOpen() const;

 private:
  // Raises SaveRefusal() unless it is empty.
  void RequireComplete() const;
  // Whether the person of that key, shown to the user, is still the record of that
  // identity (0: not known, the key tells).
  bool StillStored(const std::vector<Variant>& person, std::uint64_t tag) const;
  // A write of the person's tables judged on them as stored when it writes: the tables are
  // read again, judge raises what is refused now, and write runs in one transaction. A
  // commit refused because another program wrote the tables in between wrote nothing: the
  // next round starts again; after kWriteRounds rounds the write is refused
  // (TablesKeptChanging). Returns as RunInTransaction does.
  std::exception_ptr WriteJudgedAgain(const std::function<void()>& judge, const std::function<void()>& write);
  // The key of the stored person the form shows (empty: none).
  std::vector<Variant> PersonOnForm() const;
  void WriteDataFile();
  // The start's reading of the form: the user's own working copy when the ".PD" file is
  // his, else the copy kept for him, else the tables (messages: what he is told). A copy
  // that cannot be read is set aside (SetCopyAside) and the tables read. The copy read, to
  // be brought up to the tables once they are no longer held (CatchUpCopyRead); none when
  // the form read the tables.
  struct TCopyRead {
    std::string Named;  // the file as the user knew it
    std::string Path;   // where it is now
    bool Own = false;   // his ".PD" file (else his kept copy)
  };
  std::optional<TCopyRead> LoadWorkingCopy(std::vector<std::string>& messages);
  // Loads the form from the bytes of a ".PD" file (true). False when the copy cannot be
  // read: why says so in the person's words, and the form has read the tables (their
  // failure passes on).
  bool ReadWorkingCopy(const std::string& bytes, std::string& why);
  // Brings the copy read up to the tables; one that cannot be brought up is set aside and
  // the form reads the tables.
  void CatchUpCopyRead(const TCopyRead& copy, std::vector<std::string>& messages);
  // A copy that cannot be read: the file at path (named: as the user knew it) renamed to
  // TPersonConfig::DamagedDataFilePath, the first name not taken, and the user told why
  // (ownCopy: the ".PD" file, else his kept copy). Where the folder may not be written it
  // stays as it is, and he is told.
  void SetCopyAside(const std::string& named, const std::string& path, bool ownCopy, const std::string& why,
                    std::vector<std::string>& messages);
  // Brings the copies just read from a ".PD" file up to the person as stored now; what
  // could not be kept of the user's changes goes into messages.
  void CatchUpForm(std::vector<std::string>& messages);
  // After 删除 or 接收报送: the copies kept for other users, read from the person removed,
  // are renamed to their stale names (TPersonConfig::StaleKeptDataFilePath).
  void SetKeptCopiesAside();
  // Whether the user's browse conditions hide no record of any table of the tree.
  bool SeesEveryRecord() const;
  void ReloadAfterCommit();

  TProgramContext ctx_;
  TPersonConfig config_;
  bool configRead_ = false;
  bool complete_ = false;
  std::unique_ptr<TRootDB> db_;
  std::unique_ptr<TFormPort> form_;
  // New rows of the form take their table's carry-over (numbers, sequence numbers).
  TFormCarryOver carry_;
  std::vector<TReportMenuItem> menu_;
};
