// Text in a named charset made UTF-8, through the C library's converters (iconv), so every
// charset the system knows can be read: ISO-8859-x, windows-125x, Shift_JIS, EUC-JP, EUC-KR,
// GB18030, KOI8-R and the rest.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace engine {

// `bytes` in `charset` (a name as a header gives it, any letter case) as UTF-8; none when the
// charset is unknown or the bytes are not valid in it.
std::optional<std::string> ToUTF8(std::string_view bytes, std::string_view charset);

}  // namespace engine
