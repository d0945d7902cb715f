#include "data/supplierfiles.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/crc32.h"
#include "base/exception.h"
#include "base/scopeguard.h"
#include "base/stream.h"

namespace {

constexpr std::string_view kJournalHead = "LCLJOURNAL 1\n";

std::string WithSlash(const std::string& folder) {
  return folder.empty() || folder.back() == '/' ? folder : folder + "/";
}

std::string NameOf(const std::string& fileName) {
  const std::size_t slash = fileName.rfind('/');
  return slash == std::string::npos ? fileName : fileName.substr(slash + 1);
}

std::string Hex8(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08x", static_cast<unsigned>(v));
  return buf;
}

struct TRename {
  std::string Temp, Target;  // as the journal names them
  // A line with additions (a file of a folder beside, see TFileContent::Additions): the
  // folder its temporary file was written in (FolderId), and the additions.
  std::string FolderId, Additions;
};

struct TJournal {
  long pid = 0;
  std::vector<TRename> renames;
};

std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    text += kDigits[c >> 4];
    text += kDigits[c & 15];
  }
  return text;
}

bool FromHex(std::string_view text, std::string& bytes) {
  auto digit = [](char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1; };
  if (text.empty() || text.size() % 2 != 0) return false;
  bytes.clear();
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int hi = digit(text[i]), lo = digit(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    bytes += static_cast<char>(hi * 16 + lo);
  }
  return true;
}

std::string JournalText(const TJournal& j) {
  std::string body(kJournalHead);
  body += "pid " + std::to_string(j.pid) + "\n";
  for (const TRename& r : j.renames) {
    body += r.Temp + "\t" + r.Target;
    if (!r.Additions.empty()) body += "\t" + r.FolderId + "\t" + Hex(r.Additions);
    body += "\n";
  }
  return body + "end " + std::to_string(j.renames.size()) + " " + Hex8(crc32::Standard(body)) + "\n";
}

// Which folder it is, as a journal names it: "<device>:<inode>", decimal.
std::string FolderIdOf(const TFileInfo& info) { return std::to_string(info.Device) + ":" + std::to_string(info.Inode); }

bool FolderIdForm(const std::string& id) {
  const std::size_t colon = id.find(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == id.size()) return false;
  for (std::size_t i = 0; i < id.size(); ++i)
    if (i != colon && (id[i] < '0' || id[i] > '9')) return false;
  return true;
}

// A plain file name of the folder: no separator, no control character.
bool PlainName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (unsigned char c : name)
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F) return false;
  return true;
}

// A folder's path split into the folder that holds it and its own name, read from the path
// alone (not through the file system: the folder may be a symbolic link, whose ".." leads
// elsewhere). The parent is "" (the current folder) or ends in "/". False when the path
// names no parent so: the root, or a last part "." or "..".
bool SplitFolder(std::string folder, std::string& parent, std::string& name) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  const std::size_t slash = folder.rfind('/');
  name = slash == std::string::npos ? folder : folder.substr(slash + 1);
  parent = slash == std::string::npos ? std::string() : folder.substr(0, slash + 1);
  return PlainName(name);
}

// A journal names a file of its own folder by its plain name, and a file of a folder beside
// it (a sibling: the same parent) as "../<sibling>/<name>".
constexpr std::string_view kUp = "../";

// The prefix by which the journal of folder names the files of fileFolder: "" for folder
// itself, "../<sibling>/" for a folder beside it. False for any other folder.
bool JournalPrefix(const std::string& folder, const std::string& fileFolder, std::string& prefix) {
  prefix.clear();
  if (fileFolder == folder) return true;
  std::string parent, name, fileParent, fileName;
  if (!SplitFolder(folder, parent, name) || !SplitFolder(fileFolder, fileParent, fileName) || fileParent != parent ||
      fileName == name)
    return false;
  prefix = std::string(kUp) + fileName + "/";
  return true;
}

// How a journal of folder names fileName (a file of folder or of a folder beside it); empty
// when it cannot.
std::string JournalNameOf(const std::string& folder, const std::string& fileName) {
  std::string prefix;
  if (!JournalPrefix(folder, TFileEnv::FolderOf(fileName), prefix)) return {};
  return prefix + NameOf(fileName);
}

