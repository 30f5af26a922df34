// fenwix-browser-host: the native-messaging host of the browser extension (native_messaging.h).
// It lives beside the desktop program and starts that program, hidden, in a session of its own,
// so that the browser closing the host's pipes, or ending the host, does not reach the program.
// The program inherits the browser's environment, as it would when started from the desktop.
#include <csignal>
#include <filesystem>
#include <string>

#include "app/browser_host/native_messaging.h"
#include "win/process.h"

namespace {

// The desktop program in this program's own folder.
std::string programBeside() {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::canonical("/proc/self/exe", ec);
  if (ec) return "";
  return (self.parent_path() / "fenwix").string();
}

}  // namespace

int main() {
  // A browser that has gone meanwhile closes the pipe: the answer is then dropped, not fatal.
  std::signal(SIGPIPE, SIG_IGN);
  const std::string program = programBeside();
  return app::serveHostRequest(0, 1, [&program]() -> std::string {
    if (program.empty()) return "cannot find the program";
    return win::RunHidden(program, {"--hidden"});
  });
}
