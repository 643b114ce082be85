/*
 * Formats and writes log entries. Each severity selects a name, tag and colour. ConsoleLine builds
 * a coloured 12-hour line, and FileLine builds a JSON line with a local ISO-8601 time and zone
 * offset. LevelLogger filters by level and hands each formatted line to the shared Outputs.
 * Loggers made by Scope share the same Outputs, so the log file is closed only when the last of
 * them is destroyed. Noop discards everything.
 */
#include "logger/logger.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "base/fs.h"
#include "base/json_writer.h"

namespace logger {
namespace {

// Debug, info and event share Level's values, so a severity compares with a level as an integer;
// kError is 3 and so passes every level below off.
enum class Severity { kDebug, kInfo, kEvent, kError };

struct SeverityInfo {
  const char* name;
  const char* tag;
  const char* colour;
  bool bold_message;
};

// Indexes the table by the enumerator's value, so the rows must stay in Severity's order.
const SeverityInfo& Describe(Severity s) {
  static constexpr SeverityInfo kTable[] = {
      {"debug", "DBG", "36", false},
      {"info", "INF", "32", true},
      {"event", "EVT", "37", false},
      {"error", "ERR", "31", true},
  };
  return kTable[static_cast<int>(s)];
}

std::string Colour(std::string_view code, std::string_view text) {
  std::string out = "\x1b[";
  out += code;
  out += 'm';
  out += text;
  out += "\x1b[0m";
  return out;
}

struct Outputs {
  WriteFn console;
  int file = -1;
  ClockFn clock;
  // Closes the descriptor opened by New once no logger holds these outputs.
  ~Outputs() {
    if (file >= 0) ::close(file);
  }
};

std::string ConsoleLine(Severity s, const std::tm& local, std::string_view message, std::string_view error) {
  const SeverityInfo& info = Describe(s);
  char clock[16];
  // Midnight and noon show as 12; tm_hour 21 gives 9 with "PM", so 9:07PM.
  const int hour = local.tm_hour % 12 == 0 ? 12 : local.tm_hour % 12;
  std::snprintf(clock, sizeof clock, "%d:%02d%s", hour, local.tm_min, local.tm_hour < 12 ? "AM" : "PM");
  std::string line = Colour("90", clock);
  line += ' ';
  line += Colour(info.colour, info.tag);
  if (!message.empty()) {
    line += ' ';
    line += info.bold_message ? Colour("1", message) : std::string(message);
  }
  if (s == Severity::kError) {
    line += ' ';
    line += Colour("36", "error=");
    // Bold is switched on separately before the red error text; the single reset at its end clears
    // both.
    line += "\x1b[1m";
    line += Colour("31", error);
  }
  line += '\n';
  return line;
}

std::string FileLine(Severity s, const std::tm& local, std::string_view message, std::string_view error) {
  char stamp[40];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &local);
  std::string time = stamp;
  // tm_gmtoff is in seconds east of UTC; 19800 gives 330 minutes, written "+05:30", and zero is
  // written "Z".
  const long offset = local.tm_gmtoff;
  if (offset == 0) {
    time += 'Z';
  } else {
    const long minutes = (offset < 0 ? -offset : offset) / 60;
    std::snprintf(stamp, sizeof stamp, "%c%02ld:%02ld", offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
    time += stamp;
  }
  base::JsonWriter w(base::JsonWriter::CompactStyle());
  w.BeginObject().Key("level").String(Describe(s).name);
  // The error field goes between level and time, the order the file lines are checked in.
  if (s == Severity::kError) w.Key("error").String(error);
  w.Key("time").String(time).Key("message").String(message).EndObject();
  std::string line = w.Take();
  line += '\n';
  return line;
}

class LevelLogger final : public Logger {
 public:
  LevelLogger(std::shared_ptr<const Outputs> out, Level level, std::string scope)
      : out_(std::move(out)), level_(level), scope_(std::move(scope)) {}

