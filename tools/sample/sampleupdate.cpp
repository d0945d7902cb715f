/*
 * Rebuilds a sample folder in place without losing what was changed in it since the last build. A
 * new sample is built in a staging folder and read into memory, and a record beside the target
 * tells which bytes the previous build wrote. TFolderUpdate compares three things by path: the new
 * sample, the record and the files as they stand. From these it decides what to write, remove or
 * keep, carries that out and writes the next record. The result then goes to SampleUpdateMessage,
 * which words it for the person.
 */
#include "tools/sample/sampleupdate.h"

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string_view>
#include <system_error>

#include "base/scopeguard.h"
#include "data/storedrows.h"
#include "tools/sample/samplebuild.h"

namespace {

constexpr const char* kPersonFolder = "LCLUser/";
// The dictionary of the person's tables: what they were made from.
constexpr const char* kDictionaryFiles[] = {"LCLSys/L_Table", "LCLSys/L_Field", "LCLSys/L_Index",
                                            "LCLSys/L_Refer", "LCLSys/L_DB",    "LCLSys/L_MD"};

// Path in the folder -> the digests it had as the build wrote it.
using TRecord = std::map<std::string, std::vector<TFileDigest>>;

std::string WithoutSlash(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

// The prefix ends in '/', so a name such as "LCLUserOld" does not match.
bool IsPersonFile(const std::string& path) { return path.rfind(kPersonFolder, 0) == 0; }

bool EndsWith(const std::string& s, std::string_view end, bool anyCase = false) {
  if (s.size() < end.size()) return false;
  return std::equal(end.begin(), end.end(), s.end() - static_cast<std::ptrdiff_t>(end.size()), [&](char a, char b) {
    return anyCase ? std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b))
                   : a == b;
  });
}

// Every file below folder, by its path in it.
void ReadFilesBelow(const std::string& folder, const std::string& prefix, TFileEnv& env,
                    std::map<std::string, std::string>& out) {
  for (const std::string& name : env.ListFolder(folder + prefix)) {
    const std::string path = prefix + name;
    if (env.IsFolder(folder + path))
      ReadFilesBelow(folder, path + "/", env, out);
    else
      out[path] = env.ReadFile(folder + path);
  }
}

// A path the builder writes: relative, below the folder.
bool IsPathInFolder(const std::string& path) {
  // Recorded paths are appended to the target and may end in RemoveFile, so a path that leads out
  // of the folder must be refused here.
  if (path.empty() || path[0] == '/') return false;
  std::size_t start = 0;
  // The bound is <= so that a slash at the end shows up as an empty part: for "a/" the second
  // round starts at 2, finds nothing and returns false.
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string_view part(path.data() + start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

// A record that cannot be read, or a line of it, counts as none: its files are then as
// the build wrote them only where they equal the new sample. found tells whether there was
// a record file at all.
TRecord ReadRecord(const std::string& file, TFileEnv& env, bool& found) {
  TRecord record;
  std::string text;
  found = env.ReadFileIfExists(file, text);
  if (!found) return record;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == '#') continue;
    TFileDigest d;
    // %n is not counted in the result of sscanf, so used has to start at 0 to show that the scan
    // got that far. In "12 00ab LCLSys/L_Table" it becomes 8, where the path starts.
    int used = 0;
    if (std::sscanf(line.c_str(), "%" SCNu64 " %" SCNx64 " %n", &d.Size, &d.Hash, &used) != 2 || used <= 0 ||
        static_cast<std::size_t>(used) >= line.size())
      continue;
    // Taking the rest of the line keeps blanks inside the path, which a %s would cut.
    const std::string path = line.substr(static_cast<std::size_t>(used));
    if (IsPathInFolder(path)) record[path].push_back(d);
  }
  return record;
}

