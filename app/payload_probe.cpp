#include "app/payload_probe.h"

#include <memory>

#include "engine/context.h"

namespace app {

engine::ProbeOptions probeOptions(const AddPayload& p, const engine::Settings& settings) {
  engine::ProbeOptions o;
  o.Referrer = p.Referrer;
  o.UserAgent = p.UserAgent;
  o.Cookies = p.Cookies;
  o.Title = p.Title.empty() ? p.Filename : p.Title;
  o.Settings = settings;
  return o;
}

engine::Result<engine::ProbeInfo> probePayload(const AddPayload& p, const engine::Settings& settings,
                                               std::stop_token stop, engine::Duration limit) {
  auto scope = std::make_shared<engine::CancelScope>(std::move(stop));
  engine::TimerPtr timer = engine::AfterFunc(limit, [scope] { scope->Cancel(); });
  engine::Result<engine::ProbeInfo> info = engine::Probe(scope->Token(), p.URL, probeOptions(p, settings));
  timer->Stop();
  return info;
}

}  // namespace app
