// The program icon: the PNG set given by the application, and the windows' default icon list.
#include "win/icon.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <mutex>

namespace win {

namespace {

// Keeps the application's PNGs ordered by width, gives GTK the decoded set as default window
// icons, and answers lookups by size from the same order. `SetAppIcon` filters, sorts and decodes
// before it takes the lock, so readers wait only for the swap. The stored views own no bytes, so
// the PNG data must outlive them.
std::mutex mu;  // leaf lock: guards the two fields below
std::vector<std::string_view> images;  // sorted by width
std::string iconFile;

GdkPixbuf* pixbufOf(std::string_view png) {
  GInputStream* in = g_memory_input_stream_new_from_data(png.data(), static_cast<gssize>(png.size()), nullptr);
  GdkPixbuf* p = gdk_pixbuf_new_from_stream(in, nullptr, nullptr);
  g_object_unref(in);
  return p;
}

}  // namespace

int pngWidth(std::string_view png) {
  static constexpr unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (png.size() < 24 || !std::equal(signature, signature + 8, png.begin(),
                                     [](unsigned char a, char b) { return a == static_cast<unsigned char>(b); }))
    return 0;
  // The width is big-endian at offset 16: bytes 0, 0, 1, 0 give 256.
  auto byte = [&png](size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(png[i])); };
  return static_cast<int>(byte(16) << 24 | byte(17) << 16 | byte(18) << 8 | byte(19));
}

void SetAppIcon(std::vector<std::string_view> pngs, std::string file) {
  std::erase_if(pngs, [](std::string_view p) { return pngWidth(p) == 0; });
  std::sort(pngs.begin(), pngs.end(), [](std::string_view a, std::string_view b) { return pngWidth(a) < pngWidth(b); });
  GList* list = nullptr;
  for (std::string_view png : pngs) {
    if (GdkPixbuf* p = pixbufOf(png)) list = g_list_append(list, p);
  }
  if (list) gtk_window_set_default_icon_list(list);
  // GTK took its own references, so this releases ours; a null list is fine.
  g_list_free_full(list, g_object_unref);
  std::lock_guard lock(mu);
  images = std::move(pngs);
  iconFile = std::move(file);
}

std::string_view AppIcon(int size) {
  if (size <= 0) size = 16;
  std::lock_guard lock(mu);
  // With widths 16, 32 and 48, a request for 20 gets 32, and one for 64 falls through to 48.
  for (std::string_view png : images) {
    if (pngWidth(png) >= size) return png;
  }
  return images.empty() ? std::string_view() : images.back();
}

std::string AppIconFile() {
  std::lock_guard lock(mu);
  return iconFile;
}

}  // namespace win
