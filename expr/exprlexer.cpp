// The lexical level of the expression language: vocabulary, constants and the token
// reader.

#include <cmath>
#include <cstring>
#include <limits>

#include "base/format.h"
#include "base/textcodec.h"
#include "expr/expr.h"
#include "expr/exprutil.h"
#include "db/fieldtype.h"

namespace {

bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool IsLatin(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsHigh(unsigned char c) { return c >= 0xA0; }

}  // namespace

// ---------------------------------------------------------------------------
// Vocabulary

const std::vector<std::string>& ExprValueTypeNames() {
  static const std::vector<std::string> names = {"未知类型", "字符串类型", "整数类型", "浮点类型",
                                                 "日期类型", "日期时间类型", "逻辑类型"};
  return names;
}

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
  std::string out = "'";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\'') {
      out += "''";
    } else if (c == '\r') {
      // A line break ends the quoted part; ^P stands for it; the next part opens.
      out += "'^P'";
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
    int decimals = 14 - exp10;
    if (decimals < 1) decimals = 1;
    if (decimals > 330) decimals = 330;
    s = exprutil::FixedText(value, decimals);
    if (s.find('.') != std::string::npos) {
      while (s.back() == '0') s.pop_back();
      if (s.back() == '.') s += '0';
    }
  }
  if (s.find('.') == std::string::npos) s += ".0";
  return s;
}

