// A download as aria2's RPC shows it: the struct of `tellStatus` (and of the tell* lists), the
// entries of `getFiles`, `getUris` and `getServers`, aria2's status words and error codes.
//
// Every number is a decimal string, as aria2 sends them. A download is one file with one link.
// Pieces are aria2's default 1 MiB pieces laid over our byte ranges (a piece counts once every byte
// of it is on disk); a stream's pieces are its media segments. `bitfield` is left out until the
// download has started, as aria2 does; `errorCode` and `errorMessage` appear once it has stopped.
//
// Threads: pure functions of the snapshots they are given.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/view.h"

namespace app::rpc {

// aria2's piece length.
inline constexpr int64_t PieceLength = 1 << 20;

// What a status is built from: the download's details, its link, and aria2's word for its state
// ("active", "waiting", "paused", "error", "complete", "removed").
struct DownloadFacts {
  std::string GID;
  std::string Status;
  engine::Details Details;
};

// aria2's word for a status of ours ("removed" is not one of ours: the caller knows it).
std::string_view StatusWord(engine::DownloadStatus status);

// The keys asked for; empty = all.
using KeyFilter = std::vector<std::string>;

// The status struct as JSON text, keys in aria2's order, appended to `out`: written directly
// because the tell* methods answer for thousands of downloads several times a second.
void AppendStatus(std::string& out, const DownloadFacts& facts, const KeyFilter& keys);
// The same as a JSON value.
nlohmann::json StatusStruct(const DownloadFacts& facts, const KeyFilter& keys);
nlohmann::json FilesList(const DownloadFacts& facts);
nlohmann::json UrisList(const DownloadFacts& facts);
nlohmann::json ServersList(const DownloadFacts& facts);

// aria2's exit-status code for the error text a record stores ("0" for none): "HTTP 404" → "3",
// "Connection timed out" → "2", "ENOSPC" → "9", a checksum mismatch → "32", … ; "1" otherwise.
std::string ErrorCodeFor(std::string_view stored);

// The pieces and bitfield of a download of `total` bytes (0: unknown) of which the ranges in
// `segments` are on disk: {pieceLength, numPieces, bitfield in hex}.
struct Pieces {
  int64_t Length = PieceLength;
  int64_t Count = 0;
  std::string Bitfield;
};
Pieces PiecesOf(const engine::Details& d, bool completed);

}  // namespace app::rpc
