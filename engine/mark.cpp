#include "engine/mark.h"

#include <sys/xattr.h>

#include <string>

#include "engine/names.h"

namespace engine {

namespace {

// Sets one attribute when there is something to say. Failures (ENOTSUP on file systems without
// extended attributes, a file that vanished, a link that took the file's place) are ignored: the
// mark is advisory. A link is never followed: the mark is for the file that was downloaded.
void setAttribute(const std::string& path, const char* name, const std::string& value) {
  if (value.empty()) return;
  (void)lsetxattr(path.c_str(), name, value.data(), value.size(), 0);
}

}  // namespace

void markFromInternet(std::string_view path, std::string_view url, std::string_view referrer) {
  // A NUL would cut the path short and mark some other file.
  if (path.empty() || path.find('\0') != std::string_view::npos) return;
  const std::string file(path);
  setAttribute(file, "user.xdg.origin.url", siteOf(url));
  setAttribute(file, "user.xdg.referrer.url", siteOf(referrer));
}

}  // namespace engine
