/*
 * RequestFor copies the hints that both kinds of download share, then streamRequest or fileRequest
 * sets the type, name and category. The folder comes last because it is looked up by the category
 * they chose. A probe answer that tells nothing is set to null first, so the helpers only test the
 * pointer.
 */
#include "engine/add_request.h"

#include "engine/categories.h"
#include "engine/hls_playlist.h"
#include "engine/names.h"
#include "engine/protocols.h"

namespace engine {

namespace {

void streamRequest(AddRequest& req, const LinkHints& hints, const ProbeInfo* probed) {
  req.Type = DownloadType::HLS;
  req.Category = "video";
  bool fmp4 = false;
  std::string base = hints.Filename;
  if (probed) {
    // An out-of-range choice falls back to the first rendition: with 3 variants, a hint of 5 gives
    // index 0. The list is not empty here, because RequestFor drops an HLS probe without variants.
    const Variant& chosen = probed->Variants[hints.Variant < probed->Variants.size() ? hints.Variant : 0];
    req.URL = chosen.URL.String();
    fmp4 = chosen.FMP4;
    if (base.empty()) base = probed->BaseName;
  }
  if (base.empty()) base = FromURL(hints.URL);
  req.Filename = HLSBaseName(base) + (fmp4 ? ".mp4" : ".ts");
}

void fileRequest(AddRequest& req, const LinkHints& hints, const ProbeInfo* probed) {
  req.Type = DownloadType::HTTP;
  req.Filename = hints.Filename;
  req.Mime = hints.Mime;
  req.Size = hints.Size;
  if (probed) {
    // The probe's size replaces the hint's unconditionally, while an empty probe type keeps the
    // hint's.
    req.Size = probed->Size;
    req.Resumable = probed->Resumable;
    if (!probed->Mime.empty()) req.Mime = probed->Mime;
    if (req.Filename.empty()) req.Filename = probed->Filename;
  }
  if (req.Filename.empty()) {
    req.Filename = DecideFilename("", req.URL, "", req.Mime);
    req.GuessedName = true;
  }
  // Must follow the naming above, since CategoryFor reads the final name.
  req.Category = ValidCategory(hints.Category) ? hints.Category : CategoryFor(req.Filename, req.Mime);
}

}  // namespace

AddRequest RequestFor(const LinkHints& hints, const ProbeInfo* probed, const FolderForCategory& folderFor) {
  const std::optional<DownloadType> probedType = probed ? TypeForProbeKind(probed->Kind) : std::nullopt;
  // A probe that found neither a file nor a stream with renditions tells nothing.
  if (probed && (!probedType || (*probedType == DownloadType::HLS && probed->Variants.empty()))) probed = nullptr;
  // A dropped probe counts as none, so the link is then judged by its looks.
  const bool stream = probed ? probedType == DownloadType::HLS : LooksLikeHLS(hints.URL, hints.Mime);

  AddRequest req;
  req.URL = hints.URL;
  req.Size = -1;
  req.Headers = hints.Headers;
  req.Cookies = hints.Cookies;
  req.Description = hints.Description;
  req.Connections = hints.Connections;
  req.Checksum = hints.Checksum;
  req.SpeedLimit = hints.SpeedLimit;
  req.Start = hints.Start;
  if (stream) {
    streamRequest(req, hints, probed);
  } else {
    fileRequest(req, hints, probed);
  }
  if (!hints.Dir.empty()) {
    req.Dir = hints.Dir;
  } else {
    req.Dir = folderFor ? folderFor(req.Category) : "";
    req.AutoDir = !stream;
  }
  return req;
}

}  // namespace engine
