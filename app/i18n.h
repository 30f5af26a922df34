// Native texts from the dictionary file (embedded/shared/i18n.js): the same Persian and English
// dictionaries the pages use, read once from the file's text.
//
// A language code is "fa" or "en"; every code but "en" is Persian. Lookups fall back to English,
// then to the key itself, so a missing dictionary shows keys rather than failing.
//
// Threads: `loadI18n` runs once at start-up before other threads start; everything else only
// reads the dictionaries and may run on any thread.
#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace app {

// Fills the dictionaries from the dictionary file's text, replacing what was loaded before.
// Without the three markers nothing is loaded.
void loadI18n(std::string_view text);

namespace tr {

// One placeholder name or value: text as it is, or an integer (written with the language's
// digits).
struct Arg {
  Arg(const char* s) : Text(s), Integer(false) {}  // NOLINT: implicit by design
  Arg(std::string s) : Text(std::move(s)), Integer(false) {}  // NOLINT
  Arg(std::string_view s) : Text(s), Integer(false) {}  // NOLINT
  template <std::integral I>
  Arg(I n) : Text(std::to_string(n)), Integer(true) {}  // NOLINT
  std::string Text;
  bool Integer;
};

bool isFa(std::string_view lang);
// The text of `key` with each "{name}" replaced, pairs given as name, value, name, value…; a
// trailing unpaired name is ignored.
std::string T(std::string_view lang, std::string_view key, std::initializer_list<Arg> pairs = {});
// ASCII digits as Persian digits and "." as the Arabic decimal separator; English unchanged.
std::string digits(std::string_view lang, std::string_view text);
// A version ("2.0.40") in the language's digits, its dots kept (they separate parts, they are not
// decimal points), as a left-to-right isolate so that it keeps its order inside Persian text.
std::string version(std::string_view lang, std::string_view text);
// "1.50 KB": units B to TB, 0 decimals for bytes and from 100 up, 1 from 10, else 2.
std::string size(std::string_view lang, int64_t bytes);
// size + "/s" above 0, else the digit 0.
std::string speed(std::string_view lang, int64_t bytesPerSecond);

}  // namespace tr
}  // namespace app
