#pragma once
// The engine's filter and constraint expression language: value types, the node interface
// IValue with its base TPDXExpression, literals, operators and type casts, the function
// library and LIKE, the predicates and conditionals, and field references.
//
// A parsed text is a tree of reference-counted nodes (IValuePtr). Nothing is cached: each
// read evaluates its subtree again, so a filter is parsed once and read per record.
//
// Text values are bytes of the engine's character set (GBK), as they are in records: the
// caller decodes them (gbk::Decode) to show them. Case folding, LIKE and cuts of texts
// work on whole characters and fold only single-byte ones, so two different Chinese
// characters never compare equal. Messages are ready UTF-8 texts.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/datetime.h"
#include "base/exception.h"
#include "paradox/pdxbase.h"

// Errors of the expression language.
class EExpression : public Exception {
 public:
  using Exception::Exception;
};
// Failures of arithmetic: "Division by zero", "Integer overflow", "Invalid floating point
// operation", "Floating point division by zero", "Floating point overflow".
class EPDXMathError : public Exception {
 public:
  using Exception::Exception;
};

// Value types. The order matters: a type can be read as any type after it (CanReadAs).
enum TExprType : std::uint8_t { ttObject, ttDateTime, ttString, ttFloat, ttInteger, ttEnumerated, ttBoolean };
// "Object", "DateTime", "String", "Float", "Integer", "Enumerated", "Boolean".
const char* ExprTypeName(TExprType type);

enum TOperator : std::uint8_t {
  opNot, opExp, opMult, opDivide, opDiv, opMod, opAnd, opShl, opShr, opPlus, opMinus, opOr, opXor,
  opEq, opNEq, opLT, opGT, opLTE, opGTE
};
// The enumeration name, "opNot" .. "opGTE".
const char* OperatorName(TOperator op);

// The function kinds of the library.
enum TFunctionType : std::uint8_t {
  mfTrunc, mfRound, mfAbs, mfArcTan, mfCos, mfExp, mfFrac, mfInt, mfLn, mfPi, mfSin, mfSqr, mfSqrt, mfPower,
  mfToday, mfNow, sfUpper, sfLower, sfCopy, sfPos, sfLength, sfLTrim, sfRTrim, sfTrim, sfLeft, sfRight, sfASCII,
  dfYear, dfMonth, dfDay, dfHour, dfMin, dfSec, dfMSec, ffDateTime, ffFloat, ffFormat, mfMin, mfMax
};
// The enumeration name without its two-letter prefix ("Trunc", "DateTime", "Max").
const char* FunctionTypeName(TFunctionType kind);

// Parse options: bit 0 case-insensitive, bit 1 no partial compare (a final "*" of a string
// literal is then an ordinary character).
namespace pdxfo {
constexpr std::uint8_t CaseInsensitive = 1, NoPartialCompare = 2;
}

// Run-time type information of a value type.
struct TPDXTypeInfo {
  const char* Name;
};

// The object a value of type ttObject hands out. No node of the language makes one.
class TPDXObject {
 public:
  virtual ~TPDXObject() = default;
  virtual std::string ClassName() const = 0;
};

// One node of a parsed expression.
class IValue {
 public:
  virtual ~IValue() = default;
  virtual bool CheckArguments() const = 0;
  // Whether the value can be read as type: its own type, or any later type when neither
  // is ttObject.
  bool CanReadAs(TExprType type) const;
  virtual const TPDXTypeInfo& GetTypeInfo() const = 0;
  virtual std::string AsString() const = 0;
  virtual double AsFloat() const = 0;
  virtual TDateTime AsDateTime() const = 0;
  virtual std::int32_t AsInteger() const = 0;
  virtual bool AsBoolean() const = 0;
  virtual TPDXObject* AsObject() const = 0;
  virtual TExprType ExprType() const = 0;
  virtual std::string TypeName() const = 0;
  virtual bool IsNull() const = 0;
  virtual bool IsConstant() const = 0;
};
using IValuePtr = std::shared_ptr<IValue>;
using TIValueArray = std::vector<IValuePtr>;

