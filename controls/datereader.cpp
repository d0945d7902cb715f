/*
 * Takes a date format apart, reads typed text against its parts, and writes dates with era
 * letters. AnalyseDateFormat walks the format with FormatReader, and ReadTypedDate then walks the
 * text with TextReader in the same sequence of prefix, numbers, separators and suffix. Both work
 * on UTF-32, so a position counts characters and a separator such as 年 is one unit. For stepping,
 * a caret position leads to a digit run, the run to a date element, and the element to a new
 * value.
 */
#include "controls/datereader.h"

#include <algorithm>

#include "controls/editmask.h"

namespace {

// e, the era year, stands for the year.
bool IsDateLetter(char32_t c) {
  return c == U'd' || c == U'D' || c == U'm' || c == U'M' || c == U'y' || c == U'Y' || c == U'e' || c == U'E';
}
bool IsEraLetter(char32_t c) { return c == U'g' || c == U'G'; }
char32_t Fold(char32_t c) { return (c >= U'a' && c <= U'z') ? c - 32 : c; }

[[noreturn]] void BadFormat() { throw EConvertError(kBadDateFormat); }

class FormatReader {
 public:
  explicit FormatReader(std::u32string f) : f_(std::move(f)) {}

  // Blanks before the literal are dropped, while those inside an unquoted one are kept: between
  // the letters of "dd. mm" it is a dot and a blank. The result is empty at the end of the format
  // or directly before a date letter. A quoted literal ends at its closing quote and may hold date
  // letters.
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

  // The letter of the element at the position (its run of letters is passed); an era
  // year answers Y and sets eraYear.
  char32_t Element(bool& eraYear) {
    // The length of the run is not reported, so d and dd are read alike.
    if (pos_ >= f_.size() || !IsDateLetter(f_[pos_])) BadFormat();
    const char32_t letter = Fold(f_[pos_]);
    while (pos_ < f_.size() && Fold(f_[pos_]) == letter) ++pos_;
    if (letter != U'E') return letter;
    eraYear = true;
    return U'Y';
  }

  // A leading run of era letters, passed.
  bool EraName() {
    if (pos_ != 0 || f_.empty() || !IsEraLetter(f_[0])) return false;
    while (pos_ < f_.size() && IsEraLetter(f_[pos_])) ++pos_;
    return true;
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
  // An empty literal always follows, even at the end of the text; callers that care must test
  // AtEnd themselves. pos_ never passes the size, so compare cannot throw.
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
    // The limit rules out overflow and ends a number after four digits unless it has leading
    // zeros: "20245" gives 2024 and leaves the 5, which then fails to match a separator.
    while (pos_ < t_.size() && t_[pos_] >= U'0' && t_[pos_] <= U'9' && value < 1000) {
      value = value * 10 + static_cast<int>(t_[pos_] - U'0');
      ++digits;
      ++pos_;
    }
    return digits > 0;
  }
  bool AtEnd() const { return pos_ >= t_.size(); }
  // The era whose name follows (the longest one when several do), passed; null for none.
  const TEra* EraName(const std::vector<TEra>& eras) {
    const TEra* found = nullptr;
    std::size_t length = 0;
    for (const TEra& era : eras) {
      const std::u32string name = ToU32(era.Name);
      // The strict comparison of lengths keeps the first of two equally long names, and an empty
      // name never matches. With no match length stays 0 and the position does not move.
      if (!name.empty() && name.size() > length && t_.compare(pos_, name.size(), name) == 0) {
        found = &era;
        length = name.size();
      }
    }
    pos_ += length;
    return found;
  }

 private:
  std::u32string t_;
  std::size_t pos_ = 0;
};

}  // namespace

TDateFormatParts AnalyseDateFormat(std::string_view format) {
  FormatReader r(ToU32(format));
  TDateFormatParts p;
  // A leading g makes the year an era year whichever letter writes it; Element can set the flag
  // but never clears it.
  p.EraName = p.EraYear = r.EraName();
  p.Prefix = r.Literal();
  const char32_t first = r.Element(p.EraYear);
  char32_t second = 0, third = 0;
  // The first element fixes the whole order, so a format such as yyyy-dd-mm is refused at its
  // second element.
  switch (first) {
    case U'D': p.Order = TDateOrder::DMY; second = U'M'; third = U'Y'; break;
    case U'M': p.Order = TDateOrder::MDY; second = U'D'; third = U'Y'; break;
    case U'Y': p.Order = TDateOrder::YMD; second = U'M'; third = U'D'; break;
    default: BadFormat();
  }
  p.Separator1 = r.Literal();
  if (r.Element(p.EraYear) != second) BadFormat();
  p.Separator2 = r.Literal();
  if (r.Element(p.EraYear) != third) BadFormat();
  p.Suffix = r.Literal();
  // Another date element after the suffix is refused: in "yyyy-mm-dd ddd" the weekday letters are
  // still left here.
  if (!r.AtEnd()) BadFormat();
  return p;
}

