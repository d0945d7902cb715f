#pragma once
// Code dictionaries. A code dictionary is a table of layered codes (the first characters
// of a code are the code of its parent, level by level) with their meanings; its
// definition is a row of L_Code and its codes are the code table named by CodeName in
// the code folder of the supplier.
//
// TCodeBase is the set of all code dictionaries. It keeps at most MaxActiveCodeClasses
// of them checked and open at a time (most recently used first) and answers the meaning
// of a code, with a cache of the last code asked for per dictionary.
//
// The codes of a dictionary are read from its table into a TCodeList once and shared by
// every code tree opened on it; the list is read again only after the table changed.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/variant.h"

class TBaseSupplyer;
class TDataSet;
class TCodeBase;

// One extra column of a code table beside Code and CodeMean.
struct TCodeExtraField {
  std::string Name;        // at most 30 bytes
  std::string Title;       // at most 40 bytes
  std::uint8_t FieldType = 0;  // field type code; 28 is the dictionary's document type
  std::int32_t Size = 0;
};

constexpr int MaxCodeExtraFields = 100;
constexpr int MaxCodeLayers = 4;
constexpr int MaxActiveCodeClasses = 30;

struct TCodeClassDef {
  std::string Title;     // at most 20 bytes: the key by which callers find the dictionary
  std::string CodeName;  // at most 10 bytes: the code table's name
  std::uint8_t LayerCount = 0;
  std::uint8_t CodeLen = 0;  // cumulative length of the last level
  std::uint8_t MeanLen = 0;
  std::array<std::uint8_t, MaxCodeLayers> Layers{};  // cumulative length at each level
  std::int32_t ExtraFieldCount = 0;
  std::vector<TCodeExtraField> ExtraFields;  // ExtraFieldCount entries, at most 100
};

// Checks the levels of a definition and sets its CodeLen. Raises
// "代码字典：%s 的代码层数应该大于0", "代码字典：%s 的代码长度定义错误" or
// "代码字典：%s 的各层代码长度之间顺序错误" (%s the title).
void ValidateCodeClassDef(TCodeClassDef& def);

// The memo lines of L_Code's Others column: "name,title,type" per extra field, joined
// with CR LF. The type is the dictionary's field-type letter, with the size after "A"
// and "Z".
void FormatExtraFields(int count, const std::vector<TCodeExtraField>& fields, std::string& text);
// One such line. A missing comma raises "代码的其他字段信息描述错误:\r\n<text>"; a size
// after "A" that is no number raises the conversion error.
void ParseExtraField(const std::string& line, TCodeExtraField& field);

// One code of a dictionary and its meaning.
struct TCodeEntry {
  std::string Code;
  std::string Mean;
};

// The codes of a dictionary in table order (Code order) with their cumulative level
// lengths, and what finding a code needs. Codes are also kept as stored (GBK), since the
// levels count stored bytes. Not changed once made.
class TCodeList {
 public:
  TCodeList(std::vector<TCodeEntry> entries, std::vector<int> levels);
  const std::vector<TCodeEntry>& Entries() const { return entries_; }
  const std::vector<int>& Levels() const { return levels_; }
  std::size_t Size() const { return entries_.size(); }
  const std::string& StoredCode(std::size_t i) const { return codes_.empty() ? entries_[i].Code : codes_[i]; }
  // The first entry of a code (given as stored / as text), or -1.
  int FindStored(const std::string& storedCode) const;
  int Find(const std::string& code) const;
  // Whether the list has codes under the code (given as text): longer codes that begin
  // with it, as the nodes under it in a code tree. A code of a field that takes only
  // last-level codes must have none.
  bool HasCodesUnder(const std::string& code) const;
  // The meanings as stored, for the LIKE search; made at the first call (the list is used
  // by the user interface thread only).
  const std::vector<std::string>& StoredMeans() const;

 private:
  std::vector<TCodeEntry> entries_;
  std::vector<int> levels_;
  std::vector<std::string> codes_;  // empty when every code is ASCII (stored as it is)
  std::vector<int> byCode_;         // entry numbers in stored-code order, equal codes in list order
  mutable std::vector<std::string> means_;
  mutable bool meansMade_ = false;
};

