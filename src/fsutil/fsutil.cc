/*
 * Writes files atomically and takes exclusive file locks. WriteFileAtomic writes into a uniquely
 * named temporary file in the target's directory, sets its mode, syncs and closes it, renames it
 * over the target, then syncs the directory. Any failure up to and including the rename removes
 * the temporary file. LockFile opens or creates a file and blocks until it holds an exclusive
 * flock; FileLock::Unlock releases the lock and closes the descriptor.
 */
#include "fsutil/fsutil.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include "base/fs.h"

namespace torv::fsutil {
namespace {

// Creates a new temporary file in dir, retrying on name collisions.
base::Result<std::pair<int, std::string>> CreateTemp(const std::string& dir) {
  // Each thread has its own generator, so concurrent callers never share its state.
  thread_local std::mt19937 rng{std::random_device{}()};
  // O_EXCL makes open fail with EEXIST when a name already exists; that case retries with a new
  // name, up to 10000 times.
  for (int attempt = 0; attempt < 10000; ++attempt) {
    const std::string path = base::JoinPath(dir, ".torv-" + std::to_string(rng()) + ".tmp");
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) return std::make_pair(fd, path);
    // The error names the pattern rather than the random name tried.
    if (errno != EEXIST) return base::Error::FromErrno(errno, "open", base::JoinPath(dir, ".torv-*.tmp"));
  }
  return base::Error::FromErrno(EEXIST, "open", base::JoinPath(dir, ".torv-*.tmp"));
}

}  // namespace

base::Error WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode) {
  const std::string dir = base::DirName(path);
  auto temp = CreateTemp(dir);
  if (!temp.ok()) return temp.error();
  const int fd = temp->first;
  const std::string temp_path = temp->second;
  // close_fd is false once close has already been attempted, so the descriptor is never closed
  // twice.
  auto fail = [fd, &temp_path](base::Error err, bool close_fd = true) {
    if (close_fd) ::close(fd);
    ::unlink(temp_path.c_str());
    return err;
  };
  if (base::Error err = base::WriteAll(fd, data)) return fail(base::Error::Wrap("write " + temp_path, err));
  if (::fchmod(fd, mode) != 0) return fail(base::Error::FromErrno(errno, "chmod", temp_path));
  if (::fsync(fd) != 0) return fail(base::Error::FromErrno(errno, "sync", temp_path));
  if (::close(fd) != 0) return fail(base::Error::FromErrno(errno, "close", temp_path), false);
  // Renaming within one directory replaces the target in a single step, so readers see either the
  // old file or the new one.
  if (::rename(temp_path.c_str(), path.c_str()) != 0) {
    return fail(base::Error::FromErrno(errno, "rename", temp_path + " " + path), false);
  }
  return fsyncDir(dir);
}

// Failures to open or sync the directory return no error; only a failed close of the directory is
// reported.
base::Error fsyncDir(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return {};
  if (::fsync(fd) != 0) {
    ::close(fd);
    return {};
  }
  if (::close(fd) != 0) return base::Error::FromErrno(errno, "close", dir);
  return {};
}

base::Error FileLock::Unlock() {
  // A negative fd_ means the lock was already released, so repeated calls return no error.
  if (fd_ < 0) return {};
  base::Error err;
  if (::flock(fd_, LOCK_UN) != 0) err = base::Error::FromErrno(errno);
  // A close failure is recorded only if unlocking succeeded, so the first error wins; fd_ becomes
  // -1 either way.
  if (::close(fd_) != 0 && !err) err = base::Error::FromErrno(errno);
  fd_ = -1;
  return err;
}

base::Result<FileLock> LockFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return base::Error::FromErrno(errno, "open", path);
  // EINTR retries the blocking flock. errno is saved before close, which may overwrite it.
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    const int e = errno;
    ::close(fd);
    return base::Error::FromErrno(e, "flock", path);
  }
  return FileLock(fd);
}

}  // namespace torv::fsutil
