#pragma once
// The expression language: formulas over constants, variables and (through subclasses)
// the fields of datasets. TCustomExpression holds one expression: its text, its parse
// tree, its parameters, its compiled code and its value stack.
//
// Text is UTF-8 in memory; the lexer works on the GBK bytes of the text, so positions
// (GetErrorPos, token positions) and byte counts (串长, 子串, $) are GBK byte counts.
//
// A subclass binds fields and reference chains by overriding ResolveField, FetchField,
// FieldIsNull, CheckReferChain and EvalReferChain, and adds functions by overriding
// GetFunctionList, CheckFunction, CompileFunction (and CallFieldFunction, ExecuteCode,
// RunTableLookup for the code it emits).

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/datetime.h"
#include "base/exception.h"
#include "base/variant.h"

// Every failure of the language. Number and date texts that do not convert (constants,
// 求值, CTOD, CTOT) raise the runtime's EConvertError instead.
class EExprErr : public Exception {
  using Exception::Exception;
};

enum TExprValueType : std::uint8_t {
  evtNone = 0,
  evtString = 1,
  evtInteger = 2,
  evtFloat = 3,
  evtDate = 4,
  evtDateTime = 5,
  evtLogical = 6,
};

// A set of value types 0..7, one bit per type.
using TExprValueTypes = std::uint8_t;
constexpr TExprValueTypes ExprTypeBit(int t) { return t >= 0 && t < 8 ? TExprValueTypes(1u << t) : 0; }
constexpr TExprValueTypes kExprAllResultTypes = 0x7E;  // {1..6}

// The names of the value types, indexed by the code.
const std::vector<std::string>& ExprValueTypeNames();

// One value. Dates and date-times are days since 1899-12-30 in Float.
struct TExprValueNode {
  TExprValueType ValueType = evtNone;
  std::string Str;
  union {
    std::int32_t Int;
    double Float = 0.0;
    bool Logical;
  };

  // The value becomes the text (as FromString gives it).
  void SetString(std::string s) {
    ValueType = evtString;
    Float = 0.0;
    Str = std::move(s);
  }
  // The value becomes the number (as FromInteger and FromFloat give them).
  void SetInteger(std::int32_t v) {
    ValueType = evtInteger;
    Float = 0.0;
    Int = v;
    Str.clear();
  }
  void SetFloat(double v, TExprValueType type = evtFloat) {
    ValueType = type;
    Float = v;
    Str.clear();
  }

  static TExprValueNode FromString(std::string s);
  static TExprValueNode FromInteger(std::int32_t v);
  static TExprValueNode FromFloat(double v, TExprValueType type = evtFloat);
  static TExprValueNode FromLogical(bool v);
  // The empty or zero value of a type.
  static TExprValueNode Empty(TExprValueType type);
};

// Token codes: class in the high byte, operand in the low 24 bits.
constexpr std::uint32_t ExprCode(std::uint32_t cls, std::uint32_t operand) { return (cls << 24) | (operand & 0xFFFFFF); }
constexpr std::uint32_t ExprCodeClass(std::uint32_t code) { return code >> 24; }
constexpr std::uint32_t ExprCodeOperand(std::uint32_t code) { return code & 0xFFFFFF; }

enum TExprTokenClass : std::uint32_t { tcEnd = 0, tcSeparator = 1, tcOperator = 2, tcFunction = 3, tcParam = 4 };

enum TExprOperator : std::uint32_t {
  opLParen = 0, opRefer = 1, opMul = 2, opDiv = 3, opAdd = 4, opSub = 5, opMod = 6, opIn = 7, opSound = 8,
  opGT = 9, opGE = 10, opLT = 11, opLE = 12, opEQ = 13, opNE = 14, opNot = 15, opAnd = 16, opOr = 17,
  opLike = 18, opRParen = 19,
};

constexpr std::uint32_t kExprComma = ExprCode(tcSeparator, 2);

