#include "paradox/pdxfamilyfiles.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <unistd.h>

#include "base/crc32.h"
#include "base/exception.h"
#include "base/format.h"
#include "base/stream.h"
#include "paradox/pdxbase.h"
#include "paradox/pdxblob.h"

namespace {

constexpr const char* kJournalMagic = "PDXJOURNAL 1";

std::string FolderOf(const std::string& path) {
  std::string dir = ExtractFilePath(path);
  return dir.empty() ? std::string("./") : dir;
}

bool PlainName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  return std::none_of(name.begin(), name.end(), [](char c) {
    return c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20;
  });
}

std::string Hex8(std::uint32_t v) {
  char buf[9];
  std::snprintf(buf, sizeof buf, "%08x", v);
  return buf;
}

// The steps of a journal text, or false when it does not pass its check.
bool ParseJournal(const std::string& text, long& pid, std::vector<TPDXFamilyStep>& steps) {
  steps.clear();
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t nl = text.find('\n', at);
    if (nl == std::string::npos) return false;
    lines.push_back(text.substr(at, nl - at));
    at = nl + 1;
  }
  if (lines.size() < 3 || lines[0] != kJournalMagic || lines[1].rfind("pid ", 0) != 0) return false;
  pid = std::atol(lines[1].c_str() + 4);
  const std::string& end = lines.back();
  std::size_t endAt = text.size() - end.size() - 1;
  char tail[32] = {};
  unsigned count = 0;
  if (std::sscanf(end.c_str(), "end %u %8s", &count, tail) != 2) return false;
  if (count != lines.size() - 3) return false;
  if (Hex8(crc32::Standard(std::string_view(text).substr(0, endAt))) != tail) return false;
  for (std::size_t i = 2; i + 1 < lines.size(); ++i) {
    std::size_t tab = lines[i].find('\t');
    if (tab == std::string::npos) return false;
    TPDXFamilyStep s{lines[i].substr(0, tab), lines[i].substr(tab + 1)};
    if ((!s.Source.empty() && !PlainName(s.Source)) || !PlainName(s.Target)) return false;
    steps.push_back(std::move(s));
  }
  return true;
}

void MakeSteps(TFileEnv& env, const std::string& folder, const std::vector<TPDXFamilyStep>& steps, bool finishing) {
  for (const auto& s : steps) {
    if (s.Source.empty()) {
      env.RemoveFile(folder + s.Target);
    } else if (!finishing || env.FileExists(folder + s.Source)) {
      env.RenameFile(folder + s.Source, folder + s.Target);
    }
  }
  env.SyncFolderOf(folder + ".");
}

bool ProcessRuns(long pid) {
  if (pid <= 0 || pid == static_cast<long>(::getpid())) return false;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

}  // namespace

std::string ReadFilePrefix(TFileEnv& env, const std::string& path, std::int64_t n) {
  TFileStream f(path, fm::OpenRead | fm::ShareDenyNone, env);
  return f.ReadBytes(std::min(n, f.Size()));
}

// ---- the family journal

std::string FamilyJournalName(const std::string& dbPath) {
  return ExtractFilePath(dbPath) + "." + ExtractFileName(dbPath) + ".journal";
}

