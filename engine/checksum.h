// Checksum: the expected digest of a finished file, written "ALGO=HEX" (sha-256, sha-512, sha-1 or
// md5; the hex digits in either case). A download that carries one is checked once its last byte
// is on disk, before it is reported completed.
#pragma once

#include <string>
#include <string_view>

#include "engine/error.h"

namespace engine {

class Checksum {
 public:
  Checksum() = default;  // none: nothing to check
  // "sha-256=9f86…"; also accepts the names without the hyphen ("sha256"). Fails with a message
  // naming what is wrong (unknown algorithm, wrong length, not hex).
  static Result<Checksum> Parse(std::string_view text);

  explicit operator bool() const { return !algorithm_.empty(); }
  const std::string& Algorithm() const { return algorithm_; }
  // "sha-256=…" with lower-case hex; "" for none.
  std::string Text() const;

  // Reads the open file `fd` from its first byte to its end and compares the digest. A mismatch
  // is an error naming the checksum, what was expected and what the file has; a read failure is
  // fatal, naming `path`.
  Error Verify(int fd, const std::string& path) const;

 private:
  std::string algorithm_;  // "sha-256", "sha-512", "sha-1", "md5"
  std::string hex_;        // lower case
};

}  // namespace engine
