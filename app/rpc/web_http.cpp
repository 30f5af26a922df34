/*
 * Answers the web interface's HTTP requests: sign-in, session checks, pages and finished
 * downloads. `Answer` first refuses requests from other origins and sites, then handles sign-in,
 * then compares the path with the session, and only then serves a file or page. Downloads go out
 * as an open descriptor with an offset and length, whole or as the one range the browser asked
 * for. The replies are built through `guard`, which adds the common protective headers.
 */
#include "app/rpc/web_http.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <filesystem>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/bridge/serve.h"
#include "app/rpc/rpc_access.h"
#include "app/rpc/web_access.h"

namespace app::rpc {

namespace {

constexpr std::string_view MainPage = "/renderer/index.html";
constexpr std::string_view LoginPage = "/renderer/login.html";

// What the sign-in page loads: served without a session (none of it tells anything about the user).
bool publicPath(std::string_view path) {
  // Expects a decoded and normalised path: by its prefix alone, "/renderer/fonts/../index.html"
  // would count as a font.
  return path == LoginPage || path == "/renderer/login.js" || path == "/renderer/login.css" || path == "/renderer/base.css" ||
         path == "/renderer/common.js" || path == "/shared/i18n.js" || path.starts_with("/renderer/fonts/");
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes once and keeps a broken escape as it stands: "a%2Bb" gives "a+b", "50%" stays "50%", and
// "%2541" gives "%41". A plus means a space only in form bodies, not in paths.
std::string decode(std::string_view s, bool plusIsSpace) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (plusIsSpace && s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The token of a sign-in body: a form's "token" field, or JSON {"token": …}.
std::string tokenOf(const WebRequest& r) {
  if (r.Value("content-type").starts_with("application/json")) {
    // With exceptions turned off, bad JSON yields a discarded value that is no object, so the
    // token comes out empty.
    nlohmann::json j = nlohmann::json::parse(r.Body, nullptr, false);
    return j.is_object() && j.contains("token") && j["token"].is_string() ? j["token"].get<std::string>() : "";
  }
  std::string_view body = r.Body;
  while (!body.empty()) {
    const size_t amp = body.find('&');
    std::string_view pair = body.substr(0, amp);
    // The first "token" field wins: "x=1&token=a+b" gives "a b".
    if (pair.starts_with("token=")) return decode(pair.substr(6), true);
    body = amp == std::string_view::npos ? std::string_view() : body.substr(amp + 1);
  }
  return "";
}

void guard(WebReply& reply) {
  reply.Headers.emplace_back("X-Content-Type-Options", "nosniff");
  reply.Headers.emplace_back("Referrer-Policy", "no-referrer");
  // Only our own pages may frame a reply; this header serves browsers that do not know
  // frame-ancestors, set below.
  reply.Headers.emplace_back("X-Frame-Options", "SAMEORIGIN");
  reply.Headers.emplace_back("Content-Security-Policy", "frame-ancestors 'self'");
}

WebReply plain(int status, std::string body) {
  WebReply r;
  r.Status = status;
  r.Body = std::move(body);
  r.Headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
  guard(r);
  return r;
}

WebReply redirect(std::string_view to) {
  WebReply r;
  r.Status = 302;
  r.Headers.emplace_back("Location", std::string(to));
  guard(r);
  return r;
}

bool reading(const WebRequest& r) { return r.Method == "GET" || r.Method == "HEAD"; }

std::string httpDate(time_t t) {
  char buf[64];
  struct tm gmt {};
  // Fills a local struct, as gmtime's shared buffer could be overwritten by a request on another
  // thread.
  gmtime_r(&t, &gmt);
  strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &gmt);
  return buf;
}

// Closes the descriptor it holds unless it was handed on.
struct FdGuard {
  int fd;
  ~FdGuard() {
    if (fd >= 0) ::close(fd);
  }
  int release() { return std::exchange(fd, -1); }
};

bool digitsOnly(std::string_view s) {
  // Nineteen digits are at most 9,999,999,999,999,999,999, which fits in 64 bits, so std::stoull
  // cannot throw on what passes here.
  return !s.empty() && s.size() <= 19 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// Reads one byte range and writes `range` only when it returns Part; both ends are inclusive. For
// a file of 1000 bytes, "bytes=200-" gives 200 to 999, "bytes=-300" gives 700 to 999,
// "bytes=900-2000" is cut to 900 to 999, and "bytes=1000-" is Unsatisfiable. A header it cannot
// read asks for the whole file, as HTTP lets a server ignore Range.
RangeAsk parseRange(std::string_view header, uint64_t size, ByteRange* range) {
  if (!header.starts_with("bytes=")) return RangeAsk::Whole;
  std::string_view asked = header.substr(6);
  while (!asked.empty() && asked.front() == ' ') asked.remove_prefix(1);
  while (!asked.empty() && asked.back() == ' ') asked.remove_suffix(1);
  if (asked.find(',') != std::string_view::npos) return RangeAsk::Whole;  // several: the whole file is a valid answer
  const size_t dash = asked.find('-');
  if (dash == std::string_view::npos) return RangeAsk::Whole;
  std::string_view from = asked.substr(0, dash), to = asked.substr(dash + 1);
  if (from.empty()) {  // the last N bytes
    if (!digitsOnly(to)) return RangeAsk::Whole;
    uint64_t n = std::stoull(std::string(to));
    if (n == 0 || size == 0) return RangeAsk::Unsatisfiable;
    range->First = n >= size ? 0 : size - n;
    range->Last = size - 1;
    return RangeAsk::Part;
  }
  if (!digitsOnly(from) || (!to.empty() && !digitsOnly(to))) return RangeAsk::Whole;
  uint64_t first = std::stoull(std::string(from));
  // For an empty file `size - 1` wraps round, but the check of `first` against `size` returns
  // before it is used.
  uint64_t last = to.empty() ? size - 1 : std::stoull(std::string(to));
  // Tested before the size, so "bytes=5000-10" counts as malformed and gets the whole file, not a
  // 416.
  if (!to.empty() && last < first) return RangeAsk::Whole;
  if (first >= size) return RangeAsk::Unsatisfiable;
  range->First = first;
  range->Last = std::min(last, size - 1);
  return RangeAsk::Part;
}

// Gives the name twice: plain ASCII with other characters as underscores, and the exact UTF-8
// bytes percent-encoded for browsers that read filename*. The name a"é.txt becomes a___.txt and
// a%22%C3%A9.txt, as é is two bytes. Quotes, backslashes and line breaks never reach the header as
// they are.
std::string attachmentFor(const std::string& name) {
  std::string ascii, exact;
  static const char* hex = "0123456789ABCDEF";
  // Unsigned, so bytes from 0x80 up stay valid for std::isalnum and as indexes into `hex`.
  for (unsigned char c : name) {
    ascii += c >= 0x20 && c < 0x7f && c != '"' && c != '\\' ? static_cast<char>(c) : '_';
    if (std::isalnum(c) || std::string_view("!#$&+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos) {
      exact += static_cast<char>(c);
    } else {
      exact += '%';
      exact += hex[c >> 4];
      exact += hex[c & 15];
    }
  }
  return "attachment; filename=\"" + ascii + "\"; filename*=UTF-8''" + exact;
}

// The expected cookie is worked out afresh from the token and the current port on each call.
bool WebHttp::SignedIn(const WebRequest& r) const { return hasSession(r.Values("cookie"), port_(), token_); }

WebReply WebHttp::Answer(const WebRequest& r) const {
  const std::string_view origin = r.Value("origin");
  // A request without an Origin passes here, as browsers leave it out of ordinary navigation.
  if (!origin.empty() && !sameOrigin(origin, r.Value("host"), r.Secure)) return plain(403, "origin not allowed");
  // What a page of another site loads (an image, a script, a fetch without Origin): refused. The
  // session cookie is same-site only, but the other ports of this host are the same site; going
  // to one of our pages from elsewhere (a navigation) is fine.
  const std::string_view site = r.Value("sec-fetch-site");
  if (!site.empty() && site != "same-origin" && site != "none" && r.Value("sec-fetch-mode") != "navigate") {
    return plain(403, "not from our pages");
  }
  const std::string& path = r.Path;
  // Comes before the GET and HEAD check, which would refuse the sign-in's POST.
  if (path == "/login") return r.Method == "POST" ? login(r) : plain(405, "method not allowed");
  if (!reading(r)) return plain(405, "method not allowed");
  const bool signedIn = SignedIn(r);
  if (path == "/session") return plain(signedIn ? 204 : 401, "");
  if (path == "/") return redirect(signedIn ? MainPage : LoginPage);
  // The sign-in check uses the decoded, normalised path: "/renderer/fonts/%2e%2e/index.html"
  // becomes "/renderer/index.html", which is not public.
  const std::string clean = std::filesystem::path(decode(path, false)).lexically_normal().string();
  if (!signedIn && !publicPath(clean)) {
    // A page can be swapped for the sign-in page; a script or a style sheet needs a plain failure
    // instead.
    return clean.ends_with(".html") ? redirect(LoginPage) : plain(401, "sign in first");
  }
  if (path.starts_with("/files/")) return file(r, decode(path.substr(7), false));
  PageFile page = servePage(path, PageShell{false, true});
  if (!page.Found) return plain(404, "not found");
  WebReply reply;
  reply.Body = std::move(page.Body);
  reply.Headers.emplace_back("Content-Type", page.ContentType);
  guard(reply);
  return reply;
}

WebReply WebHttp::login(const WebRequest& r) const {
  if (!TokenMatches(token_, tokenOf(r))) {
    WebReply refused = plain(403, R"({"error":"wrong token"})");
    // Relies on `plain` adding Content-Type before any other header.
    refused.Headers.front().second = "application/json; charset=utf-8";
    return refused;
  }
  WebReply reply = plain(204, "");
  reply.Headers.emplace_back("Set-Cookie", sessionCookie(port_(), sessionValue(token_), r.Secure));
  return reply;
}

WebReply WebHttp::file(const WebRequest& r, const std::string& id) const {
  std::optional<engine::View> v = manager_.View(id);
  if (!v || v->Status != engine::StatusCompleted) return plain(404, "no such file");
  const std::string path = (std::filesystem::path(v->Dir) / v->Filename).string();
  // O_NOFOLLOW refuses a symbolic link as the last part of the path; O_CLOEXEC keeps the
  // descriptor out of programs started meanwhile.
  FdGuard fd{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW)};
  struct stat st {};
  // Asks the open descriptor, not the path, so the type, size and times belong to the very file
  // that is sent even if the path is replaced.
  if (fd.fd < 0 || ::fstat(fd.fd, &st) != 0 || !S_ISREG(st.st_mode)) return plain(404, "no such file");
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  // A change of size or of modification time, down to the nanosecond, gives a new tag.
  const std::string etag = "\"" + std::to_string(size) + "-" + std::to_string(st.st_mtim.tv_sec) + "." +
                           std::to_string(st.st_mtim.tv_nsec) + "\"";
  const std::string modified = httpDate(st.st_mtim.tv_sec);

  WebReply reply;
  reply.Headers.emplace_back("Content-Type", v->Mime.empty() ? "application/octet-stream" : v->Mime);
  reply.Headers.emplace_back("Content-Disposition", attachmentFor(v->Filename));
  reply.Headers.emplace_back("Accept-Ranges", "bytes");
  reply.Headers.emplace_back("ETag", etag);
  reply.Headers.emplace_back("Last-Modified", modified);
  guard(reply);

  ByteRange range{0, size == 0 ? 0 : size - 1};
  RangeAsk ask = RangeAsk::Whole;
  const std::string_view ifRange = r.Value("if-range");
  // A browser resuming a download names the version it holds in If-Range. If the file has changed
  // since, the range is ignored and the whole file is sent, so parts of two versions are not
  // joined.
  if (ifRange.empty() || ifRange == etag || ifRange == modified) ask = parseRange(r.Value("range"), size, &range);
  if (ask == RangeAsk::Unsatisfiable) {
    reply.Status = 416;
    reply.Headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
    return reply;
  }
  uint64_t length = size;
  if (ask == RangeAsk::Part) {
    reply.Status = 206;
    // Both ends count: bytes 200 to 999 are 800 bytes.
    length = range.Last - range.First + 1;
    reply.Headers.emplace_back("Content-Range", "bytes " + std::to_string(range.First) + "-" + std::to_string(range.Last) +
                                                    "/" + std::to_string(size));
  }
  // The descriptor passes to the reply here; on the earlier returns `FdGuard` closes it.
  reply.File = std::make_shared<FileRange>(fd.release(), ask == RangeAsk::Part ? range.First : 0, length);
  return reply;
}

}  // namespace app::rpc
