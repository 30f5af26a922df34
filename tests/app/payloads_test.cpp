/*
 * Checks how JSON requests to add one download or a batch become payloads the program can use.
 * Decoding comes first and fills the payload as far as it can, returning a value that tests true
 * when something was wrong. Cleaning then works on the filled payload: it cuts long texts, empties
 * referrers that are not web links and drops or refuses what has no web link. The last test goes
 * the other way, from payload to JSON and back.
 */
#include "app/payloads.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace app {
namespace {

using nlohmann::json;

// The limit counts bytes, and a character that would cross it is left out whole, so the result can
// be shorter than the limit. With 199 letters and a two-byte one, a limit of 200 gives 199 bytes
// and 201 gives all of them.
TEST(Payloads, ClipCutsOnACharacterBoundary) {
  const std::string two = "\xD8\xA7";          // a two-byte letter
  const std::string four = "\xF0\x9F\x98\x80";  // a four-byte emoji
  struct Case {
    std::string in;
    size_t n;
    std::string want;
  } cases[] = {
      {"short", 200, "short"},
      {std::string(200, 'a'), 200, std::string(200, 'a')},
      {std::string(199, 'a') + two + std::string(99, 'b'), 200, std::string(199, 'a')},
      {std::string(199, 'a') + two, 201, std::string(199, 'a') + two},
      {"ab" + four, 5, "ab"},
      {"", 0, ""},
      {"abc", 0, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(clip(c.in, c.n), c.want) << c.in.size() << " bytes to " << c.n;
}

TEST(Payloads, AddRequestIsCleanedKeyByKey) {
  AddPayload p;
  ASSERT_FALSE(decodeAddPayload(json{{"url", "https://example.com/f.iso"},
                                    {"referrer", "javascript:void(0)"},
                                    {"cookies", std::string(20000, 'c')},
                                    {"userAgent", std::string(600, 'u')},
                                    {"filename", std::string(300, 'f')},
                                    {"mime", std::string(200, 'm')},
                                    {"title", std::string(300, 't')},
                                    {"kind", "HLS"},
                                    {"source", "clipboard"},
                                    {"unknown", 1}}
                                   .dump(),
                               p));
  ASSERT_TRUE(cleanAddPayload(p));
  EXPECT_EQ(p.URL, "https://example.com/f.iso");
  // A bad referrer is emptied and the request still goes through; only the link itself decides
  // whether it is refused.
  EXPECT_EQ(p.Referrer, "");
  EXPECT_EQ(p.Cookies.size(), MaxCookiesBytes);
  EXPECT_EQ(p.UserAgent.size(), MaxUserAgentBytes);
  EXPECT_EQ(p.Filename.size(), MaxFilenameBytes);
  EXPECT_EQ(p.Mime.size(), MaxMimeBytes);
  EXPECT_EQ(p.Title.size(), MaxTitleBytes);
  EXPECT_EQ(p.Size, -1);  // absent
  // Kinds are matched by exact case, so "HLS" falls back to "file", just as the unlisted source
  // "clipboard" falls back to "user".
  EXPECT_EQ(p.Kind, "file");
  EXPECT_EQ(p.Source, "user");

  AddPayload stream;
  ASSERT_FALSE(decodeAddPayload(R"({"url":"http://a.example/v.m3u8","referrer":"https://a.example/page","size":12,
                                   "kind":"hls","source":"intercept"})",
                               stream));
  ASSERT_TRUE(cleanAddPayload(stream));
  EXPECT_EQ(stream.Referrer, "https://a.example/page");
  EXPECT_EQ(stream.Size, 12);
  EXPECT_EQ(stream.Kind, "hls");
  EXPECT_EQ(stream.Source, "intercept");
}

TEST(Payloads, AddRequestWithoutAWebLinkIsRefused) {
  for (const char* body : {R"({"url":"ftp://example.com/a"})", R"({"referrer":"https://a.example"})", "{}", "null"}) {
    AddPayload p;
    // Either step may be the one that refuses; a body fails the test only when both let it pass.
    EXPECT_FALSE(!decodeAddPayload(body, p) && cleanAddPayload(p)) << body;
  }
}

// A field of the wrong type, or a size that is fractional or above the int64_t range, is reported,
// yet the link is still read. Null counts as absent. Broken JSON yields nothing, even when the
// link stood before the break.
TEST(Payloads, UndecodableAddBodiesAreReported) {
  struct Case {
    const char* body;
    bool decoded;
    const char* url;  // what was read all the same
  } cases[] = {
      {R"({"url":"https://a.example/x","size":"12"})", false, "https://a.example/x"},
      {R"({"url":"https://a.example/x","size":1.5})", false, "https://a.example/x"},
      {R"({"url":"https://a.example/x","size":18446744073709551615})", false, "https://a.example/x"},
      {R"({"url":"https://a.example/x","title":7})", false, "https://a.example/x"},
      {R"({"url":"https://a.example/x","title":null})", true, "https://a.example/x"},
      {R"({"url":"https://a.example/x",)", false, ""},
      {R"(["https://a.example/x"])", false, ""},
      {"", false, ""},
  };
  for (const Case& c : cases) {
    AddPayload p;
    EXPECT_EQ(!decodeAddPayload(c.body, p), c.decoded) << c.body;
    EXPECT_EQ(p.URL, c.url) << c.body;
  }
}

TEST(Payloads, BrokenTextFromAPageIsRepairedNotRefused) {
  AddPayload p;
  // A lone surrogate escape (a page title cut inside an emoji) and a raw byte that is not UTF-8.
  ASSERT_FALSE(decodeAddPayload("{\"url\":\"https://a.example/x\",\"title\":\"a\\ud83d b\",\"mime\":\"v\xFF\"}", p));
  // Each broken piece becomes one U+FFFD (EF BF BD in UTF-8), and the text around it stays.
  EXPECT_EQ(p.Title, "a\xEF\xBF\xBD b");
  EXPECT_EQ(p.Mime, "v\xEF\xBF\xBD");
  // A proper pair and an escaped backslash before "u" are left alone.
  ASSERT_FALSE(decodeAddPayload(R"({"url":"https://a.example/x","title":"\ud83d\ude00 \\ud800"})", p));
  // In the JSON, the two backslashes are one escaped backslash, so the "ud800" after them is plain
  // text and must not be taken for a lone surrogate.
  EXPECT_EQ(p.Title, "\xF0\x9F\x98\x80 \\ud800");
}

TEST(Payloads, BatchKeepsTheFirst5000WebLinks) {
  json items = json::array();
  items.push_back({{"url", "ftp://example.com/skip"}, {"text", "ftp"}});
  items.push_back("not an item");
  items.push_back({{"url", 5}});
  for (int i = 0; i < 6000; ++i) items.push_back({{"url", "https://example.com/" + std::to_string(i)}, {"text", std::string(300, 'x')}});
  BatchPayload p;
  // The items of the wrong type make decoding report an error, but the good ones around them are
  // still read, so the payload is worth cleaning.
  EXPECT_TRUE(decodeBatchPayload(json{{"items", items}, {"referrer", "data:text/plain,hi"}, {"title", "t"}}.dump(), p));
  cleanBatchPayload(p);
  ASSERT_EQ(p.Items.size(), MaxBatchItems);
  // Unusable items are dropped before the limit is counted: the three bad ones at the front take
  // no places, and links 0 to 4999 of the 6000 remain.
  EXPECT_EQ(p.Items.front().URL, "https://example.com/0");
  EXPECT_EQ(p.Items.back().URL, "https://example.com/4999");
  EXPECT_EQ(p.Items.front().Text.size(), MaxItemTextBytes);
  EXPECT_EQ(p.Referrer, "");
  EXPECT_EQ(p.Title, "t");

  BatchPayload none;
  decodeBatchPayload(R"({"items":[{"url":"mailto:a@example.com"},{"url":""}]})", none);
  cleanBatchPayload(none);
  // With no web link left, the list is simply empty.
  EXPECT_TRUE(none.Items.empty());
}

TEST(Payloads, JSONFormLeavesInternalFlagsOutAndReadsBack) {
  AddPayload p;
  p.URL = "https://a.example/x";
  p.Size = 42;
  p.Kind = "file";
  p.Source = "user";
  p.Rebuilt = true;
  // The ordered form keeps the keys as they were inserted, which the comparison of the dumped text
  // relies on.
  const nlohmann::ordered_json j = addPayloadJSON(p);
  EXPECT_EQ(j.dump(),
            R"({"url":"https://a.example/x","referrer":"","cookies":"","userAgent":"","filename":"","mime":"","size":42,)"
            R"("title":"","kind":"file","source":"user"})");
  AddPayload back = json(j).get<AddPayload>();
  EXPECT_EQ(back.Size, 42);
  // The flag was true in the payload written out; since the JSON doesn't carry it, reading back
  // leaves the default.
  EXPECT_FALSE(back.Rebuilt);

  BatchPayload b;
  b.Items = {{"https://a.example/1", "one"}};
  b.FromList = true;
  EXPECT_EQ(batchPayloadJSON(b).dump(),
            R"({"items":[{"url":"https://a.example/1","text":"one"}],"referrer":"","cookies":"","userAgent":"","title":""})");
  // Reading through nlohmann is lenient: what has the wrong type is left as it was.
  BatchPayload kept = nlohmann::ordered_json::parse(R"({"items":"x","title":"t"})").get<BatchPayload>();
  EXPECT_TRUE(kept.Items.empty());
  EXPECT_EQ(kept.Title, "t");
}

}  // namespace
}  // namespace app
