// TempFile: the temporary file of an unfinished download, the target name plus ".fenwix", as both
// downloaders use it: created or reopened, given its size up front, written with positional writes
// by many tasks at once, flushed before progress that claims its bytes is saved, truncated, and
// finally committed to the target name (after an optional checksum check) or removed.
//
// Every failure is fatal for the download (`Fatal`), with the system's error text and the path;
// a full disk keeps its ENOSPC code so the record shows it.
//
// Links are never followed: a download folder that others can write to may hold a symbolic link
// planted under a temporary name, and following it would write the download over whatever file it
// points at. A temporary path that is a link (or anything but a regular file) is refused, a new
// temporary file is always a new file of our own, and the file that is moved into place is checked
// to be the one that was written.
//
// Threads: `WriteAt`, `Flush` and `Truncate` may run from many tasks at once (positional writes on
// one descriptor). `Commit` and destruction need every writer to have finished.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/checksum.h"
#include "engine/error.h"

namespace engine {

class TempFile;
using TempFilePtr = std::shared_ptr<TempFile>;

class TempFile {
 public:
  // dir/filename + ".fenwix".
  static std::string PathFor(const std::string& dir, const std::string& filename);
  // dir/filename.
  static std::string Join(const std::string& dir, const std::string& filename);
  // Creates `dir` with its missing parents (mode 0755).
  static Error MakeFolder(const std::string& dir);
  // Creates a new empty file (mode 0666). A regular file already there (an earlier run's temporary
  // file) is replaced by a new one; a symbolic link or anything else is refused.
  static Result<TempFilePtr> Create(const std::string& path);
  // Opens an existing regular file for reading and writing, keeping its content; a symbolic link
  // or anything else is refused.
  static Result<TempFilePtr> Open(const std::string& path);
  // Removes the file at `path`; a missing file is not an error.
  static Error Remove(const std::string& path);

  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  const std::string& Path() const { return path_; }

  // Fails (ENOSPC) when the file system has no room for a file of `size` bytes, besides what this
  // file already holds; allocates nothing.
  Error CheckRoom(int64_t size) const;
  // Gives the file `size` bytes now, so a full disk shows at the start rather than at 99 %; a size
  // larger than the free space is refused without allocating any of it.
  Error Reserve(int64_t size);
  Error WriteAt(const char* data, size_t n, int64_t offset);
  // Reads exactly `n` bytes at `offset`; a file that ends before is an error.
  Error ReadAt(char* data, size_t n, int64_t offset) const;
  // Puts everything written so far on the disk.
  Error Flush();
  Error Truncate(int64_t size);

  // Where a committed file went.
  struct Committed {
    std::string Filename;  // may differ from the one asked for when that name was taken
    bool Moved = false;    // the file is under that name now
  };
  // Flushes and closes the file, checks `sum` when it is set, and renames the file to
  // dir/filename. When that name exists: with `overwrite` the old file is replaced (when it can be
  // removed and is not a symbolic link), otherwise the first free name (`UniqueName`) is taken. A
  // temporary path that no longer names this file (it was replaced, by a link for instance) is
  // refused and nothing is moved. A checksum mismatch still moves the file into place (nothing is
  // lost) and is returned as the error, with `Moved` set.
  Error Commit(const std::string& dir, const std::string& filename, bool overwrite, const Checksum& sum,
               Committed* committed);

 private:
  TempFile(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  Error fail(const std::string& op) const;

  std::string path_;
  int fd_ = -1;
};

}  // namespace engine
