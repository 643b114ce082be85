// Small file-system helpers shared by every package that writes files.
#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>

#include "base/result.h"

namespace base {

// Writes all of data to fd, retrying short writes and interrupted calls.
Error WriteAll(int fd, std::string_view data);

// The whole content of a file, refused when larger than max_bytes. Errors
// read "open <path>: <reason>" or "read <path>: <reason>" and keep errno.
inline constexpr size_t kMaxReadFile = 64 << 20;
Result<std::string> ReadFile(const std::string& path, size_t max_bytes = kMaxReadFile);

// a joined with b and cleaned lexically: repeated slashes collapse, "."
// elements disappear, ".." removes the element before it; "" joins to b.
std::string JoinPath(std::string_view a, std::string_view b);
std::string CleanPath(std::string_view path);

// The directory part of a path, cleaned: "." for a bare file name.
std::string DirName(std::string_view path);

// Creates dir and any missing parents, each with mode (less the umask).
// An existing directory is fine; an existing non-directory is an error.
// Errors read "mkdir <path>: <reason>".
Error MkdirAll(const std::string& dir, mode_t mode);

}  // namespace base
