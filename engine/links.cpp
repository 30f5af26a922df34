#include "engine/utf8.h"
#include "engine/links.h"

#include <array>
#include <cstdint>
#include <unordered_set>

#include <re2/re2.h>

#include "engine/url.h"

namespace engine {

namespace {

using namespace std::string_view_literals;

// "http://" or "https://" in any ASCII letter case (spelled out so that Unicode case folding
// cannot let "ſ" stand for "s"), then the longest run of characters that cannot end a link:
// white space and other separators, control characters, the zero-width space, direction marks,
// embeddings, overrides and isolates, the byte-order mark, angle brackets, the double quote and
// guillemets.
const RE2& linkPattern() {
  static const RE2 pattern(
      R"([Hh][Tt][Tt][Pp][Ss]?://)"
      R"([^\s\p{Z}\p{Cc}\x{200B}\x{200E}\x{200F}\x{202A}-\x{202E}\x{2066}-\x{2069}\x{FEFF}<>"\x{AB}\x{BB}]+)");
  return pattern;
}

// Punctuation that ends a sentence or clause rather than a link: ASCII, and the Arabic comma,
// semicolon and question mark (two bytes each in UTF-8).
constexpr std::string_view asciiTrailing = ".,;:!?'*";
constexpr std::array arabicTrailing = {"\u060C"sv, "\u061B"sv, "\u061F"sv};

// Byte length of the trailing punctuation character of `s`, 0 when it ends otherwise.
size_t trailingPunctuation(std::string_view s) {
  if (s.empty()) return 0;
  if (asciiTrailing.find(s.back()) != std::string_view::npos) return 1;
  for (std::string_view mark : arabicTrailing) {
    if (s.ends_with(mark)) return mark.size();
  }
  return 0;
}

struct BracketPair {
  char open;
  char close;
};
// Tested in this order within each pass.
constexpr std::array<BracketPair, 3> bracketPairs = {{{'(', ')'}, {'[', ']'}, {'{', '}'}}};

// `bytes` as UTF-8 with each maximal run of invalid bytes replaced by one space.
std::string repairUTF8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t validFrom = 0;
  for (size_t i = 0; i < bytes.size();) {
    if (const size_t n = utf8SequenceLength(bytes, i)) {
      i += n;
      continue;
    }
    out.append(bytes.substr(validFrom, i - validFrom));
    out += ' ';
    while (i < bytes.size() && utf8SequenceLength(bytes, i) == 0) ++i;
    validFrom = i;
  }
  out.append(bytes.substr(validFrom));
  return out;
}

bool isHighSurrogate(char32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLowSurrogate(char32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// The authority between "://" and the path names a host. The URL parser is lenient here and
// reads "https:///path" as the host "path"; people writing that have left the host out.
bool namesHost(std::string_view link) {
  const size_t from = link.find("://") + 3;
  std::string_view authority = link.substr(from, link.find_first_of("/?#", from) - from);
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  return !authority.empty() && authority.front() != ':';
}

bool acceptable(std::string_view link) {
  if (link.size() > MaxLinkBytes || !namesHost(link)) return false;
  const auto parts = ParseURL(link);
  return parts && !parts->Hostname.empty();
}

}  // namespace

std::vector<std::string> ExtractLinks(std::string_view text) {
  std::vector<std::string> links;
  std::unordered_set<std::string> seen;
  const RE2& pattern = linkPattern();
  const re2::StringPiece input(text.data(), text.size());
  re2::StringPiece match;
  for (size_t pos = 0; pos < text.size();) {
    if (!pattern.Match(input, pos, input.size(), RE2::UNANCHORED, &match, 1)) break;
    pos = static_cast<size_t>(match.data() - text.data()) + match.size();
    std::string link = trimLinkEnd(std::string_view(match.data(), match.size()));
    if (seen.contains(link) || !acceptable(link)) continue;
    seen.insert(link);
    links.push_back(std::move(link));
  }
  return links;
}

// Each pass removes at least one character or ends the loop, and the bracket counts are kept up
// to date as closing brackets come off, so the whole trim is linear in the candidate.
std::string trimLinkEnd(std::string_view candidate) {
  std::array<size_t, bracketPairs.size()> opens{}, closes{};
  for (const char c : candidate) {
    for (size_t p = 0; p < bracketPairs.size(); ++p) {
      opens[p] += c == bracketPairs[p].open;
      closes[p] += c == bracketPairs[p].close;
    }
  }
  for (bool changed = true; changed;) {
    changed = false;
    while (const size_t n = trailingPunctuation(candidate)) {
      candidate.remove_suffix(n);
      changed = true;
    }
    for (size_t p = 0; p < bracketPairs.size(); ++p) {
      if (!candidate.empty() && candidate.back() == bracketPairs[p].close && closes[p] > opens[p]) {
        candidate.remove_suffix(1);
        --closes[p];
        changed = true;
      }
    }
  }
  return std::string(candidate);
}

std::string DecodeText(std::string_view bytes) {
  if (bytes.starts_with("\xFF\xFE"sv)) return decodeUTF16(bytes.substr(2), ByteOrder::LittleEndian);
  if (bytes.starts_with("\xFE\xFF"sv)) return decodeUTF16(bytes.substr(2), ByteOrder::BigEndian);
  if (bytes.starts_with("\xEF\xBB\xBF"sv)) bytes.remove_prefix(3);
  return repairUTF8(bytes);
}

std::string decodeUTF16(std::string_view bytes, ByteOrder order) {
  const size_t count = bytes.size() / 2;
  const auto unit = [&](size_t i) -> char32_t {
    const auto a = static_cast<unsigned char>(bytes[2 * i]);
    const auto b = static_cast<unsigned char>(bytes[2 * i + 1]);
    return order == ByteOrder::LittleEndian ? (char32_t{b} << 8) | a : (char32_t{a} << 8) | b;
  };
  std::string out;
  out.reserve(count * 3 / 2);
  for (size_t i = 0; i < count; ++i) {
    const char32_t u = unit(i);
    if (isHighSurrogate(u) && i + 1 < count && isLowSurrogate(unit(i + 1))) {
      appendUTF8(out, 0x10000 + ((u - 0xD800) << 10) + (unit(i + 1) - 0xDC00));
      ++i;
    } else if (isHighSurrogate(u) || isLowSurrogate(u)) {
      appendUTF8(out, 0xFFFD);
    } else {
      appendUTF8(out, u);
    }
  }
  return out;
}

}  // namespace engine
