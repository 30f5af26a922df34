/*
 * Derives a short hex name from a record id and finds ids by that name or by its beginning. GIDFor
 * depends on the id alone, so Add and Erase both recompute the key instead of storing it, and Find
 * relies on the map's sorted order.
 */
#include "app/rpc/gid.h"

#include <openssl/sha.h>

#include <algorithm>
#include <cctype>

#include "base/text.h"

namespace app::rpc {

namespace {

constexpr size_t gidLength = 16;

bool isHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// The hex digits of a UUID, when `id` is one: 8-4-4-4-12 hex digits.
std::optional<std::string> uuidDigits(std::string_view id) {
  if (id.size() != 36) return std::nullopt;
  std::string digits;
  for (size_t i = 0; i < id.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? id[i] != '-' : !isHex(id[i])) return std::nullopt;
    if (!dash) digits.push_back(id[i]);
  }
  // Lower case here matches Find, which lowers its text before searching.
  return base::ToLower(digits);
}

}  // namespace

std::string GIDFor(std::string_view id) {
  if (auto digits = uuidDigits(id)) return digits->substr(0, gidLength);
  unsigned char hash[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(id.data()), id.size(), hash);
  static const char* hex = "0123456789abcdef";
  std::string out;
  // Eight hash bytes make the 16 digits.
  for (size_t i = 0; i < gidLength / 2; ++i) {
    out.push_back(hex[hash[i] >> 4]);
    out.push_back(hex[hash[i] & 15]);
  }
  return out;
}

bool IsGIDText(std::string_view text) {
  return !text.empty() && text.size() <= gidLength && std::all_of(text.begin(), text.end(), isHex);
}

std::string GIDIndex::Add(const std::string& id) {
  std::string gid = GIDFor(id);
  auto [it, added] = ids_.emplace(gid, id);
  // Adding the same id again answers its GID once more; only a different id gets "".
  return added || it->second == id ? gid : std::string();
}

void GIDIndex::Erase(const std::string& id) {
  auto it = ids_.find(GIDFor(id));
  // An id that Add refused shares its GID with the filed one, and erasing it must not drop that
  // other entry.
  if (it != ids_.end() && it->second == id) ids_.erase(it);
}

std::optional<std::string> GIDIndex::Find(std::string_view text) const {
  if (!IsGIDText(text)) return std::nullopt;
  const std::string prefix = base::ToLower(text);
  auto it = ids_.lower_bound(prefix);
  if (it == ids_.end() || !it->first.starts_with(prefix)) return std::nullopt;
  auto next = std::next(it);
  // GIDs sharing a prefix are neighbours in the map, so looking at the next one is enough to spot
  // an ambiguous prefix.
  if (prefix.size() < gidLength && next != ids_.end() && next->first.starts_with(prefix)) return std::nullopt;
  return it->second;
}

}  // namespace app::rpc
