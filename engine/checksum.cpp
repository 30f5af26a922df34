/*
 * Parses a checksum written as ALGO=HEX and compares it with the digest of a file. Parse reduces
 * the input to one form, the table's algorithm name and lower-case digits, which lets Verify find
 * the algorithm again by name and compare plain text. An object without an algorithm stands for no
 * checksum: Text gives an empty string and Verify succeeds without reading the file.
 */
#include "engine/checksum.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <memory>
#include <vector>

namespace engine {

namespace {

struct DigestKind {
  std::string_view name;   // as written in "ALGO=HEX"
  std::string_view plain;  // the same without the hyphen
  size_t bytes;            // digest length
  const EVP_MD* (*md)();
};

// `bytes` must equal the digest's real length, since Parse derives the expected digit count from
// it.
constexpr std::array<DigestKind, 4> kAlgorithms{{
    {"sha-256", "sha256", 32, &EVP_sha256},
    {"sha-512", "sha512", 64, &EVP_sha512},
    {"sha-1", "sha1", 20, &EVP_sha1},
    {"md5", "md5", 16, &EVP_md5},
}};

const DigestKind* find(std::string_view name) {
  for (const DigestKind& a : kAlgorithms) {
    if (name == a.name || name == a.plain) return &a;
  }
  return nullptr;
}

// The high half comes first, so byte 0xAF gives "af"; the digits must be lower case to match hex_.
std::string toHex(const unsigned char* data, size_t n) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    out += digits[data[i] >> 4];
    out += digits[data[i] & 0x0f];
  }
  return out;
}

struct CtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

}  // namespace

Result<Checksum> Checksum::Parse(std::string_view text) {
  size_t eq = text.find('=');
  if (eq == std::string_view::npos) return NewError("a checksum is written ALGO=HEX, e.g. sha-256=9f86d0…");
  std::string name;
  // The cast matters: passing a negative char to tolower is undefined behaviour.
  for (char c : text.substr(0, eq)) name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const DigestKind* a = find(name);
  if (!a) return NewError("unknown checksum algorithm \"" + name + "\" (sha-256, sha-512, sha-1 or md5)");
  std::string hex;
  for (char c : text.substr(eq + 1)) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return NewError("the " + std::string(a->name) + " checksum is not hexadecimal");
    hex += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  // For sha-256 that is 32 * 2 = 64 digits. An empty HEX part passes the loop above and is refused
  // here with 0.
  if (hex.size() != a->bytes * 2) {
    return NewError("a " + std::string(a->name) + " checksum has " + std::to_string(a->bytes * 2) + " hex digits, not " +
                    std::to_string(hex.size()));
  }
  Checksum sum;
  sum.algorithm_ = std::string(a->name);
  sum.hex_ = std::move(hex);
  return sum;
}

std::string Checksum::Text() const { return algorithm_.empty() ? std::string() : algorithm_ + "=" + hex_; }

Error Checksum::Verify(int fd, const std::string& path) const {
  const DigestKind* a = find(algorithm_);
  if (!a) return nullptr;
  std::unique_ptr<EVP_MD_CTX, CtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), a->md(), nullptr) != 1) return Fatal(NewError("checksum: out of memory"));
  // The file was written out of order; one sequential pass after its last byte reads it once.
  posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  constexpr size_t kBlock = 1 << 20;
  std::vector<char> buf(kBlock);
  for (off_t offset = 0;;) {
    // pread works at the offset given, so the descriptor's own position neither matters nor
    // changes; after EINTR the same offset is read again.
    ssize_t n = pread(fd, buf.data(), buf.size(), offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fatal(Wrap("read " + path, ErrorFromErrno("", errno)));
    }
    if (n == 0) break;
    EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<size_t>(n));
    offset += n;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &len);
  std::string got = toHex(digest, len);
  // A mismatch is returned without the Fatal wrapper that the set-up and read failures carry, so a
  // caller can tell them apart.
  if (got == hex_) return nullptr;
  return NewError(algorithm_ + " checksum mismatch: expected " + hex_ + ", the file has " + got);
}

}  // namespace engine
