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

namespace testing_support {

// A program left running while the test talks to it: its standard output
// and error are collected as they come.
class Spawned {
 public:
  Spawned(const std::vector<std::string>& argv, const std::map<std::string, std::optional<std::string>>& env = {});
  ~Spawned();
  Spawned(const Spawned&) = delete;
  Spawned& operator=(const Spawned&) = delete;

  // Waits until standard output contains text (false after the timeout).
  bool WaitForOutput(const std::string& text, std::chrono::milliseconds timeout);
  void Signal(int sig);
  // Waits for the exit (killing the program after the timeout).
  ProcessResult Wait(std::chrono::milliseconds timeout);
  const std::string& out() const { return result_.out; }
  const std::string& err() const { return result_.err; }

 private:
  void Pump(std::chrono::milliseconds timeout);
  int pid_ = -1;
  int out_fd_ = -1, err_fd_ = -1;
  ProcessResult result_;
};

}  // namespace testing_support
