#include "engine/file_move.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string_view>
#include <vector>

namespace engine {

const Error ErrFolderNotWritable = MakeError<CodeError>("NOTWRITABLE", "The folder cannot be written to");
const Error ErrFileMissing = MakeError<CodeError>("FILEMISSING", "The file is not there");
const Error ErrNotCompleted = MakeError<CodeError>("NOTCOMPLETED", "The download has not finished");
const Error ErrTargetExists = MakeError<CodeError>("EXISTS", "A file of that name is already there");

namespace {

namespace fs = std::filesystem;

// Closes the descriptor when it goes.
class FD {
 public:
  explicit FD(int fd = -1) : fd_(fd) {}
  ~FD() {
    if (fd_ >= 0) ::close(fd_);
  }
  FD(const FD&) = delete;
  FD& operator=(const FD&) = delete;
  int get() const { return fd_; }
  // Closes now, answering the error close reports (a write that failed late).
  int close() {
    const int rc = fd_ >= 0 ? ::close(fd_) : 0;
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

Error osError(const std::string& op, const std::string& path) { return ErrorFromErrno(op + " " + path, errno); }

// 0, or the errno of a rename that never replaces an existing entry (EEXIST when one is there).
int renameNoReplace(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // The file system cannot do it atomically: check, then rename.
  struct stat st{};
  if (lstat(to.c_str(), &st) == 0) return EEXIST;
  return rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

Error renameError(int err, const std::string& from) {
  if (err == EEXIST) return ErrTargetExists;
  return ErrorFromErrno("rename " + from, err);
}

Error copyBytes(int in, int out, const std::string& from) {
  for (;;) {
    ssize_t n = copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
    if (n == 0) return nullptr;
    if (n > 0) continue;
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return osError("copy", from);
    break;  // not between these file systems: plain reads and writes
  }
  std::vector<char> buf(1 << 20);
  for (;;) {
    ssize_t n = read(in, buf.data(), buf.size());
    if (n == 0) return nullptr;
    if (n < 0) {
      if (errno == EINTR) continue;
      return osError("read", from);
    }
    for (ssize_t done = 0; done < n;) {
      ssize_t w = write(out, buf.data() + done, static_cast<size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return osError("write", from);
      }
      done += w;
    }
  }
}

// The user's extended attributes (the marks of where the file came from); the rest belong to the
// system. A file system without them loses them: the file itself matters more.
void copyUserAttributes(int in, int out) {
  ssize_t size = flistxattr(in, nullptr, 0);
  if (size <= 0) return;
  std::vector<char> names(static_cast<size_t>(size));
  size = flistxattr(in, names.data(), names.size());
  if (size <= 0) return;
  for (std::string_view rest(names.data(), static_cast<size_t>(size)); !rest.empty();) {
    const std::string name(rest.substr(0, rest.find('\0')));
    rest.remove_prefix(std::min(rest.size(), name.size() + 1));
    if (!name.starts_with("user.")) continue;
    const ssize_t len = fgetxattr(in, name.c_str(), nullptr, 0);
    if (len < 0) continue;
    std::vector<char> value(static_cast<size_t>(len));
    if (fgetxattr(in, name.c_str(), value.data(), value.size()) == len) fsetxattr(out, name.c_str(), value.data(), value.size(), 0);
  }
}

// Copies `from` into a new hidden file in `to`'s folder and answers its path.
Result<std::string> copyBeside(const std::string& from, const std::string& to) {
  FD in(open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return errno == ENOENT ? ErrFileMissing : osError("open", from);
  struct stat st{};
  if (fstat(in.get(), &st) != 0) return osError("stat", from);

  const fs::path target(to);
  std::string temp = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
  FD out(mkostemp(temp.data(), O_CLOEXEC));
  if (out.get() < 0) return osError("create", temp);
  Error err = copyBytes(in.get(), out.get(), from);
  if (!err) {
    copyUserAttributes(in.get(), out.get());
    fchmod(out.get(), st.st_mode & 07777);
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    futimens(out.get(), times);
    if (fsync(out.get()) != 0) err = osError("flush", temp);
  }
  if (out.close() != 0 && !err) err = osError("write", temp);
  if (err) {
    unlink(temp.c_str());
    return err;
  }
  return temp;
}

}  // namespace

bool WritableFolder(const std::string& dir) {
  std::error_code ec;
  return !dir.empty() && fs::is_directory(dir, ec) && access(dir.c_str(), W_OK | X_OK) == 0;
}

Error MoveFileTo(const std::string& from, const std::string& to) {
  struct stat st{};
  if (lstat(from.c_str(), &st) != 0) return errno == ENOENT ? ErrFileMissing : osError("stat", from);
  const int renamed = renameNoReplace(from, to);
  if (renamed == 0) return nullptr;
  if (renamed != EXDEV) return renameError(renamed, from);
  auto copy = copyBeside(from, to);
  if (!copy.Ok()) return copy.Err;
  if (const int placed = renameNoReplace(copy.Value, to); placed != 0) {
    unlink(copy.Value.c_str());
    return renameError(placed, copy.Value);
  }
  if (unlink(from.c_str()) != 0) {
    // The original cannot go (its folder is read-only): the copy goes instead, so there is one file.
    Error gone = osError("remove", from);
    unlink(to.c_str());
    return gone;
  }
  return nullptr;
}

}  // namespace engine
