/*
 * Turns the command line into an Options value in one pass from left to right, then fills in
 * defaults from the desktop program's settings file in a separate step. ParseOptions records in
 * Given the long name of each option it meets, and ApplySettingsFile reads that set to leave those
 * fields alone, so it has to run after parsing and on the same Options. The --proxy text is only
 * checked for being non-empty while parsing; ParseProxy takes it apart later. The first mistake
 * found ends parsing with a message and no Options.
 */
#include "cli/options.h"

#include <cctype>
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <map>

#include "app/secret.h"
#include "app/settings.h"
#include "base/log.h"
#include "engine/byte_size.h"
#include "engine/checksum.h"
#include "engine/url.h"

namespace cli {

// The ranges and defaults here are plain text that nothing ties to the code: a range changed in
// ParseOptions, such as 1..32 for --connections, has to be changed here too.
const char* const HelpText = R"(usage: fenwix-get [options] URL...
       fenwix-get [options] -i FILE
       fenwix-get --info URL

Downloads each URL with several connections per file into the folder given by -d; HLS streams
(.m3u8) are saved as one video file. Progress is saved as it goes: run the same command again
after an interruption (Ctrl-C, a crash, a reboot) and it resumes where it stopped instead of
starting over. One run at a time uses a download list (--data).

Options:
  -d, --dir DIR          save files into DIR (default: the current folder)
  -x, --connections N    connections per download, 1..32 (default: 8)
  -j, --concurrent N     downloads running at once (default: 3)
      --max-per-host N   at most N of them from one server, 1..16; the others wait their turn
                         while downloads from other servers go ahead (default: no such limit)
  -i, --input FILE       read the links found in FILE, any text (a list, a chat log, a web page;
                         UTF-8 or UTF-16; at most 8 MiB); "-" = standard input. An aria2 input
                         file (links with indented options) keeps each download's dir=, out=,
                         header= (Referer, User-Agent, Cookie), checksum=, split= and
                         max-download-limit= (dir= stands for -d, as in aria2c). Other options are
                         reported and left out; a line that cannot be read stops the run before
                         anything starts
      --limit SIZE       cap the total speed, e.g. 500K, 2M (per second; default: no cap)
      --limit-each SIZE  cap the speed of each download, in the same units, under --limit
      --retries N        retries after a failure (default: 5)
      --timeout SEC      give up on a connection silent for SEC seconds (default: 30)
  -U, --user-agent TEXT  the User-Agent to send
      --referer URL      the Referer to send
      --cookie TEXT      a Cookie header to send, e.g. "session=abc; lang=en"
      --data DIR         where the download list lives (default: ~/.local/state/fenwix-get)
      --wait             when another run is using the same download list, wait for it to end
                         (default: exit at once with status 1)
      --overwrite        replace an existing file instead of saving under a new name
      --checksum ALGO=HEX  check the finished file (one link) before it counts as done; ALGO is
                         sha-256, sha-512, sha-1 or md5. A mismatch keeps the file and fails
      --proxy URL        use this proxy: http://[user:password@]host:port or socks5://…
                         (default: the system's proxy settings and http_proxy/https_proxy/no_proxy)
      --no-proxy         connect directly, whatever the system says
      --settings FILE    take defaults (connections, retries, time-out, user agent, proxy) from
                         the desktop program's settings.json; options given here win
      --info URL         print what the link is (size, name, resumable, stream variants) as JSON
                         and exit without downloading
  -q, --quiet            print nothing but failures
  -h, --help             show this text
  --                     the end of the options: every word after it is a link

Exit status: 0 when every download completed, 1 when any failed or another program holds the
download list, 2 for a usage mistake or an input without a link, 130 after Ctrl-C and 143 after
SIGTERM (the next run resumes).
)";

// Callers take a negative result to mean that the text is not a size.
int64_t ParseSize(const std::string& text) { return engine::ParseByteSize(text); }

// Without --settings this leaves the options untouched and succeeds.
engine::Error ApplySettingsFile(Options& o) {
  if (o.SettingsFile.empty()) return nullptr;
  app::Settings s;
  const app::SettingsLoad load = app::loadSettingsFile(o.SettingsFile, s, app::DefaultSecretKeyPath());
  // The user named this file, so taking nothing from it is an error rather than a silent return to
  // defaults. The message gives the reason of the first refusal.
  if (load.Taken.empty()) {
    const std::string why = load.Refused.empty() ? "no such file, or empty" : load.Refused.front().second;
    return engine::NewError("cannot read settings from " + o.SettingsFile + " (" + why + ")");
  }
  // Repairs are told, not made: the file belongs to the desktop program.
  if (std::string notice = app::settingsLoadNotice(load); !notice.empty()) base::logf("%s", notice.c_str());
  // Expects the long name: "-x 4" is recorded as "--connections", so asking for "-x" here would
  // not find it.
  auto given = [&](const char* name) { return o.Given.count(name) > 0; };
  // Out-of-range values from the file are pulled into range instead of refused: 64 connections
  // become 32, and -1 retries become 0.
  if (!given("--connections")) o.Connections = std::clamp(s.Connections, 1, 32);
  if (!given("--retries")) o.Retries = std::max(s.Retries, 0);
  // A zero or negative time-out in the file keeps the value already in the options.
  if (!given("--timeout") && s.TimeoutSec > 0) o.TimeoutSec = s.TimeoutSec;
  if (!given("--user-agent")) o.UserAgent = s.UserAgent;
  // Kept in a field of its own, apart from the --proxy text. Either proxy option blocks it, so
  // --no-proxy also overrides a proxy set in the file.
  if (!given("--proxy") && !given("--no-proxy")) o.FileProxy = s.Proxy;
  return nullptr;
}

engine::Result<engine::ProxySettings> ParseProxy(const std::string& text) {
  auto u = engine::ParseURL(text.find("://") == std::string::npos ? "http://" + text : text);
  if (!u || u->Hostname.empty()) return engine::NewError("--proxy needs a URL such as http://host:3128 or socks5://host:1080");
  engine::ProxySettings s;
  s.Mode = engine::ProxyMode::Manual;
  if (u->Scheme == "http") {
    s.Type = engine::ProxyType::HTTP;
  } else if (u->Scheme == "socks5" || u->Scheme == "socks5h") {
    s.Type = engine::ProxyType::SOCKS5;
  } else {
    return engine::NewError("--proxy takes an http or socks5 proxy, not " + u->Scheme);
  }
  s.Host = u->Hostname;
  long port = u->Port.empty() ? (s.Type == engine::ProxyType::HTTP ? 8080 : 1080) : std::strtol(u->Port.c_str(), nullptr, 10);
  if (port < 1 || port > 65535) return engine::NewError("--proxy has no valid port");
  s.Port = static_cast<int>(port);
  s.Username = u->User;
  s.Password = u->Password;
  return s;
}

namespace {

// Accepts the text only when all of it is read as a number within lo..hi; on failure *out keeps
// its old value.
bool parseInt(const std::string& text, int lo, int hi, int* out) {
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 10);
  // "8x" fails because reading stops at the "x". Empty text needs its own test, since there the
  // end pointer also rests on the terminator. A number too large for long comes back as the
  // largest long and fails against hi.
  if (text.empty() || *end != '\0' || v < lo || v > hi) return false;
  *out = static_cast<int>(v);
  return true;
}

}  // namespace

