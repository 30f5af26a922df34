// aria2's methods, each over the manager and the settings (see aria2_service.h for the mapping).
#include <algorithm>

#include "app/rpc/aria2_service.h"
#include "engine/add_request.h"
#include "engine/httpc.h"
#include "engine/url.h"

namespace app::rpc {

using nlohmann::json;

namespace {

constexpr const char* aria2Version = "1.36.0";

Answer ok(json value) { return Answer{std::move(value), std::nullopt}; }
Answer fail(const RpcError& e) { return Answer{nullptr, e}; }

bool waitingStatus(engine::DownloadStatus s) { return s == engine::StatusQueued || s == engine::StatusPaused; }
bool stoppedStatus(engine::DownloadStatus s) { return s == engine::StatusCompleted || s == engine::StatusError; }

// The keys parameter at `at`, when given: an array of strings.
std::variant<KeyFilter, RpcError> keysAt(const Params& p, size_t at) {
  KeyFilter keys;
  if (!p.has(at)) return keys;
  if (auto e = p.need(at, json::value_t::array)) return *e;
  for (const json& k : p.at(at)) {
    if (!k.is_string()) return RpcError{ErrMethod, "The parameter at " + std::to_string(at) + " has wrong type."};
    keys.push_back(k.get<std::string>());
  }
  return keys;
}

json filtered(const json& status, const KeyFilter& keys) {
  if (keys.empty()) return status;
  json out = json::object();
  for (const std::string& k : keys) {
    if (auto it = status.find(k); it != status.end()) out[k] = *it;
  }
  return out;
}

std::string gidText(const std::string& id) { return GIDFor(id); }

// A list written as JSON text, one element after another.
class ListText {
 public:
  std::string& next() {
    text_ += text_.empty() ? "[" : ",";
    return text_;
  }
  Answer done() { return Answer{nullptr, std::nullopt, text_.empty() ? "[]" : text_ + "]"}; }

