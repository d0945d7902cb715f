#pragma once
// Auto numbering: renumbers one string field of every record of a dataset from a code
// layout. Each byte position of the field is kept, set to a given character, copied from
// a character of another field of the record, or is a digit of a decimal counter that
// starts again whenever the values of the group fields change between consecutive
// records (in the dataset's current order).
//
//   TKXAutoNumber n(supplier);
//   n.SetDataSet(&ds); n.SetFieldName("A79__X"); n.SetStartValue("1");
//   n.Positions() = {...};            // one per byte of the field
//   n.Prepare();                      // every new value, nothing written yet
//   n.Apply();                        // written in one supplier transaction
//
// Apply writes in an order that never gives two records the same value on the way (a
// cycle of exchanged numbers goes through a temporary value), so a unique key on the field
// holds throughout. Any failure while writing rolls the whole transaction back.
//
// The auto-number settings file (".ANM", docs/formats/auto-number.md) stores the field,
// the start value and the positions.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "db/dataset.h"

class TBaseSupplyer;
class TStream;

// The kinds of a code position.
enum TKXNumBitKind : std::int32_t {
  nbkFixed = 0,      // "固定不动": the record's own character stays
  nbkSpecify = 1,    // "指定字符": a given character
  nbkField = 2,      // "来源于字段": a character of another field
  nbkAutoNum = 3,    // "自动编号": a digit of the counter
};

// The names of the kinds, indexed by kind.
const std::vector<std::string>& NumBitKindNames();
// The kind of a name; raises "无效类型 <text>" for any other text.
TKXNumBitKind NumBitKindOfName(const std::string& text);

struct TKXNumBitNode {
  std::int32_t Kind = nbkAutoNum;
  std::string SourceField;         // kind 2
  char Specify = 0;                // kind 1: one byte
  std::int32_t SourcePosition = 0; // kind 2: 1-based byte position in the source text
  char Current = '0';              // kind 3: working digit
};

class TKXAutoNumber {
 public:
  explicit TKXAutoNumber(TBaseSupplyer& supplier);

  void SetDataSet(TDataSet* dataSet);
  TDataSet* DataSet() const { return dataSet_; }
  void SetFieldName(const std::string& name);
  const std::string& FieldName() const { return fieldName_; }
  // ';' list, each piece trimmed (empty pieces kept); an empty text empties the list.
  void SetGroupFields(const std::string& text);
  const std::vector<std::string>& GroupFields() const { return groupFields_; }
  void SetStartValue(const std::string& text);
  const std::string& StartValue() const { return startValue_; }
  // The code positions, assigned as a whole after the field name and the start value.
  std::vector<TKXNumBitNode>& Positions() { return positions_; }
  // Called with the number of records prepared (every 50), and while writing with the
  // number of records still waiting (at every multiple of 50).
  void SetOnProgress(std::function<void(int)> handler) { onProgress_ = std::move(handler); }

  void Reset();
  // Computes every record's new value. Raises "不存在自动编号的数据表",
  // "不存在自动编号的字段名称", "不存在自动编号的设置信息", the overflow
  // "不能够进行自动编号，自动编号溢出" and a value that would split a double-byte
  // character; nothing is written.
  void Prepare();
  bool Prepared() const { return prepared_; }
  int PreparedCount() const { return static_cast<int>(records_.size()); }
  // The new value of the i-th record prepared (visiting order), as text.
  std::string NewValue(int i) const;
  // Writes the new values (when prepared) in one supplier transaction; rolled back on any
  // failure, which is raised again.
  void Apply();

 private:
  struct TRecord {
    std::string OldKey, NewKey;  // group text + value, GBK bytes
    TBookmark Bookmark;
    int State = 0;  // 0 waiting, 1 set aside, 2 done
  };
  struct TReorder;
  void StartCounter();
  // Moves the counter on; sets overflowed_ when every position wrapped.
  void StepCounter();
  std::string NewValueOf(TField& field, int record);
  void Write(TRecord& r, const std::string& value);

  TBaseSupplyer& supplier_;
  TDataSet* dataSet_ = nullptr;
  std::string fieldName_;
  std::vector<std::string> groupFields_;
  std::string startValue_ = "0";
  std::vector<TKXNumBitNode> positions_;
  std::vector<int> counters_;
  bool overflowed_ = false;
  bool prepared_ = false;
  std::vector<TRecord> records_;
  std::function<void(int)> onProgress_;
};

// ---- the auto-number settings file ----

struct TAutoNumSettings {
  std::string FieldName;
  std::string StartValue;  // decimal text
  std::vector<TKXNumBitNode> Positions;
};

void WriteAutoNumSettings(TStream& stream, const TAutoNumSettings& settings);
// Reads at most maxPositions positions (the rest of the file is not read). A kind above 3
// or a negative source position raises "自动编号文件中第 <n> 个编码位的类型无效" or
// "... 的来源位置无效"; a truncated file raises the stream's read error.
TAutoNumSettings ReadAutoNumSettings(TStream& stream, int maxPositions);
// Checks the positions against the field they number: a source position past the size
// of its source field, or a source field that is not a string field of the dataset,
// raises "自动编号文件中第 <n> 个编码位的来源字段 <name> ...".
void CheckAutoNumPositions(const TDataSet& dataSet, const std::vector<TKXNumBitNode>& positions);
