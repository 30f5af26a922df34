#include "app/json_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/log.h"

namespace app {

namespace fs = std::filesystem;

namespace {

// At most `limit` bytes of the file, read into a string sized once (a download list may be
// 100 MB); false when it cannot be read.
bool readAtMost(const std::string& path, size_t limit, std::string* out) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  std::string text;
  if (fstat(fd, &st) == 0 && st.st_size > 0) text.reserve(std::min(static_cast<size_t>(st.st_size), limit));
  char buf[1 << 16];
  while (text.size() < limit) {
    ssize_t n = read(fd, buf, std::min(sizeof buf, limit - text.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close(fd);
      return false;
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  *out = std::move(text);
  return true;
}

bool readWhole(const std::string& path, std::string* out) { return readAtMost(path, SIZE_MAX, out); }

bool blank(const std::string& s) { return s.find_first_not_of(" \t\r\n") == std::string::npos; }

// Writes and flushes one file; the content is on disk when this answers no error.
base::Error writeSynced(const std::string& path, const std::string& content) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return base::ErrorFromErrno("create " + path, errno);
  size_t done = 0;
  while (done < content.size()) {
    ssize_t n = write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      close(fd);
      return base::ErrorFromErrno("write " + path, err);
    }
    done += static_cast<size_t>(n);
  }
  if (fsync(fd) != 0) {
    int err = errno;
    close(fd);
    return base::ErrorFromErrno("flush " + path, err);
  }
  if (close(fd) != 0) return base::ErrorFromErrno("close " + path, errno);
  return nullptr;
}

// Makes the current file the backup: a second name for it where the file system allows that
// (nothing is copied; the coming rename gives the file's first name to the new content), else a
// copy written and flushed.
void keepAsBackup(const std::string& path) {
  const std::string bak = path + ".bak", link = bak + ".tmp";
  unlink(link.c_str());
  if (::link(path.c_str(), link.c_str()) == 0) {
    if (std::rename(link.c_str(), bak.c_str()) == 0) return;
    unlink(link.c_str());
  }
  std::string previous;
  if (readWhole(path, &previous)) writeSynced(bak, previous);
}

// Flushing the folder puts the rename itself on disk, not just the file's bytes.
void syncFolder(const std::string& dir) {
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

}  // namespace

std::string loadJSON(const std::string& path, const std::function<bool(const std::string& text)>& parse,
                     const std::function<void(const std::string& candidate, const std::string& reason)>& refused,
                     size_t maxBytes) {
  const size_t limit = maxBytes == SIZE_MAX ? SIZE_MAX : maxBytes + 1;
  for (const std::string& candidate : {path, path + ".bak"}) {
    std::string text;
    if (!readAtMost(candidate, limit, &text) || blank(text)) continue;
    if (text.size() > maxBytes) {
      if (refused) refused(candidate, "larger than " + std::to_string(maxBytes) + " bytes");
      continue;
    }
    if (parse(text)) return candidate;
    if (refused) refused(candidate, "");
  }
  return "";
}

std::string keepDamagedCopy(const std::string& path, KeepAs how) {
  const auto stamp =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  std::string aside = path + ".damaged-" + std::to_string(stamp);
  // Two in the same second (a quick restart) keep both.
  for (int n = 1; fs::exists(fs::symlink_status(aside)); ++n) aside = path + ".damaged-" + std::to_string(stamp) + "-" + std::to_string(n);
  std::error_code ec;
  if (how == KeepAs::Move) {
    fs::rename(path, aside, ec);
  } else {
    fs::copy_file(path, aside, ec);
  }
  return ec ? std::string() : aside;
}

base::Error writeFileDurably(const std::string& path, const std::string& content) {
  fs::path target(path);
  std::string dir = target.parent_path().empty() ? std::string(".") : target.parent_path().string();
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return base::ErrorFromErrno("create " + dir, ec.value());
  std::string tmp = path + ".tmp";
  if (base::Error err = writeSynced(tmp, content)) return err;
  keepAsBackup(path);
  if (std::rename(tmp.c_str(), path.c_str()) != 0) return base::ErrorFromErrno("rename " + tmp, errno);
  syncFolder(dir);
  return nullptr;
}

struct jsonFile::State {
  std::string path;
  Getter get;
  std::mutex writeMu;  // lock order: before timerMu; held for a whole write
  std::mutex timerMu;  // leaf lock: guards timer and closed
  engine::TimerPtr timer;
  bool closed = false;
  uint64_t armed = 0;  // counts arming, so a timer that fired late cannot take a newer one's turn
  engine::WaitGroup tasks;  // delayed writes under way

  base::Error saveNow() {
    std::lock_guard write(writeMu);
    {
      std::lock_guard lock(timerMu);
      if (timer) timer->Stop();
      timer.reset();
    }
    base::Result<std::string> bytes = get ? get() : base::Result<std::string>(base::NewError("no source"));
    base::Error err = bytes.Ok() ? writeFileDurably(path, bytes.Value) : bytes.Err;
    if (err) base::logf("save %s: %s", path.c_str(), err.Text().c_str());
    return err;
  }
};

jsonFile::jsonFile(std::string path, Getter get) : st_(std::make_shared<State>()) {
  st_->path = std::move(path);
  st_->get = std::move(get);
}

jsonFile::~jsonFile() {
  {
    std::lock_guard lock(st_->timerMu);
    st_->closed = true;
    if (st_->timer) st_->timer->Stop();
    st_->timer.reset();
  }
  // The wait is outside `timerMu`, because a write under way needs that lock in `saveNow`.
  st_->tasks.Wait();
}

const std::string& jsonFile::Path() const { return st_->path; }

void jsonFile::SaveSoon(engine::Duration delay) {
  std::lock_guard lock(st_->timerMu);
  if (st_->timer || st_->closed) return;
  std::weak_ptr<State> weak = st_;
  uint64_t mine = ++st_->armed;
  st_->timer = engine::AfterFunc(delay, [weak, mine] {
    std::shared_ptr<State> st = weak.lock();
    if (!st) return;
    {
      std::lock_guard held(st->timerMu);
      // If timer 1 fires but `SaveNow` clears it and `SaveSoon` arms timer 2 first, `armed` is 2
      // and `mine` is 1, so the late one gives up.
      if (st->closed || !st->timer || st->armed != mine) return;
      st->timer.reset();
      // Counted under the same lock as the `closed` check, so the destructor either stops this
      // write or waits for it.
      st->tasks.Add();
    }
    // The write itself runs off the timer thread, which only fires timers.
    engine::Go([st] {
      st->saveNow();
      st->tasks.Done();
    });
  });
}

base::Error jsonFile::SaveNow() { return st_->saveNow(); }

}  // namespace app
