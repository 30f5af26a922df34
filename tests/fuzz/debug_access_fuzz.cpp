// Fuzz target for the debug server's gate: the input is a request head ("METHOD PATH" on the first
// line, then "Name: value" lines) as any program or web page could send it. Rules: a request is
// let through only when it names this server once as its Host, carries no Origin, carries the
// token exactly once and uses the path's method (GET to read, POST to act; any for a path that is
// not there), and it is never a preflight; a request let through is refused again once its token is dropped, changed in one
// byte or joined by a second copy, or once it gains an Origin; a request refused for its method
// alone is let through with the right method. Any breach aborts with the input shown.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "app/debug_access.h"
#include "base/text.h"

namespace {

const std::string Token = "5f2c0d9be41a7783c6a0e9f1d2b3c4a5968778695a4b3c2d1e0f0a1b2c3d4e5f";

[[noreturn]] void fail(const char* rule, std::string_view input) {
  std::fprintf(stderr, "debug gate broke rule \"%s\"\n  input:", rule);
  for (const char c : input) std::fprintf(stderr, " %02x", static_cast<unsigned char>(c));
  std::fprintf(stderr, "\n");
  std::abort();
}

app::DebugRequest parse(std::string_view in) {
  app::DebugRequest req;
  size_t at = 0;
  bool first = true;
  while (at <= in.size()) {
    size_t end = in.find('\n', at);
    if (end == std::string_view::npos) end = in.size();
    std::string_view line = in.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (first) {
      const size_t space = line.find(' ');
      req.Method = std::string(line.substr(0, space));
      if (space != std::string_view::npos) req.Path = std::string(line.substr(space + 1));
      first = false;
    } else if (const size_t colon = line.find(':'); colon != std::string_view::npos) {
      req.Fields.Add(std::string(line.substr(0, colon)), std::string(base::TrimSpace(line.substr(colon + 1))));
    }
    at = end + 1;
  }
  return req;
}

// The same request with its fields rebuilt by `keep` (false drops a field) and `extra` added.
template <class Keep>
app::DebugRequest rebuilt(const app::DebugRequest& req, Keep keep, std::vector<std::pair<std::string, std::string>> extra = {}) {
  app::DebugRequest out{.Method = req.Method, .Path = req.Path, .Fields = {}};
  for (const auto& [name, value] : req.Fields.Fields()) {
    std::string v = value;
    if (keep(name, v)) out.Fields.Add(name, v);
  }
  for (auto& [name, value] : extra) out.Fields.Add(name, value);
  return out;
}

bool isToken(const std::string& name) { return base::EqualFold(name, app::DebugTokenHeader); }

void checkAllowed(std::string_view in, const app::DebugRequest& req) {
  if (req.Method == "OPTIONS") fail("a preflight is never let through", in);
  const std::vector<std::string> hosts = req.Fields.Values("Host");
  if (hosts.size() != 1 || (!base::EqualFold(hosts[0], "127.0.0.1:58399") && !base::EqualFold(hosts[0], "localhost:58399") &&
                            !base::EqualFold(hosts[0], "[::1]:58399"))) {
    fail("let through only when the Host names this server once", in);
  }
  if (req.Fields.Has("Origin")) fail("never with an Origin", in);
  const std::vector<std::string> tokens = req.Fields.Values(app::DebugTokenHeader);
  if (tokens.size() != 1 || tokens[0] != Token) fail("only with the token, once", in);
  if (app::isDebugReadPath(req.Path) && req.Method != "GET") fail("a read only with GET", in);
  if (app::isDebugActionPath(req.Path) && req.Method != "POST") fail("an action only with POST", in);

  auto refused = [&](const app::DebugRequest& r) { return app::debugAccess(r, Token) == app::DebugAccess::Forbidden; };
  if (!refused(rebuilt(req, [](const std::string& name, std::string&) { return !isToken(name); }))) fail("refused without the token", in);
  for (size_t i = 0; i < Token.size(); i += 7) {
    auto changed = rebuilt(req, [i](const std::string& name, std::string& v) {
      if (isToken(name)) v[i] ^= 1;
      return true;
    });
    if (!refused(changed)) fail("refused with a token changed in one byte", in);
  }
  auto always = [](const std::string&, std::string&) { return true; };
  if (!refused(rebuilt(req, always, {{"X-Fenwix-Debug", Token}}))) fail("refused with the token twice", in);
  if (!refused(rebuilt(req, always, {{"Origin", "https://site.example"}}))) fail("refused with an Origin", in);
}

}  // namespace

// Requests a page can send (an image, a form, a no-cors fetch, a preflight), a local program's
// with the token, and near misses of it.
std::vector<std::string> fuzzSeeds() {
  const std::string host = "Host: 127.0.0.1:58399\r\n";
  const std::string token = "X-Fenwix-Debug: " + Token + "\r\n";
  return {
      "GET /quit\r\n" + host + "Accept: image/avif,image/webp,*/*\r\nSec-Fetch-Mode: no-cors\r\n",
      "POST /quit\r\n" + host + "Origin: https://site.example\r\nContent-Type: application/x-www-form-urlencoded\r\n",
      "OPTIONS /add\r\n" + host + "Origin: https://site.example\r\nAccess-Control-Request-Headers: x-fenwix-debug\r\n",
      "POST /add\r\n" + host + token + "Content-Type: application/json\r\n",
      "GET /state\r\nHost: LOCALHOST:58399\r\nx-fenwix-debug: " + Token + "\r\n",
      "GET /stacks\r\n" + host + token + token,
      "POST /settings\r\nHost: rebound.example:58399\r\n" + token,
      "GET /quit\r\n" + host + token,
      "POST /state\r\n" + host + token + "Origin: null\r\n",
  };
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const app::DebugRequest req = parse(in);
  switch (app::debugAccess(req, Token)) {
    case app::DebugAccess::Allowed:
      checkAllowed(in, req);
      break;
    case app::DebugAccess::MethodNotAllowed: {
      if (!app::isDebugReadPath(req.Path) && !app::isDebugActionPath(req.Path)) fail("a wrong method only on a known path", in);
      app::DebugRequest right = req;
      right.Method = app::isDebugReadPath(req.Path) ? "GET" : "POST";
      if (right.Method == req.Method || app::debugAccess(right, Token) != app::DebugAccess::Allowed) {
        fail("refused for its method alone", in);
      }
      checkAllowed(in, right);
      break;
    }
    case app::DebugAccess::Forbidden:
      break;
  }
  return 0;
}
