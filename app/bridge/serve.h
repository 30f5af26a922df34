// Page serving: the files every web view loads from the UI host. Pages and their scripts, styles
// and fonts are files built into the program (embedded/renderer/, embedded/shared/); each of the
// four pages gets its page script (the bridge, embedded/bridge/bridge.js) as the first thing in
// its <head>, served at "/__bridge/<kind>.js" with the window's shell settings filled in.
// Pure functions over the embedded files; any thread.
#pragma once

#include <string>

#include "win/webview.h"

namespace app {

// The page script for a window kind ("main", "add", "batch", "popup"): the bridge with the text
// "__SHELL__" replaced by {"kind":…,"nativeRegions":…,"resizable":…}.
std::string bridgeFor(const std::string& kind, bool resizable);

// The file for a request path on the UI host, with its content type; not found for anything
// outside "/renderer/" and "/shared/" (after resolving "." and ".."), for folders, and for bridge
// paths of unknown kinds.
win::Resource serveUI(const std::string& path);

// The content type for a file name, by its extension.
std::string contentTypeFor(const std::string& name);

// The window kind of a page file: "main" for index.html, "add", "batch", "popup"; "" for others.
std::string pageKind(const std::string& page);

}  // namespace app
