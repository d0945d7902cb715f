#pragma once
// The file layer. Every file the program writes goes through a TFileEnv, so that a file
// is always either wholly old or wholly new, and so that tests can make any step fail.
//
// Use:
//   TFileEnv& env = ...;                     // handed down from the program's start
//   std::string bytes = env.ReadFile(name);  // a whole file (EFOpenError when it cannot)
//   env.ReplaceFile(name, bytes);            // atomic replacement, see below
//   env.AppendFile(name, record);            // adds bytes at the end and syncs them
//
// ReplaceFile writes the bytes to a temporary file created exclusively in the target's
// folder, syncs it, renames it over the target and syncs the folder. Before the rename a
// failure removes the temporary file and leaves the target untouched; a failure after it
// (the file taking its mode, the close, the folder sync) is raised too, with the new file
// already in place. Nothing truncates a file in place.
//
// A temporary file is readable and writable by its owner only (0600) for as long as it is
// one, so that a copy of the person's data cut short by a crash is open to no one else.
// The file takes its own mode once it is in place: an existing target's permission bits
// are kept, a new file gets newMode less the umask. (A crash between the rename and that
// leaves the file its owner's alone: never more open than it is to be.)
//
// A file too large to build in memory: a TAtomicFileStream is written like any stream and
// put in place by Commit, with the same guarantees as ReplaceFile.
//
// Several files that must change together: WriteTemp each one (a synced temporary file
// beside its target, held by the TTempFile returned), then Rename them into place and
// SyncFolder, and only then let the TTempFiles go; RemoveFile the temporary files when
// giving up. (The local supplier puts a journal of the renames between the two, so that a
// crash between them is finished at the next start.)
//
// A writer holds a lock on its temporary file (an open-file-description lock, fcntl
// F_OFD_SETLK) from the file's creation until it is renamed into place or removed: every
// temporary file is open for as long as it is one (ReplaceFile, TAtomicFileStream,
// TAtomicFileBatch and TTempFile keep its descriptor), and the lock goes with the
// descriptor. (The file is locked right after it is created; a sweep that takes it
// between the two makes the writer create another.) A crash or a kill closes the
// descriptors, and with them the locks, even while the killed process is still a zombie.
//
// A crash can so leave temporary files behind. They are named
// ".<target name>.tmp-<process id>-<random>"; the component that owns a folder calls
// RemoveStaleTemps on it (or RemoveStaleTempsOf on its one file) when it opens it, after
// finishing any journal of its own. A temporary file is removed only when the sweep can
// take its lock at once: then no process is writing it. Neither the process id in its
// name nor its times decide (another pid namespace has other process ids, and a file's
// time can be set or come from another clock). Where the file system cannot lock, the
// file is kept: a leftover file is better than a lost change.
//
// A lock that is not a file's own (a folder's commit lock, the program's lock on its
// folder) is held on a lock file: an empty file made when missing and never written,
// replaced or removed (a file put in place by a rename would be another file, and its
// holders would lock different ones). HoldLockFile takes it at once, HoldCommitLock waits
// a while for it (telling the file layer's lock-wait observer, see SetLockWaitObserver).
// A lock file is opened without following a symlink: one the program made is never a
// symlink, so a symlink in its place (dangling, a loop, or one to another file) is
// refused rather than followed to a file that other holders may not lock, or made where
// the link points. Only where no lock is needed or none can be had at all does whoever
// wanted the lock go on without it (NoLockHere): the file system has no locks, or the
// folder is on a read-only file system (nothing can be written there). Every other
// failure (a lock file that is a folder or a symlink, one this user may not open for
// writing, a folder where it cannot be made) is refused: LockFileProblem says why in
// words a person can act on.
//
// Components take a TFileEnv& from whoever owns them and keep it; only the program's start
// (and a tool's or a test's) names DefaultFileEnv(), the real file system. The
// steps underneath are virtual and return 0 or an errno value; tests hand components a
// TFaultFileEnv, whose hook sees every step and can make it fail or stop the process.
// The default environment holds no state and may be used from any thread.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/stream.h"

