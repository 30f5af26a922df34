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

// Tokens in a link's fragment, ids in a path, paths in a trash file: the same escaping, by bytes.
TEST(Text, PercentEncodeKeepsTheUnreservedCharactersAndWhatIsAskedFor) {
  struct Case {
    std::string in, keep, want;
  } cases[] = {
      {"", "", ""},
      {"AZaz09-._~", "", "AZaz09-._~"},
      {"a b+c/d#e%f", "", "a%20b%2Bc%2Fd%23e%25f"},
      {"/home/user/My File.zip", "/", "/home/user/My%20File.zip"},
      {"\xC3\xA9", "", "%C3%A9"},  // UTF-8 bytes escaped one by one, whatever the locale
      {std::string("\0\xFF", 2), "", "%00%FF"},
  };
  for (const Case& c : cases) EXPECT_EQ(PercentEncode(c.in, c.keep), c.want) << c.in;
}

TEST(Text, EqualFoldIgnoresASCIICaseOnly) {
  EXPECT_TRUE(EqualFold("ETag", "etag"));
  EXPECT_TRUE(EqualFold("", ""));
  EXPECT_FALSE(EqualFold("etag", "etags"));
  EXPECT_FALSE(EqualFold("\xC3\x80", "\xC3\xA0"));  // À and à differ: no Unicode folding
}

}  // namespace
}  // namespace base
