/*
 * Parses HTTP/1.x request heads and Range values, and formats response heads, working on strings
 * only with no socket access. ParseRequestHead looks for a complete head in the buffered bytes,
 * then passes the first line to ParseRequestLine and the others to ParseHeaderLine, which fill a
 * Request. The Request methods answer questions from that header list, ignoring case in names.
 * ParseRange turns a Range value and a body size into inclusive offsets, and FormatHead writes the
 * head of the answer.
 */
#include "tests/support/http_wire.h"

#include <algorithm>
#include <charconv>

namespace testsrv {
namespace {

// ASCII only and independent of the locale, as protocol names require.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Refuses spaces, control characters and colons. That makes "Host : x" a bad header, because the
// name would be "Host " with its space.
bool IsToken(std::string_view s) {
  if (s.empty()) return false;
  return std::none_of(s.begin(), s.end(), [](char c) {
    return c <= ' ' || c == ':' || c == 127;
  });
}

// Parses a run of decimal digits with nothing else; false on overflow.
bool ParseDigits(std::string_view s, int64_t& out) {
  // The digit check comes first because from_chars accepts a minus sign: in "bytes=--5" the part
  // after the first dash is "-5", which must not become a negative length.
  if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

// Splits the request target into path and query. Absolute-form targets
// ("http://host/p", as sent to proxies) keep only their path.
void SplitTarget(std::string_view target, Request& req) {
  if (size_t scheme = target.find("://"); scheme != std::string_view::npos && target.front() != '/') {
    size_t slash = target.find('/', scheme + 3);
    target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
  }
  target = target.substr(0, target.find('#'));
  size_t q = target.find('?');
  // Without a '?', `q` is npos and substr takes everything, so the path is the whole target and
  // the query is empty.
  req.path = std::string(target.substr(0, q));
  req.query = q == std::string_view::npos ? std::string() : std::string(target.substr(q + 1));
}

bool ParseRequestLine(std::string_view line, Request& req) {
  size_t sp1 = line.find(' ');
  if (sp1 == std::string_view::npos) return false;
  size_t sp2 = line.find(' ', sp1 + 1);
  // Exactly two spaces are accepted, so a target containing an unescaped space fails instead of
  // being cut short.
  if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos) return false;
  std::string_view method = line.substr(0, sp1);
  std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  std::string_view version = line.substr(sp2 + 1);
  if (!IsToken(method) || target.empty() || !version.starts_with("HTTP/1.")) return false;
  req.method = std::string(method);
  // Kept as received, with host and fragment; only path and query are normalised.
  req.target = std::string(target);
  req.version = std::string(version);
  SplitTarget(target, req);
  return true;
}

bool ParseHeaderLine(std::string_view line, Request& req) {
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return false;
  std::string_view name = line.substr(0, colon);
  // Also turns away folded continuation lines, which begin with a space or tab: either there is no
  // colon or the name contains a blank.
  if (!IsToken(name)) return false;
  req.headers.emplace_back(std::string(name), std::string(Trim(line.substr(colon + 1))));
  return true;
}

}  // namespace

bool SameName(std::string_view a, std::string_view b) {
  // Sizes must be compared first, since this form of std::equal reads as many characters from `b`
  // as `a` has.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Lower(x) == Lower(y); });
}

// Compares whole comma-separated items: "keep-alive, Close" contains "close", but "not-close" does
// not.
bool HasToken(std::string_view value, std::string_view token) {
  while (!value.empty()) {
    size_t comma = value.find(',');
    if (SameName(Trim(value.substr(0, comma)), token)) return true;
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return false;
}

// The first of several equal names wins. A missing header and an empty one both give "", so use
// HasHeader to tell them apart.
std::string Request::Header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (SameName(n, name)) return v;
  }
  return {};
}

bool Request::HasHeader(std::string_view name) const {
  return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return SameName(h.first, name); });
}

bool Request::WantsClose() const {
  std::string connection = Header("Connection");
  // "close" wins even beside "keep-alive". Without either, HTTP/1.0 closes and later versions keep
  // the connection open.
  if (HasToken(connection, "close")) return true;
  return version == "HTTP/1.0" && !HasToken(connection, "keep-alive");
}

