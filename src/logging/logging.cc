/*
 * Builds the program's session logger. The level comes from LOG_LEVEL, and DefaultPath gives the
 * usual log file location. The logger writes to standard error and an optional file under scope
 * "torv".
 */
#include "logging/logging.h"

#include <unistd.h>

#include <cctype>
#include <vector>

#include "base/env.h"
#include "base/fs.h"

namespace torv::logging {

logger::Level Level() {
  std::string text = base::Getenv("LOG_LEVEL");
  // Lowercases byte by byte through unsigned char, since ParseLevel matches only lowercase names.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return logger::ParseLevel(text);
}

std::string DefaultPath() {
  const std::string state = base::XdgDir("XDG_STATE_HOME", ".local/state");
  const std::string dir = state.empty() ? "torv/logs" : state + "/torv/logs";
  return dir + "/torv.log";
}

base::Result<std::shared_ptr<logger::Logger>> New(const std::string& file,
                                                  std::initializer_list<logger::Option> extra) {
  logger::Level level = Level();
  // A file with no usable LOG_LEVEL logs at info; an unknown value counts as unset here.
  if (!file.empty() && level == logger::kOff) level = logger::kInfo;
  if (level == logger::kOff) return logger::NoopLogger();
  std::vector<logger::Option> options = {
      logger::WithWriter([](std::string_view s) { (void)base::WriteAll(STDERR_FILENO, s); })};
  if (!file.empty()) options.push_back(logger::WithFile(file));
  // Extra options follow the standard-error writer, so a WithWriter among them replaces it.
  options.insert(options.end(), extra.begin(), extra.end());
  auto made = logger::New(level, options);
  if (!made.ok()) return made.error();
  return (*made)->Scope("torv");
}

}  // namespace torv::logging
