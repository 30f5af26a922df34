/*
 * Keeps cookies in memory and picks those that go with a request. ParseSetCookie reads one
 * response header into a ResponseCookie, SetCookies checks it against the requesting host and
 * stores or deletes it, and Cookies and HeaderFor select by host and path. A jar can also start
 * from a Cookie request header or from a saved list. The cookie list is shared state: member
 * functions take the lock around it and hand out copies, while the two factory functions fill a
 * jar that no one else holds yet.
 */
#include "engine/cookie_jar.h"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <ctime>

#include "base/text.h"
#include "engine/headers.h"
#include "engine/url.h"

namespace engine {

namespace {

// Lower case here and in SetCookies lets hosts and domains be compared exactly.
std::string hostOf(const URL& u) { return base::ToLower(u.Host()); }

// A cookie that is not host-only also matches subdomains, but only at a dot. For domain
// "example.com", "a.example.com" has a "." at index 13 - 11 - 1 = 1 and matches, while
// "badexample.com" has "d" at index 2 and does not. The size test must come first, since it keeps
// the subtractions from wrapping round.
bool domainMatches(const std::string& host, const Cookie& c) {
  if (host == c.Domain) return true;
  return !c.HostOnly && host.size() > c.Domain.size() &&
         host.compare(host.size() - c.Domain.size(), c.Domain.size(), c.Domain) == 0 &&
         host[host.size() - c.Domain.size() - 1] == '.';
}

bool hostInDomain(const std::string& host, const std::string& domain) {
  if (host == domain) return true;
  return host.size() > domain.size() && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.';
}

}  // namespace

// Returns false for a header without "=" or with an empty name; *out has been reset by then, so
// nothing from an earlier call remains.
bool ParseSetCookie(std::string_view header, ResponseCookie* out) {
  *out = ResponseCookie{};
  size_t semi = header.find(';');
  std::string_view pair = base::TrimSpace(header.substr(0, semi));
  size_t eq = pair.find('=');
  if (eq == std::string_view::npos) return false;
  std::string_view name = base::TrimSpace(pair.substr(0, eq));
  if (name.empty()) return false;
  std::string_view value = base::TrimSpace(pair.substr(eq + 1));
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
  out->Name = std::string(name);
  out->Value = std::string(value);

  // Max-Age wins over Expires in either order: once seen it blocks a later Expires, and when it
  // comes second it overwrites Deletes. "Expires=<past date>; Max-Age=60" therefore sets Deletes
  // to true and then back to false.
  bool sawMaxAge = false;
  std::string_view rest = semi == std::string_view::npos ? std::string_view() : header.substr(semi + 1);
  while (!rest.empty()) {
    size_t next = rest.find(';');
    std::string_view attr = base::TrimSpace(rest.substr(0, next));
    rest = next == std::string_view::npos ? std::string_view() : rest.substr(next + 1);
    size_t aeq = attr.find('=');
    std::string_view key = base::TrimSpace(attr.substr(0, aeq));
    std::string_view val = aeq == std::string_view::npos ? std::string_view() : base::TrimSpace(attr.substr(aeq + 1));
    if (base::EqualFold(key, "domain")) {
      out->Domain = std::string(val);
    } else if (base::EqualFold(key, "path")) {
      out->Path = std::string(val);
    } else if (base::EqualFold(key, "max-age")) {
      long long secs = 0;
      // The whole value must be a number, so "60s", an empty value and one too large for long long
      // are all ignored and leave Expires in force.
      auto [ptr, ec] = std::from_chars(val.data(), val.data() + val.size(), secs);
      if (ec != std::errc() || ptr != val.data() + val.size()) continue;  // malformed: ignored
      sawMaxAge = true;
      out->Deletes = secs <= 0;
    } else if (base::EqualFold(key, "expires") && !sawMaxAge) {
      // curl_getdate needs a terminated string, which a view into the header is not. It returns -1
      // for a date it cannot read, and the attribute then has no effect.
      std::string date(val);
      time_t when = curl_getdate(date.c_str(), nullptr);
      if (when != -1 && when <= std::time(nullptr)) out->Deletes = true;
    }
  }
  return true;
}

void CookieJar::SetCookies(std::string_view requestURL, const std::vector<ResponseCookie>& cookies) {
  if (auto u = URL::Parse(requestURL)) SetCookies(*u, cookies);
}

void CookieJar::SetCookies(const URL& requestURL, const std::vector<ResponseCookie>& cookies) {
  std::string host = hostOf(requestURL);
  std::lock_guard lock(mu_);
  for (const ResponseCookie& rc : cookies) {
    // Without a Domain attribute the cookie belongs to this exact host, and without a Path to
    // every path.
    Cookie c{rc.Name, rc.Value, host, true, "/"};
    if (!rc.Domain.empty()) {
      std::string domain = base::ToLower(rc.Domain.front() == '.' ? rc.Domain.substr(1) : rc.Domain);
      // A host may set cookies for itself or a parent domain: "a.example.com" may name
      // "example.com" but not "b.example.com". A refused cookie is skipped before the deletion
      // step, so it cannot remove anything either.
      if (!hostInDomain(host, domain)) continue;
      c.Domain = domain;
      c.HostOnly = false;
    }
    if (!rc.Path.empty()) c.Path = rc.Path;
    // Deletion goes by name and domain alone, so it removes that name at every path of the domain.
    if (rc.Deletes) {
      std::erase_if(cookies_, [&](const Cookie& s) { return s.Name == c.Name && s.Domain == c.Domain; });
      continue;
    }
    // Name, domain and path identify a cookie. The old one is removed and the new one appended, so
    // an updated cookie moves to the end of the list and of the header built from it.
    std::erase_if(cookies_, [&](const Cookie& s) {
      return s.Name == c.Name && s.Domain == c.Domain && s.Path == c.Path;
    });
    cookies_.push_back(std::move(c));
  }
}

std::vector<std::pair<std::string, std::string>> CookieJar::Cookies(std::string_view requestURL) const {
  auto u = URL::Parse(requestURL);
  if (!u) return {};
  return Cookies(*u);
}

std::vector<std::pair<std::string, std::string>> CookieJar::Cookies(const URL& requestURL) const {
  std::vector<std::pair<std::string, std::string>> out;
  std::string host = hostOf(requestURL);
  // A URL without a path counts as "/", or cookies stored with the default path would not match
  // it.
  std::string path = requestURL.Path().empty() ? "/" : requestURL.Path();
  std::lock_guard lock(mu_);
  for (const Cookie& c : cookies_) {
    if (domainMatches(host, c) && path.starts_with(c.Path)) out.emplace_back(c.Name, c.Value);
  }
  return out;
}

std::vector<Cookie> CookieJar::List() const {
  std::lock_guard lock(mu_);
  return cookies_;
}

std::string CookieJar::HeaderFor(std::string_view url) const {
  auto u = URL::Parse(url);
  return u ? HeaderFor(*u) : std::string();
}

// Cookies with the same name but different paths can both match, and both are then sent. The
// result is "" when none match.
std::string CookieJar::HeaderFor(const URL& url) const {
  std::string header;
  for (const auto& [name, value] : Cookies(url)) {
    if (!header.empty()) header += "; ";
    header += name;
    header += '=';
    header += value;
  }
  return header;
}

CookieJarPtr NewCookieJar(std::string_view cookieHeader, std::string_view url) {
  auto u = URL::Parse(url);
  return NewCookieJar(cookieHeader, u ? *u : URL());
}

CookieJarPtr NewCookieJar(std::string_view cookieHeader, const URL& url) {
  auto jar = std::make_shared<CookieJar>();
  if (cookieHeader.empty()) return jar;
  std::string host = hostOf(url);
  // Without a host there is no domain to tie the cookies to, so the jar stays empty.
  if (host.empty()) return jar;
  while (!cookieHeader.empty()) {
    size_t next = cookieHeader.find(';');
    std::string_view part = cookieHeader.substr(0, next);
    cookieHeader = next == std::string_view::npos ? std::string_view() : cookieHeader.substr(next + 1);
    // Splits at the first "=", so "a=b=c" gives the name "a" and the value "b=c".
    size_t eq = part.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    std::string name(base::TrimSpace(part.substr(0, eq)));
    std::string value(base::TrimSpace(part.substr(eq + 1)));
    // The last of repeated names wins: "a=1; a=2" leaves only a=2.
    std::erase_if(jar->cookies_, [&](const Cookie& s) { return s.Name == name && s.Domain == host && s.Path == "/"; });
    // Not host-only, so these cookies also go to subdomains of the host. Host and "/" are also
    // what SetCookies uses by default, so a response that sets the same name replaces this entry
    // instead of adding a second one.
    jar->cookies_.push_back(Cookie{name, value, host, false, "/"});
  }
  return jar;
}

// Takes cookies as List returns them, in the same order and without merging duplicates; those with
// an empty name are dropped.
CookieJarPtr CookieJarFrom(const std::vector<Cookie>& cookies) {
  auto jar = std::make_shared<CookieJar>();
  for (const Cookie& c : cookies) {
    if (!c.Name.empty()) jar->cookies_.push_back(c);
  }
  return jar;
}

}  // namespace engine
