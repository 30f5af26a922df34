// Download categories: the seven names, the extensions that belong to each and the rule that
// picks a category from a file name and a MIME type. The category drives the target folder.
//
// Threads: the tables are constant; the extension map and the pattern are built once on first use
// and only read afterwards, so every function may be called from any thread.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>

namespace engine {

// The category names, in display order.
inline constexpr std::array<std::string_view, 7> Categories = {
    "video", "music", "compressed", "documents", "programs", "images", "other"};

// The extensions (lower case, no dot) listed under `category`, in table order; empty for "other"
// and for unknown names.
std::span<const std::string_view> ExtensionsOf(std::string_view category);

// The category of an extension (lower case, no dot); "" when no category lists it. An extension
// listed under several categories belongs to the first of them.
std::string_view CategoryOfExt(std::string_view ext);

// The category of a file: by its extension, then split-archive parts (".r01", ".001") are
// "compressed", then by the MIME type; "other" when nothing fits.
std::string CategoryFor(std::string_view name, std::string_view mime);

// True when `c` is one of the seven category names.
bool ValidCategory(std::string_view c);

}  // namespace engine