// The common base: every read follows the value type (see each method).
class TPDXExpression : public IValue {
 public:
  bool CheckArguments() const override { return true; }
  const TPDXTypeInfo& GetTypeInfo() const override;
  std::string AsString() const override;
  double AsFloat() const override;
  TDateTime AsDateTime() const override;
  std::int32_t AsInteger() const override;
  bool AsBoolean() const override;
  TPDXObject* AsObject() const override;
  std::string TypeName() const override;
  bool IsNull() const override { return false; }
  bool IsConstant() const override { return false; }
  // The node's class name, for messages.
  virtual std::string ClassName() const = 0;

 protected:
  // EExpression "Cannot read <own type> as <what>".
  [[noreturn]] void CannotRead(const char* what) const;
};

// ---- Literals, operators, casts ------------------------------------------------

class TStringLiteral : public TPDXExpression {
 public:
  // Without the no-partial option a final "*" is removed and makes the literal a prefix.
  TStringLiteral(std::string text, std::uint8_t options);
  std::string Value;
  int PartialLength = 0;
  bool CaseSensitive = true;
  bool Partial = false;
  std::string AsString() const override { return Value; }
  TDateTime AsDateTime() const override;
  TExprType ExprType() const override { return ttString; }
  bool IsConstant() const override { return true; }
  std::string ClassName() const override { return "TStringLiteral"; }
};

class TFloatLiteral : public TPDXExpression {
 public:
  explicit TFloatLiteral(double value) : Value(value) {}
  double Value;
  double AsFloat() const override { return Value; }
  TExprType ExprType() const override { return ttFloat; }
  bool IsConstant() const override { return true; }
  std::string ClassName() const override { return "TFloatLiteral"; }
};

class TIntegerLiteral : public TPDXExpression {
 public:
  explicit TIntegerLiteral(std::int32_t value) : Value(value) {}
  std::int32_t Value;
  std::int32_t AsInteger() const override { return Value; }
  TExprType ExprType() const override { return ttInteger; }
  bool IsConstant() const override { return true; }
  std::string ClassName() const override { return "TIntegerLiteral"; }
};

class TBooleanLiteral : public TPDXExpression {
 public:
  explicit TBooleanLiteral(bool value) : Value(value) {}
  bool Value;
  bool AsBoolean() const override { return Value; }
  TExprType ExprType() const override { return ttBoolean; }
  bool IsConstant() const override { return true; }
  std::string ClassName() const override { return "TBooleanLiteral"; }
};

// The type an operator gives on operands of a type; raises "Operator %s incompatible with %s".
TExprType OperatorResultType(TOperator op, TExprType type);
// The common type of two operands: the earlier one; an object only with an object.
TExprType CommonExprType(TExprType a, TExprType b);

class TUnaryOp : public TPDXExpression {
 public:
  TUnaryOp(TOperator op, IValuePtr operand);  // opNot, opPlus, opMinus
  IValuePtr Operand;
  TExprType OperandType;
  TOperator Operator;
  double AsFloat() const override;
  std::int32_t AsInteger() const override;
  bool AsBoolean() const override;
  TExprType ExprType() const override { return OperatorResultType(Operator, OperandType); }
  std::string ClassName() const override { return "TUnaryOp"; }
};

class TBinaryOp : public TPDXExpression {
 public:
  TBinaryOp(TOperator op, IValuePtr left, IValuePtr right);  // opExp .. opXor
  IValuePtr Left, Right;
  TOperator Operator;
  TExprType OperandType;
  std::string AsString() const override;
  double AsFloat() const override;
  std::int32_t AsInteger() const override;
  bool AsBoolean() const override;
  TExprType ExprType() const override { return OperatorResultType(Operator, OperandType); }
  std::string ClassName() const override { return "TBinaryOp"; }
};

class TRelationalOp : public TPDXExpression {
 public:
  TRelationalOp(TOperator op, IValuePtr left, IValuePtr right);  // opEq .. opGTE
  IValuePtr Left, Right;
  TExprType CompareType;
  TOperator Operator;
  // False when either side is null (a blank field), for every operator.
  bool AsBoolean() const override;
  TExprType ExprType() const override { return ttBoolean; }
  std::string ClassName() const override { return "TRelationalOp"; }
};

// A node with an argument list.
class TFunction : public TPDXExpression {
 public:
  explicit TFunction(TIValueArray args) : Args(std::move(args)) {}
  TIValueArray Args;
  int ArgCount() const { return static_cast<int>(Args.size()); }
  // The argument at index i (0-based); past the list the node's argument error.
  const IValue& GetArg(int i) const;

 protected:
  [[noreturn]] virtual void ArgumentError() const;
};

