#pragma once
// Safe building blocks of the local supplier: checking of names that become file names,
// and the replacement of several table files as one (the commit of a transaction).
// (Arguments put into filter texts are quoted with FilterQuote of db/filter.h.) Single
// files are replaced through TFileEnv::ReplaceFile (base/fileenv.h).
#include <functional>
#include <string>
#include <vector>

#include "base/fileenv.h"

// Raises unless name is usable as a single file name inside a table folder: not empty,
// no "/" or "\", not "." or "..", no control characters, and none of the folder's own
// files (the commit journal, the commit lock file).
void CheckTableFileName(const std::string& name);

// The name of the commit journal inside a table folder.
inline constexpr const char* CommitJournalName = ".journal";

// How long a commit waits for another commit of its folder to end before it is refused.
inline constexpr int CommitLockWaitMs = 5000;

struct TFileContent {
  std::string FileName;
  std::string Bytes;
  // For a file of a folder beside the first's (the log): what this commit adds to it (the
  // log rows, in the form its TBesideFile::Rebuild reads), carried in the journal so that
  // a finisher whose folder there is another one adds them to its own file. Empty: none.
  std::string Additions = {};
};

// A file of a folder beside a table folder (the log, LCLSys/L_Log beside LCLUser) that a
// commit of the folder writes, and so a journal of the folder may name. Rebuild, when
// given, makes its new content in the folder of whoever finishes a journal whose temporary
// file for it was written in another folder there (two program folders sharing one table
// folder, each with its own LCLSys): the file as stored now with the additions the commit
// carried (TFileContent::Additions). It raises when the file cannot be read.
struct TBesideFile {
  std::string FileName;
  std::function<std::string(const std::string& additions)> Rebuild = nullptr;
};

// A table folder and the files beside it that its commits write.
struct TCommitFolder {
  std::string Folder;
  std::vector<TBesideFile> Beside;
};

// A journal that names another file than a commit of its folder writes, or a temporary file
// that is no plain file of its own (a symbolic link, a second name of another file), or
// that is no plain file itself: it is not followed, nothing is changed, and this is raised,
// naming it ("文件“…/.journal”不是本程序留下的保存记录：<why>。程序没有按它改动任何文件").
class EJournalRefused : public EFOpenError { using EFOpenError::EFOpenError; };

// Replaces files all together, old or new (docs/formats/commit-journal.md): files of one
// folder, the folder of the first, and of folders beside it (with the same parent folder,
// as LCLSys beside LCLUser), whose renames go into the same journal in the first's folder.
// One commit of a folder runs at a time: the commit takes the folder's commit lock
// (TFileEnv::HoldCommitLock) before it looks for another commit's journal, and keeps it
// until its own journal is gone or it gives up; one file or several. While another
// holds it, the commit waits up to waitMs milliseconds, then is refused with nothing
// written; a lock file that cannot be held otherwise refuses it too, naming the file
// (LockFileProblem). (Only where no lock is to be had here, TFileEnv::NoLockHere, it goes
// on without, as before: a running writer's journal then refuses it.) A caller that holds
// the folder's commit lock already (held, see HoldTablesForReading) commits under that
// hold instead. Every new content is written to a synced temporary
// file beside its target; a journal naming the renames is written and synced; the
// renames are made and the folder synced; the journal is removed. The temporary files
// and the journal are held (locked, see base/fileenv.h) from their creation until they
// are in place or removed, so that no sweep or start of another process takes them
// meanwhile. A failure before the journal
// is in place removes the temporary files, leaves every file old and raises. So does a
// temporary file found gone once the journal is in place (it could never be put in
// place): the journal is removed before any table is replaced. A running writer's
// journal in the folder is not written over: the commit fails, nothing changed. (The
// folders beside it that hold temporary files are synced before the journal is put in
// place, and every folder touched is synced after the renames.) Once the journal is in
// place with every file it names, the change is made: a failure after that
// point raises ECommitPending, and FinishCommitJournal puts the rest in place (the next
// commit in the folder and the next start call it). One file needs no journal.
// A commit of cf's folder may write the files cf allows beside it (and no others); one of
// them with additions names, in the journal, the folder its temporary file was written in,
// with the additions. The overload without cf allows the files of files beside the first's,
// without Rebuild.
class ECommitPending : public EWriteError { using EWriteError::EWriteError; };
void ReplaceFilesTogether(TFileEnv& env, const TCommitFolder& cf, const std::vector<TFileContent>& files,
                          int waitMs = CommitLockWaitMs, const TTempFile* held = nullptr);
void ReplaceFilesTogether(TFileEnv& env, const std::vector<TFileContent>& files, int waitMs = CommitLockWaitMs,
                          const TTempFile* held = nullptr);