// The steps of the file layer, as a fault hook sees them.
enum class TFileStep {
  Read, Stat, Create, OpenAppend, SetMode, Write, Sync, Close, Rename, SyncFolder, Remove, List,
  // The random-access files of the table engines: an existing file opened, bytes written
  // at a place (through a descriptor, or into a shared mapping of the file), the size cut,
  // and a new name linked to a finished file.
  Open, WriteAt, WriteMapped, Truncate, Link,
  // A written file's bytes sent on their way to the disk without waiting (TAtomicFileBatch).
  StartSync,
  // A lock taken on an open file: a writer's on its temporary file, a sweep's on one it
  // would remove.
  Lock
};
const char* FileStepName(TFileStep step);

class TTempFile;

struct TFileInfo {
  bool Exists = false;
  bool IsFolder = false;
  bool IsRegular = false;  // a plain file: no folder, pipe or device
  bool IsLink = false;     // a symbolic link itself (StatLink only; Stat follows links)
  unsigned Mode = 0;  // permission bits
  std::int64_t Links = 0;  // how many names the file has (hard links)
  // Which file (or folder) it is: two names with the same pair name the same one.
  std::uint64_t Device = 0, Inode = 0;
  std::int64_t Size = 0;
  std::int64_t ModifiedSeconds = 0;  // since the Unix epoch
};

class TFileEnv {
 public:
  virtual ~TFileEnv() = default;

  // ---- whole-file operations (raise an Exception naming the file on failure)