class TTypeCast : public TFunction {
 public:
  TTypeCast(TIValueArray args, TExprType target);
  TExprType SourceType;
  TExprType TargetType;
  bool CheckArguments() const override;
  std::string AsString() const override;
  double AsFloat() const override;
  std::int32_t AsInteger() const override;
  bool AsBoolean() const override;
  TPDXObject* AsObject() const override;
  TExprType ExprType() const override { return TargetType; }
  std::string ClassName() const override { return "TTypeCast"; }
};

// ---- Function library and LIKE -------------------------------------------------

class TTypedFunction : public TFunction {
 public:
  TTypedFunction(TIValueArray args, TFunctionType kind) : TFunction(std::move(args)), Kind(kind) {}
  TFunctionType Kind;

 protected:
  // "Incorrect argument(s) to Function <kind>".
  [[noreturn]] void ArgumentError() const override;
};

class TMathExpression : public TTypedFunction {
 public:
  using TTypedFunction::TTypedFunction;
  bool CheckArguments() const override;
  double AsFloat() const override;
  std::int32_t AsInteger() const override;
  TExprType ExprType() const override;
  std::string ClassName() const override { return "TMathExpression"; }
};

class TStringExpression : public TTypedFunction {
 public:
  using TTypedFunction::TTypedFunction;
  bool CheckArguments() const override;
  std::string AsString() const override;
  std::int32_t AsInteger() const override;
  TExprType ExprType() const override;
  std::string ClassName() const override { return "TStringExpression"; }
};

class TFormatExpression : public TTypedFunction {
 public:
  using TTypedFunction::TTypedFunction;
  bool CheckArguments() const override;
  std::string AsString() const override;
  TExprType ExprType() const override { return ttString; }
  std::string ClassName() const override { return "TFormatExpression"; }
};

class TDecodeDateTimeExpression : public TTypedFunction {
 public:
  using TTypedFunction::TTypedFunction;
  bool CheckArguments() const override;
  std::int32_t AsInteger() const override;
  TExprType ExprType() const override { return ttInteger; }
  std::string ClassName() const override { return "TDecodeDateTimeExpression"; }
};

class TMinMaxExpression : public TTypedFunction {
 public:
  using TTypedFunction::TTypedFunction;
  bool CheckArguments() const override;
  std::string AsString() const override;
  double AsFloat() const override;
  std::int32_t AsInteger() const override;
  bool AsBoolean() const override;
  TExprType ExprType() const override { return GetArg(0).ExprType(); }
  std::string ClassName() const override { return "TMinMaxExpression"; }
};

// The 1-based entry of the function table whose name equals name exactly, 0 when none.
int LookupFunction(std::string_view name);
// A node of the entry's class and kind over the arguments (not checked).
IValuePtr CreateFunction(int entry, TIValueArray args);

class TLikeExpression : public TFunction {
 public:
  // Arguments: value, pattern and optionally an escape text, all strings; the pattern and
  // the escape are read now and the list keeps only the value.
  TLikeExpression(TIValueArray args, std::uint8_t options, bool negate);
  bool Negate;
  bool CaseSensitive;
  std::string Pattern;
  char AnyChar = '_';
  char ManyChar = '%';
  bool CheckArguments() const override;
  bool AsBoolean() const override;
  TExprType ExprType() const override { return ttBoolean; }
  std::string ClassName() const override { return "TLikeExpression"; }
};

// The LIKE match of text against pattern (both GBK) with the two wildcard characters,
// character by character; the case-insensitive form folds single-byte characters only.
bool LikeMatch(std::string_view text, std::string_view pattern, char any, char many);
bool LikeMatchNoCase(std::string_view text, std::string_view pattern, char any, char many);

// ---- Predicates and conditionals -----------------------------------------------

class TBetweenExpression : public TFunction {
 public:
  TBetweenExpression(TIValueArray args, bool negate);  // value, low, high
  bool Negate;
  bool CheckArguments() const override;
  bool AsBoolean() const override;
  TExprType ExprType() const override { return ttBoolean; }
  std::string ClassName() const override { return "TBetweenExpression"; }
};

class TINExpression : public TFunction {
 public:
  TINExpression(TIValueArray args, bool negate);  // value, items
  bool Negate;
  bool CheckArguments() const override;
  bool AsBoolean() const override;
  TExprType ExprType() const override { return ttBoolean; }
  std::string ClassName() const override { return "TINExpression"; }
};

