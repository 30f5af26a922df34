// Fuzz target for links in text files and pasted text. Whatever bytes arrive, DecodeText and
// decodeUTF16 give valid UTF-8, and every link ExtractLinks returns (from the raw bytes and from
// the decoded text) is distinct, starts with an http or https scheme, lies within the text, holds
// no character that ends a link, is stable under trimLinkEnd and within the length limit.
// Any breach aborts with the input shown.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/links.h"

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
    const bool overlong = (n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000);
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

bool endsLink(char32_t c) {
  if (c <= 0x20 || (c >= 0x7F && c <= 0xA0)) return true;  // controls, space, no-break space
  if (c == U'<' || c == U'>' || c == U'"' || c == 0xAB || c == 0xBB) return true;
  if (c == 0x1680 || (c >= 0x2000 && c <= 0x200B) || c == 0x200E || c == 0x200F) return true;
  if (c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF) return true;
  return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

bool startsWithScheme(std::string_view link) {
  std::string head(link.substr(0, 8));
  for (char& c : head) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
  return head.starts_with("http://") || head.starts_with("https://");
}

void mustBeUTF8(const char* function, std::string_view input, const std::string& got) {
  std::u32string cps;
  if (!decodeUTF8(got, cps)) fail(function, "valid UTF-8", input, got);
}

void checkLinks(std::string_view input, std::string_view text, bool textIsUTF8) {
  std::set<std::string> seen;
  for (const std::string& link : engine::ExtractLinks(text)) {
    if (!seen.insert(link).second) fail("ExtractLinks", "distinct", input, link);
    if (link.size() > engine::MaxLinkBytes) fail("ExtractLinks", "length limit", input, link);
    if (!startsWithScheme(link)) fail("ExtractLinks", "http or https scheme", input, link);
    if (text.find(link) == std::string_view::npos) fail("ExtractLinks", "found in the text", input, link);
    if (engine::trimLinkEnd(link) != link) fail("ExtractLinks", "stable under trimLinkEnd", input, link);
    std::u32string cps;
    if (!decodeUTF8(link, cps)) {
      if (textIsUTF8) fail("ExtractLinks", "valid UTF-8", input, link);
      continue;
    }
    for (const char32_t c : cps) {
      if (endsLink(c)) fail("ExtractLinks", "no character that ends a link", input, link);
    }
  }
}

// A literal with its embedded zero bytes, without the terminating one.
template <size_t N>
std::string bytes(const char (&literal)[N]) {
  return std::string(literal, N - 1);
}

}  // namespace

// Inputs the replay driver starts from: pasted chat lines, lists and files in several encodings.
std::vector<std::string> fuzzSeeds() {
  return {
      "https://e.com/a.zip، https://e.com/b?x=1؟ (see https://en.wikipedia.org/wiki/Tree_(graph)).",
      "«https://e.com/a» \"http://e.com/b\" <HTTPS://E.COM/C> 'http://e.com/d'!!",
      "https://e.com/a\xE2\x80\x8F\xD9\x85\xD8\xAA\xD9\x86 https://e.com/b\xE2\x80\x8B" "c\xE2\x81\xA9.",
      "[https://e.com/x]}{)(] https://e.com/q?a[0]={1}",
      "http:// https:/// http://:80 http://u@/x ftp://e.com httpſ://e.com",
      bytes("\xFF\xFEh\0t\0t\0p\0:\0/\0/\0e\0.\0c\0o\0m\0/\0\x3D\xD8\x00\xDE"),
      bytes("\xFE\xFF\0h\0t\0t\0p\0s\0:\0/\0/\0e\0.\0c\0o\0\xD8\x3D"),
      bytes("h\0t\0t\0p\0:\0/\0/\0e\0.\0c\0o\0m\0"),
      "\xEF\xBB\xBFhttps://e.com/\xC3\x28\xE2\x82\xF0\x9F\x98 https://e.com/\xCF\xC7\xE4\r\n",
      "\xCF\xC7\xE4\xE1\xE6\xCF \xC7\xD2 https://e.com/f.zip \xE6 http://e.com/g",
      "https://e.com/" + std::string(4090, 'a') + ".,;:!?'*",
      "https://e.com/a" + std::string(300, ')') + "." + std::string(300, '('),
  };
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const std::string text = engine::DecodeText(in);
  mustBeUTF8("DecodeText", in, text);
  mustBeUTF8("decodeUTF16 LE", in, engine::decodeUTF16(in, engine::ByteOrder::LittleEndian));
  mustBeUTF8("decodeUTF16 BE", in, engine::decodeUTF16(in, engine::ByteOrder::BigEndian));
  checkLinks(in, text, true);
  checkLinks(in, in, false);

  const std::string trimmed = engine::trimLinkEnd(in);
  if (!in.starts_with(trimmed)) fail("trimLinkEnd", "a prefix of its input", in, trimmed);
  if (engine::trimLinkEnd(trimmed) != trimmed) fail("trimLinkEnd", "stable", in, trimmed);
  return 0;
}
