// One run at a time per download list: a run holds an exclusive lock on a file beside the list
// for its whole life. Two runs on one list would resume the same downloads into the same
// temporary files and pull them from under each other.
//
// The lock is an flock(2) on "downloads.lock" in the data folder; the kernel lets go of it when
// the process ends in any way, so a crashed run never leaves the list locked.
#pragma once

#include <string>

#include "engine/error.h"

namespace cli {

class ListLock {
 public:
  // Takes the lock of the list in `dataDir` (made when missing). When another run holds it: with
  // `wait`, blocks until it is free; without, fails at once with a message naming the folder.
  static engine::Result<ListLock> Take(const std::string& dataDir, bool wait);

  ListLock() = default;
  ListLock(ListLock&& other) noexcept;
  ListLock& operator=(ListLock&& other) noexcept;
  ListLock(const ListLock&) = delete;
  ListLock& operator=(const ListLock&) = delete;
  ~ListLock();

 private:
  explicit ListLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace cli
