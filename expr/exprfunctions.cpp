// The functions of the expression language: argument checks, code and routines.

#include "expr/exprfunctions.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "base/format.h"
#include "base/textcodec.h"
#include "expr/exprpinyin.h"
#include "expr/exprutil.h"

namespace {

// The row is picked by the digit itself, so the order 0 to 9 must stay. kPlaceUnits goes by the
// position inside a group of four digits, and kGroupUnits by the number of the group counted from
// the right.
const char* const kNumerals[10] = {"零", "壹", "贰", "叁", "肆", "伍", "陆", "柒", "捌", "玖"};
const char* const kPlaceUnits[4] = {"", "拾", "佰", "仟"};
const char* const kGroupUnits[3] = {"", "万", "亿"};

// The digits of n written with place and group units (step 4 of the money text).
std::string ChineseDigits(std::int64_t n) {
  // Works from the leftmost digit; i is the distance from the right end, p the place inside its
  // group of four. 10005 gives 壹 and 万 from the first digit, one 零 for the three zeros, then 伍:
  // 壹万零伍. Zero itself comes back as an empty text, so callers handle n == 0 first.
  const std::string digits = std::to_string(n);
  std::vector<std::string> pieces;
  // zeroPending says that the last thing read was a zero whose 零 is already in pieces, which folds
  // a run of zeros into one. It lives on across groups, while groupHasDigit starts afresh at each
  // group and decides whether the group gets a unit.
  bool zeroPending = false, groupHasDigit = false;
  const int len = static_cast<int>(digits.size());
  for (int k = 0; k < len; ++k) {
    const int i = len - 1 - k;
    const int p = i % 4;
    const int d = digits[static_cast<std::size_t>(k)] - '0';
    if (d == 0) {
      if (!zeroPending) {
        pieces.emplace_back(kNumerals[0]);
        zeroPending = true;
      }
    } else {
      pieces.emplace_back(std::string(kNumerals[d]) + kPlaceUnits[p]);
      zeroPending = false;
      groupHasDigit = true;
    }
    if (p == 0) {
      // A 零 at the end of a group must not stand before the group's unit, so it is taken off here
      // and put back after the unit, where it may join a later digit. 100500 thus becomes 壹拾万零伍佰
      // and not 壹拾零万伍佰. The last piece is certain to be that 零, since nothing is appended while
      // zeroPending lasts within a group.
      if (zeroPending && groupHasDigit && !pieces.empty()) pieces.pop_back();
      // A group of four zeros gets no unit: 100000005 reads 壹亿零伍, without 万.
      if (groupHasDigit) {
        const int g = i / 4;
        pieces.emplace_back(g < 3 ? kGroupUnits[g] : "");
        if (zeroPending) pieces.emplace_back(kNumerals[0]);
      }
      groupHasDigit = false;
    }
  }
  // Zeros that reach the end of the number are not spoken: 1200 is 壹仟贰佰.
  if (zeroPending && !pieces.empty() && pieces.back() == kNumerals[0]) pieces.pop_back();
  std::string out;
  for (const auto& s : pieces) out += s;
  return out;
}

[[noreturn]] void TooLarge() { throw EExprErr("数值太大，不能写成大写"); }

}  // namespace

// Rounds to hundredths first, halves away from zero, then words the whole part and the two
// decimals apart. 10.05 gives n = 10 and c = 5, so 壹拾元零伍分; 1.5 gives c = 50, so 壹元伍角整; 0.05 has no
// whole part and is plain 伍分.
std::string ChineseMoneyText(double x) {
  // NaN has to be stopped here: it would pass the comparison with 1e12 below, and converting it to
  // an integer is undefined.
  if (!std::isfinite(x)) TooLarge();
  const double a = std::trunc(std::fabs(x) / 0.01 + 0.5) * 0.01;
  // Tested after the rounding, so an amount just under the limit that rounds up to it is refused
  // too.
  if (a >= 1e12) TooLarge();
  const auto n = static_cast<std::int64_t>(a);
  // a is a binary fraction and a * 100 can land a hair below the whole number, so the hundredths
  // are rounded and not cut. The cap keeps c / 10 inside kNumerals.
  int c = static_cast<int>(std::nearbyint((a - static_cast<double>(n)) * 100));
  if (c > 99) c = 99;
  // Comes before the sign is written, so -0.004, which rounds to nothing, gives 零 and not a lone
  // 负.
  if (n == 0 && c == 0) return kNumerals[0];
  std::string out = x < 0 ? "负" : "";
  if (n != 0) out += ChineseDigits(n) + "元";
  if (c == 0) {
    out += "整";
  } else if (c < 10) {
    // The skipped tenths place is read as 零, but only behind a whole part.
    if (n != 0) out += kNumerals[0];
    out += std::string(kNumerals[c]) + "分";
  } else {
    out += std::string(kNumerals[c / 10]) + "角";
    if (c % 10 == 0) out += "整";
    else out += std::string(kNumerals[c % 10]) + "分";
  }
  return out;
}

