/*
 * Implements the file helpers with raw POSIX calls: a write loop, a bounded whole-file read,
 * lexical path cleaning that JoinPath and DirName build on, and recursive directory creation.
 * Errors come back as Error values that keep errno, and open, read and mkdir failures name the
 * path.
 */
#include "base/fs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <vector>

namespace base {

Error WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    // An interrupted call retries with the same remaining data, and a short write leaves the rest
    // of data for the next pass.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error::FromErrno(errno);
    data.remove_prefix(static_cast<size_t>(n));
  }
  return Error();
}

Result<std::string> ReadFile(const std::string& path, size_t max_bytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error::FromErrno(errno, "open", path);
  std::string out;
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // errno is saved first because close may overwrite it.
      const int e = errno;
      ::close(fd);
      return Error::FromErrno(e, "read", path);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
    // The check runs after each append, so any overshoot fails. With max_bytes 4, the 5-byte
    // "hello" fails after its only read.
    if (out.size() > max_bytes) {
      ::close(fd);
      return Error::Wrap("read " + path, Error::FromErrno(EFBIG));
    }
  }
  ::close(fd);
  return out;
}

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path[0] == '/';
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    if (part.empty() || part == ".") {
      // skip
    } else if (part == "..") {
      // ".." removes the element before it unless that element is itself "..". Relative paths keep
      // a leading "..", but at the root it is dropped, so "/.." cleans to "/".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
    } else {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string out = rooted ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  return out.empty() ? "." : out;
}

std::string JoinPath(std::string_view a, std::string_view b) {
  if (a.empty()) return CleanPath(b);
  std::string joined(a);
  joined += '/';
  joined += b;
  return CleanPath(joined);
}

std::string DirName(std::string_view path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  // The trailing slash is kept so that "/key" gives "/" rather than an empty string.
  return CleanPath(path.substr(0, slash + 1));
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
  // Trailing slashes are skipped first, so "a/b/" finds the slash before "b". A slash at index 0
  // means the parent is the root, which is never created.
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
