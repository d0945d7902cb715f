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

struct TJournal {
  long pid = 0;
  std::vector<std::pair<std::string, std::string>> renames;  // temporary name, target name
};

std::string JournalText(const TJournal& j) {
  std::string body(kJournalHead);
  body += "pid " + std::to_string(j.pid) + "\n";
  for (const auto& [temp, target] : j.renames) body += temp + "\t" + target + "\n";
  return body + "end " + std::to_string(j.renames.size()) + " " + Hex8(crc32::Standard(body)) + "\n";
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
    const std::size_t tab = l.find('\t');
    if (tab == std::string::npos) return false;
    std::string temp = l.substr(0, tab), target = l.substr(tab + 1);
    // Both names in one folder, the first a temporary name of the file layer.
    std::string tempFolder, tempName, targetFolder, targetName;
    if (!SplitJournalName(temp, tempFolder, tempName) || !SplitJournalName(target, targetFolder, targetName) ||
        tempFolder != targetFolder || !TFileEnv::IsTempName(tempName))
      return false;
    j.renames.emplace_back(std::move(temp), std::move(target));
  }
  return j.renames.size() == count;
}

// The renames of a journal of folder as paths, and a file of each folder beside folder
// that they touch (for its sync). False when a line names a folder beside folder though
// folder's path names no parent.
bool ResolveJournal(const std::string& folder, const TJournal& j,
                    std::vector<std::pair<std::string, std::string>>& paths, std::vector<std::string>& others) {
  std::string parent, own;
  const bool hasParent = SplitFolder(folder, parent, own);
  std::vector<std::string> siblings;
  for (const auto& [temp, target] : j.renames) {
    std::string sibling, tempName, targetName;
    SplitJournalName(temp, sibling, tempName);
    SplitJournalName(target, sibling, targetName);
    if (sibling.empty()) {
      paths.emplace_back(WithSlash(folder) + tempName, WithSlash(folder) + targetName);
      continue;
    }
    if (!hasParent) return false;
    const std::string dir = parent + sibling + "/";
    paths.emplace_back(dir + tempName, dir + targetName);
    if (std::find(siblings.begin(), siblings.end(), sibling) == siblings.end()) {
      siblings.push_back(sibling);
      others.push_back(dir + targetName);
    }
  }
  return true;
}

// The journal of folder, finished while the caller holds the folder's commit lock (or no
// lock can be had here). The journal is opened once and read through that descriptor:
// what is decided is decided on the file that is held.
bool FinishHeldJournal(TFileEnv& env, const std::string& folder) {
  const std::string journal = WithSlash(folder) + CommitJournalName;
  // Its writer holds the journal's lock from its creation until it is done with it: a lock
  // had at once says that the writer is gone (or has left the journal to be finished). It
  // is kept while finishing, so that no one else finishes the journal meanwhile.
  TTempFile held;
  const int err = env.HoldFile(journal, held);
  if (err == ENOENT) return false;  // none (or finished meanwhile)
  if (err == EAGAIN) return false;  // a running writer is committing now
  if (!held.Held()) throw EFOpenError("无法打开文件“" + journal + "”：" + env.WhyFailed(err, journal));
  TJournal j;
  std::vector<std::pair<std::string, std::string>> renames;
  std::vector<std::string> others;  // a file of each folder beside folder that it touches
  if (!ParseJournal(env.ReadHeld(held), j) || !ResolveJournal(folder, j, renames, others)) {
    // A journal is put in place whole by a rename, so one that fails its check was
    // damaged from outside; no rename can be trusted to it.
    env.RemoveFile(journal);
    return false;
  }
  if (err && j.pid != static_cast<long>(::getpid()) && !env.IsStaleTemp(j.pid, env.HeldInfo(held).ModifiedSeconds))
    return false;  // no lock to tell, and the writer's process may still run
  for (const auto& [temp, target] : renames) {
    if (env.FileExists(temp)) env.RenameFile(temp, target);
  }
  // Every folder whose names changed is synced before the journal goes.
  for (const std::string& other : others) env.SyncFolderOf(other);
  env.SyncFolderOf(journal);
  env.RemoveFile(journal);
  return true;
}

// The person's data as he knows it, with the folder it is kept in.
std::string DataText(const std::string& folder) { return "您的数据（文件夹 " + folder + "）"; }

