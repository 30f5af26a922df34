// Web views on WebKitGTK: one engine context shared by every view, views created one at a time,
// pages served from memory through the UI scheme, and messages in both directions.
//
// The page side of the message channel is the same as on the other platform: a user script gives
// every page `window.chrome.webview` (`postMessage`, `addEventListener("message")`) on top of a
// WebKit script-message handler, and texts for the page arrive as "message" events.
#include <libsoup/soup.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "base/log.h"
#include "win/gtk/gtk_web.h"
#include "win/gtk/ui_owned.h"
#include "win/posix/process_tree.h"
#include "win/ui_state.h"

namespace win {
namespace gtk {

namespace {

// The same word is written out in `ChannelScript` (`messageHandlers.fenwix`) and in the signal
// name `script-message-received::fenwix` in `begin`. All three must change together, or the page's
// messages no longer reach `onScriptMessage`.
constexpr const char* HandlerName = "fenwix";
// How long after its first commit a page counts as loaded at the latest.
constexpr std::chrono::milliseconds LoadWait{2000};

// Gives the page `window.chrome.webview`; texts for the page come through `__fenwixDeliver`.
constexpr const char* ChannelScript = R"JS((() => {
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.fenwix;
  if (!handler || (window.chrome && window.chrome.webview)) return;
  const listeners = new Set();
  const webview = Object.freeze({
    postMessage(message) { handler.postMessage(typeof message === 'string' ? message : JSON.stringify(message)); },
    addEventListener(type, fn) { if (type === 'message' && typeof fn === 'function') listeners.add(fn); },
    removeEventListener(type, fn) { if (type === 'message') listeners.delete(fn); },
  });
  const deliver = (data) => {
    for (const fn of Array.from(listeners)) {
      try { fn({ type: 'message', data }); } catch (e) { console.error(e); }
    }
  };
  if (!window.chrome) window.chrome = {};
  Object.defineProperty(window.chrome, 'webview', { value: webview, enumerable: true });
  Object.defineProperty(window, '__fenwixDeliver', { value: deliver });
})();)JS";

std::string since(Clock::time_point start) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  return std::to_string(ms) + "ms";
}

// Splits 0xRRGGBB into GDK's 0 to 1 channels, always opaque: 0xFF8000 gives 255/255 = 1.0, 128/255
// = 0.502 and 0.0. Bits above the lowest 24 are ignored.
GdkRGBA rgba(uint32_t rgb) {
  return GdkRGBA{((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0, 1.0};
}

// The list holds weak references, so looking a view up does not extend the life of the others. A
// closed view is passed over even while its object still exists; a request it left behind then
// gets the "not found" answer.
std::shared_ptr<GtkWeb> viewFor(WebKitWebView* view) {
  for (const auto& weak : host().views) {
    if (auto web = weak.lock(); web && !web->Closed() && web->view() == view) return web;
  }
  return nullptr;
}

// The host part of an address such as "fenwix://app.fenwix.localhost/renderer/index.html".
bool onUIHost(const char* uri) { return uri && ownPage(uri); }

void finish(WebKitURISchemeRequest* request, const Resource& r) {
  // `g_bytes_new` copies the body, so `r` may go as soon as this function returns, even if WebKit
  // reads the stream later. The three references made here are dropped at the end, while the
  // headers are handed over to the response and must not be freed.
  GBytes* bytes = g_bytes_new(r.Body.data(), r.Body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(r.Body.size()));
  std::string type = r.Found ? r.ContentType : "text/plain";
  if (r.Found) {
    webkit_uri_scheme_response_set_status(response, 200, "OK");
  } else {
    webkit_uri_scheme_response_set_status(response, 404, "Not Found");
  }
  // WebKit takes the MIME type without parameters; the header carries the full type.
  std::string mime = type.substr(0, type.find(';'));
  // "text/html; charset=utf-8" becomes "text/html" here; without a semicolon `find` returns `npos`
  // and `substr` keeps the whole type.
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  // With nothing stored, a reload asks `Resources` again instead of showing an older copy.
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Answers a request before returning, in one of two ways: an address on another host fails as a
// network error, while an address of ours gets a proper response, 404 included.
void serveScheme(WebKitURISchemeRequest* request, gpointer) noexcept {
  auto guard = nested();
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!onUIHost(uri)) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not an address of the program");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  Resource r;
  // The handler is registered per context without user data, and one context can serve several
  // views with different options. The asking view therefore decides which `Resources` callback is
  // used.
  auto web = viewFor(webkit_uri_scheme_request_get_web_view(request));
  if (web && web->Opts().Resources) r = web->Opts().Resources(webkit_uri_scheme_request_get_path(request));
  // No open view, no callback and a path the callback does not know all end in the same 404, and
  // whatever the failed lookup left in `r` is replaced.
  if (!r.Found) r = Resource{false, "not found", "text/plain"};
  finish(request, r);
}

// Whether the machine has a graphics processor the web engine could draw with (a render node of
// the kernel's graphics drivers). Without one, drawing through OpenGL means a software
// rasteriser that redraws the whole composited page for every frame of an animation, and loads
// a compiler and its caches into both processes; the engine's own software drawing is far
// cheaper there.
bool hasRenderNode() {
  // The directory is read once per process and the answer kept. A missing /dev/dri sets `ec` and
  // gives an empty range, hence false. `rfind(..., 0) == 0` is a prefix test: "renderD128" counts,
  // "card0" does not.
  static const bool found = [] {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec)) {
      if (entry.path().filename().string().rfind("renderD", 0) == 0) return true;
    }
    return false;
  }();
  return found;
}