const std::vector<TEra>& DefaultEras() {
  // The start is the first day of year 1, and the offset 0 leaves years unchanged.
  static const std::vector<TEra> eras{{"公元", -DateDelta + 1.0, 0}};
  return eras;
}

const TEra& EraOf(TDateTime value, const std::vector<TEra>& eras) {
  // The first era is only a fallback. A started era replaces it when the current choice has not
  // started by value or starts no later than the new one. The list therefore needs no order, and
  // of two equal starts the later entry wins.
  const TEra* found = &eras.front();
  for (const TEra& era : eras)
    if (era.Start <= value && (found->Start > value || era.Start >= found->Start)) found = &era;
  return *found;
}

TDateTime ReadTypedDate(std::string_view text, std::string_view format, TDateTime now, int window,
                        const std::vector<TEra>& eras) {
  // The format is analysed before the text is looked at, so a bad format is reported as such
  // whatever was typed.
  const TDateFormatParts parts = AnalyseDateFormat(format);
  // The return type lets each failure be written as a return statement, although the lambda always
  // throws.
  auto fail = [&]() -> TDateTime { throw EConvertError(std::string(kBadDateString) + std::string(text)); };
  int curYear, curMonth, curDay;
  DecodeDate(now, curYear, curMonth, curDay);

  TextReader r(ToU32(text));
  r.SkipBlanks();
  const TEra* era = nullptr;
  if (parts.EraName) {
    era = r.EraName(eras);
    if (!era) return fail();
    r.SkipBlanks();
  } else if (parts.EraYear && !eras.empty()) {
    era = &EraOf(now, eras);
  }
  if (!r.Take(parts.Prefix)) return fail();
  int n1, n2, n3 = 0, d1, d2, d3 = 0;
  if (!r.Number(n1, d1) || !r.Take(parts.Separator1) || !r.Number(n2, d2)) return fail();
  int year, month, day, yearDigits = 4;
  // Decides between three numbers and two. In yyyy-mm-dd the text "3-15" has no second separator,
  // so it is read as month and day of the current year. An empty separator always follows, hence
  // the extra test for the end of the text.
  if (r.Follows(parts.Separator2) && !(parts.Separator2.empty() && r.AtEnd())) {
    r.Take(parts.Separator2);
    if (!r.Number(n3, d3)) return fail();
    switch (parts.Order) {
      case TDateOrder::DMY: day = n1; month = n2; year = n3; yearDigits = d3; break;
      case TDateOrder::MDY: month = n1; day = n2; year = n3; yearDigits = d3; break;
      case TDateOrder::YMD: year = n1; month = n2; day = n3; yearDigits = d1; break;
    }
    if (era) {
      if (year < 1) return fail();
      year += era->YearOffset;
    } else if (yearDigits <= 2) {
      int base = curYear - window;
      // Rounds down to a whole century, for a negative base too. With the current year 2024 and a
      // window of 50, base goes from 1974 to 1900; a typed 85 gives 1985, and 30 gives 1930, which
      // lies before 1974 and becomes 2030.
      base -= ((base % 100) + 100) % 100;
      year += base;
      if (window > 0 && year < curYear - window) year += 100;
    }
  } else {
    year = curYear;
    // Without a year, both MDY and YMD put the month first.
    if (parts.Order == TDateOrder::DMY) {
      day = n1;
      month = n2;
    } else {
      month = n1;
      day = n2;
    }
  }
  // The suffix is optional because the result is ignored: with a format ending in 日, "2024年3月15"
  // reads as well.
  if (!parts.Suffix.empty()) r.Take(parts.Suffix);
  r.SkipBlanks();
  if (!r.AtEnd()) return fail();
  // The order of the tests matters: DaysInMonth is called only with a year and month already in
  // range. It then refuses dates such as 31 April.
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) return fail();
  return EncodeDate(year, month, day);
}