namespace {

// The table as a person knows it: its name, without the data file's extension. (No caller
// of the engine knows a title of its own for the table.)
std::string TableText(const std::string& dbPath) { return "表 " + ExtractFileName(ChangeFileExt(dbPath, "")); }

// The journal of the table, finished while the caller holds the folder's commit lock (or
// no lock can be had here), opened once and read through that descriptor. writer, when
// given, is set to the process named in a journal that was finished.
bool FinishHeldFamilyJournal(TFileEnv& env, const std::string& dbPath, long* writer = nullptr) {
  const std::string journal = FamilyJournalName(dbPath);
  // Its writer holds the journal while making its steps: a lock had at once says that the
  // writer is gone or gave up. Held meanwhile, it is finished by no one else.
  TTempFile held;
  const int err = env.HoldFile(journal, held);
  if (err == EAGAIN || err == ENOENT) return false;
  if (!held.Held()) throw EFOpenError("无法打开文件“" + journal + "”：" + fileio::ErrorText(err));
  long pid = 0;
  std::vector<TPDXFamilyStep> steps;
  if (!ParseJournal(env.ReadHeld(held), pid, steps)) {
    // A journal is only ever put in place whole: a damaged one did not come from here.
    env.RemoveFile(journal);
    return false;
  }
  if (err && ProcessRuns(pid)) return false;  // no lock to tell: judged by its process
  MakeSteps(env, FolderOf(dbPath), steps, true);
  env.RemoveFile(journal);
  env.SyncFolderOf(journal);
  if (writer) *writer = pid;
  return true;
}

}  // namespace

void ApplyFamilySteps(TFileEnv& env, const std::string& dbPath, const std::vector<TPDXFamilyStep>& steps, int waitMs) {
  if (steps.empty()) return;
  const std::string folder = FolderOf(dbPath);
  const std::string journal = FamilyJournalName(dbPath);
  std::string text = std::string(kJournalMagic) + "\npid " + std::to_string(::getpid()) + "\n";
  for (const auto& s : steps) {
    if ((!s.Source.empty() && !PlainName(s.Source)) || !PlainName(s.Target))
      throw EFamilyChangeRefused("更改没有进行：" + TableText(dbPath) + " 的文件名“" +
                                 (PlainName(s.Target) ? s.Source : s.Target) + "”不能使用");
    text += s.Source + "\t" + s.Target + "\n";
  }
  text += "end " + std::to_string(steps.size()) + " " + Hex8(crc32::Standard(text)) + "\n";
  // One change of the folder's families at a time, from before it looks for another's
  // journal until its own is gone: no other change's journal and steps come between.
  // Let go last (declared first).
  TTempFile lock;
  const std::string table = TableText(dbPath);
  if (const int err = env.HoldCommitLock(folder, waitMs, lock); err == EAGAIN) {
    throw EFamilyChangeRefused(table + " 的文件正在被另一个程序更改，更改没有进行，请稍后再试");
  } else if (err && !TFileEnv::NoLockHere(err)) {
    throw EFamilyChangeRefused("更改没有进行：" + LockFileProblem(folder + FolderCommitLockName, err));
  }
  // Another change's journal is never written over. One left unfinished is finished (it
  // counts as made); either way this change, made from the files as they were before it,
  // is refused. Whose it was, the refusal says: this program's own earlier change cut
  // off, another program's, or (still there) another program's under way.
  long writer = 0;
  if (FinishHeldFamilyJournal(env, dbPath, &writer)) {
    if (writer == static_cast<long>(::getpid()))
      throw EFamilyChangeRefused(table + " 上一次没有完成的更改现已完成，这次更改没有进行，请再试一次");
    throw EFamilyChangeRefused(table + " 的文件已被另一个程序更改，更改没有进行，请再试一次");
  }
  if (env.FileExists(journal))
    throw EFamilyChangeRefused(table + " 的文件正在被另一个程序更改，更改没有进行，请稍后再试");
  // The point of change: once the journal is in place, the steps count as made. It is held
  // until it is removed, so that no one else finishes it while the steps are being made.
  TTempFile held = env.ReplaceFileHeld(journal, text);
  MakeSteps(env, folder, steps, false);
  env.RemoveFile(journal);
  env.SyncFolderOf(journal);
}

bool FinishFamilyJournal(TFileEnv& env, const std::string& dbPath) {
  // Most opens find none, and take no lock: a journal put in place after this look is
  // one of a change under way.
  if (!env.FileExists(FamilyJournalName(dbPath))) return false;
  TTempFile lock;
  const std::string folder = FolderOf(dbPath);
  const int err = env.HoldCommitLock(folder, 0, lock);
  // Held by another: a change (or a finish) is at work there, and the journal is its.
  if (err == EAGAIN) return false;
  // The family may be half changed: it is not read.
  if (err && !TFileEnv::NoLockHere(err))
    throw EFOpenError(TableText(dbPath) + " 上一次没有完成的更改不能完成，表没有打开：" +
                      LockFileProblem(folder + FolderCommitLockName, err));
  return FinishHeldFamilyJournal(env, dbPath);
}