// A ready, open view of `context` whose page process a new view can share.
std::shared_ptr<GtkWeb> processPartner(WebKitWebContext* context) {
  // The partner must be ready, since its page process exists from the first commit on, and must be
  // in the same context, because a related view takes its context from its partner. `Attach`
  // appends to the list, so the oldest suitable view is chosen.
  for (const auto& weak : host().views) {
    auto web = weak.lock();
    if (web && web->Ready() && !web->Closed() && web->view() && web->context() == context) return web;
  }
  return nullptr;
}

}  // namespace

// Replaces `splits` with the list in the message, or leaves it untouched. Parsing reports errors
// by a discarded value instead of an exception, and that value is no object.
// {"c":"bands","a":[[0,0,200,32]]} gives one band and an empty "a" clears the list, but one entry
// with three numbers rejects the whole message, because the bands are collected aside and moved
// over at the end.
void readBands(const std::string& text, std::vector<Band>& splits) {
  nlohmann::json msg = nlohmann::json::parse(text, nullptr, false);
  if (!msg.is_object() || !msg.contains("a") || !msg["a"].is_array()) return;
  std::vector<Band> bands;
  for (const nlohmann::json& b : msg["a"]) {
    if (!b.is_array() || b.size() != 4) return;
    for (const nlohmann::json& n : b) {
      if (!n.is_number()) return;
    }
    bands.push_back({b[0].get<double>(), b[1].get<double>(), b[2].get<double>(), b[3].get<double>()});
  }
  splits = std::move(bands);
}

// The one state all views share: the shared context, the views, the queue, the creation slot and
// the time limits. It is built on first use and used here without a lock, so it belongs to the UI
// thread.
Host& host() {
  static Host h;
  return h;
}

// The caller owns the returned reference; `begin` keeps it in `context_`. The scheme has to be
// registered before a view of the context loads its first page, which is why it happens here and
// not in `begin`.
WebKitWebContext* newContext(const std::string& dataPath) {
  WebKitWebsiteDataManager* data =
      webkit_website_data_manager_new("base-data-directory", dataPath.c_str(), "base-cache-directory",
                                      (dataPath + "/cache").c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  // The leanest of WebKit's cache models; the interface's pages come from memory and are marked
  // "no-store" anyway.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(context, UIScheme, serveScheme, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // As a secure scheme its pages and files are not treated as insecure content, and the CORS
  // registration lets pages make cross-origin requests to the scheme.
  webkit_security_manager_register_uri_scheme_as_secure(security, UIScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, UIScheme);
  return context;
}

// Runs `fn` once through `Post` when the delay is over. There is no way to cancel it, so callers
// capture a weak pointer and check the state again when it fires.
void after(std::chrono::milliseconds delay, Func fn) {
  auto* heap = new Func(std::move(fn));
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()),
      [](gpointer data) -> gboolean {
        // The function is moved out for the queue; the emptied heap object is deleted by the
        // destroy callback once the source is removed.
        Post(std::move(*static_cast<Func*>(data)));
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<Func*>(data); });
}

