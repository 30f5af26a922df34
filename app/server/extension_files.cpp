#include "app/server/extension_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/embedded.h"
#include "app/json_file.h"
#include "base/error.h"
#include "base/json_read.h"
#include "base/log.h"

namespace app {

namespace fs = std::filesystem;

namespace {

// Cut off each embedded path: "extension/icons/icon16.png" becomes "icons/icon16.png", relative to
// the extension folder.
constexpr std::string_view treePrefix = "extension/";
constexpr std::string_view packagePath = "firefox/Fenwix.xpi";

base::Error osError(const std::string& what, int err) {
  return base::NewError(what + ": " + std::strerror(err));
}

std::optional<std::string> readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Creates `dir` and its missing parents with 0755.
base::Error makeDirs(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return base::NewError("create " + dir.string() + ": " + ec.message());
  return nullptr;
}

// The whole part must be a number: "5" passes, while "5a", an empty part or a value too large for
// long fails.
bool parsePart(std::string_view s, long& out) {
  if (s.empty()) return false;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

}  // namespace

base::Error replaceFile(const std::string& path, std::string_view bytes) {
  const std::string tmp = path + ".fenwix-new";
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return osError("write " + path, errno);
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int err = n < 0 ? errno : EIO;
      ::close(fd);
      ::unlink(tmp.c_str());
      return osError("write " + path, err);
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0 || ::rename(tmp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return osError("write " + path, err);
  }
  return nullptr;
}

ExtensionFiles embeddedExtension() {
  ExtensionFiles files;
  for (const EmbeddedEntry& e : EmbeddedFiles(treePrefix)) files.Tree.emplace_back(std::string(e.Path.substr(treePrefix.size())), e.Bytes);
  files.FirefoxPackage = EmbeddedFile(packagePath);
  return files;
}

std::optional<Version> parseVersion(std::string_view text) {
  text = text.substr(0, text.find('-'));
  long parts[3];
  for (long& part : parts) {
    const size_t dot = text.find('.');
    if (!parsePart(text.substr(0, dot), part)) return std::nullopt;
    text = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
    if (dot == std::string_view::npos && &part != &parts[2]) return std::nullopt;
  }
  return Version{parts[0], parts[1], parts[2]};
}

std::string manifestVersion(std::string_view manifestText) {
  const auto manifest = base::json::Parse(manifestText);
  if (!manifest.Ok()) return "";
  return base::json::Reader(manifest.Value, base::json::Mode::Lenient).Text("version");
}

bool extensionIsOlder(const std::string& installed, const std::string& embedded) {
  if (embedded.empty()) return false;
  const std::optional<Version> have = parseVersion(installed);
  if (!have) return true;
  const std::optional<Version> ours = parseVersion(embedded);
  if (!ours) return false;
  // Parts are compared as numbers: 1.9.0 is older than 1.10.0, though it sorts after it as text.
  // Equal versions are not older, so nothing is copied.
  if (have->Major != ours->Major) return have->Major < ours->Major;
  if (have->Minor != ours->Minor) return have->Minor < ours->Minor;
  return have->Patch < ours->Patch;
}

base::Error copyEmbeddedDir(const ExtensionFiles& files, const std::string& dir) {
  for (const auto& [path, bytes] : files.Tree) {
    const fs::path target = fs::path(dir) / path;
    if (base::Error err = makeDirs(target.parent_path())) return err;
    if (base::Error err = replaceFile(target, bytes)) return err;
  }
  return nullptr;
}

std::string extensionDir(const ExtensionFiles& files, const std::string& dir) {
  std::string embedded;
  for (const auto& [path, bytes] : files.Tree) {
    if (path == "manifest.json") embedded = manifestVersion(bytes);
  }
  const std::string installed = manifestVersion(readFile(fs::path(dir) / "manifest.json").value_or(""));
  if (extensionIsOlder(installed, embedded)) {
    if (base::Error err = copyEmbeddedDir(files, dir)) base::logf("extension copy: %s", err.Text().c_str());
  }
  return dir;
}

std::string writeFirefoxXPI(const ExtensionFiles& files, const std::string& dir) {
  if (!files.FirefoxPackage) return "";
  const fs::path target = fs::path(dir) / "Firefox" / "Fenwix.xpi";
  // A missing file gives an empty optional, which equals no package, so it is written too.
  if (readFile(target) == *files.FirefoxPackage) return target.string();
  if (!makeDirs(target.parent_path())) replaceFile(target, *files.FirefoxPackage);
  return target.string();
}

}  // namespace app