// Expects the words without the program name. When an option with a value is repeated, the last
// one wins.
engine::Result<Options> ParseOptions(const std::vector<std::string>& args) {
  Options o;
  auto fail = [](const std::string& msg) -> engine::Result<Options> { return engine::NewError(msg); };
  bool optionsEnded = false;  // after "--" every word is a link, even one that begins with "-"
  for (size_t i = 0; i < args.size(); ++i) {
    std::string a = args[i];
    if (optionsEnded) {
      o.URLs.push_back(a);
      continue;
    }
    if (a == "--") {
      optionsEnded = true;
      continue;
    }
    std::string value;
    bool hasInline = false;
    // Cuts at the first "=", so "--cookie=session=abc" gives the value "session=abc". Short
    // options have no such form: "-x=4" stays whole and is refused as unknown.
    if (a.starts_with("--") && a.find('=') != std::string::npos) {
      value = a.substr(a.find('=') + 1);
      a = a.substr(0, a.find('='));
      hasInline = true;
    }
    // Fetches the option's value: the part after "=", or else the next word, whatever it looks
    // like. Taking the next word moves i on, so the loop does not read it again as an option or a
    // link.
    auto next = [&](std::string* out) {
      if (hasInline) {
        *out = value;
        return true;
      }
      if (i + 1 >= args.size()) return false;
      *out = args[++i];
      return true;
    };
    std::string v;
    // A new short name or second spelling belongs here as well as in the chain below; without it,
    // ApplySettingsFile would not see that the option was given.
    static const std::map<std::string, std::string> longNames = {
        {"-d", "--dir"}, {"-x", "--connections"}, {"-j", "--concurrent"}, {"-i", "--input"},
        {"-U", "--user-agent"}, {"-q", "--quiet"}, {"-h", "--help"}, {"--referrer", "--referer"}};
    auto longName = longNames.find(a);
    // Links land in this set too, which does no harm because it is only asked for option names.
    o.Given.insert(longName == longNames.end() ? a : longName->second);
    if (a == "-h" || a == "--help") {
      // Parsing goes on after --help, so a mistake in a later word is still reported as an error.
      o.Help = true;
    } else if (a == "-q" || a == "--quiet") {
      o.Quiet = true;
    } else if (a == "--overwrite") {
      o.Overwrite = true;
    } else if (a == "-d" || a == "--dir") {
      // The empty test catches "--dir=", where next succeeds with an empty value.
      if (!next(&o.Dir) || o.Dir.empty()) return fail(a + " needs a folder");
    } else if (a == "-x" || a == "--connections") {
      if (!next(&v) || !parseInt(v, 1, 32, &o.Connections)) return fail(a + " needs a number from 1 to 32");
    } else if (a == "-j" || a == "--concurrent") {
      if (!next(&v) || !parseInt(v, 1, 100, &o.Concurrent)) return fail(a + " needs a number from 1 to 100");
    } else if (a == "--max-per-host") {
      if (!next(&v) || !parseInt(v, 1, 16, &o.PerHost)) return fail("--max-per-host needs a number from 1 to 16");
    } else if (a == "-i" || a == "--input") {
      if (!next(&o.InputFile) || o.InputFile.empty()) return fail(a + " needs a file");
    } else if (a == "--limit") {
      // The size is stored before it is tested; a negative one does not get out, because fail
      // returns an error instead of these options.
      if (!next(&v) || (o.Limit = ParseSize(v)) < 0) return fail("--limit needs a speed such as 500K or 2M");
    } else if (a == "--limit-each") {
      if (!next(&v) || (o.LimitEach = ParseSize(v)) < 0) return fail("--limit-each needs a speed such as 500K or 2M");
    } else if (a == "--retries") {
      if (!next(&v) || !parseInt(v, 0, 1000, &o.Retries)) return fail("--retries needs a number from 0 to 1000");
    } else if (a == "--timeout") {
      if (!next(&v) || !parseInt(v, 1, 86400, &o.TimeoutSec)) return fail("--timeout needs seconds from 1 to 86400");
    } else if (a == "-U" || a == "--user-agent") {
      if (!next(&o.UserAgent)) return fail(a + " needs a text");
    } else if (a == "--referer" || a == "--referrer") {
      if (!next(&o.Referer)) return fail(a + " needs a URL");
    } else if (a == "--cookie") {
      if (!next(&o.Cookie)) return fail("--cookie needs a text");
    } else if (a == "--proxy") {
      if (!next(&o.Proxy) || o.Proxy.empty()) return fail("--proxy needs a URL such as http://host:3128");
    } else if (a == "--checksum") {
      if (!next(&v)) return fail("--checksum needs ALGO=HEX, e.g. sha-256=9f86d0…");
      auto sum = engine::Checksum::Parse(v);
      if (!sum.Ok()) return fail("--checksum: " + sum.Err.Text());
      // Keeps the text written back from the parsed checksum, not the words as typed.
      o.Checksum = sum.Value.Text();
    } else if (a == "--wait") {
      o.Wait = true;
    } else if (a == "--no-proxy") {
      o.NoProxy = true;
    } else if (a == "--settings") {
      if (!next(&o.SettingsFile) || o.SettingsFile.empty()) return fail("--settings needs a file");
    } else if (a == "--info") {
      if (!next(&o.InfoURL) || o.InfoURL.empty()) return fail("--info needs a URL");
    } else if (a == "--data") {
      if (!next(&o.DataDir) || o.DataDir.empty()) return fail("--data needs a folder");
    } else if (a.size() > 1 && a[0] == '-' && a != "-") {
      // Has to come after the known options, as it catches each remaining word with a leading
      // dash. A lone "-" is let through and counted as a link.
      return fail("unknown option " + a + " (see --help)");
    } else {
      o.URLs.push_back(args[i]);
    }
  }
  // These checks wait until all words are read, so the order of the options does not matter.
  if (!o.Help && o.URLs.empty() && o.InputFile.empty() && o.InfoURL.empty()) return fail("no URL given (see --help)");
  if (!o.Proxy.empty() && o.NoProxy) return fail("--proxy and --no-proxy exclude each other");
  // An input file counts as two because it may hold many links. Only a single URL without a file
  // adds up to 1; a file alone gives 2, and a URL with a file gives 3.
  if (!o.Checksum.empty() && o.URLs.size() + (o.InputFile.empty() ? 0 : 2) != 1) {
    return fail("--checksum belongs to one link; give exactly one URL");
  }
  return o;
}

}  // namespace cli