  // The whole file. EFOpenError when it is missing or cannot be read.
  std::string ReadFile(const std::string& fileName);
  // Like ReadFile, but False (bytes empty) when the file does not exist.
  bool ReadFileIfExists(const std::string& fileName, std::string& bytes);
  // Atomic replacement (see above). EFCreateError or EWriteError on failure.
  void ReplaceFile(const std::string& fileName, std::string_view bytes, unsigned newMode = 0666);
  // Appends bytes and syncs them; the file is created when missing. A failure can leave
  // part of the bytes at the end: readers of appended files check their records.
  void AppendFile(const std::string& fileName, std::string_view bytes, unsigned newMode = 0666);
  // Writes bytes to a new temporary file beside fileName, syncs it and gives it the mode
  // the file is to have (as ReplaceFile); returns it held (open and locked) until the
  // TTempFile goes, which is to be after it is renamed into place or removed. On failure
  // nothing is left and EFCreateError or EWriteError is raised.
  TTempFile WriteTemp(const std::string& fileName, std::string_view bytes, unsigned newMode = 0666);
  // Creates a new temporary file beside fileName for writing, readable by its owner only,
  // and locks it (see above); returns its descriptor, which holds the lock until it is
  // closed, and sets tempName and finalMode, the mode the file is to have in place (as
  // ReplaceFile). EFCreateError.
  int OpenTemp(const std::string& fileName, unsigned newMode, std::string& tempName, unsigned& finalMode);
  // Puts bytes in place under fileName as ReplaceFile does and returns the file held (open
  // and locked, as a temporary file is) until the TTempFile goes: a journal's writer holds
  // it so from its creation until it is done with it. EFCreateError or EWriteError.
  TTempFile ReplaceFileHeld(const std::string& fileName, std::string_view bytes, unsigned newMode = 0666);
  // Opens the existing file fileName (once: whatever is then decided about it is read
  // through held, see ReadHeld, and never by its name again; never through a symbolic
  // link, as a lock file is opened: ELOOP when fileName is one), takes its lock at once and
  // keeps it in held: 0; EAGAIN when another holds it (its writer is at work), ENOENT when
  // there is no such file (any more). Where the file system has no locks (ENOLCK, EINVAL,
  // EOPNOTSUPP, ENOSYS) that error is returned with the file kept open in held all the
  // same, unlocked, for the caller to judge its writer otherwise; another errno value
  // leaves held empty.
  int HoldFile(const std::string& fileName, TTempFile& held);
  // The whole of a held file, and what it is (as FileInfo), through its descriptor.
  // EFOpenError.
  std::string ReadHeld(const TTempFile& held);
  TFileInfo HeldInfo(const TTempFile& held);
  // Takes the lock of the lock file fileName at once and keeps it in held. A lock file is
  // an empty file that is only ever held: it is made (empty, exclusively) when missing and
  // never written, replaced or removed, so that every holder locks the same file; it is
  // opened without following a symlink (OpenLockFile). 0; EAGAIN when another holds it; an
  // error that NoLockHere accepts where no lock is to be had here (the file system has
  // none, or is read-only); another errno value when opening, making or locking fails
  // otherwise (ELOOP for a symlink, EISDIR for a folder, EACCES for a file this user may
  // not write), which the caller refuses (LockFileProblem).
  int HoldLockFile(const std::string& fileName, TTempFile& held);
  // The commit lock of a folder (the lock file FolderCommitLockName in it), held by
  // whoever puts a journal of several renames in place there or finishes one: a commit
  // and a start of the folder take it before they look for a journal, and keep it until
  // they are done with it. While another holds it the lock is tried again for up to
  // waitMs milliseconds, the lock-wait observer told; then EAGAIN. Returns as HoldLockFile.
  int HoldCommitLock(const std::string& folder, int waitMs, TTempFile& held);
  // What is told while HoldCommitLock waits for another holder of a commit lock: called
  // with true when the wait begins and again every 20 ms or so while it lasts, and once
  // with false when it ends (the lock had, or the wait given up). The program's window
  // shows with it that it waits and keeps its events going. None by default; it is set
  // on the program's own file layer only, never on DefaultFileEnv().
  using TLockWaitObserver = std::function<void(bool waiting)>;
  void SetLockWaitObserver(TLockWaitObserver observer) { lockWait_ = std::move(observer); }
  // Renames from over to. EWriteError on failure.
  void RenameFile(const std::string& from, const std::string& to);
  // Syncs the folder that holds fileName, making renames and new names in it durable.
  void SyncFolderOf(const std::string& fileName);
  // Removes a file; a missing one is no error. EWriteError on failure.
  void RemoveFile(const std::string& fileName);
  // Puts a new file holding bytes under fileName unless a file of that name exists: the
  // bytes are written and synced under a temporary name first, then linked into place, so
  // that no one sees half a file. False (nothing changed) when fileName exists already;
  // EFCreateError or EWriteError on failure.
  bool CreateNewFile(const std::string& fileName, std::string_view bytes, unsigned newMode = 0666);
  // Whether anything (a file or a folder) has that name.
  bool FileExists(const std::string& fileName);
  // Whether fileName names a plain file (not a folder, pipe or device), and a folder; False
  // when nothing has that name. A look that fails otherwise raises EFOpenError, so that a
  // file that is there is never taken for a missing one.
  bool IsRegularFile(const std::string& fileName) { return Look(fileName).IsRegular; }
  bool IsFolder(const std::string& folder) { return Look(folder).IsFolder; }
  TFileInfo FileInfo(const std::string& fileName);
  // The names in a folder (without "." and ".."). EFOpenError on failure.
  std::vector<std::string> ListFolder(const std::string& folder);

  // Removes the stale temporary files in folder (of any target), or of fileName only:
  // those whose lock the sweep takes at once (see above); returns how many were removed.
  // Failures are ignored: the files stay for next time.
  int RemoveStaleTemps(const std::string& folder);
  int RemoveStaleTempsOf(const std::string& fileName);

  // True when name (without folder) has the form of a temporary file of this layer.
  static bool IsTempName(std::string_view name);
  // Whether a lock failed with err because no lock is to be had here: the file system or
  // the system has no locks (ENOLCK, EINVAL, EOPNOTSUPP, ENOSYS), or, for a lock file, the
  // folder is on a read-only file system (EROFS: nothing can be written there, so nothing
  // needs a lock). Whoever needs the lock then goes on without it, as before there were
  // locks. Any other failure (EACCES, EPERM, ELOOP, EISDIR, ...) is no such place: the
  // lock is refused.
  static bool NoLockHere(int err);
  // The folder part of fileName ("." when it has none).
  static std::string FolderOf(const std::string& fileName);
  // Why a step on fileName failed with err, in the words the whole-file operations raise
  // (fileio::ErrorText; a layer that refuses steps of its own says why it does, see
  // base/readonlyfolder.h).
  virtual std::string WhyFailed(int err, const std::string& fileName);

