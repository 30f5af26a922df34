// Connects proxy selection and certificate verification to the request layer.
//
// `InstallNetworkHooks` makes every later request ask `ProxyFor` for its proxy and have its
// server chain checked by `verifyServer` when the host is a name; the application and the
// command-line tool call it once at start-up, before the first request.
//
// Threads: call it before requests start, or between them; requests already running keep the
// hooks they started with.
#pragma once

#include <string>

namespace engine {

struct NetworkOptions {
  // A PEM file of root certificates to trust as well, for tests. Production leaves it empty and
  // trusts the system's store alone. Connections to address literals then trust only this file.
  std::string TestRootsFile;
};

void InstallNetworkHooks(const NetworkOptions& options = {});

}  // namespace engine
