// The application's data files (settings.json, downloads.json): a writer that turns the state in
// memory into a file that survives a crash or a power cut, and a reader that falls back to the
// previous content.
//
// Writing: the bytes go to "<path>.tmp", which is flushed to disk; the current file is copied to
// "<path>.bak"; the temporary file is renamed over the target and the folder is flushed. A failed
// write is logged ("save <path>: <error>") and leaves the previous file in place; the next save
// tries again. Nothing logged may contain a secret.
//
// Threads: `SaveSoon` and `SaveNow` may be called from any thread. A delayed write runs on a task of
// its own. A timer lock guards only the pending timer and is never held while writing; a write lock
// keeps two writes of the same file from overlapping. Lock order: write lock → timer lock.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "base/error.h"
#include "base/log.h"
#include "engine/context.h"

namespace app {

// Reads `path`, else `path` + ".bak". A candidate is taken when it can be read, is not empty or
// white space only, is at most `maxBytes` long, and `parse` accepts it (answers true); `parse` must
// leave its target untouched when it answers false, and `refused` (when given) then hears that
// candidate's path before the next is tried, with the reason when loadJSON refused it itself (a
// file larger than `maxBytes`: "larger than N bytes"; "" when `parse` did). True when a candidate
// was taken. Only `maxBytes` + 1 bytes are ever read, so a device or a huge file costs nothing.
std::string loadJSON(const std::string& path, const std::function<bool(const std::string& text)>& parse,
                     const std::function<void(const std::string& candidate, const std::string& reason)>& refused = nullptr,
                     size_t maxBytes = SIZE_MAX);

// Keeps the file at `path` beside it as "<path>.damaged-<unix seconds>", so that nothing the user
// had is lost: moved there for a file that could not be read at all, copied for one that was read
// with repairs (the next save replaces it). Answers the new name, "" when it could not be kept.
enum class KeepAs { Move, Copy };
std::string keepDamagedCopy(const std::string& path, KeepAs how);

// Writes `content` to `path` the crash-safe way described above (without logging).
base::Error writeFileDurably(const std::string& path, const std::string& content);

// A file written from memory: `get` produces its bytes, on the writing thread.
class jsonFile {
 public:
  using Getter = std::function<base::Result<std::string>()>;
  jsonFile(std::string path, Getter get);
  // Cancels a pending write and waits for a delayed write already under way.
  ~jsonFile();
  jsonFile(const jsonFile&) = delete;
  jsonFile& operator=(const jsonFile&) = delete;

  // Writes after `delay` unless a write is already pending: the first pending deadline stands,
  // even when the new delay is shorter.
  void SaveSoon(engine::Duration delay);
  // Cancels a pending write and writes now. A failure is logged and returned.
  base::Error SaveNow();

  const std::string& Path() const;

 private:
  struct State;  // shared with a fired timer, so a late timer finds the file closed
  std::shared_ptr<State> st_;
};

}  // namespace app
