// Link probing: what a link leads to, asked before a download is added.
//
// A plain file is probed with one GET for "bytes=0-" whose headers give the size, type, name and
// whether ranges are honoured; its body is never read, so probing a large file costs only the
// headers. An HLS link (by its URL, or by the content type of that answer) is probed by reading
// its playlists: a media playlist gives one rendition, a master playlist up to 12 renditions whose
// own playlists are read at the same time to learn duration, fragmented MP4, live and protected
// renditions and an estimated size. Media segments are never requested.
//
// Every request is bounded by an inactivity time-out of at most 20 s, and the caller's token bounds
// the whole probe: cancelling it ends every request at once and the probe fails with "aborted".
//
// Threads: Probe may run on any number of tasks at once; it shares nothing but the HTTP layer. A
// master probe runs one task per rendition and waits for all of them before it returns.
#pragma once

#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/context.h"
#include "engine/downloader.h"
#include "engine/error.h"
#include "engine/hls_playlist.h"
#include "engine/httpc.h"

namespace engine {

// What the caller knows about a link besides its URL.
struct ProbeOptions {
  std::string Referrer;   // page the link came from; sent as Referer
  std::string UserAgent;  // browser that found the link; "" = the UserAgent setting
  std::string Cookies;    // the browser's Cookie header text for the link; may be ""
  std::string Title;      // page or link title, names HLS output
  engine::Settings Settings;  // UserAgent and TimeoutSec are used
};

// What a link leads to. Kind "file": FinalURL, Size, Resumable, Mime, IsHTML and Filename.
// Kind "hls": FinalURL of the playlist read, BaseName, Variants, Live, DRM and SeparateAudio;
// Size is -1 and the file fields stay empty.
struct ProbeInfo {
  std::string Kind;          // "file" or "hls"
  std::string FinalURL;      // after redirects
  int64_t Size = -1;         // bytes, -1 unknown
  bool Resumable = false;    // the server honours byte ranges
  std::string Mime;          // Content-Type as received, parameters included
  bool IsHTML = false;       // the Content-Type is an HTML page
  std::string Filename;      // proposed file name
  std::string BaseName;      // HLS: output name without extension
  std::vector<Variant> Variants;  // HLS: the renditions offered
  bool Live = false;           // HLS: every rendition is live
  bool DRM = false;            // HLS: every rendition is protected
  bool SeparateAudio = false;  // HLS: the videos refer to separate audio renditions
};

// JSON form for the pages; "baseName" and "variants" are left out when empty.
void to_json(nlohmann::ordered_json& j, const ProbeInfo& info);

// The longest a probe waits on one stalled request, whatever the download time-out is.
inline constexpr Duration MaxProbeRequestTimeout = seconds(20);
// The largest playlist body a probe reads.
inline constexpr int64_t MaxProbePlaylistBytes = 16 * 1024 * 1024;
// Renditions of a master playlist that are probed and offered, best first; the rest are dropped.
inline constexpr size_t MaxProbedVariants = 12;

// Request options for every request of a probe of `url`: a cookie jar holding the caller's
// cookies, the caller's user agent (or the setting's), the referrer, no range, and the
// TimeoutSec setting capped at MaxProbeRequestTimeout (the cap also when it is 0 or negative).
ReqOpts probeReqOpts(const URL& url, const ProbeOptions& opts);

// Probes `url`. Errors come from the request layer ("Invalid URL: …", "Unsupported protocol …",
// time-outs, "aborted"), as HTTPError for a status of 400 or above, or from the playlist parser.
Result<ProbeInfo> Probe(std::stop_token ctx, const std::string& url, const ProbeOptions& opts);

// Probes the HLS playlist at `playlistURL` with `opts` (no range); `title` names the output.
Result<ProbeInfo> probeHLS(std::stop_token ctx, const URL& playlistURL, std::string_view title,
                           const ReqOpts& opts);

}  // namespace engine
