/*
 * Tests how the session logger reads its level from LOG_LEVEL and finds its default path under
 * XDG_STATE_HOME or HOME. It also tests how a file or a level turns logging on. ScopedEnv sets
 * variables for one test and restores them, so tests do not see each other's environment.
 */
#include "logging/logging.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>

#include "support/temp_dir.h"

namespace torv::logging {
namespace {

using testing_support::ReadFile;
using testing_support::TempDir;

// Sets environment variables for one test and puts the old values back.
class ScopedEnv {
 public:
  // A nullopt value unsets the variable; the old value, or its absence, is saved first.
  explicit ScopedEnv(std::initializer_list<std::pair<std::string, std::optional<std::string>>> vars) {
    for (const auto& [name, value] : vars) {
      const char* old = std::getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
      Set(name, value);
    }
  }
  ~ScopedEnv() {
    // Restores each variable to its saved value, unsetting those that were absent.
    for (const auto& [name, value] : saved_) Set(name, value);
  }

 private:
  static void Set(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST(Logging, LevelComesFromTheEnvironmentInAnyCase) {
  const struct {
    std::optional<std::string> value;
    logger::Level level;
  } cases[] = {{std::nullopt, logger::kOff}, {"debug", logger::kDebug}, {"INFO", logger::kInfo},
               {"Event", logger::kEvent},     {"warn", logger::kOff},    {"error", logger::kOff},
               {"", logger::kOff}};
  // "error" is not a level name, so it maps to off like any unknown word.
  for (const auto& c : cases) {
    ScopedEnv env({{"LOG_LEVEL", c.value}});
    EXPECT_EQ(Level(), c.level) << c.value.value_or("(unset)");
  }
}

TEST(Logging, DefaultPathFollowsTheStateDirectory) {
  {
    ScopedEnv env({{"XDG_STATE_HOME", "/state"}, {"HOME", "/home/me"}});
    EXPECT_EQ(DefaultPath(), "/state/torv/logs/torv.log");
  }
  {
    // A relative XDG_STATE_HOME is ignored and the HOME fallback is used, as the expected path
    // shows.
    ScopedEnv env({{"XDG_STATE_HOME", "relative"}, {"HOME", "/home/me"}});
    EXPECT_EQ(DefaultPath(), "/home/me/.local/state/torv/logs/torv.log");
  }
  {
    ScopedEnv env({{"XDG_STATE_HOME", std::nullopt}, {"HOME", "/home/me"}});
    EXPECT_EQ(DefaultPath(), "/home/me/.local/state/torv/logs/torv.log");
  }
}

TEST(Logging, OffCreatesNothing) {
  TempDir dir;
  ScopedEnv env({{"LOG_LEVEL", std::nullopt}});
  auto log = New("");
  ASSERT_TRUE(log.ok());
  // Off returns the shared no-op logger itself, and the directory stays empty.
  EXPECT_EQ(*log, logger::NoopLogger());
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(Logging, AFileAloneLogsAtInfoUnderTheProgramScope) {
  TempDir dir;
  ScopedEnv env({{"LOG_LEVEL", std::nullopt}});
  std::vector<std::string> console;
  auto log = New(dir.Join("logs/torv.log"),
                 {logger::WithWriter([&](std::string_view s) { console.emplace_back(s); })});
  ASSERT_TRUE(log.ok()) << log.error().Message();
  (*log)->Scope("torv.up")->Event("up starting");
  (*log)->Debug("config-dir", "/x");
  (*log)->Info("hi");
  // At info the Debug entry is dropped, leaving the event line with its own torv.up scope and the
  // info line under torv.
  ASSERT_EQ(console.size(), 2u);
  EXPECT_NE(console[0].find("-up starting (torv.up)"), std::string::npos);
  EXPECT_NE(console[1].find("[torv] hi"), std::string::npos);
  const std::string file = ReadFile(dir.Join("logs/torv.log"));
  EXPECT_NE(file.find(R"x("message":"-up starting (torv.up)")x"), std::string::npos);
  EXPECT_EQ(file.find("config-dir"), std::string::npos);
}

TEST(Logging, DebugLevelWithAFileLetsDebugPairsThrough) {
  TempDir dir;
  // Upper-case DEBUG works because Level lowercases it.
  ScopedEnv env({{"LOG_LEVEL", "DEBUG"}});
  auto log = New(dir.Join("torv.log"), {logger::WithWriter([](std::string_view) {})});
  ASSERT_TRUE(log.ok());
  (*log)->Debug("lan-only", "true");
  // The file line holds the debug message with its leading space and the torv scope.
  EXPECT_NE(ReadFile(dir.Join("torv.log")).find(R"x(" lan-only: true (torv)")x"), std::string::npos);
}

}  // namespace
}  // namespace torv::logging
