// Messages between running copies over Unix stream sockets in a folder private to the user.
#include "win/instances.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

namespace win {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto sendWait = std::chrono::seconds(5);  // a sender's whole exchange
constexpr auto readWait = std::chrono::seconds(2);  // a peer's time to deliver its message
constexpr auto acceptPause = std::chrono::milliseconds(100);  // after accept runs out of resources
constexpr size_t headerBytes = 8;
constexpr size_t maxPending = 64;  // connections read at once; more wait in the backlog
constexpr std::string_view socketSuffix = ".sock";
constexpr std::string_view lockSuffix = ".lock";

// A file descriptor, closed on destruction.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

base::Error sysError(const std::string& what) { return base::ErrorFromErrno(what, errno); }

void putLE32(char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

uint32_t getLE32(const char* p) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= uint32_t(static_cast<unsigned char>(p[i])) << (8 * i);
  return v;
}

int msUntil(Clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
}

// A real directory (not a symlink) of this user that nobody else may enter.
bool privateDirectory(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & 077) == 0;
}

bool isDirectory(const char* path) {
  struct stat st;
  return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// A key names files in the folder, so it must be a plain, non-empty file name.
bool usableKey(const std::string& key) {
  return !key.empty() && key.find('/') == std::string::npos && key.find('\0') == std::string::npos;
}

std::string socketPath(const std::string& folder, const std::string& key) {
  return folder + "/" + key + std::string(socketSuffix);
}

// False when the path (with its NUL) does not fit in sun_path.
bool fillAddress(const std::string& path, sockaddr_un* addr) {
  std::memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  if (path.size() >= sizeof addr->sun_path) return false;
  std::memcpy(addr->sun_path, path.c_str(), path.size() + 1);
  return true;
}

bool addressOf(const std::string& key, sockaddr_un* addr) {
  std::string folder = InstanceFolder();
  return !folder.empty() && usableKey(key) && fillAddress(socketPath(folder, key), addr);
}

enum class Dial { Absent, Busy, Connected };

// Connects to a copy's socket. Refused or missing: no copy runs there. A full backlog (the copy is
// alive but not accepting) waits until `deadline` when `wait`, and otherwise counts as Busy at
// once.
Dial dial(const sockaddr_un& addr, bool wait, Clock::time_point deadline, Fd* out) {
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | (wait ? 0 : SOCK_NONBLOCK), 0));
  if (!fd.valid()) return Dial::Absent;
  if (wait) {
    // For Unix sockets the send timeout bounds a blocking connect; zero would mean "forever".
    auto left = std::max<Clock::duration>(deadline - Clock::now(), std::chrono::milliseconds(1));
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(left).count();
    timeval tv{static_cast<time_t>(us / 1000000), static_cast<suseconds_t>(us % 1000000)};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  }
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
    *out = std::move(fd);
    return Dial::Connected;
  }
  return (errno == EAGAIN || errno == EINTR || errno == ETIMEDOUT) ? Dial::Busy : Dial::Absent;
}

// Waits for `events` on `fd` until `deadline`; true when poll reports anything (the next call
// on the socket tells what).
bool waitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    int ms = msUntil(deadline);
    if (ms == 0) return false;
    pollfd p{fd, events, 0};
    int rc = ::poll(&p, 1, ms);
    if (rc > 0) return true;
    if (rc < 0 && errno != EINTR) return false;
  }
}

// Sends one message on a connected socket and waits until `deadline` for the acknowledgement or
// for the copy to close the connection. A text the copy would refuse is not sent.
void exchange(int fd, uint32_t tag, const std::string& text, Clock::time_point deadline) {
  if (text.size() > MaxCopyDataBytes) return;
  std::string message(headerBytes, '\0');
  putLE32(message.data(), tag);
  putLE32(message.data() + 4, static_cast<uint32_t>(text.size()));
  message += text;
  for (size_t sent = 0; sent < message.size();) {
    if (!waitFor(fd, POLLOUT, deadline)) return;
    ssize_t n =
        ::send(fd, message.data() + sent, message.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno != EAGAIN && errno != EINTR) return;
    if (n > 0) sent += static_cast<size_t>(n);
  }
  char ack;
  while (waitFor(fd, POLLIN, deadline)) {
    ssize_t n = ::recv(fd, &ack, 1, MSG_DONTWAIT);
    if (n >= 0 || (errno != EAGAIN && errno != EINTR)) return;
  }
}

