/*
 * Picks the built-in PNGs by size, keeps one of them as a file on disk and hands both to the
 * shell. The file is rewritten only when its bytes differ, and a failed write costs just the file:
 * the images are still passed on.
 */
#include "app/desktop/program_icon.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "app/embedded.h"
#include "app/json_file.h"
#include "base/log.h"
#include "win/icon.h"
#include "win/identity.h"

namespace app {

namespace {

constexpr int sizes[] = {16, 24, 32, 48, 64, 128, 256, 512};
constexpr int fileSize = 256;

std::string iconPath(int size) {
  return std::to_string(size) + "x" + std::to_string(size) + "/apps/" + win::AppID + ".png";
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// "" when the file holds `bytes` afterwards, else the error.
std::string writeIfDifferent(const std::string& path, std::string_view bytes) {
  // A missing file reads as empty, so it differs from the icon and gets written.
  if (readFile(path) == bytes) return "";
  // Written beside the target and then renamed over it, so a reader of the path does not meet a
  // half-written icon.
  std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.flush();
    if (!out) return "cannot write " + tmp;
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    // The message is built before the clean-up, since remove may change errno.
    std::string error = "cannot write " + path + ": " + std::strerror(errno);
    std::remove(tmp.c_str());
    return error;
  }
  return "";
}

}  // namespace

void registerAppID(const std::string& dataDir) {
  std::vector<std::string_view> images;
  for (int size : sizes) {
    if (auto png = EmbeddedIcon(iconPath(size))) images.push_back(*png);
  }
  std::string file;
  if (auto png = EmbeddedIcon(iconPath(fileSize))) {
    file = dataDir + "/icon.png";
    if (std::string error = writeIfDifferent(file, *png); !error.empty()) {
      base::logf("app id icon: %s", error.c_str());
      file.clear();
    }
  }
  win::SetAppIcon(std::move(images), file);
}

}  // namespace app
