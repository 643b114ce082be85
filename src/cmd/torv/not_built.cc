// Commands whose code has not landed yet answer with an error.
#include "cmd/torv/handlers.h"

namespace torv::cmd {
namespace {
// Every handler in this file ignores its arguments and returns this same error, so each of these
// commands fails whatever flags it is given.
base::Error NotBuilt() { return base::Error::New("not built yet"); }
}  // namespace

base::Error runUp(std::vector<std::string>) { return NotBuilt(); }
base::Error runDown(std::vector<std::string>) { return NotBuilt(); }
base::Error runStatus(std::vector<std::string>) { return NotBuilt(); }
base::Error runPing(std::vector<std::string>) { return NotBuilt(); }
base::Error runSSH(std::vector<std::string>) { return NotBuilt(); }
base::Error runPipe(std::vector<std::string>) { return NotBuilt(); }
base::Error runPort(std::vector<std::string>) { return NotBuilt(); }
base::Error runVNC(std::vector<std::string>) { return NotBuilt(); }
base::Error runDoctor(std::vector<std::string>) { return NotBuilt(); }
base::Error runVersion(std::vector<std::string>) { return NotBuilt(); }
base::Error runUpdate(std::vector<std::string>) { return NotBuilt(); }

}  // namespace torv::cmd
