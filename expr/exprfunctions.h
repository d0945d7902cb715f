#pragma once
// The texts behind the expression functions, for the evaluator and for callers that
// write amounts and dates the same way.

#include <cstdint>
#include <string>
#include <string_view>

#include "expr/expr.h"

// 大写数: an amount as Chinese money text (壹佰零壹元整).
std::string ChineseMoneyText(double value);
// 大写数字: a number as Chinese numerals with the given decimals (壹点贰伍).
std::string ChineseNumberText(double value, int decimals);
// 全角数: the amount in full-width digits within a width, with ￥ and full-width blanks.
std::string FullWidthAmount(std::int32_t value, std::int32_t width);

// CTOD (withTime false) and CTOT on the value in place, reading under settings.
void ReadDateRoutine(TExprValueNode& value, bool withTime, const TFormatSettings& settings);

// Fills the function routines (128..166) of the routine table.
void FillFunctionRoutines(TExprRoutine* table);
