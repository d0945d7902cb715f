/*
 * Matches a text against a LIKE pattern on GBK bytes, one whole character at a time, so that a
 * trail byte equal to "_" or "%" is no wildcard. The pattern is first normalised, then scanned
 * with one remembered percent to fall back to.
 */
#include "expr/exprlike.h"

#include <string>

#include "base/textcodec.h"
#include "expr/exprutil.h"

namespace {

using exprutil::CharLen;
using exprutil::IsAscii;

}  // namespace

bool StrLikeBytes(std::string_view text, std::string_view pattern) {
  // Normalise: "%%" -> "%", "%_" -> "_%", so a run of % and _ becomes its underscores
  // followed by one percent.
  std::string p;
  p.reserve(pattern.size());
  bool lastPercent = false;
  for (std::size_t i = 0; i < pattern.size();) {
    const std::size_t len = CharLen(pattern, i);
    const char c = pattern[i];
    if (len == 1 && c == '%') {
      if (!lastPercent) p += '%';
      lastPercent = true;
    } else if (len == 1 && c == '_' && lastPercent) {
      // The percent moves behind the underscore and stays last, so "%__" becomes "__%".
      p.back() = '_';
      p += '%';
    } else {
      p.append(pattern, i, len);
      lastPercent = false;
    }
    i += len;
  }

  std::size_t t = 0, q = 0;
  std::size_t starQ = std::string::npos, starT = 0;
  while (t < text.size()) {
    if (q < p.size() && p[q] == '%') {
      // Remembering only the latest percent is enough, as an earlier one could gain nothing by
      // taking more.
      starQ = ++q;
      starT = t;
      continue;
    }
    if (q < p.size() && p[q] == '_') {
      t += CharLen(text, t);
      ++q;
      continue;
    }
    if (q < p.size()) {
      const std::size_t tl = CharLen(text, t);
      const std::size_t ql = CharLen(p, q);
      if (tl == ql && text.compare(t, tl, p, q, ql) == 0) {
        t += tl;
        q += ql;
        continue;
      }
    }
    if (starQ == std::string::npos) return false;
    // On a mismatch the percent takes one more character and matching resumes behind it: "%bc" on
    // "abcbc" first stops at the inner "bc", then reaches the last one.
    starT += CharLen(text, starT);
    t = starT;
    q = starQ;
  }
  while (q < p.size() && p[q] == '%') ++q;
  return q == p.size();
}

bool StrLike(std::string_view text, std::string_view pattern) {
  // ASCII has the same bytes in UTF-8 and GBK, so no conversion is needed.
  if (IsAscii(text) && IsAscii(pattern)) return StrLikeBytes(text, pattern);
  return StrLikeBytes(gbk::Encode(text), gbk::Encode(pattern));
}
