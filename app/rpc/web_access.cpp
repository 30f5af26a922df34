/*
 * Turns the remote control's token into a session cookie and recognises that cookie on later
 * requests, with no list of sessions kept. Signing in puts the HMAC from `sessionValue` into
 * `sessionCookie`; `hasSession` works out the same HMAC again and looks for it in the Cookie
 * headers, so both must be given the same token and port. `sameOrigin` stands apart and compares
 * an Origin with the Host.
 */
#include "app/rpc/web_access.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "base/text.h"

namespace app::rpc {

namespace {

constexpr std::string_view sessionPurpose = "fenwix web interface session";
constexpr int sessionSeconds = 30 * 24 * 3600;

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

std::string sessionCookieName(int port) { return "fenwix-session-" + std::to_string(port); }

std::string sessionValue(std::string_view token) {
  // Without a token there is no session: an HMAC under an empty key could be worked out by anyone,
  // so `hasSession` takes "" as a no.
  if (token.empty()) return "";
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  HMAC(EVP_sha256(), token.data(), static_cast<int>(token.size()),
       reinterpret_cast<const unsigned char*>(sessionPurpose.data()), sessionPurpose.size(), mac, &size);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < size; ++i) {
    out += hex[mac[i] >> 4];
    out += hex[mac[i] & 15];
  }
  return out;
}

// An empty value gives Max-Age=0, which makes the browser drop the cookie.
std::string sessionCookie(int port, const std::string& value, bool secure) {
  std::string c = sessionCookieName(port) + "=" + value + "; Path=/; HttpOnly; SameSite=Strict; Max-Age=" +
                  std::to_string(value.empty() ? 0 : sessionSeconds);
  if (secure) c += "; Secure";
  return c;
}

bool hasSession(const std::vector<std::string_view>& cookieHeaders, int port, std::string_view token) {
  const std::string expected = sessionValue(token);
  if (expected.empty()) return false;
  const std::string name = sessionCookieName(port);
  for (std::string_view header : cookieHeaders) {
    while (!header.empty()) {
      const size_t semi = header.find(';');
      std::string_view pair = trim(header.substr(0, semi));
      // Advances before the `continue` below, or a pair of another name would be read again
      // without end.
      header = semi == std::string_view::npos ? std::string_view() : header.substr(semi + 1);
      const size_t eq = pair.find('=');
      if (eq == std::string_view::npos || trim(pair.substr(0, eq)) != name) continue;
      std::string_view value = trim(pair.substr(eq + 1));
      // CRYPTO_memcmp reads the same number of bytes from both, so the sizes must match first.
      if (value.size() == expected.size() && CRYPTO_memcmp(value.data(), expected.data(), expected.size()) == 0) {
        return true;
      }
    }
  }
  return false;
}

bool sameOrigin(std::string_view origin, std::string_view host, bool secure) {
  if (host.empty()) return false;
  std::string h = base::ToLower(host);
  // An origin leaves the scheme's own port out; a Host header may name it.
  const std::string_view defaultPort = secure ? ":443" : ":80";
  if (h.ends_with(defaultPort)) h.resize(h.size() - defaultPort.size());
  return base::ToLower(origin) == std::string(secure ? "https://" : "http://") + h;
}

}  // namespace app::rpc
