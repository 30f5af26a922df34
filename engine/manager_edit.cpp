// Commands that change or drop records: remove, re-download, refresh the link, rename and the
// per-download connection limit.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "engine/temp_file.h"
#include "engine/categories.h"
#include "engine/manager.h"
#include "engine/manager_state.h"
#include "engine/protocols.h"
#include "engine/record_place.h"

namespace engine {

namespace {

namespace fs = std::filesystem;

constexpr Duration saveOnRemove = milliseconds(200);
constexpr Duration saveOnCommand = milliseconds(1500);
constexpr int maxConnections = 32;

std::string joinPath(const std::string& dir, const std::string& name) {
  return dir.empty() ? name : (fs::path(dir) / name).string();
}

// Depends on the current folder and file name, so callers must work it out before they change
// either.
std::string tempPathOf(const Record& r) { return TempFile::PathFor(r.Dir, r.Filename); }

bool entryExists(const std::string& path) {
  struct stat st{};
  // lstat does not follow links, so a symbolic link whose target is missing still counts as an
  // existing entry.
  return lstat(path.c_str(), &st) == 0;
}

void removeQuietly(const std::string& path) {
  std::error_code ec;
  // The error_code form does not throw on a file system error, and a file that is already gone is
  // not an error.
  fs::remove(path, ec);
}

// Renames without ever replacing an existing entry (the target may belong to someone else).
bool renameNoReplace(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  // These two codes mean that the flag or the call is not supported. Any other error, such as an
  // existing target, is a real refusal and must not reach the fallback.
  if (errno != EINVAL && errno != ENOSYS) return false;
  // The file system cannot do it atomically: check, then rename.
  if (entryExists(to)) return false;
  return rename(from.c_str(), to.c_str()) == 0;
}

// Example: 0 becomes 1 and 50 becomes 32.
int clampConns(int n) { return std::clamp(n, 1, maxConnections); }

}  // namespace

void Manager::Remove(const std::vector<std::string>& ids, bool deleteFiles) {
  pauseAll(runningOf(ids));

  std::vector<Record> gone;
  std::vector<RuntimePtr> dropped;  // ended outside the lock
  TrashFunc trash;
  {
    std::lock_guard lock(mu_);
    trash = hooks_.Trash;
    for (const std::string& id : ids) {
      auto it = byID_.find(id);
      if (it == byID_.end()) continue;
      if (RuntimePtr rt = dropRuntimeLocked(id)) dropped.push_back(std::move(rt));
      gone.push_back((*it->second)->rec);
      removeLocked(it->second);
    }
  }
  dropped.clear();

  for (const Record& r : gone) {
    // Only ever a file directly in the record's folder, whatever the record says.
    if (!InsideFolder(r.Dir, r.Filename)) continue;
    if (r.Status != StatusCompleted) {
      removeQuietly(tempPathOf(r));
    } else if (deleteFiles && trash) {
      const std::string path = joinPath(r.Dir, r.Filename);
      if (entryExists(path)) trash(path);
    }
  }
  save(saveOnRemove);
  Events::emit(ev_.Removed, ids);
  Pump();
}

void Manager::Redownload(const std::string& id) {
  pauseAll(runningOf({id}));

  engine::View v;
  RuntimePtr dropped;
  {
    std::lock_guard lock(mu_);
    Entry* e = findLocked(id);
    // A download still finishing after the pause cannot be restarted under it, nor one whose file
    // is being moved.
    if (!e || isRunningLocked(id) || moving_.contains(id)) return;
    dropped = dropRuntimeLocked(id);
    Record& r = e->rec;
    if (InsideFolder(r.Dir, r.Filename)) removeQuietly(tempPathOf(r));
    if (r.Status == StatusCompleted) {
      syncRunningClaimsLocked();
      r.Filename = reservations_.With(e->claim, [&](const PathKeys& reserved) {
        return UniqueName(r.Dir, r.Filename, reserved);
      });
    }
    r.Segments.reset();
    r.HLS.reset();
    r.Downloaded = 0;
    r.FinalURL.clear();
    r.ETag.clear();
    r.LastModified.clear();
    r.Status = StatusQueued;
    r.Error.clear();
    r.CompletedAt = 0;
    r.Elapsed = 0;
    r.AvgSpeed = 0;
    r.QueuedAt = nextQueueTimeLocked();
    r.CookieJar.clear();
    if (ProtocolFor(r.Type).SizeEstimated) r.Size = -1;
    enqueueLocked(*e);
    syncClaimLocked(*e);
    v = viewLocked(*e, steadyNow());
  }
  dropped.reset();
  save(saveOnCommand);
  Events::emit(ev_.Changed, v);
  Pump();
}

void Manager::RefreshURL(const std::string& id, const std::string& url) {
  std::vector<RuntimePtr> running = runningOf({id});
  // Noted before the pause, because afterwards a download that was running looks like any paused
  // one.
  const bool wasRunning = !running.empty();
  pauseAll(running);
  running.clear();

  engine::View v;
  bool wasError = false;
  RuntimePtr dropped;
  {
    std::lock_guard lock(mu_);
    Entry* e = findLocked(id);
    if (!e || isRunningLocked(id)) return;
    Record& r = e->rec;
    r.URL = url;
    // The resolved address and the cookies belong to the old link and must not be used with the
    // new one.
    r.FinalURL.clear();
    r.CookieJar.clear();
    // The next start makes a new downloader, which resumes from the saved ranges.
    dropped = dropRuntimeLocked(id);
    wasError = r.Status == StatusError;
    v = viewLocked(*e, steadyNow());
  }
  dropped.reset();
  save(saveOnCommand);
  Events::emit(ev_.Changed, v);
  // A download the user had paused stays paused with its new link.
  if (wasRunning || wasError) Resume({id});
}

bool Manager::SetRequestHeaders(const std::string& id, const ReqHeaders& headers, const std::string& cookies) {
  {
    std::lock_guard lock(mu_);
    Entry* e = findLocked(id);
    if (!e || isRunningLocked(id)) return false;
    e->rec.Headers = headers;
    e->rec.Cookies = cookies;
    e->rec.CookieJar.clear();
  }
  save(saveOnCommand);
  return true;
}

bool Manager::Rename(const std::string& id, const std::string& newName) {
  engine::View v;
  {
    std::lock_guard lock(mu_);
    Entry* e = findLocked(id);
    if (!e || isRunningLocked(id) || moving_.contains(id)) return false;
    Record& r = e->rec;
    const std::string name = Sanitize(newName);
    if (name == r.Filename || !InsideFolder(r.Dir, r.Filename)) return false;
    const std::string target = joinPath(r.Dir, name);
    if (entryExists(target)) return false;
    // Another unfinished download heading for the same file (or its temporary file) would clash
    // with this one at completion.
    syncRunningClaimsLocked();
    for (const std::string& key : BlockingKeys(r.Dir, name)) {
      if (reservations_.ReservedByOthers(key, e->claim)) return false;
    }

    if (r.Status == StatusCompleted) {
      if (!renameNoReplace(joinPath(r.Dir, r.Filename), target)) return false;
    } else {
      const std::string temp = tempPathOf(r);
      if (entryExists(temp) && !renameNoReplace(temp, TempFile::PathFor(r.Dir, name))) return false;
    }
    r.Filename = name;
    r.Category = CategoryFor(name, r.Mime);
    r.GuessedName = false;
    r.AutoDir = false;
    syncClaimLocked(*e);
    v = viewLocked(*e, steadyNow());
  }
  save(saveOnCommand);
  Events::emit(ev_.Changed, v);
  return true;
}

void Manager::SetConnections(const std::string& id, int n) {
  {
    std::lock_guard lock(mu_);
    Entry* e = findLocked(id);
    if (!e) return;
    e->rec.Connections = clampConns(n);
  }
  save(saveOnCommand);
}

void Manager::SetChecksum(const std::string& id, const std::string& checksum) {
  {
    std::lock_guard lock(mu_);
    Entry* e = findLocked(id);
    // An unchanged value returns early and asks for no save.
    if (!e || e->rec.Checksum == checksum) return;
    e->rec.Checksum = checksum;
  }
  save(saveOnCommand);
}

void Manager::SetDownloadSpeedLimit(const std::string& id, int64_t bytesPerSecond) {
  const int64_t limit = std::max<int64_t>(bytesPerSecond, 0);
  engine::View v;
  {
    std::lock_guard lock(mu_);
    Entry* e = findLocked(id);
    if (!e || e->rec.SpeedLimit == limit) return;
    e->rec.SpeedLimit = limit;
    if (runtimeState* rt = runtimeLocked(id)) rt->limiter->SetRate(static_cast<double>(limit));
    v = viewLocked(*e, steadyNow());
  }
  save(saveOnCommand);
  Events::emit(ev_.Changed, v);
}

}  // namespace engine
