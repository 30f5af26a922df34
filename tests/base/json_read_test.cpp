/*
 * Pins how JSON text is parsed and how fields are read out of a parsed object. Parse must refuse
 * bad text with one fixed message, and WholeNumber must give a value only when it fits int64
 * exactly. A Reader hands out values or fallbacks and gathers the names of fields of the wrong
 * type as it goes. The field tests make the same reads under Strict and Lenient, so the modes may
 * differ only in what Err() says afterwards.
 */
#include "base/json_read.h"

#include <gtest/gtest.h>

#include <string>

namespace base::json {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

TEST(JSONRead, ParseRefusesWhatIsNotJSON) {
  EXPECT_TRUE(Parse("{\"a\":1}").Ok());
  EXPECT_TRUE(Parse<ordered_json>("[1,2]").Ok());
  for (const char* text : {"", "{", "{\"a\":}", "nul", "{} {}"}) {
    auto r = Parse(text);
    EXPECT_FALSE(r.Ok()) << text;
    EXPECT_EQ(r.Err.Text(), "not JSON");
  }
}

TEST(JSONRead, WholeNumbersAreIntegersOrNumbersWithoutAFraction) {
  struct Case {
    const char* text;
    std::optional<int64_t> want;
  } cases[] = {
      {"0", 0},
      {"-7", -7},
      {"12.0", 12},
      {"1e3", 1000},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", std::nullopt},  // one past int64
      {"-9223372036854775808", INT64_MIN},
      {"1.5", std::nullopt},
      {"9.3e18", std::nullopt},
      {"\"5\"", std::nullopt},
      {"true", std::nullopt},
  };
  // 9.3e18 has no fraction but lies above the int64 maximum of about 9.22e18, so it must be
  // refused, not converted.
  for (const Case& c : cases) EXPECT_EQ(WholeNumber(json::parse(c.text)), c.want) << c.text;
}

// The same object read in both modes: the values read are the same, only the verdict differs.
TEST(JSONRead, AWrongTypeRefusesAStrictReadAndIsRepairedInALenientOne) {
  // "size" is 3.0 and still reads as 3; "big" fits int64 but not int; a null counts as absent, not
  // as wrong.
  const json j = json::parse(R"({"name":"a","port":"80","on":1,"size":3.0,"big":4294967296,"gone":null,
                                 "ratio":0.5})");
  for (Mode mode : {Mode::Strict, Mode::Lenient}) {
    Reader in(j, mode);
    EXPECT_EQ(in.Text("name"), "a");
    EXPECT_EQ(in.Int("port", 8080), 8080);
    EXPECT_TRUE(in.Bool("on", true));
    EXPECT_EQ(in.Int64("size"), 3);
    EXPECT_EQ(in.Int("big", -1), -1);
    EXPECT_EQ(in.Text("gone", "kept"), "kept");
    EXPECT_EQ(in.Text("absent", "kept"), "kept");
    EXPECT_EQ(in.Number("ratio"), 0.5);
    // The names come in the order of the reads above; json keeps its keys sorted, which would put
    // big first.
    EXPECT_EQ(in.Wrong(), (std::vector<std::string>{"port", "on", "big"}));
    if (mode == Mode::Strict) {
      ASSERT_TRUE(in.Err());
      EXPECT_EQ(in.Err().Text(), "wrong type of value for port, on, big");
    } else {
      EXPECT_FALSE(in.Err());
    }
  }
}

TEST(JSONRead, OnlyAnObjectCanBeRead) {
  for (const char* text : {"[]", "\"x\"", "3", "null"}) {
    for (Mode mode : {Mode::Strict, Mode::Lenient}) {
      const ordered_json j = ordered_json::parse(text);
      Reader in(j, mode);
      EXPECT_EQ(in.Text("a", "f"), "f");
      EXPECT_EQ(in.Field("a"), nullptr);
      // Unlike a single field of the wrong type, a root that is not an object is an error in
      // Lenient too.
      ASSERT_TRUE(in.Err()) << text;
      EXPECT_EQ(in.Err().Text(), "not a JSON object");
    }
  }
}

TEST(JSONRead, AReadWithNothingWrongStandsInBothModes) {
  const json j = json::parse(R"({"a":"x","n":2})");
  for (Mode mode : {Mode::Strict, Mode::Lenient}) {
    Reader in(j, mode);
    EXPECT_EQ(in.Text("a"), "x");
    EXPECT_EQ(in.Int("n"), 2);
    EXPECT_FALSE(in.Err());
    EXPECT_TRUE(in.Wrong().empty());
  }
}

}  // namespace
}  // namespace base::json
