// The WebKitGTK view behind `win::Web`, and the host state every view shares. Internal to the GTK
// backend: webview.cpp creates views and moves messages, page_health.cpp watches them.
//
// Host state, UI thread only: the shared engine context, the view being created (at most one at a
// time), the views waiting to be created, every open view, and the times of engine failures.
#pragma once

#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "win/gtk/frame_window.h"
#include "win/webview.h"

namespace win::gtk {

using Clock = std::chrono::steady_clock;

class GtkWeb final : public Web, public std::enable_shared_from_this<GtkWeb> {
 public:
  GtkWeb(const std::shared_ptr<FrameWindow>& window, WebOptions opts);
  ~GtkWeb() override;

  void Send(std::string json) override;
  void setVisible(bool visible) override;
  void resize() override {}  // the view follows its window's size by itself
  void focus() override;
  void setBackground(uint32_t rgb) override;
  void close() override;

  // Starts creating the view (the turn of this view in the creation queue has come).
  void begin();
  void Run(const std::string& script, std::function<void(const std::string&)> done) override;
  void EndProcess() override;

  std::shared_ptr<FrameWindow> window() const { return window_.lock(); }
  WebKitWebView* view() const { return view_; }
  WebKitWebContext* context() const { return context_; }
  int processId() const { return pid_; }
  bool responsive() const { return responsive_; }
  bool beingCreated() const { return !ready_ && !failed_ && !closed_; }

  // Page health state (page_health.cpp).
  // Since when the page has been ready and visible: checks wait a while after either.
  Clock::time_point settledSince() const { return std::max(readyAt_, visibleSince_); }
  Clock::time_point lastMessage() const { return lastMsg_; }
  Clock::time_point& beatSent() { return beatSent_; }
  bool& checking() { return checking_; }
  std::vector<Clock::time_point>& rebuildTimes() { return rebuilds_; }
  // Marks the view closed without talking to its process (the engine restart).
  void drop();

 private:
  static void onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* r, gpointer self) noexcept;
  static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType t,
                                 gpointer self) noexcept;
  static GtkWidget* onCreate(WebKitWebView*, WebKitNavigationAction*, gpointer self) noexcept;
  static gboolean onContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                                gpointer self) noexcept;
  static void onLoadChanged(WebKitWebView*, WebKitLoadEvent e, gpointer self) noexcept;
  static gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer self) noexcept;
  static void onTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) noexcept;
  static void onResponsive(GObject*, GParamSpec*, gpointer self) noexcept;
  static gboolean onPress(GtkWidget*, GdkEventButton* e, gpointer self) noexcept;

  void received(const std::string& text);
  // Delivers every text sent since the last delivery in one call into the page.
  void flush();
  void created();
  void loaded();
  void creationFailed(const std::string& reason);
  void giveUp(const std::string& reason);
  void freeSlot();
  void disconnect();

  std::weak_ptr<FrameWindow> window_;
  WebKitWebView* view_ = nullptr;             // ours (a reference is held) until the view is closed
  WebKitUserContentManager* content_ = nullptr;
  WebKitWebContext* context_ = nullptr;       // the engine context the view was made in
  bool sharedContext_ = false;                // it was made in the shared context
  bool secondAttempt_ = false;
  Clock::time_point started_{};
  int pid_ = 0;
  bool responsive_ = true;
  std::vector<std::string> outbox_;  // texts for the page, delivered together at the next idle moment
  bool flushQueued_ = false;
  std::weak_ptr<GtkWeb> partner_;  // the view whose page process this one shares, if any
  bool visible_ = false;
  Clock::time_point visibleSince_{};
};

struct Host {
  WebKitWebContext* shared = nullptr;  // the context of the first view created; later views use it
  std::shared_ptr<GtkWeb> creating;    // at most one view is created at a time
  std::deque<std::shared_ptr<GtkWeb>> queue;
  std::vector<std::weak_ptr<GtkWeb>> views;  // every view not yet closed
  std::vector<Clock::time_point> engineFailures;
  PageCheckTiming timing;
};
Host& host();

// A new engine context keeping its website data in `dataPath`, serving the UI scheme.
WebKitWebContext* newContext(const std::string& dataPath);
// Starts creating the next queued view when none is being created.
void nextEmbed();
// Runs `fn` on the UI thread, at the top of the loop, after `delay`.
void after(std::chrono::milliseconds delay, Func fn);

// Reads a page's {"c":"bands","a":[[top,bottom,left,right],…]} report; `splits` is left alone when
// it does not decode.
void readBands(const std::string& text, std::vector<Band>& splits);

// Page health (page_health.cpp).
void rebuild(const std::shared_ptr<GtkWeb>& web);
void engineFailed(const std::string& reason);
// Recomputes whether any page process is reported unresponsive (read by the watchdog).
void noteResponsiveness();

}  // namespace win::gtk
