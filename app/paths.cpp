/*
 * Decides where the program keeps its data and browser extension, and derives a name for the
 * instance from the data folder. `initPaths` feeds the executable's path and the real environment
 * into `resolvePaths` and stores the result that `paths` hands out, so it must run first and
 * before other threads read it. The environment is passed in as a function, so the same choices
 * can be worked out from other values.
 */
#include "app/paths.h"

#include <locale.h>
#include <openssl/sha.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cwctype>
#include <filesystem>
#include <fstream>

#include "engine/utf8.h"

namespace app {

namespace fs = std::filesystem;

namespace {

Paths processPaths;

std::string join(const std::string& dir, const std::string& name) { return (fs::path(dir) / name).string(); }

std::string userFolder(const EnvLookup& env, const char* variable, const char* underHome) {
  std::string v = env(variable);
  // Only an absolute path is accepted; a relative one is ignored as if the variable were unset.
  if (!v.empty() && v.front() == '/') return v;
  std::string home = env("HOME");
  return join(home.empty() ? "/tmp" : home, underHome);
}

// Lower case after Unicode's simple case mapping (the C.UTF-8 locale); bytes that are not UTF-8
// stay as they are.
std::string lowerCase(const std::string& s) {
  static locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  std::string out;
  for (size_t i = 0; i < s.size();) {
    size_t n = engine::utf8SequenceLength(s, i);
    // A length of 0 marks a byte that starts no valid sequence; it is copied alone and decoding
    // resumes at the next byte.
    if (n == 0) {
      out += s[i++];
      continue;
    }
    char32_t cp = engine::utf8DecodeAt(s, i, n);
    if (utf8) {
      cp = static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), utf8));
    } else if (cp >= 'A' && cp <= 'Z') {
      cp = cp - 'A' + 'a';
    }
    engine::appendUTF8(out, cp);
    i += n;
  }
  return out;
}

}  // namespace

std::string processEnv(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::string configHome(const EnvLookup& env) { return userFolder(env, "XDG_CONFIG_HOME", ".config"); }
std::string dataHome(const EnvLookup& env) { return userFolder(env, "XDG_DATA_HOME", ".local/share"); }

// Tries a real write, since permission bits alone would not reveal a read-only file system. As a
// side effect the folder is created if missing.
bool isWritableDir(const std::string& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec && !fs::is_directory(dir)) return false;
  // The process id keeps two programs that start together from removing each other's probe.
  std::string probe = join(dir, ".write-test-" + std::to_string(getpid()));
  bool wrote = false;
  {
    std::ofstream out(probe, std::ios::binary | std::ios::trunc);
    wrote = out && (out << "ok") && out.flush();
  }
  std::remove(probe.c_str());
  return wrote;
}

std::string extensionHome(const std::string& home, bool homeFromEnv, const EnvLookup& env) {
  if (homeFromEnv) return join(home, "Browser Extension");
  std::string local = join(join(dataHome(env), "Fenwix"), "Browser Extension");
  if (isWritableDir(local)) return local;
  return join(home, "Fenwix Browser Extension");
}

// Later steps override earlier ones. A program at /opt/x/fenwix without marker or variables gets
// the home /opt/x and the data folder "/opt/x/Fenwix Data"; `FENWIX_DATA` replaces that.
Paths resolvePaths(const std::string& programPath, const EnvLookup& env) {
  Paths p;
  p.Program = programPath;
  p.Home = fs::path(programPath).parent_path().string();
  if (std::string h = env("FENWIX_HOME"); !h.empty()) {
    p.Home = h;
    p.HomeFromEnv = true;
  }
  // An installed program (the package puts a marker beside it) keeps no data in its own folder.
  std::error_code ec;
  bool installed = !p.HomeFromEnv && fs::exists(fs::path(programPath).parent_path() / InstalledMarker, ec);
  p.Data = installed ? join(configHome(env), "Fenwix") : join(p.Home, "Fenwix Data");
  if (std::string d = env("FENWIX_DATA"); !d.empty()) p.Data = d;
  // This also applies to a folder named by `FENWIX_DATA`: if it cannot be written, the one under
  // the configuration home is used instead.
  if (!isWritableDir(p.Data)) {
    p.Data = join(configHome(env), "Fenwix");
    std::error_code ignored;
    fs::create_directories(p.Data, ignored);
  }
  p.ExtensionHome = extensionHome(p.Home, p.HomeFromEnv, env);
  return p;
}

void initPaths() {
  std::error_code ec;
  fs::path exe = fs::canonical("/proc/self/exe", ec);
  processPaths = resolvePaths(ec ? std::string() : exe.string(), processEnv);
}

const Paths& paths() { return processPaths; }

std::string InstanceKey(const std::string& dataDir) {
  // Spellings of the folder that differ only in letter case give the same key.
  std::string lower = lowerCase(dataDir);
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(lower.data()), lower.size(), digest);
  std::string key = "Fenwix-";
  char hex[3];
  // The first 8 digest bytes become 16 hex digits, so a key is 23 characters long with its prefix.
  for (int i = 0; i < 8; ++i) {
    std::snprintf(hex, sizeof hex, "%02x", digest[i]);
    key += hex;
  }
  return key;
}

}  // namespace app
