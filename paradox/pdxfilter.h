#pragma once
// Filters of an open table and the point where filter and constraint texts are compiled.
// A compiled text is a predicate over a record buffer of the table; compiling it is the
// expression language's work (PDXCompileFilter), the table only asks and evaluates. A
// filter sees the table as its data file (TPXBase): its fields, records and language driver.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "paradox/pdxerrors.h"
#include "paradox/pdxexpr.h"

class IPDXRecordPredicate {
 public:
  virtual ~IPDXRecordPredicate() = default;
  // Whether the record (record size bytes, the table's stored form) passes.
  virtual bool Accept(const std::uint8_t* record) = 0;
};

// Filter options are those of the expression language (pdxfo::CaseInsensitive,
// pdxfo::NoPartialCompare).

// Compiles text for table. 0 with a predicate, or 50 ("Filter expression") when the text
// does not parse. The predicate raises the language's error when a value of a record
// cannot be read.
PDXResult PDXCompileFilter(TPXBase& table, const std::string& text, std::uint8_t options,
                           std::unique_ptr<IPDXRecordPredicate>& out);

// What the dataset hands over to add a filter: the text and options of an expression
// filter, or the field numbers of a field-value filter (0 ends the list).
struct TPDXExprRec {
  std::string Text;
  std::uint8_t Options = 0;
  std::uint16_t FieldNos[16] = {};
};

using TPDXFilterCallback = std::function<bool(void* clientData, const std::uint8_t* record, std::int32_t recNo)>;

struct TFilterRec {
  std::uint8_t Kind = 0;  // 0 expression, 1 callback, 2 field values
  std::unique_ptr<IPDXRecordPredicate> Expr;
  TPDXFilterCallback Callback;
  struct FieldValue {
    std::uint16_t FieldNo = 0;
    std::string Value;
    std::uint8_t Kind = 0;
    std::uint16_t Offset = 0, Length = 0;
    bool CaseInsensitive = false;
  };
  std::vector<FieldValue> Values;
  void* ClientData = nullptr;
};