// One node of the parse tree.
struct TExprToken {
  int Parent = -1;
  std::vector<int> Args;
  TExprValueType ValueType = evtNone;
  std::string Level;
  std::uint32_t Code = 0;
  int TextPos = 0;
  int TextLen = 0;
  int CodeStart = 0;
  int JumpPos = 0;
  int Depth = 1;  // nesting of the subtree: its height, a chain of one level counting once
};

enum TExprParamKind : std::uint8_t {
  pkConstant = 0,
  pkField = 1,
  pkFieldList = 2,
  pkSystemVar = 3,
  pkUserVar = 4,
  pkTextHook = 5,
  pkDateVar = 6,
  pkReferChain = 7,
};

// One parameter: a constant, field, field list, variable, hook text or chain.
struct TExprParam {
  TExprValueType ValueType = evtNone;
  TExprParamKind Kind = pkConstant;
  TExprValueNode Value;
  bool Raw = false;        // the field is read as a raw reference (空字段)
  bool Display = false;    // NAME| : the field's display text
  int UserVarNo = 0;       // 0..6
  std::string Name;        // field, list, variable, hook text, chain; assist text of a constant
  std::string Alias;       // [ALIAS]
  int DetailRecNo = 0;     // [ALIAS.n]
  bool FetchOnce = false;
  std::string Level;
  bool Fetched = false;
  bool IsRecNo = false;
  // Where a binding last found the field in its dataset's list (-1: not yet); the
  // binding checks the name there before it trusts the place.
  mutable int FieldIndex = -1;
};

// Vocabulary lists, shared by the process.
const std::vector<std::string>& ExprFunctionNames();
const std::vector<std::string>& ExprOperatorNames();
// 用户量一..用户量六; the number of entry i is i + 1.
const std::vector<std::string>& ExprUserVarNames();
const std::vector<std::string>& ExprDateVarNames();

// Function numbers of the base list.
enum TExprFunction : int {
  efEval = 0, efToStr = 1, efItos = 2, efSubStr = 3, efStrLen = 4, efCharCount = 5, efYear = 6, efMonth = 7,
  efDay = 8, efHour = 9, efMinute = 10, efSecond = 11, efDtoc = 12, efCtod = 13, efTtoc = 14, efCtot = 15,
  efDtot = 16, efTtod = 17, efDow = 18, efTrim = 19, efTrimRight = 20, efTrimLeft = 21, efCodeMeaning = 22,
  efCodeColumn = 23, efIsNull = 24, efTrunc = 25, efRound = 26, efChoose = 27, efSpace = 28, efMoneyText = 29,
  efFullWidth = 30, efUpper = 31, efLower = 32, efCodeDict = 33, efPinyin = 34, efPinyinInitials = 35,
  efChineseNumber = 36, efLookup = 37,
};

// Text helpers for composing expression text.
// The string as a quoted constant of expression text: quotes doubled, a line break
// (CR LF, or a CR alone) written as the ^P pair between two quoted parts so that it reads
// back as a line break, a lone LF dropped.
std::string QuoteExprStr(std::string_view text);
// The string as a quoted literal of SQL or client-dataset filter text: quotes doubled,
// everything else as it is.
std::string QuoteSQLStr(std::string_view text);
// A double as text the lexer reads back: 15 significant digits, always with a ".",
// never in exponent form.
std::string FloatToExprStr(double value);
// The value type of a dataset field type code (low seven bits used).
TExprValueType FieldTypeToExprType(int fieldType);
// Characters of a text counted by GBK characters (a double-byte character once).
int StrCharCount(std::string_view text);

// Where the values of system variables, the user's variables and the supplier's kind
// come from. The owner of a context installs one (data/supplierexprenv.h adapts a
// supplier); without one every variable is empty and the database kind is 2 (the local
// supplier).
class TExprEnvironment {
 public:
  virtual ~TExprEnvironment() = default;
  virtual std::string SystemVariable(const std::string& name) { return {}; }
  virtual std::string UserFullName() { return {}; }
  virtual std::string UserVariable(int number) { return {}; }  // 1..6
  virtual int DatabaseKind() { return 2; }
};

