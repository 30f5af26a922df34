// fenwixd's command line. Options take aria2c's names where aria2c has one, so a command line or a
// unit file written for `aria2c --enable-rpc` mostly works as it is: "--name=value" or
// "--name value"; a boolean option alone means true.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"


namespace fenwixd {

struct Options {
  std::string DataDir;  // "" = DefaultDataDir()
  std::optional<std::string> Dir;
  int Port = 6800;
  std::optional<std::string> Secret;
  bool ListenAll = false;
  bool AllowOriginAll = false;
  std::vector<std::string> AllowedOrigins;
  bool Secure = false;
  std::string Certificate;
  std::string PrivateKey;
  std::optional<int> MaxConcurrent;
  std::optional<int64_t> OverallLimit;  // bytes per second
  bool Help = false;
  bool Version = false;
};

base::Result<Options> ParseOptions(const std::vector<std::string>& args);

// $XDG_STATE_HOME/fenwixd, else ~/.local/state/fenwixd.
std::string DefaultDataDir();

// The web interface's address with the token in its fragment, for the data folder and port of
// the command line (its --rpc-secret, else the kept token); "" while no token was made yet.
std::string WebLink(const Options& o);

extern const char* const HelpText;

}  // namespace fenwixd
