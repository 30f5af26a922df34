#include "engine/charset.h"

#include <iconv.h>

#include <cerrno>

namespace engine {

std::optional<std::string> ToUTF8(std::string_view bytes, std::string_view charset) {
  // Only letters, digits and the punctuation of charset names reach iconv: a name such as
  // "UTF-8//TRANSLIT" or one with a path would change what iconv does.
  if (charset.empty() || charset.size() > 40) return std::nullopt;
  for (char c : charset) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
                    c == '.' || c == ':';
    if (!ok) return std::nullopt;
  }
  iconv_t cd = iconv_open("UTF-8", std::string(charset).c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out(bytes.size() * 4 + 16, '\0');
  char* in = const_cast<char*>(bytes.data());
  size_t inLeft = bytes.size();
  char* dst = out.data();
  size_t dstLeft = out.size();
  size_t r = iconv(cd, &in, &inLeft, &dst, &dstLeft);
  if (r != static_cast<size_t>(-1)) r = iconv(cd, nullptr, nullptr, &dst, &dstLeft);  // shift states end
  iconv_close(cd);
  if (r == static_cast<size_t>(-1) || inLeft != 0) return std::nullopt;
  out.resize(out.size() - dstLeft);
  return out;
}

}  // namespace engine