// A name of a journal line split into its sibling folder ("" for the journal's own) and its
// plain file name; false when it is neither form.
bool SplitJournalName(const std::string& text, std::string& sibling, std::string& name) {
  sibling.clear();
  name = text;
  if (text.compare(0, kUp.size(), kUp) != 0) return PlainName(name);
  const std::size_t slash = text.find('/', kUp.size());
  if (slash == std::string::npos) return false;
  sibling = text.substr(kUp.size(), slash - kUp.size());
  name = text.substr(slash + 1);
  return PlainName(sibling) && PlainName(name);
}

std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t at = 0;
  for (std::size_t tab; (tab = line.find('\t', at)) != std::string::npos; at = tab + 1)
    fields.push_back(line.substr(at, tab - at));
  fields.push_back(line.substr(at));
  return fields;
}

bool ParseJournal(const std::string& text, TJournal& j) {
  const std::size_t endAt = text.rfind("end ");
  if (text.compare(0, kJournalHead.size(), kJournalHead) != 0 || endAt == std::string::npos || text.back() != '\n')
    return false;
  const std::string body = text.substr(0, endAt);
  std::size_t count = 0;
  char crc[16] = {};
  if (std::sscanf(text.c_str() + endAt, "end %zu %8[0-9a-f]", &count, crc) != 2 || Hex8(crc32::Standard(body)) != crc)
    return false;
  std::size_t pos = kJournalHead.size();
  auto line = [&](std::string& out) {
    const std::size_t nl = body.find('\n', pos);
    if (nl == std::string::npos) return false;
    out = body.substr(pos, nl - pos);
    pos = nl + 1;
    return true;
  };
  std::string l;
  if (!line(l) || l.compare(0, 4, "pid ") != 0) return false;
  j.pid = std::atol(l.c_str() + 4);
  while (pos < body.size()) {
    if (!line(l)) return false;
    const std::vector<std::string> fields = SplitTabs(l);
    if (fields.size() != 2 && fields.size() != 4) return false;
    TRename r;
    r.Temp = fields[0];
    r.Target = fields[1];
    // Both names in one folder, the first a temporary name of the file layer.
    std::string tempFolder, tempName, targetFolder, targetName;
    if (!SplitJournalName(r.Temp, tempFolder, tempName) || !SplitJournalName(r.Target, targetFolder, targetName) ||
        tempFolder != targetFolder || !TFileEnv::IsTempName(tempName))
      return false;
    // Additions go with a file of a folder beside only.
    if (fields.size() == 4) {
      r.FolderId = fields[2];
      if (tempFolder.empty() || !FolderIdForm(r.FolderId) || !FromHex(fields[3], r.Additions)) return false;
    }
    j.renames.push_back(std::move(r));
  }
  return j.renames.size() == count;
}

// A rename of a journal, resolved: the paths of its two files, and the folder beside that
// holds them ("" for the journal's own).
struct TResolved {
  std::string Temp, Target, Beside;
};

// The renames of a journal of folder as paths. False when a line names a folder beside
// folder though folder's path names no parent.
bool ResolveJournal(const std::string& folder, const TJournal& j, std::vector<TResolved>& paths) {
  std::string parent, own;
  const bool hasParent = SplitFolder(folder, parent, own);
  for (const TRename& r : j.renames) {
    std::string sibling, tempName, targetName;
    SplitJournalName(r.Temp, sibling, tempName);
    SplitJournalName(r.Target, sibling, targetName);
    if (sibling.empty()) {
      paths.push_back({WithSlash(folder) + tempName, WithSlash(folder) + targetName, {}});
      continue;
    }
    if (!hasParent) return false;
    const std::string dir = parent + sibling + "/";
    paths.push_back({dir + tempName, dir + targetName, dir});
  }
  return true;
}

// A journal found in a folder that is not one a commit of this program writes: it is not
// followed, and whoever found it says so, naming it, in words a person can act on.
[[noreturn]] void RefuseJournal(const std::string& journal, const std::string& why) {
  throw EJournalRefused("文件“" + journal + "”不是本程序留下的保存记录：" + why + "。程序没有按它改动任何文件");
}

