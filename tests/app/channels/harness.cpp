/*
 * Sets up a real application in a throwaway home and talks to it as its page would. Run keeps the
 * UI loop on the calling thread while the scenario runs on a second one. Ask posts a JSON request
 * to that loop; the bridge's answer comes back through InboxWeb into the PageInbox, where the
 * scenario's thread waits for it. The inbox is shared by both threads under its mutex and only
 * grows, so an index taken earlier stays valid. Requests need the running loop and must not come
 * from the UI thread, which they would block.
 */
#include "tests/app/channels/harness.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "app/error_log.h"
#include "win/ui.h"

namespace apptest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Captures what the bridge sends to the stand-in's page.
class InboxWeb : public win::Web {
 public:
  explicit InboxWeb(std::shared_ptr<PageInbox> inbox) : Web(win::WebOptions{}), inbox_(std::move(inbox)) {
    ready_ = true;
  }
  void Send(std::string text) override { inbox_->Add(json::parse(text)); }
  // No script is run; the callback gets a JSON null at once, so a caller waiting for a result can
  // go on.
  void Run(const std::string&, std::function<void(const std::string&)> done) override {
    if (done) done("null");
  }
  void EndProcess() override {}
  void setVisible(bool) override {}
  void resize() override {}
  void focus() override {}
  void setBackground(uint32_t) override {}
  void close() override { closed_ = true; }

 private:
  std::shared_ptr<PageInbox> inbox_;
};

}  // namespace

void PageInbox::Add(json message) {
  {
    std::lock_guard lock(mu_);
    messages_.push_back(std::move(message));
  }
  cv_.notify_all();
}

std::optional<json> PageInbox::Wait(const std::function<bool(const json&)>& match, std::chrono::milliseconds limit,
                                    size_t from) {
  std::unique_lock lock(mu_);
  std::optional<json> found;
  // Each wake-up scans again from `from`, so a message that came before the call counts too.
  // `match` runs with the mutex held and must not call the inbox.
  cv_.wait_for(lock, limit, [&] {
    for (size_t i = from; i < messages_.size(); ++i) {
      if (match(messages_[i])) {
        found = messages_[i];
        return true;
      }
    }
    return false;
  });
  return found;
}

size_t PageInbox::Size() {
  std::lock_guard lock(mu_);
  return messages_.size();
}

PageStandIn::PageStandIn() : win::Window(win::Options{}) { web_ = std::make_shared<InboxWeb>(inbox_); }

void PageStandIn::Destroy() {
  if (destroyed_) return;
  // Set before the callback, so a Destroy from within it returns at once and OnDestroyed runs no
  // more than once.
  destroyed_ = true;
  if (OnDestroyed) OnDestroyed();
}

AppHarness::AppHarness(json settings, bool debug) {
  char tmpl[] = "/tmp/fenwix-channels-XXXXXX";
  home_ = mkdtemp(tmpl);
  for (const char* dir : {"/data", "/dl", "/config", "/share", "/bin"}) fs::create_directories(home_ + dir);
  // These hold for the whole process and must be in place before the application starts; each new
  // harness overwrites them.
  setenv("HOME", home_.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home_ + "/config").c_str(), 1);
  setenv("XDG_DATA_HOME", (home_ + "/share").c_str(), 1);
  if (!settings.contains("downloadDir")) settings["downloadDir"] = Downloads();
  std::ofstream(DataDir() + "/settings.json") << settings.dump();

  app::OpenErrorLog(DataDir());
  if (base::Error err = win::Init("")) throw std::runtime_error(err.Text());
  app::AppOptions options;
  options.DataDir = DataDir();
  options.ExtensionDir = home_ + "/extension";
  options.Gecko = {home_ + "/bin", {}};  // only the test's stand-ins, never a browser of this machine
  options.SecretKeyPath = home_ + "/config/secret.key";
  options.Debug = debug;
  app_ = app::newApp(options);
  app::registerHandlers(*app_);
  page_ = std::make_shared<PageStandIn>();
}

AppHarness::~AppHarness() {
  // The application goes first, while its folder still exists.
  app_.reset();
  std::error_code ec;
  fs::remove_all(home_, ec);
}

void AppHarness::Run(const std::function<void()>& scenario) {
  win::Post([this] { app_->bridge().setMain(page_); });
  // A failed ASSERT only returns from the scenario, so quit is still reached and the loop ends.
  std::thread task([&] {
    scenario();
    app_->quit();
  });
  win::Run();
  task.join();
}

void AppHarness::Tell(const std::string& channel, json args) {
  std::string text = json{{"c", channel}, {"a", std::move(args)}}.dump();
  win::Post([this, text] { app_->bridge().onMessage(page_, text); });
}

Answer AppHarness::Ask(const std::string& channel, json args) {
  int64_t id = ++nextID_;
  std::string text = json{{"i", id}, {"c", channel}, {"a", std::move(args)}}.dump();
  // Taken before posting, so a quick reply cannot be missed.
  size_t from = page_->Inbox().Size();
  win::Post([this, text] { app_->bridge().onMessage(page_, text); });
  std::optional<json> reply = page_->Inbox().Wait(
      [id](const json& m) { return m.contains("r") && m["r"] == id; }, 90s, from);
  if (!reply) {
    ADD_FAILURE() << "no reply to " << channel;
    return {json(), "no reply"};
  }
  // A failed request also yields a null Value; only Error tells it from a null reply.
  return {reply->value("v", json()), reply->value("e", "")};
}

std::optional<json> AppHarness::WaitEvent(const std::string& name, std::chrono::milliseconds limit, size_t from,
                                          const std::function<bool(const json&)>& match) {
  std::optional<json> ev = page_->Inbox().Wait(
      [&](const json& m) { return m.contains("ev") && m["ev"] == name && (!match || match(m["v"])); }, limit, from);
  if (!ev) return std::nullopt;
  return (*ev)["v"];
}

void AppHarness::OnUI(const std::function<void()>& fn) { win::Call(fn); }

}  // namespace apptest
