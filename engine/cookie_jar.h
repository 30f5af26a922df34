// A download's cookie jar.
//
// One jar per running download, never shared between downloads. Cookies are kept in insertion
// order and never expire by time; only a deleting response removes them. Matching is by domain
// (exact, or any subdomain unless the cookie is host-only) and by a plain string prefix of the path.
// Thread-safe: every operation takes the jar's own lock (a leaf lock).
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/record.h"
#include "engine/url.h"

namespace engine {

// One Set-Cookie field as the HTTP client read it.
struct ResponseCookie {
  std::string Name;
  std::string Value;
  std::string Domain;    // the Domain attribute, "" when absent
  std::string Path;      // the Path attribute, "" when absent
  bool Deletes = false;  // Max-Age of zero or less, or an expiry time already past
};

// Parses one Set-Cookie header value; false when it carries no cookie.
bool ParseSetCookie(std::string_view header, ResponseCookie* out);

class CookieJar {
 public:
  CookieJar() = default;

  // The request path passes its parsed link; the text forms parse `requestURL` and do nothing
  // (or find nothing) when it is not a URL.
  void SetCookies(const URL& requestURL, const std::vector<ResponseCookie>& cookies);
  void SetCookies(std::string_view requestURL, const std::vector<ResponseCookie>& cookies);
  std::vector<std::pair<std::string, std::string>> Cookies(const URL& requestURL) const;
  std::vector<std::pair<std::string, std::string>> Cookies(std::string_view requestURL) const;
  std::vector<Cookie> List() const;

  // The Cookie header value for a request to `url`: "a=1; b=2", "" when none.
  std::string HeaderFor(const URL& url) const;
  std::string HeaderFor(std::string_view url) const;

 private:
  friend std::shared_ptr<CookieJar> NewCookieJar(std::string_view, const URL&);
  friend std::shared_ptr<CookieJar> CookieJarFrom(const std::vector<Cookie>&);

  mutable std::mutex mu_;  // leaf lock
  std::vector<Cookie> cookies_;
};

using CookieJarPtr = std::shared_ptr<CookieJar>;

// A jar holding the cookies of a Cookie request header, for the URL's host and its subdomains.
CookieJarPtr NewCookieJar(std::string_view cookieHeader, const URL& url);
CookieJarPtr NewCookieJar(std::string_view cookieHeader, std::string_view url);
// A jar holding `cookies` in order, leaving out nameless entries.
CookieJarPtr CookieJarFrom(const std::vector<Cookie>& cookies);

}  // namespace engine
