// systemProxyFor on libproxy: the desktop's proxy settings, the proxy environment variables and
// a configured PAC address (evaluated by libproxy's PAC runner plugin, when one is installed).
#include <proxy.h>

#include <cctype>
#include <mutex>
#include <string_view>

#include "engine/system_proxy.h"

namespace engine {

namespace {

// One factory for the life of the process: it keeps libproxy's configuration and PAC caches.
// libproxy documents px_proxy_factory_get_proxies as safe to call from many threads.
pxProxyFactory* factory() {
  static pxProxyFactory* f = px_proxy_factory_new();
  return f;
}

std::string percentDecode(std::string_view s) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
  };
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// libproxy hands on credentials that the configuration carries ("http://user:pass@host:port",
// typical of http_proxy); they are kept so that such a proxy still accepts us.
void takeCredentials(std::string_view answer, ProxyURL* proxy) {
  size_t sep = answer.find("://");
  if (sep == std::string_view::npos) return;
  std::string_view authority = answer.substr(sep + 3);
  authority = authority.substr(0, authority.find('/'));
  size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return;
  std::string_view userinfo = authority.substr(0, at);
  size_t colon = userinfo.find(':');
  std::string user = percentDecode(userinfo.substr(0, colon));
  if (user.empty()) return;
  proxy->HasCredentials = true;
  proxy->Username = std::move(user);
  proxy->Password = colon == std::string_view::npos ? std::string() : percentDecode(userinfo.substr(colon + 1));
}

}  // namespace

ProxyURL systemProxyFor(const std::string& url) {
  pxProxyFactory* f = factory();
  if (!f) return {};
  char** proxies = px_proxy_factory_get_proxies(f, url.c_str());
  if (!proxies) return {};
  std::string first = proxies[0] ? proxies[0] : "";
  px_proxy_factory_free_proxies(proxies);
  ProxyURL proxy = proxyURL(first, "http");
  if (!proxy.Direct()) takeCredentials(first, &proxy);
  return proxy;
}

}  // namespace engine
