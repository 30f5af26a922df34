/*
 * Keeps one shared libcurl handle for the process and hands it out by shared pointer. The handle
 * is created on first use, after libcurl's global set-up, and replacing it leaves earlier holders
 * on the old one. A request must keep its pointer for as long as its easy handle is attached,
 * since the raw handle dies with the last pointer.
 */
#include "engine/curl_pool.h"

#include <array>
#include <mutex>

namespace engine::curlpool {

class Share {
 public:
  Share() {
    sh_ = curl_share_init();
    curl_share_setopt(sh_, CURLSHOPT_LOCKFUNC, &Share::lock);
    curl_share_setopt(sh_, CURLSHOPT_UNLOCKFUNC, &Share::unlock);
    curl_share_setopt(sh_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(sh_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(sh_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(sh_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  ~Share() { curl_share_cleanup(sh_); }
  // libcurl holds this object's address as callback data, so the object must stay where it is.
  Share(const Share&) = delete;
  Share& operator=(const Share&) = delete;

  CURLSH* handle() const { return sh_; }

 private:
  // The access kind is ignored, so readers lock exclusively too.
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<Share*>(self)->locks_[index(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) { static_cast<Share*>(self)->locks_[index(data)].unlock(); }
  static size_t index(curl_lock_data data) { return static_cast<size_t>(data) % kLocks; }

  static constexpr size_t kLocks = CURL_LOCK_DATA_LAST;
  CURLSH* sh_;
  std::array<std::mutex, kLocks> locks_;  // one per kind of shared data; leaf locks taken by libcurl
};

namespace {
std::mutex currentMu;  // leaf lock: guards `current`
SharePtr current;
}  // namespace

void EnsureGlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

SharePtr Current() {
  EnsureGlobalInit();
  std::lock_guard lock(currentMu);
  if (!current) current = std::make_shared<Share>();
  return current;
}

void Renew() {
  // Declared outside the locked block, so a last release, which closes connections, runs after
  // currentMu is free.
  SharePtr old;
  {
    std::lock_guard lock(currentMu);
    old = std::move(current);
    current = std::make_shared<Share>();
  }
}

CURLSH* Handle(const SharePtr& share) { return share->handle(); }

}  // namespace engine::curlpool
