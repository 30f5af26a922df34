// The remote control as one part a program composes: the token, aria2's methods, the REST API and
// the server, over the program's manager and settings. fenwixd always runs it; the desktop program
// when the user switches it on.
//
// Order of use: construct; give the manager the events `Observe` makes (so notifications and GIDs
// follow the list); make the manager; `Start` with it; `Stop` before the manager shuts down.
//
// Threads: `Observe`, `Start` and `Stop` from the composing thread; `Port`, `Token`, `Secure` from
// any once started.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/rpc/aria2_service.h"
#include "app/rpc/jsonrpc.h"
#include "app/rpc/rest_api.h"
#include "app/rpc/rpc_server.h"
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
};

class RemoteControl {
 public:
  // `hooks.Notify` and `hooks.Listen` are filled in here.
  RemoteControl(SettingsStore& settings, RemoteOptions options, ServiceHooks hooks);
  ~RemoteControl();
  RemoteControl(const RemoteControl&) = delete;
  RemoteControl& operator=(const RemoteControl&) = delete;

  engine::Events Observe(engine::Events inner);
  // Reads or makes the token and starts serving; an error names what failed.
  engine::Error Start(engine::Manager& manager);
  // Stops serving and waits for the commands under way.
  void Stop();

  int Port() const;
  const std::string& Token() const { return token_; }
  bool Secure() const;

 private:
  SettingsStore& settings_;
  const RemoteOptions options_;
  std::string token_;
  std::unique_ptr<Aria2Service> service_;
  std::unique_ptr<JsonRpc> rpc_;
  std::unique_ptr<RestApi> rest_;
  std::unique_ptr<RpcServer> server_;
};

}  // namespace app::rpc