// Starts waiting views until one occupies the slot. With a closed A, a B whose window is gone and
// a sound C in the queue, A is skipped, B's `begin` frees the slot again, and C keeps it and ends
// the loop. An extra call while the slot is taken does nothing.
void nextEmbed() {
  Host& h = host();
  while (!h.creating && !h.queue.empty()) {
    std::shared_ptr<GtkWeb> web = h.queue.front();
    h.queue.pop_front();
    if (web->Closed() || web->Failed()) continue;
    // Set before `begin`, because `freeSlot` releases the slot just for the view found in it. The
    // strong reference also keeps the view alive during its creation.
    h.creating = web;
    web->begin();
  }
}

// No engine object is made yet; that waits for `begin`, when the creation slot is free. The window
// is held weakly, so a waiting view does not keep it alive.
GtkWeb::GtkWeb(const std::shared_ptr<FrameWindow>& window, WebOptions opts) : Web(std::move(opts)), window_(window) {}

// The signal handlers carry a bare `this`, and the widget can outlive this object if someone else
// still holds a reference. They are therefore disconnected before our references are dropped.
GtkWeb::~GtkWeb() {
  disconnect();
  if (view_) g_object_unref(view_);
  if (content_) g_object_unref(content_);
  if (context_) g_object_unref(context_);
}

// Removes the handlers whose user data is this object, whatever their signal. From then on no
// load, crash or message event arrives; a second call finds nothing to remove.
void GtkWeb::disconnect() {
  if (view_) g_signal_handlers_disconnect_by_data(view_, this);
  if (content_) g_signal_handlers_disconnect_by_data(content_, this);
}

