// fenwix-get: the engine from the command line.
//
// For now it fetches one URL through the engine's request layer into a file, showing progress;
// segmented, resumable downloads arrive with the download manager.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <stop_token>
#include <string>
#include <vector>

#include "engine/classify.h"
#include "engine/httpc.h"

namespace {

std::stop_source interrupted;

void onSignal(int) { interrupted.request_stop(); }

void usage() {
  std::cout << "usage: fenwix-get URL [-o FILE]\n"
               "  Fetches URL through the Fenwix engine into FILE (default: the last part of the URL).\n";
}

std::string nameFromURL(const std::string& url) {
  std::string path = url.substr(0, url.find_first_of("?#"));
  std::string name = path.substr(path.find_last_of('/') + 1);
  return name.empty() || name.find("..") != std::string::npos ? "index.html" : name;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty() || args[0] == "-h" || args[0] == "--help") {
    usage();
    return args.empty() ? 2 : 0;
  }
  std::string url = args[0];
  std::string out = args.size() >= 3 && args[1] == "-o" ? args[2] : nameFromURL(url);
  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);

  auto r = engine::Request(interrupted.get_token(), url);
  if (!r.Ok()) {
    std::cerr << "fenwix-get: " << engine::ErrMessage(r.Err) << "\n";
    return 1;
  }
  engine::RespPtr resp = std::move(r.Value);
  if (resp->StatusCode() < 200 || resp->StatusCode() > 299) {
    std::cerr << "fenwix-get: HTTP " << resp->StatusCode() << "\n";
    return 1;
  }
  std::ofstream file(out, std::ios::binary);
  if (!file) {
    std::cerr << "fenwix-get: cannot create " << out << ": " << std::strerror(errno) << "\n";
    return 1;
  }
  int64_t total = resp->ContentLength(), got = 0;
  std::vector<char> buf(64 * 1024);
  for (;;) {
    auto n = resp->Read(buf.data(), buf.size());
    if (!n.Ok()) {
      if (n.Err.Is(engine::ErrEOF)) break;
      std::cerr << "\nfenwix-get: " << engine::ErrMessage(n.Err) << "\n";
      return interrupted.stop_requested() ? 130 : 1;
    }
    file.write(buf.data(), static_cast<std::streamsize>(n.Value));
    got += static_cast<int64_t>(n.Value);
    if (total > 0) std::fprintf(stderr, "\r%s: %lld / %lld bytes", out.c_str(), (long long)got, (long long)total);
  }
  std::fprintf(stderr, "\r%s: %lld bytes\n", out.c_str(), (long long)got);
  return 0;
}
