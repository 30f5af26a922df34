/*
 * Pins the JSON text exchanged between pages and the native side. parseInMsg turns a page's text
 * into an id, a channel and arguments, or nothing; replyText and replyWithText answer under the
 * request's id, and eventText writes events, which carry a name instead of an id.
 */
#include <gtest/gtest.h>

#include "app/bridge/envelope.h"

namespace app {
namespace {

using json = nlohmann::ordered_json;

TEST(Envelope, PageMessagesOfTheWrongShapeAreDropped) {
  struct Case {
    const char* text;
    bool read;
    int64_t id;
    const char* channel;
    size_t args;
  };
  // A missing id reads as 0 and a missing or null "a" as no arguments, but a wrong type in any key
  // rejects the whole message.
  const Case cases[] = {
      {R"({"i":5,"c":"dl:pause","a":[["x"]]})", true, 5, "dl:pause", 1},
      {R"({"c":"win:drag"})", true, 0, "win:drag", 0},
      {R"({"i":0,"c":"x","a":null})", true, 0, "x", 0},
      {R"({"i":"5","c":"x"})", false, 0, "", 0},    // id must be a whole number
      {R"({"i":1.5,"c":"x"})", false, 0, "", 0},
      {R"({"i":1,"c":7})", false, 0, "", 0},
      {R"({"i":1})", false, 0, "", 0},
      {R"({"i":1,"c":"x","a":{}})", false, 0, "", 0},
      {R"(["c"])", false, 0, "", 0},
      {"not json", false, 0, "", 0},
      {"", false, 0, "", 0},
  };
  for (const Case& c : cases) {
    std::optional<InMsg> m = parseInMsg(c.text);
    ASSERT_EQ(m.has_value(), c.read) << c.text;
    if (!m) continue;
    EXPECT_EQ(m->I, c.id) << c.text;
    EXPECT_EQ(m->C, c.channel) << c.text;
    EXPECT_EQ(m->A.size(), c.args) << c.text;
  }
}

TEST(Envelope, RepliesAndEvents) {
  EXPECT_EQ(replyText(5, json{{"ok", true}}, true, ""), R"({"r":5,"v":{"ok":true}})");
  EXPECT_EQ(replyText(5, nullptr, true, ""), R"({"r":5,"v":null})");
  // Without a value the "v" key is left out, which differs from the null value above; an error
  // text displaces the value.
  EXPECT_EQ(replyText(5, nullptr, false, ""), R"({"r":5})");
  EXPECT_EQ(replyText(5, json{{"ok", true}}, true, "missing"), R"({"r":5,"e":"missing"})");
  EXPECT_EQ(replyWithText(5, R"([1,{"a":"b"}])"), R"({"r":5,"v":[1,{"a":"b"}]})") << "a value written beforehand";
  // A value that cannot be written becomes an error reply instead of no reply at all.
  std::string bad = replyText(9, json(std::string("\xff\xfe")), true, "");
  EXPECT_EQ(json::parse(bad)["r"], 9);
  EXPECT_TRUE(json::parse(bad).contains("e"));

  EXPECT_EQ(*eventText("dl:removed", json::array({"a"})), R"({"ev":"dl:removed","v":["a"]})");
  EXPECT_EQ(*eventText("hb", nullptr), R"({"ev":"hb","v":null})");
  // A lone \xc3 is an unfinished UTF-8 sequence; no request waits for an event, so nothing is
  // returned.
  EXPECT_FALSE(eventText("x", json(std::string("\xc3"))).has_value());
}

}  // namespace
}  // namespace app
