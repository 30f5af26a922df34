// Fuzz target for file names that come from servers. Whatever bytes arrive as a
// Content-Disposition value, a link or a name, the result must be one safe path element:
// valid UTF-8, no separator, NUL or other control character, never "." or "..", no character
// Windows refuses, no trailing dot or space, no device name, within the length limits, and
// stable under a second Sanitize. Any breach aborts with the input shown.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "engine/names.h"

namespace {

// Decodes valid UTF-8 into code points; false when the text is not valid UTF-8.
bool decodeUTF8(std::string_view s, std::u32string& out) {
  out.clear();
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    const size_t n = c < 0x80 ? 1 : c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    char32_t cp = n == 1 ? c : c & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) {
      const auto b = static_cast<unsigned char>(s[i + k]);
      if ((b & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (b & 0x3F);
    }
    const bool overlong = (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000);
    if (overlong || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return false;
    out += cp;
    i += n;
  }
  return true;
}

[[noreturn]] void fail(const char* function, const char* rule, std::string_view input, std::string_view got) {
  std::fprintf(stderr, "%s broke rule \"%s\"\n  input:", function, rule);
  for (const char c : input) std::fprintf(stderr, " %02x", static_cast<unsigned char>(c));
  std::fprintf(stderr, "\n  result:");
  for (const char c : got) std::fprintf(stderr, " %02x", static_cast<unsigned char>(c));
  std::fprintf(stderr, "\n");
  std::abort();
}

bool isDeviceName(const std::u32string& name) {
  std::u32string base = name.substr(0, name.find(U'.'));
  while (!base.empty() && base.back() == U' ') base.pop_back();
  for (char32_t& c : base) {
    if (c >= U'A' && c <= U'Z') c += U'a' - U'A';
  }
  if (base == U"con" || base == U"prn" || base == U"aux" || base == U"nul") return true;
  if (base.size() != 4 || (base.substr(0, 3) != U"com" && base.substr(0, 3) != U"lpt")) return false;
  const char32_t d = base[3];
  return (d >= U'0' && d <= U'9') || d == 0xB9 || d == 0xB2 || d == 0xB3;
}

void checkElement(const char* function, std::string_view input, const std::string& name, bool mayBeEmpty) {
  if (name.empty()) {
    if (!mayBeEmpty) fail(function, "not empty", input, name);
    return;
  }
  std::u32string cps;
  if (!decodeUTF8(name, cps)) fail(function, "valid UTF-8", input, name);
  if (name == "." || name == "..") fail(function, "not a dot name", input, name);
  if (cps.size() > 200 || name.size() > 220) fail(function, "length limits", input, name);
  for (const char32_t c : cps) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) fail(function, "no control character", input, name);
    if (c == U'/' || c == U'\\') fail(function, "no separator", input, name);
    if (std::u32string_view(U"<>:\"|?*").find(c) != std::u32string_view::npos) {
      fail(function, "no character Windows refuses", input, name);
    }
    if ((c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069)) {
      fail(function, "no direction override", input, name);
    }
  }
  if (name.back() == '.' || name.back() == ' ') fail(function, "no trailing dot or space", input, name);
  if (name.front() == ' ') fail(function, "no leading space", input, name);
  if (isDeviceName(cps)) fail(function, "no device name", input, name);
  if (engine::Sanitize(name) != name) fail(function, "stable under Sanitize", input, name);
}

// Splits the input at line feeds into the four arguments of DecideFilename.
std::vector<std::string_view> fields(std::string_view in, size_t count) {
  std::vector<std::string_view> out;
  while (out.size() + 1 < count) {
    const size_t nl = in.find('\n');
    if (nl == std::string_view::npos) break;
    out.push_back(in.substr(0, nl));
    in.remove_prefix(nl + 1);
  }
  out.push_back(in);
  out.resize(count);
  return out;
}

}  // namespace

// Inputs the replay driver starts from: the shapes servers send, benign and hostile.
std::vector<std::string> fuzzSeeds() {
  return {
      "attachment; filename*=UTF-8''%E2%82%AC%20rates.txt",
      "attachment; filename*=iso-8859-1'en'%A3%20rates.txt",
      "attachment; filename=\"say \\\"hi\\\".txt\"; filename*=UTF-8''..%2F..%2Fevil.sh",
      "attachment; filename=\"R\xe9sum\xe9.pdf\"",
      "inline; filename=report%20v2.pdf; size=10",
      "attachment; filename=\"..\\\\..\\\\boot.ini\"",
      "attachment; filename*=UTF-8''%00%0D%0A%E2%80%AEexe.pdf",
      "attachment; filename=\"CON .txt\"",
      "https://example.com/files/My%20Movie.mkv",
      "https://user:pw@example.com:8443/get?id=7&path=C%3A%5Cfiles%5Csetup.exe#frag",
      "https://e.com/..%2F..%2Fetc%2Fpasswd",
      "https://e.com/a/%2e%2e",
      "http://[::1]:8080/?name=a+b.mp3",
      "https://e.com/download?f=%2F%2E%2E%2Flpt1.zip&x",
      "\\\\?\\UNC\\server\\share\\nul",
      "  a<b>c:d.txt  ",
      "invoice\xe2\x80\xae" "fdp.exe",
      std::string("a\0b.txt", 7),
      "\xff\xfe\xc3\x28\xe2\x82",
      std::string(300, 'a') + ".mp4",
      std::string(150, '.') + std::string(150, ' ') + "x",
      "attachment\nhttps://e.com/file.zip\nhttps://cdn.e.com/download\napplication/pdf",
      "\nhttps://e.com/page\n\ntext/html",
  };
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  checkElement("FromContentDisposition", in, engine::FromContentDisposition(in), true);
  checkElement("FromURL", in, engine::FromURL(in), true);
  checkElement("Sanitize", in, engine::Sanitize(in), false);
  const auto f = fields(in, 4);
  checkElement("DecideFilename", in, engine::DecideFilename(f[0], f[1], f[2], f[3]), false);
  return 0;
}
