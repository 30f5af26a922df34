// The "downloaded from the Internet" mark on finished files. On Linux this is the freedesktop
// extended attributes user.xdg.origin.url and user.xdg.referrer.url, holding only the site
// (scheme and host, see siteOf) of the link and of the referring page, never paths or queries.
//
// The mark is advisory: a file system without extended attributes, or any other failure, leaves
// the file unmarked and is not reported. Safe from any thread.
#pragma once

#include <string_view>

namespace engine {

// Marks the file at `path` as downloaded from `url`, referred by `referrer` (either may be "").
void markFromInternet(std::string_view path, std::string_view url, std::string_view referrer);

}  // namespace engine