std::string ChineseNumberText(double x, int decimals) {
  if (!std::isfinite(x)) TooLarge();
  const double ax = std::fabs(x);
  if (ax >= 1e12) TooLarge();
  if (ax == 0) return kNumerals[0];
  std::int64_t n = static_cast<std::int64_t>(std::trunc(ax));
  std::string fraction;
  if (decimals > 0) {
    if (decimals > 18) decimals = 18;
    const std::string f = exprutil::FixedText(ax - static_cast<double>(n), decimals);
    // Rounding can carry the fraction up to one: 2.96 with one decimal leaves 0.96, printed as
    // "1.0". The carry goes into n and the decimals become zeros, giving 叁点零. Otherwise the text
    // starts with "0." and those two characters are skipped.
    if (f[0] == '1') {
      ++n;
      fraction.assign(static_cast<std::size_t>(decimals), '0');
    } else {
      fraction = f.substr(2);
    }
  }
  // Without decimals a fraction below one would leave nothing (or a lone 负): it is 零.
  if (n == 0 && decimals <= 0) return kNumerals[0];
  std::string out = x < 0 ? "负" : "";
  if (n != 0) out += ChineseDigits(n);
  if (decimals > 0) {
    out += "点";
    for (char d : fraction) out += kNumerals[d - '0'];
  }
  return out;
}

