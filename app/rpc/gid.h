// aria2's name for a download, the GID: 16 lower-case hex digits, here a stable function of our
// record id, so that a front end sees the same GID for a download across restarts.
//
// A record id of ours (a UUID) gives its own first 16 hex digits, so the GID can be read off the
// id; any other id gives the first 16 hex digits of its SHA-256. `GIDIndex` finds a download by
// its GID or, as aria2 allows, by a prefix that only one GID starts with.
//
// Threads: `GIDFor` and `IsGIDText` are pure. A `GIDIndex` is not locked: its owner guards it.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace app::rpc {

std::string GIDFor(std::string_view id);

// 1 to 16 hex digits, either case.
bool IsGIDText(std::string_view text);

class GIDIndex {
 public:
  // Files `id` under its GID and answers the GID. A second id whose GID is taken (two hand-made
  // ids sharing a prefix) is not filed and answers "".
  std::string Add(const std::string& id);
  void Erase(const std::string& id);
  // The id of the one GID that `text` names or begins; none when none does or several do.
  std::optional<std::string> Find(std::string_view text) const;
  size_t size() const { return ids_.size(); }

 private:
  std::map<std::string, std::string, std::less<>> ids_;  // GID → record id
};

}  // namespace app::rpc
