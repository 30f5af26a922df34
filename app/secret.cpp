/*
 * Encrypts and decrypts short texts with AES-256-GCM under a key file that is read afresh on each
 * call. ProtectSecret gets the key through keyFor, which may create it, then packs nonce, cipher
 * text and tag into one buffer and encodes that as base64 behind the prefix. UnprotectSecret takes
 * the same layout apart and never creates a key, since a new one could not open an old text.
 * Failures come back as error results, and no state is kept between calls beyond the key file.
 */
#include "app/secret.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "base/error.h"

namespace app {

namespace {

constexpr size_t KeySize = 32;
constexpr size_t NonceSize = 12;
constexpr size_t TagSize = 16;
using Key = std::array<unsigned char, KeySize>;

// Accepts a file of exactly KeySize bytes; a shorter or longer one is reported as damaged, not
// padded or cut.
base::Result<Key> readKey(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return base::ErrorFromErrno("open " + path, errno);
  Key key{};
  size_t got = 0;
  unsigned char extra;
  // A read may return fewer bytes than asked or be interrupted by a signal, so it repeats until
  // the key is full, the file ends or an error occurs.
  while (got < KeySize) {
    ssize_t n = read(fd, key.data() + got, KeySize - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  // Getting even one byte more shows that the file is longer than a key.
  bool longer = read(fd, &extra, 1) > 0;
  close(fd);
  if (got != KeySize || longer) return base::NewError("secret key " + path + " is damaged");
  return key;
}

// Creates the key file with fresh random bytes; when another thread or process created it first,
// its key is used.
base::Result<Key> createKey(const std::string& path) {
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::path(path).parent_path();
  if (!dir.empty()) {
    std::filesystem::create_directories(dir, ec);
    if (ec) return base::ErrorFromErrno("create " + dir.string(), ec.value());
  }
  Key key{};
  if (RAND_bytes(key.data(), KeySize) != 1) return base::NewError("no random bytes for the secret key");
  std::string tmp = path + ".new" + std::to_string(getpid());
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return base::ErrorFromErrno("create " + tmp, errno);
  bool ok = write(fd, key.data(), KeySize) == static_cast<ssize_t>(KeySize) && fsync(fd) == 0;
  close(fd);
  if (!ok) {
    unlink(tmp.c_str());
    return base::NewError("could not write the secret key " + tmp);
  }
  // link() fails when the key already exists, so a key that protects stored secrets is never
  // replaced.
  int linked = link(tmp.c_str(), path.c_str());
  // Saved at once, because unlink may overwrite errno before it is tested.
  int err = errno;
  unlink(tmp.c_str());
  if (linked != 0 && err != EEXIST) return base::ErrorFromErrno("create " + path, err);
  return readKey(path);
}

// Returns the existing key, and creates one only if `create` is set and nothing is at the path. A
// damaged key file stays as it is, and the caller gets the read error.
base::Result<Key> keyFor(const std::string& path, bool create) {
  auto key = readKey(path);
  if (key.Ok() || !create) return key;
  if (access(path.c_str(), F_OK) == 0) return key;  // present but unreadable or damaged
  return createKey(path);
}

std::string base64(const std::vector<unsigned char>& in) {
  // Four characters for every three bytes begun, plus one for the NUL that EVP_EncodeBlock
  // appends: 28 bytes need 4 * 10 + 1 = 41, and the resize then drops the NUL.
  std::string out(4 * ((in.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), in.data(), static_cast<int>(in.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

bool unbase64(std::string_view in, std::vector<unsigned char>* out) {
  if (in.empty() || in.size() % 4 != 0) return false;
  out->assign(3 * in.size() / 4 + 1, 0);
  int n = EVP_DecodeBlock(out->data(), reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
  if (n < 0) return false;
  size_t len = static_cast<size_t>(n);
  // EVP_DecodeBlock counts padding as decoded zero bytes. 40 characters ending in "==" give 30, of
  // which 28 are data; without this the tag would be looked for in the wrong place.
  if (in.ends_with("==")) len -= 2;
  else if (in.ends_with("=")) len -= 1;
  out->resize(len);
  return true;
}

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

}  // namespace

std::string DefaultSecretKeyPath() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is ignored, as the XDG specification asks. Without HOME either, the
  // path is relative to the working directory.
  if (config && *config == '/') return std::string(config) + "/fenwix/secret.key";
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : ".") + "/.config/fenwix/secret.key";
}

bool IsProtected(std::string_view text) { return text.starts_with(SecretPrefix); }

base::Result<std::string> ProtectSecret(const std::string& keyPath, std::string_view plain) {
  auto key = keyFor(keyPath, true);
  if (!key.Ok()) return key.Err;
  // GCM adds no padding, so the cipher text is as long as the plain text: 8 characters make 12 + 8
  // + 16 = 36 bytes.
  std::vector<unsigned char> out(NonceSize + plain.size() + TagSize);
  // Every call needs a new nonce, since GCM loses its protection when one repeats under the same
  // key. The same text therefore gives a different result each time.
  if (RAND_bytes(out.data(), NonceSize) != 1) return base::NewError("no random bytes for a nonce");
  CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  int len = 0;
  bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.Value.data(), out.data()) == 1 &&
            EVP_EncryptUpdate(ctx.get(), out.data() + NonceSize, &len,
                              reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size())) == 1 &&
            EVP_EncryptFinal_ex(ctx.get(), out.data() + NonceSize + len, &len) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, TagSize, out.data() + NonceSize + plain.size()) == 1;
  if (!ok) return base::NewError("could not encrypt a secret");
  return std::string(SecretPrefix) + base64(out);
}

base::Result<std::string> UnprotectSecret(const std::string& keyPath, std::string_view text) {
  if (!IsProtected(text)) return base::NewError("secret is not in the protected form");
  std::vector<unsigned char> raw;
  // The minimum of 28 bytes, an empty secret, also keeps the subtraction for cipherLen from
  // wrapping below zero.
  if (!unbase64(text.substr(SecretPrefix.size()), &raw) || raw.size() < NonceSize + TagSize) {
    return base::NewError("protected secret is damaged");
  }
  auto key = keyFor(keyPath, false);
  if (!key.Ok()) return key.Err;
  size_t cipherLen = raw.size() - NonceSize - TagSize;
  std::string plain(cipherLen, '\0');
  CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  int len = 0;
  auto* plainOut = reinterpret_cast<unsigned char*>(plain.data());
  // The tag has to be set before EVP_DecryptFinal_ex, which checks it. Until that call succeeds
  // the bytes in `plain` are unverified, so they are returned only after it. A wrong key and an
  // altered text fail alike here.
  bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.Value.data(), raw.data()) == 1 &&
            EVP_DecryptUpdate(ctx.get(), plainOut, &len, raw.data() + NonceSize, static_cast<int>(cipherLen)) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, TagSize, raw.data() + NonceSize + cipherLen) == 1 &&
            EVP_DecryptFinal_ex(ctx.get(), plainOut + len, &len) == 1;
  if (!ok) return base::NewError("protected secret does not match the key");
  return plain;
}

}  // namespace app
