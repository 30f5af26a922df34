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

}  // namespace win