// Builds the context, content manager and view, then starts the first load. It runs while the view
// holds the creation slot, called by `nextEmbed` or once more by the retry in `creationFailed`,
// which has cleared the earlier objects first. Returning does not mean success: `created` reports
// that when the page commits.
void GtkWeb::begin() {
  Host& h = host();
  auto window = window_.lock();
  if (!window || window->Destroyed()) {
    // Marking the view closed and freeing the slot lets the next one in the queue start; otherwise
    // creation would stall on a window that no longer exists.
    closed_ = true;
    freeSlot();
    return;
  }
  started_ = Clock::now();
  // Kept for `creationFailed`, which tries again just for a view that used the shared context.
  sharedContext_ = h.shared != nullptr;
  context_ = sharedContext_ ? h.shared : newContext(opts_.DataPath);
  // `newContext` already hands over a reference, while the shared context's belongs to the host.
  // Taking one here means the destructor can release `context_` the same way in both cases.
  if (sharedContext_) g_object_ref(context_);
  base::tracef("creating %s", name_.c_str());

  content_ = webkit_user_content_manager_new();
  // Added first and run at document start, so `window.chrome.webview` exists before `opts_.Script`
  // and the page's own scripts. Frames inside the page do not get it.
  WebKitUserScript* channel = webkit_user_script_new(ChannelScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_, channel);
  webkit_user_script_unref(channel);
  if (!opts_.Script.empty()) {
    WebKitUserScript* extra = webkit_user_script_new(opts_.Script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_, extra);
    webkit_user_script_unref(extra);
  }
  webkit_user_content_manager_register_script_message_handler(content_, HandlerName);
  g_signal_connect(content_, "script-message-received::fenwix", G_CALLBACK(onScriptMessage), this);

  WebKitSettings* settings = webkit_settings_new();
  g_object_set(settings, "enable-developer-extras", opts_.Debug ? TRUE : FALSE, "enable-write-console-messages-to-stdout",
               base::Tracing() ? TRUE : FALSE, "javascript-can-open-windows-automatically", FALSE,
               "enable-back-forward-navigation-gestures", FALSE, "default-charset", "utf-8", nullptr);
  if (!hasRenderNode()) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  // Without this argument pages may start media by themselves only while it is silent.
  bool autoplay = std::find(opts_.Args.begin(), opts_.Args.end(), "--autoplay-policy=no-user-gesture-required") !=
                  opts_.Args.end();
  WebKitWebsitePolicies* policies = webkit_website_policies_new_with_policies(
      "autoplay", autoplay ? WEBKIT_AUTOPLAY_ALLOW : WEBKIT_AUTOPLAY_ALLOW_WITHOUT_SOUND, nullptr);
  // Views of the shared context share one page process: a second window starts without starting a
  // process of its own.
  std::shared_ptr<GtkWeb> related = sharedContext_ ? processPartner(context_) : nullptr;
  // The related view, context, content manager and policies can be set only at construction, hence
  // `g_object_new`. Even with a shared process the view has its own content manager, so messages
  // arrive at the object whose page sent them.
  view_ = related ? WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related->view(),
                                                 "user-content-manager", content_, "settings", settings,
                                                 "website-policies", policies, nullptr))
                  : WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                                 "user-content-manager", content_, "settings", settings,
                                                 "website-policies", policies, nullptr));
  partner_ = related;
  // A new widget has a floating reference. Sinking it makes it ours, so the object survives when
  // the window destroys its content and stays valid until the destructor or a retry releases it.
  g_object_ref_sink(view_);
  g_object_unref(settings);
  g_object_unref(policies);
  GdkRGBA bg = rgba(opts_.Background);
  webkit_web_view_set_background_color(view_, &bg);

  // Connected before the load starts, so that the first commit or failure cannot be missed.
  g_signal_connect(view_, "decide-policy", G_CALLBACK(onDecidePolicy), this);
  g_signal_connect(view_, "create", G_CALLBACK(onCreate), this);
  g_signal_connect(view_, "context-menu", G_CALLBACK(onContextMenu), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(onLoadChanged), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(onLoadFailed), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(onTerminated), this);
  g_signal_connect(view_, "notify::is-web-process-responsive", G_CALLBACK(onResponsive), this);
  g_signal_connect(view_, "button-press-event", G_CALLBACK(onPress), this);
  window->setContent(GTK_WIDGET(view_));
  // From here on events lead: a commit goes to `created`, a failure or a lost page process to
  // `creationFailed`, and silence to the timer below.
  webkit_web_view_load_uri(view_, opts_.URL.c_str());

  // A view that never becomes ready means the engine is stuck.
  std::weak_ptr<GtkWeb> weak = weak_from_this();
  auto limit = sharedContext_ ? h.timing.ReadyLimitShared : h.timing.ReadyLimitFirst;
  // Whole seconds, for the log text: a limit of 2500 ms reads "2s".
  std::string limitText = std::to_string(limit.count() / 1000) + "s";
  // The timer is never cancelled. Once the view is created, closed or given up it no longer counts
  // as being created, and the timer does nothing.
  after(limit, [weak, limitText] {
    auto web = weak.lock();
    if (web && web->beingCreated()) engineFailed(web->Name() + " not ready after " + limitText);
  });
}

// The first navigation has committed: the view and its page process exist.
void GtkWeb::created() {
  // Later navigations commit too; `ready_` lets just the first one through.
  if (ready_ || closed_ || failed_) return;
  Host& h = host();
  // A context becomes the shared one when a page has committed in it, so one that never got that
  // far is not offered to other views. The host's own reference keeps it alive after this view is
  // gone.
  if (!h.shared) {
    h.shared = context_;
    g_object_ref(h.shared);
  }
  ready_ = true;
  readyAt_ = Clock::now();
  // A view in its partner's process takes over that process id. Otherwise the process is looked
  // for among the children, and the callback marks ids that another view already holds. The name
  // has 15 characters because Linux cuts process names to that length.
  if (auto partner = partner_.lock(); partner && partner->processId() != 0) {
    pid_ = partner->processId();
  } else {
    pid_ = posix::newestChild("WebKitWebProces", [](int pid) {
      for (const auto& weak : host().views) {
        if (auto other = weak.lock(); other && other->processId() == pid) return true;
      }
      return false;
    });
  }
  detail::state().browserPid.store(pid_);
  auto window = window_.lock();
  // `setVisible` ignores calls before `ready_`, so a window shown in the meantime passes on its
  // state now.
  if (window) setVisible(window->Visible());
  freeSlot();
  base::tracef("created %s in %s", name_.c_str(), since(started_).c_str());
  if (Clock::now() - started_ > std::chrono::seconds(2)) base::logf("webview: page took %s to start", since(started_).c_str());
  std::weak_ptr<GtkWeb> weak = weak_from_this();
  // For a page whose load is slow to finish. Whichever comes first, this timer or the finished
  // event, does the work; the other stops at `loaded_`.
  after(LoadWait, [weak] {
    if (auto web = weak.lock()) web->loaded();
  });
}

