/*
 * Decides who may talk to the RPC server: by secret token, by the Host header and by the Origin
 * header, and keeps the token in a file. The header checks work on every value the request
 * carried, so a repeated header can be refused instead of one being picked. The token file is read
 * when present and otherwise created with a random secret, in a way that lets two programs
 * starting together end up with the same one.
 */
#include "app/rpc/rpc_access.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/loopback_host.h"
#include "base/text.h"

namespace app::rpc {

namespace {

// "host" and "port" of "host[:port]"; the port is "" when absent.
std::pair<std::string_view, std::string_view> splitHostPort(std::string_view text) {
  // The last ']' tells a port's colon from those inside an IPv6 address: "[::1]:6800" splits into
  // "[::1]" and "6800", while "[::1]" has its last colon before the bracket and so no port.
  const size_t close = text.rfind(']');
  const size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || (close != std::string_view::npos && colon < close)) return {text, ""};
  return {text.substr(0, colon), text.substr(colon + 1)};
}

// Tests the form alone, one to five digits; 99999 passes though it is no valid port.
bool digits(std::string_view s) {
  return !s.empty() && s.size() <= 5 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

bool TokenMatches(std::string_view expected, std::string_view given) {
  if (expected.empty() || expected.size() != given.size()) return false;
  // Takes the same time wherever the first difference lies, so timing does not reveal how many
  // leading characters were right; `memcmp` gives no such promise.
  return CRYPTO_memcmp(expected.data(), given.data(), expected.size()) == 0;
}

bool HostAllowed(const AccessRules& rules, const std::vector<std::string_view>& hosts) {
  // When listening on all addresses the valid names are unknown, so the name is not checked, but
  // exactly one Host is still required.
  if (rules.ListenAll) return hosts.size() == 1;
  return base::HostNamesLoopback(hosts, rules.Port);
}

bool LoopbackOrigin(std::string_view origin) {
  const std::string o = base::ToLower(origin);
  std::string_view rest(o);
  if (rest.starts_with("http://")) {
    rest.remove_prefix(7);
  } else if (rest.starts_with("https://")) {
    rest.remove_prefix(8);
  } else {
    return false;
  }
  const auto [name, port] = splitHostPort(rest);
  return base::IsLoopbackName(name) && (port.empty() || digits(port));
}

OriginVerdict CheckOrigin(const AccessRules& rules, const std::vector<std::string_view>& origins) {
  if (origins.empty()) return OriginVerdict::NoOrigin;
  // Comes before the allow-all rule, so several Origin headers are refused even then.
  if (origins.size() != 1) return OriginVerdict::Refused;
  const std::string origin = base::ToLower(origins.front());
  if (rules.AllowOriginAll) return OriginVerdict::Allowed;
  for (const std::string& allowed : rules.AllowedOrigins) {
    if (base::ToLower(allowed) == origin) return OriginVerdict::Allowed;
  }
  // Browsers send "null" for opaque origins such as sandboxed frames; it passes if listed or under
  // allow-all, but not as loopback.
  return origin != "null" && LoopbackOrigin(origin) ? OriginVerdict::Allowed : OriginVerdict::Refused;
}

engine::Result<std::string> LoadOrCreateToken(const std::string& path) {
  // The second round serves the case where another process creates the file between the failed
  // open and the exclusive create.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0) {
      struct stat st {};
      // Closes a file that group or others can access: 0644 & 077 is 044, so it becomes 0600.
      if (::fstat(fd, &st) == 0 && (st.st_mode & 077) != 0) ::fchmod(fd, 0600);
      char buf[1024];
      const ssize_t n = ::read(fd, buf, sizeof buf);
      ::close(fd);
      if (n < 0) return engine::NewError("cannot read the RPC secret in " + path + ": " + std::strerror(errno));
      std::string token(base::TrimSpace(std::string_view(buf, static_cast<size_t>(n))));
      if (token.empty()) return engine::NewError(path + " holds no RPC secret; delete it to have a new one made");
      return token;
    }
    if (errno != ENOENT) return engine::NewError("cannot read the RPC secret in " + path + ": " + std::strerror(errno));

    unsigned char raw[16];
    if (RAND_bytes(raw, sizeof raw) != 1) return engine::NewError("no random source for the RPC secret");
    static const char* hex = "0123456789abcdef";
    std::string token;
    // Each byte gives two hex digits, 0xAF becoming "af", so 16 bytes make a 32-character token.
    for (unsigned char c : raw) {
      token.push_back(hex[c >> 4]);
      token.push_back(hex[c & 15]);
    }
    const int out = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (out < 0 && errno == EEXIST) continue;  // made by another start meanwhile: read that one
    if (out < 0) return engine::NewError("cannot write the RPC secret to " + path + ": " + std::strerror(errno));
    const std::string line = token + "\n";
    const bool written = ::write(out, line.data(), line.size()) == static_cast<ssize_t>(line.size()) && ::fsync(out) == 0;
    ::close(out);
    // A partly written file is removed, or the next start would take the fragment as its secret.
    if (!written) {
      ::unlink(path.c_str());
      return engine::NewError("cannot write the RPC secret to " + path);
    }
    return token;
  }
  return engine::NewError("cannot read the RPC secret in " + path);
}

}  // namespace app::rpc
