#include "engine/probe.h"

#include <algorithm>

#include "base/text.h"
#include "engine/cookie_jar.h"
#include "engine/headers.h"
#include "engine/names.h"

namespace engine {

namespace {

// The headers of a ranged GET, taken before the response is closed.
struct Answer {
  int Status = 0;
  URL FinalURL;
  Headers Header;
  int64_t ContentLength = -1;
};

// `opts` is taken by value, so the range set here does not reach the options that Probe later
// hands to probeHLS.
Result<Answer> rangedGet(std::stop_token ctx, const URL& url, ReqOpts opts) {
  opts.RangeFrom = 0;
  opts.RangeTo = -1;
  auto r = Request(ctx, url, opts);
  if (!r.Ok()) return r.Err;
  Resp& resp = *r.Value;
  Answer a{resp.StatusCode(), resp.FinalLink(), resp.Header(), resp.ContentLength()};
  resp.Close();  // the body is never read
  return a;
}

// Size and range support from a ranged GET's answer.
void sizeFrom(const Answer& a, ProbeInfo& info) {
  if (a.Status == 206) {
    const ContentRangeValue range = ContentRange(a.Header.Get("Content-Range"));
    if (range.Ok && range.Total >= 0) info.Size = range.Total;
    info.Resumable = info.Size > 0;
    return;
  }
  if (a.ContentLength >= 0) {
    info.Size = a.ContentLength;
    info.Resumable = base::ToLower(a.Header.Get("Accept-Ranges")).find("bytes") != std::string::npos;
  }
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const ProbeInfo& info) {
  j = nlohmann::ordered_json{{"kind", info.Kind},
                             {"finalUrl", info.FinalURL},
                             {"size", info.Size},
                             {"resumable", info.Resumable},
                             {"mime", info.Mime},
                             {"isHtml", info.IsHTML},
                             {"filename", info.Filename}};
  if (!info.BaseName.empty()) j["baseName"] = info.BaseName;
  if (!info.Variants.empty()) j["variants"] = info.Variants;
  j["live"] = info.Live;
  j["drm"] = info.DRM;
  j["separateAudio"] = info.SeparateAudio;
}

ReqOpts probeReqOpts(const URL& url, const ProbeOptions& opts) {
  ReqOpts o;
  o.Jar = NewCookieJar(opts.Cookies, url);
  o.UserAgent = opts.UserAgent.empty() ? opts.Settings.UserAgent : opts.UserAgent;
  o.Referer = opts.Referrer;
  const Duration wanted = seconds(opts.Settings.TimeoutSec);
  // A setting of 60 gives 20 s, 5 gives 5 s, and 0 gives 20 s.
  o.Timeout = opts.Settings.TimeoutSec > 0 ? std::min(wanted, MaxProbeRequestTimeout) : MaxProbeRequestTimeout;
  return o;
}

Result<ProbeInfo> Probe(std::stop_token ctx, const std::string& url, const ProbeOptions& opts) {
  // The link is parsed here once; the request, its cookies, its proxy and the name read it.
  std::optional<URL> link = URL::Parse(url);
  if (!link) return InvalidURL(url);
  const ReqOpts reqOpts = probeReqOpts(*link, opts);
  if (LooksLikeHLS(url, "")) return probeHLS(ctx, *link, opts.Title, reqOpts);

  auto got = rangedGet(ctx, *link, reqOpts);
  if (!got.Ok()) return got.Err;
  const Answer& a = got.Value;
  const std::string mime = a.Header.Get("Content-Type");
  if (a.Status >= 200 && a.Status <= 299 && LooksLikeHLS(a.FinalURL.String(), mime)) {
    return probeHLS(ctx, a.FinalURL, opts.Title, reqOpts);
  }
  if (a.Status >= 400) return MakeError<HTTPError>(a.Status);

  ProbeInfo info;
  info.Kind = "file";
  info.FinalURL = a.FinalURL.String();
  info.Mime = mime;
  sizeFrom(a, info);
  info.IsHTML = base::ToLower(mime).starts_with("text/html");
  info.Filename = DecideFilename(a.Header.Get("Content-Disposition"), *link, a.FinalURL, mime);
  return info;
}

}  // namespace engine
