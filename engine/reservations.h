// The reserved path keys of a download list, kept up to date claim by claim.
//
// Every unfinished download with a folder and a name claims the path key of its target (see
// `Reserve`). Rebuilding that set from all records for every add or rename would cost time in
// proportion to the list; instead each record owns a `Claim` that is brought in line with its
// status, folder and name whenever one of them may have changed (`Sync`), and the set counts how
// many records claim each key. Syncing a claim whose inputs did not change is two string compares.
//
// Threads: not thread-safe. The manager keeps one instance under its lock.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

#include "engine/names.h"

namespace engine {

class Reservations {
 public:
  // One record's claim: the inputs it was computed from and the key it holds, if any.
  struct Claim {
    bool held = false;
    std::string dir, name, key;
  };

  // Brings `c` in line with a record's current status, folder and name.
  void Sync(Claim& c, DownloadStatus status, std::string_view dir, std::string_view name);
  // Gives up the claim (the record is gone).
  void Release(Claim& c);

  // All reserved keys.
  const PathKeys& Keys() const { return keys_; }
  // True when a record other than the owner of `leaveOut` claims `key`.
  bool ReservedByOthers(const std::string& key, const Claim& leaveOut) const;
  // A copy of the reserved keys without the claim `leaveOut` (when no other record shares it).
  PathKeys CopyWithout(const Claim& leaveOut) const;

  // Runs fn(const PathKeys&) with the claim `leaveOut` taken out of the set for the call.
  template <class Fn>
  auto With(const Claim& leaveOut, Fn&& fn) {
    const bool lift = leaveOut.held && sharedBy(leaveOut.key) == 0;
    if (lift) keys_.erase(leaveOut.key);
    struct Restore {
      Reservations* r;
      const std::string* key;
      ~Restore() {
        if (key) r->keys_.insert(*key);
      }
    } restore{this, lift ? &leaveOut.key : nullptr};
    return fn(static_cast<const PathKeys&>(keys_));
  }

 private:
  // How many claims on `key` there are beyond the first.
  int sharedBy(const std::string& key) const;
  void add(const std::string& key);
  void drop(const std::string& key);

  PathKeys keys_;                               // every claimed key once
  std::unordered_map<std::string, int> extra_;  // claims beyond the first, per shared key
};

}  // namespace engine
