// Whether the desktop program serves the remote control, and how: remote-control.json in its data
// folder, off by default. fenwixd always serves it and takes these from its command line instead.
//
//   {"enabled": false, "port": 6800, "listenAll": false, "allowedOrigins": [],
//    "certificate": "", "privateKey": ""}
//
// Read as a hand-edited file may be: a value of the wrong type leaves that one at its default and
// is named in the notice; a file that is no JSON object leaves everything off. Read at start-up;
// the settings page's switch writes "enabled" back, keeping every other key as the user wrote it.
#pragma once

#include <string>
#include <vector>

#include "app/rpc/remote_control.h"

namespace app::rpc {

inline constexpr const char* SwitchFile = "remote-control.json";

struct RemoteSwitch {
  bool Enabled = false;
  RemoteOptions Options;  // DataDir filled in; Secret none (the kept token)
};

// `notice` hears one line per value repaired, or why the file was not taken.
RemoteSwitch LoadRemoteSwitch(const std::string& dataDir, std::string* notice);

// Sets "enabled" in the file (made when missing; one that is no JSON object is kept aside as a
// damaged copy and replaced).
engine::Error SaveRemoteEnabled(const std::string& dataDir, bool enabled);

}  // namespace app::rpc
