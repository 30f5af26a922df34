// The protocol's interfaces are written out below as wayland-scanner would generate them from the
// protocol's description (version 1 is all this client asks for): the manager gives one device
// per seat; the device announces each new offer and then which offer is the selection; an offer
// lists its types and, asked to, writes its data into a pipe.
#include "win/gtk/data_control.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <wayland-client.h>

#include <chrono>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "base/log.h"
#include "win/ui.h"

#include <gdk/gdkwayland.h>

namespace win::gtk::data_control {

namespace {

extern const wl_interface managerInterface, deviceInterface, sourceInterface, offerInterface;

const wl_interface* managerTypes[] = {&sourceInterface, &deviceInterface, &wl_seat_interface};
const wl_message managerRequests[] = {
    {"create_data_source", "n", managerTypes},
    {"get_data_device", "no", managerTypes + 1},
    {"destroy", "", nullptr},
};
const wl_interface* deviceTypes[] = {&sourceInterface, &offerInterface};
const wl_message deviceRequests[] = {
    {"set_selection", "?o", deviceTypes},
    {"destroy", "", nullptr},
};
const wl_message deviceEvents[] = {
    {"data_offer", "n", deviceTypes + 1},
    {"selection", "?o", deviceTypes + 1},
    {"finished", "", nullptr},
};
const wl_interface* noTypes[] = {nullptr, nullptr};
const wl_message sourceRequests[] = {{"offer", "s", noTypes}, {"destroy", "", nullptr}};
const wl_message sourceEvents[] = {{"send", "sh", noTypes}, {"cancelled", "", nullptr}};
const wl_message offerRequests[] = {{"receive", "sh", noTypes}, {"destroy", "", nullptr}};
const wl_message offerEvents[] = {{"offer", "s", noTypes}};

const wl_interface managerInterface = {"zwlr_data_control_manager_v1", 1, 3, managerRequests, 0, nullptr};
const wl_interface deviceInterface = {"zwlr_data_control_device_v1", 1, 2, deviceRequests, 3, deviceEvents};
const wl_interface sourceInterface = {"zwlr_data_control_source_v1", 1, 2, sourceRequests, 2, sourceEvents};
const wl_interface offerInterface = {"zwlr_data_control_offer_v1", 1, 2, offerRequests, 1, offerEvents};

constexpr uint32_t GetDataDevice = 1, OfferReceive = 0, OfferDestroy = 1;

// The text types, the preferred first.
constexpr const char* TextTypes[] = {"text/plain;charset=utf-8", "UTF8_STRING", "text/plain", "STRING", "TEXT"};
constexpr auto ReadLimit = std::chrono::seconds(1);

struct Clipboard {
  std::mutex mu;  // guards the fields below; taken inside the protocol's callbacks
  wl_display* display = nullptr;  // set once by connect(), then read only
  wl_proxy* manager = nullptr;    // connect() only
  wl_proxy* seat = nullptr;       // connect() only
  std::map<wl_proxy*, std::set<std::string>> offers;  // offers announced and their types
  wl_proxy* selection = nullptr;  // the offer that is the clipboard now, or none
  uint64_t changes = 0;
  bool active = false;
};

Clipboard& clipboard() {
  static Clipboard c;
  return c;
}

void destroyOffer(wl_proxy* offer) {
  wl_proxy_marshal_flags(offer, OfferDestroy, nullptr, wl_proxy_get_version(offer), WL_MARSHAL_FLAG_DESTROY);
}

void offerType(void*, wl_proxy* offer, const char* type) noexcept {
  Clipboard& c = clipboard();
  std::lock_guard lock(c.mu);
  if (auto it = c.offers.find(offer); it != c.offers.end()) it->second.insert(type);
}
struct OfferListener {
  void (*offer)(void*, wl_proxy*, const char*);
};
const OfferListener offerListener = {offerType};

// libwayland takes a listener as a table of functions in the order of the interface's events.
template <class Listener>
void listen(wl_proxy* proxy, const Listener& listener) {
  wl_proxy_add_listener(proxy, reinterpret_cast<void (**)(void)>(const_cast<Listener*>(&listener)), nullptr);
}

void dataOffer(void*, wl_proxy*, wl_proxy* offer) noexcept {
  Clipboard& c = clipboard();
  {
    std::lock_guard lock(c.mu);
    c.offers[offer];
  }
  listen(offer, offerListener);
}

// A new selection: the offers made before it are of no more use.
void selectionChanged(void*, wl_proxy*, wl_proxy* offer) noexcept {
  Clipboard& c = clipboard();
  std::lock_guard lock(c.mu);
  for (auto it = c.offers.begin(); it != c.offers.end();) {
    if (it->first == offer) {
      ++it;
      continue;
    }
    destroyOffer(it->first);
    it = c.offers.erase(it);
  }
  c.selection = offer;
  ++c.changes;
}

// The compositor no longer serves the device (the seat went away).
void deviceFinished(void*, wl_proxy*) noexcept {
  Clipboard& c = clipboard();
  std::lock_guard lock(c.mu);
  c.active = false;
  c.selection = nullptr;
}
struct DeviceListener {
  void (*dataOffer)(void*, wl_proxy*, wl_proxy*);
  void (*selection)(void*, wl_proxy*, wl_proxy*);
  void (*finished)(void*, wl_proxy*);
};
const DeviceListener deviceListener = {dataOffer, selectionChanged, deviceFinished};

void global(void*, wl_registry* registry, uint32_t name, const char* interface, uint32_t) noexcept {
  Clipboard& c = clipboard();
  if (std::strcmp(interface, managerInterface.name) == 0 && !c.manager) {
    c.manager = static_cast<wl_proxy*>(wl_registry_bind(registry, name, &managerInterface, 1));
  } else if (std::strcmp(interface, wl_seat_interface.name) == 0 && !c.seat) {
    c.seat = static_cast<wl_proxy*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
  }
}
void globalRemoved(void*, wl_registry*, uint32_t) noexcept {}
const wl_registry_listener registryListener = {global, globalRemoved};

// Once: a connection of its own, the globals, the seat's device, and a thread that serves it for
// the life of the process (it ends when the compositor goes).
void connect() {
  Clipboard& c = clipboard();
  c.display = wl_display_connect(nullptr);
  if (!c.display) return;
  wl_registry* registry = wl_display_get_registry(c.display);
  wl_registry_add_listener(registry, &registryListener, nullptr);
  wl_display_roundtrip(c.display);
  if (!c.manager || !c.seat) {
    base::tracef("clipboard: the compositor offers no data-control protocol; copies are heard of only while a window has the focus");
    if (c.manager) wl_proxy_destroy(c.manager);
    if (c.seat) wl_proxy_destroy(c.seat);
    c.manager = c.seat = nullptr;
    wl_registry_destroy(registry);
    wl_display_disconnect(c.display);
    c.display = nullptr;
    return;
  }
  wl_proxy* device = wl_proxy_marshal_flags(c.manager, GetDataDevice, &deviceInterface, 1, 0, nullptr, c.seat);
  listen(device, deviceListener);
  {
    std::lock_guard lock(c.mu);
    c.active = true;
  }
  wl_display_roundtrip(c.display);  // the current selection
  wl_registry_destroy(registry);    // no global that comes later is wanted
  std::thread([display = c.display] {
    while (wl_display_dispatch(display) != -1) {
    }
    Clipboard& gone = clipboard();
    std::lock_guard lock(gone.mu);
    gone.active = false;
    gone.selection = nullptr;
  }).detach();
}

void ensureConnected() {
  static std::once_flag once;
  std::call_once(once, [] {
    GdkDisplay* display = gdk_display_get_default();
    if (display && GDK_IS_WAYLAND_DISPLAY(display)) connect();
  });
}

// Reads a pipe to its end, waiting at most until `deadline`.
std::optional<std::string> readAll(int fd, std::chrono::steady_clock::time_point deadline) {
  std::string out;
  char buf[4096];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n == 0) return out;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    out.append(buf, static_cast<size_t>(n));
  }
}

}  // namespace

bool Active() {
  ensureConnected();
  Clipboard& c = clipboard();
  std::lock_guard lock(c.mu);
  return c.active;
}

uint64_t Changes() {
  ensureConnected();
  Clipboard& c = clipboard();
  std::lock_guard lock(c.mu);
  return c.changes;
}

std::optional<std::string> Text() {
  ensureConnected();
  Clipboard& c = clipboard();
  int fds[2];
  {
    std::lock_guard lock(c.mu);
    if (!c.active) return std::nullopt;
    auto offer = c.offers.find(c.selection);
    if (offer == c.offers.end()) return "";
    const char* type = nullptr;
    for (const char* t : TextTypes) {
      if (offer->second.count(t)) {
        type = t;
        break;
      }
    }
    if (!type) return "";
    if (pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
    wl_proxy_marshal_flags(c.selection, OfferReceive, nullptr, wl_proxy_get_version(c.selection), 0, type, fds[1]);
    wl_display_flush(c.display);
  }
  close(fds[1]);  // the owner holds its own copy: the pipe ends when it has written everything
  std::optional<std::string> text = readAll(fds[0], std::chrono::steady_clock::now() + ReadLimit);
  close(fds[0]);
  return text;
}

}  // namespace win::gtk::data_control
