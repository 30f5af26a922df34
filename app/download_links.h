// Telling links in copied or pasted text apart: one link to a file the user would download (the
// clipboard monitor opens the add dialog for it), a list of links of which at least one is such a
// file (it opens the batch dialog), and everything else (ignored). Also reads a text file of links.
//
// A download link is an http or https link whose path ends in ".m3u8" or in one of the file
// types the user captures (`captureExts`, lower case without the dot).
//
// Threads: pure functions except `readTextFile`, which reads the file; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/payloads.h"

namespace app {

// The most of a text file that is read for links.
inline constexpr size_t MaxLinkFileBytes = 16 << 20;

// One link, trimmed of surrounding white space: at most 4096 bytes with no space, tab, CR or LF
// inside, a valid web link, its path ending in ".m3u8" (any letter case) or with an extension in
// `captureExts`.
bool isDownloadLink(std::string_view text, const std::vector<std::string>& captureExts);

// At least two fields separated by white space, every one a valid web link, at least one a
// download link.
bool isLinkList(std::string_view text, const std::vector<std::string>& captureExts);

// A link as two requests for the same download compare: trimmed, without its fragment, its
// scheme and host in lower case; "" for a text that is not a web link.
std::string sameLinkKey(std::string_view url);

// The batch request for the links in `text` (the first `MaxBatchItems`, marked as taken from a
// list); none when the text holds no link.
std::optional<BatchPayload> linksPayload(const std::string& text);

// The text of the file's first 16 MiB as UTF-8 (byte-order marks and UTF-16 understood); "" and a
// line in the error log when the file cannot be read.
std::string readTextFile(const std::string& path);

}  // namespace app
