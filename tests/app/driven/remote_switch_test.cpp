// The settings' remote-control switch in the real program, pressed through the X server: off at
// first (no token made, nothing on the port); switched on, the program serves aria2's RPC and the
// web interface on port 6800 with a token it made and keeps, and the tab shows the link that
// carries the token and the token itself; switched off, nothing answers on the port any more, and
// remote-control.json and the token keep what was chosen. The test's own loopback interface holds
// the fixed port.
#include <httplib.h>

#include <filesystem>

#include "tests/app/driven/main_window.h"
#include "tests/support/session.h"

namespace desktoptest {
namespace {

constexpr int RemotePort = 6800;

// The answer to aria2's getVersion with `token` (null when nothing answered).
json versionWith(const std::string& token) {
  httplib::Client c("127.0.0.1", RemotePort);
  c.set_connection_timeout(2);
  c.set_read_timeout(10);
  const json call = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "aria2.getVersion"}, {"params", {"token:" + token}}};
  auto res = c.Post("/jsonrpc", call.dump(), "application/json");
  if (!res) return nullptr;
  json answer = json::parse(res->body, nullptr, false);
  return answer.is_discarded() ? json() : answer;
}

bool answersOnThePort() {
  httplib::Client c("127.0.0.1", RemotePort);
  c.set_connection_timeout(1);
  return static_cast<bool>(c.Get("/"));
}

std::string firstLine(const std::string& file) {
  std::string text = readFile(file);
  return text.substr(0, text.find('\n'));
}

TEST(RemoteSwitch, TheSettingsSwitchServesTheRemoteControlWhileTheProgramRuns) {
  SKIP_IN_WAYLAND("presses through xdotool");
  MainWindow w({{"language", "en"}, {"theme", "light"}});
  const std::string data = w.program().Data();
  ASSERT_NO_FATAL_FAILURE(w.start());
  EXPECT_FALSE(answersOnThePort()) << "off by default";

  w.click("#btn-settings");
  ASSERT_TRUE(pageSays("document.querySelector('.set-tab[data-tab=\"remote\"]')"));
  w.click(".set-tab[data-tab=\"remote\"]");
  const std::string remoteSwitch = ".set-pane[data-tab=\"remote\"] input.switch";
  ASSERT_TRUE(pageSays("document.querySelector('.set-pane[data-tab=\"remote\"] input.switch')"));
  EXPECT_EQ(page("document.querySelector('.set-pane[data-tab=\"remote\"] input.switch').checked"), false);
  EXPECT_FALSE(std::filesystem::exists(data + "/rpc-secret")) << "no token is made while it is off";

  w.click(remoteSwitch);
  ASSERT_TRUE(pageSays("document.querySelectorAll('.set-pane[data-tab=\"remote\"] .copy-chip code').length === 2")) << w.program().Log();
  const std::string token = firstLine(data + "/rpc-secret");
  ASSERT_FALSE(token.empty());
  EXPECT_EQ(page("[...document.querySelectorAll('.set-pane[data-tab=\"remote\"] .copy-chip code')].map((c) => c.textContent)"),
            json({"http://127.0.0.1:" + std::to_string(RemotePort) + "/#token=" + token, token}))
      << "the link with the kept token in its fragment, and the token";
  json version = versionWith(token);
  ASSERT_TRUE(version.contains("result")) << "aria2's RPC answers with the token shown: " << version.dump();
  EXPECT_TRUE(version["result"].contains("version"));
  json refused = versionWith("not-the-token");
  EXPECT_TRUE(refused.contains("error") && !refused.contains("result")) << "and refuses another: " << refused.dump();
  httplib::Client web("127.0.0.1", RemotePort);
  auto start = web.Get("/");
  ASSERT_TRUE(start);
  EXPECT_EQ(start->status, 302);
  EXPECT_EQ(start->get_header_value("Location"), "/renderer/login.html") << "the web interface is served beside it";
  EXPECT_EQ(json::parse(readFile(data + "/remote-control.json"), nullptr, false).value("enabled", false), true);
  w.shot("settings-remote-on-light-en");

  w.click(remoteSwitch);
  EXPECT_TRUE(pageSays("!document.querySelector('.set-pane[data-tab=\"remote\"] .copy-chip') &&"
                       " !document.querySelector('.set-pane[data-tab=\"remote\"] input.switch').checked"));
  EXPECT_TRUE(waitFor([] { return !answersOnThePort(); }, 10s)) << "nothing answers once it is off";
  EXPECT_EQ(json::parse(readFile(data + "/remote-control.json"), nullptr, false).value("enabled", true), false);
  EXPECT_EQ(firstLine(data + "/rpc-secret"), token) << "the token is kept for the next time";
}

}  // namespace
}  // namespace desktoptest
