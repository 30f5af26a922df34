// File names of downloads: the name a server gives a file (Content-Disposition or the link),
// the clean-up that makes any name a legal, portable file name, and the choice of a free name in
// a folder that avoids existing files, unfinished downloads and the targets other downloads have
// claimed (reserved path keys).
//
// Safety: a name returned by Sanitize, FromContentDisposition, FromURL, DecideFilename or
// UniqueName (given a sanitised name) is one path element, whatever the server sent: valid UTF-8,
// no "/", "\", NUL or other control character, never "." or "..", no drive colon, no device name,
// at most 200 code points and 220 bytes (so that a number suffix and ".fenwix" still fit the
// 255-byte limit of common file systems). Names keep the Windows rules so they stay portable to
// NTFS and exFAT.
//
// Threads: every function may be called from any thread. Compiled patterns are built once on
// first use and only read afterwards. UniqueName and TargetName make single file-status calls and
// may run while the caller holds the manager's lock.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "engine/record.h"
#include "engine/url.h"

namespace engine {

// Extension without dot, lower case: 1 to 12 ASCII letters or digits after the last "."; "" otherwise.
std::string ExtOf(std::string_view name);

// Extension with its dot, as written, taken from the last path element (after the last "/" or "\");
// "" when that element has no dot or only a leading one.
std::string ExtName(std::string_view path);

// A legal file name for `name`, never empty (see the safety rules above).
std::string Sanitize(std::string_view name);

// Each byte as the character of the same code point (ISO-8859-1), encoded as UTF-8.
std::string latin1(std::string_view bytes);

// `s` when it is valid UTF-8, else latin1(s).
std::string headerText(std::string_view s);

// `s` percent-decoded as a path segment ("+" stays "+"); `s` unchanged when an escape is malformed
// or the result is not valid UTF-8.
std::string safeDecode(std::string_view s);

// The file name a Content-Disposition value carries (extended "filename*=" first, then quoted,
// then plain "filename="), sanitised; "" when the value names no file.
std::string FromContentDisposition(std::string_view value);

// The file name a URL suggests: the last non-empty path element, or a file-like query value when
// that element has no extension, or else the host name; sanitised. "" when the URL does not parse
// or has no host.
std::string FromURL(std::string_view url);
std::string FromURL(const URL& url);

// The name for a download from its Content-Disposition value, the URL as added, the URL after
// redirects and the MIME type (any of them may be ""). A missing extension is taken from the MIME
// type, except for text/html.
std::string DecideFilename(std::string_view contentDisposition, std::string_view url,
                           std::string_view finalURL, std::string_view mime);
std::string DecideFilename(std::string_view contentDisposition, const URL& url, const URL& finalURL,
                           std::string_view mime);

// For an http or https URL with a host: scheme, "://", host (with port when given) and "/"; else "".
// Never carries user info, path or query.
std::string siteOf(std::string_view url);

// Reservation key of a target: folder and name joined and lexically cleaned, in lower case, so two
// paths that differ only in letter case share a key (they are one file on Windows).
std::string PathKey(std::string_view dir, std::string_view name);

// A set of path keys claimed by unfinished downloads.
using PathKeys = std::unordered_set<std::string>;

// Adds the claim of one download to `keys`: every download that is not "completed" and has both a
// folder and a name claims PathKey(dir, name). Returns whether it claimed one. The manager calls it
// for each record (leaving out the one it is asked to) to build its reserved set.
bool Reserve(PathKeys& keys, DownloadStatus status, std::string_view dir, std::string_view name);

// The keys whose reservation blocks `name` in `dir`: its own path key, and the keys of the targets
// it would share a file with as one's ".fenwix" temporary file and the other's target ("a.zip" and
// "a.zip.fenwix" block each other).
std::vector<std::string> BlockingKeys(std::string_view dir, std::string_view name);

// A name in `dir` that is free: no file or folder of that name exists, no unfinished download's
// "name.fenwix" file exists, and none of its BlockingKeys is reserved.
// Returns `name` itself, or "stem (n)ext" for the first free n from 1 to 9999 (a trailing
// " (digits)" on the stem is replaced, not stacked), or, when all are taken, the same pattern with
// n = the current Unix time in milliseconds, unchecked.
std::string UniqueName(std::string_view dir, std::string_view name, const PathKeys& reserved = {});

// What a download does about an existing file of its name: pick a new name, or replace the file
// at completion. Settings carry it as "rename" or "overwrite".
enum class OnDuplicate : uint8_t { Rename, Overwrite };
std::string_view OnDuplicateText(OnDuplicate action);
// "overwrite" names Overwrite; any other text means Rename.
OnDuplicate OnDuplicateFromText(std::string_view text);

// The name a new or renamed download takes in `dir`: with Overwrite, `name` itself unless one of
// its BlockingKeys is reserved (an existing finished file will be replaced at completion);
// otherwise UniqueName.
std::string TargetName(std::string_view dir, std::string_view name, const PathKeys& reserved, OnDuplicate action);

}  // namespace engine
