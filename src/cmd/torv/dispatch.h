// The program entry: picks a command by its first argument, runs it, and
// turns what it returns into output and an exit status.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace torv::cmd {

// A command handler receives the arguments after the command word, prints
// its own results, and returns an error for the dispatcher to print.
using Handler = base::Error (*)(std::vector<std::string> args);

struct Command {
  std::string_view word;
  Handler handler;
  std::string_view prefix;       // put before a returned error
  std::string_view description;  // the line in the usage text; empty: not listed
};

// Every command, in the order of the usage text.
const std::vector<Command>& Commands();

// The program's usage text.
std::string UsageText();

// Runs the command named by args[0] (args exclude the program name) and
// returns the exit status: 0 on success and for help, 1 when the command
// failed, 2 for a missing or unknown command.
int Dispatch(const std::vector<std::string>& args);

}  // namespace torv::cmd
