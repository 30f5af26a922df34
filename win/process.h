// Starting programs that run on without us: no terminal, no inherited descriptors, a session of
// their own, never waited for (they are not left as zombies either).
//
// Threads: any.
#pragma once

#include <string>
#include <vector>

namespace win {

// Starts `exe` with `args`; "" once the program runs, else the error of starting it (a missing or
// not executable file reports that).
std::string RunHidden(const std::string& exe, const std::vector<std::string>& args);

// A running process held by a descriptor (pidfd), so that waiting for it and ending it can never
// reach another process that later got the same id.
class ProcessHandle {
 public:
  ProcessHandle() = default;
  // Opens `pid`; invalid when it cannot be opened (gone, or not ours to see).
  explicit ProcessHandle(int pid);
  ~ProcessHandle();
  ProcessHandle(ProcessHandle&& other) noexcept;
  ProcessHandle& operator=(ProcessHandle&& other) noexcept;
  ProcessHandle(const ProcessHandle&) = delete;
  ProcessHandle& operator=(const ProcessHandle&) = delete;

  bool Valid() const { return fd_ >= 0; }
  int Pid() const { return pid_; }
  // The full path of its executable (symbolic links resolved); "" when it cannot be read.
  std::string Exe() const;
  // Waits until it has ended, at most `ms` milliseconds; true when it has.
  bool WaitExit(int ms) const;
  // Sends SIGTERM (an orderly stop: the program saves and quits) or SIGKILL.
  bool Stop() const;
  bool Kill() const;

 private:
  int fd_ = -1;
  int pid_ = 0;
};

}  // namespace win
