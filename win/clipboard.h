// The desktop's clipboard (on X11 the CLIPBOARD selection, under Wayland the seat's selection):
// reading and writing plain text, and a
// counter of the clipboard's owner changes that tells a watcher something new was copied without
// reading the text every time.
//
// Threads: any. The toolkit's clipboard lives on the UI thread, so calls from other threads hand
// their work to it and wait. Reading waits for the program that owns the clipboard to answer,
// which a program that hangs may never do in time: callers that must not hang read on a
// `Background` thread and wait for it with a limit of their own.
#pragma once

#include <cstdint>
#include <string>

namespace win {

// The clipboard's text; "" when it holds none or cannot be read.
std::string ClipboardText();

// Puts `text` on the clipboard; the program then owns the clipboard until something else is
// copied.
void SetClipboardText(const std::string& text);

// A number that changes whenever the clipboard gets a new owner, that is with every copy, this
// program's own included. The first call starts following the clipboard (posted to the UI thread);
// the number does not change before the UI thread has run that.
uint64_t ClipboardSequence();

// Whether copies made in other programs are heard of while this program is in the background: on
// X11 always; under Wayland only where the compositor offers the data-control protocol (wlroots
// desktops such as Sway, KDE Plasma), not on GNOME or weston.
bool ClipboardWatchable();

}  // namespace win
