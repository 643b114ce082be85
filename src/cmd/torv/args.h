// Positional arguments and the checks every command shares.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"
#include "cmd/torv/flags.h"

namespace torv::cmd {

// For commands with exactly one positional argument. Flags may come before
// or after it. Returns "" when none was given (an empty argument counts as
// none); a second one fails with "unexpected extra argument %q".
base::Result<std::string> parseFlagsAndName(FlagSet& fs, std::vector<std::string> args);

// parseFlagsAndName for a command that needs the name: none given prints
// the usage and fails with "expected a <name>"; a name that validateName
// refuses fails with its message.
base::Result<std::string> requireName(FlagSet& fs, std::vector<std::string> args);

// For commands with any number of positional arguments; flags may stand
// before, between or after them.
base::Result<std::vector<std::string>> parseFlagsAndArgs(FlagSet& fs, std::vector<std::string> args);

// Accepts 1..65535, and 0 when zero_ok; else "<what> <value> out of range (1-65535)".
base::Error checkPort(uint64_t value, const std::string& what, bool zero_ok);

// A node name or network label: not empty, and no space, tab, CR, LF, "/" or "\".
base::Error validateName(const std::string& name);

// $XDG_CONFIG_HOME/torv, else ~/.config/torv, else the relative "torv".
std::string defaultConfigDir();

}  // namespace torv::cmd
