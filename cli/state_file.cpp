#include "cli/state_file.h"

#include <fcntl.h>
#include <unistd.h>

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

engine::Error writeSynced(const std::string& path, const std::string& content) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return engine::ErrorFromErrno("create " + path, errno);
  size_t done = 0;
  while (done < content.size()) {
    ssize_t n = write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      close(fd);
      return engine::ErrorFromErrno("write " + path, err);
    }
    done += static_cast<size_t>(n);
  }
  if (fsync(fd) != 0) {
    int err = errno;
    close(fd);
    return engine::ErrorFromErrno("flush " + path, err);
  }
  if (close(fd) != 0) return engine::ErrorFromErrno("close " + path, errno);
  return nullptr;
}

void syncFolder(const std::string& dir) {
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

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
  std::string main = dataDir + "/downloads.json";
  std::string tmp = main + ".tmp";
  if (engine::Error err = writeSynced(tmp, content)) return err;
  if (fs::exists(main, ec)) {
    fs::remove(main + ".bak", ec);
    if (link(main.c_str(), (main + ".bak").c_str()) != 0) fs::copy_file(main, main + ".bak", ec);
  }
  if (std::rename(tmp.c_str(), main.c_str()) != 0) return engine::ErrorFromErrno("rename " + tmp, errno);
  syncFolder(dataDir);
  return nullptr;
}

}  // namespace cli
