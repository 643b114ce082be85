// Per-user directories, as this system defines them.
#pragma once

#include <string>

namespace base {

// The value of the environment variable, or empty when unset.
std::string Getenv(const char* name);

// The user's home directory: $HOME, else the password database; empty when
// neither knows.
std::string HomeDir();

// An XDG base directory: $<variable> when it holds an absolute path, else
// the home directory joined with fallback (".config", ".local/state"); empty
// when neither can be determined.
std::string XdgDir(const char* variable, const char* fallback);

}  // namespace base
