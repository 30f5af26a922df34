/*
 * Loads two dictionaries by cutting a script's text at its markers and collecting the quoted pairs
 * between them. T finds a key's text and fills its placeholders; size and speed build on T and
 * digits, so numbers and unit names follow the same language. The dictionaries have no lock, so
 * loadI18n must finish before any lookup on another thread.
 */
#include "app/i18n.h"

#include <re2/re2.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <unordered_map>
#include <utility>

namespace app {

namespace {

using Dict = std::unordered_map<std::string, std::string>;
std::map<std::string, Dict, std::less<>> dicts;  // "fa", "en"; written only by loadI18n

Dict parseSection(std::string_view section) {
  // A backslash takes the next character with it, so an escaped quote does not end the value. Only
  // single-quoted keys and values match.
  static const RE2 entry(R"('([a-zA-Z0-9_.]+)':\s*'((?:[^'\\]|\\.)*)')");
  Dict d;
  re2::StringPiece input(section.data(), section.size());
  std::string key, text;
  while (RE2::FindAndConsume(&input, entry, &key, &text)) {
    std::string unescaped;
    for (size_t i = 0; i < text.size(); i++) {
      // Only an escaped single quote is undone; other escapes stay as written, backslash included.
      if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\'') {
        unescaped += '\'';
        i++;
      } else {
        unescaped += text[i];
      }
    }
    d[key] = std::move(unescaped);  // a later entry replaces an earlier one
  }
  return d;
}

// The pointer leads into `dicts` and is good only until loadI18n clears them.
const std::string* lookup(std::string_view lang, std::string_view key) {
  auto d = dicts.find(lang);
  if (d == dicts.end()) return nullptr;
  auto it = d->second.find(std::string(key));
  return it == d->second.end() ? nullptr : &it->second;
}

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
  // The search resumes after the inserted text, so a value that contains its own placeholder
  // cannot loop forever.
  for (size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size())) {
    text.replace(pos, from.size(), to);
  }
}

}  // namespace

void loadI18n(std::string_view text) {
  // Clearing comes before the marker check, so a text without markers also drops what was loaded
  // earlier.
  dicts.clear();
  size_t fa = text.find("const fa = {");
  size_t en = text.find("const en = {");
  size_t end = text.find("const DICTS");
  // The order matters as well as the presence: the section lengths below are unsigned differences
  // and would wrap if a marker came early.
  if (fa == std::string_view::npos || en == std::string_view::npos || end == std::string_view::npos || fa > en ||
      en > end) {
    return;
  }
  dicts["fa"] = parseSection(text.substr(fa, en - fa));
  dicts["en"] = parseSection(text.substr(en, end - en));
}

namespace tr {

bool isFa(std::string_view lang) { return lang != "en"; }

std::string T(std::string_view lang, std::string_view key, std::initializer_list<Arg> pairs) {
  const std::string* found = lookup(isFa(lang) ? "fa" : "en", key);
  if (!found) found = lookup("en", key);
  std::string text = found ? *found : std::string(key);
  const Arg* it = pairs.begin();
  for (size_t i = 0; i + 1 < pairs.size(); i += 2) {
    const Arg& name = it[i];
    const Arg& value = it[i + 1];
    replaceAll(text, "{" + name.Text + "}", value.Integer ? digits(lang, value.Text) : value.Text);
  }
  return text;
}

std::string digits(std::string_view lang, std::string_view text) {
  if (!isFa(lang)) return std::string(text);
  static const char* const persian[] = {"۰", "۱", "۲", "۳", "۴", "۵", "۶", "۷", "۸", "۹"};
  std::string out;
  // Going byte by byte is fine for UTF-8, since the bytes of a multi-byte character are never
  // ASCII digits or dots.
  for (char c : text) {
    if (c >= '0' && c <= '9') out += persian[c - '0'];
    else if (c == '.') out += "\u066B";
    else out += c;
  }
  return out;
}

std::string version(std::string_view lang, std::string_view text) {
  if (!isFa(lang)) return std::string(text);
  static const char* const persian[] = {"۰", "۱", "۲", "۳", "۴", "۵", "۶", "۷", "۸", "۹"};
  std::string out = "\u2066";
  for (char c : text) {
    if (c >= '0' && c <= '9') out += persian[c - '0'];
    else out += c;
  }
  return out + "\u2069";
}

std::string size(std::string_view lang, int64_t bytes) {
  static const char* const units[] = {"B", "KB", "MB", "GB", "TB"};
  double v = static_cast<double>(bytes);
  int unit = 0;
  while (v >= 1024 && unit < 4) {
    v /= 1024;
    unit++;
  }
  // 1536 bytes become 1.5 KB, below 10, so two decimals give "1.50"; 150 MB gets none.
  int decimals = unit == 0 ? 0 : v >= 100 ? 0 : v >= 10 ? 1 : 2;
  double scale = std::pow(10.0, decimals);
  // Rounding first settles exact halves: 10496 bytes are 10.25 KB, which becomes 10.3, where
  // printf alone would normally round to the even 10.2.
  double rounded = std::round(v * scale) / scale;  // std::round takes halves away from zero
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, rounded);
  return digits(lang, buf) + " " + T(lang, std::string("u.") + units[unit]);
}

std::string speed(std::string_view lang, int64_t bytesPerSecond) {
  if (bytesPerSecond > 0) return size(lang, bytesPerSecond) + "/s";
  return digits(lang, "0");
}

}  // namespace tr
}  // namespace app
