// Moving a finished file to the desktop's trash instead of deleting it, so a removal the user
// regrets can be undone from the file manager.
//
// This is the freedesktop.org trash: a file on the same file system as the home trash
// ($XDG_DATA_HOME/Trash, else ~/.local/share/Trash) moves into its "files" folder; a file on
// another file system moves into "$topdir/.Trash-$uid" of that file system's mount point, since a
// move never copies. Each trashed file gets a "<name>.trashinfo" entry in the "info" folder with
// its original path (percent-encoded; relative to the mount point for a top-directory trash) and
// the local deletion time. The info entry is created first with an exclusive create, which
// reserves the name: two removals never pick the same name, and a name already in the trash gets
// a number ("report.2.pdf").
//
// Threads: safe from any thread; concurrent calls only race for names, which the exclusive create
// settles.
#pragma once

#include <functional>
#include <string>

#include "engine/error.h"

namespace engine {

// How the manager disposes of a finished file on removal; the application may replace it.
using TrashFunc = std::function<Error(const std::string& path)>;

// Moves `path` (a file or a folder) to the trash. Errors: the path does not exist, no trash folder
// can be made, or the move fails; the file is then left where it was.
Error MoveToTrash(const std::string& path);

}  // namespace engine
