/*
 * Turns the option structs that aria2 clients send into typed fields, and builds the structs
 * reported back to them. ReadDownloadOptions and ReadGlobalOptions skip unknown names, read a
 * value as text (header apart), and then map it to a field, keep it in Kept or refuse it. The
 * first refusal ends the reading with an RpcError, and the fields read before it are dropped.
 * DownloadOptionStruct and GlobalOptionStruct go the other way: defaults first, kept values over
 * them, live values last. The functions share constant tables and no changing state.
 */
#include "app/rpc/aria2_options.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <set>

#include "engine/checksum.h"

namespace app::rpc {

using nlohmann::json;

namespace {

// The options aria2 takes for one download (its manual's "Input File" list).
const std::set<std::string, std::less<>>& downloadOptionNames() {
  // Built once, on the first call, and handed out by reference. A name that is not listed here is
  // skipped by ReadDownloadOptions, so a new branch in readDownloadOption also needs its name in
  // this set.
  static const std::set<std::string, std::less<>> names = {
      "all-proxy", "all-proxy-passwd", "all-proxy-user", "allow-overwrite", "allow-piece-length-change",
      "always-resume", "async-dns", "auto-file-renaming", "bt-enable-hook-after-hash-check", "bt-enable-lpd",
      "bt-exclude-tracker", "bt-external-ip", "bt-force-encryption", "bt-hash-check-seed", "bt-load-saved-metadata",
      "bt-max-peers", "bt-metadata-only", "bt-min-crypto-level", "bt-prioritize-piece", "bt-remove-unselected-file",
      "bt-request-peer-speed-limit", "bt-require-crypto", "bt-save-metadata", "bt-seed-unverified", "bt-stop-timeout",
      "bt-tracker", "bt-tracker-connect-timeout", "bt-tracker-interval", "bt-tracker-timeout", "check-integrity",
      "checksum", "conditional-get", "connect-timeout", "content-disposition-default-utf8", "continue", "dir",
      "dry-run", "enable-http-keep-alive", "enable-http-pipelining", "enable-mmap", "enable-peer-exchange",
      "file-allocation", "follow-metalink", "follow-torrent", "force-save", "ftp-passwd", "ftp-pasv", "ftp-proxy",
      "ftp-proxy-passwd", "ftp-proxy-user", "ftp-reuse-connection", "ftp-type", "ftp-user", "gid", "hash-check-only",
      "header", "http-accept-gzip", "http-auth-challenge", "http-no-cache", "http-passwd", "http-proxy",
      "http-proxy-passwd", "http-proxy-user", "http-user", "https-proxy", "https-proxy-passwd", "https-proxy-user",
      "index-out", "lowest-speed-limit", "max-connection-per-server", "max-download-limit", "max-file-not-found",
      "max-mmap-limit", "max-resume-failure-tries", "max-tries", "max-upload-limit", "metalink-base-uri",
      "metalink-enable-unique-protocol", "metalink-language", "metalink-location", "metalink-os",
      "metalink-preferred-protocol", "metalink-version", "min-split-size", "no-file-allocation-limit", "no-netrc",
      "no-proxy", "out", "parameterized-uri", "pause", "pause-metadata", "piece-length", "proxy-method",
      "realtime-chunk-checksum", "referer", "remote-time", "remove-control-file", "retry-wait", "reuse-uri",
      "rpc-save-upload-metadata", "seed-ratio", "seed-time", "select-file", "split", "ssh-host-key-md",
      "stream-piece-selector", "timeout", "uri-selector", "use-head", "user-agent"};
  return names;
}

// Options about how aria2 lays out its own work, or for features we do not run: any value is
// harmless here.
bool withoutEffect(std::string_view name) {
  // Names of global options such as log and disk-cache stand here too, because ReadGlobalOptions
  // ends in the same keepOrRefuse. The transparent std::less<> is what lets a string_view be
  // looked up without building a string.
  static const std::set<std::string, std::less<>> names = {
      "allow-piece-length-change", "always-resume", "async-dns", "conditional-get", "content-disposition-default-utf8",
      "continue", "enable-http-keep-alive", "enable-http-pipelining", "enable-mmap", "enable-peer-exchange",
      "file-allocation", "force-save", "http-accept-gzip", "http-auth-challenge", "http-no-cache", "index-out",
      "max-mmap-limit", "max-resume-failure-tries", "max-upload-limit", "min-split-size", "no-file-allocation-limit",
      "no-netrc", "parameterized-uri", "pause-metadata", "piece-length", "proxy-method", "realtime-chunk-checksum",
      "remote-time", "remove-control-file", "reuse-uri", "rpc-save-upload-metadata", "save-not-found", "select-file",
      "ssh-host-key-md", "stream-piece-selector", "uri-selector", "use-head", "check-integrity",
      "seed-ratio", "seed-time", "max-download-result", "keep-unfinished-download-result", "download-result",
      "optimize-concurrent-downloads", "max-overall-upload-limit", "save-session", "save-session-interval",
      "auto-save-interval", "server-stat-of", "log", "log-level", "disk-cache"};
  // The prefixes match whole families, even names aria2 does not have. That does no harm to the
  // result, as both readers drop unknown names before they get here.
  return names.contains(name) || name.starts_with("bt-") || name.starts_with("metalink-") || name.starts_with("ftp-") ||
         name.starts_with("follow-");
}

// Scans the table and returns null for a name it does not hold. Null and an empty default are
// different answers: ReadGlobalOptions takes null as "not in the table", and keepOrRefuse then
// compares with empty text.
const char* defaultOf(std::string_view name) {
  for (const OptionDefault& o : Aria2Options()) {
    if (name == o.Name) return o.Value;
  }
  return nullptr;
}

// Builds the one shape of refusal used for options: the text names the option, and a reason, when
// given, follows after a space.
RpcError bad(std::string_view name, std::string_view why = "") {
  std::string message = "We encountered a problem while processing the option '--" + std::string(name) + "'.";
  if (!why.empty()) message += " " + std::string(why);
  return RpcError{ErrMethod, message};
}

// The option's value as aria2 reads it: a string (a number or a boolean is taken as its text).
std::optional<std::string> textOf(const json& v) {
  // Fractions, null, arrays and objects fall through to nullopt, which the callers turn into a
  // refusal. The number 5 and the string "5" end up as the same text.
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number_integer()) return std::to_string(v.get<int64_t>());
  if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
  return std::nullopt;
}

// Exact, lower-case match: "True", "1" and empty text give nullopt, not false.
std::optional<bool> boolOf(std::string_view text) {
  if (text == "true") return true;
  if (text == "false") return false;
  return std::nullopt;
}

// Reads a plain whole number. Below low it is refused, above high it is cut down to high: with the
// range 1 to 32, "0" gives nullopt and "64" gives 32.
std::optional<int> intIn(std::string_view text, int low, int high) {
  std::optional<int64_t> n = ParseSize(text);
  // ParseSize would read "1K" as 1024, so text with a size suffix is turned away here; a count or
  // a number of seconds has none.
  if (!n || text.find_first_of("KkMm") != std::string_view::npos || *n < low) return std::nullopt;
  // The minimum is taken in 64 bits, before the cast, so a large number cannot be cut off on its
  // way to int.
  return static_cast<int>(std::min<int64_t>(*n, high));
}

// Strips spaces and tabs from both ends and leaves those inside. For " a b " the first kept place
// is 1 and the last is 3, so 3 - 1 + 1 = 3 characters remain.
std::string trim(std::string_view s) {
  const size_t from = s.find_first_not_of(" \t");
  // Blank text has to leave here, because substr throws when it starts at npos.
  if (from == std::string_view::npos) return "";
  return std::string(s.substr(from, s.find_last_not_of(" \t") - from + 1));
}

// "Name: value" lines of the header option; the three a download of ours sends are taken, any
// other would be a header the server never gets.
std::optional<RpcError> readHeaders(const json& value, DownloadOptions& out) {
  // A single string and an array of strings are brought to one list first, so the parsing below is
  // written once. An empty array gives no lines and changes nothing.
  std::vector<std::string> lines;
  if (value.is_array()) {
    for (const json& v : value) {
      if (!v.is_string()) return bad("header");
      lines.push_back(v.get<std::string>());
    }
  } else if (value.is_string()) {
    lines.push_back(value.get<std::string>());
  } else {
    return bad("header");
  }
  for (const std::string& line : lines) {
    // The first colon parts name from value, so "Referer: a:b" keeps "a:b" as its value. A line
    // with no colon is refused.
    const size_t colon = line.find(':');
    if (colon == std::string::npos) return bad("header");
    std::string name = trim(std::string_view(line).substr(0, colon));
    const std::string text = trim(std::string_view(line).substr(colon + 1));
    // Header names are matched without regard to case. The lambda takes unsigned char because
    // tolower is undefined for negative char values.
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    if (name == "referer") {
      out.Referer = text;
    } else if (name == "user-agent") {
      out.UserAgent = text;
    } else if (name == "cookie") {
      // Several Cookie lines become one value: "a=1" followed by "b=2" gives "a=1; b=2". For
      // Referer and User-Agent the last line wins instead.
      out.Cookies = out.Cookies && !out.Cookies->empty() ? *out.Cookies + "; " + text : text;
    } else {
      return bad("header", "Only the Referer, User-Agent and Cookie headers are sent.");
    }
  }
  return std::nullopt;
}

// aria2's "TYPE=DIGEST" into ours ("sha-256=…"); aria2 names the same algorithms.
std::optional<std::string> readChecksum(std::string_view text) {
  // What is stored is the text written from the parsed checksum, not the client's own spelling. A
  // failed parse gives nullopt, and the checksum branch of readDownloadOption refuses the option.
  auto parsed = engine::Checksum::Parse(text);
  if (!parsed.Ok()) return std::nullopt;
  return parsed.Value.Text();
}

// An option that maps to nothing of ours: kept when harmless or at its default, refused otherwise.
std::optional<RpcError> keepOrRefuse(const std::string& name, const std::string& text,
                                     std::map<std::string, std::string>& kept) {
  const char* standard = defaultOf(name);
  // With no entry in the table, empty text counts as the default.
  const bool isDefault = standard ? text == standard : text.empty();
  // Both tests have to fail for a refusal. For an option such as dry-run, which is not in the
  // harmless list, only the default text gets through.
  if (!withoutEffect(name) && !isDefault) return bad(name, "Fenwix cannot do this for one download.");
  kept[name] = text;
  return std::nullopt;
}

// Handles one known option: it fills a field of out, checks the value against the settings, or
// hands it to keepOrRefuse. On an error out may be partly filled, so the caller must not use it.
std::optional<RpcError> readDownloadOption(const std::string& name, const json& value, bool adding,
                                           const OptionContext& context, DownloadOptions& out) {
  // Comes before textOf, since header may be an array, which textOf does not accept.
  if (name == "header") return readHeaders(value, out);
  std::optional<std::string> text = textOf(value);
  if (!text) return bad(name);
  if (name == "dir") {
    if (text->empty() || text->front() != '/') return bad(name, "The folder must be an absolute path.");
    out.Dir = *text;
  } else if (name == "out") {
    // Empty text is accepted while adding, but not as a change to a download that exists.
    if (!adding && text->empty()) return bad(name);
    out.Out = *text;
  } else if (name == "split" || name == "max-connection-per-server") {
    auto n = intIn(*text, 1, MaxConnections);
    if (!n) return bad(name);
    // Both names set one number, and the smaller wins whichever is read first: 4 per server with a
    // split of 16 gives 4.
    out.Connections = out.Connections ? std::min(*out.Connections, *n) : *n;
  } else if (name == "max-download-limit") {
    auto n = ParseSize(*text);
    if (!n) return bad(name);
    out.SpeedLimit = *n;
  } else if (name == "referer") {
    out.Referer = *text;
  } else if (name == "user-agent") {
    out.UserAgent = *text;
  } else if (name == "checksum") {
    out.Checksum = readChecksum(*text);
    if (!out.Checksum) return bad(name);
  } else if (name == "pause") {
    auto b = boolOf(*text);
    if (!b || !adding) return bad(name);
    out.Pause = *b;
  } else if (name == "allow-overwrite" || name == "auto-file-renaming") {
    auto b = boolOf(*text);
    if (!b) return bad(name);
    // The two options are opposites, so both are turned into "overwrite?". With auto-file-renaming
    // "false" this is true, which passes only if the setting is to overwrite too. Nothing is
    // stored, as the setting already says it.
    const bool overwrite = name == "allow-overwrite" ? *b : !*b;
    if (overwrite != context.Overwrite) return bad(name, "The rule for existing files is one setting for all downloads.");
  } else if (name == "timeout" || name == "max-tries") {
    auto n = intIn(*text, 0, std::numeric_limits<int>::max());
    if (!n) return bad(name);
    // A value equal to the setting is accepted and not stored; a different one is refused. With a
    // time-out setting of 60, "60" passes and "30" does not.
    if (*n != (name == "timeout" ? context.TimeoutSec : context.Retries)) {
      return bad(name, "This is one setting for all downloads.");
    }
  } else if (name == "gid") {
    // Reached while adding; for a change, ReadDownloadOptions has refused gid before this.
    return bad(name, "Fenwix chooses the GID of each download.");
  } else {
    return keepOrRefuse(name, *text, out.Kept);
  }
  return std::nullopt;
}

}  // namespace

