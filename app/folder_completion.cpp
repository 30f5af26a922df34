/*
 * Finds the existing folders that can finish a typed path without leaving a set of roots.
 * allowedFolders derives the roots from the settings as plain text, and completeFolder resolves
 * them on disk before matching. Roots are matched by their written names; subfolders are compared
 * as resolved paths, so links and ".." are settled before insideAny decides.
 */
#include "app/folder_completion.h"

#include <algorithm>
#include <filesystem>
#include <set>

#include "engine/categories.h"

namespace app {

namespace fs = std::filesystem;

namespace {

constexpr size_t MaxEntriesRead = 10000;

// The folder with symbolic links and ".." resolved; "" when it does not exist or is no folder.
std::string realFolder(const fs::path& p) {
  std::error_code ec;
  fs::path real = fs::canonical(p, ec);
  if (ec || !fs::is_directory(real, ec)) return "";
  return real.string();
}

bool inside(const std::string& folder, const std::string& root) {
  if (folder == root) return true;
  // The added slash keeps "/data/ab" from counting as inside "/data/a". The root "/" already ends
  // in one, and "//" would match no resolved path.
  const std::string prefix = root == "/" ? root : root + "/";
  return folder.starts_with(prefix);
}

bool insideAny(const std::string& folder, const std::vector<std::string>& roots) {
  // An empty string is how realFolder reports failure, so it is refused before any comparison.
  return !folder.empty() && std::any_of(roots.begin(), roots.end(), [&](const std::string& r) { return inside(folder, r); });
}

}  // namespace

std::vector<std::string> allowedFolders(const Settings& s) {
  std::vector<std::string> out;
  auto add = [&out](const std::string& dir) {
    if (dir.empty() || dir.front() != '/') return;
    // Works on the text alone, so the folder need not exist: "/a/../b/" becomes "/b/", then "/b"
    // once the slash is trimmed. Without this, one folder spelled two ways would be listed twice.
    std::string clean = fs::path(dir).lexically_normal().string();
    while (clean.size() > 1 && clean.back() == '/') clean.pop_back();
    if (std::find(out.begin(), out.end(), clean) == out.end()) out.push_back(clean);
  };
  add(s.DownloadDir);
  add(s.StickyDir);
  for (std::string_view c : engine::Categories) add(folderForCategory(s, c));
  return out;
}

std::vector<std::string> completeFolder(const std::string& typed, const std::vector<std::string>& allowed, size_t limit) {
  std::vector<std::string> roots;  // as they are on disk
  for (const std::string& a : allowed) {
    if (std::string real = realFolder(a); !real.empty()) roots.push_back(real);
  }
  // The set both sorts the names and merges a folder found as a root and again as a subfolder.
  std::set<std::string> found;
  for (size_t i = 0; i < allowed.size(); ++i) {
    if (allowed[i].starts_with(typed) && !realFolder(allowed[i]).empty()) found.insert(allowed[i]);
  }
  const size_t slash = typed.rfind('/');
  if (slash != std::string::npos && typed.front() == '/') {
    // "/home/us" gives parent "/home" and stem "us". For "/ho" the slash is at 0 and the text
    // before it is empty, so "/" is named outright.
    const std::string parent = realFolder(slash == 0 ? "/" : typed.substr(0, slash));
    const std::string stem = typed.substr(slash + 1);
    if (insideAny(parent, roots)) {
      std::error_code ec;
      size_t looked = 0;  // a folder of a million files is not read to its end for a hint
      for (fs::directory_iterator it(parent, fs::directory_options::skip_permission_denied, ec), end;
           !ec && it != end && ++looked <= MaxEntriesRead; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!name.starts_with(stem) || (name.starts_with('.') && !stem.starts_with('.'))) continue;
        if (!insideAny(realFolder(it->path()), roots)) continue;  // no folder, or a link out of bounds
        found.insert((fs::path(parent) / name).string());
      }
    }
  }
  std::vector<std::string> out(found.begin(), found.end());
  if (out.size() > limit) out.resize(limit);
  return out;
}

}  // namespace app
