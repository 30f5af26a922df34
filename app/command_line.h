// The program's command line: "--hidden" (start with the main window hidden), "--restarted"
// (started by the program's own restart: no take-over, downloads resume), "--after=<pid>" (wait up
// to 15 s for that process to end first) and the first web link (engine::IsWebLink, the test
// fenwix-get and the extension's requests pass too), which is added.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace app {

struct CommandLine {
  bool Hidden = false;
  bool Restarted = false;
  std::string URL;                     // the first web link among the arguments; "" if none
  std::vector<std::string> AfterPids;  // the values of "--after=", in order
};

// Reads the arguments after the program name; waits for nothing.
CommandLine parseCommandLine(const std::vector<std::string>& args);

// Waits until the process `pidText` (decimal) has ended, at most `limit`. Returns at once when
// the text is not a process id or no such process can be watched. True when it waited.
bool waitForExit(const std::string& pidText, std::chrono::milliseconds limit);

}  // namespace app
