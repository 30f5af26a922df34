/*
 * Picks the data folder from the environment and leaves reading and recovery to the application's
 * own list loader.
 */
#include "cli/state_file.h"

#include "app/download_list.h"
#include "app/json_file.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>

namespace cli {

namespace fs = std::filesystem;

std::string DefaultDataDir() {
  const char* state = std::getenv("XDG_STATE_HOME");
  // A relative or empty XDG_STATE_HOME is ignored; only an absolute path counts.
  if (state && *state == '/') return std::string(state) + "/fenwix-get";
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : ".") + "/.local/state/fenwix-get";
}

engine::Result<engine::RecordList> LoadRecords(const std::string& dataDir, std::string* notice) {
  return app::LoadDownloadList(dataDir, notice);
}

}  // namespace cli
