/*
 * Turns the daemon's arguments into an Options value, or into a one-line error that main prints
 * before it exits with status 2. ParseOptions looks each long name up in a table of setters that
 * check the text and write straight into the result, then tests the rules that span several
 * options. WebLink works from such a parsed result and shares DefaultDataDir with the start of the
 * service, so the link in the help belongs to the folder a run with the same options would use.
 */
#include "daemon/options.h"

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>

#include "app/rpc/aria2_options.h"
#include "app/rpc/remote_control.h"
#include "app/rpc/rpc_access.h"
#include "base/error.h"
#include "base/text.h"

namespace fenwixd {

// main prints the link for the data folder right after this text, as the WEB INTERFACE section
// promises.
const char* const HelpText = R"(NAME
    fenwixd - the Fenwix download manager as a service, driven over aria2's JSON-RPC

SYNOPSIS
    fenwixd [OPTION]...

DESCRIPTION
    fenwixd runs the download manager of Fenwix without a display: the queue, the
    scheduler and the speed limit, with the settings and download list of its data
    folder. People use it in a browser: http://127.0.0.1:PORT/ serves the pages of the
    desktop program (its list, filters, details, settings, add and batch dialogs).
    Programs control it over the JSON-RPC interface of aria2 (front ends such as
    AriaNg, browser extensions for aria2, aria2 client libraries) at
    http://127.0.0.1:PORT/jsonrpc, over HTTP and WebSocket, and over a small REST API
    at http://127.0.0.1:PORT/api/v1. It stays in the foreground; SIGTERM or SIGINT
    stops it in order: running downloads are paused, both files are written.

