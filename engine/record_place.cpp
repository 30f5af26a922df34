/*
 * Settles where a stored record's file belongs. The cleaning pass rejects an unusable folder
 * before it changes the record, then rewrites folder and name in place while building one message
 * about both. The directness check does not depend on that pass and only answers yes or no.
 */
#include "engine/record_place.h"

#include <filesystem>

#include "engine/names.h"

namespace engine {

namespace {

// "/a/./b/../c/" → "/a/c"; the root stays "/".
std::string normalFolder(std::string_view dir) {
  // Works on the text alone, so links are not followed and the folder need not exist. A trailing
  // slash survives it: "/a/b/.." becomes "/a/", which the loop cuts to "/a".
  std::string out = std::filesystem::path(dir).lexically_normal().string();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

bool absolute(std::string_view dir) { return !dir.empty() && dir.front() == '/'; }

// A ".." part: the folder is not where it reads at first sight.
bool climbs(std::string_view dir) {
  for (const auto& part : std::filesystem::path(dir)) {
    if (part == "..") return true;
  }
  return false;
}

}  // namespace

bool CleanReadRecord(Record& r, std::string* change) {
  if (change) change->clear();
  if (!absolute(r.Dir) || r.Dir.find('\0') != std::string::npos) {
    if (change) *change = "folder \"" + r.Dir + "\" is not an absolute path";
    return false;
  }
  std::string said;
  // A trailing "/" or a "." part changes nothing worth a word; a ".." part does.
  if (std::string dir = normalFolder(r.Dir); dir != r.Dir) {
    if (climbs(r.Dir)) said = "folder \"" + r.Dir + "\" read as \"" + dir + "\"";
    r.Dir = std::move(dir);
  }
  if (std::string name = Sanitize(r.Filename); name != r.Filename) {
    // The old name must be quoted before the move below overwrites it.
    said += (said.empty() ? "" : ", ") + std::string("name \"") + r.Filename + "\" read as \"" + name + "\"";
    r.Filename = std::move(name);
    if (r.Status != StatusCompleted) {
      r.Segments.reset();
      r.HLS.reset();
      r.Downloaded = 0;
      said += " (its saved progress dropped)";
    }
  }
  if (change) *change = std::move(said);
  return true;
}

bool InsideFolder(std::string_view dir, std::string_view name) {
  if (!absolute(dir) || name.empty() || name == "." || name == "..") return false;
  return name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

}  // namespace engine
