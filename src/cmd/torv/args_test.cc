/*
 * Tests for the argument helpers: positional names and lists taken from between flags, port
 * ranges, the name rules, and the config directory chosen from the environment.
 */
#include "cmd/torv/args.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "base/quote.h"

namespace torv::cmd {
namespace {

// Built fresh for each case, since values parsed into a FlagSet persist across Parse calls; usage
// and errors go to out instead of standard error.
struct Fixture {
  std::ostringstream out;
  FlagSet fs{"new"};
  std::string dir;
  bool lan = false;
  Fixture() {
    fs.SetOutput(out);
    fs.String(&dir, "config-dir", "", "dir");
    fs.Bool(&lan, "lan", false, "lan");
  }
};

TEST(ParseFlagsAndName, FlagsBeforeOrAfterTheName) {
  const struct {
    std::vector<std::string> args;
    std::string name;  // "!" + message for an error
    std::string dir;
  } cases[] = {
      {{"home"}, "home", ""},
      {{"--config-dir", "/d", "home"}, "home", "/d"},
      {{"home", "--config-dir", "/d"}, "home", "/d"},
      {{}, "", ""},
      {{""}, "", ""},
      {{"", "home"}, "home", ""},
      {{"home", "other"}, "!unexpected extra argument \"other\"", ""},
      {{"home", ""}, "!unexpected extra argument \"\"", ""},
      {{"home", "--lan", "x y"}, "!unexpected extra argument \"x y\"", ""},
      {{"--", "-weird"}, "-weird", ""},
      {{"home", "--bogus"}, "!flag provided but not defined: -bogus", ""},
  };
  for (const auto& c : cases) {
    Fixture f;
    auto name = parseFlagsAndName(f.fs, c.args);
    if (c.name.starts_with("!")) {
      ASSERT_FALSE(name.ok()) << c.name;
      EXPECT_EQ(name.error().Message(), c.name.substr(1));
    } else {
      ASSERT_TRUE(name.ok()) << name.error().Message();
      EXPECT_EQ(*name, c.name);
      EXPECT_EQ(f.dir, c.dir);
    }
  }
}

TEST(ParseFlagsAndArgs, CollectsEveryPositional) {
  Fixture f;
  // Traced: "a" and "b" are positionals, "--lan" sets lan, "--" ends the flags so "--config-dir"
  // is kept as a positional, parsing resumes at "c", another positional, "--config-dir /d" sets
  // dir, and the lone "-" is a positional.
  auto args = parseFlagsAndArgs(f.fs, {"a", "--lan", "b", "--", "--config-dir", "c", "--config-dir", "/d", "-"});
  ASSERT_TRUE(args.ok()) << args.error().Message();
  // Only the first argument after "--" is taken literally; parsing resumes after it.
  EXPECT_EQ(*args, (std::vector<std::string>{"a", "b", "--config-dir", "c", "-"}));
  EXPECT_TRUE(f.lan);
  EXPECT_EQ(f.dir, "/d");
}

TEST(CheckPort, Range) {
  EXPECT_FALSE(checkPort(1, "port", false));
  EXPECT_FALSE(checkPort(65535, "port", false));
  EXPECT_FALSE(checkPort(0, "local port", true));
  EXPECT_EQ(checkPort(0, "port", false).Message(), "port 0 out of range (1-65535)");
  EXPECT_EQ(checkPort(65536, "--local-port", true).Message(), "--local-port 65536 out of range (1-65535)");
  // The full 64-bit value appears in the message, so nothing is narrowed before the range check.
  EXPECT_EQ(checkPort(UINT64_MAX, "port", false).Message(), "port 18446744073709551615 out of range (1-65535)");
}

TEST(ValidateName, RejectsEmptyNamesAndSeparators) {
  EXPECT_EQ(validateName("").Message(), "name must not be empty");
  for (const char* bad : {"a b", "a/b", "a\\b", "a\tb", "a\rb", "a\nb", "/", " "}) {
    EXPECT_EQ(validateName(bad).Message(),
              "name " + base::Quote(bad) + " must not contain spaces or path separators");
  }
  // Only whitespace and slashes are refused, so non-ASCII bytes, colons, a leading dash and "."
  // all pass.
  for (const char* good : {"home", "Laptop", "my-pc.local", "caf\xC3\xA9", "a:b", "-x", "."}) {
    EXPECT_FALSE(validateName(good)) << good;
  }
}

// Changes HOME and XDG_CONFIG_HOME for the whole process; EXPECT failures do not stop the test, so
// the restore at its end still runs.
TEST(DefaultConfigDir, FollowsXdgThenHome) {
  const char* old_xdg = std::getenv("XDG_CONFIG_HOME");
  const char* old_home = std::getenv("HOME");
  const std::string saved_xdg = old_xdg ? old_xdg : "", saved_home = old_home ? old_home : "";
  setenv("HOME", "/home/me", 1);
  setenv("XDG_CONFIG_HOME", "/cfg", 1);
  EXPECT_EQ(defaultConfigDir(), "/cfg/torv");
  // A relative XDG_CONFIG_HOME is passed over in favour of HOME/.config.
  setenv("XDG_CONFIG_HOME", "rel", 1);
  EXPECT_EQ(defaultConfigDir(), "/home/me/.config/torv");
  unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(defaultConfigDir(), "/home/me/.config/torv");
  // Restores each variable, or unsets it when it was unset before.
  old_home ? setenv("HOME", saved_home.c_str(), 1) : unsetenv("HOME");
  old_xdg ? setenv("XDG_CONFIG_HOME", saved_xdg.c_str(), 1) : unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace torv::cmd
