// Proxy selection: the pure rules (loopback, manual settings, proxy lists, bypass patterns), real
// traffic through the HTTP and SOCKS5 proxies of the test fixture, and the system mode through
// libproxy in a child process whose environment holds nothing but the proxy variables we set.
#include "engine/proxy.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/certs.h"
#include "engine/classify.h"
#include "engine/httpc.h"
#include "engine/network_hooks.h"
#include "tests/support/cert_factory.h"
#include "tests/support/download_harness.h"
#include "tests/support/proxy_server.h"
#include "tests/support/test_server.h"

extern char** environ;

namespace engine {
namespace {

using testsrv::ProxyKind;
using testsrv::ProxyServer;
using testsrv::TestServer;

ProxySettingsSource fixed(ProxySettings s) {
  return [s] { return s; };
}

ProxySettings manual(std::string type, std::string host, int port, std::string user = "", std::string pass = "") {
  return ProxySettings{ProxyMode::Manual, ProxyTypeFromText(type), std::move(host), port, std::move(user), std::move(pass)};
}

// Puts the process back to its start-up state: no hooks, the default (system) setting.
class ProxyTest : public ::testing::Test {
 protected:
  void TearDown() override {
    SetTransportHooks({});
    SetTestRoots("");
    ConfigureProxy(fixed(ProxySettings{}));
    CloseIdleConnections();
  }
};

TEST_F(ProxyTest, LoopbackHostsGoDirectInEveryMode) {
  const ProxySettings modes[] = {ProxySettings{ProxyMode::None}, manual("http", "10.0.0.1", 3128), ProxySettings{ProxyMode::System}};
  for (const ProxySettings& mode : modes) {
    ConfigureProxy(fixed(mode));
    for (const char* url : {"http://localhost/", "https://LOCALHOST:8443/x", "http://api.localhost/",
                            "http://127.0.0.5/", "http://[::1]:8080/"}) {
      EXPECT_TRUE(ProxyFor(url).Direct()) << ProxyModeText(mode.Mode) << " " << url;
    }
  }
  ConfigureProxy(fixed(manual("http", "10.0.0.1", 3128)));
  EXPECT_EQ(ProxyFor("http://example.com/").String(), "http://10.0.0.1:3128");
}

TEST(ProxyRules, IsLoopback) {
  for (const char* host : {"localhost", "LocalHost", "a.b.localhost", "127.0.0.1", "127.255.0.9", "::1", "[::1]",
                           "::ffff:127.0.0.1"}) {
    EXPECT_TRUE(isLoopback(host)) << host;
  }
  for (const char* host : {"", "localhost.com", "mylocalhost", "128.0.0.1", "10.0.0.1", "::2", "example.com"}) {
    EXPECT_FALSE(isLoopback(host)) << host;
  }
}

TEST_F(ProxyTest, ManualSettings) {
  struct Case {
    ProxySettings settings;
    std::string want;  // ProxyURL::String(); "" = direct
  } cases[] = {
      {manual("http", "10.0.0.1", 3128, "alice", ""), "http://alice:@10.0.0.1:3128"},
      {manual("http", "10.0.0.1", 3128, "", "ignored"), "http://10.0.0.1:3128"},
      {manual("socks5", "proxy.lan", 1080, "bob", "pw"), "socks5://bob:pw@proxy.lan:1080"},
      {manual("SOCKS5", "proxy.lan", 1080), "http://proxy.lan:1080"},
      {manual("socks5", "2001:db8::1", 1080), "socks5://[2001:db8::1]:1080"},
      {manual("http", "proxy.lan", 8080, "a@b", "p:w/%"), "http://a%40b:p%3Aw%2F%25@proxy.lan:8080"},
      {manual("http", "proxy.lan", 0), ""},
      {manual("http", "", 8080), ""},
      {ProxySettings{ProxyMode::None, ProxyType::HTTP, "proxy.lan", 8080}, ""},
  };
  for (const Case& c : cases) {
    ConfigureProxy(fixed(c.settings));
    ProxyURL got = ProxyFor("https://example.com/file");
    EXPECT_EQ(got.String(), c.want) << c.settings.Host << ":" << c.settings.Port;
    EXPECT_EQ(got.Redacted().find('@'), std::string::npos);
  }
}

TEST(ProxyRules, ParseProxyList) {
  struct Case {
    const char* list;
    const char* scheme;
    const char* want;
  } cases[] = {
      {"http=a.lan:8080;https=b.lan:8443", "https", "http://b.lan:8443"},
      {"http=a.lan:8080;https=b.lan:8443", "http", "http://a.lan:8080"},
      {"http=a.lan:8080", "https", "http://a.lan:8080"},
      {"ftp=f.lan:21", "http", ""},
      {"socks=s.lan:1080", "http", "socks5://s.lan:1080"},
      {"socks=s.lan:1080", "https", "socks5://s.lan:1080"},
      {"HTTP=a.lan:1;http=b.lan:2", "http", "http://b.lan:2"},
      {"plain.lan:3128;https=b.lan:8443", "http", ""},
      {"plain.lan:3128", "https", "http://plain.lan:3128"},
      {"plain.lan", "http", "http://plain.lan:80"},
      {"PROXY p1.lan:8080; PROXY p2.lan:8081", "http", "http://p1.lan:8080"},
      {"DIRECT", "http", ""},
      {"direct; PROXY p1.lan:8080", "http", ""},
      {"SOCKS4 s.lan:1080", "http", "socks5://s.lan:1080"},
      {"SOCKS s.lan", "http", "socks5://s.lan:80"},
      {"PROXY [2001:db8::1]:3128", "http", "http://[2001:db8::1]:3128"},
      {"  ;  ", "http", ""},
      {"PROXY a b c", "http", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parseProxyList(c.list, c.scheme).String(), c.want) << c.list << " for " << c.scheme;
  }
}

TEST(ProxyRules, ProxyURL) {
  struct Case {
    const char* text;
    const char* defaultScheme;
    const char* want;
  } cases[] = {
      {"p.lan:3128", "http", "http://p.lan:3128"},
      {" p.lan ", "http", "http://p.lan:80"},
      {"https://p.lan:443", "http", "http://p.lan:443"},
      {"SOCKS5://s.lan:1080", "http", "socks5://s.lan:1080"},
      {"socks4://s.lan:1080", "http", "socks5://s.lan:1080"},
      {"p.lan:1080", "socks5", "socks5://p.lan:1080"},
      {"http://user:pw@p.lan:3128/", "http", "http://p.lan:3128"},
      {"[::1]", "http", "http://[::1]:80"},
      {"2001:db8::1", "http", "http://[2001:db8::1]:80"},
      {"direct://", "http", ""},
      {"", "http", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(proxyURL(c.text, c.defaultScheme).String(), c.want) << c.text;
}

TEST(ProxyRules, Bypassed) {
  const char* list = "*.corp.example; <local>;exact.example";
  struct Case {
    const char* host;
    bool want;
  } cases[] = {
      {"files.corp.example", true}, {"A.CORP.EXAMPLE", true},  {"intranet", true},       {"exact.example", true},
      {"corp.example", false},      {"www.exact.example", false}, {"example.com", false}, {"corp.example.org", false},
  };
  for (const Case& c : cases) EXPECT_EQ(bypassed(c.host, list), c.want) << c.host;
  EXPECT_FALSE(bypassed("intranet", ""));
  EXPECT_TRUE(bypassed("anything.at.all", "*"));
}

// ---- real traffic ---------------------------------------------------------------------------

// An origin that answers both plain and TLS requests for the made-up name "origin.test", which
// only the proxies "resolve" (to 127.0.0.1).
struct Origin {
  testsrv::CertFactory certs;
  testsrv::IssuedCert intermediate = certs.Intermediate(certs.Root());
  testsrv::IssuedCert leaf = certs.Leaf(&intermediate, {.names = {"origin.test"}});
  TestServer plain;
  TestServer tls{{.tls = true, .certChainPem = leaf.certPem + intermediate.certPem, .keyPem = leaf.keyPem}};

  Origin() {
    plain.SetFile("/f", "plain body");
    tls.SetFile("/f", "tls body");
    InstallNetworkHooks({.TestRootsFile = certs.RootFile()});
  }
  std::string URL(bool https) const {
    return https ? "https://origin.test:" + std::to_string(tls.Port()) + "/f"
                 : "http://origin.test:" + std::to_string(plain.Port()) + "/f";
  }
};

TEST_F(ProxyTest, RequestsGoThroughEachKindOfProxy) {
  Origin origin;
  struct Case {
    ProxyKind kind;
    std::string user, pass;
    bool https;
  } cases[] = {
      {ProxyKind::Http, "", "", false},          {ProxyKind::Http, "", "", true},
      {ProxyKind::Http, "user", "s3cr:t", false}, {ProxyKind::Http, "user", "s3cr:t", true},
      {ProxyKind::Http, "user", "", true},       {ProxyKind::Socks5, "", "", false},
      {ProxyKind::Socks5, "", "", true},         {ProxyKind::Socks5, "user", "s3cr:t", false},
      {ProxyKind::Socks5, "user", "s3cr:t", true},  {ProxyKind::Socks5, "user", "", false},
  };
  for (const Case& c : cases) {
    ProxyServer proxy({.kind = c.kind, .username = c.user, .password = c.pass});
    bool socks = c.kind == ProxyKind::Socks5;
    ConfigureProxy(fixed(manual(socks ? "socks5" : "http", "127.0.0.1", proxy.Port(), c.user, c.pass)));
    CloseIdleConnections();
    std::string url = origin.URL(c.https);
    std::string what = (socks ? "socks5 " : "http ") + url + (c.user.empty() ? "" : " with credentials");

    auto got = FetchBuffer({}, url, 1 << 20, nullptr);
    ASSERT_TRUE(got.Ok()) << what << ": " << got.Err.Text();
    EXPECT_EQ(got.Value.Body, c.https ? "tls body" : "plain body") << what;

    std::string hostPort = "origin.test:" + std::to_string(c.https ? origin.tls.Port() : origin.plain.Port());
    std::string asked = socks ? hostPort : c.https ? "CONNECT " + hostPort : "GET " + url;
    ASSERT_FALSE(proxy.Requests().empty()) << what;
    EXPECT_EQ(proxy.Requests().back(), asked) << what;
    EXPECT_EQ(proxy.LastCredentials(), c.user.empty() ? "" : c.user + ":" + c.pass) << what;
  }
}

TEST_F(ProxyTest, RefusedCredentialsFailWithoutShowingThem) {
  Origin origin;
  struct Case {
    ProxyKind kind;
    bool https;
    std::string want;  // ErrMessage
  } cases[] = {
      {ProxyKind::Http, false, "HTTP 407"},
      {ProxyKind::Http, true, "CONNECT tunnel failed, response 407"},
      {ProxyKind::Socks5, false, "User was rejected by the SOCKS5 server (1 1)."},
  };
  for (const Case& c : cases) {
    ProxyServer proxy({.kind = c.kind, .username = "user", .password = "right"});
    bool socks = c.kind == ProxyKind::Socks5;
    ConfigureProxy(fixed(manual(socks ? "socks5" : "http", "127.0.0.1", proxy.Port(), "user", "Wr0ngPass")));
    CloseIdleConnections();
    auto got = FetchBuffer({}, origin.URL(c.https), 1 << 20, nullptr);
    ASSERT_FALSE(got.Ok());
    EXPECT_EQ(ErrMessage(got.Err), c.want);
    EXPECT_EQ(got.Err.Text().find("Wr0ngPass"), std::string::npos) << got.Err.Text();
    EXPECT_EQ(proxy.Refused(), 1);
  }
}

TEST_F(ProxyTest, AProxyHostTheClientCannotParseFailsWithoutItsPassword) {
  Origin origin;
  ConfigureProxy(fixed(manual("http", "bad host", 3128, "user", "Secr3tPass")));
  auto got = FetchBuffer({}, origin.URL(false), 1 << 20, nullptr);
  ASSERT_FALSE(got.Ok());
  EXPECT_EQ(got.Err.Text().find("Secr3tPass"), std::string::npos) << got.Err.Text();
}

TEST_F(ProxyTest, LoopbackTargetsBypassAManualProxy) {
  TestServer srv;
  srv.SetFile("/f", "direct");
  ProxyServer proxy;
  InstallNetworkHooks();
  ConfigureProxy(fixed(manual("http", "127.0.0.1", proxy.Port())));
  for (const std::string& url : {srv.URL("/f"), srv.NameURL("/f")}) {
    auto got = FetchBuffer({}, url, 1024, nullptr);
    ASSERT_TRUE(got.Ok()) << url << ": " << got.Err.Text();
    EXPECT_EQ(got.Value.Body, "direct");
  }
  EXPECT_EQ(proxy.Connections(), 0);
}

// ---- system mode through libproxy -----------------------------------------------------------

// Runs in the child process only (FENWIX_PROXY_CHILD holds its script, one step a line):
//   get URL | fetch URL | setenv NAME=VALUE | configure
// and prints one line per step, prefixed "@@ ", for the parent to compare.
TEST(ProxySystemChild, Run) {
  const char* script = std::getenv("FENWIX_PROXY_CHILD");
  if (!script) GTEST_SKIP() << "runs only as the child of ProxyTest.SystemModeUsesLibproxy";
  InstallNetworkHooks();
  std::istringstream steps(script);
  for (std::string line; std::getline(steps, line);) {
    std::string op = line.substr(0, line.find(' '));
    std::string arg = line.find(' ') == std::string::npos ? "" : line.substr(line.find(' ') + 1);
    if (op == "get") {
      std::cout << "@@ " << ProxyFor(arg).String() << std::endl;
    } else if (op == "fetch") {
      auto got = FetchBuffer({}, arg, 1 << 20, nullptr);
      std::cout << "@@ " << (got.Ok() ? got.Value.Body : "error: " + got.Err.Text()) << std::endl;
    } else if (op == "setenv") {
      size_t eq = arg.find('=');
      setenv(arg.substr(0, eq).c_str(), arg.substr(eq + 1).c_str(), 1);
      std::cout << "@@ ok" << std::endl;
    } else if (op == "configure") {
      ConfigureProxy();
      std::cout << "@@ ok" << std::endl;
    }
  }
}

// Starts this test binary again with only `vars` (and the sanitizers' options) as environment,
// running ProxySystemChild.Run over `script`; returns the lines it printed for the script.
std::vector<std::string> runChild(const std::vector<std::string>& script, std::vector<std::string> vars) {
  std::string joined;
  for (const std::string& step : script) joined += step + "\n";
  vars.push_back("FENWIX_PROXY_CHILD=" + joined);
  for (const char* keep : {"PATH", "HOME", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "FENWIX_TEST_RUN"}) {
    if (const char* v = std::getenv(keep)) vars.push_back(std::string(keep) + "=" + v);
  }
  // The child's leak check is left to the parent: at its exit LeakSanitizer's tracer stops every
  // thread, JavaScriptCore's (the proxy script's runner) among them, and crashes reading one of
  // them (signal 11 in the tracer, depending on the binary's layout), which fails the child.
  for (std::string& v : vars) {
    if (v.rfind("ASAN_OPTIONS=", 0) == 0) v += ":detect_leaks=0";
  }
  std::vector<char*> envp;
  for (std::string& v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);
  std::string exe = "/proc/self/exe", filter = "--gtest_filter=ProxySystemChild.Run";
  char* argv[] = {exe.data(), filter.data(), nullptr};

  int out[2];
  if (pipe(out) != 0) return {"pipe failed"};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  close(out[0]);
  if (rc != 0) return {"spawn failed"};
  int status = 0;
  waitpid(pid, &status, 0);
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("@@ ")) lines.push_back(line.substr(3));
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
  return lines;
}

TEST_F(ProxyTest, SystemModeUsesLibproxy) {
  TestServer origin;
  origin.SetFile("/f", "via the system proxy");
  ProxyServer httpProxy;
  std::string httpURL = "http://127.0.0.1:" + std::to_string(httpProxy.Port());
  std::string target = "http://origin.test:" + std::to_string(origin.Port()) + "/f";

  std::vector<std::string> got = runChild(
      {
          "get http://origin.test/a",
          "get https://origin.test/a",
          "get http://skip.test/a",
          "get http://www.corp.test/a",
          "get http://localhost/a",
          "fetch " + target,
          "setenv http_proxy=http://127.0.0.1:9",
          "get http://origin.test/a",
          "get http://other.test/a",
          "configure",
          "get http://origin.test/a",
          "setenv http_proxy=http://u:p%40ss@127.0.0.1:8",
          "configure",
          "get http://origin.test/a",
      },
      {"http_proxy=" + httpURL + "/", "https_proxy=socks5://127.0.0.1:1080", "no_proxy=skip.test,.corp.test"});

  std::vector<std::string> want = {
      httpURL,
      "socks5://127.0.0.1:1080",
      "",
      "",
      "",
      "via the system proxy",
      "ok",
      httpURL,  // the answer for this host is still cached
      "http://127.0.0.1:9",
      "ok",
      "http://127.0.0.1:9",  // ConfigureProxy emptied the cache
      "ok",
      "ok",
      "http://u:p%40ss@127.0.0.1:8",
  };
  EXPECT_EQ(got, want);
  EXPECT_EQ(httpProxy.Requests(), std::vector<std::string>{"GET " + target});
}

// A desktop set to "automatic" with a PAC address (GNOME's settings, read here from a key file of
// our own instead of the user's dconf): libproxy fetches the script from loopback and runs it.
TEST_F(ProxyTest, SystemModeRunsTheDesktopsProxyScript) {
  TestServer origin;
  origin.SetFile("/f", "via the script's proxy");
  ProxyServer httpProxy;
  TestServer pac;
  pac.SetFile("/proxy.pac",
              "function FindProxyForURL(url, host) {\n"
              "  if (shExpMatch(host, \"*.direct.test\")) return \"DIRECT\";\n"
              "  return \"PROXY 127.0.0.1:" + std::to_string(httpProxy.Port()) + "; DIRECT\";\n"
              "}\n",
              {.contentType = "application/x-ns-proxy-autoconfig"});
  std::string config = testsrv::TempDir("pac-settings");
  std::filesystem::create_directories(config + "/glib-2.0/settings");
  std::ofstream(config + "/glib-2.0/settings/keyfile") << "[system/proxy]\nmode='auto'\nautoconfig-url='" << pac.URL("/proxy.pac")
                                                       << "'\n";
  std::string target = "http://origin.test:" + std::to_string(origin.Port()) + "/f";
  std::vector<std::string> got = runChild({"get http://origin.test/a", "get http://www.direct.test/a", "fetch " + target},
                                          {"DESKTOP_SESSION=gnome", "GSETTINGS_BACKEND=keyfile", "XDG_CONFIG_HOME=" + config});
  std::string proxyURL = "http://127.0.0.1:" + std::to_string(httpProxy.Port());
  EXPECT_EQ(got, (std::vector<std::string>{proxyURL, "", "via the script's proxy"}));
  EXPECT_EQ(httpProxy.Requests(), std::vector<std::string>{"GET " + target});
  EXPECT_GE(pac.Requests("/proxy.pac"), 1);
  std::filesystem::remove_all(config);
}

}  // namespace
}  // namespace engine