// Takes digits and at most one suffix letter: "20K" becomes 20 * 1024 = 20480. Signs, spaces and
// fractions are refused, so a result is not negative.
std::optional<int64_t> ParseSize(std::string_view text) {
  if (text.empty()) return std::nullopt;
  int64_t unit = 1;
  const char last = text.back();
  if (last == 'K' || last == 'k') unit = 1024;
  if (last == 'M' || last == 'm') unit = 1024 * 1024;
  if (unit != 1) text.remove_suffix(1);
  // The emptiness test is repeated because a lone "K" has nothing left once its suffix is gone.
  // The length limit keeps the digits within what stoll can read without throwing.
  if (text.empty() || text.size() > 15 || !std::all_of(text.begin(), text.end(), ::isdigit)) return std::nullopt;
  return std::stoll(std::string(text)) * unit;
}

std::variant<DownloadOptions, RpcError> ReadDownloadOptions(const json& options, bool adding,
                                                            const OptionContext& context) {
  DownloadOptions out;
  // Null stands for "no options" and gives the empty result; ReadGlobalOptions refuses it.
  if (options.is_null()) return out;
  if (!options.is_object()) return RpcError{ErrMethod, "The parameter has wrong type."};
  for (const auto& [name, value] : options.items()) {
    // Skipped before the value is looked at, so an unknown name with a value of the wrong type is
    // no error either.
    if (!downloadOptionNames().contains(name)) continue;
    // Refused whatever the value, even when it would change nothing.
    if (!adding && (name == "pause" || name == "dry-run" || name == "gid")) {
      return bad(name, "It cannot be changed once the download is added.");
    }
    if (auto e = readDownloadOption(name, value, adding, context, out)) return *e;
  }
  return out;
}

