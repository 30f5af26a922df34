/*
 * Opens a lock file in the data folder, takes an exclusive flock on it and wraps the descriptor in
 * a move-only object whose destructor closes it. Take writes the holder's line only once the lock
 * is won. Holder reads that line without locking, so its answer can be out of date.
 */
#include "app/data_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <thread>
#include <utility>

#include "base/error.h"

namespace app {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr auto retryEvery = std::chrono::milliseconds(100);

std::string lockPath(const std::string& dataDir) { return (fs::path(dataDir) / DataLockFile).string(); }

// flock that retries an interrupted call; 0 or the errno.
int lockOnce(int fd, int op) {
  while (flock(fd, op) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

int lockWithin(int fd, std::chrono::milliseconds patience) {
  // Forever is the largest millisecond count, so adding it to the clock's time would overflow;
  // this case blocks in flock instead.
  if (patience == DataLock::Forever) return lockOnce(fd, LOCK_EX);
  const auto deadline = Clock::now() + patience;
  for (;;) {
    const int err = lockOnce(fd, LOCK_EX | LOCK_NB);
    // Checked after a try, so a patience of 0 still tries once; 250 ms tries at about 0, 100, 200
    // and 300 ms.
    if (err != EWOULDBLOCK || Clock::now() >= deadline) return err;
    std::this_thread::sleep_for(retryEvery);
  }
}

// Names this process as the holder: "<program> <pid>".
void writeHolder(int fd, const std::string& program) {
  const std::string text = program + " " + std::to_string(getpid()) + "\n";
  // Emptied first, so that a shorter line leaves no tail of an older one.
  if (ftruncate(fd, 0) == 0) (void)!pwrite(fd, text.data(), text.size(), 0);
}

}  // namespace

base::Result<DataLock> DataLock::Take(const std::string& dataDir, const std::string& program,
                                        std::chrono::milliseconds patience) {
  std::error_code ec;
  fs::create_directories(dataDir, ec);
  const std::string path = lockPath(dataDir);
  // O_CLOEXEC keeps the descriptor out of programs started by exec, which could otherwise hold the
  // lock after this process ended.
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return base::Wrap("open " + path, base::ErrorFromErrno("", errno));
  if (const int err = lockWithin(fd, patience); err != 0) {
    close(fd);
    if (err == EWOULDBLOCK) return base::NewError("the download list in " + dataDir + " is in use by " + Holder(dataDir));
    return base::Wrap("lock " + path, base::ErrorFromErrno("", err));
  }
  writeHolder(fd, program);
  return DataLock(fd);
}

std::string DataLock::Holder(const std::string& dataDir) {
  std::ifstream in(lockPath(dataDir));
  std::string program;
  long pid = 0;
  if (!(in >> program >> pid) || pid <= 0) return "another program";
  return program + " (pid " + std::to_string(pid) + ")";
}

DataLock::DataLock(DataLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

DataLock& DataLock::operator=(DataLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

DataLock::~DataLock() {
  if (fd_ >= 0) close(fd_);
}

}  // namespace app
