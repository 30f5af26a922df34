// Small helpers for tests that watch something happen outside the test: wait until a condition
// holds (polling), read a whole file, and remove a folder that another process may still write.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

namespace testsrv {

// Polls `done` every 20 ms; false when it still does not hold after `limit`.
inline bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

// The file's bytes; "" when it cannot be read.
inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Removes `dir` and all in it. A web view's storage process can still write in its data folder
// for a moment after the view is gone, so a file that vanishes or appears while the tree is walked
// is not an error: the removal is tried again for up to five seconds, then left.
inline void removeTree(const std::filesystem::path& dir) {
  waitFor([&] {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return !ec;
  }, std::chrono::seconds(5));
}

}  // namespace testsrv