  // ---- the steps underneath: each returns 0 or an errno value

  virtual int ReadAll(const std::string& fileName, std::string& bytes);
  // The whole of fd's file, from its start (the descriptor's position is left as it is).
  virtual int ReadOpen(int fd, std::string& bytes);
  // What Stat tells of a name, of fd's file.
  virtual int StatOpen(int fd, TFileInfo& info);
  virtual int Stat(const std::string& fileName, TFileInfo& info);
  // What Stat tells, of the name itself: a symbolic link is not followed (IsLink). A fault
  // hook sees it as the step Stat.
  virtual int StatLink(const std::string& fileName, TFileInfo& info);
  // Creates a file that must not exist yet, for reading and writing.
  virtual int Create(const std::string& fileName, unsigned mode, int& fd);
  virtual int OpenAppend(const std::string& fileName, unsigned mode, int& fd);
  virtual int SetMode(int fd, unsigned mode);
  virtual int Write(int fd, std::string_view bytes);
  virtual int Sync(int fd);
  // Always releases fd, also when it reports a failure.
  virtual int Close(int fd);
  virtual int Rename(const std::string& from, const std::string& to);
  virtual int SyncFolder(const std::string& folder);
  virtual int Remove(const std::string& fileName);
  virtual int List(const std::string& folder, std::vector<std::string>& names);
  // Opens an existing file (never creating or truncating it), for reading and writing
  // when writable.
  virtual int Open(const std::string& fileName, bool writable, int& fd);
  // Opens an existing lock file (or a file to be held, HoldFile) for reading and writing as
  // Open does, but never through a symlink: ELOOP when fileName itself is one (whatever it
  // points to). A fault hook sees it as the step Open.
  virtual int OpenLockFile(const std::string& fileName, int& fd);
  // Writes all of bytes at position.
  virtual int WriteAt(int fd, std::int64_t position, std::string_view bytes);
  // Copies bytes into a shared writable mapping of fd's file at at (the bytes lie inside
  // the file): the write of a mapped file.
  virtual int WriteMapped(int fd, void* at, std::string_view bytes);
  // Cuts (or extends) the file to size bytes.
  virtual int Truncate(int fd, std::int64_t size);
  // Makes to a second name of from; fails with EEXIST when to exists.
  virtual int Link(const std::string& from, const std::string& to);
  // Starts writing fd's changed bytes to the disk and returns without waiting for them: a
  // later Sync then has less left to wait for. Promises nothing by itself.
  virtual int StartSync(int fd);
  // Takes a lock on the whole of fd's file at once, held by fd's open file description
  // until it is closed: for writing when fd is open for writing, for reading otherwise.
  // EAGAIN when another holder has a lock that stands in the way, ENOENT when the file
  // has lost its last name meanwhile (removed); ENOLCK, EINVAL, EOPNOTSUPP or ENOSYS
  // where there are no locks (a writer then writes unlocked, a sweep keeps the file);
  // another error fails the creation of a temporary file.
  virtual int Lock(int fd);
  // Whether a file made by process pid and last changed at modifiedSeconds is left from a
  // crash, judged by the process and the times alone (older than the system's last
  // start; its process gone, a zombie or started after the file): for what no lock can
  // tell, such as a journal on a file system without locks or a work folder without its
  // lock file.
  virtual bool IsStaleTemp(long pid, std::int64_t modifiedSeconds);

 private:
  friend class TAtomicFileStream;
  friend class TAtomicFileBatch;
  TFileInfo Look(const std::string& fileName);
  std::string NewTempName(const std::string& fileName);
  // SetMode(fd, finalMode) unless that is a temporary file's own mode.
  int TakeFinalMode(int fd, unsigned finalMode);
  int RemoveStale(const std::string& folder, std::string_view prefix);

  TLockWaitObserver lockWait_;
};

// The real file system.
TFileEnv& DefaultFileEnv();

// The lock file of a folder's commit lock (TFileEnv::HoldCommitLock).
inline constexpr const char* FolderCommitLockName = ".commit.lck";

