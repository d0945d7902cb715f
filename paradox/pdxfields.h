#pragma once
// Variant-level access to the fields of a table's record: TPDXField reads and stores one
// field, TPDXFieldDefs holds one per field and a record buffer of its own while active
// (otherwise the fields work on the table's current record). They reach the table through
// its parts' interface (pdxtableparts.h).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/variant.h"
#include "db/fieldtype.h"
#include "paradox/pdxbase.h"
#include "paradox/pdxtableparts.h"

class TPDXFieldDefs;

class TPDXField {
 public:
  TPDXField(TPDXFieldDefs* owner, const TPDXFieldDesc& desc);
  virtual ~TPDXField() = default;

  TPDXFieldDefs* Owner;
  bool Touched = false;
  std::string Name;  // UTF-8
  std::uint8_t Kind;
  TFieldType DataType;
  std::uint16_t Size;  // decimals for BCD
  std::uint16_t Offset;
  std::uint16_t FieldNo;

  // Null for a blank field.
  virtual Variant GetValue();
  // Null clears; a value that does not convert raises PDXError "Invalid value for field <name>".
  virtual void SetValue(const Variant& value);
  virtual void AssignValue(const Variant& value);
  virtual void Clear();

 private:
  std::uint8_t* Record();
  PDXResult OpenIfUntouched();
};

class TPDXFieldDefs {
 public:
  explicit TPDXFieldDefs(IPDXTableHost* table);
  ~TPDXFieldDefs();
  TPDXFieldDefs(const TPDXFieldDefs&) = delete;
  TPDXFieldDefs& operator=(const TPDXFieldDefs&) = delete;

  IPDXTableHost* Table;
  bool Active() const { return active_; }
  void SetActive(bool active);
  // A record buffer of the caller's (record size bytes); null returns to the own buffer.
  void SetRecordBuffer(std::uint8_t* buffer);
  std::uint8_t* RecordBuffer();
  int Count() const { return static_cast<int>(fields_.size()); }
  TPDXField* GetField(int fieldNo);  // 1-based; null out of range
  TPDXField* FieldByName(const std::string& name);
  // Closes every opened blob field and frees the field objects.
  void Clear();
  void Add(const TPDXFieldDesc& desc);

 private:
  bool active_ = false;
  std::vector<std::uint8_t> own_;
  std::uint8_t* buffer_ = nullptr;
  bool callerBuffer_ = false;
  std::vector<std::unique_ptr<TPDXField>> fields_;
};
