// Starting the program at log-in: a desktop entry in the user's autostart folder
// ($XDG_CONFIG_HOME/autostart, else ~/.config/autostart) named "fenwix.desktop".
//
// Threads: any; the file is written through a temporary file and a rename.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace win {

// On: writes the entry running `exe` with `args`; off: removes it (an entry already gone is fine).
base::Error SetAutostart(bool on, const std::string& exe, const std::vector<std::string>& args);

// The entry's path for the environment of this process.
std::string AutostartPath();

// A command line for a desktop entry's Exec key: each argument quoted when it must be, with the
// escapes the desktop entry format asks for.
std::string desktopExec(const std::string& exe, const std::vector<std::string>& args);

}  // namespace win
