#include "app/debug_access.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <fstream>

#include "base/error.h"
#include "base/loopback_host.h"

namespace app {

namespace {

constexpr size_t TokenBytes = 32;

std::string tokenPath(const std::string& dataDir) { return dataDir + "/" + DebugTokenFile; }

// The request names this server with its port, once (base/loopback_host.h).
bool hostIsUs(const engine::Headers& fields) {
  const std::vector<std::string> hosts = fields.Values("Host");
  return base::HostNamesLoopback({hosts.begin(), hosts.end()}, DebugPort);
}

// Exactly one token field, equal to the token (compared in constant time).
bool carriesToken(const engine::Headers& fields, std::string_view token) {
  const std::vector<std::string> sent = fields.Values(DebugTokenHeader);
  if (sent.size() != 1 || sent[0].size() != token.size() || token.empty()) return false;
  return CRYPTO_memcmp(sent[0].data(), token.data(), token.size()) == 0;
}

std::string hex(const std::array<unsigned char, TokenBytes>& bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

base::Error writeAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::ErrorFromErrno("write", errno);
    done += static_cast<size_t>(n);
  }
  return nullptr;
}

}  // namespace

bool isDebugReadPath(std::string_view path) { return path == "/state" || path == "/stacks"; }

bool isDebugActionPath(std::string_view path) {
  for (std::string_view action : {"/add", "/batch", "/popup", "/settings", "/show", "/stall", "/page", "/quit"}) {
    if (path == action) return true;
  }
  return false;
}

DebugAccess debugAccess(const DebugRequest& req, std::string_view token) {
  if (req.Method == "OPTIONS") return DebugAccess::Forbidden;  // a preflight: never granted
  if (!hostIsUs(req.Fields) || req.Fields.Has("Origin") || !carriesToken(req.Fields, token)) return DebugAccess::Forbidden;
  if (isDebugReadPath(req.Path)) return req.Method == "GET" ? DebugAccess::Allowed : DebugAccess::MethodNotAllowed;
  if (isDebugActionPath(req.Path)) return req.Method == "POST" ? DebugAccess::Allowed : DebugAccess::MethodNotAllowed;
  return DebugAccess::Allowed;  // proven: the server answers that nothing is here
}

base::Result<std::string> CreateDebugToken(const std::string& dataDir) {
  std::array<unsigned char, TokenBytes> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) return base::NewError("no random bytes for the debug token");
  const std::string token = hex(bytes);
  // Written beside the target and renamed over it, so a reader never sees half a token; the
  // temporary file is new (O_EXCL) and never a link, so nothing else is written through it.
  const std::string path = tokenPath(dataDir);
  const std::string tmp = path + ".tmp";
  ::unlink(tmp.c_str());
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return base::ErrorFromErrno("create " + tmp, errno);
  base::Error err = writeAll(fd, token + "\n");
  if (::close(fd) != 0 && !err) err = base::ErrorFromErrno("close " + tmp, errno);
  if (!err && std::rename(tmp.c_str(), path.c_str()) != 0) err = base::ErrorFromErrno("rename " + tmp, errno);
  if (err) {
    ::unlink(tmp.c_str());
    return err;
  }
  return token;
}

void RemoveDebugToken(const std::string& dataDir, const std::string& token) {
  const std::string path = tokenPath(dataDir);
  std::ifstream in(path);
  std::string held;
  std::getline(in, held);
  if (held == token) ::unlink(path.c_str());
}

}  // namespace app
