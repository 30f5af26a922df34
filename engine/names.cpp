#include "engine/names.h"

#include <locale.h>
#include <sys/stat.h>
#include <wctype.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <vector>

#include <re2/re2.h>

#include "base/text.h"
#include "engine/charset.h"
#include "engine/content_disposition.h"
#include "engine/mime.h"
#include "engine/url.h"
#include "engine/utf8.h"

namespace engine {

namespace {

// Limits of a sanitised name. 200 code points keep names readable; 220 bytes leave room for a
// " (n)" suffix of up to 16 bytes and ".fenwix" under the 255-byte element limit of ext4, NTFS
// (in UTF-16 units, never more than bytes) and exFAT.
constexpr size_t maxNameCodePoints = 200;
constexpr size_t maxNameBytes = 220;
constexpr size_t maxKeptExtCodePoints = 16;
constexpr int maxNumberedTries = 10000;
constexpr std::string_view tempSuffix = ".fenwix";

// ---- UTF-8 ----

bool validUTF8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const size_t n = utf8SequenceLength(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// Number of code points of valid UTF-8 text.
size_t codePoints(std::string_view s) {
  size_t count = 0;
  for (size_t i = 0; i < s.size(); i += utf8SequenceLength(s, i)) ++count;
  return count;
}

// Byte length of the longest prefix of valid UTF-8 text with at most `maxCP` code points and at
// most `maxBytes` bytes; always ends on a character boundary.
size_t prefixLength(std::string_view s, size_t maxCP, size_t maxBytes) {
  size_t i = 0;
  for (size_t count = 0; i < s.size() && count < maxCP; ++count) {
    const size_t n = utf8SequenceLength(s, i);
    if (i + n > maxBytes) break;
    i += n;
  }
  return i;
}

// Lower case of every character, for keys only. Uses the C library's Unicode case tables; other
// bytes are copied unchanged.
std::string lowerText(std::string_view s) {
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const size_t n = utf8SequenceLength(s, i);
    if (n == 0) {
      out += s[i++];
      continue;
    }
    char32_t cp = utf8DecodeAt(s, i, n);
    if (cp < 0x80) {
      if (cp >= 'A' && cp <= 'Z') cp += 'a' - 'A';
    } else if (utf8 != locale_t{}) {
      cp = static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), utf8));
    }
    appendUTF8(out, cp);
    i += n;
  }
  return out;
}

// ---- small text helpers ----

std::string_view trimChar(std::string_view s, char c) {
  while (!s.empty() && s.front() == c) s.remove_prefix(1);
  while (!s.empty() && s.back() == c) s.remove_suffix(1);
  return s;
}

void stripTrailingDotsAndSpaces(std::string& s) {
  while (!s.empty() && (s.back() == '.' || s.back() == ' ')) s.pop_back();
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decodes `s`; with `plusIsSpace` a "+" becomes a space (query components).
// nullopt when a "%" is not followed by two hex digits.
std::optional<std::string> percentDecode(std::string_view s, bool plusIsSpace) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      if (i + 2 >= s.size()) return std::nullopt;
      const int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else if (plusIsSpace && s[i] == '+') {
      out += ' ';
    } else {
      out += s[i];
    }
  }
  return out;
}

re2::StringPiece piece(std::string_view s) { return {s.data(), s.size()}; }

// A name found in a header or link, made safe: "" stays "", anything else is sanitised.
std::string cleanFound(std::string_view raw) { return raw.empty() ? std::string() : Sanitize(raw); }

// ---- Content-Disposition ----

// The extended form charset'language'encoded-text; none when the value has not that shape or its
// charset is unknown to the system (then the plain parameter is used instead).
std::optional<std::string> decodeExtended(std::string_view value) {
  const size_t q1 = value.find('\'');
  const size_t q2 = q1 == std::string_view::npos ? q1 : value.find('\'', q1 + 1);
  if (q2 == std::string_view::npos) return std::nullopt;
  const std::string cs = base::ToLower(base::TrimSpace(value.substr(0, q1)));
  const std::string_view encoded = trimChar(base::TrimSpace(value.substr(q2 + 1)), '"');
  if (encoded.empty()) return std::nullopt;
  if (cs.empty() || cs == "utf-8" || cs == "utf8") return safeDecode(encoded);
  const auto bytes = percentDecode(encoded, false);
  if (!bytes) return std::string(encoded);
  return ToUTF8(*bytes, cs);
}

std::string rawFromContentDisposition(std::string_view value) {
  const ContentDisposition cd = ParseContentDisposition(value);
  // The extended form wins wherever it stands.
  if (const DispositionParam* ext = cd.Find("filename*")) {
    if (auto name = decodeExtended(ext->Value)) return *name;
  }
  const DispositionParam* plain = cd.Find("filename");
  if (!plain) return "";
  std::string text = plain->Quoted ? plain->Value : safeDecode(plain->Value);
  if (auto words = DecodeEncodedWords(text)) text = std::move(*words);
  return headerText(text);
}