class TCodeClass {
 public:
  // A dictionary of the code base over its (already loaded) code table.
  TCodeClass(TCodeBase* owner, TCodeClassDef def, std::unique_ptr<TDataSet> table);
  ~TCodeClass();
  TCodeClass(const TCodeClass&) = delete;
  TCodeClass& operator=(const TCodeClass&) = delete;

  const TCodeClassDef& Def() const { return def_; }
  const std::string& Title() const { return def_.Title; }
  const std::string& CodeName() const { return def_.CodeName; }
  int CodeLen() const { return def_.CodeLen; }
  int MeanLen() const { return def_.MeanLen; }

  bool Active() const { return active_; }
  // Activation checks the code table's structure and labels its fields; it raises
  // "代码字典：%s 对应数据库结构错误" for a Code or CodeMean of the wrong type or size.
  void SetActive(bool value);
  // Activates and returns the code table.
  TDataSet* GetCodeDataSet();
  // The meaning of a code. Not exact: the first CodeLen characters are looked up and the
  // rest of the code is appended to the meaning. Raises "代码字典 %s 中不存在代码 %s".
  void GetMeaning(const std::string& code, bool exact, std::string& meaning);
  std::string Meaning(const std::string& code, bool exact);
  // Another column of the code's row.
  void GetCodeFieldValue(const std::string& fieldName, const std::string& code, bool exact, Variant& value);
  // Every code of the dictionary (activated), read from the table the first time and kept
  // until the table changes: a record written or deleted, the table closed or reopened,
  // its filter or order changed. The table's record position is kept. While the table is
  // being edited the list is read afresh each time (reading posts the edit, as moving
  // through the table does). Raises what activating or reading the table raises.
  std::shared_ptr<const TCodeList> CodeList();

 private:
  friend class TCodeBase;
  bool LocateCode(const std::string& code);
  struct ListStamp;
  bool ListCurrent(const ListStamp& now) const;
  ListStamp StampNow() const;
  class TableWatch;

  TCodeBase* owner_;
  TCodeClassDef def_;
  std::unique_ptr<TDataSet> table_;
  bool active_ = false;
  bool cacheValid_ = false;
  std::string lastCode_;
  bool lastExact_ = false;
  std::string lastMeaning_;
  std::shared_ptr<const TCodeList> list_;
  std::unique_ptr<ListStamp> listStamp_;
  std::unique_ptr<TableWatch> watch_;
};

class TCodeBase {
 public:
  // Reads every dictionary from L_Code through the supplier (Reload).
  explicit TCodeBase(TBaseSupplyer& supplier);
  ~TCodeBase();
  TCodeBase(const TCodeBase&) = delete;
  TCodeBase& operator=(const TCodeBase&) = delete;

  // Frees every dictionary and reads them again. A dictionary whose code table file is
  // missing or damaged, or whose definition cannot be read, is left out: one message box
  // of the supplier names them all (the reason of each goes to the log), and the rest are
  // read.
  void Reload();
  // The dictionary of that title (letter case ignored), activated; nullptr when there is
  // none or when its code table does not match its definition (it is then dropped).
  TCodeClass* FindCodeClass(const std::string& title);
  // The first dictionary whose code table name is codeName (letter case ignored); not
  // activated.
  TCodeClass* FindByCodeName(const std::string& codeName);
  TCodeClass* GetCodeClass(int index);
  int GetCount() const { return static_cast<int>(list_.size()); }
  void AddCodeClassDef(const TCodeClassDef& def);

  int ActiveCount() const { return static_cast<int>(active_.size()); }
  // The active dictionaries, most recently activated first.
  const std::vector<TCodeClass*>& ActiveList() const { return active_; }
  TBaseSupplyer& Supplier() const { return supplier_; }

 private:
  friend class TCodeClass;
  void Activated(TCodeClass* cc);
  void Deactivated(TCodeClass* cc);
  int Find(const std::string& title, bool& found) const;
  void Insert(std::unique_ptr<TCodeClass> cc);

  TBaseSupplyer& supplier_;
  std::vector<std::unique_ptr<TCodeClass>> list_;  // sorted by title, letter case ignored
  std::vector<TCodeClass*> active_;
};

// The code base of the default data context (data/datacontext.h), for code that has no
// owner to ask; nullptr when no context is the default.
TCodeBase* GetCodeBase();