// The first page has loaded (or had `LoadWait` to): a window held back for it shows now. Shown
// earlier, its first paint would wait for the page's first frame on this thread, which also
// serves the page's files, until the engine gives up after half a second.
void GtkWeb::loaded() {
  // WebKit reports a failed load as finished as well. `ready_` is still false when the first load
  // fails, so the window is not shown for it.
  if (loaded_ || closed_ || failed_ || !ready_) return;
  // Set before the window is told, because `Show` holds a window back again while its view is not
  // loaded.
  loaded_ = true;
  base::tracef("loaded %s in %s", name_.c_str(), since(started_).c_str());
  if (auto window = window_.lock()) window->showIfPending();
}

// Creation failed before the page committed: one more attempt in a context of its own, then give up.
void GtkWeb::creationFailed(const std::string& reason) {
  if (ready_ || closed_ || failed_) return;
  Host& h = host();
  if (sharedContext_ && !secondAttempt_) {
    base::logf("webview: %s %s; trying a new engine context", opts_.URL.c_str(), reason.c_str());
    // Dropping the host's reference makes the next `begin` build a new context. Views already
    // running in the old one have their own references and carry on.
    if (h.shared == context_) {
      g_object_unref(h.shared);
      h.shared = nullptr;
    }
    // The order matters: handlers go first so the teardown cannot report a second failure, then
    // the window destroys the widget, then our references go and the pointers become null for the
    // next `begin`.
    disconnect();
    if (auto window = window_.lock()) window->setContent(nullptr);
    g_clear_object(&view_);
    g_clear_object(&content_);
    g_clear_object(&context_);
    secondAttempt_ = true;
    std::weak_ptr<GtkWeb> weak = weak_from_this();
    // Posted because this can run inside a signal of the view just taken down. The slot stays
    // taken meanwhile, so no other view starts in between; if the view is closed before the post
    // runs, the check stops the retry.
    Post([weak] {
      if (auto web = weak.lock(); web && web->beingCreated()) web->begin();
    });
    return;
  }
  giveUp("could not be created");
}

// `OnFail` is posted, so the owner's code, which may close or replace this view, does not run
// inside the WebKit signal that led here.
void GtkWeb::giveUp(const std::string& reason) {
  failed_ = true;
  freeSlot();
  base::logf("webview: %s %s", opts_.URL.c_str(), reason.c_str());
  if (opts_.OnFail) Post(opts_.OnFail);
}

// Does nothing unless this view holds the slot, so closing a waiting or finished view cannot
// release the slot of another one.
void GtkWeb::freeSlot() {
  Host& h = host();
  if (h.creating.get() != this) return;
  h.creating.reset();
  if (!h.queue.empty()) OnTop(nextEmbed);
}

// Queues a text for the page; before the first commit and after closing it is dropped, not kept
// for later. The first text schedules `flush`, and those that follow before it runs join the same
// batch.
void GtkWeb::Send(std::string json) {
  if (!ready_ || closed_ || !view_) return;
  // `flush` tells GLib to skip its own check of the string, so it has to happen here. With an
  // explicit length a NUL byte inside the text is refused too, which a string variant could not
  // carry.
  if (!g_utf8_validate(json.data(), static_cast<gssize>(json.size()), nullptr)) {
    base::logf("webview: dropped a message to %s that is not UTF-8", name_.c_str());
    return;
  }
  outbox_.push_back(std::move(json));  // "F:" is put in front in the page
  if (flushQueued_) return;
  flushQueued_ = true;
  // Texts sent in one pass of the loop cross into the page in one call, in order.
  auto* weak = new std::weak_ptr<GtkWeb>(weak_from_this());
  // Default priority instead of the usual idle priority, which ranks below GTK's redrawing, so a
  // busy window does not hold messages back. The weak pointer is deleted by the destroy callback,
  // whether or not the view still exists.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto guard = nested();
        if (auto web = static_cast<std::weak_ptr<GtkWeb>*>(data)->lock()) web->flush();
        return G_SOURCE_REMOVE;
      },
      weak, [](gpointer data) { delete static_cast<std::weak_ptr<GtkWeb>*>(data); });
}

