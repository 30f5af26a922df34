#include "win/identity.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "base/json_read.h"

namespace win {

namespace fs = std::filesystem;

std::string CopyRecordPath(bool test) {
  const char* data = std::getenv("XDG_DATA_HOME");
  std::string base = (data && data[0] == '/') ? data : std::string(std::getenv("HOME") ? std::getenv("HOME") : "") + "/.local/share";
  return base + "/fenwix/" + (test ? "last-copy-test.json" : "last-copy.json");
}

base::Result<CopyRecord> ReadCopyRecord(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return base::NewError("cannot read " + path);
  std::stringstream text;
  text << in.rdbuf();
  auto j = base::json::Parse(text.str());
  if (!j.Ok()) return base::Wrap(path, j.Err);
  base::json::Reader read(j.Value, base::json::Mode::Lenient);
  CopyRecord record{read.Text("Exe"), read.Text("Version")};
  if (base::Error err = read.Err()) return base::Wrap(path, err);
  return record;
}

base::Error WriteCopyRecord(const std::string& path, const CopyRecord& record) {
  std::error_code ec;
  fs::create_directories(fs::path(path).parent_path(), ec);
  if (ec) return base::NewError("cannot create the folder of " + path + ": " + ec.message());
  nlohmann::ordered_json j{{"Exe", record.Exe}, {"Version", record.Version}};
  std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << j.dump(1) << '\n';
    out.flush();
    if (!out) return base::NewError("cannot write " + tmp);
  }
  fs::rename(tmp, path, ec);
  if (ec) {
    fs::remove(tmp, ec);
    return base::NewError("cannot write " + path);
  }
  return nullptr;
}

}  // namespace win
