// The download list of fenwix-get: downloads.json in its data folder, written the crash-safe way
// of the application's data files (a temporary file flushed to disk, the previous file kept as
// .bak, a rename, the folder flushed) and read back with a fall-back to .bak.
#pragma once

#include <string>
#include <vector>

#include "engine/error.h"
#include "engine/record.h"

namespace cli {

// The default data folder: $XDG_STATE_HOME/fenwix-get, else ~/.local/state/fenwix-get.
std::string DefaultDataDir();

// Reads the list. A missing file gives an empty list; an unreadable one is moved aside (its new
// name is put in `notice`) and the .bak is tried.
engine::Result<engine::RecordList> LoadRecords(const std::string& dataDir, std::string* notice);

}  // namespace cli
