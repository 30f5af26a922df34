// URL parsing and reference resolution (RFC 3986), on the platform's URL parser.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace engine {

struct URLParts {
  std::string Scheme;    // lower case
  std::string Hostname;  // without port and without IPv6 brackets; "" when absent
  std::string Port;      // "" when absent
  std::string Path;      // "" when absent
  std::string Query;     // without "?"
  std::string User;      // percent-decoded; "" when absent
  std::string Password;  // percent-decoded; "" when absent
  bool operator==(const URLParts&) const = default;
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
  // The text parsed when it is an absolute URL; otherwise kept as written with no scheme and no
  // host, so a request to it answers "Invalid URL: <text>" as it would for the text itself.
  static URL FromText(std::string_view text);

  const std::string& String() const { return text_; }
  const std::string& Scheme() const { return parts_.Scheme; }  // lower case
  const std::string& Host() const { return parts_.Hostname; }  // without brackets; "" when absent
  const std::string& Port() const { return parts_.Port; }      // "" when absent
  const std::string& Path() const { return parts_.Path; }      // "" when absent
  const std::string& Query() const { return parts_.Query; }    // without "?"
  const URLParts& Parts() const { return parts_; }
  // http or https: the schemes the HTTP client fetches.
  bool IsHTTP() const { return parts_.Scheme == "http" || parts_.Scheme == "https"; }

  friend bool operator==(const URL&, const URL&) = default;

 private:
  friend class URLResolver;
  URL(std::string text, URLParts parts) : text_(std::move(text)), parts_(std::move(parts)) {}

  std::string text_;
  URLParts parts_;
};

// A web link: an http or https URL (the scheme in any letter case) with a host. Nullopt for
// anything else: other schemes, no host, relative links, text that is not a URL.
std::optional<URL> ParseWebLink(std::string_view text);
inline bool IsWebLink(std::string_view text) { return ParseWebLink(text).has_value(); }

// A base link parsed once, against which many references are resolved (the entries of one
// playlist): each reference is then parsed once, into a link that needs no further parsing.
class URLResolver {
 public:
  explicit URLResolver(std::string_view base);  // a base that does not parse resolves nothing
  ~URLResolver();
  URLResolver(const URLResolver&) = delete;
  URLResolver& operator=(const URLResolver&) = delete;

  // `ref` resolved against the base by RFC 3986 (dot segments removed); nullopt when the base or
  // the reference does not parse.
  std::optional<URL> Resolve(std::string_view ref) const;

 private:
  struct Handle;
  std::unique_ptr<Handle> base_;
};

// True when `host` (no port, no brackets) is an IPv4 or IPv6 address literal.
bool IsIPAddress(std::string_view host);

}  // namespace engine
