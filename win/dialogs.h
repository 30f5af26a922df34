// Message boxes: a modal question or notice without an owner window.
//
// Threads: UI thread; the box runs a nested loop (posted work runs meanwhile, top-level work
// waits, see ui.h).
#pragma once

#include <string>

namespace win {

// A warning with Yes and No when `yesNo`, otherwise a notice with OK; the text laid out right to
// left when `rightToLeft`. True for OK or Yes.
bool MessageBox(const std::string& title, const std::string& text, bool yesNo, bool rightToLeft);

}  // namespace win
