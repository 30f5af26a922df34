// Moving a completed download's file to another folder, the record following it.
//
// The file is moved without the manager's lock (a copy across file systems may take minutes);
// meanwhile the download is marked as moving, so a second move, a rename or a re-download of it
// is refused or waits its turn instead of racing the file.
#include <filesystem>

#include "engine/file_move.h"
#include "engine/manager.h"
#include "engine/manager_state.h"
#include "engine/record_place.h"

namespace engine {

namespace {

constexpr Duration saveOnMove = milliseconds(200);

}  // namespace

Error Manager::MoveFile(const std::string& id, const std::string& dir) {
  namespace fs = std::filesystem;
  std::string folder = fs::path(dir).lexically_normal().string();
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  std::string from;
  std::string name;
  {
    std::lock_guard lock(mu_);
    Entry* e = findLocked(id);
    if (!e) return ErrFileMissing;
    const Record& r = e->rec;
    if (r.Status != StatusCompleted || isRunningLocked(id)) return ErrNotCompleted;
    if (moving_.contains(id)) return NewError("the file is being moved already");
    if (!InsideFolder(r.Dir, r.Filename)) return ErrFileMissing;
    if (fs::path(r.Dir).lexically_normal() == fs::path(folder)) return nullptr;
    if (!WritableFolder(folder)) return ErrFolderNotWritable;
    from = (fs::path(r.Dir) / r.Filename).string();
    std::error_code ec;
    if (!fs::is_regular_file(from, ec)) return ErrFileMissing;
    // Unfinished downloads heading for that folder keep their names.
    name = reservations_.With(e->claim, [&](const PathKeys& reserved) { return UniqueName(folder, r.Filename, reserved); });
    moving_.insert(id);
  }

  Error err = MoveFileTo(from, (fs::path(folder) / name).string());

  engine::View v;
  {
    std::lock_guard lock(mu_);
    moving_.erase(id);
    Entry* e = findLocked(id);
    if (err || !e) return err;
    e->rec.Dir = folder;
    e->rec.Filename = name;
    e->rec.AutoDir = false;
    syncClaimLocked(*e);
    v = viewLocked(*e, steadyNow());
  }
  save(saveOnMove);
  Events::emit(ev_.Changed, v);
  return nullptr;
}

}  // namespace engine
