#include "engine/url.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <memory>
#include <utility>

#include "base/text.h"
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

// The parts of a parsed handle, as the accessors give them.
URLParts partsOf(CURLU* u) {
  URLParts p;
  p.Scheme = base::ToLower(part(u, CURLUPART_SCHEME));
  p.Hostname = part(u, CURLUPART_HOST);
  if (p.Hostname.size() >= 2 && p.Hostname.front() == '[' && p.Hostname.back() == ']') {
    p.Hostname = p.Hostname.substr(1, p.Hostname.size() - 2);
  }
  p.Port = part(u, CURLUPART_PORT);
  p.Path = part(u, CURLUPART_PATH);
  p.Query = part(u, CURLUPART_QUERY);
  p.User = part(u, CURLUPART_USER, CURLU_URLDECODE);
  p.Password = part(u, CURLUPART_PASSWORD, CURLU_URLDECODE);
  return p;
}

// Sets `text` as the whole link of `u`; false when it does not parse. libcurl reads C strings,
// so a text with a NUL inside is refused rather than cut short.
bool setLink(CURLU* u, std::string_view text, unsigned flags) {
  if (!u || text.find('\0') != std::string_view::npos) return false;
  const std::string copy(text);
  return curl_url_set(u, CURLUPART_URL, copy.c_str(), flags) == CURLUE_OK;
}

}  // namespace

std::optional<URLParts> ParseURL(std::string_view url) {
  URLHandle u(curl_url());
  if (!setLink(u.get(), url, kParseFlags)) return std::nullopt;
  return partsOf(u.get());
}

std::optional<URL> URL::Parse(std::string_view text) {
  std::optional<URLParts> parts = ParseURL(text);
  if (!parts) return std::nullopt;
  return URL(std::string(text), std::move(*parts));
}

URL URL::FromText(std::string_view text) {
  std::optional<URL> u = Parse(text);
  return u ? std::move(*u) : URL(std::string(text), URLParts{});
}

std::optional<URL> ParseWebLink(std::string_view text) {
  std::optional<URL> u = URL::Parse(text);
  if (!u || !u->IsHTTP() || u->Host().empty()) return std::nullopt;
  return u;
}

struct URLResolver::Handle {
  URLHandle u;
};

URLResolver::URLResolver(std::string_view base) {
  URLHandle u(curl_url());
  // Resolution removes dot segments, so the path is not kept as is here.
  if (setLink(u.get(), base, CURLU_NON_SUPPORT_SCHEME)) base_ = std::make_unique<Handle>(Handle{std::move(u)});
}

URLResolver::~URLResolver() = default;

std::optional<URL> URLResolver::Resolve(std::string_view ref) const {
  if (!base_) return std::nullopt;
  URLHandle u(curl_url_dup(base_->u.get()));
  if (!setLink(u.get(), ref, CURLU_NON_SUPPORT_SCHEME)) return std::nullopt;
  std::string text = part(u.get(), CURLUPART_URL);
  if (text.empty()) return std::nullopt;
  return URL(std::move(text), partsOf(u.get()));
}

bool IsIPAddress(std::string_view host) {
  std::string h(host);
  unsigned char buf[16];
  return inet_pton(AF_INET, h.c_str(), buf) == 1 || inet_pton(AF_INET6, h.c_str(), buf) == 1;
}

}  // namespace engine
