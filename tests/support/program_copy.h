// Copies of the desktop program in folders of their own, for tests of copies meeting each other:
// the executable is copied and the version stamped into it rewritten (same length), so that the
// copy is, to every reader, an older or newer release.
#pragma once

#include <string>

namespace testsrv {

// Copies `exe` to `to` (executable) with its stamped version `from` replaced by `version` (both
// "d.d.dd" texts of equal length). False when the stamp was not found.
bool copyWithVersion(const std::string& exe, const std::string& to, const std::string& from,
                     const std::string& version);

}  // namespace testsrv