void GtkWeb::flush() {
  // Cleared before the early return below; left set, it would keep `Send` from ever scheduling
  // another flush. Swapping the list out also lets new texts start a batch of their own.
  flushQueued_ = false;
  std::vector<std::string> texts;
  texts.swap(outbox_);
  if (texts.empty() || !ready_ || closed_ || !view_) return;
  detail::state().webCallName.Set("send to " + name_);
  detail::state().webCallAt.store(detail::nowNanos());
  // Each text an argument of its own (t0, t1, …) that takes over the text's memory, so none is
  // copied, escaped or parsed once more on the way (the list of 100,000 downloads is 60 MB).
  GVariantDict args;
  g_variant_dict_init(&args, nullptr);
  std::string body = "if (window.__fenwixDeliver) for (const t of [";
  for (size_t i = 0; i < texts.size(); ++i) {
    std::string name = "t" + std::to_string(i);
    // The string moves to the heap so its address stays fixed while WebKit uses it; the variant
    // deletes it when its last reference goes. The size includes the closing NUL, which a string
    // variant requires.
    auto* held = new std::string(std::move(texts[i]));
    GVariant* text = g_variant_new_from_data(
        G_VARIANT_TYPE_STRING, held->c_str(), held->size() + 1, TRUE,
        [](gpointer data) { delete static_cast<std::string*>(data); }, held);
    g_variant_dict_insert_value(&args, name.c_str(), text);
    body += (i ? "," : "") + name;
  }
  // Two texts give `if (window.__fenwixDeliver) for (const t of [t0,t1])
  // window.__fenwixDeliver('F:' + t)`. A page without the channel drops them silently, and as the
  // call below has no callback, script errors are not reported back.
  body += "]) window.__fenwixDeliver('F:' + t)";
  webkit_web_view_call_async_javascript_function(view_, body.c_str(), -1, g_variant_dict_end(&args), nullptr, nullptr,
                                                 nullptr, nullptr, nullptr);
  detail::state().webCallName.Set("");
}

// Calls `done` later with the result as JSON: `1 + 1` gives "2", and a string comes with its
// quotes. A script or engine error gives "error: " and the message. If the view is missing or
// closed, `done` is not called at all.
void GtkWeb::Run(const std::string& script, std::function<void(const std::string&)> done) {
  if (!view_ || closed_) return;
  auto* heap = new std::function<void(const std::string&)>(std::move(done));
  webkit_web_view_evaluate_javascript(
      view_, script.c_str(), -1, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto guard = nested();
        // Takes the function back from the raw pointer, so it is freed on leaving the callback.
        std::unique_ptr<std::function<void(const std::string&)>> fn(
            static_cast<std::function<void(const std::string&)>*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        std::string text;
        if (value) {
          char* s = jsc_value_to_json(value, 0);
          // A value JSON cannot express, such as `undefined`, yields null here.
          text = s ? s : "undefined";
          g_free(s);
          g_object_unref(value);
        } else {
          text = std::string("error: ") + (error ? error->message : "unknown");
          if (error) g_error_free(error);
        }
        if (*fn) (*fn)(text);
      },
      heap);
}

// The exit comes back through `onTerminated`, which rebuilds a view that had been created. Views
// sharing the process lose it as well.
void GtkWeb::EndProcess() {
  if (view_ && !closed_) webkit_web_view_terminate_web_process(view_);
}

void GtkWeb::setVisible(bool visible) {
  if (!ready_ || closed_) return;
  // Moves just on the change from hidden to visible; repeated calls with true keep the earlier
  // time.
  if (visible && !visible_) visibleSince_ = Clock::now();
  visible_ = visible;
  base::tracef("%s visible=%s", name_.c_str(), visible ? "true" : "false");
}

void GtkWeb::focus() {
  if (!ready_ || closed_ || !view_) return;
  auto finish = timed("focus " + name_, true);
  gtk_widget_grab_focus(GTK_WIDGET(view_));
  finish();
}

