#include "cli/state_file.h"

#include "app/json_file.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace cli {

namespace fs = std::filesystem;

std::string DefaultDataDir() {
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state && *state == '/') return std::string(state) + "/fenwix-get";
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : ".") + "/.local/state/fenwix-get";
}

namespace {

bool readWhole(const std::string& path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  *out = s.str();
  return true;
}

bool blank(const std::string& s) { return s.find_first_not_of(" \t\r\n") == std::string::npos; }

}  // namespace

engine::Result<std::vector<engine::Record>> LoadRecords(const std::string& dataDir, std::string* notice) {
  std::string main = dataDir + "/downloads.json";
  for (const std::string& path : {main, main + ".bak"}) {
    std::string text;
    if (!readWhole(path, &text) || blank(text)) continue;
    auto r = engine::UnmarshalRecords(text);
    if (r.Ok()) return r;
    auto stamp = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    std::string aside = path + ".damaged-" + std::to_string(stamp);
    std::error_code ec;
    fs::rename(path, aside, ec);
    *notice += path + " could not be read (" + r.Err.Text() + "); kept it as " + aside + "\n";
  }
  return std::vector<engine::Record>{};
}

engine::Error SaveRecords(const std::string& dataDir, const std::string& content) {
  std::error_code ec;
  fs::create_directories(dataDir, ec);
  if (ec) return engine::ErrorFromErrno("create " + dataDir, ec.value());
  return app::writeFileDurably(dataDir + "/downloads.json", content);
}

}  // namespace cli
