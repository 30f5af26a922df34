/*
 * Answers REST requests by checking the token, splitting the path and handing over to one handler
 * per kind of resource. Handlers turn the body or query into engine types, call the manager, the
 * settings store or a probe, and wrap the result as JSON. Bad input is refused before the manager
 * or the settings are touched. The object keeps no state that changes between requests, so
 * concurrent calls share just the manager and the settings store.
 */
#include "app/rpc/rest_api.h"

#include <filesystem>
#include <map>

#include "app/rpc/gid.h"
#include "app/rpc/jsonrpc.h"
#include "app/rpc/rpc_access.h"
#include "app/version.h"
#include "engine/add_request.h"
#include "engine/checksum.h"
#include "engine/classify.h"
#include "engine/probe.h"
#include "engine/url.h"

namespace app::rpc {

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

constexpr engine::Duration probeLimit = engine::seconds(30);

// Names and error texts may hold bytes that are not valid UTF-8, on which a plain `dump` throws;
// the replace handler puts U+FFFD in their place.
RestReply reply(int status, const ordered_json& body) {
  return RestReply{status, body.dump(-1, ' ', false, ordered_json::error_handler_t::replace)};
}
RestReply error(int status, const std::string& text) { return reply(status, ordered_json{{"error", text}}); }

// Splits at '&' and then at the first '='. "status=x&flag" gives status → "x" and flag → "", and
// when a key is repeated the last value wins.
std::map<std::string, std::string> queryOf(const std::string& query) {
  std::map<std::string, std::string> out;
  size_t at = 0;
  while (at <= query.size() && !query.empty()) {
    const size_t amp = query.find('&', at);
    const std::string pair = query.substr(at, amp == std::string::npos ? std::string::npos : amp - at);
    const size_t eq = pair.find('=');
    out[pair.substr(0, eq)] = eq == std::string::npos ? "" : pair.substr(eq + 1);
    if (amp == std::string::npos) break;
    at = amp + 1;
  }
  return out;
}

// The body as a JSON object; none when it is not one.
std::optional<json> objectBody(const std::string& body) {
  // An empty body counts as `{}`, so a request without one fails later on its missing fields, or
  // changes no setting, instead of being called bad JSON.
  std::optional<json> j = ParseBounded(body.empty() ? "{}" : body);
  if (!j || !j->is_object()) return std::nullopt;
  return j;
}

// A string field: "" when absent; none when present but not a string.
std::optional<std::string> text(const json& j, const char* key) {
  // A JSON null is treated like an absent key, so clients may send null for fields they leave
  // unset.
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return std::string();
  if (!it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

ordered_json withGID(ordered_json j, const std::string& id) {
  j["gid"] = GIDFor(id);
  return j;
}

// A mistyped field counts as empty here. `add` has already refused those by the time it calls
// this, so the leniency matters for `/probe`.
engine::ProbeOptions probeOptions(const json& body, const engine::Settings& settings) {
  engine::ProbeOptions o;
  o.Referrer = text(body, "referrer").value_or("");
  o.Cookies = text(body, "cookies").value_or("");
  o.UserAgent = text(body, "userAgent").value_or("");
  o.Title = text(body, "description").value_or("");
  o.Settings = settings;
  return o;
}

// The probe runs under a scope that is cancelled by the server's stop token or by the timer,
// whichever comes first. The timer's callback shares ownership of the scope, so one that fires
// just as the probe returns still finds it alive.
engine::Result<engine::ProbeInfo> boundedProbe(const std::string& url, const engine::ProbeOptions& o, std::stop_token stop) {
  auto scope = std::make_shared<engine::CancelScope>(stop);
  engine::TimerPtr timer = engine::AfterFunc(probeLimit, [scope] { scope->Cancel(); });
  engine::Result<engine::ProbeInfo> info = engine::Probe(scope->Token(), url, o);
  timer->Stop();
  return info;
}

}  // namespace

// The manager and the settings are kept by reference and must outlive this object; the token is a
// copy, fixed for its lifetime.
RestApi::RestApi(engine::Manager& manager, SettingsStore& settings, std::string token)
    : manager_(manager), settings_(settings), token_(std::move(token)) {}

RestReply RestApi::Handle(const RestRequest& r, std::stop_token stop) {
  // Checked before the path is looked at, so a caller without the token gets 401 for known and
  // unknown paths alike.
  if (!TokenMatches(token_, r.Token)) return error(401, "unauthorized");
  std::vector<std::string> parts;
  // Starts after the leading slash and drops empty parts: "/downloads//ab/" becomes {"downloads",
  // "ab"}, the same as "/downloads/ab".
  for (size_t at = 1; at <= r.Path.size();) {
    const size_t slash = r.Path.find('/', at);
    const std::string part = r.Path.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
    if (!part.empty()) parts.push_back(part);
    if (slash == std::string::npos) break;
    at = slash + 1;
  }
  const std::string& m = r.Method;
  if (parts.size() == 1 && parts[0] == "downloads") {
    if (m == "GET") return list(r);
    if (m == "POST") return add(r, stop);
  } else if (parts.size() == 2 && parts[0] == "downloads") {
    if (m == "GET") return details(parts[1]);
    if (m == "DELETE") return command(parts[1], "delete", r);
  } else if (parts.size() == 3 && parts[0] == "downloads" && m == "POST") {
    if (parts[2] == "pause" || parts[2] == "resume") return command(parts[1], parts[2], r);
  } else if (parts.size() == 1 && parts[0] == "probe") {
    if (m == "POST") return probe(r, stop);
  } else if (parts.size() == 1 && parts[0] == "version") {
    if (m == "GET") return reply(200, ordered_json{{"app", "fenwix"}, {"version", AppVersion}});
  } else if (parts.size() == 1 && parts[0] == "settings") {
    if (m == "GET" || m == "PATCH") return settings(r);
  } else {
    return error(404, "not found");
  }
  // Reached when a branch above matched but returned nothing: PUT on /downloads ends here with
  // 405, while an unknown first part got 404.
  return error(405, "method not allowed");
}

RestReply RestApi::list(const RestRequest& r) {
  const auto q = queryOf(r.Query);
  std::optional<engine::DownloadStatus> status;
  if (auto it = q.find("status"); it != q.end()) {
    // An unknown status is an error rather than an empty list, so a misspelt filter is not
    // mistaken for having no downloads. Status and category combine: a view must pass both.
    status = engine::StatusFromText(it->second);
    if (!status) return error(400, "unknown status " + it->second);
  }
  const auto category = q.find("category");
  ordered_json out = ordered_json::array();
  for (const engine::View& v : manager_.Views()) {
    if (status && v.Status != *status) continue;
    if (category != q.end() && v.Category != category->second) continue;
    out.push_back(withGID(ordered_json(v), v.ID));
  }
  return reply(200, ordered_json{{"downloads", std::move(out)}});
}

RestReply RestApi::details(const std::string& id) {
  std::optional<engine::Details> d = manager_.Details(id);
  if (!d) return error(404, "no download " + id);
  return reply(200, withGID(ordered_json(*d), id));
}

RestReply RestApi::probe(const RestRequest& r, std::stop_token stop) {
  std::optional<json> body = objectBody(r.Body);
  if (!body) return error(400, "the body is not a JSON object");
  const std::string url = text(*body, "url").value_or("");
  if (!engine::IsWebLink(url)) return error(400, "url is not an http or https link");
  engine::Result<engine::ProbeInfo> info = boundedProbe(url, probeOptions(*body, settings_.Engine()), stop);
  if (!info.Ok()) return error(422, engine::ErrMessage(info.Err));
  return reply(200, ordered_json(info.Value));
}

RestReply RestApi::add(const RestRequest& r, std::stop_token stop) {
  std::optional<json> body = objectBody(r.Body);
  if (!body) return error(400, "the body is not a JSON object");
  const json& b = *body;
  // This check is what allows the `*text(...)` dereferences below. A string key read that way has
  // to be in this list, or a mistyped value would dereference an empty optional.
  for (const char* key : {"url", "filename", "dir", "category", "checksum", "referrer", "cookies", "userAgent", "description"}) {
    if (!text(b, key)) return error(400, std::string(key) + " must be a string");
  }
  engine::LinkHints h;
  h.URL = *text(b, "url");
  if (!engine::IsWebLink(h.URL)) return error(400, "url is not an http or https link");
  h.Filename = *text(b, "filename");
  h.Dir = *text(b, "dir");
  // A relative path would be resolved against the server process's working directory, which the
  // caller cannot know.
  if (!h.Dir.empty() && !std::filesystem::path(h.Dir).is_absolute()) return error(400, "dir must be an absolute path");
  h.Category = *text(b, "category");
  h.Headers = {*text(b, "referrer"), *text(b, "userAgent")};
  h.Cookies = *text(b, "cookies");
  h.Description = *text(b, "description");
  if (const std::string sum = *text(b, "checksum"); !sum.empty()) {
    auto parsed = engine::Checksum::Parse(sum);
    if (!parsed.Ok()) return error(400, "checksum: " + parsed.Err.Text());
    h.Checksum = parsed.Value.Text();
  }
  // Gives the fallback for an absent or null key and none for a value that does not fit:
  // connections 33 or 4.0 gives none, hence 400. Numbers above the int64 range turn negative in
  // `get<int64_t>` and fall below `low`, which is 0 in every call here.
  auto integer = [&](const char* key, int64_t low, int64_t high, int64_t fallback) -> std::optional<int64_t> {
    auto it = b.find(key);
    if (it == b.end() || it->is_null()) return fallback;
    if (!it->is_number_integer() || it->get<int64_t>() < low || it->get<int64_t>() > high) return std::nullopt;
    return it->get<int64_t>();
  };
  auto flag = [&](const char* key, bool fallback) -> std::optional<bool> {
    auto it = b.find(key);
    if (it == b.end() || it->is_null()) return fallback;
    if (!it->is_boolean()) return std::nullopt;
    return it->get<bool>();
  };
  const auto connections = integer("connections", 0, 32, 0);
  // The upper limit is 2^40, or 1,099,511,627,776; the shift needs the 64-bit operand because a
  // 32-bit int would overflow.
  const auto speedLimit = integer("speedLimit", 0, int64_t{1} << 40, 0);
  const auto variant = integer("variant", 0, 1000, 0);
  const auto start = flag("start", true);
  const auto probeFirst = flag("probe", true);
  if (!connections || !speedLimit || !variant || !start || !probeFirst) {
    return error(400, "connections (0-32), speedLimit, variant: whole numbers; start, probe: true or false");
  }
  h.Connections = static_cast<int>(*connections);
  h.SpeedLimit = *speedLimit;
  h.Variant = static_cast<size_t>(*variant);
  h.Start = *start;

  std::optional<engine::ProbeInfo> probed;
  // Unlike `/probe`, a failed or timed-out probe does not fail the request: the download is added
  // from the caller's hints alone. With "probe": false the answer does not wait for the network
  // check.
  if (*probeFirst) {
    engine::Result<engine::ProbeInfo> info = boundedProbe(h.URL, probeOptions(b, settings_.Engine()), stop);
    if (info.Ok()) probed = std::move(info.Value);
  }
  // `RequestFor` gets a null pointer when there is no probe result, and asks the settings for a
  // category's folder through the callback.
  engine::AddRequest req = engine::RequestFor(h, probed ? &*probed : nullptr,
                                              [this](const std::string& c) { return settings_.FolderFor(c); });
  auto [id, name] = manager_.Add(req);
  return reply(201, ordered_json{{"id", id}, {"gid", GIDFor(id)}, {"filename", name}});
}

// Any verb other than "pause" and "resume" removes the download, so callers must pass just the
// three that `Handle` uses.
RestReply RestApi::command(const std::string& id, const std::string& verb, const RestRequest& r) {
  if (!manager_.View(id)) return error(404, "no download " + id);
  if (verb == "pause") {
    manager_.Pause({id});
  } else if (verb == "resume") {
    manager_.Resume({id});
  } else {
    const auto q = queryOf(r.Query);
    auto it = q.find("deleteFile");
    // The file is deleted solely on "true" or "1"; an absent parameter or another value, such as
    // "yes", keeps it.
    manager_.Remove({id}, it != q.end() && (it->second == "true" || it->second == "1"));
  }
  return reply(200, ordered_json{{"ok", true}});
}

RestReply RestApi::settings(const RestRequest& r) {
  // `Handle` lets through GET and PATCH alone, so what remains after this line is a PATCH.
  if (r.Method == "GET") return reply(200, settings_.PublicSettings());
  std::optional<json> body = objectBody(r.Body);
  if (!body) return error(400, "the body is not a JSON object");
  return reply(200, settings_.UpdateSettings(*body));
}

}  // namespace app::rpc
