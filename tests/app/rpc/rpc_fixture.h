// What the remote-control tests run against: the pieces fenwixd composes (settings store,
// download-list writer, manager, remote control on a free loopback port) in a scratch data folder,
// a loopback file server to download from, and clients that speak to the server over real sockets:
// JSON-RPC over HTTP, and a WebSocket client that collects what the server pushes.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/json_file.h"
#include "app/rpc/remote_control.h"
#include "app/settings_store.h"
#include "engine/manager.h"
#include "tests/support/raw_http.h"
#include "tests/support/test_server.h"

namespace rpctest {

using nlohmann::json;

class Service {
 public:
  explicit Service(std::function<void(app::rpc::RemoteOptions&)> tweak = nullptr);
  ~Service();

  int Port() const { return control_->Port(); }
  std::string Token() const { return control_->Token(); }
  // The whole answer to one call with the token put first.
  json Call(const std::string& method, json params = json::array());
  // The result of a call that must succeed.
  json Result(const std::string& method, json params = json::array());
  // Raw HTTP: one request on a connection of its own.
  testhttp::Reply Post(const std::string& target, const std::string& body, testhttp::HeaderList extra = {});
  testhttp::HeaderList HostHeader() const;
  bool ShutdownAsked() const { return shutdownAsked_; }

  testsrv::TestServer Files;
  const std::string DataDir;
  const std::string DownloadDir;
  app::SettingsStore Settings;
  std::unique_ptr<engine::Manager> Manager;

 private:
  std::unique_ptr<app::jsonFile> list_;
  std::unique_ptr<app::rpc::RemoteControl> control_;
  std::atomic<bool> shutdownAsked_{false};
  int nextID_ = 1;
};

// A WebSocket client on /jsonrpc; a thread of its own reads every message.
class WsClient {
 public:
  WsClient(int port, const std::string& origin = "");
  ~WsClient();
  bool Connected() const { return connected_; }
  std::string Refusal() const { return refusal_; }
  void Send(const std::string& text);
  // The next message for which `match` holds (earlier ones are dropped); none after `limit`.
  std::optional<json> Next(const std::function<bool(const json&)>& match, std::chrono::milliseconds limit = std::chrono::seconds(20));

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  bool connected_ = false;
  std::string refusal_;
};

}  // namespace rpctest