// The folder's commit lock taken for a write of its files, or of a file beside it that a
// commit writes too (the log), as ReplaceFilesTogether takes it (waiting up to waitMs while
// another holds it), and a journal left there finished under it. 0 when held (kept in
// lock), where no lock is to be had here, or when the caller holds it already (held, see
// HoldTablesForReading; lock stays empty); EAGAIN while another still holds it after the
// wait; another errno value when the lock file cannot be held (see CommitLockRefusal): then
// nothing is finished. Raises what finishing the journal raises (a journal that is not
// followed, EJournalRefused, among it).
int HoldCommitFolder(TFileEnv& env, const TCommitFolder& cf, int waitMs, const TTempFile* held, TTempFile& lock);
// Why a write was refused when HoldCommitFolder returned err, in words a person can act on:
// "另一个程序正在保存您的人员数据。请等它保存完毕或关闭它，然后再试一次。" while another holds
// the lock, else the lock file's problem (LockFileProblem).
std::string CommitLockRefusal(const std::string& folder, int err);

// Finishes the journal a cut-off commit left in folder: makes the renames whose
// temporary files are still there (in folder and the folders beside it that the journal
// names), syncs every folder touched and removes the journal. It follows only a journal
// that names the files a commit of the folder writes (its tables, and the files beside it
// that cf allows; the overloads without cf allow none), each temporary file there a plain
// file with no second name: another raises EJournalRefused (the start's refusal says
// "您的人员数据没有读入：文件“…”不是本程序留下的保存记录：…"), changing nothing. A file
// beside whose temporary file was written in another folder there than the finisher's gets
// the commit's additions through its Rebuild (the journal is rewritten to name the
// finisher's own temporary file first, so that they go in once). It takes the folder's
// commit lock first and reads the journal through the descriptor it holds. While another
// holds the commit lock (a commit under way), or where the folder is not there, nothing is
// done; a journal whose writer still holds it is left alone; where no lock is to be had,
// one of another running process is. One that fails its check is removed unused (its
// temporary files are stale).
// True when a journal was finished. A lock file that cannot be held otherwise, or a
// journal that cannot be finished, raises EFOpenError saying so (whether a journal is
// there, and the lock file's problem): the tables may be half of a commit.
bool FinishCommitJournal(TFileEnv& env, const TCommitFolder& cf);
bool FinishCommitJournal(TFileEnv& env, const std::string& folder);

// What the start of the supplier does in its table folder: under the folder's commit
// lock, finishes a journal left there (as FinishCommitJournal), then removes the stale
// temporary files (TFileEnv::RemoveStaleTemps) of folder and of the folders beside it given
// in others (whose files a journal of folder may name), so that no commit starts between
// the two and no temporary file a journal names is taken before it is used. While another
// holds the lock, neither is done; a folder that is not there has nothing to do. True when
// a journal was finished. Raises as FinishCommitJournal.
// With cf, the folders beside are those of the files it allows.
bool SettleTableFolder(TFileEnv& env, const TCommitFolder& cf);
bool SettleTableFolder(TFileEnv& env, const std::string& folder, const std::vector<std::string>& others = {});

// What a start's reading is refused with while another program still holds the tables'
// commit lock after the wait: nothing was read, and a later try may read them.
class ETablesBusy : public EFOpenError { using EFOpenError::EFOpenError; };

// The folder's commit lock held for a start that reads the folder's tables, so that it
// never reads half of another writer's commit: taken as a commit takes it (waiting up to
// waitMs milliseconds while another holds it, the file layer's lock-wait observer told),
// and a journal left there is finished under it. Returned held (empty where no lock is to
// be had here, or the folder is not there); a commit of the reader's meanwhile is made
// under it (ReplaceFilesTogether's held). Raises, having read nothing: ETablesBusy while
// another still holds the lock after the wait, EFOpenError when the lock file cannot be
// held (naming it) or when a journal found cannot be finished.
TTempFile HoldTablesForReading(TFileEnv& env, const TCommitFolder& cf, int waitMs = CommitLockWaitMs);
TTempFile HoldTablesForReading(TFileEnv& env, const std::string& folder, int waitMs = CommitLockWaitMs);

// Removes a table file and syncs its folder, so that the removal outlives a crash; a
// missing file is no error. EWriteError on failure, the file left in place.
void RemoveFileDurably(TFileEnv& env, const std::string& fileName);

// Finishes a replacement that set the old file aside (renamed fileName to asideName,
// then meant to write a new fileName and remove asideName) and was cut off. Without
// asideName there is nothing to do (False). With no fileName, or one that isWhole
// rejects, asideName is renamed over fileName; with a whole fileName, asideName is
// removed; either way the folder is synced. At every step one of the two names holds
// the table, so a failure (EWriteError) or a crash leaves it for the next call.
bool FinishSetAside(TFileEnv& env, const std::string& fileName, const std::string& asideName,
                    const std::function<bool(const std::string&)>& isWhole);
