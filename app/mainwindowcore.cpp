#include "app/mainwindowcore.h"

#include <exception>
#include <optional>

#include "base/pendingwrites.h"
#include "base/scopeguard.h"
#include "base/stream.h"
#include "data/dbtree.h"
#include "data/supplier.h"
#include "data/supplierfiles.h"
#include "data/transaction.h"
#include "db/clientdataset.h"
#include "data/dictrights.h"
#include "data/personrecords.h"
#include "report/form/datastorer.h"
#include "report/form/formdata.h"
#include "db/dataset.h"

std::vector<TReportMenuItem> BuildReportMenu(const std::vector<std::string>& reportNames) {
  std::vector<TReportMenuItem> items;
  items.reserve(reportNames.size());
  for (std::size_t i = 0; i < reportNames.size(); ++i) items.push_back({"M" + std::to_string(i), reportNames[i]});
  return items;
}

namespace {

void RaiseIf(std::exception_ptr pending) {
  if (pending) std::rethrow_exception(pending);
}

// Whether a transaction that ended with pending (none: committed) made its change: a commit
// whose last files are put in place later made it.
bool ChangeMade(std::exception_ptr pending) {
  if (!pending) return true;
  try {
    std::rethrow_exception(pending);
  } catch (const ECommitPending&) {
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

TMainWindowCore::TMainWindowCore(TProgramContext context) : ctx_(std::move(context)) {
  if (!ctx_.ProgramDir.empty() && ctx_.ProgramDir.back() != '/') ctx_.ProgramDir += '/';
}

TMainWindowCore::~TMainWindowCore() {
  // The form works on the tree: it goes first, after the hooks on its copies.
  carry_.Detach();
  form_.reset();
  db_.reset();
}

TStartResult TMainWindowCore::Start(const TFormFactory& makeForm,
                                    const std::function<void(const std::string&)>& loadNotes) {
  TStartResult r;
  // A run killed while it wrote a file outside the program's folders (a submission
  // package) left its temporary file there: the record of files being written names them.
  // (A run that may not write the program folder sweeps nothing.)
  if (ctx_.NotWritable.empty()) RemovePendingWrites(ctx_.Env, ctx_.ProgramDir + kPendingWritesName);
  try {
    config_ = ReadPersonConfig(ctx_.ProgramDir, ctx_.Env);
  } catch (const EConfigError& e) {
    r.Outcome = e.Fatal() ? TStartOutcome::EndProgram : TStartOutcome::CloseWindow;
    r.Messages.push_back(e.what());
    return r;
  }
  configRead_ = true;
  r.Messages = config_.Warnings;
  // The report menu reads the tables as they are, so it is offered even when the form
  // could not be built.
  menu_ = BuildReportMenu(config_.PrintReports);
  if (loadNotes && ctx_.Env.FileExists(config_.NotesFilePath())) {
    try {
      loadNotes(config_.NotesFilePath());
    } catch (const std::exception& e) {
      // The notes are only shown beside the form: the start goes on without them.
      r.Messages.push_back("说明文件“" + config_.NotesFilePath() + "”不能读取：" + std::string(e.what()));
    }
  }
  std::optional<TCopyRead> copyRead;
  try {
    // The person's tables are read under their commit lock: no other program's commit
    // comes between two of the reads. Held until the form is loaded.
    ctx_.Supplier.BeginReadingAtStart();
    TScopeExit endReading([this] { ctx_.Supplier.EndReadingAtStart(); });
    db_ = std::make_unique<TRootDB>(ctx_.Supplier, ctx_.Dictionary);
    db_->SetDBName(config_.DBID);
    db_->Open();
    form_ = makeForm(*db_, config_.DataSheet);
    form_->SetNullFields(config_.NullFields);
    carry_.Attach(db_->Root(), ctx_.Dictionary, ctx_.Supplier);
    // The window owns the ".PD": what a save killed half-way left beside it goes.
    if (ctx_.NotWritable.empty()) ctx_.Env.RemoveStaleTempsOf(config_.DataFilePath());
    copyRead = LoadWorkingCopy(r.Messages);
  } catch (const ETablesBusy& e) {
    r.Outcome = TStartOutcome::TablesBusy;
    r.Messages.push_back(e.what());
    return r;
  } catch (const std::exception& e) {
    r.Outcome = TStartOutcome::Incomplete;
    // Where nothing was read there is nothing to view or print either.
    r.Messages.push_back(std::string(e.what()) + "\r\n\r\n" +
                         (db_ && db_->Active() ? mainwin_text::StartIncomplete : mainwin_text::StartNothingRead));
    return r;
  }
  // A copy read from a file is brought up to the tables once they are no longer held: the
  // catch-up may ask the person, and no other program's save waits for his answer.
  try {
    if (copyRead) CatchUpCopyRead(*copyRead, r.Messages);
  } catch (const std::exception& e) {
    r.Outcome = TStartOutcome::Incomplete;
    r.Messages.push_back(std::string(e.what()) + "\r\n\r\n" + mainwin_text::StartIncomplete);
    return r;
  }
  complete_ = true;
  r.Outcome = TStartOutcome::Complete;
  if (!ctx_.NotWritable.empty()) r.Messages.push_back(ctx_.NotWritable + mainwin_text::ViewOnlyStart);
  return r;
}

bool TMainWindowCore::SeesEveryRecord() const {
  if (ctx_.Supplier.IsSupervisor()) return true;
  std::vector<TClientDS*> nodes{db_->Root()};
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (!nodes[i]) continue;
    if (nodes[i]->DataSet() && BrowseFilterOf(*nodes[i]->DataSet())) return false;
    for (int c = 0; c < nodes[i]->GetChildCount(); ++c) nodes.push_back(nodes[i]->GetChild(c));
  }
  return true;
}

namespace {

// Why a copy that cannot be read was not, when nothing says more.
constexpr const char* kCopyDamaged = "文件已经损坏";

// What a ".PD" file's bytes say of themselves; nothing for bytes that are no such file
// (why: the reason, in the person's words).
std::optional<TDataStorerHeader> HeaderOf(const std::string& bytes, std::string* why = nullptr) {
  try {
    TMemoryStream s(bytes);
    return ReadDataStorerHeader(s);
  } catch (const EDataStorerError& e) {
    if (why) *why = e.what();
  } catch (const std::exception&) {
    if (why) *why = kCopyDamaged;
  }
  return std::nullopt;
}

}  // namespace

std::optional<TMainWindowCore::TCopyRead> TMainWindowCore::LoadWorkingCopy(std::vector<std::string>& messages) {
  // The working copy holds its writer's view of the person: his typing not yet checked,
  // and only what his browse conditions let him see. Another user is not handed it: he
  // reads the person from the tables as his own view has him, and a copy holding typing
  // not yet checked is kept for its writer, who gets it back at his next start. A copy
  // read is as old as the moment its rows were read from the tables: it is brought up to
  // the person as stored now (CatchUpCopyRead, once the tables are no longer held). A copy
  // that cannot be read, or does not fit the tables or its person, is set aside under a
  // name of its own (SetCopyAside): its user is told, and works on the tables as usual.
  const std::string path = config_.DataFilePath();
  const std::string me = ctx_.Supplier.UserName();
  const bool writable = ctx_.NotWritable.empty();
  bool tablesRead = false;  // by a copy that could not be read
  std::string bytes;
  if (ctx_.Env.ReadFileIfExists(path, bytes)) {
    std::string why;
    const std::optional<TDataStorerHeader> header = HeaderOf(bytes);
    // A copy that does not say who wrote it was written by an earlier version of the
    // program: whoever sees every record may take it, as then. One whose head cannot be read
    // is the form's to judge.
    if (!header || (header->HasWriter ? header->Writer == me : SeesEveryRecord())) {
      if (ReadWorkingCopy(bytes, why)) return TCopyRead{path, path, true};
      tablesRead = true;
      SetCopyAside(path, path, true, why, messages);
    } else if (header->Modified && writable) {
      // A run that may not write the folder renames nothing: it only shows.
      // A copy that names nobody never takes the place of another one set aside so.
      const std::string first = config_.KeptDataFilePath(header->HasWriter ? header->Writer : std::string());
      std::string kept = first;
      for (int n = 2; !header->HasWriter && ctx_.Env.FileExists(kept); ++n)
        kept = first.substr(0, first.size() - 3) + std::to_string(n) + ".PD";
      ctx_.Env.RenameFile(path, kept);
      if (!header->HasWriter)
        messages.push_back("表单数据文件“" + path + "”中有没有检查的修改，但文件没有记录是谁录入的，不能作为您的数据装入。" +
                           "它已改名为“" + kept + "”保存，表单显示的是数据库中您可以看到的数据。");
    }
  }
  // His copy kept while another user removed the person, or replaced him by a package: his
  // typing there belongs to nobody stored now.
  const std::string stale = config_.StaleKeptDataFilePath(me);
  if (ctx_.Env.FileExists(stale)) {
    messages.push_back(std::string("您上次没有检查的修改是对一个人员的数据所做的，在此之后另一个用户删除了这个人员，") +
                       "或接收报送替换了他，这些修改不能保存，已被放弃。表单显示的是数据库中您可以看到的数据。");
    if (writable) ctx_.Env.RemoveFile(stale);
  }
  // The copy kept for him while another user worked on the form comes back (where the
  // folder may not be written, it is read where it lies). Its name is his: one that does
  // not name him is damaged.
  const std::string kept = config_.KeptDataFilePath(me);
  std::string keptBytes;
  if (ctx_.Env.ReadFileIfExists(kept, keptBytes)) {
    std::string why;
    const std::optional<TDataStorerHeader> header = HeaderOf(keptBytes, &why);
    if (header && !header->HasWriter) why = kCopyDamaged;
    if (header && header->HasWriter && header->Writer != me) why = "文件中记录的录入人不是您，文件可能已经损坏";
    if (header && header->HasWriter && header->Writer == me) {
      const std::string from = writable ? path : kept;
      if (writable) ctx_.Env.RenameFile(kept, path);
      if (ReadWorkingCopy(keptBytes, why)) return TCopyRead{kept, from, false};
      SetCopyAside(kept, from, false, why, messages);
      return std::nullopt;
    }
    SetCopyAside(kept, kept, false, why, messages);
  }
  if (!tablesRead) form_->LoadData();
  return std::nullopt;
}

bool TMainWindowCore::ReadWorkingCopy(const std::string& bytes, std::string& why) {
  why.clear();
  try {
    TMemoryStream s(bytes);
    form_->LoadFromStream(s);
    return true;
  } catch (const EDataStorerError& e) {
    why = e.what();
  } catch (const std::exception&) {
    why = kCopyDamaged;
  }
  // The form reads the tables before the copy is set aside: should they fail too, the start
  // fails with the file as it is.
  form_->LoadData();
  return false;
}

void TMainWindowCore::CatchUpCopyRead(const TCopyRead& copy, std::vector<std::string>& messages) {
  std::vector<std::string> told;
  std::string why = "文件中的数据与数据库中现在存储的数据不能对应，文件可能已经损坏";
  try {
    CatchUpForm(told);
  } catch (const std::exception& e) {
    // A copy whose records do not fit those stored says how.
    if (dynamic_cast<const EDataStorerError*>(&e)) why = e.what();
    form_->LoadData();
    SetCopyAside(copy.Named, copy.Path, copy.Own, why, messages);
    return;
  }
  for (std::string& t : told) messages.push_back(std::move(t));
}

void TMainWindowCore::SetCopyAside(const std::string& named, const std::string& path, bool ownCopy,
                                   const std::string& why, std::vector<std::string>& messages) {
  const std::string said = ownCopy ? "表单数据文件“" + named + "”不能读取：" + why + "。"
                                   : "您上次没有检查的修改（文件“" + named + "”）不能读取：" + why + "。";
  // A run that may not write the folder renames nothing: it tells, and the file stays.
  if (!ctx_.NotWritable.empty()) {
    messages.push_back(said + "程序不能写入此文件夹，文件保持原样。表单显示的是数据库中您可以看到的数据。");
    return;
  }
  const std::string me = ctx_.Supplier.UserName();
  std::string aside = config_.DamagedDataFilePath(ownCopy, me);
  for (int n = 2; ctx_.Env.FileExists(aside); ++n) aside = config_.DamagedDataFilePath(ownCopy, me, n);
  ctx_.Env.RenameFile(path, aside);
  messages.push_back(said + "文件已改名为“" + aside + "”保存，表单显示的是数据库中您可以看到的数据。");
}

void TMainWindowCore::CatchUpForm(std::vector<std::string>& messages) {
  for (std::string& told : form_->CatchUp()) messages.push_back(std::move(told));
}

void TMainWindowCore::SetKeptCopiesAside() {
  // Every user's kept copy was read from the person who is gone now: it must never be put
  // on whoever is stored in his place. Renamed, it is said to its writer at his next start.
  const std::string prefix = config_.DBID + ".";
  for (const std::string& name : ctx_.Env.ListFolder(ctx_.ProgramDir)) {
    if (name.size() <= prefix.size() + 3 || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - 3, 3, ".PD") != 0)
      continue;
    const std::string path = ctx_.ProgramDir + name;
    std::string bytes;
    if (!ctx_.Env.ReadFileIfExists(path, bytes)) continue;
    const std::optional<TDataStorerHeader> header = HeaderOf(bytes);
    if (!header || !header->HasWriter || header->Writer.empty() || config_.KeptDataFilePath(header->Writer) != path)
      continue;
    ctx_.Env.RenameFile(path, config_.StaleKeptDataFilePath(header->Writer));
  }
}

bool TMainWindowCore::HelpAvailable() const {
  const std::string path = config_.HelpPath();
  if (!configRead_ || path.empty()) return false;
  const TFileInfo info = ctx_.Env.FileInfo(path);
  return info.Exists && !info.IsFolder;
}

std::string TMainWindowCore::HelpFileToOpen() const {
  const std::string path = config_.HelpPath();
  if (!HelpAvailable()) throw Exception("文件 " + path + " 不存在!");
  return path;
}

std::string TMainWindowCore::SaveRefusal() const {
  if (!ctx_.NotWritable.empty()) return ctx_.NotWritable + mainwin_text::ViewOnlyRefusal;
  if (!complete_ || !form_ || !db_) return mainwin_text::NotStarted;
  return {};
}

void TMainWindowCore::RequireComplete() const {
  if (const std::string why = SaveRefusal(); !why.empty()) throw Exception(why);
}

void TMainWindowCore::WriteDataFile() {
  TMemoryStream s;
  form_->SaveToStream(s);
  ctx_.Env.ReplaceFile(config_.DataFilePath(), s.Bytes());
}

void TMainWindowCore::ReloadAfterCommit() {
  // The working copies of the old data must not come back: the ".PD" goes, and the form
  // reads the new tables even when removing the file failed (closing then writes the
  // new copies over it).
  std::exception_ptr removeError;
  try {
    ctx_.Env.RemoveFile(config_.DataFilePath());
  } catch (...) {
    removeError = std::current_exception();
  }
  form_->LoadData();
  if (removeError) std::rethrow_exception(removeError);
}

void TMainWindowCore::CatchUpWithTables() {
  if (!complete_ || !form_ || !db_) return;
  if (!ctx_.Supplier.RefreshTables()) return;
  const std::vector<std::string> told = form_->CatchUp();
  if (told.empty()) return;
  std::string text;
  for (const std::string& t : told) text += (text.empty() ? "" : "\r\n\r\n") + t;
  throw Exception(text);
}

void TMainWindowCore::CheckData() {
  RequireComplete();
  form_->PostEditor();
  // Each round brings the copies up to the tables as stored (asking where his changes meet
  // another's, with nothing held) and writes them; a commit refused because another
  // program wrote the tables in between wrote nothing, and the next round starts again.
  for (int round = 1;; ++round) {
    CatchUpWithTables();
    if (!form_->Modified()) return;
    try {
      // The form writes the ".PD" itself, only after the check committed: a file saying
      // the copies are in the database while the transaction was rolled back would keep
      // the next check from writing them.
      form_->Check();
      return;
    } catch (const ECommitStale&) {
      if (round == kWriteRounds) throw Exception(mainwin_text::TablesKeptChanging);
    }
  }
}

void TMainWindowCore::SaveForm() {
  RequireComplete();
  form_->PostEditor();
  WriteDataFile();
}

std::vector<Variant> TMainWindowCore::PersonOnForm() const {
  if (!db_ || !db_->Root() || !form_) return {};
  if (const std::optional<std::vector<Variant>> key = form_->PersonKey()) return *key;
  return CurrentPersonKey(*db_->Root());
}

bool TMainWindowCore::PersonInSight() const {
  TDataSet* root = db_ && db_->Root() ? db_->Root()->DataSet() : nullptr;
  if (!root || !root->Active()) return false;
  return PersonShown(*db_->Root(), PersonOnForm());
}

bool TMainWindowCore::StillStored(const std::vector<Variant>& person, std::uint64_t tag) const {
  if (person.empty() || !PersonShown(*db_->Root(), person)) return false;
  if (tag == 0) return true;
  TDataSet* root = db_->Root()->DataSet();
  const auto* rows = dynamic_cast<const TKXCustomClientDataSet*>(root);
  if (!rows || !root->Locate(PersonKeyFields(*db_->Root()), person.size() == 1 ? person[0] : Variant::FromArray(person), 0))
    return false;
  return rows->RecordTag() == 0 || rows->RecordTag() == tag;
}

std::exception_ptr TMainWindowCore::WriteJudgedAgain(const std::function<void()>& judge, const std::function<void()>& write) {
  for (int round = 1;; ++round) {
    // The tables as stored now: what was asked and answered is judged again on them.
    ctx_.Supplier.RefreshTables();
    judge();
    try {
      return RunInTransaction(ctx_.Supplier, write);
    } catch (const ECommitStale&) {
      if (round == kWriteRounds) throw Exception(mainwin_text::TablesKeptChanging);
    }
  }
}

void TMainWindowCore::ClearAll() {
  RequireComplete();
  // Nothing to remove: the form and its ".PD" stay as they are.
  if (!PersonInSight()) throw Exception(mainwin_text::NothingToClear);
  // The person he was asked about, removed with every record of his as stored when the
  // delete writes.
  const std::vector<Variant> person = PersonOnForm();
  const std::uint64_t tag = form_->PersonTag();
  const std::exception_ptr pending = WriteJudgedAgain(
      [&] {
        if (!StillStored(person, tag)) throw Exception(mainwin_text::PersonGoneBeforeClear);
        CheckClear();
      },
      [&] { ClearNodeData(db_->Root(), person); });
  ReloadAfterCommit();
  if (ChangeMade(pending)) SetKeptCopiesAside();
  RaiseIf(pending);
}

void TMainWindowCore::CheckClear() const {
  if (!complete_ || !db_ || !db_->Root()) return;
  // Removing the person would remove with him records his view does not show.
  if (const std::string hidden = FirstHidden(CountPersonRecords(*db_->Root(), PersonOnForm())); !hidden.empty())
    throw Exception(mainwin_text::HiddenRecordsOnClear(hidden));
}

void TMainWindowCore::CheckReceiveFile(const std::string& fileName) const {
  const TFileInfo info = ctx_.Env.FileInfo(fileName);
  if (!info.Exists || info.IsFolder) throw Exception("文件“" + fileName + "”不存在！");
  if (!complete_ || !db_ || !db_->Root()) return;
  // The package replaces the person on the form, and the folder holds one person: a
  // receive beside another person stored, seen or not, is refused.
  const std::vector<Variant> person = PersonInSight() ? PersonOnForm() : std::vector<Variant>();
  const TOtherPeople others = CountOtherPeople(*db_->Root(), person);
  if (others.Stored > others.Shown) throw Exception(mainwin_text::ReceiveBesideHiddenPerson);
  if (others.Stored > 0) throw Exception(mainwin_text::ReceiveBesideOtherPerson);
  if (person.empty()) return;
  if (const std::string hidden = FirstHidden(CountPersonRecords(*db_->Root(), person));
      !hidden.empty())
    throw Exception(mainwin_text::HiddenRecordsOnReceive(hidden));
}

void TMainWindowCore::Receive(const std::string& fileName) {
  RequireComplete();
  // The person he was asked about is the one replaced, as stored when the receive writes.
  const std::vector<Variant> person = PersonInSight() ? PersonOnForm() : std::vector<Variant>();
  const std::uint64_t tag = person.empty() ? 0 : form_->PersonTag();
  const std::exception_ptr pending = WriteJudgedAgain(
      [&] {
        if (!person.empty() && !StillStored(person, tag)) throw Exception(mainwin_text::PersonGoneBeforeReceive);
        CheckReceiveFile(fileName);
      },
      [&] {
        if (!person.empty()) ClearNodeData(db_->Root(), person);
        ctx_.Exchange.ReceiveSubmission(*db_, fileName, false, false, 1);
        db_->Refresh();
        // One person: a package bringing several keeps one of them.
        TDataSet* root = db_->Root()->DataSet();
        if (root && root->Active()) {
          root->First();
          while (root->RecordCount() > 1) root->Delete();
        }
      });
  ReloadAfterCommit();
  if (ChangeMade(pending)) SetKeptCopiesAside();
  RaiseIf(pending);
}

void TMainWindowCore::Generate() {
  RequireComplete();
  // The person as the tables hold him now: another program may have changed him.
  form_->PostEditor();
  CatchUpWithTables();
  // A person some of whose stored records his view leaves out is refused before the check
  // stores his typing: what is stored of him that he cannot see, his typing does not change.
  if (const std::string hidden =
          PersonInSight() ? FirstHidden(CountPersonRecords(*db_->Root(), PersonOnForm())) : std::string();
      !hidden.empty())
    throw Exception(mainwin_text::HiddenRecordsOnGenerate(hidden));
  CheckData();
  // The package is the person as the user sees him: none is made of no person, nor of a
  // person some of whose records his view leaves out (as the check stored him).
  if (!PersonInSight()) throw Exception(mainwin_text::NothingToGenerate);
  if (const std::string hidden = FirstHidden(CountPersonRecords(*db_->Root(), PersonOnForm()));
      !hidden.empty())
    throw Exception(mainwin_text::HiddenRecordsOnGenerate(hidden));
  ctx_.Exchange.GenerateSubmission(*db_, false, true, false);
}

void TMainWindowCore::BeforeReport() {
  if (complete_ && ctx_.NotWritable.empty()) {
    CheckData();
    return;
  }
  if (!db_ || !db_->Active()) throw Exception(mainwin_text::NotStarted);
}

void TMainWindowCore::SaveOnClose() {
  if (!complete_ || !ctx_.NotWritable.empty() || !form_ || !db_ || !db_->Active()) return;
  form_->PostEditor();
  WriteDataFile();
}
