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

// A link parsed once and carried along the request path: its parts are read as often as needed,
// and its text is kept exactly as given (printing it never re-encodes or normalises it).
class URL {
 public:
  URL() = default;  // the empty link: no scheme, no host
  // Nullopt when `text` is not an absolute URL (any scheme).
  static std::optional<URL> Parse(std::string_view text);

  const std::string& String() const { return text_; }
  const std::string& Scheme() const { return parts_.Scheme; }  // lower case
  const std::string& Host() const { return parts_.Hostname; }  // without brackets; "" when absent
  const std::string& Port() const { return parts_.Port; }      // "" when absent
  const std::string& Path() const { return parts_.Path; }      // "" when absent
  const std::string& Query() const { return parts_.Query; }    // without "?"
  const URLParts& Parts() const { return parts_; }
  // http or https: the schemes the HTTP client fetches.
  bool IsHTTP() const { return parts_.Scheme == "http" || parts_.Scheme == "https"; }

 private:
  std::string text_;
  URLParts parts_;
};

// Resolves `ref` against the absolute URL `base`; nullopt when either does not parse.
std::optional<std::string> ResolveURL(std::string_view base, std::string_view ref);

// True when `host` (no port, no brackets) is an IPv4 or IPv6 address literal.
bool IsIPAddress(std::string_view host);

}  // namespace engine
