/*
 * Turns an IV attribute or a sequence number into the IV that starts decryptAES128's CBC chain,
 * which one OpenSSL context carries through the whole segment. A failure partway leaves the buffer
 * overwritten, so its content counts only when the result is null.
 */
#include "engine/aes128.h"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>

namespace engine {

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

struct CipherDeleter {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

}  // namespace

AESBlock ivFor(std::string_view ivText, int64_t seq) {
  AESBlock iv{};
  std::string_view hex = ivText;
  if (hex.starts_with("0x")) hex.remove_prefix(2);
  if (hex.starts_with("0X")) hex.remove_prefix(2);
  if (!ivText.empty() && hex.size() <= 32) {
    // "0x1F" becomes thirty zeros and 1F, so iv[15] is 0x1f and the other bytes are 0.
    std::string padded = std::string(32 - hex.size(), '0') + std::string(hex);
    bool ok = true;
    for (size_t i = 0; i < iv.size() && ok; ++i) {
      int hi = hexValue(padded[2 * i]), lo = hexValue(padded[2 * i + 1]);
      ok = hi >= 0 && lo >= 0;
      iv[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    if (ok) return iv;
    // Digits before the bad one have already filled bytes; they are cleared because the loop below
    // writes only bytes 8 to 15.
    iv = {};
  }
  auto n = static_cast<uint64_t>(seq);
  // Sequence number 258 gives iv[14] = 1 and iv[15] = 2.
  for (int i = 15; i >= 8; --i, n >>= 8) iv[static_cast<size_t>(i)] = static_cast<uint8_t>(n & 0xFF);
  return iv;
}

Error decryptAES128(std::string& data, std::string_view key, const AESBlock& iv) {
  if (data.empty() || data.size() % 16 != 0) return NewError("Bad encrypted chunk");
  if (key.size() != 16) return NewError("Invalid AES key");
  std::unique_ptr<EVP_CIPHER_CTX, CipherDeleter> ctx(EVP_CIPHER_CTX_new());
  // Padding is off because OpenSSL would otherwise hold back the last block, and the loop needs as
  // many bytes out as in.
  if (!ctx ||
      EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                         iv.data()) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1) {
    return NewError("Bad decrypt");
  }
  // In place (allowed for whole blocks), so a segment is held once; in steps that fit an int.
  constexpr size_t kStep = size_t{1} << 30;
  auto* buf = reinterpret_cast<unsigned char*>(data.data());
  for (size_t pos = 0; pos < data.size(); pos += kStep) {
    const size_t n = std::min(kStep, data.size() - pos);
    int outLen = 0;
    if (EVP_DecryptUpdate(ctx.get(), buf + pos, &outLen, buf + pos, static_cast<int>(n)) != 1 ||
        static_cast<size_t>(outLen) != n) {
      return NewError("Bad decrypt");
    }
  }
  // A last byte of 16 removes a whole block, so a one-block segment can become empty.
  auto pad = static_cast<unsigned char>(data.back());
  if (pad < 1 || pad > 16 || pad > data.size()) return NewError("Bad decrypt");
  data.resize(data.size() - pad);
  return nullptr;
}

}  // namespace engine