class TCaseExpression : public TFunction {
 public:
  // Args are the WHEN conditions, one result per condition; the ELSE value may be null.
  TCaseExpression(TIValueArray conditions, TIValueArray results, IValuePtr elseValue);
  TIValueArray Results;
  IValuePtr ElseValue;
  bool CheckArguments() const override;
  std::string AsString() const override;
  double AsFloat() const override;
  std::int32_t AsInteger() const override;
  bool AsBoolean() const override;
  TExprType ExprType() const override;
  std::string ClassName() const override { return "TCaseExpression"; }

 private:
  // The selected result; null when no condition holds and there is no ELSE.
  const IValue* Selected() const;
};

class TConditional : public TFunction {
 public:
  explicit TConditional(TIValueArray args);  // condition, then, else
  TExprType ResultType = ttBoolean;
  bool CheckArguments() const override;
  std::string AsString() const override;
  double AsFloat() const override;
  std::int32_t AsInteger() const override;
  bool AsBoolean() const override;
  TExprType ExprType() const override { return ResultType; }
  std::string ClassName() const override { return "TConditional"; }
};

class TDecodeExpression : public TFunction {
 public:
  explicit TDecodeExpression(TIValueArray args);  // value, search/result pairs, default
  bool CheckArguments() const override;
  std::string AsString() const override;
  double AsFloat() const override;
  std::int32_t AsInteger() const override;
  bool AsBoolean() const override;
  TExprType ExprType() const override { return GetArg(2).ExprType(); }
  std::string ClassName() const override { return "TDecodeExpression"; }

 private:
  const IValue& Selected() const;
};

// ---- Field references ----------------------------------------------------------

// What field references read: the fields of a table and the record being judged. Over an
// open table the fields, the name and (unless Record is set) the current record are the
// table's; over a field list alone the caller points Record at each record before a read.
// Without any record the fields read as blank. The record must hold every field, at the
// offsets and lengths of the descriptors (as an open table gives them).
class TPDXRecordSource {
 public:
  explicit TPDXRecordSource(TPXBase* table);
  // tableName is UTF-8, for messages; the field descriptors need their offsets and lengths.
  TPDXRecordSource(std::string tableName, TPDXFieldList fields);
  const TPDXFieldList& Fields() const;
  const std::string& TableName() const;
  const std::uint8_t* CurrentRecord() const;
  TPXBase* Table() const { return table_; }
  const std::uint8_t* Record = nullptr;

 private:
  TPXBase* table_ = nullptr;
  std::string tableName_;
  TPDXFieldList fields_;
  mutable std::vector<std::uint8_t> blank_;
};
using TPDXRecordSourcePtr = std::shared_ptr<TPDXRecordSource>;

// One field of the record source, read each time it is asked for a value.
class TPDXFieldExpression : public TPDXExpression {
 public:
  // index is 0-based. Bytes and blob kinds raise PDXError "Dataset %s in Field %s : Data
  // type not supported in filters".
  TPDXFieldExpression(TPDXRecordSourcePtr source, int index);
  std::uint16_t FieldNo;  // 1-based
  bool IsNull() const override;
  std::string AsString() const override;
  double AsFloat() const override;
  TDateTime AsDateTime() const override;
  std::int32_t AsInteger() const override;
  bool AsBoolean() const override;
  TExprType ExprType() const override { return type_; }
  std::string ClassName() const override { return "TPDXFieldExpression"; }

 private:
  const TPDXFieldDesc& Desc() const;
  const std::uint8_t* Value() const;  // the field's stored bytes in the current record
  std::string Text() const;           // alpha: the stored text up to its first NUL
  [[noreturn]] void ReadError(const char* what) const;
  TPDXRecordSourcePtr source_;
  TExprType type_;
};

// ---- Helpers on GBK text shared with the parser ---------------------------------

namespace pdxtext {
// ASCII letters of single-byte characters changed in case; double-byte characters kept.
std::string Upper(std::string_view s);
std::string Lower(std::string_view s);
// Byte-order comparison ignoring the case of single-byte ASCII letters: <0, 0, >0.
int CompareNoCase(std::string_view a, std::string_view b);
// The sizes of the characters of s, in order (1, 2 or 4 bytes each).
std::vector<std::uint8_t> CharSizes(std::string_view s);
}  // namespace pdxtext
