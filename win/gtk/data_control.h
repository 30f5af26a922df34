// The clipboard of a Wayland session through the data-control protocol (zwlr_data_control_v1),
// which wlroots compositors and KDE offer to clipboard managers: every copy made in any program
// is heard of, and its text read, while this program is in the background. GTK's own clipboard
// hears of copies under Wayland only while one of the program's windows has the keyboard focus.
//
// A connection of its own to the compositor, served by a thread of its own, so it never waits for
// the UI thread (which may be the owner asked for the text). Elsewhere (X11, a compositor without
// the protocol) it stays inactive and GTK's clipboard serves alone.
//
// Threads: any. The lock guards the offers; it is never held while the text is read from the pipe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace win::gtk::data_control {

// Connects the first time under Wayland; whether the compositor offers the protocol and a seat.
bool Active();
// The number of selections the compositor announced (one for each copy, this program's own too).
uint64_t Changes();
// The text of the clipboard ("" when it holds none); nothing when inactive or when the owner
// did not answer within a second.
std::optional<std::string> Text();

}  // namespace win::gtk::data_control
