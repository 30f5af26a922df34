// Writing JSON as text straight into a string, for the large documents the program writes often
// (the download list, the list of views a page reads, the progress tick): no document is built
// first. The texts are the same as the JSON library's own `dump` gives for the same values.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace engine::json {

// A text as a JSON string, quotes included; bytes that are not UTF-8 become U+FFFD.
void AppendString(std::string& out, std::string_view text);
// A whole number.
void AppendInt(std::string& out, int64_t n);
// A number with a fraction, written as the JSON library writes it.
void AppendDouble(std::string& out, double d);

}  // namespace engine::json
