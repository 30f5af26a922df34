// AES-128-CBC decryption of HLS media segments, and the initialisation vector a segment uses.
//
// Padding is checked here, not by the cipher library: only the last byte of the plaintext is
// examined (1..16 bytes are removed), which is what HLS packagers produce and players accept.
//
// Threads: pure functions, safe from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/error.h"

namespace engine {

using AESBlock = std::array<uint8_t, 16>;

// The IV of a segment: the key's IV attribute when it is hexadecimal text of at most 16 bytes
// (an optional "0x"/"0X" prefix, left-padded with zeros), else the media sequence number as a
// big-endian 128-bit value.
AESBlock ivFor(std::string_view ivText, int64_t seq);

// Decrypts `data` in place with a 16-byte key. Errors: "Bad encrypted chunk" for an empty input or
// one that is not whole blocks, "Bad decrypt" when the last byte is not a padding length of 1..16.
// On success `data` holds the plaintext without its padding.
Error decryptAES128(std::string& data, std::string_view key, const AESBlock& iv);

}  // namespace engine
