// Links in free text: the http and https URLs a user pastes, copies or keeps in a text file.
//
// DecodeText turns the bytes of a text file into UTF-8, whatever its Unicode encoding (UTF-16 with
// a byte-order mark, or UTF-8); text without a byte-order mark is always read as UTF-8, so legacy
// code pages keep only their ASCII parts. ExtractLinks finds the links in such text, ends each one
// at white space, quotes, guillemets and invisible direction marks, and trims the punctuation that
// sticks to its end (Latin and Arabic), keeping a closing bracket that the link itself opened.
//
// All functions are pure and linear in their input; any thread may call them at once. The link
// pattern is compiled once on first use and only read afterwards.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

// The longest link kept, in bytes; longer candidates are dropped.
inline constexpr size_t MaxLinkBytes = 4096;

// The distinct http(s) links of `text` in order of first appearance. Each one parses as a URL
// with a non-empty host and is at most MaxLinkBytes long.
std::vector<std::string> ExtractLinks(std::string_view text);

// `candidate` without the punctuation that follows a link in prose: trailing ".,;:!?'*" and the
// Arabic comma, semicolon and question mark, and a closing ")", "]" or "}" that has no opening
// partner in the candidate. Repeated until nothing changes.
std::string trimLinkEnd(std::string_view candidate);

// The text of a file's bytes as UTF-8: UTF-16 LE after FF FE, UTF-16 BE after FE FF, otherwise
// UTF-8 without its byte-order mark, each run of invalid bytes replaced by one space.
std::string DecodeText(std::string_view bytes);

enum class ByteOrder { LittleEndian, BigEndian };

// UTF-16 code units in `order` as UTF-8. A trailing odd byte is ignored; an unpaired surrogate
// becomes U+FFFD.
std::string decodeUTF16(std::string_view bytes, ByteOrder order);

}  // namespace engine
