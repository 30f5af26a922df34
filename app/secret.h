// Protection of secrets kept in the settings file (the proxy password).
//
// A secret is encrypted with AES-256-GCM under a random per-user key kept in a file of its own
// (mode 0600, created on first use) in the user's configuration folder, and stored as text:
// "fenwix-secret:v1:" followed by the base64 of nonce (12 bytes), cipher text and tag (16 bytes).
// A text without that prefix is not protected (a value written by an older version).
//
// Errors never carry the secret or the key. Threads: every function may be called from any
// thread; creating the key file is safe against a concurrent creator (O_EXCL, then re-read).
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"


namespace app {

inline constexpr std::string_view SecretPrefix = "fenwix-secret:v1:";

// $XDG_CONFIG_HOME/fenwix/secret.key, else ~/.config/fenwix/secret.key.
std::string DefaultSecretKeyPath();

// True when `text` carries the protected form's prefix.
bool IsProtected(std::string_view text);

// Encrypts `plain` with the key at `keyPath`, creating the key when the file does not exist.
base::Result<std::string> ProtectSecret(const std::string& keyPath, std::string_view plain);

// Decrypts a protected text. Fails when the text is not protected, is damaged or was made with
// another key.
base::Result<std::string> UnprotectSecret(const std::string& keyPath, std::string_view text);

}  // namespace app
