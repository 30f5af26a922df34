// Fuzz target for the add and batch request bodies the browser extension sends. Whatever bytes
// arrive, the repaired text is valid UTF-8; a cleaned add request has a web link, texts within
// their limits and valid UTF-8, a kind and a source from their sets and no size below -1; a
// cleaned batch has at most 5000 web links; cleaning twice changes nothing, and the JSON form of
// a cleaned request reads back to the same request. Any breach aborts with the input shown.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "app/payloads.h"
#include "engine/url.h"
#include "engine/utf8.h"

namespace {

[[noreturn]] void fail(const char* rule, std::string_view input) {
  std::fprintf(stderr, "payload cleaning broke rule \"%s\"\n  input:", rule);
  for (const char c : input) std::fprintf(stderr, " %02x", static_cast<unsigned char>(c));
  std::fprintf(stderr, "\n");
  std::abort();
}

bool validUTF8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const size_t n = engine::utf8SequenceLength(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

void text(std::string_view input, const std::string& s, size_t limit) {
  if (s.size() > limit) fail("text within its limit", input);
  if (!validUTF8(s)) fail("text is valid UTF-8", input);
}

bool same(const app::AddPayload& a, const app::AddPayload& b) {
  return a.URL == b.URL && a.Referrer == b.Referrer && a.Cookies == b.Cookies && a.UserAgent == b.UserAgent &&
         a.Filename == b.Filename && a.Mime == b.Mime && a.Size == b.Size && a.Title == b.Title && a.Kind == b.Kind &&
         a.Source == b.Source;
}

bool same(const app::BatchPayload& a, const app::BatchPayload& b) {
  if (a.Items.size() != b.Items.size()) return false;
  for (size_t i = 0; i < a.Items.size(); ++i) {
    if (a.Items[i].URL != b.Items[i].URL || a.Items[i].Text != b.Items[i].Text) return false;
  }
  return a.Referrer == b.Referrer && a.Cookies == b.Cookies && a.UserAgent == b.UserAgent && a.Title == b.Title;
}

void checkAdd(std::string_view in) {
  app::AddPayload p;
  app::decodeAddPayload(in, p);
  if (!app::cleanAddPayload(p)) return;
  if (!engine::IsWebLink(p.URL)) fail("add: web link", in);
  if (!p.Referrer.empty() && !engine::IsWebLink(p.Referrer)) fail("add: referrer empty or a web link", in);
  text(in, p.Cookies, app::MaxCookiesBytes);
  text(in, p.UserAgent, app::MaxUserAgentBytes);
  text(in, p.Filename, app::MaxFilenameBytes);
  text(in, p.Mime, app::MaxMimeBytes);
  text(in, p.Title, app::MaxTitleBytes);
  if (p.Kind != "file" && p.Kind != "hls") fail("add: kind from its set", in);
  if (p.Source != "user" && p.Source != "intercept") fail("add: source from its set", in);
  if (p.Size < -1) fail("add: size -1 or more", in);
  app::AddPayload again = p;
  if (!app::cleanAddPayload(again) || !same(again, p)) fail("add: cleaning is stable", in);
  app::AddPayload back;
  if (app::decodeAddPayload(app::addPayloadJSON(p).dump(), back) || !same(back, p)) fail("add: JSON reads back", in);
}

void checkBatch(std::string_view in) {
  app::BatchPayload p;
  app::decodeBatchPayload(in, p);
  app::cleanBatchPayload(p);
  if (p.Items.size() > app::MaxBatchItems) fail("batch: at most 5000 links", in);
  for (const app::BatchItem& item : p.Items) {
    if (!engine::IsWebLink(item.URL)) fail("batch: web links only", in);
    text(in, item.Text, app::MaxItemTextBytes);
  }
  if (!p.Referrer.empty() && !engine::IsWebLink(p.Referrer)) fail("batch: referrer empty or a web link", in);
  text(in, p.Cookies, app::MaxCookiesBytes);
  text(in, p.UserAgent, app::MaxUserAgentBytes);
  text(in, p.Title, app::MaxTitleBytes);
  app::BatchPayload again = p;
  app::cleanBatchPayload(again);
  if (!same(again, p)) fail("batch: cleaning is stable", in);
  app::BatchPayload back;
  if (app::decodeBatchPayload(app::batchPayloadJSON(p).dump(), back) || !same(back, p)) fail("batch: JSON reads back", in);
}

}  // namespace

// Bodies the extension sends, and the damage a page's text can carry into them.
std::vector<std::string> fuzzSeeds() {
  return {
      R"({"url":"https://e.com/a.zip","referrer":"https://e.com/","cookies":"a=1; b=2","userAgent":"Mozilla/5.0",)"
      R"("filename":"a.zip","mime":"application/zip","size":1048576,"title":"A","kind":"file","source":"intercept"})",
      R"({"url":"HTTP://E.COM/v.m3u8","kind":"hls","size":-7,"title":"\ud83d\ude00\ud83d","source":"clipboard"})",
      "{\"url\":\"https://e.com/\xC3\x28\",\"title\":\"\xD8\xA7\xD8\xA8\xF0\x9F\x98\",\"filename\":\"\\u0000x\"}",
      R"({"url":"ftp://e.com/x","referrer":"javascript:1","size":"12","kind":null})",
      R"({"items":[{"url":"https://e.com/1","text":"one"},{"url":"mailto:x@e.com"},"x",{"url":7},)"
      R"({"url":"http://e.com/2","text":"\udc00"}],"referrer":"https://e.com","title":"T","cookies":"c=1"})",
      R"({"items":{"url":"https://e.com/1"},"userAgent":["x"],"title":"\\ud800"})",
      R"({"url":"https://[::1]:8080/a?b#c","size":18446744073709551615,"mime":")" + std::string(200, 'm') + "\"}",
  };
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  if (!validUTF8(app::repairJSONText(in))) fail("repaired text is valid UTF-8", in);
  checkAdd(in);
  checkBatch(in);
  return 0;
}
