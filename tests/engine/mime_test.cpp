#include "engine/mime.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace engine {
namespace {

TEST(NamesMime, ExtFromMime) {
  struct Case {
    std::string mime, want;
  };
  const std::vector<Case> cases = {
      {"application/pdf", "pdf"},
      {"Video/MP4; codecs=\"avc1\"", "mp4"},
      {"  audio/webm ", "weba"},
      {"application/vnd.android.package-archive", "apk"},
      {"image/jpeg", "jpg"},
      {"text/html; charset=utf-8", ""},
      {"application/octet-stream", ""},
      {"", ""},
      {";", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ExtFromMime(c.mime), c.want) << c.mime;
}

}  // namespace
}  // namespace engine
