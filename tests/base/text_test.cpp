#include "base/text.h"

#include <gtest/gtest.h>

#include <string>

namespace base {
namespace {

// Only ASCII letters change: UTF-8 bytes stay as they are whatever the process's locale.
TEST(Text, ToLowerFoldsOnlyASCIILetters) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", ""},
      {"Content-Type", "content-type"},
      {"ABC xyz 123 !@#", "abc xyz 123 !@#"},
      {"\xC3\x80PFEL.M3U8", "\xC3\x80pfel.m3u8"},  // "ÀPFEL": the two bytes of À untouched
      {std::string("A\0B", 3), std::string("a\0b", 3)},
  };
  for (const Case& c : cases) EXPECT_EQ(ToLower(c.in), c.want) << c.in;
}

TEST(Text, TrimSpaceTakesTheSixASCIISpacesFromBothEnds) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", ""},
      {" \t\r\n\v\f", ""},
      {"  a b  ", "a b"},
      {"\tvalue\r\n", "value"},
      {"\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0"},  // a no-break space is not ASCII white space
  };
  for (const Case& c : cases) EXPECT_EQ(TrimSpace(c.in), c.want) << c.in;
}

TEST(Text, EqualFoldIgnoresASCIICaseOnly) {
  EXPECT_TRUE(EqualFold("ETag", "etag"));
  EXPECT_TRUE(EqualFold("", ""));
  EXPECT_FALSE(EqualFold("etag", "etags"));
  EXPECT_FALSE(EqualFold("\xC3\x80", "\xC3\xA0"));  // À and à differ: no Unicode folding
}

}  // namespace
}  // namespace base
