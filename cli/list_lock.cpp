/*
 * Take turns a folder into a descriptor holding the flock; moves hand that descriptor on and leave
 * -1 behind, so just one owner closes it.
 */
#include "cli/list_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <utility>

namespace cli {

engine::Result<ListLock> ListLock::Take(const std::string& dataDir, bool wait) {
  std::error_code ec;
  // A failure here surfaces at open, whose error names the path.
  std::filesystem::create_directories(dataDir, ec);
  std::string path = (std::filesystem::path(dataDir) / "downloads.lock").string();
  // Without O_CLOEXEC an exec'd child would inherit the descriptor and could keep the lock held
  // after this run ends.
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return engine::Wrap("open " + path, engine::ErrorFromErrno("", errno));
  int op = wait ? LOCK_EX : LOCK_EX | LOCK_NB;
  while (flock(fd, op) != 0) {
    // Saved first, since close may overwrite errno.
    int err = errno;
    if (err == EINTR) continue;
    close(fd);
    if (err == EWOULDBLOCK) {
      return engine::NewError("another fenwix-get run is using the download list in " + dataDir +
                              " (wait for it, use --wait, or give this run its own --data folder)");
    }
    return engine::Wrap("lock " + path, engine::ErrorFromErrno("", err));
  }
  return ListLock(fd);
}

ListLock::ListLock(ListLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

ListLock& ListLock::operator=(ListLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

ListLock::~ListLock() {
  // Closing unlocks but leaves the file; unlinking it could let two runs lock different files
  // under one name.
  if (fd_ >= 0) close(fd_);
}

}  // namespace cli
