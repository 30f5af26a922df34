#include "app/command_line.h"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>

namespace app {

namespace {

bool startsWithNoCase(const std::string& s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
  }
  return true;
}

}  // namespace

bool isWebLink(const std::string& text) { return startsWithNoCase(text, "http://") || startsWithNoCase(text, "https://"); }

std::string urlFromArgs(const std::vector<std::string>& args) {
  for (const std::string& a : args) {
    if (isWebLink(a)) return a;
  }
  return "";
}

CommandLine parseCommandLine(const std::vector<std::string>& args) {
  CommandLine c;
  constexpr std::string_view after = "--after=";
  for (const std::string& a : args) {
    if (a == "--hidden") c.Hidden = true;
    if (a == "--restarted") c.Restarted = true;
    if (a.compare(0, after.size(), after) == 0) c.AfterPids.push_back(a.substr(after.size()));
  }
  c.URL = urlFromArgs(args);
  return c;
}

bool waitForExit(const std::string& pidText, std::chrono::milliseconds limit) {
  int pid = 0;
  auto [end, ec] = std::from_chars(pidText.data(), pidText.data() + pidText.size(), pid);
  if (ec != std::errc() || end != pidText.data() + pidText.size() || pid <= 0) return false;
  int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return false;
  pollfd p{fd, POLLIN, 0};
  int rc;
  do {
    rc = poll(&p, 1, static_cast<int>(limit.count()));
  } while (rc < 0 && errno == EINTR);
  close(fd);
  return true;
}

}  // namespace app
