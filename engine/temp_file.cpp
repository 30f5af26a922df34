#include "engine/temp_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <mutex>

#include "engine/names.h"

namespace engine {

namespace {

std::string joinPath(const std::string& dir, const std::string& name) {
  return (std::filesystem::path(dir) / name).string();
}

Error fileError(const std::string& op, const std::string& path, int err) {
  return Fatal(Wrap(op + " " + path, ErrorFromErrno("", err)));
}

// Creating, renaming and removing a name take the folder's lock in the kernel, and with many
// downloads finishing at once its waiters spin on other cores while the holder allocates an
// inode. So this process changes one folder's names one at a time, its threads waiting asleep
// here. Folders share a few locks by the hash of their path. Leaf locks, held for one system call
// or a few.
std::mutex& folderLock(const std::string& dir) {
  static std::array<std::mutex, 16> locks;
  return locks[std::hash<std::string>{}(dir) % locks.size()];
}

std::string folderOf(const std::string& path) { return std::filesystem::path(path).parent_path().string(); }

// The refusal of a path that holds something other than a regular file of ours.
Error notAFile(const std::string& op, const std::string& path, const struct stat& st) {
  const char* what = S_ISLNK(st.st_mode)   ? "is a symbolic link, which a download never follows or replaces"
                     : !S_ISREG(st.st_mode) ? "is not a regular file"
                                            : "has other names too (hard links), so it may be another file";
  return Fatal(NewError(op + " " + path + ": " + what));
}

// Opens a regular file that `path` itself names and nothing else does (a link in its place is not
// followed); anything else is refused.
Result<int> openRegular(const std::string& op, const std::string& path, int flags) {
  int fd = open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    const int err = errno;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return notAFile(op, path, st);
    return fileError(op, path, err);
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
    close(fd);
    return notAFile(op, path, st);
  }
  return fd;
}

}  // namespace

std::string TempFile::PathFor(const std::string& dir, const std::string& filename) {
  return joinPath(dir, filename) + ".fenwix";
}

std::string TempFile::Join(const std::string& dir, const std::string& filename) { return joinPath(dir, filename); }

Error TempFile::MakeFolder(const std::string& dir) {
  namespace fs = std::filesystem;
  fs::path path(dir);
  std::error_code ec;
  if (dir.empty() || fs::is_directory(path, ec)) return nullptr;
  if (path.has_parent_path() && path.parent_path() != path) {
    if (Error err = MakeFolder(path.parent_path().string())) return err;
  }
  if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return fileError("create folder", dir, errno);
  return nullptr;
}

Result<TempFilePtr> TempFile::Create(const std::string& path) {
  std::lock_guard lock(folderLock(folderOf(path)));
  // Always a new file: O_EXCL never opens what is already there, a link included. An earlier
  // run's temporary file is removed first (its name only: a hard link planted there keeps the
  // content it points at).
  auto created = openRegular("create", path, O_RDWR | O_CREAT | O_EXCL);
  if (!created.Ok()) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return created.Err;
    if (::unlink(path.c_str()) != 0) return fileError("replace", path, errno);
    created = openRegular("create", path, O_RDWR | O_CREAT | O_EXCL);
    if (!created.Ok()) return created.Err;
  }
  return TempFilePtr(new TempFile(path, created.Value));
}

Result<TempFilePtr> TempFile::Open(const std::string& path) {
  auto opened = openRegular("open", path, O_RDWR);
  if (!opened.Ok()) return opened.Err;
  return TempFilePtr(new TempFile(path, opened.Value));
}

Error TempFile::Remove(const std::string& path) {
  std::lock_guard lock(folderLock(folderOf(path)));
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fileError("remove", path, errno);
  return nullptr;
}

TempFile::~TempFile() {
  if (fd_ >= 0) close(fd_);
}

Error TempFile::fail(const std::string& op) const { return fileError(op, path_, errno); }

