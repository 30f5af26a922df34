// Small UTF-8 helpers shared by the text handling of the engine.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace engine {

// Appends the UTF-8 form of one code point (the caller passes a valid scalar value).
void appendUTF8(std::string& out, char32_t cp);

// Length of the well-formed UTF-8 sequence starting at s[i], or 0 when the bytes there are not
// one (stray continuation byte, overlong form, surrogate, beyond U+10FFFF or cut short).
size_t utf8SequenceLength(std::string_view s, size_t i);

// The code point of the well-formed sequence of `n` bytes at s[i].
char32_t utf8DecodeAt(std::string_view s, size_t i, size_t n);

}  // namespace engine