std::variant<GlobalOptions, RpcError> ReadGlobalOptions(const json& options) {
  GlobalOptions out;
  if (!options.is_object()) return RpcError{ErrMethod, "The parameter has wrong type."};
  for (const auto& [name, value] : options.items()) {
    // Either list makes a name known: the table of defaults or the options of one download. The
    // latter must get past this line so that the branches below can refuse them rather than ignore
    // them.
    if (!defaultOf(name) && !downloadOptionNames().contains(name)) continue;
    std::optional<std::string> text = textOf(value);
    if (!text) return bad(name);
    if (name == "dir") {
      if (text->empty() || text->front() != '/') return bad(name, "The folder must be an absolute path.");
      out.Dir = *text;
    } else if (name == "max-concurrent-downloads") {
      auto n = intIn(*text, 1, std::numeric_limits<int>::max());
      if (!n) return bad(name);
      out.MaxConcurrent = *n;
    } else if (name == "max-overall-download-limit") {
      auto n = ParseSize(*text);
      if (!n) return bad(name);
      out.OverallLimit = *n;
    } else if (name == "split" || name == "max-connection-per-server") {
      auto n = intIn(*text, 1, MaxConnections);
      if (!n) return bad(name);
      out.Connections = out.Connections ? std::min(*out.Connections, *n) : *n;
    } else if (name == "user-agent") {
      out.UserAgent = *text;
    } else if (name == "allow-overwrite" || name == "auto-file-renaming") {
      auto b = boolOf(*text);
      if (!b) return bad(name);
      // The items come in name order, so when both options are sent, auto-file-renaming is read
      // second and decides.
      out.Overwrite = name == "allow-overwrite" ? *b : !*b;
    } else if (name == "timeout") {
      // "0" is refused and "900" is cut to 600, unlike the time-out of one download, which is only
      // compared with the setting.
      auto n = intIn(*text, 1, 600);
      if (!n) return bad(name);
      out.TimeoutSec = *n;
    } else if (name == "max-tries") {
      auto n = intIn(*text, 0, std::numeric_limits<int>::max());
      if (!n) return bad(name);
      out.Retries = *n;
    } else if (name == "checksum" || name == "index-out" || name == "out" || name == "pause" || name == "select-file") {
      // Has to stand before keepOrRefuse, which would accept index-out and select-file as
      // harmless.
      return bad(name, "It is an option of one download.");
    } else if (auto e = keepOrRefuse(name, *text, out.Kept)) {
      return *e;
    }
  }
  return out;
}

