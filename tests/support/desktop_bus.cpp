/*
 * Starts helper processes with posix_spawn, talks to them through pipes and the gdbus tool, and
 * ends them by pid. PrivateBus launches a dbus-daemon and reads its address from the daemon's
 * output; that address then goes to Mock, busCall and busWait. Mock points its service at that bus
 * through an environment variable and learns about received calls by rereading a log file. A pid
 * of -1 stands for "not started" throughout, and a Mock should be destroyed before the bus it is
 * connected to.
 */
#include "tests/support/desktop_bus.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace testsrv {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The environment of this process with `overrides` applied.
std::vector<std::string> environmentWith(const std::map<std::string, std::string>& overrides) {
  // Overridden names are left out of the copy first, because with two entries of one name a lookup
  // usually finds the earlier, inherited one. An entry without '=' counts as a name in full.
  std::vector<std::string> out;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    std::string name = entry.substr(0, entry.find('='));
    if (!overrides.count(name)) out.push_back(entry);
  }
  for (const auto& [k, v] : overrides) out.push_back(k + "=" + v);
  return out;
}

// The pointers refer into `strings`, which must stay alive and unchanged until the spawn call is
// over. The closing null marks the end of the array for exec.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Starts `argv` with stdout into `outFd` (or /dev/null when -1) and stderr to /dev/null.
pid_t spawn(std::vector<std::string> argv, const std::map<std::string, std::string>& env, int outFd) {
  // These actions run in the child only. The dup2 copy on descriptor 1 does not inherit
  // close-on-exec, so the child keeps its output even when the pipe itself was opened with
  // O_CLOEXEC.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (outFd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, outFd, 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> envs = environmentWith(env);
  auto args = pointers(argv);
  auto envp = pointers(envs);
  pid_t pid = -1;
  // Returns an error number instead of setting errno. A started child must later be reaped by the
  // caller, through endProcess or waitpid.
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

void endProcess(pid_t pid) {
  // Needed before kill: pid 0 would signal the test's own process group and -1 every process it
  // may signal.
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  // Allows about 2 seconds (100 polls of 20 ms) for a normal exit. WNOHANG gives 0 while the child
  // still runs, and the pid once it is reaped. After that SIGKILL follows, with a blocking wait so
  // no zombie is left.
  for (int i = 0; i < 100; ++i) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(20ms);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

// Reads until end of file, which comes only when every copy of the write end is closed. A read
// interrupted by a signal is retried; other errors end the loop with what was read so far.
std::string readAll(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  return out;
}

}  // namespace

std::string runCommand(const std::vector<std::string>& argv, int* status,
                       const std::map<std::string, std::string>& env) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return "";
  pid_t pid = spawn(argv, env, fds[1]);
  ::close(fds[1]);
  // The parent's write end is closed above, or this read would never end. Reading comes before
  // waiting because a child with more output than the pipe holds would block forever if nobody
  // drained it.
  std::string out = pid > 0 ? readAll(fds[0]) : "";
  ::close(fds[0]);
  int st = -1;
  if (pid > 0) ::waitpid(pid, &st, 0);
  // -1 covers both a command that did not start and one ended by a signal; otherwise this is the
  // exit code.
  if (status) *status = (pid > 0 && WIFEXITED(st)) ? WEXITSTATUS(st) : -1;
  return out;
}

PrivateBus::PrivateBus() {
  int fds[2];
  if (::pipe(fds) != 0) return;
  // --nofork keeps the daemon under the pid we hold, so the destructor ends the right process.
  // --print-address=1 sends the address to descriptor 1, our pipe.
  pid_ = spawn({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"}, {}, fds[1]);
  ::close(fds[1]);
  // The first line is the address; the pipe stays open while the daemon runs, so read a line.
  std::string line;
  char c;
  while (::read(fds[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(fds[0]);
  // Empty if the daemon could not start: the read then meets end of file at once.
  address_ = line;
}

PrivateBus::~PrivateBus() { endProcess(pid_); }

Mock::Mock(const std::string& busAddress, bool systemBus, const std::string& templ, const std::string& name,
           const std::string& parameters) {
  char pattern[] = "/tmp/fenwix-mock-XXXXXX";
  // On failure `dir_` stays empty, `pid_` stays -1 and Ready() is false, which the destructor
  // copes with.
  if (!::mkdtemp(pattern)) return;
  dir_ = pattern;
  log_ = dir_ + "/calls.log";
  std::vector<std::string> argv{"/usr/bin/python3", "-m", "dbusmock", systemBus ? "--system" : "--session",
                                "--template", templ, "--logfile", log_};
  if (!parameters.empty()) {
    argv.push_back("--parameters");
    argv.push_back(parameters);
  }
  // Even a "--system" service lands on the private bus, since libdbus takes the system bus address
  // from this variable.
  std::map<std::string, std::string> env{{systemBus ? "DBUS_SYSTEM_BUS_ADDRESS" : "DBUS_SESSION_BUS_ADDRESS", busAddress}};
  pid_ = spawn(argv, env, -1);
  // Blocks until the service owns its name, up to 20 seconds, so a test can call it right after
  // construction.
  ready_ = pid_ > 0 && busWait(busAddress, name, 20s);
}

Mock::~Mock() {
  // The service goes first, so it cannot write its log into a folder being deleted.
  endProcess(pid_);
  if (!dir_.empty()) {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
}

// Reads the whole log again on each call; a log that does not exist yet gives an empty list.
std::vector<std::string> Mock::Calls() const {
  std::vector<std::string> lines;
  std::ifstream in(log_);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> Mock::CallsOf(const std::string& method) const {
  std::vector<std::string> out;
  for (const std::string& line : Calls()) {
    // The method is the second word: "12.5 Notify ..." matches "Notify" only, not "NotifyAll" or
    // an argument with that text.
    std::istringstream words(line);
    std::string time, name;
    words >> time >> name;
    if (name == method) out.push_back(line);
  }
  return out;
}

bool Mock::WaitForCall(const std::string& method, size_t count, std::chrono::milliseconds limit) const {
  auto deadline = std::chrono::steady_clock::now() + limit;
  // Counts before looking at the clock, so calls already logged succeed even with a limit of zero.
  // The count covers the whole log, including calls from before this wait.
  while (CallsOf(method).size() < count) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

std::string busCall(const std::string& address, const std::string& dest, const std::string& path,
                    const std::string& method, const std::vector<std::string>& args, bool* ok) {
  std::vector<std::string> argv{"gdbus", "call", "--address", address, "--dest", dest, "--object-path", path,
                                "--method", method};
  // Each argument stays a separate argv entry, so no shell quoting is needed, but gdbus still
  // parses it as a GVariant value.
  argv.insert(argv.end(), args.begin(), args.end());
  int status = -1;
  std::string out = runCommand(argv, &status);
  if (ok) *ok = status == 0;
  return status == 0 ? out : "";
}

bool busWait(const std::string& address, const std::string& name, std::chrono::seconds limit) {
  int status = -1;
  runCommand({"gdbus", "wait", "--address", address, "--timeout", std::to_string(limit.count()), name}, &status);
  return status == 0;
}

std::string mockTemplateDir() { return std::string(FENWIX_SOURCE_DIR) + "/tests/support/dbus"; }

}  // namespace testsrv
