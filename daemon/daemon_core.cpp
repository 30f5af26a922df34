/*
 * Answers the web pages from state the daemon already holds; Remote() takes the port, token and
 * TLS state from the attached server itself, not from the settings.
 */
#include "daemon/daemon_core.h"

#include "app/payload_probe.h"
#include "app/version.h"

namespace fenwixd {

app::ProgramFacts DaemonCore::Facts() { return app::ProgramFacts{app::AppVersion, dataDir_, "", 0, {}}; }

engine::Result<engine::ProbeInfo> DaemonCore::Probe(const app::AddPayload& payload, engine::Duration limit) {
  return app::probePayload(payload, settings_.Engine(), stop_.get_token(), limit);
}

app::RemoteState DaemonCore::Remote() {
  app::RemoteState s;
  s.Enabled = true;
  s.Fixed = true;
  // Null until Attach() has run; the answer then carries only the two switches.
  if (remote_) {
    s.Port = remote_->Port();
    s.Token = remote_->Token();
    s.Secure = remote_->Secure();
    s.ListenAll = remote_->Options().ListenAll;
  }
  return s;
}

// fenwixd is its remote control: the switch stays on.
app::RemoteState DaemonCore::SwitchRemote(bool) { return Remote(); }

}  // namespace fenwixd
