#include <gtest/gtest.h>

#include "app/bridge/handlers.h"

namespace app {
namespace {

using json = nlohmann::ordered_json;

TEST(Args, ReadLenientlyByIndex) {
  Args a(json::parse(R"(["text", 42, "  12.5px", true, ["x","y"], {"k":1}, "abc", "-3e2", "nan", "0x10", ["x", 1], "+.5"])"));
  EXPECT_EQ(a.str(0), "text");
  EXPECT_EQ(a.str(1), "");      // not a string
  EXPECT_EQ(a.str(99), "");     // missing
  EXPECT_EQ(a.num(1), 42);
  EXPECT_EQ(a.num(2), 12.5);    // number at the start of a string, spaces allowed
  EXPECT_EQ(a.num(6), 0);       // unreadable
  EXPECT_EQ(a.num(7), -300);
  EXPECT_EQ(a.num(8), 0);       // only decimal notation counts
  EXPECT_EQ(a.num(9), 0);
  EXPECT_EQ(a.num(11), 0.5);
  EXPECT_EQ(a.num(3), 0);       // a bool is not a number
  EXPECT_TRUE(a.boolean(3));
  EXPECT_FALSE(a.boolean(0));
  EXPECT_FALSE(a.boolean(99));
  EXPECT_EQ(a.strs(4), (std::vector<std::string>{"x", "y"}));
  EXPECT_TRUE(a.strs(0).empty());
  EXPECT_TRUE(a.strs(10).empty());  // a list with a non-string is not a list of strings
  EXPECT_EQ(a.size(), 12u);
}

struct Point {
  int x = 0;
  int y = 0;
};
void from_json(const json& j, Point& p) {
  j.at("x").get_to(p.x);
  j.at("y").get_to(p.y);
}

TEST(Args, IntoReportsWhetherTheRecordWasRead) {
  Args a(json::parse(R"([{"x":1,"y":2}, {"x":"no"}, null])"));
  Point p;
  EXPECT_TRUE(a.into(0, p));
  EXPECT_EQ(p.x, 1);
  EXPECT_EQ(p.y, 2);
  EXPECT_FALSE(a.into(1, p));
  EXPECT_FALSE(a.into(2, p));
  EXPECT_FALSE(a.into(3, p));
}

TEST(Args, SomethingOtherThanAListHasNoArguments) {
  Args a(json::parse(R"({"0":"x"})"));
  EXPECT_EQ(a.size(), 0u);
  EXPECT_EQ(a.str(0), "");
}

}  // namespace
}  // namespace app
