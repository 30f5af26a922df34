// Page serving: the files every page loads, in a desktop window from the UI host and in a browser
// from the web interface. Pages and their scripts, styles and fonts are files built into the
// program (embedded/renderer/, embedded/shared/); each of the four pages gets its page script (the
// bridge, embedded/bridge/bridge.js) as the first thing in its <head>, served at
// "/__bridge/<kind>.js" with the shell settings filled in. In a browser the page script begins
// with the WebSocket transport (embedded/bridge/web.js) that stands in for the web view's message
// channel, so the bridge above it is the same.
// Pure functions over the embedded files; any thread.
#pragma once

#include <string>

#include "app/bridge/page_kind.h"

namespace app {

// What carries the pages: a desktop window, whose web view may turn CSS app-region areas into a
// real title bar (`NativeRegions`), or a browser tab (`Web`).
struct PageShell {
  bool NativeRegions = false;
  bool Web = false;
};

struct PageFile {
  bool Found = false;
  std::string Body;
  std::string ContentType;
};

// The page script for a kind of page: the bridge with the text "__SHELL__" replaced by
// {"kind":…,"nativeRegions":…,"resizable":…} ("web": true added and resizable always false in a
// browser, whose tab has no edges to drag), after the transport in a browser.
std::string bridgeFor(PageKind kind, const PageShell& shell);

// The file for a request path, with its content type; not found for anything outside "/renderer/"
// and "/shared/" (after resolving "." and ".."), for folders, and for bridge paths of unknown
// kinds.
PageFile servePage(const std::string& path, const PageShell& shell);

// The content type for a file name, by its extension.
std::string contentTypeFor(const std::string& name);

}  // namespace app
