#include "app/server/extension_id.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <filesystem>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/embedded.h"

namespace app {

namespace {

// The first 128 bits of the SHA-256 of `bytes`, hex digits as 'a' to 'p'.
std::string idOfBytes(std::string_view bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  std::string id;
  for (int i = 0; i < 16; ++i) {
    id += static_cast<char>('a' + (digest[i] >> 4));
    id += static_cast<char>('a' + (digest[i] & 15));
  }
  return id;
}

}  // namespace

std::string chromiumIDFromKey(std::string_view base64Key) {
  if (base64Key.empty() || base64Key.size() % 4 != 0) return "";
  std::vector<unsigned char> der(base64Key.size() / 4 * 3);
  const int n = EVP_DecodeBlock(der.data(), reinterpret_cast<const unsigned char*>(base64Key.data()),
                                static_cast<int>(base64Key.size()));
  if (n < 0) return "";
  // EVP_DecodeBlock counts the padding as bytes.
  size_t size = static_cast<size_t>(n);
  for (size_t i = base64Key.size(); i > 0 && base64Key[i - 1] == '=' && size > 0; --i) --size;
  return idOfBytes(std::string_view(reinterpret_cast<const char*>(der.data()), size));
}

std::string chromiumIDFromPath(const std::string& folder) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::weakly_canonical(folder, ec);
  if (ec) absolute = std::filesystem::absolute(folder, ec);
  return idOfBytes(absolute.string());
}

std::string ownChromiumID() {
  auto manifest = EmbeddedFile("extension/manifest.json");
  if (!manifest) return "";
  nlohmann::json j = nlohmann::json::parse(*manifest, nullptr, false);
  if (!j.is_object() || !j.contains("key") || !j["key"].is_string()) return "";
  return chromiumIDFromKey(j["key"].get<std::string>());
}

}  // namespace app