// The rule a journal of cf's folder keeps: it names only the files a commit writes there
// (the tables of the folder, each by a temporary file of its own name, and the files beside
// it that cf allows), each temporary file that is there a plain file with no other name (no
// symbolic link, no second name of another file). Raises EJournalRefused otherwise; nothing
// is changed then.
void CheckJournalNames(TFileEnv& env, const TCommitFolder& cf, const std::string& journal, const TJournal& j,
                       const std::vector<TResolved>& paths) {
  std::vector<std::string> allowed;
  for (const TBesideFile& b : cf.Beside) allowed.push_back(JournalNameOf(cf.Folder, b.FileName));
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const TRename& r = j.renames[i];
    const std::string target = NameOf(paths[i].Target), temp = NameOf(paths[i].Temp);
    const bool table = paths[i].Beside.empty() && target != CommitJournalName && target != FolderCommitLockName &&
                       !TFileEnv::IsTempName(target);
    if (!table && std::find(allowed.begin(), allowed.end(), r.Target) == allowed.end())
      RefuseJournal(journal, "它要改动的“" + r.Target + "”不是人员数据的表文件，也不是日志");
    if (temp.compare(0, target.size() + 6, "." + target + ".tmp-") != 0)
      RefuseJournal(journal, "它要放到“" + r.Target + "”的“" + r.Temp + "”不是这个文件的临时文件");
    TFileInfo info;
    if (const int err = env.StatLink(paths[i].Temp, info); err && err != ENOENT)
      throw EFOpenError("无法打开文件“" + paths[i].Temp + "”：" + fileio::ErrorText(err));
    if (info.Exists && (!info.IsRegular || info.Links != 1))
      RefuseJournal(journal, "它要放到“" + r.Target + "”的“" + r.Temp + "”" +
                                 (info.IsLink ? "是一个符号链接" : info.IsRegular ? "是另一个文件的第二个名字（硬链接）"
                                                                                   : "不是普通的文件"));
  }
}

// A file beside the folder whose temporary file the journal names in another folder than
// the finisher's (a program folder that shares the tables' folder, but not this one): the
// file as stored here gets the line's additions, through a temporary file of this folder,
// and the journal is rewritten to name that one, before anything is put in place, so that
// the additions go into this file once even when finishing is cut off. False when none is.
bool TakeOverBeside(TFileEnv& env, const TCommitFolder& cf, TJournal& j, const std::vector<TResolved>& paths,
                    std::vector<TTempFile>& written) {
  bool taken = false;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    TRename& r = j.renames[i];
    if (r.Additions.empty() || env.FileExists(paths[i].Temp)) continue;
    TFileInfo here;
    if (env.Stat(paths[i].Beside, here) != 0) continue;
    // Written here and gone: it is in place already.
    if (FolderIdOf(here) == r.FolderId) continue;
    const auto rule = std::find_if(cf.Beside.begin(), cf.Beside.end(), [&](const TBesideFile& b) {
      return JournalNameOf(cf.Folder, b.FileName) == r.Target;
    });
    if (rule == cf.Beside.end() || !rule->Rebuild) continue;
    std::string bytes;
    try {
      bytes = rule->Rebuild(r.Additions);
    } catch (const Exception&) {
      continue;  // this folder's file cannot be read: it is left as it is
    }
    written.push_back(env.WriteTemp(paths[i].Target, bytes));
    env.SyncFolderOf(paths[i].Target);
    std::string sibling, name;
    SplitJournalName(r.Temp, sibling, name);
    r.Temp = std::string(kUp) + sibling + "/" + NameOf(written.back().Name());
    r.FolderId = FolderIdOf(here);
    taken = true;
  }
  return taken;
}

