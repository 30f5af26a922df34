// Detached children: fork twice so that the program is adopted by the system at once and never
// becomes our zombie; the middle process reports a failed exec through a close-on-exec pipe.
#include "win/process.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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

}  // namespace win
