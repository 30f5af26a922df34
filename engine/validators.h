// Validators: what a server says about the version of a file — a strong ETag and the
// Last-Modified date — kept with a download so that a resumed run never mixes two versions.
//
// Ranged requests send `If-Range` with the ETag, else the date. A server then answers 206 with
// the range only while the file is the same version, and 200 with the whole file otherwise.
#pragma once

#include <string>

#include "base/text.h"
#include "engine/headers.h"

namespace engine {

struct Validators {
  std::string ETag;          // strong only: a weak tag ("W/…") cannot validate a range
  std::string LastModified;  // as the server wrote it

  bool Empty() const { return ETag.empty() && LastModified.empty(); }
  // The value for If-Range: the ETag when there is one, else the date; "" when there is neither.
  const std::string& IfRange() const { return ETag.empty() ? LastModified : ETag; }
  // True when both describe a version and disagree: the ETags when both have one, else the dates
  // when both have one. Unknown is not a difference.
  bool Differs(const Validators& other) const {
    if (!ETag.empty() && !other.ETag.empty()) return ETag != other.ETag;
    if (!LastModified.empty() && !other.LastModified.empty()) return LastModified != other.LastModified;
    return false;
  }
};

// The validators of a response.
inline Validators ValidatorsOf(const Headers& h) {
  Validators v;
  std::string tag = std::string(base::TrimSpace(h.Get("ETag")));
  if (!tag.empty() && !tag.starts_with("W/") && !tag.starts_with("w/")) v.ETag = tag;
  v.LastModified = std::string(base::TrimSpace(h.Get("Last-Modified")));
  return v;
}

}  // namespace engine
