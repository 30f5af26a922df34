// Fuzz target for the response headers a server hands the engine: Set-Cookie, Content-Range and
// Content-Disposition. The first input byte picks the parser (its value modulo 3: cookie, range, disposition), the rest is the header value.
// Rules: a parsed cookie has a trimmed, non-empty name and no ';' in its name or value, and a jar
// restored from its saved list sends the same Cookie header as the jar it was saved from; a
// Content-Range that parses is a range within the file (0 <= first <= last, last < total when the
// total is known); the parameters of a Content-Disposition are whole, with lower-case names.
// Any breach aborts with the input shown.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "engine/content_disposition.h"
#include "engine/cookie_jar.h"
#include "engine/httpc.h"

namespace {

[[noreturn]] void fail(const char* function, const char* rule, std::string_view input) {
  std::fprintf(stderr, "%s broke rule \"%s\"\n  input:", function, rule);
  for (const char c : input) std::fprintf(stderr, " %02x", static_cast<unsigned char>(c));
  std::fprintf(stderr, "\n");
  std::abort();
}

bool trimmed(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  return s.empty() || (!space(s.front()) && !space(s.back()));
}

void checkSetCookie(std::string_view value) {
  engine::ResponseCookie c;
  if (!engine::ParseSetCookie(value, &c)) return;
  if (c.Name.empty() || !trimmed(c.Name)) fail("ParseSetCookie", "trimmed non-empty name", value);
  if (c.Name.find(';') != std::string::npos || c.Value.find(';') != std::string::npos) {
    fail("ParseSetCookie", "no ';' in name or value", value);
  }
  const std::string url = "https://shop.example.com/cart/items";
  auto jar = engine::NewCookieJar("", url);
  jar->SetCookies(url, {c});
  auto restored = engine::CookieJarFrom(jar->List());
  for (const std::string& at : {url, std::string("http://shop.example.com/"), std::string("https://example.com/cart/")}) {
    if (restored->HeaderFor(at) != jar->HeaderFor(at)) fail("CookieJarFrom", "a restored jar sends the same header", value);
  }
}

void checkContentRange(std::string_view value) {
  const engine::ContentRangeValue r = engine::ContentRange(value);
  if (!r.Ok) return;
  if (r.First < 0 || r.First > r.Last) fail("ContentRange", "0 <= first <= last", value);
  if (r.Total != -1 && (r.Total < 0 || r.Last >= r.Total)) fail("ContentRange", "last < total", value);
}

void checkDisposition(std::string_view value) {
  const engine::ContentDisposition cd = engine::ParseContentDisposition(value);
  for (const engine::DispositionParam& p : cd.Params) {
    if (p.Name.empty() || !trimmed(p.Name)) fail("ParseContentDisposition", "trimmed non-empty names", value);
    for (char ch : p.Name) {
      if (ch >= 'A' && ch <= 'Z') fail("ParseContentDisposition", "lower-case names", value);
      if (ch == ';' || ch == '=' || ch == '"') fail("ParseContentDisposition", "whole parameters", value);
    }
    if (!p.Quoted && p.Value.find(';') != std::string::npos) fail("ParseContentDisposition", "token ends at ';'", value);
  }
  engine::DecodeEncodedWords(value);
}

}  // namespace

std::vector<std::string> fuzzSeeds() {
  return {
      std::string("0") + "sid=abc123; Path=/; Domain=.example.com; Max-Age=3600; Secure; HttpOnly",
      std::string("0") + " lang = \"en\" ; path=/cart; expires=Wed, 21 Oct 2015 07:28:00 GMT",
      std::string("0") + "=novalue; max-age=-1",
      std::string("0") + "a=b; Domain=shop.example.com; Path=/cart/; max-age=99999999999999999999",
      std::string("1") + "bytes 0-499/1234",
      std::string("1") + "bytes 500-1233/*",
      std::string("1") + "BYTES 10-5/100",
      std::string("1") + "bytes 0-99/50",
      std::string("1") + "bytes 9223372036854775807-9223372036854775807/9223372036854775808",
      std::string("2") + "attachment; filename*=UTF-8''%E2%82%AC%20rates.txt; filename=\"x.txt\"",
      std::string("2") + "attachment; comment=\"filename*=UTF-8''evil.exe\"; filename=\"a;b.pdf",
      std::string("2") + "filename==?utf-8?Q?caf=C3=A9?= =?ISO-8859-1?B?Y2Fm6S5wZGY=?=",
      std::string("2") + "inline;;;x=;=y; FileName*=\"EUC-JP''%A5%C6\"",
  };
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view value(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      checkSetCookie(value);
      break;
    case 1:
      checkContentRange(value);
      break;
    default:
      checkDisposition(value);
      break;
  }
  return 0;
}
