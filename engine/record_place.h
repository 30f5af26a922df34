// Where a record's file lives, made safe for records that come from outside the program.
//
// A new download gets a clean name and an absolute folder when it is added (Manager::Add, the add
// and batch channels). A record read back from a file carries whatever the file says, and a
// hand-edited or planted list can say "../../../x/decoy.txt"; `CleanReadRecord` gives such a record
// the same cleaning as an added one before anything acts on it. `InsideFolder` is the last check
// before a file is renamed, trashed or removed on a record's behalf.
//
// Threads: plain functions on values the caller owns.
#pragma once

#include <string>
#include <string_view>

#include "engine/record.h"

namespace engine {

// Cleans a record read back from the download list: its folder becomes lexically normal (no "."
// or ".." parts, no trailing "/") and its name one clean path element (Sanitize). False when the
// folder is not an absolute path: such a record cannot be placed anywhere and is left out. When
// the name had to change, an unfinished download's saved progress is dropped, since it described
// the temporary file of the old name. `change` (when given) hears what was changed, "" when
// nothing was (or only a trailing "/" or a "." part of the folder, which change no place).
bool CleanReadRecord(Record& r, std::string* change = nullptr);

// Whether `name` in `dir` is a file directly inside that folder: `dir` absolute and `name` a
// single path element (not empty, no "/", not "." or "..", no NUL).
bool InsideFolder(std::string_view dir, std::string_view name);

}  // namespace engine
