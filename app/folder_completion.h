// Folders a browser page may see on this computer. A desktop page picks a folder with the
// desktop's picker; a page in a browser, possibly on another computer, types one, and the program
// completes what was typed with the folders that exist — but only inside the folders the user
// chose in the settings: the download folder, the sticky folder and every category's folder. The
// rest of the file system is never listed, however the typed text climbs ("..", symbolic links).
//
// Threads: pure functions over the file system; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "app/settings.h"

namespace app {

// The folders completion may list inside: downloadDir, stickyDir and each category's folder,
// absolute ones only, without repeats, in that order.
std::vector<std::string> allowedFolders(const Settings& s);

// The existing folders that complete `typed`: the subfolders of its parent folder whose names
// begin with its last part, when that parent lies inside an allowed folder (symbolic links
// resolved, for the parent and for each subfolder), and the allowed folders themselves that begin
// with `typed`. Hidden folders only when the last part begins with ".". Sorted, at most `limit`.
std::vector<std::string> completeFolder(const std::string& typed, const std::vector<std::string>& allowed,
                                        size_t limit = 50);

}  // namespace app
