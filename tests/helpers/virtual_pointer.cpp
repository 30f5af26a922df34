// A pointer for a test to drive on a wlroots compositor, which has none of its own on its headless
// backend: a virtual pointer device (the compositor's zwlr_virtual_pointer_v1 protocol) moved and
// pressed by lines on standard input, each answered with "ok" once the compositor has it:
//   move X Y      the pointer to X, Y of the 1280x800 screen
//   press         the primary button down
//   release       the primary button up
// "ready" is written once the device exists. The protocol's two interfaces are written out as
// wayland-scanner would generate them from the protocol's description (version 1).
#include <wayland-client.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>

namespace {

extern const wl_interface managerInterface, pointerInterface;

const wl_interface* managerTypes[] = {&wl_seat_interface, &pointerInterface};
const wl_message managerRequests[] = {
    {"create_virtual_pointer", "?on", managerTypes},
    {"destroy", "", nullptr},
};
const wl_interface* noTypes[] = {nullptr, nullptr, nullptr, nullptr, nullptr};
const wl_message pointerRequests[] = {
    {"motion", "uff", noTypes},         {"motion_absolute", "uuuuu", noTypes}, {"button", "uuu", noTypes},
    {"axis", "uuf", noTypes},           {"frame", "", nullptr},                {"axis_source", "u", noTypes},
    {"axis_stop", "uu", noTypes},       {"axis_discrete", "uufi", noTypes},    {"destroy", "", nullptr},
};
const wl_interface managerInterface = {"zwlr_virtual_pointer_manager_v1", 1, 2, managerRequests, 0, nullptr};
const wl_interface pointerInterface = {"zwlr_virtual_pointer_v1", 1, 9, pointerRequests, 0, nullptr};

constexpr uint32_t CreateVirtualPointer = 0, MotionAbsolute = 1, Button = 2, Frame = 4;
constexpr uint32_t ButtonLeft = 0x110;  // BTN_LEFT
constexpr uint32_t ScreenW = 1280, ScreenH = 800;

wl_proxy* manager = nullptr;
wl_proxy* seat = nullptr;

void global(void*, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
  if (std::strcmp(interface, managerInterface.name) == 0) {
    manager = static_cast<wl_proxy*>(wl_registry_bind(registry, name, &managerInterface, 1));
  } else if (std::strcmp(interface, wl_seat_interface.name) == 0 && !seat) {
    seat = static_cast<wl_proxy*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
  }
}
void globalRemoved(void*, wl_registry*, uint32_t) {}
const wl_registry_listener registryListener = {global, globalRemoved};

uint32_t now() {
  using namespace std::chrono;
  return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace

int main() {
  wl_display* display = wl_display_connect(nullptr);
  if (!display) {
    std::cerr << "virtual_pointer: no Wayland display\n";
    return 1;
  }
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &registryListener, nullptr);
  wl_display_roundtrip(display);
  if (!manager || !seat) {
    std::cerr << "virtual_pointer: the compositor offers no virtual pointer\n";
    return 1;
  }
  wl_proxy* pointer =
      wl_proxy_marshal_flags(manager, CreateVirtualPointer, &pointerInterface, 1, 0, seat, nullptr);
  wl_display_roundtrip(display);
  std::cout << "ready" << std::endl;
  for (std::string line; std::getline(std::cin, line);) {
    std::istringstream words(line);
    std::string what;
    words >> what;
    if (what == "move") {
      uint32_t x = 0, y = 0;
      words >> x >> y;
      wl_proxy_marshal_flags(pointer, MotionAbsolute, nullptr, 1, 0, now(), x, y, ScreenW, ScreenH);
    } else if (what == "press" || what == "release") {
      wl_proxy_marshal_flags(pointer, Button, nullptr, 1, 0, now(), ButtonLeft, what == "press" ? 1u : 0u);
    } else {
      std::cout << "unknown" << std::endl;
      continue;
    }
    wl_proxy_marshal_flags(pointer, Frame, nullptr, 1, 0);
    if (wl_display_roundtrip(display) < 0) return 1;
    std::cout << "ok" << std::endl;
  }
  wl_display_disconnect(display);
  return 0;
}
