#include "base/pendingwrites.h"

#include <algorithm>
#include <vector>

#include "base/exception.h"
#include "base/fileenv.h"
#include "base/textcodec.h"

namespace {

std::vector<std::string> ReadRecord(TFileEnv& env, const std::string& recordFile) {
  std::vector<std::string> targets;
  std::string bytes;
  if (!env.ReadFileIfExists(recordFile, bytes)) return targets;
  const std::string text = gbk::Decode(bytes);
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    if (end > start) targets.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return targets;
}

void WriteRecord(TFileEnv& env, const std::string& recordFile, const std::vector<std::string>& targets) {
  if (targets.empty()) {
    env.RemoveFile(recordFile);
    return;
  }
  std::string text;
  for (const std::string& t : targets) text += t + "\r\n";
  env.RemoveStaleTempsOf(recordFile);
  env.ReplaceFile(recordFile, gbk::Encode(text));
}

// Whether a temporary file of target is still beside it.
bool HasTemporaries(TFileEnv& env, const std::string& target) {
  const std::size_t slash = target.rfind('/');
  const std::string prefix = "." + target.substr(slash == std::string::npos ? 0 : slash + 1) + ".tmp-";
  std::vector<std::string> names;
  if (env.List(TFileEnv::FolderOf(target), names) != 0) return false;
  return std::any_of(names.begin(), names.end(), [&](const std::string& n) {
    return n.compare(0, prefix.size(), prefix) == 0 && TFileEnv::IsTempName(n);
  });
}

}  // namespace

TPendingWrite::TPendingWrite(TFileEnv& env, std::string recordFile, std::string target)
    : env_(env), recordFile_(std::move(recordFile)), target_(std::move(target)) {
  // A name of several lines cannot stand in the record.
  if (recordFile_.empty() || target_.empty() || target_.find_first_of("\r\n") != std::string::npos) return;
  try {
    std::vector<std::string> targets = ReadRecord(env_, recordFile_);
    targets.push_back(target_);
    WriteRecord(env_, recordFile_, targets);
    recorded_ = true;
  } catch (const Exception&) {
    // Without the record a killed run's temporary file goes at the next write of target.
  }
}

TPendingWrite::~TPendingWrite() {
  if (!recorded_) return;
  try {
    std::vector<std::string> targets = ReadRecord(env_, recordFile_);
    const auto it = std::find(targets.begin(), targets.end(), target_);
    if (it == targets.end()) return;
    targets.erase(it);
    WriteRecord(env_, recordFile_, targets);
  } catch (const Exception&) {
    // The next start finds the target with nothing stale beside it.
  }
}

int RemovePendingWrites(TFileEnv& env, const std::string& recordFile) {
  int removed = env.RemoveStaleTempsOf(recordFile);  // a record's own, cut short
  try {
    std::vector<std::string> targets = ReadRecord(env, recordFile);
    if (targets.empty()) return 0;
    std::vector<std::string> kept;
    for (const std::string& t : targets) {
      removed += env.RemoveStaleTempsOf(t);
      if (HasTemporaries(env, t)) kept.push_back(t);
    }
    WriteRecord(env, recordFile, kept);
  } catch (const Exception&) {
    // What stays is tried again at the next start.
  }
  return removed;
}