 private:
  std::string text_;
};

}  // namespace

// ---- adding ----------------------------------------------------------------------------------

Answer Aria2Service::addUri(const Params& p) {
  if (auto e = p.need(0, json::value_t::array)) return fail(*e);
  std::string link;
  for (const json& u : p.at(0)) {
    if (!u.is_string()) return Answer::Fail("The parameter at 0 has wrong type.");
    if (link.empty() && engine::IsWebLink(u.get<std::string>())) link = u.get<std::string>();
  }
  if (p.at(0).empty()) return Answer::Fail("URI is not provided.");
  if (link.empty()) return Answer::Fail("Fenwix downloads http and https links only.");
  std::variant<DownloadOptions, RpcError> read =
      ReadDownloadOptions(p.has(1) ? p.at(1) : json(), true, optionContext());
  if (auto* e = std::get_if<RpcError>(&read)) return fail(*e);
  const DownloadOptions& o = std::get<DownloadOptions>(read);
  std::optional<int64_t> position;
  if (p.has(2)) {
    if (auto e = p.need(2, json::value_t::number_integer)) return fail(*e);
    position = p.at(2).get<int64_t>();
    if (*position < 0) return Answer::Fail("The parameter at 2 has wrong type.");
  }

  engine::LinkHints hints;
  hints.URL = link;
  hints.Filename = o.Out.value_or("");
  hints.Dir = o.Dir.value_or("");
  hints.Headers.Referrer = o.Referer.value_or("") == "*" ? link : o.Referer.value_or("");
  hints.Headers.UserAgent = o.UserAgent.value_or("");
  hints.Cookies = o.Cookies.value_or("");
  hints.Connections = o.Connections.value_or(0);
  hints.Checksum = o.Checksum.value_or("");
  hints.SpeedLimit = o.SpeedLimit.value_or(0);
  hints.Start = !o.Pause;
  engine::AddRequest req = engine::RequestFor(hints, nullptr, [this](const std::string& c) { return settings_.FolderFor(c); });
  const std::string id = manager_->Add(req).first;
  {
    std::lock_guard lock(mu_);
    index_.Add(id);
    if (!o.Kept.empty()) kept_[id] = o.Kept;
    if (o.Out) kept_[id]["out"] = *o.Out;  // aria2 reports out only when it was given
  }
  if (position) manager_->MoveInQueue(id, static_cast<int>(std::min<int64_t>(*position, 1 << 30)), engine::QueueFrom::Start);
  return ok(gidText(id));
}

// ---- commands --------------------------------------------------------------------------------

Answer Aria2Service::remove(const Params& p) {
  auto found = find(p, 0);
  if (auto* e = std::get_if<RpcError>(&found)) return fail(*e);
  const std::string gid = p.at(0).get<std::string>();
  auto* download = std::get_if<std::pair<std::string, engine::View>>(&found);
  if (!download || stoppedStatus(download->second.Status)) return Answer::Fail("Active Download not found for GID#" + gid);
  const engine::View& v = download->second;
  // aria2 keeps the result of a download that had started; one that never did is gone at once.
  if (engine::IsActive(v.Status) || v.Received > 0) keepRemoved(v);
  {
    std::lock_guard lock(mu_);
    index_.Erase(download->first);  // from now on the GID names the result, or nothing
  }
  run([this, id = download->first] { manager_->Remove({id}, false); });
  return ok(gidText(download->first));
}

Answer Aria2Service::pause(const Params& p) {
  auto found = find(p, 0);
  if (auto* e = std::get_if<RpcError>(&found)) return fail(*e);
  auto* download = std::get_if<std::pair<std::string, engine::View>>(&found);
  const engine::DownloadStatus s = download ? download->second.Status : engine::StatusCompleted;
  if (!download || !(engine::IsActive(s) || s == engine::StatusQueued)) {
    return Answer::Fail("GID#" + p.at(0).get<std::string>() + " cannot be paused now");
  }
  // aria2 puts a download it pauses while active at the front of the waiting queue.
  const bool active = engine::IsActive(s);
  run([this, id = download->first, active] {
    manager_->Pause({id});
    if (active) manager_->MoveInQueue(id, 0, engine::QueueFrom::Start);
  });
  return ok(gidText(download->first));
}

Answer Aria2Service::pauseAll() {
  run([this] {
    std::vector<std::string> ids;
    for (const engine::View& v : manager_->Views()) {
      if (engine::IsActive(v.Status) || v.Status == engine::StatusQueued) ids.push_back(v.ID);
    }
    manager_->Pause(ids);
  });
  return ok("OK");
}

Answer Aria2Service::unpause(const Params& p) {
  auto found = find(p, 0);
  if (auto* e = std::get_if<RpcError>(&found)) return fail(*e);
  auto* download = std::get_if<std::pair<std::string, engine::View>>(&found);
  if (!download || download->second.Status != engine::StatusPaused) {
    return Answer::Fail("GID#" + p.at(0).get<std::string>() + " cannot be unpaused now");
  }
  const std::string& id = download->first;
  // aria2 keeps an unpaused download where it stood in the queue; ours would join its end.
  const std::vector<std::string> order = manager_->WaitingOrder();
  const auto place = std::find(order.begin(), order.end(), id) - order.begin();
  run([this, id, place] {
    manager_->Resume({id});
    manager_->MoveInQueue(id, static_cast<int>(place), engine::QueueFrom::Start);
  });
  return ok(gidText(id));
}

Answer Aria2Service::unpauseAll() {
  run([this] {
    std::vector<std::string> ids;
    for (const engine::View& v : manager_->Views()) {
      if (v.Status == engine::StatusPaused) ids.push_back(v.ID);
    }
    manager_->Resume(ids);
  });
  return ok("OK");
}

Answer Aria2Service::changePosition(const Params& p) {
  auto found = find(p, 0);
  if (auto* e = std::get_if<RpcError>(&found)) return fail(*e);
  if (auto e = p.need(1, json::value_t::number_integer)) return fail(*e);
  if (auto e = p.need(2, json::value_t::string)) return fail(*e);
  const std::string how = p.at(2).get<std::string>();
  engine::QueueFrom from;
  if (how == "POS_SET") {
    from = engine::QueueFrom::Start;
  } else if (how == "POS_CUR") {
    from = engine::QueueFrom::Current;
  } else if (how == "POS_END") {
    from = engine::QueueFrom::End;
  } else {
    return Answer::Fail("Illegal argument.");
  }
  auto* download = std::get_if<std::pair<std::string, engine::View>>(&found);
  const int pos = static_cast<int>(std::clamp<int64_t>(p.at(1).get<int64_t>(), -(1 << 30), 1 << 30));
  std::optional<int> placed = download ? manager_->MoveInQueue(download->first, pos, from) : std::nullopt;
  if (!placed) return Answer::Fail("GID#" + p.at(0).get<std::string>() + " not found in the waiting queue.");
  return ok(*placed);
}

Answer Aria2Service::changeUri(const Params& p) {
  auto found = find(p, 0);
  if (auto* e = std::get_if<RpcError>(&found)) return fail(*e);
  if (auto e = p.need(1, json::value_t::number_integer)) return fail(*e);
  if (auto e = p.need(2, json::value_t::array)) return fail(*e);
  if (auto e = p.need(3, json::value_t::array)) return fail(*e);
  auto* download = std::get_if<std::pair<std::string, engine::View>>(&found);
  if (!download) return Answer::Fail("GID#" + p.at(0).get<std::string>() + " is not active or waiting.");
  if (p.at(1).get<int64_t>() != 1) return Answer::Fail("fileIndex is out of range");
  const std::string& current = download->second.URL;
  int deleted = 0;
  for (const json& u : p.at(2)) {
    if (u.is_string() && u.get<std::string>() == current && deleted == 0) deleted = 1;
  }
  std::string added;
  for (const json& u : p.at(3)) {
    if (u.is_string() && engine::IsWebLink(u.get<std::string>())) {
      added = u.get<std::string>();
      break;
    }
  }
  if (added.empty()) {
    if (deleted) return Answer::Fail("A download keeps exactly one link: give the new one in addUris.");
    return ok(json::array({0, 0}));
  }
  // A new link makes a running download start again: that waits for it to stop.
  run([this, id = download->first, added] { manager_->RefreshURL(id, added); });
  return ok(json::array({deleted, 1}));
}

// ---- reading ---------------------------------------------------------------------------------

Answer Aria2Service::tellStatus(const Params& p) {
  auto found = find(p, 0);
  if (auto* e = std::get_if<RpcError>(&found)) return fail(*e);
  auto keys = keysAt(p, 1);
  if (auto* e = std::get_if<RpcError>(&keys)) return fail(*e);
  if (auto* result = std::get_if<json>(&found)) return ok(filtered(*result, std::get<KeyFilter>(keys)));
  return ok(statusOf(std::get<std::pair<std::string, engine::View>>(found).second, std::get<KeyFilter>(keys)));
}

Answer Aria2Service::fileLists(const Params& p, const std::string& which) {
  auto found = find(p, 0);
  if (auto* e = std::get_if<RpcError>(&found)) return fail(*e);
  if (auto* result = std::get_if<json>(&found)) {
    if (which == "servers") return Answer::Fail("No active download for GID#" + p.at(0).get<std::string>());
    const json& files = result->at("files");
    return ok(which == "files" ? files : files.at(0).at("uris"));
  }
  const engine::View& v = std::get<std::pair<std::string, engine::View>>(found).second;
  if (which == "servers") {
    if (!engine::IsActive(v.Status)) return Answer::Fail("No active download for GID#" + p.at(0).get<std::string>());
    return ok(ServersList(factsOf(v, true)));
  }
  const DownloadFacts f = factsOf(v, false);
  return ok(which == "files" ? FilesList(f) : UrisList(f));
}

Answer Aria2Service::tellActive(const Params& p) {
  auto keys = keysAt(p, 0);
  if (auto* e = std::get_if<RpcError>(&keys)) return fail(*e);
  ListText out;
  for (const engine::View& v : manager_->Views()) {
    if (engine::IsActive(v.Status)) appendStatus(out.next(), v, std::get<KeyFilter>(keys));
  }
  return out.done();
}

Answer Aria2Service::tellWaiting(const Params& p) {
  if (auto e = p.need(0, json::value_t::number_integer)) return fail(*e);
  if (auto e = p.need(1, json::value_t::number_integer)) return fail(*e);
  auto keys = keysAt(p, 2);
  if (auto* e = std::get_if<RpcError>(&keys)) return fail(*e);
  const std::vector<std::string> order = manager_->WaitingOrder();
  ListText out;
  for (size_t i : ListSlice(order.size(), p.at(0).get<int64_t>(), p.at(1).get<int64_t>())) {
    if (std::optional<engine::View> v = manager_->View(order[i])) appendStatus(out.next(), *v, std::get<KeyFilter>(keys));
  }
  return out.done();
}

Answer Aria2Service::tellStopped(const Params& p) {
  if (auto e = p.need(0, json::value_t::number_integer)) return fail(*e);
  if (auto e = p.need(1, json::value_t::number_integer)) return fail(*e);
  auto keys = keysAt(p, 2);
  if (auto* e = std::get_if<RpcError>(&keys)) return fail(*e);
  const KeyFilter& filter = std::get<KeyFilter>(keys);
  std::vector<json> removedResults;
  std::vector<int> order;
  const std::vector<engine::View> views = stoppedViews(&removedResults, &order);
  ListText out;
  for (size_t i : ListSlice(order.size(), p.at(0).get<int64_t>(), p.at(1).get<int64_t>())) {
    const int at = order[i];
    if (at >= 0) {
      appendStatus(out.next(), views[static_cast<size_t>(at)], filter);
    } else {
      out.next() += filtered(removedResults[static_cast<size_t>(-1 - at)], filter).dump(-1, ' ', false, json::error_handler_t::replace);
    }
  }
  return out.done();
}

Answer Aria2Service::getGlobalStat() {
  int64_t speed = 0;
  int active = 0, waiting = 0, stopped = 0;
  for (const engine::View& v : manager_->Views()) {
    if (engine::IsActive(v.Status)) {
      ++active;
      speed += v.Speed;
    } else if (waitingStatus(v.Status)) {
      ++waiting;
    } else {
      ++stopped;
    }
  }
  {
    std::lock_guard lock(mu_);
    stopped += static_cast<int>(removed_.size());
  }
  return ok(json{{"downloadSpeed", std::to_string(speed)},
                 {"numActive", std::to_string(active)},
                 {"numStopped", std::to_string(std::min<int>(stopped, static_cast<int>(MaxRemovedResults)))},
                 {"numStoppedTotal", std::to_string(stopped)},
                 {"numWaiting", std::to_string(waiting)},
                 {"uploadSpeed", "0"}});
}

// ---- options ---------------------------------------------------------------------------------

Answer Aria2Service::getOption(const Params& p) {
  auto found = find(p, 0);
  if (auto* e = std::get_if<RpcError>(&found)) return fail(*e);
  if (std::holds_alternative<json>(found)) return Answer::Fail("GID#" + p.at(0).get<std::string>() + " is not active or waiting.");
  const auto& [id, v] = std::get<std::pair<std::string, engine::View>>(found);
  std::optional<engine::Record> r = manager_->Get(id);
  if (!r) return Answer::Fail("GID " + p.at(0).get<std::string>() + " is not found");
  const Settings s = settings_.S();
  DownloadReport report;
  report.Dir = r->Dir;
  report.Filename = r->Filename;
  report.URL = r->URL;
  report.Connections = r->Connections >= 1 ? r->Connections : s.Connections;
  report.SpeedLimit = r->SpeedLimit;
  report.Referer = r->Headers.Referrer;
  report.UserAgent = !r->Headers.UserAgent.empty() ? r->Headers.UserAgent : !s.UserAgent.empty() ? s.UserAgent : engine::DefaultUserAgent;
  report.Cookies = r->Cookies;
  report.Checksum = r->Checksum;
  report.Context = optionContext();
  {
    std::lock_guard lock(mu_);
    if (auto it = kept_.find(id); it != kept_.end()) report.Kept = it->second;
  }
  return ok(DownloadOptionStruct(report));
}

Answer Aria2Service::changeOption(const Params& p) {
  auto found = find(p, 0);
  if (auto* e = std::get_if<RpcError>(&found)) return fail(*e);
  if (auto e = p.need(1, json::value_t::object)) return fail(*e);
  auto* download = std::get_if<std::pair<std::string, engine::View>>(&found);
  if (!download || stoppedStatus(download->second.Status)) {
    return Answer::Fail("GID#" + p.at(0).get<std::string>() + " is not active or waiting.");
  }
  std::variant<DownloadOptions, RpcError> read = ReadDownloadOptions(p.at(1), false, optionContext());
  if (auto* e = std::get_if<RpcError>(&read)) return fail(*e);
  const DownloadOptions& o = std::get<DownloadOptions>(read);
  const std::string& id = download->first;
  if (o.Dir || o.Referer || o.UserAgent || o.Cookies) {
    const char* name = o.Dir ? "dir" : o.Referer ? "referer" : o.UserAgent ? "user-agent" : "header";
    return Answer::Fail(std::string("We encountered a problem while processing the option '--") + name +
                        "'. It cannot be changed once the download is added.");
  }
  if (o.Out && !manager_->Rename(id, *o.Out)) {
    return Answer::Fail("We encountered a problem while processing the option '--out'. A running download cannot be renamed.");
  }
  if (o.Connections) manager_->SetConnections(id, *o.Connections);
  if (o.SpeedLimit) manager_->SetDownloadSpeedLimit(id, *o.SpeedLimit);
  if (o.Checksum) manager_->SetChecksum(id, *o.Checksum);
  {
    std::lock_guard lock(mu_);
    for (const auto& [name, value] : o.Kept) kept_[id][name] = value;
    if (o.Out) kept_[id]["out"] = *o.Out;
  }
  return ok("OK");
}

Answer Aria2Service::getGlobalOption() {
  const Settings s = settings_.S();
  GlobalReport r;
  r.Dir = s.DownloadDir;
  r.MaxConcurrent = s.MaxConcurrent;
  r.OverallLimit = s.SpeedLimitEnabled ? int64_t{s.SpeedLimit} * 1024 : 0;
  r.Connections = s.Connections;
  r.UserAgent = s.UserAgent.empty() ? engine::DefaultUserAgent : s.UserAgent;
  r.Context = optionContext();
  const ListenFacts listen = hooks_.Listen ? hooks_.Listen() : ListenFacts{};
  r.Port = listen.Port;
  r.ListenAll = listen.ListenAll;
  r.AllowOriginAll = listen.AllowOriginAll;
  r.Secure = listen.Secure;
  {
    std::lock_guard lock(mu_);
    r.Kept = keptGlobal_;
  }
  return ok(GlobalOptionStruct(r));
}

Answer Aria2Service::changeGlobalOption(const Params& p) {
  if (auto e = p.need(0, json::value_t::object)) return fail(*e);
  std::variant<GlobalOptions, RpcError> read = ReadGlobalOptions(p.at(0));
  if (auto* e = std::get_if<RpcError>(&read)) return fail(*e);
  const GlobalOptions& o = std::get<GlobalOptions>(read);
  json patch = json::object();
  if (o.Dir) patch["downloadDir"] = *o.Dir;
  if (o.MaxConcurrent) patch["maxConcurrent"] = *o.MaxConcurrent;
  if (o.OverallLimit) {
    patch["speedLimitEnabled"] = *o.OverallLimit > 0;
    // Our limit is set in whole KiB/s; the smallest is 8.
    if (*o.OverallLimit > 0) patch["speedLimit"] = std::max<int64_t>((*o.OverallLimit + 1023) / 1024, 8);
  }
  if (o.Connections) patch["connections"] = *o.Connections;
  if (o.UserAgent) patch["userAgent"] = *o.UserAgent;
  if (o.Overwrite) patch["duplicateAction"] = *o.Overwrite ? "overwrite" : "rename";
  if (o.TimeoutSec) patch["timeoutSec"] = *o.TimeoutSec;
  if (o.Retries) patch["retries"] = *o.Retries;
  if (!patch.empty()) settings_.UpdateSettings(patch);
  if (!o.Kept.empty()) {
    std::lock_guard lock(mu_);
    for (const auto& [name, value] : o.Kept) keptGlobal_[name] = value;
  }
  return ok("OK");
}

// ---- results ---------------------------------------------------------------------------------

Answer Aria2Service::purgeDownloadResult() {
  std::vector<std::string> ids;
  for (const engine::View& v : manager_->Views()) {
    if (stoppedStatus(v.Status)) ids.push_back(v.ID);
  }
  {
    std::lock_guard lock(mu_);
    removed_.clear();
  }
  if (!ids.empty()) manager_->Remove(ids, false);
  return ok("OK");
}

Answer Aria2Service::removeDownloadResult(const Params& p) {
  auto found = find(p, 0);
  if (auto* e = std::get_if<RpcError>(&found)) return fail(*e);
  const std::string gid = p.at(0).get<std::string>();
  if (auto* result = std::get_if<json>(&found)) {
    std::lock_guard lock(mu_);
    removed_.erase(result->at("gid").get<std::string>());
    return ok("OK");
  }
  const auto& [id, v] = std::get<std::pair<std::string, engine::View>>(found);
  if (!stoppedStatus(v.Status)) return Answer::Fail("Could not remove download result of GID#" + gid);
  manager_->Remove({id}, false);
  return ok("OK");
}

// ---- the program -----------------------------------------------------------------------------

Answer Aria2Service::getVersion() {
  // The version of aria2's interface we speak; our own is in the REST API's answers.
  return ok(json{{"enabledFeatures", json::array({"GZip", "HTTPS", "Message Digest"})}, {"version", aria2Version}});
}

Answer Aria2Service::getSessionInfo() { return ok(json{{"sessionId", sessionID_}}); }

Answer Aria2Service::shutdown() {
  if (hooks_.Shutdown) hooks_.Shutdown();
  return ok("OK");
}

Answer Aria2Service::saveSession() {
  if (!hooks_.SaveSession) return ok("OK");
  if (engine::Error err = hooks_.SaveSession()) return Answer::Fail("Failed to save the session: " + err.Text());
  return ok("OK");
}

}  // namespace app::rpc
