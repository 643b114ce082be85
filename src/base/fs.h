// Small file-system helpers shared by every package that writes files.
#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>

#include "base/error.h"

namespace base {

// Writes all of data to fd, retrying short writes and interrupted calls.
Error WriteAll(int fd, std::string_view data);

// Creates dir and any missing parents, each with mode (less the umask).
// An existing directory is fine; an existing non-directory is an error.
// Errors read "mkdir <path>: <reason>".
Error MkdirAll(const std::string& dir, mode_t mode);

}  // namespace base
