// The program's version, the same for the desktop program, fenwixd and their package.
#pragma once

namespace app {

inline constexpr const char* AppVersion = "2.0.40";

}  // namespace app