// The journal of cf's folder, finished while the caller holds the folder's commit lock (or
// no lock can be had here). The journal is opened once and read through that descriptor:
// what is decided is decided on the file that is held.
bool FinishHeldJournal(TFileEnv& env, const TCommitFolder& cf) {
  const std::string& folder = cf.Folder;
  const std::string journal = WithSlash(folder) + CommitJournalName;
  // Its writer holds the journal's lock from its creation until it is done with it: a lock
  // had at once says that the writer is gone (or has left the journal to be finished). It
  // is kept while finishing, so that no one else finishes the journal meanwhile.
  TTempFile held;
  const int err = env.HoldFile(journal, held);
  if (err == ENOENT) return false;  // none (or finished meanwhile)
  if (err == EAGAIN) return false;  // a running writer is committing now
  if (err == ELOOP) RefuseJournal(journal, "它是一个符号链接");
  if (err == EISDIR) RefuseJournal(journal, "它是一个文件夹");
  if (!held.Held()) throw EFOpenError("无法打开文件“" + journal + "”：" + env.WhyFailed(err, journal));
  // The program writes its journal as a plain file of the folder, and nothing else.
  if (const TFileInfo info = env.HeldInfo(held); !info.IsRegular)
    RefuseJournal(journal, "它不是普通的文件");
  TJournal j;
  std::vector<TResolved> paths;
  if (!ParseJournal(env.ReadHeld(held), j) || !ResolveJournal(folder, j, paths)) {
    // A journal is put in place whole by a rename, so one that fails its check was
    // damaged from outside; no rename can be trusted to it.
    env.RemoveFile(journal);
    return false;
  }
  if (err && j.pid != static_cast<long>(::getpid()) && !env.IsStaleTemp(j.pid, env.HeldInfo(held).ModifiedSeconds))
    return false;  // no lock to tell, and the writer's process may still run
  CheckJournalNames(env, cf, journal, j, paths);
  std::vector<TTempFile> written;
  if (TakeOverBeside(env, cf, j, paths, written)) {
    // Held as the old one was: no one else finishes it meanwhile.
    held = env.ReplaceFileHeld(journal, JournalText(j), 0600);
    paths.clear();
    ResolveJournal(folder, j, paths);
  }
  std::vector<std::string> besides;  // each folder beside that the journal names
  for (const TResolved& p : paths) {
    if (env.FileExists(p.Temp)) env.RenameFile(p.Temp, p.Target);
    if (!p.Beside.empty() && std::find(besides.begin(), besides.end(), p.Beside) == besides.end())
      besides.push_back(p.Beside);
  }
  for (TTempFile& t : written) t.Release();
  // Every folder whose names changed is synced before the journal goes.
  for (const std::string& other : besides)
    if (const int e = env.SyncFolder(other)) throw EWriteError("无法同步文件夹 " + other + "（" + fileio::ErrorText(e) + "）");
  env.SyncFolderOf(journal);
  env.RemoveFile(journal);
  return true;
}

// The person's data as he knows it.
constexpr const char* kData = "您的人员数据";

std::string LockFileOf(const std::string& folder) { return WithSlash(folder) + FolderCommitLockName; }

// The start's refusal when folder's commit lock cannot be held (err is neither EAGAIN nor
// one NoLockHere accepts): a journal left there could not be finished, and what is read
// could be half of another writer's commit.
[[noreturn]] void RefuseStart(TFileEnv& env, const std::string& folder, int err) {
  const std::string problem = LockFileProblem(LockFileOf(folder), err);
  if (env.FileExists(WithSlash(folder) + CommitJournalName))
    throw EFOpenError(std::string(kData) + "中有一次没有完成的保存，它不能完成，数据没有读入：" + problem);
  throw EFOpenError(std::string(kData) + "没有读入：" + problem);
}

// A journal the start found and cannot finish: what it names is half in place. One that is
// not followed leaves every file as it is.
[[noreturn]] void RefuseUnfinished(const std::exception& e) {
  if (dynamic_cast<const EJournalRefused*>(&e))
    throw EFOpenError(std::string(kData) + "没有读入：" + e.what() + "。请检查这个文件，把它移走，然后再启动程序。");
  throw EFOpenError(std::string(kData) + "中有一次没有完成的保存，它不能完成，数据没有读入：" + e.what());
}

// The folder's commit lock taken for a start (waiting up to waitMs while another holds it):
// 0 when held, or where no lock is to be had here; EAGAIN while another still holds it;
// ENOENT when the folder is not there. Raises, naming the lock file, when it cannot be held
// otherwise.
int HoldAtStart(TFileEnv& env, const std::string& folder, int waitMs, TTempFile& lock) {
  const int err = env.HoldCommitLock(folder, waitMs, lock);
  if (err == EAGAIN) return EAGAIN;
  // A folder that is not there holds neither a journal nor temporary files.
  if (err == ENOENT && !env.IsFolder(folder)) return ENOENT;
  if (err && !TFileEnv::NoLockHere(err)) RefuseStart(env, folder, err);
  return 0;
}