std::string BusyText(const std::string& folder) {
  return "提交失败，更改没有保存：另一个程序正在保存" + DataText(folder) + "。请等它保存完毕或关闭它，然后再试一次";
}

std::string LockFileOf(const std::string& folder) { return WithSlash(folder) + FolderCommitLockName; }

// The start's refusal when folder's commit lock cannot be held (err is neither EAGAIN nor
// one NoLockHere accepts): a journal left there could not be finished, and what is read
// could be half of another writer's commit.
[[noreturn]] void RefuseStart(TFileEnv& env, const std::string& folder, int err) {
  const std::string problem = LockFileProblem(LockFileOf(folder), err);
  if (env.FileExists(WithSlash(folder) + CommitJournalName))
    throw EFOpenError(DataText(folder) + "中有一次没有完成的保存，它不能完成，数据没有读入：" + problem);
  throw EFOpenError(DataText(folder) + "没有读入：" + problem);
}

// A journal the start found and cannot finish: what it names is half in place.
[[noreturn]] void RefuseUnfinished(const std::string& folder, const std::exception& e) {
  throw EFOpenError(DataText(folder) + "中有一次没有完成的保存，它不能完成，数据没有读入：" + e.what());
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
bool FinishAtStart(TFileEnv& env, const std::string& folder) {
  try {
    return FinishHeldJournal(env, folder);
  } catch (const std::exception& e) {
    RefuseUnfinished(folder, e);
  }
}

}  // namespace

void CheckTableFileName(const std::string& name) {
  if (!PlainName(name) || name == CommitJournalName || name == FolderCommitLockName)
    throw Exception("无效的表名: " + name);
}

bool FinishCommitJournal(TFileEnv& env, const std::string& folder) {
  TTempFile lock;
  // Held by another: a commit (or a start) is at work there, and the journal is its.
  if (HoldAtStart(env, folder, 0, lock)) return false;
  return FinishAtStart(env, folder);
}

bool SettleTableFolder(TFileEnv& env, const std::string& folder, const std::vector<std::string>& others) {
  TTempFile lock;
  if (HoldAtStart(env, folder, 0, lock)) return false;
  // A commit cut off by a crash is finished before its temporary files could look stale.
  const bool finished = FinishAtStart(env, folder);
  env.RemoveStaleTemps(folder);
  for (const std::string& other : others) env.RemoveStaleTemps(other);
  return finished;
}

TTempFile HoldTablesForReading(TFileEnv& env, const std::string& folder, int waitMs) {
  TTempFile lock;
  if (const int err = HoldAtStart(env, folder, waitMs, lock); err == EAGAIN)
    throw EFOpenError("另一个程序正在保存" + DataText(folder) + "，数据没有读入。请等它保存完毕或关闭它，然后再试一次");
  else if (err == ENOENT)
    return lock;
  // A commit cut off since the supplier's start (its writer killed) is finished first.
  FinishAtStart(env, folder);
  return lock;
}

void ReplaceFilesTogether(TFileEnv& env, const std::vector<TFileContent>& files, int waitMs, const TTempFile* held) {
  if (files.empty()) return;
  const std::string folder = TFileEnv::FolderOf(files.front().FileName);
  // How the journal names each file's folder ("" its own), and the folders beside it that
  // hold some of the files.
  std::vector<std::string> prefixes, others;
  for (const auto& f : files) {
    const std::string fileFolder = TFileEnv::FolderOf(f.FileName);
    std::string prefix;
    if (!JournalPrefix(folder, fileFolder, prefix))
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
  const bool holding = held && held->Held();
  if (const int err = holding ? 0 : env.HoldCommitLock(folder, waitMs, lock); err == EAGAIN) {
    throw EWriteError(BusyText(folder));
  } else if (err && !TFileEnv::NoLockHere(err)) {
    throw EWriteError("提交失败，更改没有保存：" + LockFileProblem(LockFileOf(folder), err));
  }
  // An earlier commit of this folder whose renames failed is put in place first.
  FinishHeldJournal(env, folder);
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
    throw EWriteError(BusyText(folder));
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
  for (std::size_t i = 0; i < files.size(); ++i)
    j.renames.emplace_back(prefixes[i] + NameOf(temps[i].Name()), prefixes[i] + NameOf(files[i].FileName));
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