// Why the lock file fileName cannot be held, err being what HoldLockFile returned (neither
// EAGAIN nor a value NoLockHere accepts), in words a person reads and can act on:
// "无法锁定文件“<fileName>”（<why>）。<what to do>". The words name only what is there: a
// lock file this user may not make (it is not there) is told as his folder's problem
// ("无法建立锁文件“<fileName>”（您没有在文件夹“<folder>”中建立文件的权限）。…"), and one
// that is a folder as a folder ("无法锁定“<fileName>”（它是一个文件夹，不是锁文件）。…删除
// 这个文件夹后再试…").
std::string LockFileProblem(const std::string& fileName, int err);

// A temporary file written by TFileEnv::WriteTemp, held open (and so locked) until this
// goes or Release is called; then its descriptor is closed, the file itself is left as it
// is. It is let go after the file is renamed into place or removed, so that no sweep
// takes it for a crashed writer's meanwhile. (A journal held by ReplaceFileHeld or
// HoldFile is kept the same way.)
class TTempFile {
 public:
  TTempFile() = default;
  TTempFile(TFileEnv& env, std::string name, int fd) : env_(&env), name_(std::move(name)), fd_(fd) {}
  TTempFile(TTempFile&& other) noexcept { *this = std::move(other); }
  TTempFile& operator=(TTempFile&& other) noexcept;
  ~TTempFile() { Release(); }
  TTempFile(const TTempFile&) = delete;
  TTempFile& operator=(const TTempFile&) = delete;

  // The temporary file's name (with the folder of its target).
  const std::string& Name() const { return name_; }
  // Whether a file is held (open).
  bool Held() const { return fd_ >= 0; }
  // The file, still held, has been renamed to name.
  void Renamed(std::string name) { name_ = std::move(name); }
  // Closes the descriptor, releasing the lock; a failure to close is ignored (the file's
  // bytes were synced before it was handed out).
  void Release() noexcept;

 private:
  friend class TFileEnv;
  TFileEnv* env_ = nullptr;
  std::string name_;
  int fd_ = -1;
};

// A file written piece by piece and put in place at once: the bytes go to a temporary
// file beside fileName, readable by its owner only (see TFileEnv::OpenTemp); Commit syncs
// it, renames it over fileName, gives it its mode and syncs the folder. Destroyed or
// Discarded without a Commit, it removes the temporary file and fileName stays as it was.
// Writing raises EWriteError on failure.
class TAtomicFileStream : public TStream {
 public:
  TAtomicFileStream(std::string fileName, TFileEnv& env, unsigned newMode = 0666);
  ~TAtomicFileStream() override;
  TAtomicFileStream(const TAtomicFileStream&) = delete;
  TAtomicFileStream& operator=(const TAtomicFileStream&) = delete;

  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  std::int64_t Seek(std::int64_t offset, SeekOrigin origin) override;
  void SetSize(std::int64_t size) override;

  void Commit();
  void Discard();
  // The temporary file's descriptor (-1 once committed or discarded).
  int Handle() const { return fd_; }
  const std::string& FileName() const { return fileName_; }
  const std::string& TempName() const { return temp_; }

 private:
  friend class TAtomicFileBatch;
  void Require() const;

  TFileEnv& env_;
  std::string fileName_;
  std::string temp_;
  int fd_ = -1;
  unsigned finalMode_ = 0;
};

// Files written one after another whose syncs are paid together. Each is written into a
// TAtomicFileStream as usual and handed to Add instead of being committed: Add starts its
// bytes on their way to the disk and keeps its temporary file open. Commit then syncs every
// file (the disk has mostly written them meanwhile), renames each over its name (where it
// takes its mode, see TFileEnv) and syncs each folder once.
//
// Each file goes in place whole or not at all, and only after its bytes are synced; when
// Commit returns, every file it put in place is durable. A file that fails is left out
// (its temporary file removed, its name as it was) while the others still go in place, and
// the first failure is raised when all are done; a file whose mode or close fails after its
// rename stays in place. Discarded, or destroyed without a Commit,
// the batch removes its temporary files and every name stays as it was. Once maxFiles
// files wait, Add commits them (a bound on the descriptors held open).
//
//   TAtomicFileBatch batch(env);
//   for (...) { TAtomicFileStream out(name, env); ...write...; batch.Add(out); }
//   batch.Commit();
class TAtomicFileBatch {
 public:
  explicit TAtomicFileBatch(TFileEnv& env, std::size_t maxFiles = 64);
  ~TAtomicFileBatch();
  TAtomicFileBatch(const TAtomicFileBatch&) = delete;
  TAtomicFileBatch& operator=(const TAtomicFileBatch&) = delete;