namespace {

// Both names report the same number, so a client that sends them back gets it again from the
// minimum taken on reading.
void putConnections(json& j, int n) {
  j["split"] = std::to_string(n);
  j["max-connection-per-server"] = std::to_string(n);
}

// Writes the rules in the form readDownloadOption checks: sent back unchanged under the same
// settings, they are accepted.
void putContext(json& j, const OptionContext& c) {
  j["allow-overwrite"] = c.Overwrite ? "true" : "false";
  j["auto-file-renaming"] = c.Overwrite ? "false" : "true";
  j["timeout"] = std::to_string(c.TimeoutSec);
  j["max-tries"] = std::to_string(c.Retries);
}

}  // namespace

json DownloadOptionStruct(const DownloadReport& r) {
  json j = json::object();
  for (const OptionDefault& o : Aria2Options()) {
    if (o.PerDownload) j[o.Name] = o.Value;
  }
  // The order of the layers matters: a kept value replaces the default, and the assignments below
  // replace either.
  for (const auto& [name, value] : r.Kept) j[name] = value;
  j["dir"] = r.Dir;
  putConnections(j, r.Connections);
  j["max-download-limit"] = std::to_string(r.SpeedLimit);
  j["user-agent"] = r.UserAgent;
  // Written only when set, so that an empty field does not hide the default or kept value. The
  // same goes for the cookies and the checksum.
  if (!r.Referer.empty()) j["referer"] = r.Referer;
  if (!r.Cookies.empty()) j["header"] = "Cookie: " + r.Cookies;
  if (!r.Checksum.empty()) j["checksum"] = r.Checksum;
  putContext(j, r.Context);
  return j;
}

json GlobalOptionStruct(const GlobalReport& r) {
  json j = json::object();
  // Takes the whole table, without the PerDownload test that DownloadOptionStruct makes.
  for (const OptionDefault& o : Aria2Options()) j[o.Name] = o.Value;
  for (const auto& [name, value] : r.Kept) j[name] = value;
  j["dir"] = r.Dir;
  j["max-concurrent-downloads"] = std::to_string(r.MaxConcurrent);
  j["max-overall-download-limit"] = std::to_string(r.OverallLimit);
  putConnections(j, r.Connections);
  j["user-agent"] = r.UserAgent;
  putContext(j, r.Context);
  // Set after the kept values, so the report's own port and flags win over a kept value of the
  // same name.
  j["rpc-listen-port"] = std::to_string(r.Port);
  j["rpc-listen-all"] = r.ListenAll ? "true" : "false";
  j["rpc-allow-origin-all"] = r.AllowOriginAll ? "true" : "false";
  j["rpc-secure"] = r.Secure ? "true" : "false";
  return j;
}

}  // namespace app::rpc
