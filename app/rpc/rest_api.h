// The native REST API under /api/v1, for what aria2's model lacks: probing a link before adding it
// (stream renditions, size, name), adding with the add dialog's choices (rendition, category,
// name, folder, checksum), the list in our own views, a download's details, and the settings.
// Every request carries the RPC token as "Authorization: Bearer <token>" (401 without it).
//
//   GET    /downloads[?status=S&category=C]   {"downloads": [view + "gid"]}
//   GET    /downloads/ID                      details + "gid" (404 when unknown)
//   POST   /probe        {"url", "referrer", "cookies", "userAgent"}  → what the link leads to
//   POST   /downloads    {"url", "filename", "dir", "category", "variant", "start", "connections",
//                         "checksum", "speedLimit", "referrer", "cookies", "userAgent",
//                         "description", "probe"}  → 201 {"id", "gid", "filename"}
//   POST   /downloads/ID/pause | /resume      {"ok": true}
//   DELETE /downloads/ID[?deleteFile=true]    {"ok": true}
//   GET    /version                           {"app": "fenwix", "version"}
//   GET    /settings                          the settings as the pages see them
//   PATCH  /settings      {partial settings}  the settings after the change
//
// Errors answer {"error": text} with 400 (a body or value that does not fit), 401, 404, 405 or
// 422 (a probe that failed). A probe takes at most 30 s and ends at once when the server stops.
//
// Threads: `Handle` runs on the server's REST threads, any number at once; it may block.
#pragma once

#include <functional>
#include <stop_token>
#include <string>

#include "app/rpc/rpc_server.h"
#include "app/settings_store.h"
#include "engine/manager.h"

namespace app::rpc {

class RestApi {
 public:
  RestApi(engine::Manager& manager, SettingsStore& settings, std::string token);

  RestReply Handle(const RestRequest& request, std::stop_token stop);

 private:
  RestReply list(const RestRequest& r);
  RestReply details(const std::string& id);
  RestReply probe(const RestRequest& r, std::stop_token stop);
  RestReply add(const RestRequest& r, std::stop_token stop);
  RestReply command(const std::string& id, const std::string& verb, const RestRequest& r);
  RestReply settings(const RestRequest& r);

  engine::Manager& manager_;
  SettingsStore& settings_;
  const std::string token_;
};

}  // namespace app::rpc