// The text hook of &[name] parameters: the current text of the named dynamic caption.
using TExprTextHook = std::function<std::string(const std::string&)>;

// What an expression runs under: the environment of its variables, the text hook of its
// &[name] parameters and the date settings CTOD and CTOT read texts with. A report, a
// preview or the electronic form owns one context and hands it to every expression it
// makes (TCustomExpression's constructor or SetContext); the context must outlive them.
// Two previews open side by side therefore never see each other's hook.
//
// An expression given no context runs under none (EmptyExprContext): no environment, no
// hook and the process's format settings.
struct TExprContext {
  TExprEnvironment* Environment = nullptr;  // not owned; nullptr for none
  TExprTextHook TextHook;                   // empty: &[name] gives an empty text
  const TFormatSettings* Format = nullptr;  // not owned; nullptr: the process settings

  const TFormatSettings& Settings() const { return Format ? *Format : FormatSettings(); }
  std::string HookText(const std::string& name) const { return TextHook ? TextHook(name) : std::string(); }
  std::string SystemVariable(const std::string& name) const {
    return Environment ? Environment->SystemVariable(name) : std::string();
  }
  // Number 0 is the user's full name, 1..6 the user's variables.
  std::string UserVariable(int number) const;
  int DatabaseKind() const { return Environment ? Environment->DatabaseKind() : 2; }
};

// The context of an expression given none; never changes.
const TExprContext& EmptyExprContext();

// Threads. Everything of the expression language runs on the main thread, with one
// exception: the calculation loop of a free-total report evaluates the report's own
// expressions on a worker thread while its modal preview draws and prints nothing. For
// that loop:
//   - an expression object (its code, parameters and value stack) is used by one thread
//     at a time; the worker takes the report's expressions over and hands them back when
//     the loop ends;
//   - the context they run under is read, never changed, while the loop runs; its
//     environment must answer without reaching the supplier's datasets (use a
//     TExprFixedEnvironment filled on the main thread before the loop starts) and its hook
//     must not touch windows;
//   - the vocabulary lists, the routine table, the pinyin table and the codec tables are
//     built once on first use and read-only after that: any thread may read them;
//   - FormatSettings() is not changed while the loop runs.
// The datasets the loop moves through are covered in db/dataset.h.

// An environment that answers from values copied into it, so it can be read from any
// thread once filled.
class TExprFixedEnvironment : public TExprEnvironment {
 public:
  std::vector<std::pair<std::string, std::string>> SystemVariables;  // name, value
  std::string FullName;
  std::string Vars[6];
  int Kind = 2;

  std::string SystemVariable(const std::string& name) override;
  std::string UserFullName() override { return FullName; }
  std::string UserVariable(int number) override { return number >= 1 && number <= 6 ? Vars[number - 1] : std::string(); }
  int DatabaseKind() override { return Kind; }
};

class TExprToSQLReg;

// A routine of the routine table: works on the left operand in place.
using TExprRoutine = void (*)(TExprValueNode& left, const TExprValueNode& right, const TExprValueNode& third);

class TCustomExpression {
 public:
  // The expression runs under context (not owned), or under none (EmptyExprContext) for
  // nullptr.
  explicit TCustomExpression(const TExprContext* context = nullptr);
  virtual ~TCustomExpression();
  TCustomExpression(const TCustomExpression&) = delete;
  TCustomExpression& operator=(const TCustomExpression&) = delete;

  // ---- context ----
  // A kept constant result is dropped: it may have come from the old context's values.
  void SetContext(const TExprContext* context) {
    context_ = context;
    cached_ = false;
  }
  const TExprContext& Context() const { return context_ ? *context_ : EmptyExprContext(); }

  // ---- text and parsing ----
  void SetText(std::string_view text);
  const std::string& Text() const { return text_; }
  void Clear();
  bool Parsed() const { return parsed_; }
  void CheckParsed() const;
  TExprValueType GetResultType() const;
  // Wanted result types; set before SetText.
  TExprValueTypes ResultTypes = kExprAllResultTypes;
  const std::string& DisplayFormat() const { return displayFormat_; }
  // Byte offset (GBK) of the first character of the last token read.
  int GetErrorPos() const { return tokenStart_; }

