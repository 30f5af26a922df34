// The remote control's channels for the settings page: whether the program serves aria2's RPC
// and the web interface, its token and the link that opens the web interface already signed in.
#include "app/channels/channels.h"
#include "base/text.h"

namespace app {

using nlohmann::ordered_json;

namespace {

}  // namespace

ordered_json remoteStateJSON(const RemoteState& s) {
  std::string link;
  if (s.Enabled && s.Port > 0 && !s.Token.empty()) {
    link = std::string(s.Secure ? "https" : "http") + "://127.0.0.1:" + std::to_string(s.Port) + "/#token=" +
           base::PercentEncode(s.Token);
  }
  return ordered_json{{"enabled", s.Enabled}, {"fixed", s.Fixed},         {"port", s.Port},  {"token", s.Token},
                      {"secure", s.Secure},   {"listenAll", s.ListenAll}, {"link", link},    {"error", s.Error}};
}

void registerRemoteChannels(const ChannelContext& ctx, HandlerMap& map) {
  map["remote:state"] = [&core = ctx.Core](const auto&, const Args&) -> Reply { return remoteStateJSON(core.Remote()); };
  map["remote:set"] = [&core = ctx.Core](const auto&, const Args& a) -> Reply {
    return remoteStateJSON(core.SwitchRemote(a.boolean(0)));
  };
}

}  // namespace app
