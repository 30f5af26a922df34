// One program at a time per data folder. The desktop program and fenwix-get each hold an exclusive
// lock on "downloads.lock" in their data folder for their whole life: two programs on one download
// list would resume the same downloads into the same temporary files, and each one's next save
// would wipe the records the other added.
//
// The lock is an flock(2), which the kernel lets go of when the process ends in any way, so a
// crashed program never leaves the folder locked. The holder writes its name and process id into
// the file, so that the one refused can say which program holds the folder.
//
// Threads: `Take` blocks the calling thread while it waits; the lock belongs to the process.
#pragma once

#include <chrono>
#include <string>

#include "base/error.h"


namespace app {

inline constexpr const char* DataLockFile = "downloads.lock";

class DataLock {
 public:
  static constexpr std::chrono::milliseconds Forever = std::chrono::milliseconds::max();

  // Takes the lock of `dataDir` (made when missing) for `program` ("Fenwix", "fenwix-get"). When
  // another program holds it, waits up to `patience` (Forever: until it is free; 0: not at all),
  // then fails with "the download list in <dir> is in use by <holder>".
  static base::Result<DataLock> Take(const std::string& dataDir, const std::string& program,
                                       std::chrono::milliseconds patience);
  // Who holds the lock of `dataDir` by its file: "fenwix-get (pid 1234)"; "another program" when
  // the file names no one.
  static std::string Holder(const std::string& dataDir);

  DataLock() = default;
  DataLock(DataLock&& other) noexcept;
  DataLock& operator=(DataLock&& other) noexcept;
  DataLock(const DataLock&) = delete;
  DataLock& operator=(const DataLock&) = delete;
  ~DataLock();

 private:
  explicit DataLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace app
