// Reading the clipboard for the application: the text with a time limit, so that a program that
// copied something and hangs cannot stall the caller.
#pragma once

#include <optional>
#include <string>

namespace app {

// The clipboard's text ("" when it holds none), read on the shell's background worker; nothing,
// and a line in the error log, when the clipboard's owner did not answer within 1.5 s.
std::optional<std::string> clipboardText();

}  // namespace app