// The width counts full-width characters. 12 in a width of 5 gives two ideographic spaces, ￥ and
// two digits. A number that fills the width loses the ￥, and a longer one is written whole, never
// cut. The minus sign counts as one character.
std::string FullWidthAmount(std::int32_t value, std::int32_t width) {
  if (width > exprutil::kMaxBuiltText) exprutil::TooLongError();
  const std::string digits = std::to_string(value);
  const auto len = static_cast<std::int64_t>(digits.size());
  std::string out;
  // Reckoned in 64 bits because width - 1 - len would overflow for a width near the smallest
  // 32-bit value.
  for (std::int64_t k = 0; k < static_cast<std::int64_t>(width) - 1 - len; ++k) out += "　";
  if (len < width) out += "￥";
  for (char c : digits) {
    if (c == '-') {
      out += "－";
    } else {
      // ０ is U+FF10
      gbk::AppendUtf8(out, static_cast<char32_t>(0xFF10 + (c - '0')));
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// Routines

namespace {

using Node = TExprValueNode;

// Each routine below works in place: l comes in as the first argument and leaves as the result,
// while the second and third parameters are the further arguments of the call. The setters change
// the type tag together with the value, since a node with a stale tag would be read through the
// wrong member.
void SetString(Node& l, std::string s) {
  l.ValueType = evtString;
  // s is taken by value, so a text built from l.Str is complete before l.Str is replaced.
  l.Str = std::move(s);
}
void SetInt(Node& l, std::int32_t v) {
  l.ValueType = evtInteger;
  l.Int = v;
  l.Str.clear();
}
void SetFloat(Node& l, double v, TExprValueType t) {
  l.ValueType = t;
  l.Float = v;
  l.Str.clear();
}

// Text that is no integer ends the evaluation with an error; no default value is put in its place.
// CompileFunction picks between this routine and EvalFloat from the result type that CheckFunction
// settled.
void EvalInt(Node& l, const Node&, const Node&) {
  std::int32_t v = 0;
  if (!exprutil::TryParseInt32(l.Str, v)) exprutil::IntegerError(l.Str);
  SetInt(l, v);
}
void EvalFloat(Node& l, const Node&, const Node&) {
  double v = 0;
  if (!exprutil::TryParseFloat(l.Str, v)) exprutil::FloatError(l.Str);
  SetFloat(l, v, evtFloat);
}
void IntToText(Node& l, const Node&, const Node&) { SetString(l, std::to_string(l.Int)); }
void FloatToText(Node& l, const Node&, const Node&) { SetString(l, FloatToExprStr(l.Float)); }
void FloatToFixed(Node& l, const Node& r, const Node&) {
  // A negative number of decimals counts as none, and more than 18 as 18.
  int d = r.Int < 0 ? 0 : r.Int;
  if (d > 18) d = 18;
  SetString(l, exprutil::FixedText(l.Float, d));
}
void Itos(Node& l, const Node& r, const Node&) {
  // Widened before the sign is dropped, as -2147483648 has no positive 32-bit counterpart. The
  // padding counts digits without the sign: -5 with width 3 gives "-005". A width of zero or less,
  // or one already filled, pads nothing.
  std::string digits = std::to_string(std::llabs(static_cast<long long>(l.Int)));
  if (r.Int > exprutil::kMaxBuiltText) exprutil::TooLongError();
  if (r.Int > 0 && static_cast<std::int64_t>(digits.size()) < r.Int)
    digits.insert(0, static_cast<std::size_t>(r.Int) - digits.size(), '0');
  SetString(l, (l.Int < 0 ? "-" : "") + digits);
}

// Bytes p.. (from 1) of size bytes, n of them or all to the end: the offset and count,
// the count 0 for none.
std::pair<std::size_t, std::size_t> ByteRange(std::int64_t size, std::int64_t p, std::int64_t n, bool toEnd) {
  // A start below 1 is moved to the first byte without shortening n, so p = -2 with n = 3 still
  // takes three bytes. A count that runs past the end is trimmed: size 5, p = 4, n = 10 gives
  // offset 3 and count 2.
  if (p < 1) p = 1;
  if (p > size) return {0, 0};
  if (toEnd) n = size - p + 1;
  if (n <= 0) return {0, 0};
  if (n > size - p + 1) n = size - p + 1;
  return {static_cast<std::size_t>(p - 1), static_cast<std::size_t>(n)};
}

// The bytes of the text's GBK form, cut where a character's bytes are cut as they fall.
void SubBytes(Node& l, std::int64_t p, std::int64_t n, bool toEnd) {
  std::string& s = l.Str;
  l.ValueType = evtString;
  if (exprutil::IsAscii(s)) {
    // Latin text is its own GBK: it is cut where it is, in place.
    const auto [from, count] = ByteRange(static_cast<std::int64_t>(s.size()), p, n, toEnd);
    // The tail goes first, while from + count still refers to the original positions; erasing the
    // head then leaves exactly count bytes. For an empty range both are 0 and the text becomes
    // empty.
    s.resize(from + count);
    s.erase(0, from);
    return;
  }
  // The view taken below points into b, so b has to be a named value that lives until Decode has
  // returned. Positions count GBK bytes: in 中文 the second character starts at position 3.
  const std::string b = gbk::Encode(s);
  const auto [from, count] = ByteRange(static_cast<std::int64_t>(b.size()), p, n, toEnd);
  s = gbk::Decode(std::string_view(b).substr(from, count));
}
void SubStr2(Node& l, const Node& r, const Node&) { SubBytes(l, r.Int, 0, true); }
void SubStr3(Node& l, const Node& r, const Node& t) { SubBytes(l, r.Int, t.Int, false); }
// Counts GBK bytes, the same unit SubBytes uses for positions, so a length from here can serve as
// a position there. CharCount counts characters and does not line up with those positions.
void StrLen(Node& l, const Node&, const Node&) { SetInt(l, static_cast<std::int32_t>(gbk::ByteLength(l.Str))); }
void CharCount(Node& l, const Node&, const Node&) { SetInt(l, StrCharCount(l.Str)); }

template <int Part>
void DatePart(Node& l, const Node&, const Node&) {
  // The range is checked before decoding. Part selects from the list in the order year, month,
  // day, hour, minute, second; as a template argument it lets six routines share one body and
  // still fit the plain routine signature of the table.
  exprutil::CheckDateRange(l.Float);
  int y, m, d, h, n, s, ms;
  DecodeDate(l.Float, y, m, d);
  DecodeTime(l.Float, h, n, s, ms);
  const int parts[] = {y, m, d, h, n, s};
  SetInt(l, parts[Part]);
}

// The index is the number a formula passes as the second argument, so reordering the entries
// changes the output of existing expressions. For 2003-01-05, picture 0 gives 2003/01/05 and
// picture 5 gives 2003年1月5日. kTimePictures keeps the same date forms in the same order.
const char* const kDatePictures[7] = {
    "yyyy/mm/dd", "yy.mm.dd", "yy/mm/dd", "yyyy.mm.dd", "mm/dd/yy", "yyyy\"年\"m\"月\"d\"日\"", "yyyy\"年\"mm\"月\"dd\"日\""};
const char* const kTimePictures[7] = {"yyyy/mm/dd hh:mm:ss",
                                      "yy.mm.dd hh:mm:ss",
                                      "yy/mm/dd hh:mm:ss",
                                      "yyyy.mm.dd hh:mm:ss",
                                      "mm/dd/yy hh:mm:ss",
                                      "yyyy\"年\"m\"月\"d\"日\" hh\"时\"mm\"分\"ss\"秒\"",
                                      "yyyy\"年\"mm\"月\"dd\"日\" hh\"时\"mm\"分\"ss\"秒\""};

void Dtoc(Node& l, const Node& r, const Node&) {
  exprutil::CheckDateRange(l.Float);
  // A number outside 0 to 6 is no error but selects the default short form. The bounds must follow
  // the length of the picture tables, here and in Ttoc.
  if (r.Int >= 0 && r.Int <= 6) SetString(l, exprutil::FormatDatePicture(kDatePictures[r.Int], l.Float));
  else SetString(l, exprutil::ShortDateText(l.Float));
}
void Ttoc(Node& l, const Node& r, const Node&) {
  exprutil::CheckDateRange(l.Float);
  if (r.Int >= 0 && r.Int <= 6) SetString(l, exprutil::FormatDatePicture(kTimePictures[r.Int], l.Float));
  else SetString(l, exprutil::DateTimeText(l.Float));
}
// The table's entries read with the process's date settings; an expression runs CTOD and
// CTOT under its own context (ReadDateRoutine).
void Ctod(Node& l, const Node&, const Node&) { ReadDateRoutine(l, false, EmptyExprContext().Settings()); }
void Ctot(Node& l, const Node&, const Node&) { ReadDateRoutine(l, true, EmptyExprContext().Settings()); }
// Just the type tag changes: both types keep their value in Float, with the day in the whole part
// and the time in the fraction. Ttod has to cut that fraction off.
void Dtot(Node& l, const Node&, const Node&) { l.ValueType = evtDateTime; }
void Ttod(Node& l, const Node&, const Node&) { SetFloat(l, std::trunc(l.Float), evtDate); }
void Dow(Node& l, const Node&, const Node&) {
  exprutil::CheckDateRange(l.Float);
  SetInt(l, DayOfWeek(l.Float) - 1);
}

// Control characters count as blank along with the space. Without the cast, the bytes of a Chinese
// character would be negative where char is signed, and the trims would eat them. The full-width
// space is made of such high bytes and stays.
bool Blank(char c) { return static_cast<unsigned char>(c) <= 32; }
void TrimBoth(Node& l, const Node&, const Node&) {
  std::size_t a = 0, b = l.Str.size();
  while (a < b && Blank(l.Str[a])) ++a;
  while (b > a && Blank(l.Str[b - 1])) --b;
  l.Str = l.Str.substr(a, b - a);
}
void TrimEnd(Node& l, const Node&, const Node&) {
  std::size_t b = l.Str.size();
  while (b > 0 && Blank(l.Str[b - 1])) --b;
  l.Str.resize(b);
}
void TrimStart(Node& l, const Node&, const Node&) {
  std::size_t a = 0;
  while (a < l.Str.size() && Blank(l.Str[a])) ++a;
  l.Str.erase(0, a);
}
void Trunc(Node& l, const Node&, const Node&) { SetInt(l, exprutil::TruncToInt32(l.Float)); }
void Round(Node& l, const Node&, const Node&) { SetInt(l, exprutil::RoundToInt32(l.Float)); }
void Spaces(Node& l, const Node&, const Node&) {
  // Checked before the string is built, so a huge count costs no memory. Zero or a negative count
  // gives an empty text.
  if (l.Int > exprutil::kMaxBuiltText) exprutil::TooLongError();
  SetString(l, std::string(l.Int > 0 ? static_cast<std::size_t>(l.Int) : 0, ' '));
}
void MoneyInt(Node& l, const Node&, const Node&) { SetString(l, ChineseMoneyText(l.Int)); }
void MoneyFloat(Node& l, const Node&, const Node&) { SetString(l, ChineseMoneyText(l.Float)); }
void FullWidth(Node& l, const Node& r, const Node&) { SetString(l, FullWidthAmount(l.Int, r.Int)); }
void Upper(Node& l, const Node&, const Node&) { l.Str = UpperCase(l.Str); }
void Lower(Node& l, const Node&, const Node&) { l.Str = LowerCase(l.Str); }
void Pinyin(Node& l, const Node&, const Node&) { SetString(l, PinyinText(l.Str)); }
void Initials(Node& l, const Node&, const Node&) { SetString(l, PinyinInitials(l.Str)); }
void ChineseNumber(Node& l, const Node& r, const Node&) { SetString(l, ChineseNumberText(l.Float, r.Int)); }

}  // namespace

void ReadDateRoutine(TExprValueNode& l, bool withTime, const TFormatSettings& settings) {
  // Parsing comes first because it reads l.Str; if it throws, the node has not been touched. The
  // settings decide which separators are accepted: "2003.1.5" is a date when DateSeparator is '.'
  // and an error when it is '/'.
  const TDateTime v = exprutil::ParseDateText(l.Str, withTime, settings);
  l.Str.clear();
  l.ValueType = withTime ? evtDateTime : evtDate;
  l.Float = v;
}

// The slot numbers are the operands that CompileFunction emits in class 2 words, so the two must
// change together. The caller's table needs at least 167 entries; slots 160 and 164 are not
// written here.
void FillFunctionRoutines(TExprRoutine* t) {
  t[128] = &EvalInt;
  t[129] = &EvalFloat;
  t[130] = &IntToText;
  t[131] = &Itos;
  t[132] = &SubStr2;
  t[133] = &SubStr3;
  t[134] = &StrLen;
  t[135] = &CharCount;
  t[136] = &DatePart<0>;
  t[137] = &DatePart<1>;
  t[138] = &DatePart<2>;
  t[139] = &DatePart<3>;
  t[140] = &DatePart<4>;
  t[141] = &DatePart<5>;
  t[142] = &Dtoc;
  t[143] = &Ctod;
  t[144] = &Ttoc;
  t[145] = &Ctot;
  t[146] = &Dtot;
  t[147] = &Ttod;
  t[148] = &Dow;
  t[149] = &TrimBoth;
  t[150] = &TrimEnd;
  t[151] = &TrimStart;
  t[152] = &Trunc;
  t[153] = &Round;
  t[154] = &Spaces;
  t[155] = &MoneyInt;
  t[156] = &FullWidth;
  t[157] = &Upper;
  t[158] = &Lower;
  t[159] = &FloatToText;
  t[161] = &MoneyFloat;
  t[162] = &Pinyin;
  t[163] = &Initials;
  t[165] = &FloatToFixed;
  t[166] = &ChineseNumber;
}

// ---------------------------------------------------------------------------
// Checking and compiling calls

std::string TCustomExpression::FunctionName(int token) const {
  // The operand of a function token is its index in the function list. An index past the end gives
  // an empty name, which lets error messages be built for a bad token as well.
  const std::uint32_t n = ExprCodeOperand(tokens_[static_cast<std::size_t>(token)].Code);
  const auto& list = GetFunctionList();
  return n < list.size() ? list[n] : std::string();
}

// Does not return: the checks below rely on the throw to stop before they use an argument that is
// absent or of the wrong type. The messages are written to follow directly after the function's
// name.
void TCustomExpression::FunctionError(int token, std::string_view message) const {
  throw EExprErr(FunctionName(token) + std::string(message));
}

namespace {

// What an argument of a function must be.
enum TArgKind { akString, akInteger, akFloat, akNumber, akDate, akDateTime };

// Types must match without silent conversion: akFloat refuses an integer, so rounding an integer
// is an error. akDate is wider and also takes a date with time, whereas akDateTime refuses a bare
// date.
bool ArgFits(TArgKind kind, TExprValueType type) {
  switch (kind) {
    case akString: return type == evtString;
    case akInteger: return type == evtInteger;
    case akFloat: return type == evtFloat;
    case akNumber: return type == evtInteger || type == evtFloat;
    case akDate: return type == evtDate || type == evtDateTime;
    case akDateTime: return type == evtDateTime;
  }
  return false;
}

struct TArgRule {
  TArgKind kind;
  const char* message;  // after the function's name when the argument does not fit
};

// A function with a fixed number of arguments, each of one kind, and a result of one type.
struct TFunctionRule {
  int function;
  std::vector<TArgRule> args;
  TExprValueType result;
};

// Built once at the first call and not changed afterwards, so the pointers FunctionRule hands out
// stay valid. A function with a varying argument count, or whose result type depends on its
// arguments, has its case in CheckFunction instead.
const std::vector<TFunctionRule>& FunctionRules() {
  static const std::vector<TFunctionRule> rules = {
      {efItos, {{akInteger, "函数的第一个参数必须是整数型"}, {akInteger, "函数第二个参数为整数型"}}, evtString},
      {efStrLen, {{akString, "函数的参数必须为字符型"}}, evtInteger},
      {efCharCount, {{akString, "函数的参数必须为字符型"}}, evtInteger},
      {efYear, {{akDate, "函数的参数必须为日期或时间型"}}, evtInteger},
      {efMonth, {{akDate, "函数的参数必须为日期或时间型"}}, evtInteger},
      {efDay, {{akDate, "函数的参数必须为日期或时间型"}}, evtInteger},
      {efDow, {{akDate, "函数的参数必须为日期或时间型"}}, evtInteger},
      {efHour, {{akDateTime, "函数的参数必须为时间型"}}, evtInteger},
      {efMinute, {{akDateTime, "函数的参数必须为时间型"}}, evtInteger},
      {efSecond, {{akDateTime, "函数的参数必须为时间型"}}, evtInteger},
      {efDtoc, {{akDate, "函数的第一参数必须为日期型"}, {akInteger, "函数的第二参数必须为整数型"}}, evtString},
      {efCtod, {{akString, "函数的第一参数必须为字符型"}}, evtDate},
      {efTtoc, {{akDateTime, "函数的第一参数必须为时间型"}, {akInteger, "函数的第二参数必须为整数型"}}, evtString},
      {efCtot, {{akString, "函数的参数必须为字符型"}}, evtDateTime},
      {efDtot, {{akDate, "函数的参数必须为日期型"}}, evtDateTime},
      {efTtod, {{akDateTime, "函数的参数必须为时间型"}}, evtDate},
      {efTrim, {{akString, "函数的参数必须为字符型"}}, evtString},
      {efTrimRight, {{akString, "函数的参数必须为字符型"}}, evtString},
      {efTrimLeft, {{akString, "函数的参数必须为字符型"}}, evtString},
      {efUpper, {{akString, "函数的参数必须为字符型"}}, evtString},
      {efLower, {{akString, "函数的参数必须为字符型"}}, evtString},
      {efPinyin, {{akString, "函数的参数必须为字符型"}}, evtString},
      {efPinyinInitials, {{akString, "函数的参数必须为字符型"}}, evtString},
      {efTrunc, {{akFloat, "函数的参数必须为浮点"}}, evtInteger},
      {efRound, {{akFloat, "函数的参数必须为浮点"}}, evtInteger},
      {efSpace, {{akInteger, "函数的参数必须为整数型"}}, evtString},
      {efMoneyText, {{akNumber, "函数的参数必须为整数或者浮点型"}}, evtString},
      {efFullWidth, {{akInteger, "函数的第一参数必须为整数型"}, {akInteger, "函数的第二参数必须为整数型"}}, evtString},
      {efChineseNumber, {{akFloat, "函数的第一个参数必须是浮点类型"}, {akInteger, "函数的第二参数必须为整数型"}}, evtString},
  };
  return rules;
}

const TFunctionRule* FunctionRule(int function) {
  for (const TFunctionRule& rule : FunctionRules())
    if (rule.function == function) return &rule;
  return nullptr;
}

}  // namespace

// Settles the token's result type or throws. The rule table is asked first, so a switch case for a
// function that also has a rule would not be reached. CompileFunction leans on this check: it
// reads args[0] and the types without testing them again.
void TCustomExpression::CheckFunction(int token) {
  TExprToken& t = tokens_[static_cast<std::size_t>(token)];
  const int number = static_cast<int>(ExprCodeOperand(t.Code));
  const int count = static_cast<int>(t.Args.size());
  // Indexes Args without a bounds test, so the argument count has to be checked before any call.
  auto type = [&](int i) { return tokens_[static_cast<std::size_t>(t.Args[static_cast<std::size_t>(i)])].ValueType; };
  auto need = [&](int n) {
    if (count == n) return;
    // Indexed by the wanted count, so a rule with four or more arguments would need further
    // entries.
    static const char* const texts[] = {"", "函数需要一个参数", "函数需要两个参数", "函数需要三个参数"};
    FunctionError(token, texts[n]);
  };
  auto check = [&](bool ok, const char* message) {
    if (!ok) FunctionError(token, message);
  };
  TExprValueType result = evtNone;
  if (const TFunctionRule* rule = FunctionRule(number)) {
    need(static_cast<int>(rule->args.size()));
    for (int i = 0; i < count; ++i) check(ArgFits(rule->args[static_cast<std::size_t>(i)].kind, type(i)), rule->args[static_cast<std::size_t>(i)].message);
    result = rule->result;
  } else {
    switch (number) {
      case efEval: {
        need(2);
        check(type(0) == evtString, "函数第一个参数为字符型");
        const TExprToken& a = tokens_[static_cast<std::size_t>(t.Args[1])];
        // The second argument must be a literal because its value decides the result type, which
        // has to be known before anything is evaluated: 0 makes an integer, a positive number a
        // float. The class is tested first, as the operand is an index into params_ for a
        // parameter token only.
        const bool constant = ExprCodeClass(a.Code) == tcParam &&
                              params_[ExprCodeOperand(a.Code)].Kind == pkConstant && a.ValueType == evtInteger;
        check(constant, "函数第二个参数为整常数");
        const std::int32_t v = params_[ExprCodeOperand(a.Code)].Value.Int;
        check(v >= 0, "函数第二个参数不能小于0");
        result = v == 0 ? evtInteger : evtFloat;
        break;
      }
      case efToStr:
        if (count == 1) {
          check(type(0) == evtInteger || type(0) == evtFloat, "函数参数必须是整数或者浮点数类型");
        } else if (count == 2) {
          check(type(0) == evtFloat, "函数双参数下，第一项必须是浮点数类型");
          check(type(1) == evtInteger, "函数双参数下，第二项必须是整数类型");
        } else {
          FunctionError(token, "函数为单参数或两个参数");
        }
        result = evtString;
        break;
      case efSubStr:
        check(count == 2 || count == 3, "函数的参数为两个或者三个");
        check(type(0) == evtString, "函数的第一参数必须为字符型");
        check(type(1) == evtInteger, "函数的第二参数必须为整数型");
        if (count == 3) check(type(2) == evtInteger, "函数的第三参数必须为整数型");
        result = evtString;
        break;
      case efIsNull: {
        need(1);
        const TExprToken& a = tokens_[static_cast<std::size_t>(t.Args[0])];
        const bool field =
            ExprCodeClass(a.Code) == tcParam && params_[ExprCodeOperand(a.Code)].Kind == pkField;
        check(field, "函数的参数必须为字段");
        // The argument must be the bare field, since CompileFunction emits its parameter index and
        // does not compile it as a value. The mark is set on the parameter, not on this token.
        params_[ExprCodeOperand(a.Code)].Raw = true;
        result = evtLogical;
        break;
      }
      case efChoose:
        need(3);
        check(type(0) == evtLogical, "函数的第一参数必须为逻辑型");
        // The branch taken is known only at run time, so both must have the one type given to the
        // result. An integer beside a float is refused.
        check(type(1) == type(2), "函数的第二、三参数的类型必须一致");
        result = type(1);
        break;
      default:
        // A number within the list has a name to report; outside it the number itself is all there
        // is.
        if (number >= 0 && number < static_cast<int>(GetFunctionList().size()))
          throw EExprErr("未支持的函数" + FunctionName(token));
        throw EExprErr("无效的函数编号:" + std::to_string(number));
    }
  }
  tokens_[static_cast<std::size_t>(token)].ValueType = result;
  // A single argument passes its level straight on. No accepted call is without arguments, so
  // MergeLevels is reached with two or more.
  if (count == 1) tokens_[static_cast<std::size_t>(token)].Level = tokens_[static_cast<std::size_t>(t.Args[0])].Level;
  else MergeLevels(token);
}

void TCustomExpression::CompileFunction(int token) {
  // Taken as a copy, so the loop over it does not depend on tokens_ staying in place during the
  // nested Compile calls.
  const std::vector<int> args = tokens_[static_cast<std::size_t>(token)].Args;
  const int number = static_cast<int>(ExprCodeOperand(tokens_[static_cast<std::size_t>(token)].Code));
  auto type = [&](int i) { return tokens_[static_cast<std::size_t>(args[static_cast<std::size_t>(i)])].ValueType; };
  // The arguments are compiled from left to right and the routine word comes last. That order is
  // what makes the first argument the l of the routine; swapping it would swap, say, the text and
  // the position in SubBytes.
  auto all = [&](int routine) {
    for (int a : args) Compile(a);
    Emit(ExprCode(2, static_cast<std::uint32_t>(routine)));
  };
  switch (number) {
    case efEval:
      // The second argument gets no code: its value has already done its work in the choice of the
      // result type.
      Compile(args[0]);
      Emit(ExprCode(2, tokens_[static_cast<std::size_t>(token)].ValueType == evtInteger ? 128 : 129));
      return;
    case efToStr:
      if (args.size() == 2) all(165);
      else all(type(0) == evtInteger ? 130 : 159);
      return;
    case efItos: all(131); return;
    case efSubStr: all(args.size() == 2 ? 132 : 133); return;
    case efStrLen: all(134); return;
    case efCharCount: all(135); return;
    case efYear: all(136); return;
    case efMonth: all(137); return;
    case efDay: all(138); return;
    case efHour: all(139); return;
    case efMinute: all(140); return;
    case efSecond: all(141); return;
    case efDtoc: all(142); return;
    case efCtod: all(143); return;
    case efTtoc: all(144); return;
    case efCtot: all(145); return;
    case efDtot: all(146); return;
    case efTtod: all(147); return;
    case efDow: all(148); return;
    case efTrim: all(149); return;
    case efTrimRight: all(150); return;
    case efTrimLeft: all(151); return;
    case efIsNull:
      // Takes two words: the operation, then the bare parameter index as data. Anything that walks
      // the code has to step over the second word and not read it as an instruction.
      Emit(ExprCode(3, 2));
      Emit(ExprCodeOperand(tokens_[static_cast<std::size_t>(args[0])].Code));
      return;
    case efTrunc: all(152); return;
    case efRound: all(153); return;
    // Lays out condition, jump when false (class 9), first value, jump to the end (class 5),
    // second value. Just one of the two values is evaluated, so an error in the other, such as a
    // division by zero, does not arise. With one word for each part, starting at 0, the jumps sit
    // at 1 and 3 and lead to 4 and 5.
    case efChoose: {
      Compile(args[0]);
      // The position is noted before the placeholder is emitted, because the target is unknown
      // until the first value has been compiled.
      const int elseJump = CodeLength();
      Emit(ExprCode(9, 0));
      Compile(args[1]);
      const int endJump = CodeLength();
      Emit(ExprCode(5, 0));
      // Patched after the class 5 word is out, so the target is the first word of the second
      // value. Patching earlier would make a false condition land on the jump to the end and skip
      // that value.
      CodeWord(elseJump) = ExprCode(9, static_cast<std::uint32_t>(CodeLength()));
      Compile(args[2]);
      // The target is the word after the whole call, which may be the end of the code at this
      // moment.
      CodeWord(endJump) = ExprCode(5, static_cast<std::uint32_t>(CodeLength()));
      return;
    }
    case efSpace: all(154); return;
    case efMoneyText: all(type(0) == evtInteger ? 155 : 161); return;
    case efFullWidth: all(156); return;
    case efUpper: all(157); return;
    case efLower: all(158); return;
    case efPinyin: all(162); return;
    case efPinyinInitials: all(163); return;
    case efChineseNumber: all(166); return;
    default:
      if (number >= 0 && number < static_cast<int>(GetFunctionList().size()))
        throw EExprErr("未支持的函数" + FunctionName(token));
      throw EExprErr("无效的函数编号:" + std::to_string(number));
  }
}
