#include "engine/temp_file.h"

#include <fcntl.h>
#include <sys/stat.h>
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
  int fd;
  {
    std::lock_guard lock(folderLock(folderOf(path)));
    fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  }
  if (fd < 0) return fileError("create", path, errno);
  return TempFilePtr(new TempFile(path, fd));
}

Result<TempFilePtr> TempFile::Open(const std::string& path) {
  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return fileError("open", path, errno);
  return TempFilePtr(new TempFile(path, fd));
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

Error TempFile::Reserve(int64_t size) {
  if (size <= 0) return nullptr;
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
  int fd = fd_;
  fd_ = -1;
  if (close(fd) != 0) return fail("close");
  committed->Filename = filename;
  std::string target = joinPath(dir, filename);
  std::lock_guard lock(folderLock(folderOf(target)));
  struct stat st {};
  if (::lstat(target.c_str(), &st) == 0) {
    if (!overwrite || ::unlink(target.c_str()) != 0) {
      committed->Filename = UniqueName(dir, filename);
      target = joinPath(dir, committed->Filename);
    }
  }
  if (::rename(path_.c_str(), target.c_str()) != 0) return fail("rename");
  committed->Moved = true;
  return mismatch;
}

}  // namespace engine
