#include "engine/trash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string_view>

#include "base/text.h"
#include "engine/names.h"

namespace engine {

namespace {

namespace fs = std::filesystem;

constexpr int maxTrashNames = 10000;

Error osError(const std::string& what, int err) { return Wrap(what, ErrorFromErrno("", err)); }

// $XDG_DATA_HOME/Trash, or ~/.local/share/Trash; "" when neither is known. A relative
// XDG_DATA_HOME is invalid by the base-directory rules and ignored.
std::string homeTrash() {
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data && data[0] == '/') return std::string(data) + "/Trash";
  const char* home = std::getenv("HOME");
  if (home && home[0] != '\0') return std::string(home) + "/.local/share/Trash";
  return "";
}

// Makes `trash` with its "files" and "info" folders; the trash itself is private to the user.
Error makeTrash(const std::string& trash) {
  std::error_code ec;
  fs::create_directories(fs::path(trash).parent_path(), ec);
  if (mkdir(trash.c_str(), 0700) != 0 && errno != EEXIST) return osError("create " + trash, errno);
  for (const char* sub : {"/files", "/info"}) {
    const std::string dir = trash + sub;
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return osError("create " + dir, errno);
  }
  return nullptr;
}

// The mount point of the file system holding `path` (device `dev`): the highest ancestor on it.
std::string mountPoint(const fs::path& path, dev_t dev) {
  fs::path top = path;
  while (top.has_relative_path()) {
    fs::path parent = top.parent_path();
    struct stat st{};
    if (lstat(parent.c_str(), &st) != 0 || st.st_dev != dev) break;
    top = parent;
  }
  return top.string();
}

std::string deletionDate() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  return buf;
}

// "name", then "stem.2.ext", "stem.3.ext", …
std::string trashName(const std::string& name, int n) {
  if (n == 1) return name;
  const std::string ext = ExtName(name);
  return name.substr(0, name.size() - ext.size()) + "." + std::to_string(n) + ext;
}

bool writeAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Moves `path` into `trash` and records `infoPath` as where it came from.
Error moveInto(const std::string& trash, const fs::path& path, const std::string& infoPath) {
  const std::string info = "[Trash Info]\nPath=" + base::PercentEncode(infoPath, "/") + "\nDeletionDate=" + deletionDate() + "\n";
  const std::string base = path.filename().string();
  for (int n = 1; n < maxTrashNames; ++n) {
    const std::string name = trashName(base, n);
    const std::string infoFile = trash + "/info/" + name + ".trashinfo";
    const std::string target = trash + "/files/" + name;
    int fd = open(infoFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return osError("create " + infoFile, errno);
    }
    struct stat st{};
    if (lstat(target.c_str(), &st) == 0) {  // a leftover without its info entry: keep it
      close(fd);
      unlink(infoFile.c_str());
      continue;
    }
    const bool written = writeAll(fd, info);
    const int writeErr = errno;
    close(fd);
    if (!written) {
      unlink(infoFile.c_str());
      return osError("write " + infoFile, writeErr);
    }
    if (rename(path.c_str(), target.c_str()) != 0) {
      const int err = errno;
      unlink(infoFile.c_str());
      return osError("move " + path.string() + " to the trash", err);
    }
    return nullptr;
  }
  return NewError("trash: no free name for " + base);
}

}  // namespace

Error MoveToTrash(const std::string& path) {
  std::error_code ec;
  const fs::path abs = fs::absolute(path, ec).lexically_normal();
  if (ec) return osError("trash " + path, ec.value());
  struct stat st{};
  if (lstat(abs.c_str(), &st) != 0) return osError("trash " + path, errno);

  const std::string home = homeTrash();
  if (!home.empty() && !makeTrash(home)) {
    struct stat hs{};
    if (stat(home.c_str(), &hs) == 0 && hs.st_dev == st.st_dev) return moveInto(home, abs, abs.string());
  }

  // Another file system (or no usable home trash): the trash at its top directory.
  const std::string top = mountPoint(abs, st.st_dev);
  const std::string trash = (fs::path(top) / (".Trash-" + std::to_string(getuid()))).string();
  if (Error err = makeTrash(trash)) return err;
  return moveInto(trash, abs, abs.lexically_relative(top).string());
}

}  // namespace engine
