// URL parsing and reference resolution (RFC 3986), on the platform's URL parser.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace engine {

struct URLParts {
  std::string Scheme;    // lower case
  std::string Hostname;  // without port and without IPv6 brackets; "" when absent
  std::string Port;      // "" when absent
  std::string Path;      // "" when absent
  std::string Query;     // without "?"
  std::string User;      // percent-decoded; "" when absent
  std::string Password;  // percent-decoded; "" when absent
};

// Parses an absolute URL. Any scheme is accepted; nullopt when the text is not a URL.
std::optional<URLParts> ParseURL(std::string_view url);

// Resolves `ref` against the absolute URL `base`; nullopt when either does not parse.
std::optional<std::string> ResolveURL(std::string_view base, std::string_view ref);

// True when `host` (no port, no brackets) is an IPv4 or IPv6 address literal.
bool IsIPAddress(std::string_view host);

}  // namespace engine
