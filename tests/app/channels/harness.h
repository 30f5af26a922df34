// A real application for channel tests: a data folder and home of its own, the real manager,
// settings and bridge, the UI loop on the test's main thread, and a page stand-in that talks to the
// real dispatcher. The stand-in is the main window, so it also receives the main window's events.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/desktop/app.h"
#include "tests/support/poll.h"
#include "win/webview.h"
#include "win/window.h"

namespace apptest {

using json = nlohmann::ordered_json;

// What a page receives: replies and events, in order.
class PageInbox {
 public:
  void Add(json message);
  // The first message after index `from` that `match` accepts; nothing after `limit`.
  std::optional<json> Wait(const std::function<bool(const json&)>& match, std::chrono::milliseconds limit,
                           size_t from = 0);
  size_t Size();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<json> messages_;
};

// A window whose "page" is the test: what the bridge sends lands in the inbox.
class PageStandIn : public win::Window {
 public:
  PageStandIn();
  PageInbox& Inbox() { return *inbox_; }

  void Show() override { visible_ = true; }
  void Hide() override { visible_ = false; }
  void Focus() override {}
  void Close() override { Destroy(); }
  void Destroy() override;
  void Minimize() override {}
  void ToggleMaximize() override {}
  bool IsMaximized() const override { return false; }
  bool Minimized() const override { return false; }
  bool Visible() const override { return visible_; }
  bool Destroyed() const override { return destroyed_; }
  int DPI() const override { return 96; }
  void SetBorderColor(uint32_t) override {}
  void SetBackground(uint32_t) override {}
  void SetTitle(const std::string&) override {}
  void StartDrag() override {}
  void StartResize(const std::string&) override {}
  void FitHeight(int) override {}
  win::Rect Bounds() const override { return {0, 0, 800, 600}; }
  win::Rect WorkArea() const override { return {0, 0, 1280, 800}; }
  void SetBounds(const win::Rect&) override {}

 private:
  std::shared_ptr<PageInbox> inbox_ = std::make_shared<PageInbox>();
  bool visible_ = false;
  bool destroyed_ = false;
};

// A reply: the value, or the error text when the request failed.
struct Answer {
  json Value;
  std::string Error;
};

class AppHarness {
 public:
  // `settings` is written as settings.json first (downloadDir defaults to a folder of the home).
  explicit AppHarness(json settings = json::object(), bool debug = false);
  ~AppHarness();

  // Runs `scenario` on a task while this thread runs the UI loop; afterwards the application
  // quits (its windows are destroyed, both files saved) and the loop ends.
  void Run(const std::function<void()>& scenario);

  app::App& App() { return *app_; }
  PageStandIn& Page() { return *page_; }
  std::string Home() const { return home_; }
  std::string DataDir() const { return home_ + "/data"; }
  std::string Downloads() const { return home_ + "/dl"; }
  // The only place Firefox-family browsers are looked for (empty at first).
  std::string Bin() const { return home_ + "/bin"; }

  // A one-way message from the stand-in page (no reply expected).
  void Tell(const std::string& channel, json args = json::array());
  // A request through the dispatcher from the stand-in page, and its reply.
  Answer Ask(const std::string& channel, json args = json::array());
  // The next event of that name the main window receives after message `from` of its inbox.
  std::optional<json> WaitEvent(const std::string& name, std::chrono::milliseconds limit, size_t from = 0,
                                const std::function<bool(const json&)>& match = nullptr);
  // Runs `fn` on the UI thread and waits.
  void OnUI(const std::function<void()>& fn);

 private:
  std::string home_;
  std::unique_ptr<app::App> app_;
  std::shared_ptr<PageStandIn> page_;
  int64_t nextID_ = 0;
};

using testsrv::readFile;
using testsrv::waitFor;

}  // namespace apptest
