// Moving a finished file into another folder, also onto another file system.
//
// On one file system the file is renamed into place, never replacing a file that is already
// there. Across file systems it is copied into a hidden file beside the target, flushed to disk,
// given the original's permissions, times and user extended attributes (the "downloaded from"
// marks), renamed into place, and only then is the original removed. Whatever fails on the way,
// the partial copy is removed and the original stays where it was.
//
// Threads: any thread; blocks for as long as the copy takes.
#pragma once

#include <string>

#include "engine/error.h"

namespace engine {

extern const Error ErrFolderNotWritable;  // CodeError NOTWRITABLE: no such folder, or no right to write into it
extern const Error ErrFileMissing;        // CodeError FILEMISSING: the file to move is not there
extern const Error ErrNotCompleted;       // CodeError NOTCOMPLETED: only a finished download's file moves
extern const Error ErrTargetExists;       // CodeError EXISTS: the target name is taken

// A folder the program may create files in: it exists, is a folder, and the user may write to it.
bool WritableFolder(const std::string& dir);

// Moves the file `from` to the path `to` (whose folder exists). Fails with ErrFileMissing,
// ErrTargetExists or the file system's error; on failure nothing has changed.
Error MoveFileTo(const std::string& from, const std::string& to);

}  // namespace engine
