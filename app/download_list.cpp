/*
 * Loads the saved downloads through `loadJSON`, whose two callbacks share `list` and `why`: one
 * parses a candidate, the other moves a refused one aside.
 */
#include "app/download_list.h"

#include <chrono>
#include <filesystem>

#include "app/json_file.h"

namespace app {

engine::RecordList LoadDownloadList(const std::string& dataDir, std::string* notice) {
  engine::RecordList list;
  engine::Error why;
  loadJSON(
      dataDir + "/downloads.json",
      [&](const std::string& text) {
        auto r = engine::UnmarshalRecordList(text);
        if (!r.Ok()) {
          // `refused` runs right after the parse that failed, so `why` still belongs to the same
          // candidate. `list` stays untouched here, as `loadJSON` requires of its parser.
          why = r.Err;
          return false;
        }
        list = std::move(r.Value);
        return true;
      },
      [&](const std::string& path) {
        auto stamp = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
        std::string aside = path + ".damaged-" + std::to_string(stamp);
        std::error_code ec;
        std::filesystem::rename(path, aside, ec);
        *notice += path + " could not be read (" + why.Text() + "); kept it as " + aside + "\n";
      });
  return list;
}

}  // namespace app
