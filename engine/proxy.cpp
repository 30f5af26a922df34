#include "engine/proxy.h"

#include <arpa/inet.h>
#include <re2/re2.h>

#include <cctype>
#include <chrono>
#include <map>
#include <mutex>
#include <vector>

#include "base/text.h"
#include "engine/context.h"
#include "engine/headers.h"
#include "engine/system_proxy.h"
#include "engine/url.h"

namespace engine {

namespace {

// A changed system proxy can go unnoticed for this long, unless ConfigureProxy empties the cache.
constexpr Duration kCacheLife = seconds(60);

struct proxyHit {
  ProxyURL proxy;
  Clock::time_point expires;
};

std::mutex proxyMu;  // the proxy lock; order: proxyMu → the source's own locks
ProxySettingsSource settingsSource;     // guarded by proxyMu; empty = Mode "system"
std::map<std::string, proxyHit> cache;  // guarded by proxyMu; key: scheme://host[:port]

// Leaves only letters, digits and "-._~" bare, so a ":", "@" or "/" in a user name or password
// cannot be read as a delimiter of the proxy URL: "p@s" becomes "p%40s". The bytes are read as
// unsigned because std::isalnum is undefined for negative values.
std::string percentEncode(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// A colon marks an IPv6 address: "::1" becomes "[::1]". Text already in brackets would get a
// second pair, so makeProxy and manualProxy strip them first.
std::string bracketed(std::string_view host) {
  if (host.find(':') == std::string_view::npos) return std::string(host);
  return "[" + std::string(host) + "]";
}

std::string_view stripBrackets(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

// Splits "host:port" or "[v6]:port". The port is "" when there is none; an unbracketed text
// with several colons is an IPv6 address without port.
void splitHostPort(std::string_view text, std::string_view* host, std::string_view* port) {
  *port = {};
  if (text.starts_with('[')) {
    size_t close = text.find(']');
    if (close != std::string_view::npos) {
      *host = text.substr(1, close - 1);
      std::string_view rest = text.substr(close + 1);
      if (rest.starts_with(':')) *port = rest.substr(1);
      return;
    }
  }
  // Exactly one colon separates a port: "host:3128" is split, "fe80::1" stays whole.
  size_t colon = text.find(':');
  if (colon != std::string_view::npos && text.find(':', colon + 1) == std::string_view::npos) {
    *host = text.substr(0, colon);
    *port = text.substr(colon + 1);
    return;
  }
  *host = text;
}

// A missing port becomes 80, whatever the scheme. The result never has credentials.
ProxyURL makeProxy(std::string scheme, std::string_view host, std::string_view port) {
  ProxyURL p;
  p.Scheme = std::move(scheme);
  p.HostPort = bracketed(stripBrackets(host)) + ":" + (port.empty() ? std::string("80") : std::string(port));
  return p;
}

// An empty host or a port outside 1 to 65535 means a direct connection. A password without a user
// name is ignored.
ProxyURL manualProxy(const ProxySettings& s) {
  if (s.Host.empty() || s.Port <= 0 || s.Port > 65535) return {};
  ProxyURL p;
  p.Scheme = std::string(ProxyTypeText(s.Type));
  p.HostPort = bracketed(stripBrackets(s.Host)) + ":" + std::to_string(s.Port);
  if (!s.Username.empty()) {
    p.HasCredentials = true;
    p.Username = s.Username;
    p.Password = s.Password;
  }
  return p;
}

// The source runs under proxyMu, which is not recursive, so it must not call ProxyFor or
// ConfigureProxy.
ProxySettings currentSettings() {  // proxyMu held
  return settingsSource ? settingsSource() : ProxySettings{};
}

std::vector<std::string_view> splitTrimmed(std::string_view list) {
  std::vector<std::string_view> out;
  while (!list.empty()) {
    size_t semi = list.find(';');
    std::string_view entry = base::TrimSpace(list.substr(0, semi));
    if (!entry.empty()) out.push_back(entry);
    if (semi == std::string_view::npos) break;
    list.remove_prefix(semi + 1);
  }
  return out;
}

// "*" matches any run of characters, everything else itself.
bool wildcardMatch(std::string_view pattern, std::string_view text) {
  // `star` is the last "*" seen and `resume` the text position where its run ends. On a mismatch
  // the run grows by one character and matching restarts after the star: "*b" on "abb" first
  // matches the middle "b", finds text left over, and retries to match the last one.
  size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::string percentDecode(std::string_view s) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
  };
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The system's answer may carry credentials from its configuration ("http://user:pass@host:port",
// typical of http_proxy); they are kept so that such a proxy still accepts us.
void takeCredentials(std::string_view answer, ProxyURL* proxy) {
  size_t sep = answer.find("://");
  if (sep == std::string_view::npos) return;
  std::string_view authority = answer.substr(sep + 3);
  authority = authority.substr(0, authority.find('/'));
  size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return;
  std::string_view userinfo = authority.substr(0, at);
  size_t colon = userinfo.find(':');
  std::string user = percentDecode(userinfo.substr(0, colon));
  if (user.empty()) return;
  proxy->HasCredentials = true;
  proxy->Username = std::move(user);
  proxy->Password = colon == std::string_view::npos ? std::string() : percentDecode(userinfo.substr(colon + 1));
}

// The system's proxy for `url`; credentials its answer carries are kept.
ProxyURL systemProxy(const std::string& url) {
  const std::string answer = systemProxyFor(url);
  ProxyURL proxy = proxyURL(answer, "http");
  if (!proxy.Direct()) takeCredentials(answer, &proxy);
  return proxy;
}

}  // namespace

std::string_view ProxyModeText(ProxyMode mode) {
  switch (mode) {
    case ProxyMode::None:
      return "none";
    case ProxyMode::Manual:
      return "manual";
    case ProxyMode::System:
      break;
  }
  return "system";
}

ProxyMode ProxyModeFromText(std::string_view text) {
  if (text == "none") return ProxyMode::None;
  if (text == "manual") return ProxyMode::Manual;
  return ProxyMode::System;
}

std::string_view ProxyTypeText(ProxyType type) { return type == ProxyType::SOCKS5 ? "socks5" : "http"; }

ProxyType ProxyTypeFromText(std::string_view text) { return text == "socks5" ? ProxyType::SOCKS5 : ProxyType::HTTP; }

// The result contains the password; Redacted gives the form without credentials.
std::string ProxyURL::String() const {
  if (Direct()) return "";
  std::string creds;
  if (HasCredentials) creds = percentEncode(Username) + ":" + percentEncode(Password) + "@";
  return Scheme + "://" + creds + HostPort;
}

std::string ProxyURL::Redacted() const { return Direct() ? "" : Scheme + "://" + HostPort; }

// An empty `source` keeps the present one and only clears the cache.
void ConfigureProxy(ProxySettingsSource source) {
  std::lock_guard lock(proxyMu);
  if (source) settingsSource = std::move(source);
  cache.clear();
}

ProxyURL ProxyFor(const std::string& url) {
  auto u = URL::Parse(url);
  return u ? ProxyFor(*u) : ProxyURL{};
}

ProxyURL ProxyFor(const URL& url) {
  if (url.Scheme().empty() || isLoopback(url.Host())) return {};
  std::string key = url.Scheme() + "://" + bracketed(url.Host()) + (url.Port().empty() ? "" : ":" + url.Port());
  {
    std::lock_guard lock(proxyMu);
    ProxySettings settings = currentSettings();
    if (settings.Mode == ProxyMode::None) return {};
    if (settings.Mode == ProxyMode::Manual) return manualProxy(settings);
    auto hit = cache.find(key);
    if (hit != cache.end() && hit->second.expires > Clock::now()) return hit->second.proxy;
  }
  ProxyURL proxy = systemProxy(url.String());
  std::lock_guard lock(proxyMu);
  cache[key] = proxyHit{proxy, Clock::now() + kCacheLife};
  return proxy;
}

bool isLoopback(std::string_view host) {
  while (host.starts_with('[')) host.remove_prefix(1);
  while (host.ends_with(']')) host.remove_suffix(1);
  std::string h = base::ToLower(host);
  if (h == "localhost" || h.ends_with(".localhost")) return true;
  in_addr v4{};
  if (inet_pton(AF_INET, h.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, h.c_str(), &v6) == 1) {
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
  }
  return false;
}

ProxyURL parseProxyList(std::string_view list, std::string_view scheme) {
  std::map<std::string, std::string_view> byScheme;
  std::vector<std::string_view> plain;
  for (std::string_view entry : splitTrimmed(list)) {
    size_t eq = entry.find('=');
    if (eq != std::string_view::npos && eq > 0) {
      byScheme[base::ToLower(entry.substr(0, eq))] = entry.substr(eq + 1);
    } else {
      plain.push_back(entry);
    }
  }
  if (!byScheme.empty()) {
    std::string want = base::ToLower(scheme);
    if (auto it = byScheme.find(want); it != byScheme.end()) return proxyURL(it->second, "http");
    if (want == "https") {
      if (auto it = byScheme.find("http"); it != byScheme.end()) return proxyURL(it->second, "http");
    }
    if (auto it = byScheme.find("socks"); it != byScheme.end()) return proxyURL(it->second, "socks5");
    return {};
  }
  static const RE2 pacEntry(
      R"((?i)^\s*(?:(PROXY|HTTP|HTTPS|SOCKS5|SOCKS4?|DIRECT)\s+)?\[?([^\]\s;]+?)\]?(?::(\d+))?\s*$)");
  for (std::string_view entry : plain) {
    std::string keyword, host, port;
    if (!RE2::FullMatch(re2::StringPiece(entry.data(), entry.size()), pacEntry, &keyword, &host, &port)) continue;
    keyword = base::ToLower(keyword);
    if (keyword == "direct" || base::ToLower(host) == "direct") return {};
    return makeProxy(keyword.starts_with("socks") ? "socks5" : "http", host, port);
  }
  return {};
}

ProxyURL proxyURL(std::string_view text, std::string_view defaultScheme) {
  text = base::TrimSpace(text);
  std::string scheme(defaultScheme);
  if (size_t sep = text.find("://"); sep != std::string_view::npos) {
    if (base::ToLower(text.substr(0, 5)) == "socks") scheme = "socks5";
    text.remove_prefix(sep + 3);
  }
  text = text.substr(0, text.find('/'));
  if (size_t at = text.rfind('@'); at != std::string_view::npos) text.remove_prefix(at + 1);
  if (text.empty()) return {};
  std::string_view host, port;
  splitHostPort(text, &host, &port);
  if (host.empty()) return {};
  return makeProxy(scheme, host, port);
}

bool bypassed(std::string_view host, std::string_view overrideList) {
  std::string h = base::ToLower(host);
  for (std::string_view entry : splitTrimmed(overrideList)) {
    std::string pattern = base::ToLower(entry);
    if (pattern == "<local>") {
      if (h.find('.') == std::string::npos) return true;
    } else if (wildcardMatch(pattern, h)) {
      return true;
    }
  }
  return false;
}

}  // namespace engine
