// aria2's RPC methods over our manager and settings: the state aria2's model has and ours lacks
// (GIDs, the results of removed downloads, when each download stopped, options kept only to be
// reported), the methods themselves (aria2_methods.cpp), and aria2's notifications made from the
// manager's events.
//
// Mapping: a download of ours is one of aria2's with one file and one link. Our statuses map to
// aria2's (connecting, downloading, finishing → active; queued → waiting; paused; error;
// completed → complete); "removed" exists only here: a download removed through the RPC after it
// had started is kept as a result (at most 1,000, as aria2's max-download-result) until purged.
// aria2's waiting list is our queue order (queued and paused downloads, Manager::WaitingOrder);
// its stopped list is our completed and failed downloads plus those results, least recently
// stopped first. Purging a completed or failed download takes it out of our list (its file stays).
//
// Commands that wait for downloads to stop (pause, remove) run on a worker thread of this
// service, in the order they came, so the RPC answers at once, as aria2 does.
//
// Threads: every method may be called from any thread. `mu_` guards the state below and is a
// leaf: it is never held while calling the manager, the settings or a hook, because the manager
// raises events (which take it) on the calling thread. The worker's queue has a leaf lock of its
// own.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/rpc/aria2_options.h"
#include "app/rpc/aria2_status.h"
#include "app/rpc/gid.h"
#include "app/rpc/jsonrpc.h"
#include "app/settings_store.h"
#include "engine/downloader.h"
#include "engine/error.h"
#include "engine/manager.h"

namespace app::rpc {

// How the RPC is reached, for getGlobalOption.
struct ListenFacts {
  int Port = 0;
  bool ListenAll = false;
  bool AllowOriginAll = false;
  bool Secure = false;
};

struct ServiceHooks {
  std::function<void()> Shutdown;              // asks the program to stop in order; returns at once
  std::function<engine::Error()> SaveSession;  // writes the settings and the download list now
  std::function<void(const std::string& message)> Notify;  // a notification for every WebSocket client
  std::function<ListenFacts()> Listen;                     // how the RPC is reached now
};

// The results of removed downloads kept at most, as aria2's max-download-result.
inline constexpr size_t MaxRemovedResults = 1000;

class Aria2Service {
 public:
  Aria2Service(SettingsStore& settings, ServiceHooks hooks);
  // Waits for the commands under way.
  ~Aria2Service();
  Aria2Service(const Aria2Service&) = delete;
  Aria2Service& operator=(const Aria2Service&) = delete;

  // The manager the methods work on; set once, before the first call, with the list it holds.
  void SetManager(engine::Manager* manager);
  // Events that call `inner`'s slots and then tell this service; give them to the manager.
  engine::Events Observe(engine::Events inner);
  // Fills the methods in.
  void Register(JsonRpc& rpc);
  // Waits until every command queued so far has run (tests, and the daemon before it stops).
  void Drain();

  // The GID of a download of ours, and back ("" / none when unknown).
  std::string GIDOf(const std::string& id);
  std::optional<std::string> IDOf(const std::string& gid);

 private:
  struct Removed {
    nlohmann::json Status;  // the full status struct, "removed"
    int64_t At = 0;         // when it was removed, Unix ms
  };

  // ---- methods (aria2_methods.cpp) ----
  Answer addUri(const Params& p);
  Answer remove(const Params& p);
  Answer pause(const Params& p);
  Answer pauseAll();
  Answer unpause(const Params& p);
  Answer unpauseAll();
  Answer tellStatus(const Params& p);
  Answer fileLists(const Params& p, const std::string& which);
  Answer tellActive(const Params& p);
  Answer tellWaiting(const Params& p);
  Answer tellStopped(const Params& p);
  Answer changePosition(const Params& p);
  Answer changeUri(const Params& p);
  Answer getOption(const Params& p);
  Answer changeOption(const Params& p);
  Answer getGlobalOption();
  Answer changeGlobalOption(const Params& p);
  Answer getGlobalStat();
  Answer purgeDownloadResult();
  Answer removeDownloadResult(const Params& p);
  Answer getVersion();
  Answer getSessionInfo();
  Answer shutdown();
  Answer saveSession();

  // ---- state ----
  // The download a GID parameter names: its view, or its removed result (JSON copied out).
  std::variant<std::pair<std::string, engine::View>, nlohmann::json, RpcError> find(const Params& p, size_t at);
  DownloadFacts factsOf(const engine::View& v, bool withSegments);
  nlohmann::json statusOf(const engine::View& v, const KeyFilter& keys);
  void appendStatus(std::string& out, const engine::View& v, const KeyFilter& keys);
  OptionContext optionContext() const;
  std::vector<engine::View> stoppedViews(std::vector<nlohmann::json>* removed, std::vector<int>* order);
  void run(std::function<void()> command);
  void notify(const char* method, const std::string& id);
  void keepRemoved(const engine::View& v);
  void work();

  // Events.
  void added(const engine::View& v);
  void changed(const engine::View& v);
  void completed(const engine::View& v);
  void failed(const engine::View& v);
  void removed(const std::vector<std::string>& ids);

  SettingsStore& settings_;
  const ServiceHooks hooks_;
  const std::string sessionID_;
  engine::Manager* manager_ = nullptr;  // set once before any call

  mutable std::mutex mu_;  // leaf; guards the fields below
  GIDIndex index_;
  std::unordered_map<std::string, engine::DownloadStatus> lastStatus_;  // id → status last seen
  std::unordered_map<std::string, int64_t> stoppedAt_;                 // id → when it stopped this session
  std::map<std::string, Removed> removed_;                             // GID → result
  std::unordered_map<std::string, std::map<std::string, std::string>> kept_;  // id → options kept
  std::map<std::string, std::string> keptGlobal_;

  std::mutex workMu_;  // leaf; guards the queue and the flags
  std::condition_variable workCv_;
  std::deque<std::function<void()>> work_;
  bool busy_ = false;
  bool stopping_ = false;
  std::thread worker_;  // last: started once everything above exists
};

// The slice of a list of `size` that aria2's tellWaiting and tellStopped answer for `offset` and
// `num`: [offset, offset + num) for offset ≥ 0; from size + offset backwards for a negative one.
std::vector<size_t> ListSlice(size_t size, int64_t offset, int64_t num);

}  // namespace app::rpc