void GtkWeb::setBackground(uint32_t rgb) {
  // Stored even without a view, so that a later `begin` starts with the new colour.
  opts_.Background = rgb;
  if (!view_ || closed_) return;
  GdkRGBA bg = rgba(rgb);
  webkit_web_view_set_background_color(view_, &bg);
}

// Sets `closed_` first, so calls arriving during the teardown return early, and disconnects before
// the widget is destroyed. The engine objects themselves stay until the destructor.
void GtkWeb::close() {
  if (closed_) return;
  closed_ = true;
  freeSlot();
  disconnect();
  auto finish = timed("close " + name_, true);
  // The window is emptied just when it still shows this view; content that has replaced it is left
  // alone.
  if (auto window = window_.lock(); window && view_ && !window->Destroyed() &&
                                    gtk_bin_get_child(GTK_BIN(window->widget())) == GTK_WIDGET(view_)) {
    window->setContent(nullptr);
  }
  finish();
}

// Unlike `close`, this leaves the creation slot and the window's content as they are.
void GtkWeb::drop() {
  closed_ = true;
  disconnect();
}

void GtkWeb::received(const std::string& text) {
  const char* uri = webkit_web_view_get_uri(view_);
  if (!uri || !ownPage(uri)) {
    base::logf("webview: ignored a message from %.80s", uri ? uri : "");
    return;
  }
  // Counted before the sorting below, so the messages handled here and not passed on also count as
  // signs of activity.
  ++msgs_;
  lastMsg_ = Clock::now();
  if (base::Tracing()) base::tracef("msg %s: %.40s", name_.c_str(), text.c_str());
  // Compared as exact text, without parsing. The same JSON with a space or another key order would
  // go on to `OnMessage`.
  if (text == R"({"c":"hb"})") return;
  auto window = window_.lock();
  if (text == R"({"c":"frame"})") return;  // the page has drawn after a resize; nothing waits for it here
  // A prefix test, so "c" must come first in the text. These messages end here: they update the
  // window's `splits` and do not reach `OnMessage`.
  if (text.rfind(R"({"c":"bands")", 0) == 0) {
    if (window) readBands(text, window->splits);
    return;
  }
  if (opts_.OnMessage && !closed_) opts_.OnMessage(text);
}

void GtkWeb::onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* r, gpointer self) noexcept {
  auto guard = nested();
  JSCValue* value = webkit_javascript_result_get_js_value(r);
  // The channel script turns other values into JSON text before posting, so a value that is not a
  // string came from a direct call to the handler and is ignored.
  if (!jsc_value_is_string(value)) return;
  char* s = jsc_value_to_string(value);
  std::string text = s ? s : "";
  g_free(s);
  auto* web = static_cast<GtkWeb*>(self);
  if (!web->closed_) web->received(text);
}

// TRUE means the decision was made here, FALSE leaves it to WebKit, which then lets the navigation
// go ahead. Requests for a new window are refused whatever their address; a refused navigation
// also shows up in `onLoadFailed`, which passes over that error.
gboolean GtkWeb::onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType t,
                                gpointer self) noexcept {
  auto guard = nested();
  auto* web = static_cast<GtkWeb*>(self);
  if (t == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(d);
    return TRUE;
  }
  if (t != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(d));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string address = uri ? uri : "";
  if (address == "about:blank" || ownPage(address)) return FALSE;
  base::logf("webview: blocked a move of %s to %.80s", web->name_.c_str(), address.c_str());
  webkit_policy_decision_ignore(d);
  return TRUE;
}

// Without a new view to return, `window.open` opens nothing.
GtkWidget* GtkWeb::onCreate(WebKitWebView*, WebKitNavigationAction*, gpointer) noexcept { return nullptr; }

// TRUE suppresses the menu; debug views keep it, along with the developer tools enabled in
// `begin`.
gboolean GtkWeb::onContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                               gpointer self) noexcept {
  return static_cast<GtkWeb*>(self)->opts_.Debug ? FALSE : TRUE;
}

void GtkWeb::onLoadChanged(WebKitWebView*, WebKitLoadEvent e, gpointer self) noexcept {
  auto guard = nested();
  if (e == WEBKIT_LOAD_COMMITTED) static_cast<GtkWeb*>(self)->created();
  if (e == WEBKIT_LOAD_FINISHED) static_cast<GtkWeb*>(self)->loaded();
}