  virtual const std::vector<std::string>& GetFunctionList() const;
  const std::vector<std::string>& GetOperatorList() const { return ExprOperatorNames(); }
  const std::vector<std::string>& GetUserVarList() const { return ExprUserVarNames(); }
  const std::vector<std::string>& GetDateVarList() const { return ExprDateVarNames(); }

  int TokenCount() const { return static_cast<int>(tokens_.size()); }
  int ParamCount() const { return static_cast<int>(params_.size()); }
  // Index checks raise "无效参数下标".
  const TExprToken& GetToken(int index) const;
  TExprToken& GetToken(int index);
  const TExprParam& GetParam(int index) const;
  TExprParam& GetParam(int index);
  int RootToken() const { return root_; }
  // A chain of operators of one level that the parser links on one side (see
  // exprutil::ChainsLeft): Ops from the top token down, End the operand at the far end.
  // Walkers go along a chain in a loop and recurse only into the other operands, so a flat
  // chain of any length needs no stack; a token's Depth counts only those recursions.
  struct TChain {
    std::vector<int> Ops;
    int End = -1;
    bool Right = false;  // .AND.: the chain goes down the right operands
  };
  // Ops is empty when the token is no chaining operator.
  TChain GetChain(int token) const;

  // ---- evaluation ----
  void Calculate(TExprValueNode& result);
  Variant CalcVariant(bool zeroAsEmpty);
  std::string CalcText(bool showZero);
  TDateTime EvalTime();

  // ---- text services ----
  std::string GetExprText() const;
  std::string GetNodeText(int token) const;
  void GetAndTerms(std::vector<std::string>& terms) const;
  bool GetSimpleConditions(std::vector<std::string>& lines) const;
  std::string GetResultFieldName() const;
  std::string GetSingleFieldName() const;

  // ---- SQL and filter text ----
  bool TranslateToSQL(std::string& text, TExprToSQLReg* reg);
  virtual bool GetSQL(std::string& text, TExprToSQLReg* reg) { return TranslateToSQL(text, reg); }
  virtual std::string GetFilterText() const;

 protected:
  // Field bindings. The base has no data: a field raises.
  virtual void ResolveField(TExprParam& param);
  virtual void FetchField(TExprParam& param);
  virtual bool FieldIsNull(TExprParam& param);
  virtual void CheckReferChain(TExprParam& param);
  virtual void EvalReferChain(TExprParam& param);
  virtual void ReleaseChainCache() {}
  virtual std::string GetParentAlias(const std::string& alias);
  virtual std::string GetAlias() const { return "---"; }

  virtual void CheckFunction(int token);
  virtual void CompileFunction(int token);
  virtual void CallFieldFunction(int number);
  virtual void ExecuteCode(std::uint32_t word);
  virtual void ResetParams();
  // The table lookup (routine 168); the base has none.
  virtual void RunTableLookup();
  // The code-dictionary routines 160 and 164; the base has none.
  virtual void RunCodeRoutine(int routine);

  virtual bool CanTranslateToSQL(TExprToSQLReg* reg);
  virtual void WriteSQL(TExprToSQLReg* reg, std::string& text);
  virtual bool CanFunctionToSQL(int token, TExprToSQLReg* reg);
  virtual void FunctionToSQL(int token, TExprToSQLReg* reg, std::string& text);
  bool CanNodeToSQL(int token, TExprToSQLReg* reg);
  void WriteNodeSQL(int token, TExprToSQLReg* reg, std::string& text);
  void WriteCondSQL(int token, TExprToSQLReg* reg, std::string& text);

