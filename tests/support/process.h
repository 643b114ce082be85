// Running a program the way a user would, for tests: arguments, standard
// input, environment changes; collects its output and exit status.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

struct ProcessResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

struct ProcessOptions {
  std::optional<std::string> stdin_data;               // nullopt: /dev/null
  std::map<std::string, std::optional<std::string>> env;  // nullopt unsets
  std::chrono::seconds timeout{30};                    // then the child is killed
};

ProcessResult RunProcess(const std::vector<std::string>& argv, const ProcessOptions& options = {});

}  // namespace testing_support
