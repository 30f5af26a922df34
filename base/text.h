// Small text helpers shared by every layer. They treat text as bytes and change only ASCII:
// UTF-8 sequences pass through untouched, and no locale is consulted, so the answers are the same
// on every machine.
#pragma once

#include <string>
#include <string_view>

namespace base {

// True when `a` and `b` are equal once ASCII letters are folded to lower case.
bool EqualFold(std::string_view a, std::string_view b);
// `s` with its ASCII letters in lower case.
std::string ToLower(std::string_view s);
// `s` without the white space (space, \t, \n, \v, \f, \r) at its two ends; a view into `s`.
std::string_view TrimSpace(std::string_view s);
// `s` with every byte outside URLs' unreserved characters (ASCII letters, digits, "-._~") and
// `alsoKeep` written as %XX (upper-case hex): for a fragment, a query value or a path segment.
std::string PercentEncode(std::string_view s, std::string_view alsoKeep = "");

}  // namespace base
