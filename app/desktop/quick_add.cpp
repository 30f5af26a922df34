// Adding a download without a dialog: what the browser extension intercepts while the user has
// switched the add dialog off for those. The link is probed first so that streams are saved from
// their best rendition and files get the server's size and name; a failed probe still adds the
// download with what the browser sent.
#include <memory>

#include "app/desktop/app.h"
#include "app/payload_probe.h"
#include "engine/categories.h"
#include "engine/hls_playlist.h"
#include "engine/names.h"

namespace app {

using nlohmann::ordered_json;

namespace {

constexpr engine::Duration QuickProbeLimit = engine::seconds(30);

}  // namespace

engine::Result<engine::ProbeInfo> App::probe(const AddPayload& p, engine::Duration limit) {
  return probePayload(p, settings_.Engine(), stopToken(), limit);
}

void App::quickAdd(AddPayload p) {
  engine::Result<engine::ProbeInfo> probed = probe(p, QuickProbeLimit);
  bool ok = !probed.Err;
  const engine::ProbeInfo& info = probed.Value;

  engine::AddRequest req;
  req.URL = p.URL;
  req.Size = -1;
  req.Start = true;
  req.Headers = {p.Referrer, p.UserAgent};
  req.Cookies = p.Cookies;
  req.Description = p.Title;
  if (ok && info.Kind == "hls" && !info.Variants.empty()) {
    const engine::Variant& first = info.Variants.front();
    req.URL = first.URL.String();
    req.Type = std::string(engine::TypeHLS);
    req.Category = "video";
    req.Filename = engine::HLSBaseName(info.BaseName) + (first.FMP4 ? ".mp4" : ".ts");
  } else {
    req.Type = std::string(engine::TypeHTTP);
    req.Filename = p.Filename;
    req.Mime = p.Mime;
    if (ok) {
      req.Size = info.Size;
      req.Resumable = info.Resumable;
      if (!info.Mime.empty()) req.Mime = info.Mime;
      if (req.Filename.empty()) req.Filename = info.Filename;
    } else {
      req.Size = p.Size;
    }
    if (req.Filename.empty()) req.Filename = engine::DecideFilename("", req.URL, "", req.Mime);
    req.Category = engine::CategoryFor(req.Filename, req.Mime);
  }
  req.Dir = settings_.FolderFor(req.Category);

  auto [id, name] = manager_->Add(req);
  manager_->StartImmediately(id);
  sendMain("toast", ordered_json{{"key", "toast.added"}, {"vars", {{"name", name}}}});
}

}  // namespace app
