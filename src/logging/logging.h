// The program's session log: level from LOG_LEVEL, the default file
// location, and the program's scope name.
#pragma once

#include <memory>
#include <string>

#include "base/result.h"
#include "logger/logger.h"

namespace torv::logging {

// ParseLevel of $LOG_LEVEL, in any letter case; off when unset or unknown.
logger::Level Level();

// "torv.log" in the log directory: $XDG_STATE_HOME/torv/logs, else
// ~/.local/state/torv/logs, else the relative torv/logs.
std::string DefaultPath();

// The session logger, scoped "torv", writing console lines to standard
// error and, when file is not empty, JSON lines to file. A file alone turns
// logging on at info; without a file or LOG_LEVEL it is a NoopLogger and
// nothing is created.
base::Result<std::shared_ptr<logger::Logger>> New(const std::string& file,
                                                  std::initializer_list<logger::Option> extra = {});

}  // namespace torv::logging
