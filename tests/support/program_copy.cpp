/*
 * Loads the whole executable into memory, finds the byte pattern that marks its version,
 * overwrites the version text in place and writes the result out as a new executable file.
 */
#include "tests/support/program_copy.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace testsrv {

bool copyWithVersion(const std::string& exe, const std::string& to, const std::string& from,
                     const std::string& version) {
  // Equal lengths keep every later byte at its old offset.
  if (from.size() != version.size()) return false;
  std::ifstream in(exe, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  std::string data = bytes.str();
  // The note's owner (padded to 4 bytes) followed by the version text and its NUL.
  std::string stamp = std::string("Fenwix\0\0", 8) + from + std::string(1, '\0');
  size_t at = data.find(stamp);
  if (at == std::string::npos) return false;
  // Skips the 8 owner bytes matched above, so the text after them changes and its NUL stays.
  data.replace(at + 8, version.size(), version);
  std::filesystem::create_directories(std::filesystem::path(to).parent_path());
  {
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    out << data;
    if (!out) return false;
  }
  std::filesystem::permissions(to, std::filesystem::perms::owner_all);
  return true;
}

}  // namespace testsrv
