#pragma once
// Lists of expression texts in the condition line format: each entry begins on a line
// that starts with "!!!!!"; the lines after it without the marker continue the entry.
// TClientDSExprHis is the most-recently-used list of entered expressions kept in
// "ClExpr.His" in the program folder.

#include <any>
#include <memory>
#include <string>
#include <vector>

#include "base/fileenv.h"
#include "base/stream.h"

class TExprHistory {
 public:
  virtual ~TExprHistory() = default;

  // Clears the entries and reads them again; a failure leaves the list empty.
  void Load();
  int GetCount() const { return static_cast<int>(entries_.size()); }
  // The entry as stored (may hold CR LF).
  std::string GetItem(int index) const;
  // The entry with every CR LF removed, for one-line display.
  std::string GetItemLine(int index) const;
  const std::any& GetObject(int index) const;
  void SetObject(int index, std::any object);
  // Puts a text that is not yet in the list (letter case ignored) at the top and writes
  // the list back through Store; failures of the writing are ignored. When the stored
  // list cannot be read the text is added in memory only.
  void Add(const std::string& text);

  // The entries of a text in this format.
  static std::vector<std::string> ParseEntries(const std::string& text);

 protected:
  explicit TExprHistory(bool fromText) : fromText_(fromText) {}
  // The stream that holds the history; nullptr or an exception when there is none.
  virtual std::unique_ptr<TStream> GetStream() = 0;
  virtual std::string GetText() { return {}; }
  virtual int GetMaxCount() const { return 2147483646; }
  // Writes the whole history back. By default the stream of GetStream is cut to size 0
  // and rewritten (for streams in memory); a history in a file replaces the file.
  virtual void Store(const std::string& bytes);

 private:
  bool fromText_;
  bool loadFailed_ = false;
  std::vector<std::string> entries_;
  std::vector<std::any> objects_;
};

class TClientDSExprHis : public TExprHistory {
 public:
  // The history in the given folder (with or without a trailing '/'); by default the
  // program folder. The file is read and written through env.
  TClientDSExprHis(std::string folder, TFileEnv& env);
  const std::string& FileName() const { return fileName_; }

 protected:
  // The file's bytes in a memory stream; a missing file is first created empty.
  std::unique_ptr<TStream> GetStream() override;
  int GetMaxCount() const override { return 20; }
  void Store(const std::string& bytes) override;

 private:
  std::string fileName_;
  TFileEnv* env_;
};
