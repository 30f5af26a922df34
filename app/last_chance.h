// The last chance: an exception that nobody caught ends the program with exit code 1 after
// "fatal: <what>\n<stack>" has been written to the error log. The UI loop's callbacks and the
// program's entry do not let exceptions pass (they are noexcept), so the handler runs before the
// stack unwinds and the stack it logs is the one that threw.
#pragma once

namespace app {

void InstallLastChance();

}  // namespace app
