#include "engine/network_hooks.h"

#include <curl/curl.h>

#include <memory>

#include "engine/certs.h"
#include "engine/httpc.h"
#include "engine/proxy.h"

namespace engine {

namespace {

struct URLFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// The proxy as the HTTP client takes it. Names of SOCKS targets are resolved by the proxy
// ("socks5h"), as they would be for an http proxy. libcurl quotes the whole proxy text in its
// error when it cannot parse it, so a text it would refuse goes without credentials: the request
// fails just the same, and no error message can carry the password.
std::string clientProxy(const ProxyURL& proxy) {
  if (proxy.Direct()) return "";
  std::string scheme = proxy.Scheme == "socks5" ? "socks5h" : proxy.Scheme;
  std::string text = proxy.String().replace(0, proxy.Scheme.size(), scheme);
  std::unique_ptr<CURLU, URLFree> u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return proxy.Redacted().replace(0, proxy.Scheme.size(), scheme);
  }
  return text;
}

}  // namespace

void InstallNetworkHooks(const NetworkOptions& options) {
  SetTestRoots(options.TestRootsFile);
  TransportHooks hooks;
  hooks.ProxyFor = [](const URL& url) { return clientProxy(ProxyFor(url)); };
  hooks.VerifyServer = [](const std::vector<std::string>& chain, const std::string& name) {
    return verifyServer(chain, name);
  };
  hooks.CAFile = options.TestRootsFile;
  SetTransportHooks(std::move(hooks));
}

}  // namespace engine
