// Reading the network secret, which never comes from the command line.
#pragma once

#include <string>

#include "base/result.h"

namespace torv::cmd {

// The longest secret line accepted from a pipe.
inline constexpr size_t kMaxSecretLine = 64 * 1024;

// From a terminal: prompts on standard error and reads a line without echo.
// Otherwise: the first line of fd without its "\n" or "\r\n". Errors: "read
// secret: %w", and "no secret provided on stdin" when fd ends before a line.
base::Result<std::string> readSecret(int fd);

}  // namespace torv::cmd
