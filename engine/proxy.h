// Proxy selection: which proxy, if any, each outgoing request uses.
//
// The answer follows the user's proxy setting: no proxy, a manually entered http or socks5 proxy,
// or the system's configuration (looked up by `systemProxyFor`, which is costly, so its answers
// are cached per scheme and host for 60 s). Requests to loopback hosts always go direct. Proxy
// selection never fails a request: whatever cannot be read or parsed means a direct connection.
//
// Proxy credentials are secrets: `ProxyURL::String` is only for handing the proxy to the HTTP
// client; anything logged or shown uses `ProxyURL::Redacted`.
//
// Threads: every function may be called from any task. The proxy lock guards the settings source
// and the cache; the source is called with that lock held, so it must not call back into this
// file. Lock order: proxy lock → whatever the source takes (the application lock).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "engine/url.h"

namespace engine {

// Where requests find their proxy: nowhere, in the system's configuration, or as entered by hand.
// Settings carry it as "none", "system" or "manual".
enum class ProxyMode : uint8_t { None, System, Manual };
// The protocol of a proxy entered by hand: "http" or "socks5".
enum class ProxyType : uint8_t { HTTP, SOCKS5 };

std::string_view ProxyModeText(ProxyMode mode);
// "none" and "manual" name their modes; any other text means the system's configuration.
ProxyMode ProxyModeFromText(std::string_view text);
std::string_view ProxyTypeText(ProxyType type);
// "socks5" names SOCKS5; any other text means http.
ProxyType ProxyTypeFromText(std::string_view text);

// The user's proxy setting.
struct ProxySettings {
  ProxyMode Mode = ProxyMode::System;
  ProxyType Type = ProxyType::HTTP;  // manual only
  std::string Host;
  int Port = 0;
  std::string Username;
  std::string Password;
};

// A chosen proxy, or none (direct connection).
struct ProxyURL {
  std::string Scheme;    // "http" or "socks5"; "" = direct
  std::string HostPort;  // "host:port", an IPv6 host in square brackets
  bool HasCredentials = false;
  std::string Username;
  std::string Password;  // passed even when empty

  bool Direct() const { return Scheme.empty(); }
  // "scheme://[user:password@]host:port" with the credentials percent-encoded; "" when direct.
  std::string String() const;
  // The same without credentials: safe to log and show.
  std::string Redacted() const;
  friend bool operator==(const ProxyURL&, const ProxyURL&) = default;
};

using ProxySettingsSource = std::function<ProxySettings()>;

// Installs `source` when one is given, and empties the per-host cache in every case. Until a
// source is installed the setting is Mode "system".
void ConfigureProxy(ProxySettingsSource source = nullptr);

// The proxy for one request URL (direct for loopback hosts and unparsable URLs).
ProxyURL ProxyFor(const URL& url);
ProxyURL ProxyFor(const std::string& url);

// "localhost", names under ".localhost", 127.0.0.0/8 and ::1 (brackets allowed).
bool isLoopback(std::string_view host);

// Reads a proxy list in the system's syntax for a request of `scheme`: either per-scheme entries
// ("http=host:port;https=host:port;socks=host:port") or PAC-style entries ("PROXY host:port;
// SOCKS host:port; DIRECT"), separated by ";".
ProxyURL parseProxyList(std::string_view list, std::string_view scheme);

// One proxy address, optionally with a "scheme://" prefix: "socks…" prefixes give socks5, any
// other prefix (or none) gives `defaultScheme`; a missing port is 80. Credentials and any path
// are dropped.
ProxyURL proxyURL(std::string_view text, std::string_view defaultScheme);

// True when `host` matches an entry of the ";"-separated override list: "<local>" matches names
// without a dot, other entries are patterns where "*" stands for any run of characters.
bool bypassed(std::string_view host, std::string_view overrideList);

}  // namespace engine