// FinishHeldJournal at a start: a failure says what it leaves.
bool FinishAtStart(TFileEnv& env, const TCommitFolder& cf) {
  try {
    return FinishHeldJournal(env, cf);
  } catch (const std::exception& e) {
    RefuseUnfinished(e);
  }
}

// The folders beside cf's folder that hold the files cf allows there.
std::vector<std::string> BesideFolders(const TCommitFolder& cf) {
  std::vector<std::string> folders;
  for (const TBesideFile& b : cf.Beside) {
    const std::string f = TFileEnv::FolderOf(b.FileName);
    if (std::find(folders.begin(), folders.end(), f) == folders.end()) folders.push_back(f);
  }
  return folders;
}

}  // namespace

void CheckTableFileName(const std::string& name) {
  if (!PlainName(name) || name == CommitJournalName || name == FolderCommitLockName)
    throw Exception("无效的表名: " + name);
}

bool FinishCommitJournal(TFileEnv& env, const TCommitFolder& cf) {
  TTempFile lock;
  // Held by another: a commit (or a start) is at work there, and the journal is its.
  if (HoldAtStart(env, cf.Folder, 0, lock)) return false;
  return FinishAtStart(env, cf);
}

bool FinishCommitJournal(TFileEnv& env, const std::string& folder) { return FinishCommitJournal(env, TCommitFolder{folder, {}}); }

bool SettleTableFolder(TFileEnv& env, const TCommitFolder& cf) {
  TTempFile lock;
  if (HoldAtStart(env, cf.Folder, 0, lock)) return false;
  // A commit cut off by a crash is finished before its temporary files could look stale.
  const bool finished = FinishAtStart(env, cf);
  env.RemoveStaleTemps(cf.Folder);
  for (const std::string& other : BesideFolders(cf)) env.RemoveStaleTemps(other);
  return finished;
}

bool SettleTableFolder(TFileEnv& env, const std::string& folder, const std::vector<std::string>& others) {
  TTempFile lock;
  if (HoldAtStart(env, folder, 0, lock)) return false;
  const bool finished = FinishAtStart(env, TCommitFolder{folder, {}});
  env.RemoveStaleTemps(folder);
  for (const std::string& other : others) env.RemoveStaleTemps(other);
  return finished;
}

TTempFile HoldTablesForReading(TFileEnv& env, const TCommitFolder& cf, int waitMs) {
  TTempFile lock;
  if (const int err = HoldAtStart(env, cf.Folder, waitMs, lock); err == EAGAIN)
    throw ETablesBusy(std::string("另一个程序正在保存") + kData + "，数据没有读入。请等它保存完毕或关闭它，然后再试一次。");
  else if (err == ENOENT)
    return lock;
  // A commit cut off since the supplier's start (its writer killed) is finished first.
  FinishAtStart(env, cf);
  return lock;
}

TTempFile HoldTablesForReading(TFileEnv& env, const std::string& folder, int waitMs) {
  return HoldTablesForReading(env, TCommitFolder{folder, {}}, waitMs);
}

int HoldCommitFolder(TFileEnv& env, const TCommitFolder& cf, int waitMs, const TTempFile* held, TTempFile& lock) {
  lock.Release();
  if (!held || !held->Held()) {
    const int err = env.HoldCommitLock(cf.Folder, waitMs, lock);
    if (err && !TFileEnv::NoLockHere(err)) return err;
  }
  // An earlier commit of this folder whose renames failed is put in place first.
  FinishHeldJournal(env, cf);
  return 0;
}

std::string CommitLockRefusal(const std::string& folder, int err) {
  if (err == EAGAIN)
    return std::string("另一个程序正在保存") + kData + "。请等它保存完毕或关闭它，然后再试一次。";
  return LockFileProblem(LockFileOf(folder), err);
}

