// Reading downloads.json at start-up. The file (or, failing that, its .bak) gives the list; a
// file that exists but cannot be read as a download list is kept beside it under a new name
// ("downloads.json.damaged-<unix seconds>") rather than being overwritten by the next save, so
// nothing the user had is lost. Missing files give an empty list.
//
// The list is read as a hand-edited or planted file could have it: an entry that is not an object
// is left out, a record whose folder is not absolute is left out, and names and folders get the
// cleaning of a new download (engine/record_place.h). When anything was left out or cleaned, the
// file as it was is copied aside the same way and the next save writes the repaired list.
#pragma once

#include <string>
#include <vector>

#include "engine/record.h"

namespace app {

// `notice` receives one line per file kept aside and per entry left out or cleaned (for the log
// or the terminal). An emptied list ("downloads": []) stays distinct from one never filled (none),
// so it is written back as it was read.
engine::RecordList LoadDownloadList(const std::string& dataDir, std::string* notice);

}  // namespace app
