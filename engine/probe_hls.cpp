// The HLS half of link probing: a media playlist gives one rendition; a master playlist gives up
// to MaxProbedVariants renditions, each completed from its own playlist on a task of its own.
#include <cmath>
#include <limits>

#include "engine/context.h"
#include "engine/probe.h"
#include "engine/probed_playlists.h"

namespace engine {

namespace {

Result<Playlist> fetchPlaylist(std::stop_token ctx, const URL& url, const ReqOpts& opts,
                               URL* finalURL = nullptr) {
  auto fetched = FetchBuffer(ctx, url, MaxProbePlaylistBytes, {}, opts);
  if (!fetched.Ok()) return fetched.Err;
  if (finalURL) *finalURL = fetched.Value.FinalURL;
  auto parsed = ParsePlaylist(fetched.Value.Body, fetched.Value.FinalURL.String());
  if (parsed.Ok()) KeepProbedPlaylist(url, std::move(fetched.Value));  // for the download that follows
  return parsed;
}

// The nominal rate times the duration, rounded half away from zero; -1 when either is unknown
// or the product is not a size at all (an absurd duration in a hostile playlist).
int64_t estimatedSize(const Variant& v) {
  if (v.Bandwidth <= 0 || !(v.Duration > 0)) return -1;
  const double bytes = std::round(v.Duration * static_cast<double>(v.Bandwidth) / 8);
  if (!(bytes < static_cast<double>(std::numeric_limits<int64_t>::max()))) return -1;
  return static_cast<int64_t>(bytes);
}

// Fills what a rendition's own playlist tells. A rendition whose playlist cannot be fetched or
// parsed, or that is itself a master playlist, stays as the master described it.
void completeVariant(std::stop_token ctx, Variant& v, const ReqOpts& opts) {
  v.EstSize = -1;
  auto media = fetchPlaylist(ctx, v.URL, opts);
  if (!media.Ok() || media.Value.Master) return;
  const Playlist& p = media.Value;
  v.Duration = p.TotalDuration;
  v.FMP4 = p.FMP4;
  v.Live = !p.EndList;
  v.DRM = HasDRM(p);
  v.EstSize = estimatedSize(v);
}

void completeVariants(std::stop_token ctx, std::vector<Variant>& variants, const ReqOpts& opts) {
  WaitGroup wg;
  for (Variant& v : variants) {
    wg.Add();
    Go([&wg, &v, &opts, ctx] {
      completeVariant(ctx, v, opts);
      wg.Done();
    });
  }
  wg.Wait();
}

ProbeInfo fromMaster(std::stop_token ctx, Playlist master, const ReqOpts& opts) {
  std::vector<Variant> probed = std::move(master.Variants);
  if (probed.size() > MaxProbedVariants) probed.resize(MaxProbedVariants);
  completeVariants(ctx, probed, opts);

  ProbeInfo info;
  info.Kind = "hls";
  // With no renditions at all nothing is live or protected.
  info.Live = !probed.empty();
  info.DRM = !probed.empty();
  bool namesAudioGroup = false;
  for (const Variant& v : probed) {
    info.Live = info.Live && v.Live;
    info.DRM = info.DRM && v.DRM;
    namesAudioGroup = namesAudioGroup || !v.AudioGroup.empty();
    if (!v.Live && !v.DRM) info.Variants.push_back(v);
  }
  if (info.Variants.empty()) info.Variants = std::move(probed);
  info.SeparateAudio = master.AudioCount > 0 && namesAudioGroup;
  return info;
}

ProbeInfo fromMedia(const Playlist& media, const URL& url) {
  Variant v;
  v.URL = url;
  v.Duration = media.TotalDuration;
  v.FMP4 = media.FMP4;
  v.Live = !media.EndList;
  v.DRM = HasDRM(media);
  v.EstSize = -1;

  ProbeInfo info;
  info.Kind = "hls";
  info.Live = v.Live;
  info.DRM = v.DRM;
  info.Variants.push_back(std::move(v));
  return info;
}

}  // namespace

Result<ProbeInfo> probeHLS(std::stop_token ctx, const URL& playlistURL, std::string_view title,
                           const ReqOpts& opts) {
  URL finalURL;
  auto playlist = fetchPlaylist(ctx, playlistURL, opts, &finalURL);
  if (!playlist.Ok()) return playlist.Err;
  ProbeInfo info = playlist.Value.Master ? fromMaster(ctx, std::move(playlist.Value), opts)
                                         : fromMedia(playlist.Value, finalURL);
  // Failed rendition reads are no error, but a cancelled probe must not pass their gaps off as
  // a result.
  if (ctx.stop_requested()) return ErrAborted;
  info.FinalURL = finalURL.String();
  info.BaseName = HLSBaseName(title);
  info.Size = -1;
  return info;
}

}  // namespace engine
