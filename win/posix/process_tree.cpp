/*
 * Reads the process table from /proc and ends processes by id. Each lookup rescans the table, so
 * the results are snapshots in which a process may already have exited. Parent id, name and start
 * time pick out this program's children, and the same stat line later tells whether a killed
 * process is gone.
 */
#include "win/posix/process_tree.h"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace win::posix {

namespace {

struct Stat {
  int pid = 0;
  std::string comm;
  char state = '?';
  int ppid = 0;
  unsigned long long start = 0;
};

// /proc/<pid>/stat: "pid (comm) state ppid ... starttime(22nd field)"; comm may hold spaces and
// parentheses, so it runs to the last ')'.
bool readStat(int pid, Stat* out) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(f, line)) return false;
  // First '(' and last ')': "7 (a) b) S 1" gives the name "a) b" and leaves " S 1" to parse.
  size_t open = line.find('('), close = line.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return false;
  out->pid = pid;
  out->comm = line.substr(open + 1, close - open - 1);
  std::istringstream rest(line.substr(close + 1));
  rest >> out->state >> out->ppid;
  std::string field;
  // Fields 1 to 4 are already consumed; skipping 5 to 21 leaves the start time next.
  for (int i = 5; i < 22 && rest >> field; ++i) {
  }
  rest >> out->start;
  return true;
}

std::vector<Stat> allProcesses() {
  std::vector<Stat> out;
  DIR* dir = opendir("/proc");
  if (!dir) return out;
  while (dirent* e = readdir(dir)) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    if (*end != '\0' || pid <= 0) continue;
    Stat s;
    // A process that exits between the listing and this read is left out.
    if (readStat(static_cast<int>(pid), &s)) out.push_back(s);
  }
  closedir(dir);
  return out;
}

// A zombie still has a stat line, so its state is checked too.
bool gone(int pid) {
  Stat s;
  return !readStat(pid, &s) || s.state == 'Z' || s.state == 'X';
}

}  // namespace

std::vector<int> childrenOf(int parent) {
  if (parent == 0) parent = getpid();
  std::vector<int> out;
  for (const Stat& s : allProcesses()) {
    if (s.ppid == parent && s.pid != parent) out.push_back(s.pid);
  }
  return out;
}

int newestChild(const std::string& name, const std::function<bool(int pid)>& taken) {
  int self = getpid();
  Stat best;
  for (const Stat& s : allProcesses()) {
    // `taken` is asked last, only about live children with the right name.
    if (s.ppid != self || s.comm != name || gone(s.pid) || (taken && taken(s.pid))) continue;
    if (best.pid == 0 || s.start > best.start || (s.start == best.start && s.pid > best.pid)) best = s;
  }
  return best.pid;
}

bool endProcessTree(int pid, std::chrono::milliseconds wait) {
  if (pid <= 0) return true;
  // Listed before the kill, because orphans get a new parent and would no longer match.
  std::vector<int> children = childrenOf(pid);
  bool ended = true;
  if (kill(pid, SIGKILL) == 0) {
    auto deadline = std::chrono::steady_clock::now() + wait;
    while (!gone(pid) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ended = gone(pid);
  }
  for (int child : children) kill(child, SIGKILL);
  return ended;
}

}  // namespace win::posix