// The peer of a connected socket: for a connection to a listening socket, the listener.
int peerPid(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return 0;
  return cred.uid == ::geteuid() ? cred.pid : 0;
}

// Dials `key` and, when connected, sends it the message. False when no copy runs there.
bool deliverTo(const std::string& key, uint32_t tag, const std::string& text) {
  sockaddr_un addr;
  if (!addressOf(key, &addr)) return false;
  auto deadline = Clock::now() + sendWait;
  Fd fd;
  Dial result = dial(addr, true, deadline, &fd);
  if (result == Dial::Connected) exchange(fd.get(), tag, text, deadline);
  return result != Dial::Absent;
}

bool samePeerUser(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::geteuid();
}

// The acknowledgement of one message. It owns the connection; the copies of `answer` share it,
// and the last one closes the connection if nobody answered.
class Reply {
 public:
  explicit Reply(Fd fd) : fd_(fd.release()) {}
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  ~Reply() {
    int fd = fd_.exchange(-1);
    if (fd >= 0) ::close(fd);
  }
  void Send() {
    int fd = fd_.exchange(-1);
    if (fd < 0) return;
    const char one = '1';
    (void)::send(fd, &one, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    ::close(fd);
  }

 private:
  std::atomic<int> fd_;
};

// A connection whose message is still arriving.
struct Pending {
  Fd fd;
  std::string data;
  Clock::time_point deadline;
};

enum class Step { More, Complete, Drop };

// Reads what has arrived, never past the end of the message the header announces.
Step readSome(Pending& p) {
  for (;;) {
    size_t need = headerBytes;
    if (p.data.size() >= headerBytes) {
      uint32_t length = getLE32(p.data.data() + 4);
      if (length > MaxCopyDataBytes) return Step::Drop;
      need += length;
      if (p.data.size() == need) return Step::Complete;
    }
    size_t had = p.data.size();
    p.data.resize(need);
    ssize_t n = ::recv(p.fd.get(), p.data.data() + had, need - had, 0);
    p.data.resize(had + static_cast<size_t>(std::max<ssize_t>(n, 0)));
    if (n > 0) continue;
    if (n == 0) return Step::Drop;  // closed before the message was whole (or a probe)
    return (errno == EAGAIN || errno == EINTR) ? Step::More : Step::Drop;
  }
}

}  // namespace

std::string InstanceFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::string path = (runtime && runtime[0] == '/' && isDirectory(runtime))
                         ? std::string(runtime) + "/fenwix"
                         : "/tmp/fenwix-" + std::to_string(::geteuid());
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return "";
  return privateDirectory(path) ? path : "";
}

bool FindInstance(const std::string& key, const std::string& text) {
  return deliverTo(key, CopyDataOpen, text);
}

int InstancePid(const std::string& key) {
  sockaddr_un addr;
  if (!addressOf(key, &addr)) return 0;
  Fd fd;
  if (dial(addr, false, Clock::now(), &fd) != Dial::Connected) return 0;
  return peerPid(fd.get());
}

void sendCopyData(const std::string& key, uint32_t tag, const std::string& text) {
  deliverTo(key, tag, text);
}

std::vector<std::string> OtherInstances(const std::string& ownKey) {
  std::vector<std::string> keys;
  std::string folder = InstanceFolder();
  if (folder.empty()) return keys;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
  if (!dir) return keys;
  while (const dirent* entry = ::readdir(dir.get())) {
    std::string_view name = entry->d_name;
    if (name.size() <= socketSuffix.size() || !name.ends_with(socketSuffix)) continue;
    std::string key(name.substr(0, name.size() - socketSuffix.size()));
    sockaddr_un addr;
    if (key == ownKey || !fillAddress(socketPath(folder, key), &addr)) continue;
    Fd probe;  // closed at once: the listener drops a connection that sends nothing
    if (dial(addr, false, Clock::now(), &probe) != Dial::Absent) keys.push_back(std::move(key));
  }
  return keys;
}

// What a listener owns besides its thread. Destruction removes the socket file when it is still
// the one bound here, then closes the sockets and, last, the lock (members go in reverse order).
struct InstanceListener::Sockets {
  Fd lock;
  Fd listen;
  Fd wake;  // an eventfd; written once to stop the thread
  std::string path;
  bool bound = false;
  dev_t device = 0;
  ino_t inode = 0;

  ~Sockets() {
    struct stat st;
    if (bound && ::lstat(path.c_str(), &st) == 0 && st.st_dev == device && st.st_ino == inode)
      ::unlink(path.c_str());
  }
};

