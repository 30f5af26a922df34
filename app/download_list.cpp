#include "app/download_list.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace app {

namespace fs = std::filesystem;

namespace {

bool readWhole(const std::string& path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  *out = std::move(s).str();
  return true;
}

bool blank(const std::string& s) { return s.find_first_not_of(" \t\r\n") == std::string::npos; }

}  // namespace

std::vector<engine::Record> LoadDownloadList(const std::string& dataDir, std::string* notice) {
  std::string main = dataDir + "/downloads.json";
  for (const std::string& path : {main, main + ".bak"}) {
    std::string text;
    if (!readWhole(path, &text) || blank(text)) continue;
    auto r = engine::UnmarshalRecords(text);
    if (r.Ok()) return std::move(r.Value);
    auto stamp =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    std::string aside = path + ".damaged-" + std::to_string(stamp);
    std::error_code ec;
    fs::rename(path, aside, ec);
    *notice += path + " could not be read (" + r.Err.Text() + "); kept it as " + aside + "\n";
  }
  return {};
}

}  // namespace app
