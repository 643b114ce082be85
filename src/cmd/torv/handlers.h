// The command handlers of the dispatch table.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace torv::cmd {

// Every handler takes its argument list by value and returns a base::Error that is empty on
// success; runNew, runJoin and runSwitchboard parse flags from the list, while the handlers in
// not_built.cc ignore it and always return an error.
base::Error runNew(std::vector<std::string> args);
base::Error runJoin(std::vector<std::string> args);
base::Error runUp(std::vector<std::string> args);
base::Error runDown(std::vector<std::string> args);
base::Error runStatus(std::vector<std::string> args);
base::Error runPing(std::vector<std::string> args);
base::Error runSSH(std::vector<std::string> args);
base::Error runPipe(std::vector<std::string> args);
base::Error runPort(std::vector<std::string> args);
base::Error runVNC(std::vector<std::string> args);
base::Error runSwitchboard(std::vector<std::string> args);
base::Error runDoctor(std::vector<std::string> args);
base::Error runVersion(std::vector<std::string> args);
base::Error runUpdate(std::vector<std::string> args);

}  // namespace torv::cmd
