// MIME types that name a file type: the extension a download without one gets from its
// Content-Type. The table is constant and built once; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace engine {

// The extension (no dot) for a MIME type; parameters after ";" and letter case are ignored.
// "" for types not in the table.
std::string ExtFromMime(std::string_view mime);

}  // namespace engine