gboolean GtkWeb::onLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer self) noexcept {
  auto guard = nested();
  auto* web = static_cast<GtkWeb*>(self);
  // A navigation the policy cancelled also ends here; only the first load's failure matters.
  if (g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)) return FALSE;
  // Once the view is created, a failed load changes nothing here. FALSE leaves the display of the
  // error to WebKit.
  if (web->beingCreated()) web->creationFailed(std::string("failed to load (") + (error ? error->message : "") + ")");
  (void)uri;
  return FALSE;
}

void GtkWeb::onTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) noexcept {
  auto guard = nested();
  auto* web = static_cast<GtkWeb*>(self);
  if (web->closed_) return;
  const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "crashed"
                    : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "out of memory"
                    : reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API     ? "terminated"
                                                                         : "unexpected";
  base::logf("webview: %s: page process exited (reason: %s)", web->opts_.URL.c_str(), why);
  // Before the first commit the exit is a failed creation, with its one retry; after it, the view
  // is rebuilt. The rebuild waits for `OnTop`, since this signal still belongs to the view being
  // replaced, and is skipped if the view has gone or closed by then.
  if (web->beingCreated()) {
    web->creationFailed("page process exited");
    return;
  }
  std::weak_ptr<GtkWeb> weak = web->weak_from_this();
  OnTop([weak] {
    if (auto w = weak.lock(); w && !w->Closed()) rebuild(w);
  });
}

void GtkWeb::onResponsive(GObject*, GParamSpec*, gpointer self) noexcept {
  auto guard = nested();
  auto* web = static_cast<GtkWeb*>(self);
  // Stored first, as the check in the delayed call relies on it: a page process that answers again
  // before the call runs is not rebuilt.
  web->responsive_ = webkit_web_view_get_is_web_process_responsive(web->view_);
  noteResponsiveness();
  if (web->responsive_ || web->closed_ || !web->ready_) return;
  base::logf("webview: %s: page process does not respond", web->opts_.URL.c_str());
  std::weak_ptr<GtkWeb> weak = web->weak_from_this();
  OnTop([weak] {
    if (auto w = weak.lock(); w && !w->Closed() && !w->responsive()) rebuild(w);
  });
}

// Dragging and resizing start later, when the page asks for them, but the window manager wants the
// button, place and time of the original press. They are noted here for the window, whose
// `currentPress` uses a press for up to two seconds. FALSE passes the click on to the page.
gboolean GtkWeb::onPress(GtkWidget*, GdkEventButton* e, gpointer self) noexcept {
  auto* web = static_cast<GtkWeb*>(self);
  if (e->type == GDK_BUTTON_PRESS && e->button == 1) {
    if (auto window = web->window_.lock()) window->notePress({1, e->x_root, e->y_root, e->time, Clock::now()});
  }
  return FALSE;
}

}  // namespace gtk

// `w` must come from `NewWindow`, as the cast is not checked. The returned view may still be
// waiting in the queue, with no widget and no page yet.
std::shared_ptr<Web> Attach(const std::shared_ptr<Window>& w, const WebOptions& opts) {
  auto frame = std::static_pointer_cast<gtk::FrameWindow>(w);
  auto web = gtk::MakeUIOwned<gtk::GtkWeb>(frame, opts);
  // Closed before the new view is queued, so an old one still being created gives up the slot.
  if (w->web_) w->web_->close();
  w->web_ = web;
  gtk::Host& h = gtk::host();
  // Entries for views that are gone or closed are cleared out here, which keeps the list from
  // growing with each new view.
  h.views.erase(std::remove_if(h.views.begin(), h.views.end(), [](const auto& weak) {
                  auto v = weak.lock();
                  return !v || v->Closed();
                }),
                h.views.end());
  h.views.push_back(web);
  h.queue.push_back(web);
  gtk::nextEmbed();
  return web;
}

bool NativeRegions() { return false; }

// `begin` reads the ready limits when it runs, so a change applies to views started afterwards and
// not to timers already set.
void SetPageCheckTiming(const PageCheckTiming& t) { gtk::host().timing = t; }

}  // namespace win
