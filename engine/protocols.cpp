#include "engine/protocols.h"

#include <array>
#include <utility>
#include <vector>

#include "engine/hls_download.h"
#include "engine/http_download.h"

namespace engine {

namespace {

template <class D>
std::unique_ptr<Downloader> make(Record* rec, Env env) {
  return std::make_unique<D>(rec, std::move(env));
}

// The saved ranges, none of them transferring.
SegmentsView savedRanges(const Record& r) {
  std::vector<SegView> segs;
  if (r.Segments) {
    segs.reserve(r.Segments->size());
    for (const SegState& s : *r.Segments) segs.push_back(SegView{s.Start, s.End.value_or(-1), s.Written, false});
  }
  return segs;
}

// The segments written, nothing fetched or in flight.
SegmentsView savedStream(const Record& r) {
  HLSView h;
  if (r.HLS) {
    h.Total = r.HLS->Total;
    h.Done = r.HLS->Done;
  }
  return h;
}

// In the order of the enum.
constexpr std::array<Protocol, kDownloadTypeTexts.size()> kProtocols = {{
    {.Type = DownloadType::HTTP, .ProbeKind = "file", .SizeEstimated = false, .Make = make<HTTPDownload>, .IdleSegments = savedRanges},
    {.Type = DownloadType::HLS, .ProbeKind = "hls", .SizeEstimated = true, .Make = make<HLSDownload>, .IdleSegments = savedStream},
}};

constexpr bool inEnumOrder() {
  for (size_t i = 0; i < kProtocols.size(); ++i) {
    if (static_cast<size_t>(kProtocols[i].Type) != i) return false;
  }
  return true;
}
static_assert(inEnumOrder(), "kProtocols is indexed by DownloadType");

}  // namespace

std::span<const Protocol> Protocols() { return kProtocols; }

const Protocol& ProtocolFor(DownloadType type) { return kProtocols.at(static_cast<size_t>(type)); }

std::optional<DownloadType> TypeForProbeKind(std::string_view kind) {
  for (const Protocol& p : kProtocols) {
    if (p.ProbeKind == kind) return p.Type;
  }
  return std::nullopt;
}

}  // namespace engine
