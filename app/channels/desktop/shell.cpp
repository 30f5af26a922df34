// Opening paths and the product's web site with the desktop's programs.
#include <filesystem>

#include "app/channels/channels.h"
#include "app/channels/desktop/desktop_channels.h"
#include "app/desktop/app.h"
#include "win/files.h"
#include "win/ui.h"

namespace app {

using nlohmann::ordered_json;

void registerShellChannels(App&, HandlerMap& map) {
  map["shell:openPath"] = [](const auto&, const Args& a) -> Reply {
    std::string path = a.str(0);
    std::error_code ec;
    if (path.empty() || !std::filesystem::exists(path, ec)) return ordered_json("missing");
    win::Background([path] { win::OpenPath(path); });
    return ordered_json("");
  };
  map["shell:openExternal"] = [](const auto&, const Args& a) {
    if (a.str(0) == ProductSite) win::Background([] { win::OpenPath(ProductSite); });
    return none();
  };
}

}  // namespace app
