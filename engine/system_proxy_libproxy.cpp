// systemProxyFor on libproxy: the desktop's proxy settings, the proxy environment variables and
// a configured PAC address (evaluated by libproxy's PAC runner plugin, when one is installed).
#include <proxy.h>

#include <string>

#include "engine/system_proxy.h"

namespace engine {

namespace {

// One factory for the life of the process: it keeps libproxy's configuration and PAC caches.
// libproxy documents px_proxy_factory_get_proxies as safe to call from many threads.
pxProxyFactory* factory() {
  static pxProxyFactory* f = px_proxy_factory_new();
  return f;
}

}  // namespace

std::string systemProxyFor(const std::string& url) {
  pxProxyFactory* f = factory();
  if (!f) return {};
  char** proxies = px_proxy_factory_get_proxies(f, url.c_str());
  if (!proxies) return {};
  std::string first = proxies[0] ? proxies[0] : "";
  px_proxy_factory_free_proxies(proxies);
  return first;
}

}  // namespace engine
