#pragma once
// The LIKE pattern matcher: "%" any run of characters, "_" exactly one character
// (a double-byte GBK character counts once), everything else itself, case-sensitive,
// no escape character.

#include <string_view>

// Whether the whole text matches the whole pattern. Both are UTF-8; matching runs on
// their GBK bytes.
bool StrLike(std::string_view text, std::string_view pattern);
// The same on texts already in GBK.
bool StrLikeBytes(std::string_view text, std::string_view pattern);
