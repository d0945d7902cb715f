/*
 * Turns typed page ranges into numbers, compares a printer's paper with a report's needs, and
 * stores dynamic title texts as lines. Range parsing stops at the first bad piece by raising,
 * while the paper check collects its questions for the caller to ask. Saving and loading titles
 * share one escape scheme, so a change to Escape needs its counterpart in Unescape.
 */
#include "report/pageranges.h"

#include "base/exception.h"
#include "base/format.h"

TPageRanges ParseRanges(std::string_view text, std::int64_t maximum) {
  TPageRanges out;
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    const std::string_view piece = text.substr(0, comma);
    // A comma at the very end leaves no text, so "1," is just 1, while "1,,2" has an empty piece
    // that raises.
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    TPageRange r;
    // The first dash splits, so "-5" has an empty first number and raises.
    const std::size_t dash = piece.find('-');
    if (dash == std::string_view::npos) {
      r.First = r.Last = StrToInt(piece);
    } else {
      r.First = StrToInt(piece.substr(0, dash));
      r.Last = StrToInt(piece.substr(dash + 1));
    }
    if (r.First == 0) throw Exception("无效的起始打印页号");
    if (r.Last < r.First) throw Exception("截至打印页号小于起始页号");
    if (r.Last > maximum) throw Exception("截至打印页号超出最大值 " + IntToStr(maximum));
    out.push_back(r);
  }
  return out;
}

std::vector<std::string> PrintAreaQuestions(const TPrinterArea& area, int leftMargin, int topMargin,
                                            int contentWidth, int contentHeight) {
  std::vector<std::string> out;
  auto tenths = [](int pixels, int ppi) {
    // 254 tenths of a millimetre make an inch: 100 pixels at 600 per inch give 42. An unknown
    // resolution counts as 0.
    return ppi > 0 ? static_cast<std::int64_t>(pixels) * 254 / ppi : std::int64_t(0);
  };
  const std::int64_t ox = tenths(area.OffsetX, area.PixelsPerInchX);
  const std::int64_t oy = tenths(area.OffsetY, area.PixelsPerInchY);
  if (ox > leftMargin || oy > topMargin)
    out.push_back("选定纸张的左边或者顶边的非打印区域大于报表的边界, 继续吗?");
  // The offset is added so that the far printable edge is measured from the paper's edge, as
  // margin plus content is.
  const std::int64_t w = tenths(area.PageWidth + area.OffsetX, area.PixelsPerInchX);
  const std::int64_t h = tenths(area.PageHeight + area.OffsetY, area.PixelsPerInchY);
  std::string t;
  if (w < static_cast<std::int64_t>(contentWidth) + leftMargin) t += "宽度 ";
  if (h < static_cast<std::int64_t>(contentHeight) + topMargin) t += "高度";
  if (!t.empty()) out.push_back("选定纸张可打印区域的" + t + " 小于报表需要的区域, 继续吗?");
  return out;
}

namespace {

bool NeedsEscape(const std::string& name, const std::string& text) {
  auto hasBreak = [](const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; };
  // A "=" in the text alone needs no escape, because plain lines are split at their first "=".
  return name.find('=') != std::string::npos || hasBreak(name) || hasBreak(text);
}

std::string Escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '=': out += "\\e"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      default: out += c;
    }
  }
  return out;
}

std::string Unescape(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // A lone backslash at the end is kept as it is.
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    switch (s[++i]) {
      case 'e': out += '='; break;
      case 'r': out += '\r'; break;
      case 'n': out += '\n'; break;
      // Also turns a doubled backslash into one.
      default: out += s[i];
    }
  }
  return out;
}

}  // namespace

std::string SaveDynTitleValues(const std::vector<std::pair<std::string, std::string>>& values) {
  std::string out;
  for (const auto& [name, text] : values) {
    if (NeedsEscape(name, text))
      out += "=" + Escape(name) + "=" + Escape(text);
    else
      out += name + "=" + text;
    out += "\r\n";
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> LoadDynTitleValues(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> out;
  while (!text.empty()) {
    std::size_t end = text.find_first_of("\r\n");
    std::string_view line = text.substr(0, end);
    if (end == std::string_view::npos)
      text = {};
    else {
      // A "\r\n" pair is one break; either character alone ends a line too.
      text.remove_prefix(end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1));
    }
    if (line.empty()) continue;
    // Escape leaves no "=" in the caption, so the second "=" of an escaped line is the separator.
    const std::size_t second = line.size() > 1 && line[0] == '=' ? line.find('=', 1) : std::string_view::npos;
    if (second != std::string_view::npos) {
      out.emplace_back(Unescape(line.substr(1, second - 1)), Unescape(line.substr(second + 1)));
    } else {
      const std::size_t eq = line.find('=');
      if (eq == std::string_view::npos)
        out.emplace_back(std::string(line), std::string());
      else
        out.emplace_back(std::string(line.substr(0, eq)), std::string(line.substr(eq + 1)));
    }
  }
  return out;
}
