/*
 * Checks the lookups and number formatting of the native side against the texts the pages use,
 * read from the i18n.js source itself. loadI18n fills one table that the tr functions share, so a
 * load must come before the lookups it serves. The fixture loads the real texts before each of its
 * tests, while the last test loads small sources of its own and so replaces them.
 */
#include "app/i18n.h"

#include <gtest/gtest.h>

#include <fstream>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace app {
namespace {

using nlohmann::json;

// A file that can't be opened gives an empty string, not an error; json::parse then throws on it.
std::string readSource(const std::string& rel) {
  std::ifstream in(std::string(FENWIX_SOURCE_DIR) + "/" + rel, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class I18n : public ::testing::Test {
 protected:
  void SetUp() override { loadI18n(readSource("embedded/shared/i18n.js")); }
};

// The table the page-side test runs too (tests/pages/i18n_cases.json).
TEST_F(I18n, SharedTableOfFormattingAndLookups) {
  json cases = json::parse(readSource("tests/pages/i18n_cases.json"));
  ASSERT_FALSE(cases.empty());
  for (const json& c : cases) {
    std::string lang = c["lang"];
    std::string fn = c["fn"];
    // A case carries "native" where this side's answer differs from the page's, and it wins over
    // "want".
    std::string want = c.contains("native") ? c["native"] : c["want"];
    std::string got;
    if (fn == "digits") got = tr::digits(lang, c["arg"].get<std::string>());
    if (fn == "version") got = tr::version(lang, c["arg"].get<std::string>());
    if (fn == "size") got = tr::size(lang, c["arg"].get<int64_t>());
    if (fn == "speed") got = tr::speed(lang, c["arg"].get<int64_t>());
    if (fn == "t") {
      std::vector<tr::Arg> args;
      json vars = c.value("vars", json::object());
      for (auto& [name, value] : vars.items()) {
        args.emplace_back(name);
        if (value.is_number_integer()) args.emplace_back(value.get<int64_t>());
        else args.emplace_back(value.get<std::string>());
      }
      // The pairs travel as an initializer list; build one of at most two pairs.
      std::string key = c["key"];
      // An initializer list has its length fixed at compile time, so each number of pairs needs a
      // call of its own.
      if (args.empty()) got = tr::T(lang, key);
      else if (args.size() == 2) got = tr::T(lang, key, {args[0], args[1]});
      else got = tr::T(lang, key, {args[0], args[1], args[2], args[3]});
    }
    EXPECT_EQ(got, want) << c.dump();
  }
}

// A name with no value leaves its placeholder standing, and the first of two equal names wins.
// Numbers take Persian digits, but text such as "a1.zip" keeps its own.
TEST_F(I18n, PlaceholderPairs) {
  EXPECT_EQ(tr::T("en", "tray.replaced", {"v"}), "The previous Fenwix was closed; version {v} took its place.");
  EXPECT_EQ(tr::T("fa", "sub.conns", {"n", 8, "n", 9}), "۸ اتصال");
  EXPECT_EQ(tr::T("fa", "toast.added", {"name", "a1.zip"}), "«a1.zip» اضافه شد");
}

TEST_F(I18n, NativeKeysHaveTextsInBothLanguages) {
  for (const char* key : {"tray.show", "tray.add", "tray.startQueue", "tray.stopQueue", "tray.limiter", "tray.exit",
                          "tray.stillRunning", "tray.idle", "tray.active", "tray.updated", "tray.replaced",
                          "dlg.chooseFolder", "dlg.chooseTextFile", "dlg.textFiles", "dlg.allFiles", "u.B", "u.KB",
                          "u.MB", "u.GB", "u.TB", "u.s", "u.m", "u.h", "u.d"}) {
    // A key without a text comes back as itself, so any other result means a text was found.
    EXPECT_NE(tr::T("fa", key), key);
    EXPECT_NE(tr::T("en", key), key);
  }
  EXPECT_EQ(tr::T("en", "tray.show"), "Show Fenwix");
  EXPECT_EQ(tr::T("fa", "u.h"), "ساعت");
  EXPECT_EQ(tr::T("fa", "u.MB"), "MB");
}

TEST(I18nLoad, MarkersEscapesAndDuplicates) {
  loadI18n(R"(// header
const fa = {
  'a.x': 'فارسی', 'a.q': 'it\'s',
  // a comment between entries
  'a.x': 'دوم',
};
const en = { 'a.x': 'English', 'a.only': 'only in English', };
const DICTS = { fa, en };)");
  EXPECT_EQ(tr::T("fa", "a.x"), "دوم");
  EXPECT_EQ(tr::T("fa", "a.q"), "it's");
  // Persian falls back to English; the next line shows that English does not fall back to Persian.
  EXPECT_EQ(tr::T("fa", "a.only"), "only in English");
  EXPECT_EQ(tr::T("en", "a.q"), "a.q");

  loadI18n("const fa = { 'a.x': 'x', };\nconst en = { 'a.x': 'y', };");  // no "const DICTS"
  // The failed load also dropped the texts of the first one.
  EXPECT_EQ(tr::T("fa", "a.x"), "a.x");
  EXPECT_EQ(tr::size("en", 1536), "1.50 u.KB");
  EXPECT_EQ(tr::speed("fa", 0), "۰");
}

}  // namespace
}  // namespace app
