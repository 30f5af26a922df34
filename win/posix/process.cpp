// Detached children and handles on other processes.
//
// Detached children: fork twice so that the program is adopted by the system at once and never
// becomes our zombie; the middle process reports a failed exec through a close-on-exec pipe.
#include "win/process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstring>
#include <utility>

namespace win {

namespace {

// In the grandchild, after fork: only async-signal-safe calls until exec.
[[noreturn]] void startProgram(char* const* argv, int report) {
  int null = ::open("/dev/null", O_RDWR);
  if (null >= 0) {
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
  }
  // Everything else this process had open is closed (descriptors are not inherited).
  if (report > 3) ::close_range(3, static_cast<unsigned>(report) - 1, 0);
  ::close_range(static_cast<unsigned>(report) + 1, ~0U, 0);
  ::execv(argv[0], argv);
  int e = errno;
  (void)!::write(report, &e, sizeof e);
  ::_exit(127);
}

}  // namespace

std::string RunHidden(const std::string& exe, const std::vector<std::string>& args) {
  std::vector<std::string> all{exe};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);

  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return std::string("cannot start ") + exe + ": " + std::strerror(errno);
  pid_t middle = ::fork();
  if (middle < 0) {
    int e = errno;
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    return std::string("cannot start ") + exe + ": " + std::strerror(e);
  }
  if (middle == 0) {
    ::close(pipeFds[0]);
    ::setsid();
    pid_t child = ::fork();
    if (child < 0) {
      int e = errno;
      (void)!::write(pipeFds[1], &e, sizeof e);
      ::_exit(127);
    }
    if (child == 0) startProgram(argv.data(), pipeFds[1]);
    ::_exit(0);
  }
  ::close(pipeFds[1]);
  int status = 0;
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  int childErrno = 0;
  ssize_t n;
  do {
    n = ::read(pipeFds[0], &childErrno, sizeof childErrno);
  } while (n < 0 && errno == EINTR);
  ::close(pipeFds[0]);
  if (n == sizeof childErrno) return "cannot start " + exe + ": " + std::strerror(childErrno);
  return "";
}

ProcessHandle::ProcessHandle(int pid) : pid_(pid) {
  if (pid > 0) fd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd_ < 0) pid_ = 0;
}

ProcessHandle::~ProcessHandle() {
  if (fd_ >= 0) ::close(fd_);
}

ProcessHandle::ProcessHandle(ProcessHandle&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), pid_(std::exchange(other.pid_, 0)) {}

ProcessHandle& ProcessHandle::operator=(ProcessHandle&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    pid_ = std::exchange(other.pid_, 0);
  }
  return *this;
}

std::string ProcessHandle::Exe() const {
  if (fd_ < 0) return "";
  char buf[PATH_MAX];
  std::string link = "/proc/" + std::to_string(pid_) + "/exe";
  ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
  if (n <= 0) return "";
  std::string path(buf, static_cast<size_t>(n));
  // The link may have been reused by the time it was read: only a live process counts.
  if (WaitExit(0)) return "";
  const std::string deleted = " (deleted)";
  if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
    path.resize(path.size() - deleted.size());
  return path;
}

bool ProcessHandle::WaitExit(int ms) const {
  if (fd_ < 0) return true;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fd_, POLLIN, 0};
    int rc = ::poll(&p, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
    if (rc > 0) return true;
    if (rc == 0) return false;
    if (errno != EINTR) return false;
  }
}

bool ProcessHandle::Stop() const {
  return fd_ >= 0 && ::syscall(SYS_pidfd_send_signal, fd_, SIGTERM, nullptr, 0) == 0;
}

bool ProcessHandle::Kill() const {
  return fd_ >= 0 && ::syscall(SYS_pidfd_send_signal, fd_, SIGKILL, nullptr, 0) == 0;
}

}  // namespace win