  // Code building and running for subclasses.
  void Compile(int token);
  void EmitOperator(int token);
  void CompileChain(const TChain& chain);
  void Emit(std::uint32_t word) { code_.push_back(word); }
  int CodeLength() const { return static_cast<int>(code_.size()); }
  std::uint32_t& CodeWord(int index) { return code_.at(static_cast<std::size_t>(index)); }
  void Push(const TExprValueNode& node);
  void Push(TExprValueNode&& node);
  TExprValueNode& Pop();
  TExprValueNode& Top();
  std::int64_t NextWord();
  void Jump(int index) { pc_ = index; }
  // The current token's number of arguments and the argument token of a call.
  int ArgCount(int token) const { return static_cast<int>(tokens_[static_cast<std::size_t>(token)].Args.size()); }
  int Arg(int token, int i) const { return tokens_[static_cast<std::size_t>(token)].Args[static_cast<std::size_t>(i)]; }
  // Raises the message with the function's name before it.
  [[noreturn]] void FunctionError(int token, std::string_view message) const;
  std::string FunctionName(int token) const;
  // Merges the levels of the token's arguments into the token.
  void MergeLevels(int token);

 private:
  // lexer
  void NextToken();
  int AddParam(TExprParam param);
  void ReadAssistText(TExprParam& param);
  // parser
  void Parse();
  int ParseOr();
  int ParseAnd();
  int ParseNot();
  int ParseRel();
  int ParseAdd();
  int ParseMod();
  int ParseMul();
  int ParseMatch();
  int ParseRef();
  int ParsePrimary();
  int MakeToken(std::uint32_t code, int pos, int len);
  void LinkArgs(int token);
  // An operator token over args with the result type, linked and its levels merged.
  int MakeOperator(std::uint32_t code, int pos, int len, std::vector<int> args, TExprValueType type);
  void ShareParams();
  void TryDisplayFormat();
  // evaluator
  void Run();
  void RunRoutine(std::uint32_t word);
  void RunPlainRoutine(TExprRoutine fn, int arity);
  void PushParam(int index);
  // text services and SQL
  void SimpleConditions(int token, std::vector<std::string>& lines) const;
  std::string ResultFieldName(int token) const;
  std::string FilterNodeText(int token, bool whole) const;
  std::string SQLParamText(const TExprParam& p, TExprToSQLReg* reg);

  const TExprContext* context_ = nullptr;
  std::string text_;
  std::string bytes_;  // the text as GBK
  bool parsed_ = false;
  std::vector<TExprToken> tokens_;
  std::vector<TExprParam> params_;
  std::vector<int> fetchOnce_;  // the parameters read once per evaluation (FetchOnce)
  int root_ = -1;
  std::uint32_t curCode_ = 0;
  std::uint32_t prevCode_ = 0;
  std::size_t pos_ = 0;
  int tokenStart_ = 0;
  int nesting_ = 0;
  std::string displayFormat_;
  std::vector<std::uint32_t> code_;
  int pc_ = 0;
  std::vector<TExprValueNode> stack_;
  int stackCount_ = 0;
  // The time of the evaluation, taken when it is first read (the clock costs more than
  // most evaluations).
  TDateTime evalTime_ = 0;
  bool evalTimeTaken_ = false;
  bool constResult_ = false;
  bool cached_ = false;
  TExprValueNode cache_;
};

// The routine table: routines 0..172 (168, the table lookup, is run by the evaluator).
// Operators of two logical values under > >= < <= use 169..172.
TExprRoutine ExprEvalTable(int number);
constexpr int kExprRoutineCount = 173;
constexpr int kExprLogicalGT = 169, kExprLogicalGE = 170, kExprLogicalLT = 171, kExprLogicalLE = 172;
// CTOD and CTOT: the evaluator runs them under the expression's context.
constexpr int kExprRoutineCtod = 143, kExprRoutineCtot = 145;
// The routine number of a binary operator for its operand types; -1 when none.
int ExprOperatorRoutine(TExprOperator op, TExprValueType left, TExprValueType right);

// Deepest nesting of parentheses and calls, and the deepest parse tree, accepted.
constexpr int kExprMaxNesting = 200;
constexpr int kExprMaxDepth = 1000;