TExprValueType FieldTypeToExprType(int fieldType) {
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

TExprContext& DefaultExprContext() {
  static TExprContext context;
  return context;
}

void SetExprEnvironment(TExprEnvironment* environment) { DefaultExprContext().Environment = environment; }
TExprEnvironment* GetExprEnvironment() { return DefaultExprContext().Environment; }

std::string TExprContext::UserVariable(int number) const {
  if (!Environment) return {};
  return number == 0 ? Environment->UserFullName() : Environment->UserVariable(number);
}

std::string TExprFixedEnvironment::SystemVariable(const std::string& name) {
  for (const auto& [n, v] : SystemVariables)
    if (n == name) return v;
  return {};
}

// ---------------------------------------------------------------------------
// The token reader

int TCustomExpression::AddParam(TExprParam param) {
  params_.push_back(std::move(param));
  return static_cast<int>(params_.size()) - 1;
}

// Reads blanks and a "?assist text?" after a constant.
void TCustomExpression::ReadAssistText(TExprParam& param) {
  std::size_t p = pos_;
  while (p < bytes_.size() && static_cast<unsigned char>(bytes_[p]) >= 1 && static_cast<unsigned char>(bytes_[p]) <= 32)
    ++p;
  if (p < bytes_.size() && bytes_[p] == '?') {
    ++p;
    const std::size_t start = p;
    while (p < bytes_.size() && bytes_[p] != '?' && bytes_[p] != 0) ++p;
    param.Name = gbk::Decode(std::string_view(bytes_).substr(start, p - start));
    if (p < bytes_.size() && bytes_[p] == '?') ++p;
    pos_ = p;
  }
}

void TCustomExpression::NextToken() {
  prevCode_ = curCode_;
  const std::string_view s = bytes_;
  auto at = [&](std::size_t i) -> unsigned char { return i < s.size() ? static_cast<unsigned char>(s[i]) : 0; };
  while (at(pos_) >= 1 && at(pos_) <= 32) ++pos_;
  tokenStart_ = static_cast<int>(pos_);
  const unsigned char c = at(pos_);

  auto op = [&](TExprOperator o, std::size_t len) {
    pos_ += len;
    curCode_ = ExprCode(tcOperator, o);
  };
  auto param = [&](TExprParam p) { curCode_ = ExprCode(tcParam, static_cast<std::uint32_t>(AddParam(std::move(p)))); };
  // After "{": the field names up to "}" as one upper-case text; the "}" is taken too.
  auto fieldList = [&]() {
    const std::size_t start = pos_;
    for (;;) {
      const unsigned char b = at(pos_);
      if (b == '}') break;
      if (IsDigit(b) || b == ';' || IsLatin(b) || b == '_' || IsHigh(b)) {
        ++pos_;
        continue;
      }
      throw EExprErr("无效字段表");
    }
    if (pos_ == start) throw EExprErr("字段表中无内容");
    std::string names = gbk::Decode(UpperCase(s.substr(start, pos_ - start)));
    ++pos_;
    return names;
  };
  // A "|" after a field name asks for its display text.
  auto displayMark = [&](TExprParam& p) {
    if (at(pos_) == '|') {
      ++pos_;
      p.Display = true;
    }
  };

  switch (c) {
    case 0:
      curCode_ = 0;
      return;
    case '!': {
      while (at(pos_) == '!') ++pos_;
      std::size_t end = pos_;
      while (end < s.size() && s[end] != 0) ++end;
      displayFormat_ = gbk::Decode(s.substr(pos_, end - pos_));
      pos_ = end;
      curCode_ = 0;
      return;
    }
    case '(': op(opLParen, 1); return;
    case ')': op(opRParen, 1); return;
    case '~': op(opRefer, 1); return;
    case '*': op(opMul, 1); return;
    case '/': op(opDiv, 1); return;
    case '+': op(opAdd, 1); return;
    case '%': op(opMod, 1); return;
    case '$': op(opIn, 1); return;
    case '@': op(opSound, 1); return;
    case '=': op(opEQ, 1); return;
    case ',':
      ++pos_;
      curCode_ = kExprComma;
      return;
    case '<':
      if (at(pos_ + 1) == '=') op(opLE, 2);
      else if (at(pos_ + 1) == '>') op(opNE, 2);
      else op(opLT, 1);
      return;
    case '>':
      if (at(pos_ + 1) == '=') op(opGE, 2);
      else op(opGT, 1);
      return;
    default: break;
  }

  const bool afterOpening = prevCode_ == ExprCode(tcOperator, opLParen) || prevCode_ == kExprComma ||
                            ExprCodeClass(prevCode_) == tcFunction;
  if (c == '-' && !afterOpening) {
    op(opSub, 1);
    return;
  }

  if (c == '-' || IsDigit(c)) {
    const std::size_t start = pos_;
    if (c == '-') ++pos_;
    while (IsDigit(at(pos_))) ++pos_;
    bool isFloat = false;
    if (at(pos_) == '.' && IsDigit(at(pos_ + 1))) {
      isFloat = true;
      ++pos_;
      while (IsDigit(at(pos_))) ++pos_;
    }
    const std::string_view numText = s.substr(start, pos_ - start);
    TExprParam p;
    p.Kind = pkConstant;
    if (isFloat) {
      double v = 0;
      if (!exprutil::TryParseFloat(numText, v)) exprutil::FloatError(numText);
      p.ValueType = evtFloat;
      p.Value = TExprValueNode::FromFloat(v);
    } else {
      std::int32_t v = 0;
      if (!exprutil::TryParseInt32(numText, v)) exprutil::IntegerError(numText);
      p.ValueType = evtInteger;
      p.Value = TExprValueNode::FromInteger(v);
    }
    ReadAssistText(p);
    param(std::move(p));
    return;
  }

  if (c == '\'' || c == '^') {
    std::string value;
    bool first = true;
    for (;;) {
      if (at(pos_) == '\'') {
        ++pos_;
        for (;;) {
          if (pos_ >= s.size() || s[pos_] == 0) throw EExprErr("字符串常量错误");
          if (s[pos_] == '\'') {
            if (at(pos_ + 1) == '\'') {
              value += '\'';
              pos_ += 2;
              continue;
            }
            ++pos_;
            break;
          }
          value += s[pos_++];
        }
        if (at(pos_) != '^') break;
      } else if (at(pos_) == '^') {
        if (at(pos_ + 1) != 'P' && at(pos_ + 1) != 'p') throw EExprErr("字符串常量错误");
        value += "\r\n";
        pos_ += 2;
        if (at(pos_) != '\'') break;
      } else {
        // only reached at the start: neither quote nor caret
        (void)first;
        throw EExprErr("字符串常量错误");
      }
      first = false;
    }
    TExprParam p;
    p.Kind = pkConstant;
    p.ValueType = evtString;
    p.Value = TExprValueNode::FromString(gbk::Decode(value));
    ReadAssistText(p);
    param(std::move(p));
    return;
  }

  if (c == '#') {
    ++pos_;
    auto number = [&](const char* what) {
      const std::size_t start = pos_;
      while (IsDigit(at(pos_))) ++pos_;
      const std::string_view t = s.substr(start, pos_ - start);
      std::int32_t v = 0;
      if (!exprutil::TryParseInt32(t, v)) exprutil::IntegerError(t);
      (void)what;
      return static_cast<int>(v);
    };
    const int year = number("year");
    if (at(pos_) != '-') throw EExprErr("日期常量的分隔符为-");
    ++pos_;
    const int month = number("month");
    if (at(pos_) != '-') throw EExprErr("日期常量的分隔符为-");
    ++pos_;
    const int day = number("day");
    TDateTime date = 0;
    if (!TryEncodeDate(year, month, day, date)) throw EConvertError("Invalid argument to date encode");
    TExprParam p;
    p.Kind = pkConstant;
    p.ValueType = evtDate;
    std::size_t q = pos_;
    if (at(q) == ' ') {
      while (at(q) == ' ') ++q;
      pos_ = q;
      if (IsDigit(at(q))) {
        const int hour = number("hour");
        if (at(pos_) != ':') throw EExprErr("时间常量的分隔符为:");
        ++pos_;
        const int minute = number("minute");
        if (at(pos_) != ':') throw EExprErr("时间常量的分隔符为:");
        ++pos_;
        const int second = number("second");
        TDateTime time = 0;
        if (!TryEncodeTime(hour, minute, second, 0, time)) throw EConvertError("Invalid argument to time encode");
        date = date >= 0 ? date + time : date - time;
        p.ValueType = evtDateTime;
      }
    }
    p.Value = TExprValueNode::FromFloat(date, p.ValueType);
    ReadAssistText(p);
    param(std::move(p));
    return;
  }

  if (c == '.') {
    ++pos_;
    const std::size_t start = pos_;
    while (IsLatin(at(pos_))) ++pos_;
    if (at(pos_) != '.') throw EExprErr("逻辑算符或者常量需要用.结束");
    const std::string word = UpperCase(s.substr(start, pos_ - start));
    ++pos_;
    if (word == "AND") curCode_ = ExprCode(tcOperator, opAnd);
    else if (word == "NOT") curCode_ = ExprCode(tcOperator, opNot);
    else if (word == "OR") curCode_ = ExprCode(tcOperator, opOr);
    else if (word == "LIKE") curCode_ = ExprCode(tcOperator, opLike);
    else if (word == "T" || word == "F") {
      TExprParam p;
      p.Kind = pkConstant;
      p.ValueType = evtLogical;
      p.Value = TExprValueNode::FromLogical(word == "T");
      ReadAssistText(p);
      param(std::move(p));
    } else {
      throw EExprErr("不可识别的逻辑算符或者常量");
    }
    return;
  }

  if (c == '&') {
    ++pos_;
    TExprParam p;
    p.ValueType = evtString;
    if (at(pos_) == '^') {
      ++pos_;
      const std::size_t start = pos_;
      while (IsDigit(at(pos_))) ++pos_;
      const std::string_view t = s.substr(start, pos_ - start);
      std::int32_t n = -1;
      if (t.empty() || t.size() > 9 || !exprutil::TryParseInt32(t, n) || n < 0 || n > 6)
        throw EExprErr("用户量标号超界 0-6");
      p.Kind = pkUserVar;
      p.UserVarNo = n;
    } else if (at(pos_) == '&') {
      ++pos_;
      const std::size_t start = pos_;
      while (IsLatin(at(pos_))) ++pos_;
      const std::string word = UpperCase(s.substr(start, pos_ - start));
      if (word == "DATE") {
        p.Kind = pkDateVar;
        p.ValueType = evtDateTime;
      } else {
        p.Kind = pkConstant;
        p.ValueType = evtNone;
      }
    } else if (at(pos_) == '[') {
      ++pos_;
      const std::size_t start = pos_;
      // Step by characters: a trail byte may be "]".
      while (pos_ < s.size() && s[pos_] != ']' && s[pos_] != 0) pos_ += gbk::CharSizeAt(s, pos_);
      if (pos_ > s.size()) pos_ = s.size();
      p.Kind = pkTextHook;
      p.Name = gbk::Decode(s.substr(start, pos_ - start));
      if (at(pos_) == ']') ++pos_;
    } else {
      const std::size_t start = pos_;
      while (IsDigit(at(pos_)) || IsLatin(at(pos_)) || IsHigh(at(pos_))) ++pos_;
      p.Kind = pkSystemVar;
      p.Name = gbk::Decode(s.substr(start, pos_ - start));
    }
    param(std::move(p));
    return;
  }

  if (IsLatin(c) || IsHigh(c)) {
    const std::size_t start = pos_;
    while (IsDigit(at(pos_)) || IsLatin(at(pos_)) || at(pos_) == '_' || IsHigh(at(pos_))) ++pos_;
    const std::string name = gbk::Decode(UpperCase(s.substr(start, pos_ - start)));
    if (at(pos_) == '(') {
      const auto& functions = GetFunctionList();
      for (std::size_t i = 0; i < functions.size(); ++i) {
        if (UpperCase(functions[i]) == name) {
          ++pos_;
          curCode_ = ExprCode(tcFunction, static_cast<std::uint32_t>(i));
          return;
        }
      }
      throw EExprErr("无效的函数名称 " + name);
    }
    TExprParam p;
    p.Kind = pkField;
    p.Name = name;
    displayMark(p);
    param(std::move(p));
    return;
  }

  if (c == '[') {
    ++pos_;
    std::size_t start = pos_;
    while (IsDigit(at(pos_)) || IsLatin(at(pos_)) || IsHigh(at(pos_))) ++pos_;
    TExprParam p;
    p.Alias = gbk::Decode(UpperCase(s.substr(start, pos_ - start)));
    if (at(pos_) == '.') {
      ++pos_;
      start = pos_;
      if (at(pos_) == '-') ++pos_;
      while (IsDigit(at(pos_))) ++pos_;
      const std::string_view t = s.substr(start, pos_ - start);
      std::int32_t n = 0;
      // The record number counts from either end: its size is that of a positive 32-bit number.
      if (!exprutil::TryParseInt32(t, n) || n == std::numeric_limits<std::int32_t>::min()) exprutil::IntegerError(t);
      if (n == 0) throw EExprErr("从表记录顺序号不能等于0");
      p.DetailRecNo = n;
    }
    if (at(pos_) != ']') throw EExprErr("无效的数据库名称");
    ++pos_;
    if (at(pos_) == '{') {
      ++pos_;
      p.Kind = pkFieldList;
      p.Name = fieldList();
    } else {
      start = pos_;
      while (at(pos_) == '.' || IsDigit(at(pos_)) || IsLatin(at(pos_)) || at(pos_) == '_' || IsHigh(at(pos_))) ++pos_;
      p.Kind = pkField;
      p.Name = gbk::Decode(UpperCase(s.substr(start, pos_ - start)));
      displayMark(p);
    }
    param(std::move(p));
    return;
  }

  if (c == '{') {
    ++pos_;
    TExprParam p;
    p.Kind = pkFieldList;
    p.Name = fieldList();
    param(std::move(p));
    return;
  }

  throw EExprErr("无效字符");
}