// Replaces the era letters by quoted text and leaves everything else to FormatDateTime, which
// copies quoted text without reading letters in it as format codes.
std::string FormatEraDateTime(std::string_view pattern, TDateTime value, const std::vector<TEra>& eras) {
  if (eras.empty()) return FormatDateTime(pattern, value);
  const std::u32string f = ToU32(pattern);
  const TEra& era = EraOf(value, eras);
  int year, month, day;
  DecodeDate(value, year, month, day);
  const int eraYear = year - era.YearOffset;
  // A text goes to FormatDateTime quoted with a quote it does not hold.
  auto quoted = [](const std::string& text) {
    const char quote = text.find('"') == std::string::npos ? '"' : '\'';
    return quote + text + quote;
  };
  std::u32string out;
  std::size_t i = 0;
  while (i < f.size()) {
    const char32_t c = f[i];
    if (c == U'\'' || c == U'"') {
      const std::size_t close = f.find(c, i + 1);
      // Quoted text is copied with its quotes, so a g or e inside is not replaced. An unclosed
      // quote runs to the end of the pattern.
      const std::size_t end = close == std::u32string::npos ? f.size() : close + 1;
      out += f.substr(i, end - i);
      i = end;
    } else if (IsEraLetter(c) || c == U'e' || c == U'E') {
      std::size_t run = 0;
      while (i < f.size() && Fold(f[i]) == Fold(c)) ++i, ++run;
      std::string text;
      if (IsEraLetter(c)) {
        text = era.Name;
      } else {
        text = std::to_string(eraYear);
        // Era year 2 becomes "02" for ee and stays "2" for e; a year of two or more digits is
        // unchanged.
        if (run >= 2 && eraYear >= 0 && eraYear < 10) text = "0" + text;
      }
      out += ToU32(quoted(text));
    } else {
      out.push_back(c);
      ++i;
    }
  }
  return FormatDateTime(FromU32(out), value);
}

// Walks over the starts of the digit runs and stops at the first one beyond the caret. In
// "2024-03-15" the runs start at 0, 5 and 8: caret 4 gives run 0 and caret 5 gives run 1.
int DigitRunAt(std::string_view text, int caret) {
  const std::u32string t = ToU32(text);
  auto digit = [&](std::size_t i) { return t[i] >= U'0' && t[i] <= U'9'; };
  int run = -1, found = -1;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (!digit(i) || (i > 0 && digit(i - 1))) continue;
    ++run;
    if (static_cast<int>(i) > caret) break;
    found = run;
  }
  // run is counted up before the break, so it stays negative only when there are no digits; found
  // stays negative when the caret stands before the first run.
  if (run < 0) return -1;
  return found < 0 ? 0 : found;
}

TDateElement ElementOfRun(int run, TDateOrder order, bool time) {
  // The -1 that DigitRunAt gives for a text without digits becomes the first element.
  run = run < 0 ? 0 : (run > 2 ? 2 : run);
  if (time) return run == 0 ? TDateElement::Hour : run == 1 ? TDateElement::Minute : TDateElement::Second;
  // The rows must follow the declaration order of TDateOrder, whose value is the row index.
  static const TDateElement orders[3][3] = {
      {TDateElement::Day, TDateElement::Month, TDateElement::Year},
      {TDateElement::Month, TDateElement::Day, TDateElement::Year},
      {TDateElement::Year, TDateElement::Month, TDateElement::Day}};
  return orders[static_cast<int>(order)][run];
}

TDateTime StepDateTime(TDateTime value, TDateElement element, int delta) {
  int y, mo, d, h, mi, s, ms;
  DecodeDate(value, y, mo, d);
  DecodeTime(value, h, mi, s, ms);
  // The second remainder is needed because % keeps the sign of a negative operand. January less 2
  // months gives v = -1, then -2, then 10, and with low added back 11, November.
  auto wrap = [](int v, int low, int count) { return ((v - low) % count + count) % count + low; };
  switch (element) {
    case TDateElement::Year: y = std::clamp(y + delta, 1, 9999); break;
    case TDateElement::Month: mo = wrap(mo + delta, 1, 12); break;
    // The count is that of the present month, so 29 February 2024 steps up to 1 February.
    case TDateElement::Day: d = wrap(d + delta, 1, DaysInMonth(y, mo)); break;
    case TDateElement::Hour: h = wrap(h + delta, 0, 24); break;
    case TDateElement::Minute: mi = wrap(mi + delta, 0, 60); break;
    case TDateElement::Second: s = wrap(s + delta, 0, 60); break;
  }
  // A changed month or year may be too short: 31 March stepped by one month gives 30 April.
  // Without this the encoder would get a day that does not exist.
  d = std::min(d, DaysInMonth(y, mo));
  return EncodeDateTime(y, mo, d, h, mi, s, ms);
}

// OnChange is called even when the colour is the same as before.
void TDbDateTimeColors::Set(TIndex index, TColor color) {
  colors_[index] = color;
  if (OnChange) OnChange(index, color);
}

void TDbDateTimeColors::Assign(const TDbDateTimeColors* source) {
  if (!source) throw EConvertError("Cannot assign a nil to a TDbDateTimeColors");
  // Copying through Set tells OnChange about each index in turn. The loop relies on the
  // enumerators running from 0 to Count - 1.
  for (int i = 0; i < Count; ++i) Set(static_cast<TIndex>(i), source->colors_[i]);
}
