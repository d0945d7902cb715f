#include "db/dbtext.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "base/exception.h"

namespace dbtext {

std::string Trim(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return std::string(s.substr(b, e - b));
}

bool TryStrToInt64(std::string_view s, std::int64_t& out) {
  std::string t = Trim(s);
  if (t.empty()) return false;
  const char* b = t.data();
  const char* e = b + t.size();
  if (*b == '+') ++b;
  if (t.size() > 1 && (t[0] == '$')) {
    return std::from_chars(b + 1, e, out, 16).ptr == e;
  }
  auto r = std::from_chars(b, e, out);
  return r.ec == std::errc() && r.ptr == e;
}

std::int64_t StrToInt64(std::string_view s) {
  std::int64_t v;
  if (!TryStrToInt64(s, v)) throw EConvertError("'" + std::string(s) + "' is not a valid integer value");
  return v;
}

bool TryStrToFloat(std::string_view s, double& out) {
  std::string t = Trim(s);
  if (t.empty()) return false;
  for (char c : t) {
    if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E')) return false;
  }
  char* end = nullptr;
  out = std::strtod(t.c_str(), &end);
  return end == t.c_str() + t.size() && std::isfinite(out);
}

double StrToFloat(std::string_view s) {
  double v;
  if (!TryStrToFloat(s, v)) throw EConvertError("'" + std::string(s) + "' is not a valid floating point value");
  return v;
}

std::string FloatToStr(double v, int precision) {
  if (precision < 1 || precision > 17) precision = 15;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*G", precision, v);
  std::string s = buf;
  // "1E+20" -> "1E20", "1E-05" -> "1E-5"
  auto e = s.find('E');
  if (e != std::string::npos) {
    std::string mant = s.substr(0, e);
    std::string ex = s.substr(e + 1);
    bool neg = !ex.empty() && ex[0] == '-';
    if (!ex.empty() && (ex[0] == '+' || ex[0] == '-')) ex.erase(0, 1);
    while (ex.size() > 1 && ex[0] == '0') ex.erase(0, 1);
    s = mant + "E" + (neg ? "-" : "") + ex;
  }
  if (s == "-0") s = "0";
  return s;
}

namespace {
std::vector<std::string> SplitSections(std::string_view f) {
  std::vector<std::string> out(1);
  char quote = 0;
  for (char c : f) {
    if (quote) {
      if (c == quote) quote = 0;
      out.back() += c;
    } else if (c == '"' || c == '\'') {
      quote = c;
      out.back() += c;
    } else if (c == ';') {
      out.emplace_back();
    } else {
      out.back() += c;
    }
  }
  return out;
}

std::string Group(const std::string& digits) {
  std::string out;
  int n = static_cast<int>(digits.size());
  for (int i = 0; i < n; ++i) {
    out += digits[i];
    int left = n - 1 - i;
    if (left > 0 && left % 3 == 0) out += ',';
  }
  return out;
}
}  // namespace

std::string FormatFloat(std::string_view format, double v) {
  auto sections = SplitSections(format);
  std::string f = sections[0];
  bool useNegSection = false;
  if (v < 0 && sections.size() > 1 && !sections[1].empty()) {
    f = sections[1];
    useNegSection = true;
  } else if (v == 0 && sections.size() > 2 && !sections[2].empty()) {
    f = sections[2];
  }
  if (f.empty()) return FloatToStr(v);
  // Analyse the pattern.
  int minInt = 0, minFrac = 0, maxFrac = 0;
  bool thousands = false, seenPoint = false;
  std::string prefix, suffix;
  bool inDigits = false, afterDigits = false;
  char quote = 0;
  for (char c : f) {
    if (quote) {
      if (c == quote) quote = 0; else (afterDigits ? suffix : prefix) += c;
      continue;
    }
    if (c == '"' || c == '\'') { quote = c; if (inDigits) afterDigits = true; continue; }
    if (c == '0' || c == '#') {
      if (afterDigits) { suffix += c; continue; }
      inDigits = true;
      if (seenPoint) { ++maxFrac; if (c == '0') minFrac = maxFrac; }
      else if (c == '0') ++minInt;
    } else if (c == '.' && !afterDigits) {
      seenPoint = true;
      inDigits = true;
    } else if (c == ',' && !afterDigits) {
      thousands = true;
    } else {
      if (inDigits) afterDigits = true;
      (afterDigits ? suffix : prefix) += c;
    }
  }
  double a = std::fabs(v);
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.*f", maxFrac, a);
  std::string num = buf;
  std::string ip = num, fp;
  auto dot = num.find('.');
  if (dot != std::string::npos) {
    ip = num.substr(0, dot);
    fp = num.substr(dot + 1);
  }
  while (static_cast<int>(fp.size()) > minFrac && !fp.empty() && fp.back() == '0') fp.pop_back();
  if (ip == "0" && minInt == 0) ip.clear();
  while (static_cast<int>(ip.size()) < minInt) ip.insert(0, "0");
  if (thousands) ip = Group(ip);
  std::string out = ip;
  if (!fp.empty()) out += "." + fp;
  if (out.empty()) out = "0";
  bool negative = v < 0 && !useNegSection && out.find_first_not_of("0.,") != std::string::npos;
  return (negative ? "-" : "") + prefix + out + suffix;
}

const std::string& ShortDateFormat() {
  static const std::string f = "yyyy/mm/dd";
  return f;
}

std::string FormatDateTime(std::string_view format, TDateTime v) {
  int y, mo, d, h, mi, s, ms;
  DecodeDate(v, y, mo, d);
  DecodeTime(v, h, mi, s, ms);
  std::string out;
  auto two = [](int n) {
    char b[16];
    std::snprintf(b, sizeof b, "%02d", n);
    return std::string(b);
  };
  std::size_t i = 0;
  auto count = [&](char c) {
    std::size_t n = 0;
    while (i + n < format.size() && std::tolower(static_cast<unsigned char>(format[i + n])) == c) ++n;
    return n;
  };
  bool lastWasHour = false;
  while (i < format.size()) {
    char c = static_cast<char>(std::tolower(static_cast<unsigned char>(format[i])));
    if (format[i] == '"' || format[i] == '\'') {
      char q = format[i++];
      while (i < format.size() && format[i] != q) out += format[i++];
      ++i;
      continue;
    }
    std::size_t n;
    switch (c) {
      case 'y':
        n = count('y');
        if (n <= 2) out += two(y % 100); else { char b[16]; std::snprintf(b, sizeof b, "%04d", y); out += b; }
        i += n;
        break;
      case 'm':
        n = count('m');
        if (lastWasHour) out += n >= 2 ? two(mi) : std::to_string(mi);
        else out += n >= 2 ? two(mo) : std::to_string(mo);
        i += n;
        break;
      case 'd':
        n = count('d');
        out += n >= 2 ? two(d) : std::to_string(d);
        i += n;
        break;
      case 'h':
        n = count('h');
        out += n >= 2 ? two(h) : std::to_string(h);
        i += n;
        lastWasHour = true;
        continue;
      case 'n':
        n = count('n');
        out += n >= 2 ? two(mi) : std::to_string(mi);
        i += n;
        break;
      case 's':
        n = count('s');
        out += n >= 2 ? two(s) : std::to_string(s);
        i += n;
        break;
      case 'z': {
        n = count('z');
        char b[16];
        if (n >= 3) std::snprintf(b, sizeof b, "%03d", ms); else std::snprintf(b, sizeof b, "%d", ms);
        out += b;
        i += n;
        break;
      }
      default:
        out += format[i++];
        if (c == ':' ) continue;  // keep "hh:mm" reading mm as minutes
        break;
    }
    lastWasHour = false;
  }
  return out;
}

std::string DateTimeToStr(TDateTime v) {
  std::string f = ShortDateFormat();
  if (TimeOf(v) != 0) f += " hh:nn:ss";
  return FormatDateTime(f, v);
}

namespace {
bool ReadNum(std::string_view s, std::size_t& i, int maxDigits, int& out) {
  std::size_t start = i;
  out = 0;
  while (i < s.size() && i - start < static_cast<std::size_t>(maxDigits) && s[i] >= '0' && s[i] <= '9') {
    out = out * 10 + (s[i] - '0');
    ++i;
  }
  return i > start;
}

bool ParseTime(std::string_view s, std::size_t& i, TDateTime& t) {
  int h, mi = 0, sec = 0, ms = 0;
  if (!ReadNum(s, i, 2, h)) return false;
  if (i >= s.size() || s[i] != ':') return false;
  ++i;
  if (!ReadNum(s, i, 2, mi)) return false;
  if (i < s.size() && s[i] == ':') {
    ++i;
    if (!ReadNum(s, i, 2, sec)) return false;
    if (i < s.size() && s[i] == '.') {
      ++i;
      std::size_t st = i;
      if (!ReadNum(s, i, 3, ms)) return false;
      for (std::size_t k = i - st; k < 3; ++k) ms *= 10;
    }
  }
  return TryEncodeTime(h, mi, sec, ms, t);
}
}  // namespace

bool TryStrToTime(std::string_view text, TDateTime& out) {
  std::string s = Trim(text);
  std::size_t i = 0;
  TDateTime t;
  if (!ParseTime(s, i, t) || i != s.size()) return false;
  out = t;
  return true;
}

bool TryStrToDateTime(std::string_view text, TDateTime& out) {
  std::string s = Trim(text);
  if (s.empty()) return false;
  std::size_t i = 0;
  int y, m, d;
  if (s.find(':') != std::string::npos && (s.find_first_of("/-.") == std::string::npos)) {
    return TryStrToTime(s, out);
  }
  if (!ReadNum(s, i, 4, y)) return false;
  if (i == 8 && s.size() >= 8 && i <= s.size()) {
    // yyyymmdd read as up to 4 digits: handled below
  }
  if (i < s.size() && (s[i] == '/' || s[i] == '-' || s[i] == '.')) {
    char sep = s[i++];
    if (!ReadNum(s, i, 2, m)) return false;
    if (i >= s.size() || s[i] != sep) return false;
    ++i;
    if (!ReadNum(s, i, 2, d)) return false;
  } else if (i == 4 && s.size() >= 8 && std::isdigit(static_cast<unsigned char>(s[4]))) {
    if (!ReadNum(s, i, 2, m) || !ReadNum(s, i, 2, d)) return false;
  } else {
    return false;
  }
  if (y < 100 && i > 0) y += y < 50 ? 2000 : 1900;
  TDateTime date;
  if (!TryEncodeDate(y, m, d, date)) return false;
  TDateTime t = 0;
  if (i < s.size()) {
    if (s[i] != ' ' && s[i] != 'T') return false;
    while (i < s.size() && (s[i] == ' ' || s[i] == 'T')) ++i;
    if (!ParseTime(s, i, t)) return false;
    if (i != s.size()) return false;
  }
  out = date >= 0 ? date + t : date - t;
  return true;
}

TDateTime StrToDateTime(std::string_view s) {
  TDateTime v;
  if (!TryStrToDateTime(s, v)) throw EConvertError("'" + std::string(s) + "' is not a valid date and time");
  return v;
}

}  // namespace dbtext
