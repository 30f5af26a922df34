// The remote control as one part a program composes: the token, aria2's methods, the REST API, the
// web interface (when the program gives its core for the pages' channels) and the server, over the
// program's manager and settings. fenwixd always runs it; the desktop program when the user
// switches it on, and off again, while it runs.
//
// Order of use: construct; give the manager the events `Observe` makes (so notifications, GIDs and
// the web interface's pages follow the list); make the manager; `Start` with it; `Stop` before the
// manager shuts down. `Start` after `Stop` serves again.
//
// Threads: `Observe` from the composing thread; everything else from any. `runMu_` is held while
// serving starts or stops, so two of those never overlap; `serverMu_` is a leaf lock guarding the
// server pointer and the token. Lock order: runMu_ → serverMu_.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/channels/context.h"
#include "app/rpc/aria2_service.h"
#include "app/rpc/jsonrpc.h"
#include "app/rpc/rest_api.h"
#include "app/rpc/rpc_server.h"
#include "app/rpc/web_interface.h"
#include "app/settings_store.h"
#include "engine/manager.h"

namespace app::rpc {

// The file in the data folder that keeps the token.
inline constexpr const char* TokenFile = "rpc-secret";

struct RemoteOptions {
  std::string DataDir;
  std::optional<std::string> Secret;  // none: the token kept in DataDir/rpc-secret (made when missing)
  int Port = 6800;                    // 0: any free port
  bool ListenAll = false;
  bool AllowOriginAll = false;
  std::vector<std::string> AllowedOrigins;
  std::string Certificate;
  std::string PrivateKey;
  ServerLimits Limits;
  ChannelCore* Pages = nullptr;  // the program's core for the web interface; none: no web interface
};

class RemoteControl {
 public:
  // `hooks.Notify` and `hooks.Listen` are filled in here.
  RemoteControl(SettingsStore& settings, RemoteOptions options, ServiceHooks hooks);
  ~RemoteControl();
  RemoteControl(const RemoteControl&) = delete;
  RemoteControl& operator=(const RemoteControl&) = delete;

  engine::Events Observe(engine::Events inner);
  // Reads or makes the token and starts serving; an error names what failed. Nothing when it
  // serves already.
  engine::Error Start(engine::Manager& manager);
  // Stops serving and waits for the commands under way.
  void Stop();

  bool Running() const;
  int Port() const;
  std::string Token() const;
  bool Secure() const;
  const RemoteOptions& Options() const { return options_; }
  // An event for every page of the web interface (the settings store's broadcast).
  void Broadcast(const std::string& event, const nlohmann::ordered_json& value);

 private:
  std::shared_ptr<RpcServer> server() const;

  SettingsStore& settings_;
  const RemoteOptions options_;
  std::unique_ptr<Aria2Service> service_;
  std::unique_ptr<WebInterface> web_;  // with a core for the pages
  engine::Manager* manager_ = nullptr;  // set by the first Start
  std::unique_ptr<JsonRpc> rpc_;
  std::unique_ptr<RestApi> rest_;
  std::mutex runMu_;  // held by Start and Stop; guards manager_, rpc_, rest_
  mutable std::mutex serverMu_;  // leaf; guards server_ and token_
  std::shared_ptr<RpcServer> server_;
  std::string token_;
};

}  // namespace app::rpc
