// Small UTF-8 helpers shared by the text handling of the engine.
#pragma once

#include <string>

namespace engine {

// Appends the UTF-8 form of one code point (the caller passes a valid scalar value).
void appendUTF8(std::string& out, char32_t cp);

}  // namespace engine
