// aria2's options (the struct of `addUri`, `changeOption`, `changeGlobalOption`) read into what
// Fenwix does, and the option structs `getOption` and `getGlobalOption` report.
//
// Mapped to our own fields and settings: dir, out, split and max-connection-per-server (our
// connections, 1 to 32), max-download-limit (a download's own limit), max-overall-download-limit,
// max-concurrent-downloads, header (its Referer, User-Agent and Cookie lines), referer, user-agent,
// checksum, pause, allow-overwrite and auto-file-renaming (the duplicate-name rule, which is one
// setting for all downloads), timeout and max-tries (settings too).
//
// Every other option aria2 has is accepted when its value cannot change what happens here: its
// default value, an option for a feature we do not run (BitTorrent, Metalink, FTP), or one about
// how aria2 lays out its own work (file-allocation, piece-length, …); such values are kept and
// reported back. A value that would change what happens and that we cannot honour (a proxy for one
// download, dry-run, another time-out for one download, a header we do not send) is refused with
// aria2's error for a bad option, naming the option. Names aria2 does not know are ignored, as
// aria2 ignores them. Values are strings as aria2 reads them ("20K", "true"); numbers are taken
// too.
//
// Threads: pure functions.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/rpc/jsonrpc.h"

namespace app::rpc {

struct OptionDefault {
  const char* Name;
  const char* Value;
  bool PerDownload;  // getOption reports it for each download
};
// aria2's options and their defaults, by name.
const std::vector<OptionDefault>& Aria2Options();

// The most connections one download may have.
inline constexpr int MaxConnections = 32;

// What the options of one download ask for.
struct DownloadOptions {
  std::optional<std::string> Dir;
  std::optional<std::string> Out;
  std::optional<int> Connections;
  std::optional<int64_t> SpeedLimit;  // bytes per second, 0 = none
  std::optional<std::string> Referer;  // "*": the link itself
  std::optional<std::string> UserAgent;
  std::optional<std::string> Cookies;
  std::optional<std::string> Checksum;  // our "ALGO=HEX"
  bool Pause = false;
  std::map<std::string, std::string> Kept;  // accepted without effect, reported by getOption
};

// What the global options ask for.
struct GlobalOptions {
  std::optional<std::string> Dir;
  std::optional<int> MaxConcurrent;
  std::optional<int64_t> OverallLimit;  // bytes per second, 0 = none
  std::optional<int> Connections;
  std::optional<std::string> UserAgent;
  std::optional<bool> Overwrite;  // allow-overwrite, with auto-file-renaming its opposite
  std::optional<int> TimeoutSec;
  std::optional<int> Retries;
  std::map<std::string, std::string> Kept;
};

// The rules a download's options are checked against: what the settings make of them.
struct OptionContext {
  bool Overwrite = false;  // the duplicate-name rule
  int TimeoutSec = 60;
  int Retries = 5;
};

// `adding`: addUri's options (out, pause and checksum allowed) rather than changeOption's.
std::variant<DownloadOptions, RpcError> ReadDownloadOptions(const nlohmann::json& options, bool adding,
                                                            const OptionContext& context);
std::variant<GlobalOptions, RpcError> ReadGlobalOptions(const nlohmann::json& options);

// The numbers aria2 reads: digits with an optional K (×1024) or M (×1024²) suffix.
std::optional<int64_t> ParseSize(std::string_view text);

// What getOption reports for one download.
struct DownloadReport {
  std::string Dir, Filename, URL;
  int Connections = 0;  // the download's own, else the setting
  int64_t SpeedLimit = 0;
  std::string Referer, UserAgent, Cookies, Checksum;
  OptionContext Context;
  std::map<std::string, std::string> Kept;
};
nlohmann::json DownloadOptionStruct(const DownloadReport& r);

// What getGlobalOption reports.
struct GlobalReport {
  std::string Dir;
  int MaxConcurrent = 0;
  int64_t OverallLimit = 0;
  int Connections = 0;
  std::string UserAgent;
  OptionContext Context;
  int Port = 0;
  bool ListenAll = false;
  bool AllowOriginAll = false;
  bool Secure = false;
  std::map<std::string, std::string> Kept;
};
nlohmann::json GlobalOptionStruct(const GlobalReport& r);

}  // namespace app::rpc
