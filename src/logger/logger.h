// A small leveled logger with named scopes. Every entry becomes one coloured,
// human-readable line on a console stream and, when a file is configured, one
// JSON line in that file. Each entry is formatted in memory and handed to each
// output with a single write; the logger takes no lock.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace logger {

// What a logger lets through: debug lets everything through, off nothing.
// Values outside 0..3 count as off.
enum Level : int { kDebug = 0, kInfo = 1, kEvent = 2, kOff = 3 };

// "debug", "info" and "event" name their levels; anything else is off.
Level ParseLevel(std::string_view text);

class Logger {
 public:
  virtual ~Logger() = default;
  // "[scope] message"
  virtual void Info(std::string_view message) = 0;
  // "-message (scope)"
  virtual void Event(std::string_view message) = 0;
  // " key: value (scope)"
  virtual void Debug(std::string_view key, std::string_view value) = 0;
  // "[scope] message" with the error's text as a field.
  virtual void Error(std::string_view error, std::string_view message) = 0;
  // A logger with the same outputs and level whose scope is name.
  virtual std::shared_ptr<Logger> Scope(std::string name) = 0;
};

// Writes one formatted entry; must not split it.
using WriteFn = std::function<void(std::string_view)>;
using ClockFn = std::function<std::chrono::system_clock::time_point()>;

struct Options {
  std::string file;           // log file path; none when empty
  WriteFn console;            // console stream; standard output when empty
  ClockFn clock;              // entry time; the system clock when empty
};
using Option = std::function<void(Options&)>;

Option WithFile(std::string path);
Option WithWriter(WriteFn console);
Option WithClock(ClockFn clock);

// A logger at level with scope "main". Creates the file's directory (mode
// 0750) and opens the file for appending (created 0644).
base::Result<std::shared_ptr<Logger>> New(Level level, const std::vector<Option>& options = {});

// A logger that does nothing.
std::shared_ptr<Logger> NoopLogger();

}  // namespace logger
