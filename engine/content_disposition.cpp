/*
 * Splits a Content-Disposition header into a type and its parameters, and separately decodes
 * encoded words in a value. The parser and its helpers share one index into the header, and each
 * helper moves it past what it has read. The parser does not decode values itself: a caller passes
 * a parameter's value to DecodeEncodedWords when it wants that. Decoding first turns the Q or B
 * text into raw bytes, then has ToUTF8 convert them from the named charset.
 */
#include "engine/content_disposition.h"

#include <openssl/evp.h>

#include "base/text.h"
#include "engine/charset.h"
#include "engine/headers.h"

namespace engine {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

void skipSpace(std::string_view s, size_t& i) {
  while (i < s.size() && isSpace(s[i])) ++i;
}

// A quoted string starting at s[i] == '"'; leaves i after the closing quote (or at the end).
std::string readQuoted(std::string_view s, size_t& i) {
  std::string out;
  for (++i; i < s.size(); ++i) {
    // The character after a backslash is taken as it is, so an escaped quote does not end the
    // string. A backslash that ends the header has nothing to escape and is kept.
    if (s[i] == '\\' && i + 1 < s.size()) {
      out += s[++i];
    } else if (s[i] == '"') {
      ++i;
      return out;
    } else {
      out += s[i];
    }
  }
  return out;  // unterminated: the rest of the header
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "Q" encoding: "_" is a space, "=XX" a byte.
std::optional<std::string> decodeQ(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '_') {
      out += ' ';
    } else if (s[i] == '=') {
      // Two digits must follow the "=". In "=C3" they are 12 and 3, giving byte 12 * 16 + 3 = 195;
      // "=C" is refused.
      if (i + 2 >= s.size()) return std::nullopt;
      const int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::optional<std::string> decodeB(std::string_view s) {
  // Base64 turns 4 characters into 3 bytes, so text whose padding was left off is refused here.
  if (s.size() % 4 != 0) return std::nullopt;
  std::string out(s.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()), reinterpret_cast<const unsigned char*>(s.data()),
                                static_cast<int>(s.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock counts padding as zero bytes, which must be cut off again. "YQ==" gives n = 3
  // and pad = 2, leaving the single byte "a".
  size_t pad = 0;
  for (size_t k = s.size(); k > 0 && s[k - 1] == '='; --k) ++pad;
  out.resize(static_cast<size_t>(n) - std::min<size_t>(pad, 2));
  return out;
}

// One encoded word "=?charset?E?text?=" starting at s[i]; on success leaves i after it.
std::optional<std::string> readEncodedWord(std::string_view s, size_t& i) {
  if (s.substr(i, 2) != "=?") return std::nullopt;
  const size_t q1 = s.find('?', i + 2);
  if (q1 == std::string_view::npos || q1 + 2 >= s.size() || s[q1 + 2] != '?') return std::nullopt;
  // The search starts after the "?" that precedes the text, so that this "?" and a leading "=" are
  // not taken for the end. In "=?utf-8?Q?=C3=A9?=" q1 is 7, the text starts at 10 and the end is
  // found at 16, not 9.
  const size_t end = s.find("?=", q1 + 3);
  if (end == std::string_view::npos) return std::nullopt;
  std::string_view charset = s.substr(i + 2, q1 - i - 2);
  // ToUTF8 refuses a name containing "*", so "utf-8*en" has to become "utf-8" first.
  if (size_t star = charset.find('*'); star != std::string_view::npos) charset = charset.substr(0, star);  // RFC 2231 language
  const char enc = s[q1 + 1];
  const std::string_view text = s.substr(q1 + 3, end - q1 - 3);
  // Stays empty for an encoding letter other than Q or B, which makes the word fail below.
  std::optional<std::string> bytes;
  if (enc == 'Q' || enc == 'q') bytes = decodeQ(text);
  if (enc == 'B' || enc == 'b') bytes = decodeB(text);
  if (!bytes) return std::nullopt;
  auto utf8 = ToUTF8(*bytes, charset);
  if (!utf8) return std::nullopt;
  i = end + 2;
  return utf8;
}

}  // namespace

// The result points into Params, so it is valid only while that vector lives unchanged.
const DispositionParam* ContentDisposition::Find(std::string_view name) const {
  for (const DispositionParam& p : Params) {
    if (p.Name == name) return &p;
  }
  return nullptr;
}

ContentDisposition ParseContentDisposition(std::string_view s) {
  ContentDisposition out;
  size_t i = 0;
  skipSpace(s, i);
  // The type: a token before the first ";", unless that part is already a parameter.
  const size_t semi = s.find(';', i);
  std::string_view first = base::TrimSpace(s.substr(i, semi == std::string_view::npos ? std::string_view::npos : semi - i));
  // When the part is a parameter, i stays where it is and the loop reads it again from its start.
  // That also makes a ";" inside quotes harmless here, as in filename="a;b".
  if (first.find('=') == std::string_view::npos) {
    out.Type = base::ToLower(first);
    i = semi == std::string_view::npos ? s.size() : semi + 1;
  }
  while (i < s.size()) {
    skipSpace(s, i);
    if (i < s.size() && s[i] == ';') {
      ++i;
      continue;
    }
    const size_t nameStart = i;
    while (i < s.size() && s[i] != '=' && s[i] != ';') ++i;
    std::string_view name = base::TrimSpace(s.substr(nameStart, i - nameStart));
    if (i >= s.size() || s[i] == ';' || name.empty() || name.find_first_of(" \t\"") != std::string_view::npos) {
      // Not a parameter: skip to the next ";" outside a quoted string.
      while (i < s.size() && s[i] != ';') {
        // The quoted string is consumed whole, so in bad name="a;filename=x" the inner ";" does
        // not start a new parameter.
        if (s[i] == '"') {
          readQuoted(s, i);
        } else {
          ++i;
        }
      }
      continue;
    }
    ++i;  // '='
    skipSpace(s, i);
    DispositionParam p;
    p.Name = base::ToLower(name);
    if (i < s.size() && s[i] == '"') {
      p.Value = readQuoted(s, i);
      p.Quoted = true;
      while (i < s.size() && s[i] != ';') ++i;  // anything after the closing quote is dropped
    } else {
      // An empty value is kept: "filename=" yields a parameter whose Value is "".
      const size_t valueStart = i;
      while (i < s.size() && s[i] != ';') ++i;
      p.Value = std::string(base::TrimSpace(s.substr(valueStart, i - valueStart)));
    }
    out.Params.push_back(std::move(p));
  }
  return out;
}

std::optional<std::string> DecodeEncodedWords(std::string_view s) {
  if (s.find("=?") == std::string_view::npos) return std::nullopt;
  std::string out;
  bool decodedAny = false;
  bool lastWasWord = false;
  size_t i = 0;
  while (i < s.size()) {
    if (s.substr(i, 2) == "=?") {
      size_t at = i;
      if (auto word = readEncodedWord(s, at)) {
        // White space between two encoded words belongs to neither.
        if (lastWasWord) {
          while (!out.empty() && isSpace(out.back())) out.pop_back();
        }
        out += *word;
        i = at;
        decodedAny = lastWasWord = true;
        continue;
      }
      // One undecodable word rejects the whole value, so the caller never gets a half-decoded
      // name.
      return std::nullopt;
    }
    // White space leaves the flag set, so a following encoded word can still remove it. Any other
    // character clears it, and the spaces around plain text survive.
    if (!isSpace(s[i])) lastWasWord = false;
    out += s[i++];
  }
  if (!decodedAny) return std::nullopt;
  return out;
}

}  // namespace engine
