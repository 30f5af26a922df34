// The ids by which Chromium-family browsers name our extension in the Origin of its requests
// ("chrome-extension://<id>"), so that the extension server can tell our extension from any other
// the user installed.
//
// Chromium derives the id of an extension from its public key, the manifest's "key" (base64 of
// the key in DER form): the first 128 bits of its SHA-256, each hex digit written as a letter from
// 'a' to 'p'. Our manifest carries a key, so every copy loaded from the program's extension
// folder, in any Chromium-family browser, has the same id. A copy loaded unpacked from a manifest
// without a key (before ours had one) is named after its folder instead: the same digest of the
// folder's absolute path.
//
// Firefox names an extension "moz-extension://<uuid>" with a uuid it makes up for each profile and
// never tells anyone, so no id can be known in advance there.
//
// Threads: plain functions.
#pragma once

#include <string>
#include <string_view>

namespace app {

// The id for a manifest key; "" when the key is not base64.
std::string chromiumIDFromKey(std::string_view base64Key);
// The id of an extension loaded unpacked, without a key, from `folder`.
std::string chromiumIDFromPath(const std::string& folder);
// The id fixed by the key in the manifest this program carries; "" when it has none.
std::string ownChromiumID();

}  // namespace app