std::string RecordText(const TRecord& record) {
  std::string text =
      "# What build_sample wrote in the program folder beside this file, as it wrote it: size, hash, path.\n"
      "# A file that still has these bytes is rebuilt with the sample; any other is kept (docs/sample.md).\n";
  // Room for the longest entry: 20 digits, 16 hex digits, two blanks and the closing null make 39.
  char digest[64];
  for (const auto& [path, digests] : record)
    for (const TFileDigest& d : digests) {
      std::snprintf(digest, sizeof digest, "%" PRIu64 " %016" PRIx64 " ", d.Size, d.Hash);
      text += digest + path + "\n";
    }
  return text;
}

// Good for one Run: the constructor takes the snapshot, and Run fills lists that are not cleared
// again. The target must end in '/', as paths are appended to it directly.
class TFolderUpdate {
 public:
  TFolderUpdate(const std::string& target, TFileEnv& env, std::map<std::string, std::string> fresh, TRecord record)
      : target_(target), env_(env), fresh_(std::move(fresh)), record_(std::move(record)) {
    for (const auto& entry : fresh_) Look(entry.first);
    for (const auto& entry : record_) Look(entry.first);
  }

  TSampleUpdate Run() {
    FindPersonWork();
    // Set between the two steps on purpose: Kept, which Plan calls, reads it, and it depends on
    // what FindPersonWork found.
    keepPerson_ = !update_.PersonWork.empty();
    update_.StructureChanged = keepPerson_ && StructureChanged();
    // Without a plan there are no writes and no removals, so a changed structure leaves the folder
    // as it is and just the record is renewed.
    if (!update_.StructureChanged) Plan();
    // Files found only by listing a folder are not in the snapshot and are left out here; what
    // remains are files of the new sample that the record does not mention.
    for (const auto* kept : {&update_.PersonWork, &update_.KeptFiles})
      for (const std::string& path : *kept)
        if (now_.count(path) && !record_.count(path)) update_.Unrecorded.push_back(path);
    for (const std::string& path : writes_) {
      std::filesystem::create_directories(std::filesystem::path(target_ + path).parent_path());
      env_.ReplaceFile(target_ + path, fresh_.at(path));
    }
    for (const std::string& path : removals_) env_.RemoveFile(target_ + path);
    // The record comes last. If an update stops halfway, the files already written still equal the
    // sample, so the next run with that sample takes them as built even with the old record.
    env_.ReplaceFile(SampleRecordOf(target_), RecordText(NextRecord()));
    return update_;
  }

 private:
  // Reads a path once and stores null for a missing file, so that later decisions rest on the same
  // bytes.
  void Look(const std::string& path) {
    if (now_.count(path)) return;
    std::string bytes;
    if (env_.ReadFileIfExists(target_ + path, bytes))
      now_[path] = std::move(bytes);
    else
      now_[path] = std::nullopt;
  }

  // The path must be in the snapshot, that is, in the new sample or the record; otherwise at()
  // throws.
  bool Same(const std::string& path) const {
    const auto f = fresh_.find(path);
    const auto& bytes = now_.at(path);
    return f != fresh_.end() && bytes && *bytes == f->second;
  }

  // True for a file that equals the new sample or one of its recorded digests. A missing file is
  // not as built, so callers test for that case separately.
  bool AsBuilt(const std::string& path) const {
    if (Same(path)) return true;
    const auto& bytes = now_.at(path);
    const auto r = record_.find(path);
    if (!bytes || r == record_.end()) return false;
    const TFileDigest d = DigestOf(*bytes);
    return std::find(r->second.begin(), r->second.end(), d) != r->second.end();
  }

  // Collects changed sample tables, then further names in the person folder, then .PD files in the
  // program folder itself. A deleted table is not listed here; StructureChanged catches it if
  // there is other work to keep.
  void FindPersonWork() {
    for (const auto& [path, bytes] : now_)
      if (IsPersonFile(path) && bytes && !AsBuilt(path)) update_.PersonWork.push_back(path);
    if (env_.IsFolder(target_ + kPersonFolder))
      for (const std::string& name : env_.ListFolder(target_ + kPersonFolder)) {
        const std::string path = kPersonFolder + name;
        // Names in the snapshot were judged above; lock files and temporary files hold no work of
        // the person.
        if (now_.count(path) || EndsWith(name, ".lck") || TFileEnv::IsTempName(name)) continue;
        update_.PersonWork.push_back(path);
      }
    if (env_.IsFolder(target_))
      for (const std::string& name : env_.ListFolder(target_))
        if (EndsWith(name, ".PD", true) && env_.IsRegularFile(target_ + name)) update_.PersonWork.push_back(name);
  }