    Every call needs the secret token: "token:SECRET" as the first parameter of a
    JSON-RPC call, "Authorization: Bearer SECRET" for the REST API. Without
    --rpc-secret, a random one is made on the first start and kept in DATA/rpc-secret,
    readable by its owner only.

WEB INTERFACE
    Open http://127.0.0.1:PORT/ and sign in with the token once, or open the link that
    carries it after the "#" (browsers never send that part to a server, so it stays
    out of every log):
        http://127.0.0.1:PORT/#token=SECRET
    The browser then keeps a session cookie (http-only, same-site) for a month. Several
    browsers may be signed in at once; each sees every change at once. From other
    computers: --rpc-listen-all, and TLS with --rpc-certificate and --rpc-private-key.
    The link for this data folder is shown at the end of this text.

OPTIONS
    --data=DIR
        The data folder: settings.json, downloads.json, error.log, rpc-secret.
        Default: $XDG_STATE_HOME/fenwixd, else ~/.local/state/fenwixd. One program at
        a time uses a data folder.
    --dir=DIR
        Save downloads in DIR (kept in the settings; without it, the settings' folder
        with a subfolder per category).
    --rpc-listen-port=PORT
        Listen on PORT (default 6800; 0: any free port, named on standard error).
    --rpc-secret=SECRET
        The secret token for this run, instead of the one kept in DATA/rpc-secret.
    --rpc-listen-all[=true|false]
        Listen on every network address, not only on 127.0.0.1. Anyone who can reach
        the port can then try the token: use TLS, or a firewall.
    --rpc-allow-origin-all[=true|false]
        Let web pages of every origin call the RPC (by default only pages served from
        this machine, and those given with --rpc-allow-origin).
    --rpc-allow-origin=ORIGIN
        Let web pages of ORIGIN (https://ariang.example, or a browser extension's
        chrome-extension://ID) call the RPC; may be given more than once.
    --rpc-certificate=FILE, --rpc-private-key=FILE
        Serve HTTPS and WSS with this certificate chain and key (PEM).
    --rpc-secure[=true|false]
        Insist on TLS: refuse to start without a certificate and key.
    --max-concurrent-downloads=N
        Run at most N downloads at once (1 to 20; kept in the settings).
    --max-overall-download-limit=SPEED
        Cap the total speed at SPEED bytes per second, with K or M for KiB and MiB
        (0: no limit; kept in the settings).
    --enable-rpc
        Accepted for aria2c's command lines; the RPC is always on.
    -h, --help
        Show this text.
    -v, --version
        Show the version.

FILES
    DATA/settings.json, DATA/downloads.json
        The settings and the download list, written the crash-safe way (a temporary
        file and a rename, the previous file kept as .bak).
    DATA/rpc-secret
        The secret token (mode 0600).
    DATA/error.log
        Problems, one line each; they also go to standard error.

EXIT STATUS
    0 after an orderly stop, 1 when the service cannot start (the data folder in use,
    the port taken, a certificate that cannot be read), 2 for a wrong command line.

EXAMPLES
    fenwixd --dir="$HOME/Downloads"
    systemctl --user enable --now fenwixd
    curl -s http://127.0.0.1:6800/jsonrpc \
      -d '{"jsonrpc":"2.0","id":1,"method":"aria2.tellActive","params":["token:SECRET"]}'
)";

namespace {

base::Error usage(const std::string& text) { return base::NewError(text + " (see fenwixd --help)"); }

// Exact lower-case words only; "yes", "1" or "True" give nullopt, which the flag setter turns into
// an error.
std::optional<bool> boolText(const std::string& v) {
  if (v == "true") return true;
  if (v == "false") return false;
  return std::nullopt;
}

std::optional<int64_t> wholeNumber(const std::string& v) {
  // Digits only, so signs and spaces are refused. The limit of 12 characters keeps the number far
  // inside 64 bits, so stoll cannot throw.
  if (v.empty() || v.size() > 12 || v.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  return std::stoll(v);
}

}  // namespace

// Gives the sign-in link without starting anything. A secret from the command line wins over the
// stored one; an empty result means that no token could be read, and main prints a note in its
// place.
std::string WebLink(const Options& o) {
  std::string token;
  if (o.Secret) {
    token = *o.Secret;
  } else {
    const std::string path = (o.DataDir.empty() ? DefaultDataDir() : o.DataDir) + "/" + app::rpc::TokenFile;
    std::error_code ec;
    // Tested before LoadOrCreateToken is called, so that asking for help in an unused folder stops
    // here.
    if (!std::filesystem::exists(path, ec)) return "";
    auto kept = app::rpc::LoadOrCreateToken(path);
    if (!kept.Ok()) return "";
    token = kept.Value;
  }
  // The token may hold any characters, since --rpc-secret only has to be non-empty; encoding keeps
  // it in one piece inside the link.
  const std::string fragment = base::PercentEncode(token);
  // The certificate alone decides the scheme, because ParseOptions lets none through without its
  // key.
  return std::string(o.Certificate.empty() ? "http" : "https") + "://127.0.0.1:" + std::to_string(o.Port ? o.Port : 6800) +
         "/#token=" + fragment;
}

std::string DefaultDataDir() {
  const char* state = std::getenv("XDG_STATE_HOME");
  // A relative or empty value is passed over, so the folder never depends on the directory the
  // daemon was started from.
  if (state && *state == '/') return std::string(state) + "/fenwixd";
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : "/tmp") + "/.local/state/fenwixd";
}

// Stops at the first mistake. An option given twice keeps its last value, except
// --rpc-allow-origin, which collects them.
base::Result<Options> ParseOptions(const std::vector<std::string>& args) {
  Options o;
  using Setter = std::function<base::Error(const std::string&)>;
  auto flag = [](bool& target) {
    return [&target](const std::string& v) -> base::Error {
      // No value means true, so --rpc-listen-all and --rpc-listen-all= do the same as
      // --rpc-listen-all=true.
      auto b = boolText(v.empty() ? "true" : v);
      if (!b) return base::NewError("expects true or false");
      target = *b;
      return nullptr;
    };
  };
  auto path = [](std::string& target) {
    return [&target](const std::string& v) -> base::Error {
      if (v.empty()) return base::NewError("expects a path");
      target = v;
      return nullptr;
    };
  };
  // The bool tells the loop below whether an option without "=" takes the next argument. The
  // setters hold references into o, so the table must not outlive this call.
  const std::map<std::string, std::pair<bool, Setter>> table = {
      // name → (takes a value of its own, setter)
      {"data", {true, path(o.DataDir)}},
      {"dir", {true, [&o](const std::string& v) -> base::Error {
         // An unexpanded ~/Downloads is refused here too, as it does not begin with a slash.
         if (v.empty() || v.front() != '/') return base::NewError("expects an absolute folder");
         o.Dir = v;
         return nullptr;
       }}},
      {"rpc-listen-port", {true, [&o](const std::string& v) -> base::Error {
         auto n = wholeNumber(v);
         // Zero passes on purpose; 70000 is refused before the cast to int.
         if (!n || *n > 65535) return base::NewError("expects a port from 1 to 65535 (0: any free one)");
         o.Port = static_cast<int>(*n);
         return nullptr;
       }}},
      {"rpc-secret", {true, [&o](const std::string& v) -> base::Error {
         if (v.empty()) return base::NewError("may not be empty: every call needs a token");
         o.Secret = v;
         return nullptr;
       }}},
      {"rpc-listen-all", {false, flag(o.ListenAll)}},
      {"rpc-allow-origin-all", {false, flag(o.AllowOriginAll)}},
      {"rpc-allow-origin", {true, [&o](const std::string& v) -> base::Error {
         if (v.find("://") == std::string::npos) return base::NewError("expects an origin such as https://host or chrome-extension://ID");
         o.AllowedOrigins.push_back(v);
         return nullptr;
       }}},
      {"rpc-secure", {false, flag(o.Secure)}},
      {"rpc-certificate", {true, path(o.Certificate)}},
      {"rpc-private-key", {true, path(o.PrivateKey)}},
      {"max-concurrent-downloads", {true, [&o](const std::string& v) -> base::Error {
         auto n = wholeNumber(v);
         if (!n || *n < 1) return base::NewError("expects a whole number from 1");
         // Capped before the cast so that the value fits an int: 5000000000 becomes 1048576.
         o.MaxConcurrent = static_cast<int>(std::min<int64_t>(*n, 1 << 20));
         return nullptr;
       }}},
      {"max-overall-download-limit", {true, [&o](const std::string& v) -> base::Error {
         auto n = app::rpc::ParseSize(v);
         if (!n) return base::NewError("expects a speed such as 500K or 2M");
         // Zero is stored as a given value, which differs from leaving the option out: main then
         // switches the speed limit off instead of leaving the settings as they are.
         o.OverallLimit = *n;
         return nullptr;
       }}},
      {"enable-rpc", {false, [](const std::string& v) -> base::Error {
         // Stores nothing; only an attempt to turn the RPC off, such as --enable-rpc=false, is an
         // error.
         return v.empty() || v == "true" ? nullptr : base::NewError("cannot be switched off");
       }}},
  };

  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-h" || a == "--help") {
      // Parsing goes on, so that a --data or --rpc-secret after --help still shapes the link
      // shown; a later mistake is therefore reported instead of the help.
      o.Help = true;
      continue;
    }
    if (a == "-v" || a == "--version") {
      o.Version = true;
      continue;
    }
    if (!a.starts_with("--")) return usage("unexpected argument " + a);
    const size_t eq = a.find('=');
    // Cut at the first "=", so a value may contain more of them: --dir=/srv/a=b gives the name dir
    // and the value /srv/a=b.
    const std::string name = a.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
    auto it = table.find(name);
    if (it == table.end()) return usage("unknown option --" + name);
    const auto& [takesValue, set] = it->second;
    std::string value;
    if (eq != std::string::npos) {
      value = a.substr(eq + 1);
    } else if (takesValue) {
      if (i + 1 >= args.size()) return usage("--" + name + " needs a value");
      // The next argument is taken whatever it looks like, even with leading dashes, and the index
      // moves past it.
      value = args[++i];
    }
    // Setters return only the end of the sentence; the name is put in front here, as in "--dir
    // expects an absolute folder".
    if (base::Error err = set(value)) return usage("--" + name + " " + err.Text());
  }
  // Waits until all arguments are read, so the two may come in either order; the comparison is
  // true when exactly one was given.
  if (o.Certificate.empty() != o.PrivateKey.empty()) return usage("--rpc-certificate and --rpc-private-key go together");
  // Testing the certificate is enough, as the line above has made sure that the key is there with
  // it.
  if (o.Secure && o.Certificate.empty()) return usage("--rpc-secure needs --rpc-certificate and --rpc-private-key");
  return o;
}

}  // namespace fenwixd