// ---- the family's files

std::vector<std::string> FamilyFiles(TFileEnv& env, const std::string& dbPath) {
  std::vector<std::string> out;
  const std::string dir = ExtractFilePath(dbPath);
  const std::string base = ExtractFileName(ChangeFileExt(dbPath, ""));
  // A folder that cannot be listed raises: a family change made on part of the files
  // would leave them disagreeing.
  std::vector<std::string> names = env.ListFolder(dir.empty() ? "." : dir);
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    auto dot = name.rfind('.');
    if (dot == std::string::npos || !SameText(name.substr(0, dot), base)) continue;
    std::string ext = UpperCase(name.substr(dot));
    if (ext == ".DB" || ext == ".MB" || ext == ".PX" || ext == ".VAL" || IsSecondaryIndexName(name))
      out.push_back(dir + name);
  }
  return out;
}

std::int32_t PDXCreationTimeStamp() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::int64_t localSeconds = static_cast<std::int64_t>(now) + local.tm_gmtoff;
  std::int64_t days = localSeconds >= 0 ? localSeconds / 86400 : (localSeconds - 86399) / 86400;
  return static_cast<std::int32_t>((days - 1) * 86400 + 72000);
}

PDXResult CreateEmptyCopy(const std::string& sourceIn, const std::string& destIn, TFileEnv& env) {
  const std::string source = ResolveFileCase(env, ChangeFileExt(sourceIn, ".DB"));
  const std::string dest = ChangeFileExt(destIn, ".DB");
  if (!env.FileExists(source)) return 25;
  if (env.FileExists(ResolveFileCase(env, dest))) return 26;
  std::string src = ReadFilePrefix(env, source, pxh::Size);
  if (src.size() < pxh::Size) return 20;
  const std::int64_t headerSize = le::U16(src.data() + pxh::HeaderSize);
  src = ReadFilePrefix(env, source, headerSize);
  if (headerSize < pxh::FieldArea || static_cast<std::int64_t>(src.size()) < headerSize) return 20;
  std::string h(static_cast<std::size_t>(headerSize), '\0');
  auto copy = [&](int at, int n) { std::memcpy(h.data() + at, src.data() + at, static_cast<std::size_t>(n)); };
  copy(pxh::RecordSize, 2);
  copy(pxh::HeaderSize, 2);
  copy(pxh::BlockSizeKB, 1);
  copy(pxh::FieldCount, 2);
  copy(pxh::SortOrder, 1);
  copy(pxh::Version, 1);
  copy(pxh::ContentLength, 2);
  h[pxh::FileType] = 2;
  std::memcpy(h.data() + 0x25, "\x00\xFF\x00\xFF", 4);
  h[0x3E] = 0x1F;
  h[0x3F] = 0x0F;
  h[0x56] = 0x20;
  for (int at : {0x58, 0x5A, 0x64, 0x66, 0x6A, 0x6E}) copy(at, 2);
  h[0x6C] = 1;
  h[0x6D] = 1;
  le::PutU32(h.data() + 0x60, static_cast<std::uint32_t>(PDXCreationTimeStamp()));
  copy(pxh::FieldArea, static_cast<int>(headerSize) - pxh::FieldArea);
  const std::string mb = ResolveFileCase(env, ChangeFileExt(source, ".MB"));
  if (env.FileExists(mb)) {
    TMemoryStream image;
    TPDXBlobStream::WriteNewFile(image);
    env.ReplaceFile(ChangeFileExt(dest, ".MB"), image.Bytes());
  }
  env.ReplaceFile(dest, h);
  return 0;
}

