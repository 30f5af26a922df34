// Links in pasted text and text files: where a link ends, which punctuation comes off its end,
// which candidates are dropped, and how file bytes in UTF-16, UTF-8 and legacy code pages decode.
#include "engine/links.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace engine {
namespace {

using Links = std::vector<std::string>;

// Each character as two bytes, low byte first.
std::string utf16LE(std::u16string_view text) {
  std::string out;
  for (const char16_t u : text) {
    // The mask and the shift set the byte order by hand, so the host's own order plays no part:
    // U+060C gives 0C 06.
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>(u >> 8);
  }
  return out;
}

// The high byte goes first, so U+060C gives 06 0C. Neither helper writes a byte-order mark; the
// DecodeText cases put one in front themselves.
std::string utf16BE(std::u16string_view text) {
  std::string out;
  for (const char16_t u : text) {
    out += static_cast<char>(u >> 8);
    out += static_cast<char>(u & 0xFF);
  }
  return out;
}

// Each case compares the whole list, so an extra link, a missing one or a changed order fails too.
// A closing bracket comes off only when the link holds no partner for it: "Tree_(set_theory))."
// loses the full stop and the outer bracket but keeps the inner pair.
TEST(ExtractLinks, EndsAndTrimsLinksInProse) {
  struct Case {
    const char* name;
    std::string text;
    Links want;
  } cases[] = {
      {"persian comma", "دانلود https://e.com/a.zip، بعدی", {"https://e.com/a.zip"}},
      {"arabic question mark", "این https://e.com/get?id=7؟", {"https://e.com/get?id=7"}},
      {"arabic semicolon", "https://e.com/a؛ https://e.com/b", {"https://e.com/a", "https://e.com/b"}},
      {"full stop", "See https://e.com/file.zip.", {"https://e.com/file.zip"}},
      {"double exclamation", "Wow https://e.com/x!!", {"https://e.com/x"}},
      {"mixed tail", "https://e.com/x?!.;:*'", {"https://e.com/x"}},
      {"parenthesised at sentence end", "(mirror: https://e.com/a.iso).", {"https://e.com/a.iso"}},
      {"balanced pair in path", "https://en.wikipedia.org/wiki/Tree_(data_structure)",
       {"https://en.wikipedia.org/wiki/Tree_(data_structure)"}},
      {"balanced pair inside parentheses", "(https://en.wikipedia.org/wiki/Tree_(set_theory)).",
       {"https://en.wikipedia.org/wiki/Tree_(set_theory)"}},
      {"square and curly brackets", "[https://e.com/a] {https://e.com/b}", {"https://e.com/a", "https://e.com/b"}},
      {"balanced square brackets", "https://e.com/q?a[0]=1", {"https://e.com/q?a[0]=1"}},
      {"unopened brackets in any order", "https://e.com/x)]}", {"https://e.com/x"}},
      {"punctuation inside a closing bracket", "(https://e.com/a.)", {"https://e.com/a"}},
      {"guillemets", "«https://e.com/a»", {"https://e.com/a"}},
      {"double quotes", "href=\"https://e.com/a\">x", {"https://e.com/a"}},
      {"single quotes", "'https://e.com/a'", {"https://e.com/a"}},
      {"angle brackets", "<https://e.com/a>", {"https://e.com/a"}},
      {"right-to-left mark after", "https://e.com/a\u200Fمتن", {"https://e.com/a"}},
      {"zero-width space after", "https://e.com/a\u200Bnext", {"https://e.com/a"}},
      {"isolate after", "\u2067https://e.com/a\u2069.", {"https://e.com/a"}},
      {"no-break space after", "https://e.com/a\u00A0b", {"https://e.com/a"}},
      {"ideographic space after", "https://e.com/a\u3000b", {"https://e.com/a"}},
      {"byte-order mark after", "https://e.com/a\uFEFFb", {"https://e.com/a"}},
      {"tab and new line", "https://e.com/a\thttps://e.com/b\r\nhttps://e.com/c",
       {"https://e.com/a", "https://e.com/b", "https://e.com/c"}},
      {"glued to a word", "linkhttps://e.com/a", {"https://e.com/a"}},
      {"persian path kept", "https://fa.wikipedia.org/wiki/ایران.", {"https://fa.wikipedia.org/wiki/ایران"}},
      {"capital scheme", "HTTPS://E.COM/A and HtTp://e.com/b", {"HTTPS://E.COM/A", "HtTp://e.com/b"}},
      {"duplicates dropped", "https://e.com/a, https://e.com/a. https://e.com/b https://e.com/a",
       {"https://e.com/a", "https://e.com/b"}},
      {"order of first appearance", "https://b.com/ https://a.com/", {"https://b.com/", "https://a.com/"}},
      {"scheme with nothing after", "http:// and https://", {}},
      {"scheme with only punctuation after", "https://. and http://!?", {}},
      {"no host", "https:///path http://:80/x http://user@/x https://?q #https://#f", {}},
      {"other schemes", "ftp://e.com/a file:///etc/passwd", {}},
      {"long s is not s", "http\u017F://e.com/a", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExtractLinks(c.text), c.want) << c.name;
  }
}

TEST(ExtractLinks, DropsLinksOverTheLengthLimit) {
  // The prefix is 14 bytes, so atLimit has 14 + (MaxLinkBytes - 14) = MaxLinkBytes bytes and
  // overLimit one more: the limit itself is still allowed.
  const std::string prefix = "https://e.com/";
  const std::string atLimit = prefix + std::string(MaxLinkBytes - prefix.size(), 'a');
  // Filled with another letter so that a link cut down to the limit, instead of dropped, could not
  // pass for atLimit.
  const std::string overLimit = prefix + std::string(MaxLinkBytes - prefix.size() + 1, 'b');
  EXPECT_EQ(ExtractLinks(overLimit + " " + atLimit), Links{atLimit});
  // Trimming happens before the length check: a link pushed over the limit by punctuation stays.
  EXPECT_EQ(ExtractLinks(atLimit + "..."), Links{atLimit});
}

// Every bracket lacks an opening partner, so all 200,000 come off once the full stop is gone.
// Counting the link's brackets again for each one would take about 200,000 * 200,000 / 2 = 20
// billion steps.
TEST(ExtractLinks, TrimsLongBracketRunsWithoutRescanning) {
  const std::string link = "https://e.com/a";
  EXPECT_EQ(ExtractLinks(link + std::string(200'000, ')') + "."), Links{link});
}

// Punctuation and brackets take turns until neither matches: "a.)." loses the full stop, then the
// unopened bracket, then the full stop that this uncovers. "(a))" has one opening and two closing
// brackets, so just the last goes. In "a)(" the opening bracket at the end is not trimmed and
// shields the one before it.
TEST(TrimLinkEnd, RemovesPunctuationAndUnopenedBracketsUntilStable) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"https://e.com/a", "https://e.com/a"},
      {"https://e.com/a.,;:!?'*", "https://e.com/a"},
      {"https://e.com/a\u060C\u061B\u061F", "https://e.com/a"},
      {"https://e.com/a).", "https://e.com/a"},
      {"https://e.com/a.).", "https://e.com/a"},
      {"https://e.com/(a)", "https://e.com/(a)"},
      {"https://e.com/(a))", "https://e.com/(a)"},
      {"https://e.com/(a)]", "https://e.com/(a)"},
      {"https://e.com/[a]}.", "https://e.com/[a]"},
      {"https://e.com/a)(", "https://e.com/a)("},
      {"https://e.com/a\u061F)", "https://e.com/a"},
      {"https://e.com/a/", "https://e.com/a/"},
      {"...", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(trimLinkEnd(c.in), c.want) << c.in;
  }
}

TEST(DecodeText, PicksTheEncodingByByteOrderMark) {
  // The emoji lies above U+FFFF, so it takes a surrogate pair in UTF-16 and four bytes in UTF-8.
  // In the odd-length case five bytes follow the mark: two whole units and a lone "c", which is
  // dropped.
  const std::u16string text = u"لینک: https://e.com/a 😀";
  const std::string utf8 = "لینک: https://e.com/a 😀";
  struct Case {
    const char* name;
    std::string bytes, want;
  } cases[] = {
      {"utf-16 le", "\xFF\xFE" + utf16LE(text), utf8},
      {"utf-16 be", "\xFE\xFF" + utf16BE(text), utf8},
      {"utf-16 le, odd last byte", "\xFF\xFE" + utf16LE(u"ab") + "c", "ab"},
      {"utf-8 with bom", "\xEF\xBB\xBF" + utf8, utf8},
      {"utf-8 without bom", utf8, utf8},
      {"empty", "", ""},
      {"bom only", "\xFF\xFE", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecodeText(c.bytes), c.want) << c.name;
  }
}

TEST(DecodeText, ReplacesEachInvalidRunWithOneSpace) {
  // Some literals are split because a hex escape takes in every hex digit after it: "\xFDb" would
  // be one escape. A valid character between two bad bytes, such as the é, makes them two runs and
  // so two spaces.
  struct Case {
    std::string bytes, want;
  } cases[] = {
      {"a\xFF\xFE\xFD" "b", "a b"},
      {"a\xC3(b", "a (b"},          // lead byte without its continuation
      {"a\xE2\x82" "b", "a b"},     // truncated three-byte sequence
      {"a\xC0\xAF" "b", "a b"},     // overlong "/"
      {"a\xED\xA0\x80" "b", "a b"},  // encoded surrogate
      {"a\xF4\x90\x80\x80" "b", "a b"},  // above U+10FFFF
      {"\x80" "a\xF0\x9F\x98", " a "},
      {"a\xFF" "é\xFF" "b", "a é b"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecodeText(c.bytes), c.want);
  }
}

TEST(DecodeText, UTF16WithoutByteOrderMarkIsReadAsUTF8AndHasNoLinks) {
  // Each ASCII character becomes itself plus a zero byte, so the scheme never stands in one piece
  // and the search finds nothing.
  const std::string bytes = utf16LE(u"https://e.com/a.zip");
  const std::string text = DecodeText(bytes);
  EXPECT_EQ(text, bytes);  // zero bytes are valid UTF-8 and stay
  EXPECT_TRUE(ExtractLinks(text).empty());
  EXPECT_EQ(ExtractLinks(DecodeText("\xFF\xFE" + bytes)), Links{"https://e.com/a.zip"});
}

TEST(DecodeText, LegacyCodePageKeepsItsASCIILinks) {
  // "دانلود از https://e.com/f.zip و https://e.com/g.zip" in Windows-1256.
  const std::string bytes =
      "\xCF\xC7\xE4\xE1\xE6\xCF \xC7\xD2 https://e.com/f.zip \xE6 https://e.com/g.zip\r\n";
  const std::string text = DecodeText(bytes);
  // The first word's six bytes are one invalid run and the second word's two another; with the
  // real space after each, that makes four spaces. The single byte \xE6 between two real spaces
  // makes three.
  EXPECT_EQ(text, "    https://e.com/f.zip   https://e.com/g.zip\r\n");
  EXPECT_EQ(ExtractLinks(text), (Links{"https://e.com/f.zip", "https://e.com/g.zip"}));
}

// D83D DE00 gives 0x10000 + 0x3D * 0x400 + 0x200 = U+1F600. A high surrogate with no low one right
// after it is replaced alone and the next unit is read afresh, so in "two highs then low" the
// second high still finds its partner.
TEST(DecodeUTF16, CombinesPairsAndReplacesUnpairedSurrogates) {
  struct Case {
    const char* name;
    std::u16string units;
    std::string want;
  } cases[] = {
      {"pair", u"\xD83D\xDE00", "😀"},
      {"lone high at end", u"a\xD83D", "a\uFFFD"},
      {"lone low", u"\xDE00" "a", "\uFFFDa"},
      {"high then letter", u"\xD83D" "a", "\uFFFDa"},
      {"two highs then low", u"\xD83D\xD83D\xDE00", "\uFFFD😀"},
      {"reversed pair", u"\xDE00\xD83D", "\uFFFD\uFFFD"},
      {"nul kept", std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decodeUTF16(utf16LE(c.units), ByteOrder::LittleEndian), c.want) << c.name;
    EXPECT_EQ(decodeUTF16(utf16BE(c.units), ByteOrder::BigEndian), c.want) << c.name;
  }
}

}  // namespace
}  // namespace engine
