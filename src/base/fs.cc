#include "base/fs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace base {

Error WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error::FromErrno(errno);
    data.remove_prefix(static_cast<size_t>(n));
  }
  return Error();
}

Error MkdirAll(const std::string& dir, mode_t mode) {
  if (dir.empty()) return Error::FromErrno(ENOENT, "mkdir", dir);
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    return S_ISDIR(st.st_mode) ? Error() : Error::FromErrno(ENOTDIR, "mkdir", dir);
  }
  // Create the parent first, skipping trailing and repeated slashes.
  size_t end = dir.size();
  while (end > 1 && dir[end - 1] == '/') --end;
  size_t slash = dir.rfind('/', end - 1);
  if (slash != std::string::npos && slash > 0) {
    while (slash > 1 && dir[slash - 1] == '/') --slash;
    if (Error err = MkdirAll(dir.substr(0, slash), mode)) return err;
  }
  if (::mkdir(dir.c_str(), mode) != 0) {
    const int e = errno;
    // Lost a race with another creator, or dir ends in "." or "..".
    if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return Error();
    return Error::FromErrno(e, "mkdir", dir);
  }
  return Error();
}

}  // namespace base
