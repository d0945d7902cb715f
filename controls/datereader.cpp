#include "controls/datereader.h"

#include "controls/editmask.h"

namespace {

bool IsDateLetter(char32_t c) {
  return c == U'd' || c == U'D' || c == U'm' || c == U'M' || c == U'y' || c == U'Y';
}
char32_t Fold(char32_t c) { return (c >= U'a' && c <= U'z') ? c - 32 : c; }

[[noreturn]] void BadFormat() { throw EConvertError(kBadDateFormat); }

class FormatReader {
 public:
  explicit FormatReader(std::u32string f) : f_(std::move(f)) {}

  std::string Literal() {
    while (pos_ < f_.size() && f_[pos_] == U' ') ++pos_;
    if (pos_ >= f_.size() || IsDateLetter(f_[pos_])) return {};
    std::u32string out;
    if (f_[pos_] == U'\'') {
      const std::size_t close = f_.find(U'\'', pos_ + 1);
      if (close == std::u32string::npos) BadFormat();
      out = f_.substr(pos_ + 1, close - pos_ - 1);
      pos_ = close + 1;
      return FromU32(out);
    }
    while (pos_ < f_.size() && !IsDateLetter(f_[pos_])) out.push_back(f_[pos_++]);
    return FromU32(out);
  }

  // The letter of the element at the position (its run of letters is passed).
  char32_t Element() {
    if (pos_ >= f_.size() || !IsDateLetter(f_[pos_])) BadFormat();
    const char32_t letter = Fold(f_[pos_]);
    while (pos_ < f_.size() && Fold(f_[pos_]) == letter) ++pos_;
    return letter;
  }

  bool AtEnd() const { return pos_ >= f_.size(); }

 private:
  std::u32string f_;
  std::size_t pos_ = 0;
};

class TextReader {
 public:
  explicit TextReader(std::u32string t) : t_(std::move(t)) {}
  void SkipBlanks() {
    while (pos_ < t_.size() && t_[pos_] == U' ') ++pos_;
  }
  bool Follows(std::string_view literal) const {
    const std::u32string l = ToU32(literal);
    return t_.compare(pos_, l.size(), l) == 0;
  }
  bool Take(std::string_view literal) {
    if (!Follows(literal)) return false;
    pos_ += ToU32(literal).size();
    return true;
  }
  // A run of digits, read while the value stays under 1000; digits receives their count.
  bool Number(int& value, int& digits) {
    value = 0;
    digits = 0;
    while (pos_ < t_.size() && t_[pos_] >= U'0' && t_[pos_] <= U'9' && value < 1000) {
      value = value * 10 + static_cast<int>(t_[pos_] - U'0');
      ++digits;
      ++pos_;
    }
    return digits > 0;
  }
  bool AtEnd() const { return pos_ >= t_.size(); }

 private:
  std::u32string t_;
  std::size_t pos_ = 0;
};

}  // namespace

TDateFormatParts AnalyseDateFormat(std::string_view format) {
  FormatReader r(ToU32(format));
  TDateFormatParts p;
  p.Prefix = r.Literal();
  const char32_t first = r.Element();
  char32_t second = 0, third = 0;
  switch (first) {
    case U'D': p.Order = TDateOrder::DMY; second = U'M'; third = U'Y'; break;
    case U'M': p.Order = TDateOrder::MDY; second = U'D'; third = U'Y'; break;
    case U'Y': p.Order = TDateOrder::YMD; second = U'M'; third = U'D'; break;
    default: BadFormat();
  }
  p.Separator1 = r.Literal();
  if (r.Element() != second) BadFormat();
  p.Separator2 = r.Literal();
  if (r.Element() != third) BadFormat();
  p.Suffix = r.Literal();
  if (!r.AtEnd()) BadFormat();
  return p;
}

TDateTime ReadTypedDate(std::string_view text, std::string_view format, TDateTime now, int window) {
  const TDateFormatParts parts = AnalyseDateFormat(format);
  auto fail = [&]() -> TDateTime { throw EConvertError(std::string(kBadDateString) + std::string(text)); };
  int curYear, curMonth, curDay;
  DecodeDate(now, curYear, curMonth, curDay);

  TextReader r(ToU32(text));
  r.SkipBlanks();
  if (!r.Take(parts.Prefix)) return fail();
  int n1, n2, n3 = 0, d1, d2, d3 = 0;
  if (!r.Number(n1, d1) || !r.Take(parts.Separator1) || !r.Number(n2, d2)) return fail();
  int year, month, day, yearDigits = 4;
  if (r.Follows(parts.Separator2) && !(parts.Separator2.empty() && r.AtEnd())) {
    r.Take(parts.Separator2);
    if (!r.Number(n3, d3)) return fail();
    switch (parts.Order) {
      case TDateOrder::DMY: day = n1; month = n2; year = n3; yearDigits = d3; break;
      case TDateOrder::MDY: month = n1; day = n2; year = n3; yearDigits = d3; break;
      case TDateOrder::YMD: year = n1; month = n2; day = n3; yearDigits = d1; break;
    }
    if (yearDigits <= 2) {
      int base = curYear - window;
      base -= ((base % 100) + 100) % 100;
      year += base;
      if (window > 0 && year < curYear - window) year += 100;
    }
  } else {
    year = curYear;
    if (parts.Order == TDateOrder::DMY) {
      day = n1;
      month = n2;
    } else {
      month = n1;
      day = n2;
    }
  }
  if (!parts.Suffix.empty()) r.Take(parts.Suffix);
  r.SkipBlanks();
  if (!r.AtEnd()) return fail();
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) return fail();
  return EncodeDate(year, month, day);
}
