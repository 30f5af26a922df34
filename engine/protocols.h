// The download protocols, each registered once by its type: what the manager and the views need
// to know of a protocol beside its downloader's own files.
//
// Adding a protocol: its type in download_type.h, its downloader (derived from DownloadLifecycle),
// and one entry in the table of protocols.cpp. Nothing else in the engine branches on a type.
//
// Threads: the table is constant; every function may be called from any thread.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "engine/download_type.h"
#include "engine/downloader.h"
#include "engine/record.h"
#include "engine/view.h"

namespace engine {

struct Protocol {
  DownloadType Type;
  // The probe's kind for links that this protocol fetches ("file", "hls"; see probe.h).
  std::string_view ProbeKind;
  // Its size is an estimate until the download completes, and unknown (-1) before it starts
  // rather than "empty" (0).
  bool SizeEstimated = false;
  // The downloader of a record of this type; the record is owned by the manager and read or
  // written only under `env.RecMu`, which the caller holds.
  std::unique_ptr<Downloader> (*Make)(Record* rec, Env env) = nullptr;
  // The progress the details drawer shows while no downloader runs, from what the record saved.
  SegmentsView (*IdleSegments)(const Record& rec) = nullptr;
};

// Every protocol, in the order of the type enum.
std::span<const Protocol> Protocols();
// The protocol of a type. Every type has one.
const Protocol& ProtocolFor(DownloadType type);
// The type whose protocol fetches links of a probe's kind; none for another kind.
std::optional<DownloadType> TypeForProbeKind(std::string_view kind);

}  // namespace engine