  // The kept tables would not be the tables of the new sample's dictionary.
  bool StructureChanged() const {
    // The comparison is by bytes with the new sample, not with the record: a dictionary file that
    // differs for whatever reason stops the update once there is work to keep.
    for (const char* file : kDictionaryFiles)
      if (!Same(file)) return true;
    // A table of the sample missing, or one the sample no longer has.
    for (const auto& [path, bytes] : now_)
      if (IsPersonFile(path) && (fresh_.count(path) != 0) != bytes.has_value()) return true;
    return false;
  }

  bool Kept(const std::string& path) const { return keepPerson_ && IsPersonFile(path); }

  // A missing file is written again, one still as built is replaced, and a changed one is kept and
  // reported. Tables of the person are passed over without a report here, as PersonWork already
  // names those that differ.
  void Plan() {
    for (const auto& [path, bytes] : fresh_) {
      if (Kept(path) || Same(path)) continue;
      if (!now_.at(path) || AsBuilt(path))
        writes_.push_back(path);
      else
        update_.KeptFiles.push_back(path);
    }
    for (const auto& [path, digests] : record_) {
      if (fresh_.count(path) || !now_.at(path) || Kept(path)) continue;
      // The path is not in the new sample, so this goes by the recorded digests alone.
      if (AsBuilt(path))
        removals_.push_back(path);
      else
        update_.KeptFiles.push_back(path);
    }
    // The configuration comes last, as in a fresh build (a fresh folder that has it has
    // the rest).
    const auto config = std::find(writes_.begin(), writes_.end(), "PERSONCFG.INI");
    // Moves the one entry to the end and leaves the others in order: A, PERSONCFG.INI, B becomes
    // A, B, PERSONCFG.INI.
    if (config != writes_.end()) std::rotate(config, config + 1, writes_.end());
  }

  // What the folder holds as the build wrote it once the update is done.
  TRecord NextRecord() const {
    TRecord next;
    for (const auto& [path, bytes] : now_) {
      const bool removed = std::find(removals_.begin(), removals_.end(), path) != removals_.end();
      const bool written = std::find(writes_.begin(), writes_.end(), path) != writes_.end();
      if (written || Same(path))
        next[path] = {DigestOf(fresh_.at(path))};
      else if (bytes && !removed && record_.count(path))
        next[path] = record_.at(path);
    }
    return next;
  }

  const std::string target_;
  TFileEnv& env_;
  const std::map<std::string, std::string> fresh_;
  const TRecord record_;
  // Has an entry for each path of the new sample and of the record; null means that the file was
  // missing.
  std::map<std::string, std::optional<std::string>> now_;
  bool keepPerson_ = false;
  std::vector<std::string> writes_, removals_;
  TSampleUpdate update_;
};

std::string Joined(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) out += (out.empty() ? "" : "、") + item;
  return out;
}

}  // namespace

// The record stands beside the folder, "x/" giving "x.built", so it outlives a deleted folder.
// That does no harm: the missing files are simply written again.
std::string SampleRecordOf(const std::string& target) { return WithoutSlash(target) + ".built"; }

