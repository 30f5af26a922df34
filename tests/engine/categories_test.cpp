/*
 * Checks how a file name and a MIME type together choose a download category, that the extensions
 * in the category table lead back to the category listing them, and which strings count as
 * category names. The last two tests loop over the engine's own table, so a new category or
 * extension is checked as soon as it is added there.
 */
#include "engine/categories.h"

#include <cctype>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace engine {
namespace {

TEST(NamesCategory, CategoryFor) {
  struct Case {
    std::string name, mime, want;
  };
  // A known extension beats the MIME type, as setup.exe with video/mp4 shows; the type decides
  // when the extension is missing or unknown. Types ignore case but are compared whole, so "; x=1"
  // yields other.
  const std::vector<Case> cases = {
      {"movie.MKV", "", "video"},
      {"song.mp3", "application/octet-stream", "music"},
      {"setup.exe", "video/mp4", "programs"},
      {"archive.part.r01", "", "compressed"},
      {"backup.7z.001", "", "compressed"},
      {"backup.R123", "", "compressed"},
      {"backup.r1", "", "other"},
      {"picture", "image/png", "images"},
      {"playlist", "application/vnd.apple.mpegURL", "video"},
      {"clip", "video/mp2t", "video"},
      {"track", "audio/x-unknown", "music"},
      {"paper", "APPLICATION/PDF", "documents"},
      {"paper", "application/pdf; x=1", "other"},
      {"bundle", "application/x-bzip-compressed-tar", "compressed"},
      {"bundle", "application/x-gzip", "compressed"},
      {"installer", "application/x-msdownload", "programs"},
      {"app", "application/vnd.android.package-archive", "programs"},
      {"page", "text/html", "other"},
      {"file.unknownext", "audio/ogg", "music"},
      {"noext", "", "other"},
  };
  for (const auto& c : cases) EXPECT_EQ(CategoryFor(c.name, c.mime), c.want) << c.name << " " << c.mime;
}

TEST(NamesCategory, EveryListedExtensionFindsItsCategory) {
  for (const std::string_view category : Categories) {
    for (const std::string_view ext : ExtensionsOf(category)) {
      std::string upper(ext);
      for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      // An extension listed under two categories would fail here for one of them.
      EXPECT_EQ(CategoryFor("File." + upper, "text/plain"), category) << ext;
    }
  }
  EXPECT_TRUE(ExtensionsOf("other").empty());
  EXPECT_TRUE(ExtensionsOf("movies").empty());
  EXPECT_EQ(CategoryOfExt("unknown"), "");
}

TEST(NamesCategory, ValidCategory) {
  for (const std::string_view c : Categories) EXPECT_TRUE(ValidCategory(c)) << c;
  for (const char* c : {"", "Video", "movies", "other "}) EXPECT_FALSE(ValidCategory(c)) << c;
}

}  // namespace
}  // namespace engine
