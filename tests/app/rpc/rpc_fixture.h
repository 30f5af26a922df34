// What the remote-control tests run against: the pieces fenwixd composes (settings store,
// download-list writer, manager, remote control with its web interface on a free loopback port)
// in a scratch data folder, a loopback file server to download from, and clients that speak to the
// server over real sockets: JSON-RPC over HTTP, and a WebSocket client that collects what the
// server pushes (aria2's notifications, or a web page's "F:" texts).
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

#include "app/channels/context.h"
#include "app/json_file.h"
#include "app/rpc/remote_control.h"
#include "app/settings_store.h"
#include "engine/manager.h"
#include "tests/support/raw_http.h"
#include "tests/support/test_server.h"

namespace rpctest {

using nlohmann::json;

class Service;

// The program's core for the web interface's channels, as fenwixd gives it.
class PagesCore : public app::ChannelCore {
 public:
  explicit PagesCore(Service& s) : s_(s) {}
  engine::Manager& Manager() override;
  app::SettingsStore& Settings() override;
  app::ProgramFacts Facts() override;
  engine::Result<engine::ProbeInfo> Probe(const app::AddPayload& payload, engine::Duration limit) override;
  void CancelAfterDone() override {}
  app::RemoteState Remote() override;
  app::RemoteState SwitchRemote(bool) override { return Remote(); }

 private:
  Service& s_;
};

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
  // A request of the web interface: with our Host, and the session cookie when `signedIn`.
  testhttp::Reply Web(const std::string& method, const std::string& target, bool signedIn,
                      testhttp::HeaderList extra = {}, const std::string& body = "");
  // The session cookie ("name=value") the sign-in answers with the right token.
  std::string Cookie();
  bool ShutdownAsked() const { return shutdownAsked_; }

  testsrv::TestServer Files;
  const std::string DataDir;
  const std::string DownloadDir;
  app::SettingsStore Settings;
  std::unique_ptr<engine::Manager> Manager;
  PagesCore Pages{*this};
  app::rpc::RemoteControl& Control() { return *control_; }

 private:
  std::unique_ptr<app::jsonFile> list_;
  std::unique_ptr<app::rpc::RemoteControl> control_;
  std::atomic<bool> shutdownAsked_{false};
  int nextID_ = 1;
};

// A WebSocket client on /jsonrpc (or `target`, with the Cookie header `cookie`); a thread of its
// own reads every message.
class WsClient {
 public:
  WsClient(int port, const std::string& origin = "", const std::string& target = "/jsonrpc", const std::string& cookie = "");
  ~WsClient();
  bool Connected() const { return connected_; }
  std::string Refusal() const { return refusal_; }
  void Send(const std::string& text);
  // The next message for which `match` holds (earlier ones are dropped); none after `limit`. A web
  // page's message is read without its "F:".
  std::optional<json> Next(const std::function<bool(const json&)>& match, std::chrono::milliseconds limit = std::chrono::seconds(20));

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  bool connected_ = false;
  std::string refusal_;
};

}  // namespace rpctest
