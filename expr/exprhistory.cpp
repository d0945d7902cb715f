/*
 * Keeps a list of expression texts in memory and in a stored GBK text, newest first. Load turns
 * the stored bytes into entries, and Add reloads, puts a new text at the top and hands the encoded
 * list to Store. Derived classes supply the storage through GetStream, GetText and Store;
 * TClientDSExprHis keeps it in a file. entries_ and objects_ run in parallel by index and must
 * change together.
 */
#include "expr/exprhistory.h"

#include <algorithm>

#include "base/format.h"
#include "base/settings.h"
#include "base/stringlist.h"
#include "base/textcodec.h"

namespace {

const char kMarker[] = "!!!!!";

}  // namespace

// Lines before the first marker are ignored. "!!!!!A+1" followed by "B" gives the single entry
// "A+1" CR LF "B".
std::vector<std::string> TExprHistory::ParseEntries(const std::string& text) {
  std::vector<std::string> entries;
  bool inEntry = false;
  for (const std::string& line : SplitLines(text)) {
    if (line.find(kMarker) != std::string::npos) {
      // The first five characters of the stored (GBK) line are dropped: bytes, not UTF-8.
      const std::string bytes = gbk::Encode(line);
      entries.push_back(bytes.size() > 5 ? gbk::Decode(std::string_view(bytes).substr(5)) : std::string());
      inEntry = true;
    } else if (inEntry) {
      entries.back() += "\r\n" + line;
    }
  }
  return entries;
}

void TExprHistory::Load() {
  entries_.clear();
  objects_.clear();
  // Stays false when there is no stream, so Add may still call Store then; only an exception sets
  // it.
  loadFailed_ = false;
  try {
    std::string text;
    if (fromText_) {
      text = GetText();
    } else {
      std::unique_ptr<TStream> stream = GetStream();
      if (!stream) return;
      stream->SetPosition(0);
      const std::int64_t size = stream->Size();
      std::string bytes(static_cast<std::size_t>(size), '\0');
      if (size > 0) stream->ReadBuffer(bytes.data(), size);
      text = gbk::Decode(bytes);
    }
    entries_ = ParseEntries(text);
  } catch (const std::exception&) {
    entries_.clear();
    loadFailed_ = true;
  }
  // Objects attached through SetObject do not survive a reload, and Add reloads too.
  objects_.assign(entries_.size(), std::any());
}

std::string TExprHistory::GetItem(int index) const { return entries_.at(static_cast<std::size_t>(index)); }

// Only the CR LF pair is dropped, with nothing in its place; a lone CR or LF stays.
std::string TExprHistory::GetItemLine(int index) const {
  std::string s = GetItem(index);
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') {
      ++i;
      continue;
    }
    out += s[i];
  }
  return out;
}

const std::any& TExprHistory::GetObject(int index) const { return objects_.at(static_cast<std::size_t>(index)); }

void TExprHistory::SetObject(int index, std::any object) { objects_.at(static_cast<std::size_t>(index)) = std::move(object); }

void TExprHistory::Add(const std::string& text) {
  // Reading again first keeps entries that were stored since the last load, for example through
  // another instance on the same file.
  Load();
  for (const auto& e : entries_)
    if (SameText(e, text)) return;
  entries_.insert(entries_.begin(), text);
  objects_.insert(objects_.begin(), std::any());
  // A history that could not be read is not written back: that would keep only the new
  // entry and lose the stored ones.
  if (loadFailed_) return;
  try {
    std::string out;
    // Limits only what is written: with a maximum of 20, the 21st entry stays in memory until the
    // next Load.
    const std::size_t count = std::min<std::size_t>(entries_.size(), static_cast<std::size_t>(GetMaxCount()));
    for (std::size_t i = 0; i < count; ++i) out += kMarker + entries_[i] + "\r\n";
    Store(gbk::Encode(out));
  } catch (const std::exception&) {
    // Dropped: the history only offers earlier texts again; a file that cannot be
    // written keeps the stored entries, and the expression being used is not held up.
  }
}

void TExprHistory::Store(const std::string& bytes) {
  std::unique_ptr<TStream> stream = GetStream();
  if (!stream) return;
  // Cutting first prevents the tail of a longer old text from remaining behind a shorter new one.
  stream->SetSize(0);
  stream->SetPosition(0);
  if (!bytes.empty()) stream->WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
}

// env is kept as a pointer and must outlive this object. Load calls the virtual GetStream, so it
// runs here, after fileName_ and env_ are set, and not in the base constructor.
TClientDSExprHis::TClientDSExprHis(std::string folder, TFileEnv& env) : TExprHistory(false), env_(&env) {
  if (folder.empty()) folder = ProgramFolder();
  if (folder.back() != '/') folder += '/';
  fileName_ = folder + "ClExpr.His";
  env_->RemoveStaleTempsOf(fileName_);
  Load();
}

// The stream is a copy of the file, so writing to it would not reach the disk; that is why Store
// is overridden to replace the file.
std::unique_ptr<TStream> TClientDSExprHis::GetStream() {
  auto stream = std::make_unique<TMemoryStream>();
  if (!env_->ReadFileIfExists(fileName_, stream->Bytes())) env_->ReplaceFile(fileName_, "");
  return stream;
}

void TClientDSExprHis::Store(const std::string& bytes) { env_->ReplaceFile(fileName_, bytes); }
