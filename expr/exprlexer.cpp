// The lexical level of the expression language: vocabulary, constants and the token
// reader.

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

#include "base/format.h"
#include "base/textcodec.h"
#include "expr/expr.h"
#include "expr/exprutil.h"
#include "db/fieldtype.h"

namespace {

bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool IsLatin(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// Tests one byte, not a character: a double-byte character passes a name loop only if each of its
// bytes passes one of that loop's tests.
bool IsHigh(unsigned char c) { return c >= 0xA0; }

}  // namespace

// ---------------------------------------------------------------------------
// Vocabulary

const std::vector<std::string>& ExprValueTypeNames() {
  static const std::vector<std::string> names = {"未知类型", "字符串类型", "整数类型", "浮点类型",
                                                 "日期类型", "日期时间类型", "逻辑类型"};
  return names;
}

// NextToken encodes a function as its index in the list GetFunctionList returns, so the order of a
// list used there is part of the function codes.
const std::vector<std::string>& ExprFunctionNames() {
  static const std::vector<std::string> names = {
      "求值", "求字串", "ITOS", "子串", "串长", "字符数", "年", "月", "日", "时", "分", "秒", "DTOC",
      "CTOD", "TTOC", "CTOT", "DTOT", "TTOD", "DOW", "删空格", "删尾空", "删前空", "含义", "代码附加字段",
      "空字段", "取整", "舍入", "选值", "空格", "大写数", "全角数", "大写", "小写", "代码字典", "拼音",
      "拼音首字母", "大写数字", "查表"};
  return names;
}

const std::vector<std::string>& ExprOperatorNames() {
  static const std::vector<std::string> names = {"=", "<>", ">", ">=", "<", "<=", ".AND.", ".OR.", ".NOT.", ".LIKE.",
                                                 "@", "+", "-", "*", "/", "%", "$", "(", ")", "~", "^"};
  return names;
}

const std::vector<std::string>& ExprUserVarNames() {
  static const std::vector<std::string> names = {"用户量一", "用户量二", "用户量三",
                                                 "用户量四", "用户量五", "用户量六"};
  return names;
}

const std::vector<std::string>& ExprDateVarNames() {
  static const std::vector<std::string> names = {"&&DATE"};
  return names;
}

// ---------------------------------------------------------------------------
// Values

TExprValueNode TExprValueNode::FromString(std::string s) {
  TExprValueNode n;
  n.ValueType = evtString;
  n.Str = std::move(s);
  return n;
}

TExprValueNode TExprValueNode::FromInteger(std::int32_t v) {
  TExprValueNode n;
  n.ValueType = evtInteger;
  n.Int = v;
  return n;
}

// Float, date and date-time values all live in Float; only the type tells them apart.
TExprValueNode TExprValueNode::FromFloat(double v, TExprValueType type) {
  TExprValueNode n;
  n.ValueType = type;
  n.Float = v;
  return n;
}

TExprValueNode TExprValueNode::FromLogical(bool v) {
  TExprValueNode n;
  n.ValueType = evtLogical;
  n.Logical = v;
  return n;
}

// Gives the neutral value of a type: empty text, zero, day number 0 or false. A type outside the
// list gives a default node.
TExprValueNode TExprValueNode::Empty(TExprValueType type) {
  switch (type) {
    case evtString: return FromString({});
    case evtInteger: return FromInteger(0);
    case evtFloat:
    case evtDate:
    case evtDateTime: return FromFloat(0.0, type);
    case evtLogical: return FromLogical(false);
    default: return TExprValueNode{};
  }
}

// ---------------------------------------------------------------------------
// Text helpers

std::string QuoteExprStr(std::string_view text) {
  // Builds text that ReadString turns back into the same value: "it's", a line break and "ok"
  // become 'it''s'^P'ok'. Two breaks in a row give ''^P''^P'', since ReadString accepts another ^P
  // only after a quoted piece.
  std::string out = "'";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\'') {
      out += "''";
    } else if (c == '\r') {
      // A line break ends the quoted part; ^P stands for it; the next part opens.
      out += "'^P'";
      // CR LF counts as one break. A CR alone gives ^P as well and therefore reads back as CR LF.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (c == '\n') {
      // a line feed alone is dropped
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

std::string QuoteSQLStr(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    // Only quotes are doubled; line breaks stay in the literal as they are, unlike in
    // QuoteExprStr.
    if (c == '\'') out += '\'';
    out += c;
  }
  out += '\'';
  return out;
}

std::string FloatToExprStr(double value) {
  // Infinities and NaN have no digits: the runtime's texts.
  if (!std::isfinite(value)) return exprutil::GeneralText(value);
  std::string s = exprutil::GeneralText(value);
  if (s.find_first_of("EeIN") != std::string::npos) {
    // Exponent form does not read back: write the digits out.
    int exp10 = 0;
    if (value != 0) exp10 = static_cast<int>(std::floor(std::log10(std::fabs(value))));
    // Keeps 15 significant digits: 1.5E-7 has exponent -7 and gets 14 + 7 = 21 decimals. Large
    // values would come out at zero or below and are raised to 1.
    int decimals = 14 - exp10;
    if (decimals < 1) decimals = 1;
    // The smallest doubles have exponent -324, which would ask for 338 decimals.
    if (decimals > 330) decimals = 330;
    s = exprutil::FixedText(value, decimals);
    // Zeros are trimmed only behind a decimal point, where they carry no value; one is put back if
    // the point would end the text.
    if (s.find('.') != std::string::npos) {
      while (s.back() == '0') s.pop_back();
      if (s.back() == '.') s += '0';
    }
  }
  // Without a point ReadNumber would read the text as an integer, so 3 is written as 3.0.
  if (s.find('.') == std::string::npos) s += ".0";
  return s;
}

TExprValueType FieldTypeToExprType(int fieldType) {
  // Only the low seven bits select the type, so 0x80 | ftInteger still maps to evtInteger. Types
  // not listed, such as ftLargeint and ftTime, give evtNone.
  switch (fieldType & 0x7F) {
    case ftString:
    case ftBlob:
    case ftMemo:
    case ftGraphic:
    case ftFmtMemo:
    case ftWideString:
    case ftReference:
    case ftOraBlob:
    case ftOraClob: return evtString;
    case ftSmallint:
    case ftInteger:
    case ftWord: return evtInteger;
    case ftBoolean: return evtLogical;
    case ftFloat:
    case ftCurrency:
    case ftBCD:
    case ftFMTBcd: return evtFloat;
    case ftDate: return evtDate;
    case ftDateTime:
    case ftTimeStamp: return evtDateTime;
    default: return evtNone;
  }
}

int StrCharCount(std::string_view text) {
  // Counts in GBK, where each step covers one whole character, so a double-byte character adds 1
  // and not 2.
  const std::string bytes = gbk::Encode(text);
  int count = 0;
  for (std::size_t i = 0; i < bytes.size();) {
    i += gbk::CharSizeAt(bytes, i);
    ++count;
  }
  return count;
}

// ---------------------------------------------------------------------------
// Environment and hook

const TExprContext& EmptyExprContext() {
  static const TExprContext none;
  return none;
}

std::string TExprContext::UserVariable(int number) const {
  // Without an environment every user variable reads as empty text. Number 0 is the user's full
  // name, the others go to the environment by number.
  if (!Environment) return {};
  return number == 0 ? Environment->UserFullName() : Environment->UserVariable(number);
}

std::string TExprFixedEnvironment::SystemVariable(const std::string& name) {
  // The comparison is case-sensitive, in line with ReadVariable, which keeps the name as written.
  // An unknown name gives empty text.
  for (const auto& [n, v] : SystemVariables)
    if (n == name) return v;
  return {};
}

// ---------------------------------------------------------------------------
// The token reader

int TCustomExpression::AddParam(TExprParam param) {
  // The returned index becomes part of the token code in NextToken, so entries must keep their
  // places while those codes are in use.
  params_.push_back(std::move(param));
  return static_cast<int>(params_.size()) - 1;
}

// Reads blanks and a "?assist text?" after a constant.
void TCustomExpression::ReadAssistText(TExprParam& param) {
  // Looks ahead on a copy: if no "?" follows the blanks, pos_ stays directly behind the constant.
  std::size_t p = pos_;
  while (p < bytes_.size() && static_cast<unsigned char>(bytes_[p]) >= 1 && static_cast<unsigned char>(bytes_[p]) <= 32)
    ++p;
  if (p < bytes_.size() && bytes_[p] == '?') {
    ++p;
    const std::size_t start = p;
    while (p < bytes_.size() && bytes_[p] != '?' && bytes_[p] != 0) ++p;
    // A missing closing "?" is accepted; the text then runs to the end or to a zero byte.
    param.Name = gbk::Decode(std::string_view(bytes_).substr(start, p - start));
    if (p < bytes_.size() && bytes_[p] == '?') ++p;
    pos_ = p;
  }
}

namespace {

// A reading position in an expression's bytes; every step below reads one kind of token
// from it and leaves the position after what it took.
struct TTokenReader {
  std::string_view s;
  // Refers to the caller's position, so every step taken here also moves pos_ of the expression.
  std::size_t& pos;
  // Past the end this yields 0, which no token character equals; the scanning loops rely on it to
  // stop without a length check of their own.
  unsigned char at(std::size_t i) const { return i < s.size() ? static_cast<unsigned char>(s[i]) : 0; }
  unsigned char here() const { return at(pos); }
};

// "!" and what follows to the end: the display format of the result.
std::string ReadDisplayFormat(TTokenReader& r) {
  while (r.here() == '!') ++r.pos;
  // All leading "!" are skipped first, so "!!!%.3f" gives "%.3f".
  std::size_t end = r.pos;
  while (end < r.s.size() && r.s[end] != 0) ++end;
  std::string format = gbk::Decode(r.s.substr(r.pos, end - r.pos));
  r.pos = end;
  return format;
}

// The operators written with signs; a "-" is the minus sign of a number after an opening.
std::optional<TExprOperator> ReadSignOperator(TTokenReader& r, bool afterOpening) {
  auto take = [&](TExprOperator o, std::size_t len) -> std::optional<TExprOperator> {
    r.pos += len;
    return o;
  };
  switch (r.here()) {
    case '(': return take(opLParen, 1);
    case ')': return take(opRParen, 1);
    case '~': return take(opRefer, 1);
    case '*': return take(opMul, 1);
    case '/': return take(opDiv, 1);
    case '+': return take(opAdd, 1);
    case '%': return take(opMod, 1);
    case '$': return take(opIn, 1);
    case '@': return take(opSound, 1);
    case '=': return take(opEQ, 1);
    case '<':
      // The two-character signs are tried first; otherwise "<=" would be read as "<" followed by
      // "=".
      if (r.at(r.pos + 1) == '=') return take(opLE, 2);
      if (r.at(r.pos + 1) == '>') return take(opNE, 2);
      return take(opLT, 1);
    case '>':
      if (r.at(r.pos + 1) == '=') return take(opGE, 2);
      return take(opGT, 1);
    case '-':
      // After an opening the "-" is left unread, and NextToken passes it on to ReadNumber.
      if (!afterOpening) return take(opSub, 1);
      return std::nullopt;
    default: return std::nullopt;
  }
}

// An integer or a decimal number, with its minus sign.
TExprParam ReadNumber(TTokenReader& r) {
  const std::size_t start = r.pos;
  if (r.here() == '-') ++r.pos;
  while (IsDigit(r.here())) ++r.pos;
  bool isFloat = false;
  // A point belongs to the number only if a digit follows. So "1.AND." gives 1 and then .AND.,
  // while "1." leaves a lone point that fails in ReadDotWord.
  if (r.here() == '.' && IsDigit(r.at(r.pos + 1))) {
    isFloat = true;
    ++r.pos;
    while (IsDigit(r.here())) ++r.pos;
  }
  const std::string_view numText = r.s.substr(start, r.pos - start);
  TExprParam p;
  p.Kind = pkConstant;
  if (isFloat) {
    double v = 0;
    if (!exprutil::TryParseFloat(numText, v)) exprutil::FloatError(numText);
    p.ValueType = evtFloat;
    p.Value = TExprValueNode::FromFloat(v);
  } else {
    std::int32_t v = 0;
    // Rejects values beyond 32 bits, such as 99999999999, and also a "-" without digits, as in
    // "(-A)".
    if (!exprutil::TryParseInt32(numText, v)) exprutil::IntegerError(numText);
    p.ValueType = evtInteger;
    p.Value = TExprValueNode::FromInteger(v);
  }
  return p;
}

// Quoted pieces ('' for a quote) joined with ^P line breaks: 'a'^P'b'.
TExprParam ReadString(TTokenReader& r) {
  std::string value;
  // Each round takes one quoted piece or one ^P, and the constant ends at the first byte that
  // continues neither. 'a'^P'b' takes three rounds and gives a, CR LF, b.
  for (;;) {
    if (r.here() == '\'') {
      ++r.pos;
      for (;;) {
        if (r.pos >= r.s.size() || r.s[r.pos] == 0) throw EExprErr("字符串常量错误");
        if (r.s[r.pos] == '\'') {
          // Two quotes in a row stand for one and keep the piece open; a single one closes it.
          if (r.at(r.pos + 1) == '\'') {
            value += '\'';
            r.pos += 2;
            continue;
          }
          ++r.pos;
          break;
        }
        // Copying byte by byte cannot take half a character for a quote, because GBK trail bytes
        // start at 0x40 and the quote is 0x27.
        value += r.s[r.pos++];
      }
      // The caret must touch the quote: in 'ab' ^P the blank already ends the constant.
      if (r.here() != '^') break;
    } else if (r.here() == '^') {
      // At the end of the text at() gives 0, so a bare "^" also ends in this error.
      if (r.at(r.pos + 1) != 'P' && r.at(r.pos + 1) != 'p') throw EExprErr("字符串常量错误");
      value += "\r\n";
      r.pos += 2;
      if (r.here() != '\'') break;
    } else {
      // only reached at the start: neither quote nor caret
      throw EExprErr("字符串常量错误");
    }
  }
  TExprParam p;
  p.Kind = pkConstant;
  p.ValueType = evtString;
  p.Value = TExprValueNode::FromString(gbk::Decode(value));
  return p;
}

// Takes any number of digits, so 0000002003 is 2003. No digits at all is an integer error on an
// empty text, as for "#-1-1".
int ReadDatePart(TTokenReader& r) {
  const std::size_t start = r.pos;
  while (IsDigit(r.here())) ++r.pos;
  const std::string_view t = r.s.substr(start, r.pos - start);
  std::int32_t v = 0;
  if (!exprutil::TryParseInt32(t, v)) exprutil::IntegerError(t);
  return static_cast<int>(v);
}

// #year-month-day, optionally followed by blanks and hour:minute:second.
TExprParam ReadDate(TTokenReader& r) {
  ++r.pos;
  const int year = ReadDatePart(r);
  if (r.here() != '-') throw EExprErr("日期常量的分隔符为-");
  ++r.pos;
  const int month = ReadDatePart(r);
  if (r.here() != '-') throw EExprErr("日期常量的分隔符为-");
  ++r.pos;
  const int day = ReadDatePart(r);
  TDateTime date = 0;
  // The parts are only known to be numbers so far; dates that do not exist, such as 2003-02-30,
  // are refused here.
  if (!TryEncodeDate(year, month, day, date)) throw EConvertError("Invalid argument to date encode");
  TExprParam p;
  p.Kind = pkConstant;
  p.ValueType = evtDate;
  std::size_t q = r.pos;
  if (r.at(q) == ' ') {
    while (r.at(q) == ' ') ++q;
    r.pos = q;
    // A digit after the blanks commits to a time, and both colons are then required. Without one
    // the constant stays a plain date.
    if (IsDigit(r.at(q))) {
      const int hour = ReadDatePart(r);
      if (r.here() != ':') throw EExprErr("时间常量的分隔符为:");
      ++r.pos;
      const int minute = ReadDatePart(r);
      if (r.here() != ':') throw EExprErr("时间常量的分隔符为:");
      ++r.pos;
      const int second = ReadDatePart(r);
      TDateTime time = 0;
      if (!TryEncodeTime(hour, minute, second, 0, time)) throw EConvertError("Invalid argument to time encode");
      // In a TDateTime the fraction is the time of day even for negative day numbers, so it must
      // move away from zero: day -2 at 06:00 is -2.25, not -1.75.
      date = date >= 0 ? date + time : date - time;
      p.ValueType = evtDateTime;
    }
  }
  p.Value = TExprValueNode::FromFloat(date, p.ValueType);
  return p;
}

// .WORD. : a logical operator or constant, upper-cased.
std::string ReadDotWord(TTokenReader& r) {
  ++r.pos;
  const std::size_t start = r.pos;
  while (IsLatin(r.here())) ++r.pos;
  // Only letters may stand between the points, so ". T." and ".5" fail here.
  if (r.here() != '.') throw EExprErr("逻辑算符或者常量需要用.结束");
  std::string word = UpperCase(r.s.substr(start, r.pos - start));
  ++r.pos;
  return word;
}

// &^n (user variable), &&DATE, &[text hook] or &name (system variable).
TExprParam ReadVariable(TTokenReader& r) {
  ++r.pos;
  TExprParam p;
  // User variables, system variables and text hooks are strings; the && branch sets its own type.
  p.ValueType = evtString;
  if (r.here() == '^') {
    ++r.pos;
    const std::size_t start = r.pos;
    while (IsDigit(r.here())) ++r.pos;
    const std::string_view t = r.s.substr(start, r.pos - start);
    std::int32_t n = -1;
    // The limit of nine digits keeps the number within 32 bits before it is parsed. 0 to 6 are
    // valid, and "&^" without digits is refused too.
    if (t.empty() || t.size() > 9 || !exprutil::TryParseInt32(t, n) || n < 0 || n > 6)
      throw EExprErr("用户量标号超界 0-6");
    p.Kind = pkUserVar;
    p.UserVarNo = n;
  } else if (r.here() == '&') {
    ++r.pos;
    const std::size_t start = r.pos;
    while (IsLatin(r.here())) ++r.pos;
    const std::string word = UpperCase(r.s.substr(start, r.pos - start));
    if (word == "DATE") {
      p.Kind = pkDateVar;
      p.ValueType = evtDateTime;
    } else {
      // An unknown word is no error at this point. It becomes a constant without a type, and
      // SetText rejects "&&NOW" for that later.
      p.Kind = pkConstant;
      p.ValueType = evtNone;
    }
  } else if (r.here() == '[') {
    ++r.pos;
    const std::size_t start = r.pos;
    // Step by characters: a trail byte may be "]".
    while (r.pos < r.s.size() && r.s[r.pos] != ']' && r.s[r.pos] != 0) r.pos += gbk::CharSizeAt(r.s, r.pos);
    // Keeps the position inside the text if the size of the last character reaches past its end.
    if (r.pos > r.s.size()) r.pos = r.s.size();
    p.Kind = pkTextHook;
    p.Name = gbk::Decode(r.s.substr(start, r.pos - start));
    // The closing bracket is optional at the end of the text.
    if (r.here() == ']') ++r.pos;
  } else {
    const std::size_t start = r.pos;
    while (IsDigit(r.here()) || IsLatin(r.here()) || IsHigh(r.here())) ++r.pos;
    p.Kind = pkSystemVar;
    // Unlike field names, the name keeps its case.
    p.Name = gbk::Decode(r.s.substr(start, r.pos - start));
  }
  return p;
}

// A field or function name, upper-cased.
std::string ReadName(TTokenReader& r) {
  const std::size_t start = r.pos;
  while (IsDigit(r.here()) || IsLatin(r.here()) || r.here() == '_' || IsHigh(r.here())) ++r.pos;
  return gbk::Decode(UpperCase(r.s.substr(start, r.pos - start)));
}

// After "{": the field names up to "}" as one upper-case text; the "}" is taken too.
std::string ReadFieldList(TTokenReader& r) {
  const std::size_t start = r.pos;
  for (;;) {
    // At the end of the text this is 0, which is not allowed in a list, so an unclosed "{A;B" ends
    // in the error below instead of looping. Blanks are refused the same way.
    const unsigned char b = r.here();
    if (b == '}') break;
    if (IsDigit(b) || b == ';' || IsLatin(b) || b == '_' || IsHigh(b)) {
      ++r.pos;
      continue;
    }
    throw EExprErr("无效字段表");
  }
  if (r.pos == start) throw EExprErr("字段表中无内容");
  std::string names = gbk::Decode(UpperCase(r.s.substr(start, r.pos - start)));
  ++r.pos;
  return names;
}

// A "|" after a field name asks for its display text.
void ReadDisplayMark(TTokenReader& r, TExprParam& p) {
  if (r.here() == '|') {
    ++r.pos;
    p.Display = true;
  }
}

// [ALIAS] or [ALIAS.n] (n-th detail record, negative from the end) followed by a field
// name or a {field list}.
TExprParam ReadAliasedField(TTokenReader& r) {
  ++r.pos;
  std::size_t start = r.pos;
  while (IsDigit(r.here()) || IsLatin(r.here()) || IsHigh(r.here())) ++r.pos;
  TExprParam p;
  p.Alias = gbk::Decode(UpperCase(r.s.substr(start, r.pos - start)));
  // Without ".n" the record number keeps its default.
  if (r.here() == '.') {
    ++r.pos;
    start = r.pos;
    if (r.here() == '-') ++r.pos;
    while (IsDigit(r.here())) ++r.pos;
    const std::string_view t = r.s.substr(start, r.pos - start);
    std::int32_t n = 0;
    // The record number counts from either end: its size is that of a positive 32-bit number.
    if (!exprutil::TryParseInt32(t, n) || n == std::numeric_limits<std::int32_t>::min()) exprutil::IntegerError(t);
    // Records count from 1 at the front and from -1 at the back, so 0 names none.
    if (n == 0) throw EExprErr("从表记录顺序号不能等于0");
    p.DetailRecNo = n;
  }
  if (r.here() != ']') throw EExprErr("无效的数据库名称");
  ++r.pos;
  if (r.here() == '{') {
    ++r.pos;
    p.Kind = pkFieldList;
    p.Name = ReadFieldList(r);
  } else {
    // After an alias the field name may also contain points, which ReadName does not accept.
    start = r.pos;
    while (r.here() == '.' || IsDigit(r.here()) || IsLatin(r.here()) || r.here() == '_' || IsHigh(r.here())) ++r.pos;
    p.Kind = pkField;
    p.Name = gbk::Decode(UpperCase(r.s.substr(start, r.pos - start)));
    ReadDisplayMark(r, p);
  }
  return p;
}

}  // namespace

// Reads one token from pos_ and leaves its code in curCode_: 0 at the end, the comma, an operator,
// a function's index or the index of a new parameter. "A > 1" gives parameter 0, opGT, parameter 1
// and then 0. Lexical errors are thrown, and the parameters read before them stay in params_.
void TCustomExpression::NextToken() {
  // Must be saved before curCode_ changes: the token before decides whether a "-" is a sign or a
  // subtraction.
  prevCode_ = curCode_;
  TTokenReader r{bytes_, pos_};
  while (r.here() >= 1 && r.here() <= 32) ++pos_;
  tokenStart_ = static_cast<int>(pos_);
  const unsigned char c = r.here();

  // The position does not move here, so further calls report the end again.
  if (c == 0) {
    curCode_ = 0;
    return;
  }
  if (c == '!') {
    // The format takes the rest of the text, so nothing after a "!" outside a quoted text is
    // parsed.
    displayFormat_ = ReadDisplayFormat(r);
    curCode_ = 0;
    return;
  }
  if (c == ',') {
    ++pos_;
    curCode_ = kExprComma;
    return;
  }
  // After "(", a comma or a function an operand must come, so the "-" in 子串('abcdef', -1) belongs
  // to the number; in "A -1" it subtracts.
  const bool afterOpening = prevCode_ == ExprCode(tcOperator, opLParen) || prevCode_ == kExprComma ||
                            ExprCodeClass(prevCode_) == tcFunction;
  // Has to run before the number branch: a "-" that gets past it can only be the sign of a number.
  if (const auto o = ReadSignOperator(r, afterOpening)) {
    curCode_ = ExprCode(tcOperator, *o);
    return;
  }

  TExprParam p;
  if (c == '-' || IsDigit(c)) {
    p = ReadNumber(r);
    ReadAssistText(p);
  } else if (c == '\'' || c == '^') {
    p = ReadString(r);
    ReadAssistText(p);
  } else if (c == '#') {
    p = ReadDate(r);
    ReadAssistText(p);
  } else if (c == '.') {
    const std::string word = ReadDotWord(r);
    if (word == "AND" || word == "NOT" || word == "OR" || word == "LIKE") {
      const TExprOperator o = word == "AND" ? opAnd : word == "NOT" ? opNot : word == "OR" ? opOr : opLike;
      curCode_ = ExprCode(tcOperator, o);
      return;
    }
    if (word != "T" && word != "F") throw EExprErr("不可识别的逻辑算符或者常量");
    p.Kind = pkConstant;
    p.ValueType = evtLogical;
    p.Value = TExprValueNode::FromLogical(word == "T");
    ReadAssistText(p);
  } else if (c == '&') {
    p = ReadVariable(r);
  } else if (IsLatin(c) || IsHigh(c)) {
    std::string name = ReadName(r);
    // The parenthesis must touch the name. "年 (D)" is therefore a field followed by a parenthesis,
    // and a field may share its name with a function.
    if (r.here() == '(') {
      const auto& functions = GetFunctionList();
      for (std::size_t i = 0; i < functions.size(); ++i) {
        if (UpperCase(functions[i]) == name) {
          // The "(" is taken as part of the function token, which is why a function counts as an
          // opening above.
          ++pos_;
          curCode_ = ExprCode(tcFunction, static_cast<std::uint32_t>(i));
          return;
        }
      }
      throw EExprErr("无效的函数名称 " + name);
    }
    p.Kind = pkField;
    p.Name = std::move(name);
    ReadDisplayMark(r, p);
  } else if (c == '[') {
    p = ReadAliasedField(r);
  } else if (c == '{') {
    ++pos_;
    p.Kind = pkFieldList;
    p.Name = ReadFieldList(r);
  } else {
    throw EExprErr("无效字符");
  }
  // The parameter is stored only once it has been read completely, so a token that throws adds
  // none.
  curCode_ = ExprCode(tcParam, static_cast<std::uint32_t>(AddParam(std::move(p))));
}