  // Takes the written, uncommitted stream's file (the stream is closed afterwards, as after
  // a Commit). Raises what a Commit raises when the batch is full.
  void Add(TAtomicFileStream& stream);
  void Commit();
  void Discard();
  // Files waiting for a Commit.
  std::size_t Waiting() const { return files_.size(); }

 private:
  struct TWaiting {
    int fd = -1;
    std::string temp, fileName;
    unsigned finalMode = 0;
  };
  TFileEnv& env_;
  std::size_t maxFiles_;
  std::vector<TWaiting> files_;
};

// A file environment for tests: passes every step to a base environment after showing
// it to a hook. The hook returns 0 to let the step run, or an errno value to make it
// fail without running (it may also stop the process). Steps are numbered from 0 in the
// order they happen; Close still releases its descriptor when made to fail.
class TFaultFileEnv : public TFileEnv {
 public:
  using THook = std::function<int(int index, TFileStep step, const std::string& path)>;

  explicit TFaultFileEnv(TFileEnv& base) : base_(base) {}

  void SetHook(THook hook);
  // A hook that fails step number index with EIO and lets every other step run.
  static THook FailAt(int index, int error = 5);
  // Skipping the syncs makes tests that write many files fast; they still count as
  // steps and the hook still sees them.
  void SetSyncEnabled(bool enabled) { syncEnabled_ = enabled; }
  // Steps seen since the last Reset, and their paths.
  int StepCount() const;
  std::vector<std::pair<TFileStep, std::string>> Steps() const;
  void Reset();

  int ReadAll(const std::string& fileName, std::string& bytes) override;
  int ReadOpen(int fd, std::string& bytes) override;
  int StatOpen(int fd, TFileInfo& info) override;
  int Stat(const std::string& fileName, TFileInfo& info) override;
  int StatLink(const std::string& fileName, TFileInfo& info) override;
  int Create(const std::string& fileName, unsigned mode, int& fd) override;
  int OpenAppend(const std::string& fileName, unsigned mode, int& fd) override;
  int SetMode(int fd, unsigned mode) override;
  int Write(int fd, std::string_view bytes) override;
  int Sync(int fd) override;
  int Close(int fd) override;
  int Rename(const std::string& from, const std::string& to) override;
  int SyncFolder(const std::string& folder) override;
  int Remove(const std::string& fileName) override;
  int List(const std::string& folder, std::vector<std::string>& names) override;
  int Open(const std::string& fileName, bool writable, int& fd) override;
  int OpenLockFile(const std::string& fileName, int& fd) override;
  int WriteAt(int fd, std::int64_t position, std::string_view bytes) override;
  int WriteMapped(int fd, void* at, std::string_view bytes) override;
  int Truncate(int fd, std::int64_t size) override;
  int Link(const std::string& from, const std::string& to) override;
  int StartSync(int fd) override;
  int Lock(int fd) override;
  bool IsStaleTemp(long pid, std::int64_t modifiedSeconds) override { return base_.IsStaleTemp(pid, modifiedSeconds); }
  std::string WhyFailed(int err, const std::string& fileName) override { return base_.WhyFailed(err, fileName); }

 private:
  int See(TFileStep step, const std::string& path);
  // A step that opens fileName: seen by the hook, then made by open, which sets fd; the
  // descriptor is remembered with the file's name (PathOf).
  int SeenOpen(TFileStep step, const std::string& fileName, int& fd, const std::function<int()>& open);
  std::string PathOf(int fd);

  TFileEnv& base_;
  mutable std::mutex mutex_;
  THook hook_;
  bool syncEnabled_ = true;
  std::vector<std::pair<TFileStep, std::string>> steps_;
  std::map<int, std::string> open_;
};
