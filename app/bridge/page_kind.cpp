/*
 * Keeps the constant table of page kinds and looks rows up by enum value, by name or by file.
 */
#include "app/bridge/page_kind.h"

#include <array>

namespace app {

namespace {

constexpr std::array<PageKindInfo, 4> kinds = {{
    {PageKind::Main, "main", "index.html", true},
    {PageKind::Add, "add", "add.html", false},
    {PageKind::Batch, "batch", "batch.html", true},
    {PageKind::Popup, "popup", "popup.html", false},
}};

constexpr bool inEnumOrder() {
  for (size_t i = 0; i < kinds.size(); ++i) {
    if (static_cast<size_t>(kinds[i].Kind) != i) return false;
  }
  return true;
}
// Reordering the enum or the table alone stops the build here, where `Info` would otherwise return
// another kind's row.
static_assert(inEnumOrder(), "Info() finds a kind by its place in the table");

}  // namespace

std::span<const PageKindInfo> PageKinds() { return kinds; }

// Indexes without a range check, so `kind` must be one of the enumerators.
const PageKindInfo& Info(PageKind kind) { return kinds[static_cast<size_t>(kind)]; }

std::optional<PageKind> PageKindNamed(std::string_view name) {
  for (const PageKindInfo& k : kinds) {
    if (k.Name == name) return k.Kind;
  }
  return std::nullopt;
}

// Compares the bare file name exactly, case included, without any folder.
std::optional<PageKind> PageKindOfFile(std::string_view file) {
  for (const PageKindInfo& k : kinds) {
    if (k.File == file) return k.Kind;
  }
  return std::nullopt;
}

}  // namespace app
