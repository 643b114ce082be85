// Atomic file replacement and exclusive lock files: the only ways state
// files are written.
#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>

#include "base/result.h"

namespace torv::fsutil {

// Replaces the file at path with data so that readers see the old or the
// new content, never a mixture: a new ".torv-<digits>.tmp" beside it
// (0600), written, given mode, flushed, closed, renamed over path, and the
// directory flushed. The temporary file is removed on every failure.
base::Error WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode);

// Flushes a directory; succeeds silently where that is not possible.
base::Error fsyncDir(const std::string& dir);

// An exclusive lock on a lock file, held until Unlock() or destruction.
class FileLock {
 public:
  FileLock(FileLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FileLock& operator=(FileLock&&) = delete;
  FileLock(const FileLock&) = delete;
  ~FileLock() { (void)Unlock(); }

  // Releases the lock and closes the file; the first error of the two.
  base::Error Unlock();

 private:
  friend base::Result<FileLock> LockFile(const std::string& path);
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_;
};

// Opens (creating it 0600) and exclusively locks path, waiting as long as
// another holder keeps it. The lock belongs to this open file: another
// thread of this process that locks the same path waits too. It is released
// when the process ends.
base::Result<FileLock> LockFile(const std::string& path);

}  // namespace torv::fsutil
