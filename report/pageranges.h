#pragma once
// Page and record ranges typed in print dialogs: pieces separated by ",", each a number
// or two numbers joined by "-" ("1,3,5-10").

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "report/notify.h"

// The ranges of text in the typed order. A piece that is no integer (an empty piece
// included) raises the conversion error; a first number 0 raises "无效的起始打印页号"; a
// last number below the first "截至打印页号小于起始页号"; a last number above maximum
// "截至打印页号超出最大值 " followed by maximum.
TPageRanges ParseRanges(std::string_view text, std::int64_t maximum);

// Every page of a record, as the print dialogs ask for it: the printing cuts it at each
// record's real page count.
inline constexpr TPageRange kAllPages{1, 65536};

// What a printer reports about its paper, in its own pixels.
struct TPrinterArea {
  int OffsetX = 0, OffsetY = 0;           // unprintable left and top edge
  int PageWidth = 0, PageHeight = 0;      // printable width and height
  int PixelsPerInchX = 0, PixelsPerInchY = 0;
};

// The questions to ask before printing a report with those margins and content size
// (0.1 mm) on that paper, in order: first whether the unprintable left or top edge is
// larger than the report's margin, then whether the printable width or height is
// smaller than the report needs. Empty when the paper fits.
std::vector<std::string> PrintAreaQuestions(const TPrinterArea& area, int leftMargin, int topMargin,
                                            int contentWidth, int contentHeight);

// The saved output texts of a report's dynamic titles: one "caption=text" line per
// title. A caption holding "=" or a line break, or a text holding a line break, is
// written as "=" + caption + "=" + text with "\" written "\\", "=" "\e", a carriage
// return "\r" and a line feed "\n", so every caption and text comes back as it was;
// other lines are written, and lines of older lists read, as plain "caption=text".
std::string SaveDynTitleValues(const std::vector<std::pair<std::string, std::string>>& values);
std::vector<std::pair<std::string, std::string>> LoadDynTitleValues(std::string_view text);
