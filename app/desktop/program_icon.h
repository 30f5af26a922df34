// The program icon built into the executable (the PNGs of data/icons/hicolor), handed to the
// shell for windows, the tray and notifications.
//
// Threads: main thread at start-up, after the shell's `Init`.
#pragma once

#include <string>

namespace app {

// Writes the 256-pixel icon to "icon.png" in the data folder unless it already holds exactly
// those bytes (the tray and notifications take a file), and gives the shell every size. A write
// error is logged ("app id icon: …") and the file is then left out.
void registerAppID(const std::string& dataDir);

}  // namespace app
