// The clipboard on GTK: the CLIPBOARD selection through GtkClipboard. GTK answers requests for
// text asynchronously on the UI thread; a reader on another thread posts the request and waits
// for the answer. The owner-change signal (XFixes selection notifications on X11) counts copies.
//
// Under Wayland GTK hears of copies only while a window of the program has the focus: where the
// compositor offers the data-control protocol (data_control.h), other threads read the clipboard
// and count its copies through it instead. The clipboard belongs to a seat there: a compositor
// without one (a headless one) has no clipboard, and GTK's clipboard crashes when used there, so
// nothing is asked of it.
#include "win/clipboard.h"
#include "win/gtk/data_control.h"

#include <gdk/gdkwayland.h>
#include <gtk/gtk.h>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>

#include "win/ui.h"
#include "win/ui_state.h"

namespace win {

namespace {

std::atomic<uint64_t> ownerChanges{0};

GtkClipboard* clipboard() { return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD); }

bool hasClipboard() {
  GdkDisplay* display = gdk_display_get_default();
  return display && (!GDK_IS_WAYLAND_DISPLAY(display) || gdk_display_get_default_seat(display));
}

void ownerChanged(GtkClipboard*, GdkEvent*, gpointer) noexcept { ownerChanges.fetch_add(1); }

void textArrived(GtkClipboard*, const gchar* text, gpointer data) noexcept {
  auto* answer = static_cast<std::promise<std::string>*>(data);
  answer->set_value(text ? text : "");
  delete answer;
}

}  // namespace

std::string ClipboardText() {
  if (detail::onUIThread()) {
    if (!hasClipboard()) return "";
    auto guard = nested();  // waiting spins the loop
    gchar* text = gtk_clipboard_wait_for_text(clipboard());
    std::string out = text ? text : "";
    g_free(text);
    return out;
  }
  if (gtk::data_control::Active()) return gtk::data_control::Text().value_or("");
  auto* answer = new std::promise<std::string>();
  std::future<std::string> text = answer->get_future();
  Post([answer] {
    if (hasClipboard()) {
      gtk_clipboard_request_text(clipboard(), textArrived, answer);
    } else {
      textArrived(nullptr, nullptr, answer);
    }
  });
  return text.get();
}

void SetClipboardText(const std::string& text) {
  Call([&text] {
    if (hasClipboard()) gtk_clipboard_set_text(clipboard(), text.data(), static_cast<gint>(text.size()));
  });
}

bool ClipboardWatchable() { return !GDK_IS_WAYLAND_DISPLAY(gdk_display_get_default()) || gtk::data_control::Active(); }

uint64_t ClipboardSequence() {
  if (gtk::data_control::Active()) return gtk::data_control::Changes();
  static std::once_flag following;
  std::call_once(following, [] {
    Post([] {
      if (hasClipboard()) g_signal_connect(clipboard(), "owner-change", G_CALLBACK(ownerChanged), nullptr);
    });
  });
  return ownerChanges.load();
}

}  // namespace win
