// The JSON form of add and batch requests: read leniently, written in full, internal flags never
// in JSON.
#include "app/payloads.h"

#include <gtest/gtest.h>

namespace app {
namespace {

using json = nlohmann::ordered_json;

TEST(Payloads, AddReadsWhatItCanAndWritesEveryKey) {
  AddPayload p;
  p.Rebuilt = true;
  from_json(json::parse(R"({"url":"https://a.example/x.zip","size":"12","title":7,"kind":"hls","source":"intercept",
                            "rebuilt":false,"filename":"x.zip","size2":1})"),
            p);
  EXPECT_EQ(p.URL, "https://a.example/x.zip");
  EXPECT_EQ(p.Size, 0) << "a size that is not a number is left alone";
  EXPECT_EQ(p.Title, "");
  EXPECT_EQ(p.Kind, "hls");
  EXPECT_TRUE(p.Rebuilt) << "the flag is never read from JSON";
  from_json(json::parse(R"({"size": 1.5e3})"), p);
  EXPECT_EQ(p.Size, 1500);
  from_json(json::parse(R"({"size": 1e300})"), p);
  EXPECT_EQ(p.Size, 1500) << "a size out of range is left alone";
  EXPECT_EQ(json(p).dump(),
            R"({"url":"https://a.example/x.zip","referrer":"","cookies":"","userAgent":"","filename":"x.zip","mime":"",)"
            R"("size":1500,"title":"","kind":"hls","source":"intercept"})");
}

TEST(Payloads, BatchSkipsItemsThatAreNotObjects) {
  BatchPayload p;
  from_json(json::parse(R"({"items":[{"url":"https://a.example/1","text":"one"}, "junk", {"url":5}],"title":"T"})"), p);
  ASSERT_EQ(p.Items.size(), 2u);
  EXPECT_EQ(p.Items[0].Text, "one");
  EXPECT_EQ(p.Items[1].URL, "");
  EXPECT_EQ(p.Title, "T");
  EXPECT_FALSE(p.FromList);
  EXPECT_EQ(json(p)["items"][0], json::parse(R"({"url":"https://a.example/1","text":"one"})"));
}

TEST(Payloads, ValidURLIsAWebLinkWithAHost) {
  EXPECT_TRUE(validURL("https://a.example/x"));
  EXPECT_TRUE(validURL("HTTP://a.example"));
  EXPECT_FALSE(validURL("ftp://a.example/x"));
  EXPECT_FALSE(validURL("https://"));
  EXPECT_FALSE(validURL("a.example/x"));
  EXPECT_FALSE(validURL(""));
}

}  // namespace
}  // namespace app
