// Fuzz target for the two data files the program reads at start-up, downloads.json and
// settings.json, whatever a crash, a disk fault or a hand edit left in them. The first input byte
// picks the reader (even: the download list, odd: the settings), the rest is the file.
// Rules: a list that reads is written back as valid UTF-8 JSON that reads as the same records (an
// emptied list stays empty, a null one null); every record kept after cleaning names a file
// directly inside its folder, and cleaning it again changes nothing; settings that read (with
// their wrongly typed values repaired) are written back and read again strictly as the same
// settings. Any breach aborts with the input shown.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/settings.h"
#include "engine/record.h"
#include "engine/record_place.h"

namespace {

[[noreturn]] void fail(const char* function, const char* rule, std::string_view input) {
  std::fprintf(stderr, "%s broke rule \"%s\"\n  input:", function, rule);
  for (const char c : input) std::fprintf(stderr, " %02x", static_cast<unsigned char>(c));
  std::fprintf(stderr, "\n");
  std::abort();
}

void checkDownloadList(std::string_view text) {
  auto list = engine::UnmarshalRecordList(text);
  if (!list.Ok()) return;
  const std::string written = engine::MarshalRecords(list.Value);
  auto again = engine::UnmarshalRecordList(written);
  if (!again.Ok()) fail("MarshalRecords", "what was read is written as a readable list", text);
  if (again.Value != list.Value) fail("MarshalRecords", "the same records after a write and a read", text);
  if (!list.Value) return;
  for (engine::Record r : *list.Value) {
    if (!engine::CleanReadRecord(r)) continue;
    if (!engine::InsideFolder(r.Dir, r.Filename)) fail("CleanReadRecord", "a kept record's file is inside its folder", text);
    engine::Record twice = r;
    std::string change;
    if (!engine::CleanReadRecord(twice, &change) || twice != r || !change.empty()) fail("CleanReadRecord", "cleaning is stable", text);
  }
}

void checkSettings(std::string_view text) {
  app::Settings s = app::defaultSettings();
  // No protected password can be opened without a key: such a value reads as empty.
  if (!app::parseSettingsFile(std::string(text), "/nonexistent/fenwix-fuzz-key", s)) return;
  const nlohmann::ordered_json once = app::settingsToJSON(s);
  const base::Result<app::Settings> back = app::settingsFromJSON(nlohmann::json::parse(once.dump()), app::defaultSettings());
  if (!back.Ok()) fail("settingsFromJSON", "written settings read back", text);
  if (app::settingsToJSON(back.Value) != once) fail("settingsToJSON", "the same settings after a write and a read", text);
}

}  // namespace

std::vector<std::string> fuzzSeeds() {
  return {
      "0" + engine::MarshalRecords(std::vector<engine::Record>{}),
      std::string("0") + R"({"downloads": [{"id": "a", "url": "https://e.com/f.zip", "status": "paused", "size": 1048576,
        "segments": [{"start": 0, "end": 524287, "written": 100}, {"start": 524288, "end": null, "written": 0}],
        "hls": {"done": 1, "bytes": 10, "total": 4}, "cookieJar": [{"name": "s", "value": "1", "domain": "e.com"}],
        "etag": "\"v1\"", "rangesIgnored": true, "checksum": "md5=00112233445566778899aabbccddeeff",
        "duration": 1e308, "elapsed": -5, "connections": 1e3}]})",
      std::string("0") + R"({"downloads": null})",
      std::string("0") + R"({"downloads": [{"id": 7, "segments": [1, 2], "headers": "x", "size": 9.5}, {}]})",
      std::string("0") + R"({"downloads": [5, {"id": "a", "dir": "/d/./x/../", "filename": "../../x/decoy.txt",
        "status": "paused", "segments": [{"start": 0, "end": 9, "written": 3}]}, "b", {"dir": "rel", "filename": "."}]})",
      std::string("1") + R"({"language": "en", "connections": 64, "maxConcurrent": -3, "proxy": {"mode": "manual",
        "type": "socks5", "host": "127.0.0.1", "port": 99999, "password": "enc:v1:AAAA"}, "scheduler": {"enabled": true,
        "days": [0, 9, "x"], "start": "25:99"}, "folders": {"video": "relative/path"}, "speedLimit": -1})",
      std::string("1") + R"({"theme": null, "browser": {"captureExts": ["zip", 5, ""]}, "bounds": {"w": 1e9}})",
  };
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] % 2 == 0) {
    checkDownloadList(text);
  } else {
    checkSettings(text);
  }
  return 0;
}
