#pragma once
// The notes of the electronic form's items: a filling-in hint per field, shown while the
// field's cell is focused. The notes of a database come from the file named after it with
// the extension ".MDM" in the program folder (docs/formats/mdm-file.md); the program only
// reads it.
//
//   TModuleMemo notes;
//   notes.LoadFromFile(folder + dbid + ".MDM", env);
//   int i = notes.IndexOf("A01__A0101");      // letter case ignored, the first wins
//   if (i >= 0) show(notes.Items()[i].MemoText);
//
// Loading reads every item into a new list and replaces the notes only when the whole
// file was read; a bad file leaves the notes as they were.
#include <cstdint>
#include <string>
#include <vector>

#include "base/exception.h"
#include "base/fileenv.h"
#include "base/stream.h"

// The largest number of items a notes file may hold.
inline constexpr std::int32_t kMaxModuleMemoItems = 6000;

struct TItemMemo {
  std::string FieldName;  // the field the note belongs to (qualified name)
  std::string Extra;      // kept, not used
  std::string MemoText;   // rich text or plain text
};

class EModuleMemoError : public Exception {
  using Exception::Exception;
};

class TModuleMemo {
 public:
  int Count() const { return static_cast<int>(items_.size()); }
  const std::vector<TItemMemo>& Items() const { return items_; }
  void Assign(const TModuleMemo& other) { items_ = other.items_; }
  void Clear() { items_.clear(); }

  // Raises EFOpenError for a file that cannot be read; the errors of LoadFromStream with
  // the file's name in front.
  void LoadFromFile(const std::string& fileName, TFileEnv& env);
  // "MDM数据流版本格式错误" for a version other than 256; "MDM数据项数量超出0-6000范围" for
  // a count outside 0..6000; the stream's read error when it ends inside the items or a
  // string's length runs past its end.
  void LoadFromStream(TStream& stream);

  // The first item whose FieldName equals name without regard to letter case; -1 if none.
  int IndexOf(const std::string& name) const;
  // A copy of item index; "下标 <index> 超出范围 0-<Count-1>" outside the list.
  void GetItem(int index, TItemMemo& item) const;

 private:
  std::vector<TItemMemo> items_;
};