void ReplaceFilesTogether(TFileEnv& env, const std::vector<TFileContent>& files, int waitMs, const TTempFile* held) {
  if (files.empty()) return;
  // The files beside the first's folder are the ones its journal may name there.
  TCommitFolder cf{TFileEnv::FolderOf(files.front().FileName), {}};
  for (const auto& f : files)
    if (TFileEnv::FolderOf(f.FileName) != cf.Folder) cf.Beside.push_back({f.FileName, nullptr});
  ReplaceFilesTogether(env, cf, files, waitMs, held);
}

void ReplaceFilesTogether(TFileEnv& env, const TCommitFolder& cf, const std::vector<TFileContent>& files, int waitMs,
                          const TTempFile* held) {
  if (files.empty()) return;
  const std::string folder = TFileEnv::FolderOf(files.front().FileName);
  // How the journal names each file's folder ("" its own), and the folders beside it that
  // hold some of the files.
  std::vector<std::string> prefixes, others;
  for (const auto& f : files) {
    const std::string fileFolder = TFileEnv::FolderOf(f.FileName);
    std::string prefix;
    const bool allowed = fileFolder == folder || std::any_of(cf.Beside.begin(), cf.Beside.end(), [&](const TBesideFile& b) {
                           return b.FileName == f.FileName;
                         });
    if (!allowed || !JournalPrefix(folder, fileFolder, prefix))
      throw Exception("一次提交的表文件不在同一文件夹或与其相邻的文件夹: " + f.FileName);
    if (!prefix.empty() && std::find(others.begin(), others.end(), fileFolder) == others.end())
      others.push_back(fileFolder);
    prefixes.push_back(std::move(prefix));
  }
  // One commit of the folder at a time, from before it looks for another's journal until
  // its own is gone or it gives up: no other commit's journal and renames come between.
  // Let go last (declared first).
  // (A caller that holds it already, for a start's reading, commits under its hold.)
  TTempFile lock;
  int lockErr = 0;
  try {
    lockErr = HoldCommitFolder(env, cf, waitMs, held, lock);
  } catch (const EJournalRefused& e) {
    throw EWriteError(std::string("提交失败，更改没有保存：") + e.what() + "。请检查这个文件，把它移走，然后再试一次。");
  }
  if (lockErr) throw EWriteError("提交失败，更改没有保存：" + CommitLockRefusal(folder, lockErr));
  // Each temporary file is held (locked) until it is in place or removed: no sweep takes it
  // meanwhile.
  std::vector<TTempFile> temps;
  auto removeTemps = [&] {
    for (const TTempFile& t : temps) env.Remove(t.Name());
  };
  {
    TScopeFail removeWritten(removeTemps);
    for (const auto& f : files) temps.push_back(env.WriteTemp(f.FileName, f.Bytes));
  }
  if (files.size() == 1) {
    if (int err = env.Rename(temps[0].Name(), files[0].FileName)) {
      env.Remove(temps[0].Name());
      throw EWriteError("无法替换文件 " + files[0].FileName + "：" + fileio::ErrorText(err));
    }
    temps[0].Release();
    env.SyncFolderOf(files[0].FileName);
    return;
  }

  const std::string journal = WithSlash(folder) + CommitJournalName;
  if (env.FileExists(journal)) {
    // Another running writer's commit (where no lock can be had): its journal is not
    // written over.
    removeTemps();
    throw EWriteError("提交失败，更改没有保存：" + CommitLockRefusal(folder, EAGAIN));
  }
  // The journal, once in place, makes the names of its own folder durable (its temporary
  // files among them); those of the folders beside it are made durable before it.
  for (const std::string& other : others) {
    if (const int err = env.SyncFolder(other)) {
      removeTemps();
      throw EWriteError("提交失败，更改没有保存：无法同步文件夹 " + other + "（" + fileio::ErrorText(err) + "）");
    }
  }
  TJournal j;
  j.pid = static_cast<long>(::getpid());
  for (std::size_t i = 0; i < files.size(); ++i) {
    TRename r{prefixes[i] + NameOf(temps[i].Name()), prefixes[i] + NameOf(files[i].FileName), {}, {}};
    // A file beside with additions names the folder its temporary file is in: a finisher
    // in another folder there adds them to its own file instead.
    if (!prefixes[i].empty() && !files[i].Additions.empty()) {
      TFileInfo beside;
      if (env.Stat(TFileEnv::FolderOf(files[i].FileName), beside) == 0) {
        r.FolderId = FolderIdOf(beside);
        r.Additions = files[i].Additions;
      }
    }
    j.renames.push_back(std::move(r));
  }
  // The journal is held from its creation to its removal: a start meanwhile leaves it.
  TTempFile heldJournal;
  {
    // The journal may be in place without its folder synced: it goes before its files.
    TScopeFail removeAll([&] {
      env.Remove(journal);
      removeTemps();
    });
    heldJournal = env.ReplaceFileHeld(journal, JournalText(j), 0600);
  }

  // A temporary file that is gone (taken away from outside) cannot be put in place, and a
  // journal naming it could not be finished: while no table is replaced yet, the journal
  // is removed (durably, before the files it names) and every table stays old.
  auto giveUp = [&](std::size_t i) {
    if (const int err = env.Remove(journal); !err || err == ENOENT) env.SyncFolder(folder);
    removeTemps();
    throw EWriteError("提交失败，更改没有保存：文件 " + files[i].FileName + " 的临时文件在就位之前已不存在");
  };
  auto gone = [&](std::size_t i) {
    TFileInfo info;
    return env.Stat(temps[i].Name(), info) == ENOENT;
  };
  for (std::size_t i = 0; i < files.size(); ++i)
    if (gone(i)) giveUp(i);

  // From here on the change is made.
  int err = 0;
  std::string failed, lost;
  bool replaced = false;
  for (std::size_t i = 0; i < files.size(); ++i) {
    int e = env.Rename(temps[i].Name(), files[i].FileName);
    if (e && gone(i)) {
      if (!replaced) giveUp(i);
      // Gone after other tables were replaced: its bytes are still here, and are written
      // again; failing that, the commit cannot be finished and is no longer pending.
      try {
        env.ReplaceFile(files[i].FileName, files[i].Bytes);
        e = 0;
      } catch (const Exception& x) {
        if (lost.empty()) lost = "提交失败：文件 " + files[i].FileName + " 未能就位（" + x.what() + "）";
      }
    }
    if (e && !err) {
      err = e;
      failed = files[i].FileName;
    }
    replaced = replaced || !e;
  }
  if (!err && (err = env.SyncFolder(folder)) != 0) failed = folder;
  for (const std::string& other : others)
    if (!err && (err = env.SyncFolder(other)) != 0) failed = other;
  if (!lost.empty()) throw EWriteError(lost);
  // Every file the journal names is there to be put in place: the next commit or start
  // finishes it.
  if (err)
    throw ECommitPending("提交的更改已保存，但文件 " + failed + " 未能就位（" + fileio::ErrorText(err) +
                         "），将在下次提交或启动时完成");
  for (TTempFile& t : temps) t.Release();
  env.Remove(journal);
}

void RemoveFileDurably(TFileEnv& env, const std::string& fileName) {
  TFileInfo info;
  if (int err = env.Stat(fileName, info); err && err != ENOENT)
    throw EWriteError("Cannot delete \"" + fileName + "\". " + std::strerror(err));
  if (!info.Exists) return;
  env.RemoveFile(fileName);
  env.SyncFolderOf(fileName);
}

bool FinishSetAside(TFileEnv& env, const std::string& fileName, const std::string& asideName,
                    const std::function<bool(const std::string&)>& isWhole) {
  TFileInfo aside, current;
  if (int err = env.Stat(asideName, aside); err && err != ENOENT)
    throw EWriteError("Cannot read \"" + asideName + "\". " + std::strerror(err));
  if (!aside.Exists) return false;
  if (int err = env.Stat(fileName, current); err && err != ENOENT)
    throw EWriteError("Cannot read \"" + fileName + "\". " + std::strerror(err));
  if (current.Exists && isWhole(fileName)) {
    RemoveFileDurably(env, asideName);
    return true;
  }
  // The rename replaces a damaged file in one step; until then asideName holds the table.
  env.RenameFile(asideName, fileName);
  env.SyncFolderOf(fileName);
  return true;
}
