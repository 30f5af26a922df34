// Probing the link of an add request before it is added (the add dialog, a quick add): the probe
// options a payload gives (its referrer, user agent, cookies and title) and the probe itself,
// ended by the program's stop token or a time limit.
//
// Threads: any; `probePayload` blocks the calling task for the probe.
#pragma once

#include <stop_token>

#include "app/payloads.h"
#include "engine/probe.h"

namespace app {

engine::ProbeOptions probeOptions(const AddPayload& payload, const engine::Settings& settings);

// Fails with "aborted" after `limit` or once `stop` is asked.
engine::Result<engine::ProbeInfo> probePayload(const AddPayload& payload, const engine::Settings& settings,
                                               std::stop_token stop, engine::Duration limit);

}  // namespace app
