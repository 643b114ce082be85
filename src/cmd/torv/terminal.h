// The terminal, where the platform decides how it works.
#pragma once

#include <string>

#include "base/result.h"

namespace torv::cmd {

// Whether fd is a terminal.
bool IsTerminal(int fd);

// Reads one line from the terminal fd with echo switched off and restores the
// terminal afterwards, also when the process is interrupted meanwhile. The
// line comes back without its line ending. At most max_bytes are kept.
base::Result<std::string> ReadLineNoEcho(int fd, size_t max_bytes);

}  // namespace torv::cmd