TSampleUpdate UpdateSampleProgramFolder(const std::string& source, const std::string& target, TFileEnv& env,
                                        TDialogs* messageBoxes) {
  const std::string staging = WithoutSlash(target) + ".building/";
  // What a stopped build left here would otherwise be read as part of the new sample. This removal
  // may throw, unlike the one on exit.
  std::filesystem::remove_all(staging);
  TScopeExit dropStaging([&] {
    std::error_code ignored;  // a folder left behind is removed by the next build
    std::filesystem::remove_all(staging, ignored);
  });
  // Without syncs: the folder is thrown away once its files are read.
  TFaultFileEnv unsynced{env};
  unsynced.SetSyncEnabled(false);
  // The target has not been touched yet, so a build that fails leaves it as it was.
  BuildSampleProgramFolder(source, staging, unsynced, messageBoxes);
  std::map<std::string, std::string> fresh;
  ReadFilesBelow(staging, "", env, fresh);
  std::filesystem::create_directories(target);
  bool recordFound = false;
  TRecord record = ReadRecord(SampleRecordOf(target), env, recordFound);
  TSampleUpdate update = TFolderUpdate(target, env, std::move(fresh), std::move(record)).Run();
  update.RecordFound = recordFound;
  return update;
}

std::string SampleUpdateMessage(const std::string& target, const TSampleUpdate& update) {
  // StructureChanged needs no test of its own, as it is set only when PersonWork has entries.
  if (update.PersonWork.empty() && update.KeptFiles.empty()) return "";
  std::string text, folder = "程序文件夹“" + target + "”";
  // What the record says nothing of is only known to differ from the sample: neither the
  // person nor the program is said to have changed it.
  if (!update.Unrecorded.empty()) {
    const std::string record = "构建记录“" + SampleRecordOf(target) + "”";
    text = update.RecordFound ? folder + "的" + record + "里没有这些与示例不同的文件：" + Joined(update.Unrecorded) +
                                    "，不知道它们是构建写的还是后来改动的。"
                              : folder + "没有" + record + "，不知道其中与示例不同的文件（" +
                                    Joined(update.Unrecorded) + "）是构建写的还是后来改动的。";
    // The path has been named by now, so the sentences that follow say "this folder".
    folder = "这个文件夹";
  }
  auto unrecorded = [&](const std::string& path) {
    return std::find(update.Unrecorded.begin(), update.Unrecorded.end(), path) != update.Unrecorded.end();
  };
  std::vector<std::string> work, unknownTables, changed, unknownKept;
  // Both lists are split by whether the record knows the file, because only for recorded files may
  // the text say that someone changed them.
  for (const std::string& path : update.PersonWork) (unrecorded(path) ? unknownTables : work).push_back(path);
  for (const std::string& path : update.KeptFiles) (unrecorded(path) ? unknownKept : changed).push_back(path);
  std::string holds;
  if (!work.empty()) holds = "使用者保存的数据（" + Joined(work) + "）";
  if (!unknownTables.empty()) holds += (holds.empty() ? "" : "和") + ("与示例不同的表（" + Joined(unknownTables) + "）");
  // Comes first because here nothing was updated; the other two branches describe a folder that
  // was updated around the files it kept.
  if (update.StructureChanged) {
    text += folder + "里有" + holds + "，而这些表与示例的表结构不一致：这次构建没有改动这个文件夹，它仍是原来的配置和数据。";
  } else if (!update.PersonWork.empty()) {
    text += folder + "里有" + holds + "：这次构建保留了 LCLUser 中人员的表，没有用示例的人员覆盖" +
            (changed.empty() ? "" : "；程序改动过的 " + Joined(changed) + " 也保留了") +
            (unknownKept.empty() ? "" : "；与示例不同的 " + Joined(unknownKept) + " 也保留了") + "。";
  } else {
    if (!changed.empty())
      text += folder + "里这些文件已被程序改动，这次构建保留了它们，没有用示例覆盖：" + Joined(changed) + "。";
    if (!unknownKept.empty())
      text += folder + "里这些文件与示例不同，这次构建保留了它们，没有用示例覆盖：" + Joined(unknownKept) + "。";
  }
  return text + "要从示例重新开始，请删除这个文件夹（要留下数据就先把它移到别处），再构建一次（见 docs/sample.md）。";
}
