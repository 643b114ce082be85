// The result blocks of `new` and `join`, on standard output.
#pragma once

#include <string>

namespace torv::cmd {

void printNewResult(const std::string& name, const std::string& peer_id, const std::string& config_path,
                    const std::string& secret);
void printJoinResult(const std::string& label, const std::string& name, const std::string& peer_id,
                     const std::string& config_path, bool lan);

}  // namespace torv::cmd
