/*
 * Tests the logger against exact console and file bytes, using a fixed clock and a captured
 * console. It also covers time zones, level filtering, scope naming, file errors and the no-op
 * logger. SetUp and TearDown force TZ to UTC0, so a test that changes the zone does not affect the
 * others.
 */
#include "logger/logger.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>

#include "support/temp_dir.h"

namespace logger {
namespace {

using testing_support::ReadFile;
using testing_support::TempDir;

// 2026-12-15 21:07:09 UTC
const auto kFixed = std::chrono::system_clock::from_time_t(1797368829);

class LoggerTest : public ::testing::Test {
 protected:
  void SetUp() override { SetZone("UTC0"); }
  void TearDown() override { SetZone("UTC0"); }
  static void SetZone(const char* tz) {
    setenv("TZ", tz, 1);
    // tzset makes localtime_r pick up the new TZ value.
    tzset();
  }
  std::shared_ptr<Logger> Make(Level level, const std::string& file = "") {
    // Console lines are collected in console_ and the clock is pinned to kFixed, so every entry's
    // time is known.
    std::vector<Option> options = {WithWriter([this](std::string_view s) { console_.emplace_back(s); }),
                                   WithClock([] { return kFixed; })};
    if (!file.empty()) options.push_back(WithFile(file));
    auto made = New(level, options);
    EXPECT_TRUE(made.ok()) << made.error().Message();
    return *made;
  }
  std::vector<std::string> console_;
};

TEST_F(LoggerTest, ConsoleAndFileLinesByteForByte) {
  TempDir dir;
  const std::string file = dir.Join("logs/deeper/torv.log");
  auto log = Make(kDebug, file)->Scope("torv.up");
  log->Info("hello <you>");
  log->Event("up starting");
  log->Debug("config-dir", "/home/me/.config/torv");
  log->Error("dial: refused", "reach failed");

  const std::vector<std::string> want_console = {
      "\x1b[90m9:07PM\x1b[0m \x1b[32mINF\x1b[0m \x1b[1m[torv.up] hello <you>\x1b[0m\n",
      "\x1b[90m9:07PM\x1b[0m \x1b[37mEVT\x1b[0m -up starting (torv.up)\n",
      "\x1b[90m9:07PM\x1b[0m \x1b[36mDBG\x1b[0m  config-dir: /home/me/.config/torv (torv.up)\n",
      "\x1b[90m9:07PM\x1b[0m \x1b[31mERR\x1b[0m \x1b[1m[torv.up] reach failed\x1b[0m "
      "\x1b[36merror=\x1b[0m\x1b[1m\x1b[31mdial: refused\x1b[0m\n",
  };
  EXPECT_EQ(console_, want_console);
  EXPECT_EQ(ReadFile(file),
            R"x({"level":"info","time":"2026-12-15T21:07:09Z","message":"[torv.up] hello <you>"})x"
            "\n"
            R"x({"level":"event","time":"2026-12-15T21:07:09Z","message":"-up starting (torv.up)"})x"
            "\n"
            R"x({"level":"debug","time":"2026-12-15T21:07:09Z","message":" config-dir: /home/me/.config/torv (torv.up)"})x"
            "\n"
            R"x({"level":"error","error":"dial: refused","time":"2026-12-15T21:07:09Z","message":"[torv.up] reach failed"})x"
            "\n");
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  // Masking with 07777 also checks that no setuid, setgid or sticky bit is set.
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  ASSERT_EQ(stat(dir.Join("logs/deeper").c_str(), &st), 0);
  // umask(022) sets the mask and returns the previous one, so the expected mode is 0750 less the
  // bits the process mask cleared when the directory was made.
  EXPECT_EQ(st.st_mode & 0777, 0750u & ~static_cast<unsigned>(umask(022)));
}

TEST_F(LoggerTest, LocalTimeAndZoneOffset) {
  // In POSIX TZ syntax a negative offset means east, so 21:07:09 UTC becomes 02:37:09 the next
  // day, offset +05:30.
  SetZone("XST-5:30");  // five and a half hours east of UTC
  TempDir dir;
  Make(kInfo, dir.Join("torv.log"))->Info("x");
  EXPECT_EQ(console_.at(0).substr(0, 15), "\x1b[90m2:37AM\x1b[0m");
  EXPECT_NE(ReadFile(dir.Join("torv.log")).find(R"x("time":"2026-12-16T02:37:09+05:30")x"), std::string::npos);
  // Eight hours west: 21:07 becomes 13:07, printed as 1:07PM.
  SetZone("YST8");
  console_.clear();
  Make(kInfo)->Info("x");
  EXPECT_EQ(console_.at(0).substr(0, 15), "\x1b[90m1:07PM\x1b[0m");
}

TEST_F(LoggerTest, LevelsFilterEntries) {
  const struct {
    Level level;
    size_t lines;  // of info, event, debug, error
  } cases[] = {{kDebug, 4}, {kInfo, 3}, {kEvent, 2}, {kOff, 0}, {static_cast<Level>(7), 0},
               {static_cast<Level>(-1), 0}};
  // kEvent lets only the event and the error through, kInfo all but debug; the out-of-range 7 and
  // -1 act as off.
  for (const auto& c : cases) {
    console_.clear();
    auto log = Make(c.level);
    log->Info("i");
    log->Event("e");
    log->Debug("k", "v");
    log->Error("x", "m");
    EXPECT_EQ(console_.size(), c.lines) << c.level;
  }
  EXPECT_EQ(ParseLevel("debug"), kDebug);
  EXPECT_EQ(ParseLevel("info"), kInfo);
  EXPECT_EQ(ParseLevel("event"), kEvent);
  EXPECT_EQ(ParseLevel("warn"), kOff);
  EXPECT_EQ(ParseLevel("Debug"), kOff);  // the library is exact; callers fold case
}

TEST_F(LoggerTest, ScopeReplacesTheName) {
  auto log = Make(kInfo);
  log->Info("a");
  // A nested scope replaces the name rather than joining it, so the line shows [two] alone.
  log->Scope("one")->Scope("two")->Info("b");
  EXPECT_NE(console_.at(0).find("[main] a"), std::string::npos);
  EXPECT_NE(console_.at(1).find("[two] b"), std::string::npos);
}

TEST_F(LoggerTest, FileErrorsAreReported) {
  TempDir dir;
  testing_support::WriteFile(dir.Join("plain"), "");
  // MkdirAll fails because "plain" is a regular file, and the error names that file.
  auto made = New(kInfo, {WithFile(dir.Join("plain/logs/torv.log"))});
  ASSERT_FALSE(made.ok());
  EXPECT_EQ(made.error().Message(),
            "logger: create log directory: mkdir " + dir.Join("plain") + ": not a directory");
  made = New(kInfo, {WithFile(dir.path())});  // a directory cannot be opened for appending
  ASSERT_FALSE(made.ok());
  EXPECT_EQ(made.error().Message(), "logger: open log file: open " + dir.path() + ": is a directory");
}

TEST(NoopLogger, DoesNothing) {
  auto log = NoopLogger();
  log->Info("x");
  log->Error("e", "m");
  // Scope on the no-op logger returns the same shared object.
  EXPECT_EQ(log->Scope("y"), log);
}

}  // namespace
}  // namespace logger
