// fenwixd's side of the pages' channels (channels/context.h) for its web interface: the manager,
// the settings and the data folder of the daemon, which has no browser extension of its own (the
// extension talks to a desktop program on the browser's computer) and always serves the remote
// control. Probes end when the daemon stops.
#pragma once

#include <stop_token>
#include <string>

#include "app/channels/context.h"
#include "app/rpc/remote_control.h"

namespace fenwixd {

class DaemonCore : public app::ChannelCore {
 public:
  DaemonCore(app::SettingsStore& settings, std::string dataDir) : settings_(settings), dataDir_(std::move(dataDir)) {}

  // Set once both exist, before the server starts.
  void Attach(engine::Manager* manager, app::rpc::RemoteControl* remote) {
    manager_ = manager;
    remote_ = remote;
  }
  // Ends the probes under way (the daemon is stopping).
  void StopWork() { stop_.request_stop(); }

  engine::Manager& Manager() override { return *manager_; }
  app::SettingsStore& Settings() override { return settings_; }
  app::ProgramFacts Facts() override;
  engine::Result<engine::ProbeInfo> Probe(const app::AddPayload& payload, engine::Duration limit) override;
  void CancelAfterDone() override {}
  app::RemoteState Remote() override;
  app::RemoteState SwitchRemote(bool on) override;

 private:
  app::SettingsStore& settings_;
  const std::string dataDir_;
  engine::Manager* manager_ = nullptr;
  app::rpc::RemoteControl* remote_ = nullptr;
  std::stop_source stop_;
};

}  // namespace fenwixd