ParseResult ParseRequestHead(std::string_view buf, Request& req, size_t& headLen) {
  size_t start = 0;
  while (buf.substr(start).starts_with("\r\n")) start += 2;  // stray CRLFs between requests
  size_t end = buf.find("\r\n\r\n", start);
  // `req` and `headLen` are untouched here, so the caller can read more bytes and call again with
  // the longer buffer.
  if (end == std::string_view::npos) return ParseResult::Incomplete;
  // Counted from the start of `buf`, including skipped CRLFs and the blank line, so the body
  // begins at this offset. It is set before parsing and therefore valid for a bad head too.
  headLen = end + 4;

  std::string_view head = buf.substr(start, end - start);
  size_t eol = head.find("\r\n");
  // Clears what an earlier request left, as headers are appended and would otherwise pile up.
  req = Request{};
  if (!ParseRequestLine(head.substr(0, eol), req)) return ParseResult::Bad;
  // `eol` is the end of the line just parsed; npos means it was the last. The final header has no
  // CRLF of its own because `head` stops before the blank line, and a request without headers
  // skips the loop.
  while (eol != std::string_view::npos) {
    head.remove_prefix(eol + 2);
    eol = head.find("\r\n");
    if (!ParseHeaderLine(head.substr(0, eol), req)) return ParseResult::Bad;
  }
  return ParseResult::Ok;
}

// A default answer is returned for anything that is not one well-formed byte range: another unit,
// a list with commas, bad digits, or an end before the start such as "5-2". Unsatisfiable is kept
// for valid ranges that select no bytes.
RangeAnswer ParseRange(std::string_view value, int64_t total) {
  value = Trim(value);
  if (value.size() < 6 || !SameName(value.substr(0, 6), "bytes=")) return {};
  std::string_view spec = Trim(value.substr(6));
  size_t dash = spec.find('-');
  if (dash == std::string_view::npos || spec.find(',') != std::string_view::npos) return {};
  std::string_view a = Trim(spec.substr(0, dash));
  std::string_view b = Trim(spec.substr(dash + 1));
  int64_t first = 0;
  int64_t last = 0;

  if (a.empty()) {  // suffix form: the final n bytes
    if (!ParseDigits(b, last)) return {};
    if (last == 0 || total == 0) return {RangeKind::Unsatisfiable};
    // With a total of 100, "bytes=-30" gives 70 to 99; "bytes=-500" is clamped to the whole body,
    // 0 to 99.
    return {RangeKind::Satisfiable, std::max<int64_t>(0, total - last), total - 1};
  }
  if (!ParseDigits(a, first)) return {};
  if (b.empty()) {
    last = total - 1;
  } else if (!ParseDigits(b, last) || last < first) {
    return {};
  }
  // Offsets start at 0, so for a total of 100 "bytes=100-" is already outside. An empty body ends
  // here for every start, which keeps the -1 computed as its last offset from getting out.
  if (first >= total) return {RangeKind::Unsatisfiable};
  // An end past the body is cut: "bytes=90-500" of 100 gives 90 to 99, which is 10 bytes because
  // both ends count.
  return {RangeKind::Satisfiable, first, std::min(last, total - 1)};
}

std::string_view ReasonPhrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 413: return "Content Too Large";
    case 416: return "Range Not Satisfiable";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    // Codes not listed still get a phrase, so the status line keeps its three parts.
    default: return "Status";
  }
}

// Writes the headers in the given order and adds none, so the caller supplies Content-Length and
// the like. Values go out verbatim and must not contain line breaks. The closing empty line is
// included, and the body can follow directly.
std::string FormatHead(int status, const HeaderList& headers) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " ";
  out += ReasonPhrase(status);
  out += "\r\n";
  for (const auto& [name, value] : headers) {
    out += name;
    out += ": ";
    out += value;
    out += "\r\n";
  }
  out += "\r\n";
  return out;
}

}  // namespace testsrv
