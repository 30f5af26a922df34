// Child processes of this program, read from /proc: finding the web engine's processes and ending
// them when they hang. Any thread.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace win::posix {

// Direct children of `parent` (this process when 0).
std::vector<int> childrenOf(int parent = 0);
// The child of this process named `name` (as /proc/<pid>/comm shows it) that started last and is
// not `taken`; 0 when there is none.
int newestChild(const std::string& name, const std::function<bool(int pid)>& taken);
// Ends `pid` (SIGKILL) and its direct children; true when `pid` was gone within `wait` (a process
// that has exited but is not yet reaped counts as gone, as does one that cannot be signalled).
bool endProcessTree(int pid, std::chrono::milliseconds wait);

}  // namespace win::posix
