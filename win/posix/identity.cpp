/*
 * Keeps a small JSON record of a program copy, its path and version, in the user's data folder.
 * Writing goes to a temporary file that is then renamed over the record, so a reader finds the old
 * or the new one, not half of either.
 */
#include "win/identity.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

namespace win {

namespace fs = std::filesystem;

std::string CopyRecordPath(bool test) {
  const char* data = std::getenv("XDG_DATA_HOME");
  std::string base = (data && data[0] == '/') ? data : std::string(std::getenv("HOME") ? std::getenv("HOME") : "") + "/.local/share";
  return base + "/fenwix/" + (test ? "last-copy-test.json" : "last-copy.json");
}

bool ReadCopyRecord(const std::string& path, CopyRecord* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::stringstream text;
  text << in.rdbuf();
  // Parsing with exceptions off yields a discarded value for bad JSON, which the object test
  // rejects.
  nlohmann::json j = nlohmann::json::parse(text.str(), nullptr, false);
  if (!j.is_object()) return false;
  // A missing or non-string field reads as empty, and the record still counts as read.
  auto str = [&j](const char* key) {
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  out->Exe = str("Exe");
  out->Version = str("Version");
  return true;
}

std::string WriteCopyRecord(const std::string& path, const CopyRecord& record) {
  std::error_code ec;
  fs::create_directories(fs::path(path).parent_path(), ec);
  if (ec) return "cannot create the folder of " + path + ": " + ec.message();
  nlohmann::ordered_json j{{"Exe", record.Exe}, {"Version", record.Version}};
  std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << j.dump(1) << '\n';
    out.flush();
    if (!out) return "cannot write " + tmp;
  }
  fs::rename(tmp, path, ec);
  if (ec) {
    fs::remove(tmp, ec);
    return "cannot write " + path;
  }
  return "";
}

}  // namespace win
