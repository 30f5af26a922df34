// The kinds of page the program shows, in one table: each kind's name (as pages and the debug
// server spell it), its page file, whether its window can be resized from its edges, and whether
// it is the main window. Page serving, the bridge and the windows all read it, so a new kind of
// page is one row here.
//
// Threads: pure functions over a constant table; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace app {

enum class PageKind : uint8_t { Main, Add, Batch, Popup };

struct PageKindInfo {
  PageKind Kind;
  std::string_view Name;  // "main", "add", "batch", "popup"
  std::string_view File;  // under /renderer/
  bool Resizable;         // from the window's edges (never in a browser tab)
};

std::span<const PageKindInfo> PageKinds();
const PageKindInfo& Info(PageKind kind);

// The kind named so; none for another name.
std::optional<PageKind> PageKindNamed(std::string_view name);
// The kind whose page file this is ("index.html" for the main window); none for another file.
std::optional<PageKind> PageKindOfFile(std::string_view file);

}  // namespace app
