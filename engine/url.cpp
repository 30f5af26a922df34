#include "engine/url.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <memory>
#include <utility>

#include "engine/headers.h"

namespace engine {

namespace {

struct URLDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using URLHandle = std::unique_ptr<CURLU, URLDeleter>;

std::string part(CURLU* u, CURLUPart which, unsigned flags = 0) {
  char* out = nullptr;
  if (curl_url_get(u, which, &out, flags) != CURLUE_OK || !out) return {};
  std::string s(out);
  curl_free(out);
  return s;
}

// Accepts any scheme and keeps the text as given (no percent re-encoding).
constexpr unsigned kParseFlags = CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS;

}  // namespace

std::optional<URLParts> ParseURL(std::string_view url) {
  URLHandle u(curl_url());
  if (!u || url.find('\0') != std::string_view::npos) return std::nullopt;
  std::string text(url);
  if (curl_url_set(u.get(), CURLUPART_URL, text.c_str(), kParseFlags) != CURLUE_OK) return std::nullopt;
  URLParts p;
  p.Scheme = ToLower(part(u.get(), CURLUPART_SCHEME));
  p.Hostname = part(u.get(), CURLUPART_HOST);
  if (p.Hostname.size() >= 2 && p.Hostname.front() == '[' && p.Hostname.back() == ']') {
    p.Hostname = p.Hostname.substr(1, p.Hostname.size() - 2);
  }
  p.Port = part(u.get(), CURLUPART_PORT);
  p.Path = part(u.get(), CURLUPART_PATH);
  p.Query = part(u.get(), CURLUPART_QUERY);
  p.User = part(u.get(), CURLUPART_USER, CURLU_URLDECODE);
  p.Password = part(u.get(), CURLUPART_PASSWORD, CURLU_URLDECODE);
  return p;
}

std::optional<URL> URL::Parse(std::string_view text) {
  std::optional<URLParts> parts = ParseURL(text);
  if (!parts) return std::nullopt;
  URL u;
  u.text_ = std::string(text);
  u.parts_ = std::move(*parts);
  return u;
}

std::optional<std::string> ResolveURL(std::string_view base, std::string_view ref) {
  URLHandle u(curl_url());
  if (!u) return std::nullopt;
  std::string b(base), r(ref);
  // Resolution removes dot segments, so the path is not kept as is here.
  if (curl_url_set(u.get(), CURLUPART_URL, b.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return std::nullopt;
  if (curl_url_set(u.get(), CURLUPART_URL, r.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return std::nullopt;
  std::string out = part(u.get(), CURLUPART_URL);
  if (out.empty()) return std::nullopt;
  return out;
}

bool IsIPAddress(std::string_view host) {
  std::string h(host);
  unsigned char buf[16];
  return inet_pton(AF_INET, h.c_str(), buf) == 1 || inet_pton(AF_INET6, h.c_str(), buf) == 1;
}

}  // namespace engine