  void Info(std::string_view message) override { Write(Severity::kInfo, Scoped(message), {}); }
  void Event(std::string_view message) override {
    Write(Severity::kEvent, "-" + std::string(message) + " (" + scope_ + ")", {});
  }
  void Debug(std::string_view key, std::string_view value) override {
    // The leading space makes the console show two spaces after the tag.
    Write(Severity::kDebug, " " + std::string(key) + ": " + std::string(value) + " (" + scope_ + ")", {});
  }
  void Error(std::string_view error, std::string_view message) override {
    Write(Severity::kError, Scoped(message), error);
  }
  std::shared_ptr<Logger> Scope(std::string name) override {
    return std::make_shared<LevelLogger>(out_, level_, std::move(name));
  }

 private:
  std::string Scoped(std::string_view message) const { return "[" + scope_ + "] " + std::string(message); }

  void Write(Severity s, const std::string& message, std::string_view error) const {
    // Levels outside kDebug..kEvent discard everything; otherwise a severity passes when its index
    // is at least the level, so kEvent lets only events and errors through.
    if (level_ < kDebug || level_ >= kOff || static_cast<int>(s) < static_cast<int>(level_)) return;
    const std::time_t t = std::chrono::system_clock::to_time_t(out_->clock());
    std::tm local{};
    localtime_r(&t, &local);
    out_->console(ConsoleLine(s, local, message, error));
    // The result of the file write is discarded; the console line has already been handed out.
    if (out_->file >= 0) (void)base::WriteAll(out_->file, FileLine(s, local, message, error));
  }

  std::shared_ptr<const Outputs> out_;
  Level level_;
  std::string scope_;
};

class Noop final : public Logger {
 public:
  void Info(std::string_view) override {}
  void Event(std::string_view) override {}
  void Debug(std::string_view, std::string_view) override {}
  void Error(std::string_view, std::string_view) override {}
  std::shared_ptr<Logger> Scope(std::string) override { return NoopLogger(); }
};

}  // namespace

Level ParseLevel(std::string_view text) {
  if (text == "debug") return kDebug;
  if (text == "info") return kInfo;
  if (text == "event") return kEvent;
  return kOff;
}

Option WithFile(std::string path) {
  return [path = std::move(path)](Options& o) { o.file = path; };
}
Option WithWriter(WriteFn console) {
  return [console = std::move(console)](Options& o) { o.console = console; };
}
Option WithClock(ClockFn clock) {
  return [clock = std::move(clock)](Options& o) { o.clock = clock; };
}

base::Result<std::shared_ptr<Logger>> New(Level level, const std::vector<Option>& options) {
  Options opts;
  for (const Option& apply : options) apply(opts);
  auto out = std::make_shared<Outputs>();
  // The default console writes to standard output; WithWriter replaces it.
  out->console = opts.console ? opts.console : [](std::string_view s) { (void)base::WriteAll(STDOUT_FILENO, s); };
  out->clock = opts.clock ? opts.clock : [] { return std::chrono::system_clock::now(); };
  if (!opts.file.empty()) {
    const std::string dir = std::filesystem::path(opts.file).parent_path().string();
    if (!dir.empty()) {
      if (base::Error err = base::MkdirAll(dir, 0750)) return base::Error::Wrap("logger: create log directory", err);
    }
    // O_APPEND puts each single write at the end of the file; O_CLOEXEC keeps the descriptor out
    // of executed programs.
    const int fd = ::open(opts.file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
      return base::Error::Wrap("logger: open log file", base::Error::FromErrno(errno, "open", opts.file));
    }
    out->file = fd;
  }
  return std::shared_ptr<Logger>(std::make_shared<LevelLogger>(std::move(out), level, "main"));
}

std::shared_ptr<Logger> NoopLogger() {
  static const auto noop = std::make_shared<Noop>();
  return noop;
}

}  // namespace logger