base::Result<std::unique_ptr<InstanceListener>> InstanceListener::Start(const std::string& key, Handler handler) {
  auto fail = [](std::string message) { return base::NewError(std::move(message)); };
  std::string folder = InstanceFolder();
  if (folder.empty()) return fail("no private folder for the instance sockets");
  if (!usableKey(key)) return fail("the instance key \"" + key + "\" is not a file name");
  auto s = std::make_unique<Sockets>();
  s->path = socketPath(folder, key);
  sockaddr_un addr;
  if (!fillAddress(s->path, &addr))
    return fail("the socket path " + s->path + " is longer than a Unix socket address allows");

  std::string lockPath = folder + "/" + key + std::string(lockSuffix);
  s->lock = Fd(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!s->lock.valid()) return sysError("cannot open " + lockPath);
  if (::flock(s->lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return fail("another copy with the key " + key + " is running");
    return sysError("cannot lock " + lockPath);
  }
  // Holding the lock, any socket file left here belongs to a copy that is gone.
  if (::unlink(s->path.c_str()) != 0 && errno != ENOENT)
    return sysError("cannot remove the stale socket " + s->path);

  s->listen = Fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!s->listen.valid()) return sysError("cannot make a socket");
  if (::bind(s->listen.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
    return sysError("cannot bind " + s->path);
  struct stat st;
  if (::lstat(s->path.c_str(), &st) != 0) return sysError("cannot read " + s->path);
  s->bound = true;
  s->device = st.st_dev;
  s->inode = st.st_ino;
  if (::chmod(s->path.c_str(), 0600) != 0) return sysError("cannot restrict " + s->path);
  if (::listen(s->listen.get(), SOMAXCONN) != 0)
    return sysError("cannot listen on " + s->path);
  s->wake = Fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!s->wake.valid()) return sysError("cannot make an eventfd");
  return {std::unique_ptr<InstanceListener>(new InstanceListener(std::move(s), std::move(handler)))};
}

InstanceListener::InstanceListener(std::unique_ptr<Sockets> sockets, Handler handler)
    : sockets_(std::move(sockets)), handler_(std::move(handler)) {
  thread_ = std::thread([this] { run(); });
}

InstanceListener::~InstanceListener() {
  uint64_t one = 1;
  (void)::write(sockets_->wake.get(), &one, sizeof one);
  thread_.join();
}

void InstanceListener::run() {
  std::vector<Pending> pending;
  auto acceptFrom = Clock::time_point::min();
  for (;;) {
    bool accepting = pending.size() < maxPending && Clock::now() >= acceptFrom;
    std::vector<pollfd> fds;
    fds.push_back({sockets_->wake.get(), POLLIN, 0});
    fds.push_back({accepting ? sockets_->listen.get() : -1, POLLIN, 0});  // -1: ignored by poll
    auto next = Clock::time_point::max();
    if (!accepting && pending.size() < maxPending) next = acceptFrom;
    for (const Pending& p : pending) {
      fds.push_back({p.fd.get(), POLLIN, 0});
      next = std::min(next, p.deadline);
    }
    int rc = ::poll(fds.data(), fds.size(), next == Clock::time_point::max() ? -1 : msUntil(next));
    if (rc < 0 && errno != EINTR) return;
    if (fds[0].revents != 0) return;

    auto now = Clock::now();
    for (size_t i = pending.size(); i-- > 0;) {
      Step step = fds[i + 2].revents != 0 ? readSome(pending[i]) : Step::More;
      if (step == Step::More && now >= pending[i].deadline) step = Step::Drop;
      if (step == Step::Complete) {
        Pending done = std::move(pending[i]);
        uint32_t tag = getLE32(done.data.data());
        std::string text = done.data.substr(headerBytes);
        text.resize(std::strlen(text.c_str()));  // cut at the first NUL
        auto reply = std::make_shared<Reply>(std::move(done.fd));
        if (handler_) handler_(tag, std::move(text), [reply] { reply->Send(); });
      }
      if (step != Step::More) pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
    }

    if (!accepting || (fds[1].revents & POLLIN) == 0) continue;
    while (pending.size() < maxPending) {
      Fd fd(::accept4(sockets_->listen.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (!fd.valid()) {
        // Out of descriptors or memory: the listening socket stays readable, so rest a little
        // instead of spinning.
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED)
          acceptFrom = Clock::now() + acceptPause;
        break;
      }
      if (samePeerUser(fd.get())) pending.push_back({std::move(fd), {}, Clock::now() + readWait});
    }
  }
}

}  // namespace win