// ---- URL ----

// The last piece (after "/" or "\") of the first query value that looks like a file name.
std::string nameFromQuery(std::string_view query) {
  static const RE2 fileLike(R"((?i)^[^?#&=]{1,180}\.[a-z0-9]{1,8}$)");
  while (!query.empty()) {
    const size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    const size_t eq = pair.find('=');
    if (eq == std::string_view::npos) continue;
    const auto value = percentDecode(pair.substr(eq + 1), true);
    if (!value) continue;
    const std::string text = headerText(*value);
    const size_t sep = text.find_last_of("/\\");
    const std::string last = sep == std::string::npos ? text : text.substr(sep + 1);
    if (RE2::PartialMatch(last, fileLike)) return last;
  }
  return "";
}

std::string rawFromURL(const URL& u) {
  static const RE2 hasExt(R"((?i)\.[a-z0-9]{1,8}$)");
  if (u.Host().empty()) return "";
  std::string_view path = u.Path();
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  const size_t slash = path.rfind('/');
  std::string name = headerText(safeDecode(slash == std::string_view::npos ? path : path.substr(slash + 1)));
  if (!RE2::PartialMatch(name, hasExt)) {
    std::string fromQuery = nameFromQuery(u.Query());
    if (!fromQuery.empty()) name = std::move(fromQuery);
  }
  return name.empty() ? u.Host() : name;
}

// The parsed link, or the empty link (no host: no name) when the text does not parse.
URL linkOf(std::string_view url) {
  std::optional<URL> u = URL::Parse(url);
  return u ? std::move(*u) : URL();
}

// ---- files ----

std::string joinPath(std::string_view dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  if (name.empty()) return std::string(dir);
  std::string out(dir);
  if (out.back() != '/') out += '/';
  out += name;
  return out;
}

bool entryExists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

bool claimed(std::string_view dir, std::string_view candidate, const PathKeys& reserved) {
  if (reserved.empty()) return false;
  for (const std::string& key : BlockingKeys(dir, candidate)) {
    if (reserved.contains(key)) return true;
  }
  return false;
}

bool nameTaken(std::string_view dir, const std::string& candidate, const PathKeys& reserved) {
  if (claimed(dir, candidate, reserved)) return true;
  const std::string path = joinPath(dir, candidate);
  return entryExists(path) || entryExists(path + std::string(tempSuffix));
}

int64_t nowMillis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

std::string ExtOf(std::string_view name) {
  static const RE2 re(R"((?i)\.([a-z0-9]{1,12})$)");
  std::string ext;
  if (!RE2::PartialMatch(piece(name), re, &ext)) return "";
  return base::ToLower(ext);
}

std::string ExtName(std::string_view path) {
  const size_t sep = path.find_last_of("/\\");
  const std::string_view element = sep == std::string_view::npos ? path : path.substr(sep + 1);
  const size_t dot = element.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return "";
  return std::string(element.substr(dot));
}

std::string latin1(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char c : bytes) appendUTF8(out, static_cast<unsigned char>(c));
  return out;
}

std::string headerText(std::string_view s) { return validUTF8(s) ? std::string(s) : latin1(s); }

std::string safeDecode(std::string_view s) {
  auto decoded = percentDecode(s, false);
  if (!decoded || !validUTF8(*decoded)) return std::string(s);
  return std::move(*decoded);
}

std::string Sanitize(std::string_view name) {
  // Direction overrides and isolates can make "exe.mp4" look like "mp4.exe".
  static const RE2 bidi(R"([\x{202A}-\x{202E}\x{2066}-\x{2069}]+)");
  // Characters Windows refuses in names, path separators and every control character (C0, DEL, C1).
  static const RE2 illegal(R"([\x00-\x1f\x{7f}-\x{9f}<>:"/\\|?*]+)");
  static const RE2 spaces(R"([\t\n\v\f\r ]+)");
  // DOS device names, also with superscript digits and with spaces before an extension, which
  // Windows resolves to the same devices.
  static const RE2 device(
      R"((?is)^(con|prn|aux|nul|com[0-9\x{b9}\x{b2}\x{b3}]|lpt[0-9\x{b9}\x{b2}\x{b3}]) *(\..*)?$)");

  std::string s = headerText(name);
  RE2::GlobalReplace(&s, bidi, "");
  RE2::GlobalReplace(&s, illegal, "_");
  RE2::GlobalReplace(&s, spaces, " ");
  s = std::string(base::TrimSpace(s));
  stripTrailingDotsAndSpaces(s);
  if (s.empty() || s == "_") return "download";
  if (RE2::FullMatch(s, device)) s.insert(0, "_");
  if (codePoints(s) > maxNameCodePoints || s.size() > maxNameBytes) {
    std::string ext = ExtName(s);
    ext.resize(prefixLength(ext, maxKeptExtCodePoints, ext.size()));
    const size_t keep = prefixLength(s, maxNameCodePoints - codePoints(ext), maxNameBytes - ext.size());
    s = s.substr(0, keep) + ext;
    // The cut may end the name in a dot or space, which Windows drops.
    stripTrailingDotsAndSpaces(s);
    if (s.empty()) return "download";
  }
  return s;
}

