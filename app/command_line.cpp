/*
 * Sorts the start arguments into flags, process ids and one link, and waits on a process id
 * through a Linux pidfd.
 */
#include "app/command_line.h"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "engine/url.h"

namespace app {

CommandLine parseCommandLine(const std::vector<std::string>& args) {
  CommandLine c;
  constexpr std::string_view after = "--after=";
  for (const std::string& a : args) {
    if (a == "--hidden") c.Hidden = true;
    if (a == "--restarted") c.Restarted = true;
    // The values stay text here; waitForExit parses them.
    if (a.compare(0, after.size(), after) == 0) c.AfterPids.push_back(a.substr(after.size()));
    if (c.URL.empty() && engine::IsWebLink(a)) c.URL = a;
  }
  return c;
}

bool waitForExit(const std::string& pidText, std::chrono::milliseconds limit) {
  int pid = 0;
  auto [end, ec] = std::from_chars(pidText.data(), pidText.data() + pidText.size(), pid);
  // The whole text must be a positive number, so "12x", "0" and "" are refused.
  if (ec != std::errc() || end != pidText.data() + pidText.size() || pid <= 0) return false;
  int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return false;
  // A pidfd becomes readable when its process ends, which also works for processes that are not
  // our children.
  pollfd p{fd, POLLIN, 0};
  int rc;
  do {
    rc = poll(&p, 1, static_cast<int>(limit.count()));
  } while (rc < 0 && errno == EINTR);
  close(fd);
  return true;
}

}  // namespace app