Error TempFile::CheckRoom(int64_t size) const {
  struct stat st {};
  struct statvfs fs {};
  if (size <= 0 || fstat(fd_, &st) != 0 || fstatvfs(fd_, &fs) != 0) return nullptr;  // nothing known: the writes tell
  const int64_t held = static_cast<int64_t>(st.st_blocks) * 512;
  const int64_t free = static_cast<int64_t>(fs.f_bavail) * static_cast<int64_t>(fs.f_frsize);
  if (size <= held + free) return nullptr;
  return Fatal(Wrap("reserve " + std::to_string(size) + " bytes for " + path_ + " (" + std::to_string(free) +
                        " free)",
                    ErrorFromErrno("", ENOSPC)));
}

Error TempFile::Reserve(int64_t size) {
  if (size <= 0) return nullptr;
  if (Error err = CheckRoom(size)) return err;
  if (fallocate(fd_, 0, 0, size) == 0) return nullptr;
  if (errno != EOPNOTSUPP && errno != ENOSYS) return fail("reserve space for");
  if (ftruncate(fd_, size) != 0) return fail("resize");
  return nullptr;
}

Error TempFile::WriteAt(const char* data, size_t n, int64_t offset) {
  while (n > 0) {
    ssize_t w = pwrite(fd_, data, n, offset);
    if (w < 0) {
      if (errno == EINTR) continue;
      return fail("write");
    }
    data += w;
    n -= static_cast<size_t>(w);
    offset += w;
  }
  return nullptr;
}

Error TempFile::ReadAt(char* data, size_t n, int64_t offset) const {
  while (n > 0) {
    ssize_t r = pread(fd_, data, n, offset);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return fail("read");
    if (r == 0) return Fatal(NewError("read " + path_ + ": the file ends at " + std::to_string(offset)));
    data += r;
    n -= static_cast<size_t>(r);
    offset += r;
  }
  return nullptr;
}

Error TempFile::Flush() {
  if (fdatasync(fd_) != 0 && errno != EINVAL) return fail("flush");
  return nullptr;
}

Error TempFile::Truncate(int64_t size) {
  if (ftruncate(fd_, size) != 0) return fail("truncate");
  return nullptr;
}

Error TempFile::Commit(const std::string& dir, const std::string& filename, bool overwrite, const Checksum& sum,
                       Committed* committed) {
  if (Error err = Flush()) return err;
  Error mismatch;
  if (sum) mismatch = sum.Verify(fd_, path_);
  if (mismatch && mismatch.As<FatalError>()) return mismatch;  // the file could not be read
  struct stat written {};
  if (fstat(fd_, &written) != 0) return fail("check");
  int fd = fd_;
  fd_ = -1;
  if (close(fd) != 0) return fail("close");
  committed->Filename = filename;
  std::string target = joinPath(dir, filename);
  std::lock_guard lock(folderLock(folderOf(target)));
  // The name must still be the file that was written: a link put in its place would be moved
  // into place instead.
  struct stat named {};
  if (::lstat(path_.c_str(), &named) != 0) return fail("rename");
  if (!S_ISREG(named.st_mode)) return notAFile("rename", path_, named);
  if (named.st_dev != written.st_dev || named.st_ino != written.st_ino) {
    return Fatal(NewError("rename " + path_ + ": it is no longer the file that was downloaded"));
  }
  struct stat st {};
  if (::lstat(target.c_str(), &st) == 0) {
    // A link in the target's place is left alone, as a file that cannot be removed is.
    if (!overwrite || S_ISLNK(st.st_mode) || ::unlink(target.c_str()) != 0) {
      committed->Filename = UniqueName(dir, filename);
      target = joinPath(dir, committed->Filename);
    }
  }
  if (::rename(path_.c_str(), target.c_str()) != 0) return fail("rename");
  committed->Moved = true;
  return mismatch;
}

}  // namespace engine