std::string FromContentDisposition(std::string_view value) {
  if (value.empty()) return "";
  return cleanFound(rawFromContentDisposition(value));
}

std::string FromURL(const URL& url) { return cleanFound(rawFromURL(url)); }
std::string FromURL(std::string_view url) { return FromURL(linkOf(url)); }

std::string DecideFilename(std::string_view contentDisposition, std::string_view url,
                           std::string_view finalURL, std::string_view mime) {
  return DecideFilename(contentDisposition, linkOf(url), linkOf(finalURL), mime);
}

std::string DecideFilename(std::string_view contentDisposition, const URL& url, const URL& finalURL,
                           std::string_view mime) {
  std::string name = FromContentDisposition(contentDisposition);
  if (name.empty()) {
    std::string f = FromURL(finalURL);
    std::string u = FromURL(url);
    const bool takeAdded = f.empty() || (ExtOf(f).empty() && !ExtOf(u).empty());
    name = takeAdded ? std::move(u) : std::move(f);
  }
  name = Sanitize(name);
  if (ExtOf(name).empty()) {
    const std::string ext = ExtFromMime(mime);
    if (!ext.empty() && !base::ToLower(mime).starts_with("text/html")) {
      // Sanitised again so the added extension survives the length limit.
      name = Sanitize(name + "." + ext);
    }
  }
  return name;
}

std::string siteOf(std::string_view url) {
  const auto u = ParseURL(url);
  if (!u || (u->Scheme != "http" && u->Scheme != "https") || u->Hostname.empty()) return "";
  std::string site = u->Scheme + "://";
  const bool ipv6 = u->Hostname.find(':') != std::string::npos;
  site += ipv6 ? "[" + u->Hostname + "]" : u->Hostname;
  if (!u->Port.empty()) site += ":" + u->Port;
  site += "/";
  return site;
}

std::string PathKey(std::string_view dir, std::string_view name) {
  std::string clean = std::filesystem::path(joinPath(dir, name)).lexically_normal().generic_string();
  while (clean.size() > 1 && clean.back() == '/') clean.pop_back();
  return lowerText(clean);
}

std::vector<std::string> BlockingKeys(std::string_view dir, std::string_view name) {
  std::string key = PathKey(dir, name);
  std::vector<std::string> keys{key + std::string(tempSuffix)};
  if (key.ends_with(tempSuffix)) keys.push_back(key.substr(0, key.size() - tempSuffix.size()));
  keys.insert(keys.begin(), std::move(key));
  return keys;
}

bool Reserve(PathKeys& keys, DownloadStatus status, std::string_view dir, std::string_view name) {
  if (status == StatusCompleted || dir.empty() || name.empty()) return false;
  keys.insert(PathKey(dir, name));
  return true;
}

std::string UniqueName(std::string_view dir, std::string_view name, const PathKeys& reserved) {
  static const RE2 numbered(R"( \(\d+\)$)");
  std::string candidate(name);
  if (!nameTaken(dir, candidate, reserved)) return candidate;

  const std::string ext = ExtName(name);
  std::string stem(name.substr(0, name.size() - ext.size()));
  RE2::Replace(&stem, numbered, "");
  auto numberedName = [&](int64_t n) { return stem + " (" + std::to_string(n) + ")" + ext; };
  for (int n = 1; n < maxNumberedTries; ++n) {
    candidate = numberedName(n);
    if (!nameTaken(dir, candidate, reserved)) return candidate;
  }
  return numberedName(nowMillis());
}

std::string_view OnDuplicateText(OnDuplicate action) {
  return action == OnDuplicate::Overwrite ? "overwrite" : "rename";
}

OnDuplicate OnDuplicateFromText(std::string_view text) {
  return text == "overwrite" ? OnDuplicate::Overwrite : OnDuplicate::Rename;
}

std::string TargetName(std::string_view dir, std::string_view name, const PathKeys& reserved, OnDuplicate action) {
  if (action == OnDuplicate::Overwrite && !claimed(dir, name, reserved)) return std::string(name);
  return UniqueName(dir, name, reserved);
}

}  // namespace engine
