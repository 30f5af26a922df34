// The command line of fenwix-get.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/error.h"
#include "engine/proxy.h"

namespace cli {

struct Options {
  std::vector<std::string> URLs;  // from the command line, in order
  std::string InputFile;          // -i: a file of links or an aria2 input file
  std::string Dir = ".";          // -d
  int Connections = 8;            // -x, 1..32
  int Concurrent = 3;             // -j
  int PerHost = 0;                // --max-per-host: downloads at once from one server; 0 = no limit
  int64_t Limit = 0;              // --limit, bytes per second; 0 = none
  int64_t LimitEach = 0;          // --limit-each: each download's own limit, bytes per second; 0 = none
  int Retries = 5;
  int TimeoutSec = 30;
  std::string UserAgent;
  std::string Referer;
  std::string Cookie;      // a Cookie header value
  std::string DataDir;     // where downloads.json lives; "" = the per-user state folder
  bool Overwrite = false;  // replace an existing file of the same name
  bool Wait = false;       // --wait: wait for another run that holds the download list
  std::string Checksum;    // --checksum ALGO=HEX: the finished file must match (one link only)
  std::string Proxy;       // --proxy: http://[user:pass@]host:port or socks5://…; "" = the system's
  bool NoProxy = false;    // --no-proxy: connect directly
  std::string InfoURL;     // --info: probe this link, print what it is, download nothing
  std::string SettingsFile;  // --settings: defaults from the desktop program's settings.json
  std::optional<engine::ProxySettings> FileProxy;  // the proxy of the settings file, when used
  std::set<std::string> Given;  // the options given on the command line (long names), which win
  bool Quiet = false;
  bool Help = false;
};

// Parses argv; a mistake is an error with a one-line explanation.
engine::Result<Options> ParseOptions(const std::vector<std::string>& args);

// "2M", "512K", "1.5G", "300000" → bytes (K = 1024); -1 when the text is not a size.
int64_t ParseSize(const std::string& text);

// Takes the defaults the command line did not set from a settings file (connections, retries,
// time-out, user agent, proxy); an error when the file cannot be read.
engine::Error ApplySettingsFile(Options& o);

// "--proxy" text → manual proxy settings; an error when it is not a proxy URL.
engine::Result<engine::ProxySettings> ParseProxy(const std::string& text);

extern const char* const HelpText;

}  // namespace cli
