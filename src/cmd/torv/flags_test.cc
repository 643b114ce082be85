/*
 * Tests for FlagSet: the accepted syntaxes and what they leave in the targets and Args(), error
 * messages printed with the usage, the help flags, the flag listing, and IsSet. Table-driven tests
 * build a fresh Fixture per case so values from one parse never reach the next.
 */
#include "cmd/torv/flags.h"

#include <gtest/gtest.h>

#include <sstream>

namespace torv::cmd {
namespace {

using namespace std::chrono_literals;

// A flag set with one flag of each kind, printing its usage into a string.
struct Fixture {
  std::ostringstream out;
  FlagSet fs{"demo"};
  std::string network;
  std::string dir;
  bool lan = false;
  base::Duration timeout{};
  uint64_t port = 0;
  stringSlice via;

  Fixture() {
    fs.SetOutput(out);
    // A custom usage, so printed output can be compared with "usage: torv demo" followed by the
    // listing.
    fs.SetUsage([this] { out << "usage: torv demo\n" << fs.Defaults(); });
    // A non-empty default, so the listing shows a quoted "(default ...)" for this flag.
    fs.String(&dir, "config-dir", "/home/me/.config/torv", "directory holding torv's per-network config");
    fs.String(&network, "network", "", "a network label");
    fs.Bool(&lan, "lan", false, "pin to the LAN");
    fs.Duration(&timeout, "timeout", 1min, "overall time limit");
    fs.Uint(&port, "port", 0, "port on the node");
    fs.List(&via, "via", "a switchboard multiaddr");
  }
};

TEST(Flags, Syntax) {
  // Among the rows, "--port=0x16" gives 22 through the hex prefix and "-timeout=1m30s" gives 90s;
  // each row also lists the positionals Args() must hold afterwards.
  const struct {
    std::vector<std::string> args;
    std::string network;
    bool lan;
    base::Duration timeout;
    uint64_t port;
    std::vector<std::string> via;
    std::vector<std::string> rest;
  } cases[] = {
      {{}, "", false, 1min, 0, {}, {}},
      {{"-network", "home"}, "home", false, 1min, 0, {}, {}},
      {{"--network=home"}, "home", false, 1min, 0, {}, {}},
      {{"--network", "--lan"}, "--lan", false, 1min, 0, {}, {}},  // a value may look like a flag
      {{"--network="}, "", false, 1min, 0, {}, {}},
      {{"--network=a=b"}, "a=b", false, 1min, 0, {}, {}},
      {{"--network", "a", "--network", "b"}, "b", false, 1min, 0, {}, {}},  // last one wins
      {{"--lan"}, "", true, 1min, 0, {}, {}},
      {{"--lan", "false"}, "", true, 1min, 0, {}, {"false"}},  // booleans take no separate value
      {{"--lan=false"}, "", false, 1min, 0, {}, {}},
      {{"--lan=T", "-lan=0"}, "", false, 1min, 0, {}, {}},
      {{"--timeout", "45s"}, "", false, 45s, 0, {}, {}},
      {{"-timeout=1m30s"}, "", false, 90s, 0, {}, {}},
      {{"--port", "22"}, "", false, 1min, 22, {}, {}},
      {{"--port=0x16"}, "", false, 1min, 22, {}, {}},
      {{"--via", "a", "-via=b", "--via", "a"}, "", false, 1min, 0, {"a", "b", "a"}, {}},
      {{"home", "--lan"}, "", false, 1min, 0, {}, {"home", "--lan"}},  // stops at a positional
      {{"--lan", "--", "--network", "x"}, "", true, 1min, 0, {}, {"--network", "x"}},
      {{"-", "--lan"}, "", false, 1min, 0, {}, {"-", "--lan"}},  // a lone dash is an argument
      {{"--lan", ""}, "", true, 1min, 0, {}, {""}},
  };
  for (const auto& c : cases) {
    Fixture f;
    const base::Error err = f.fs.Parse(c.args);
    std::string joined;
    // Brackets around each argument make empty arguments visible in failure messages.
    for (const auto& a : c.args) joined += "[" + a + "]";
    ASSERT_FALSE(err) << joined << ": " << err.Message();
    EXPECT_EQ(f.network, c.network) << joined;
    EXPECT_EQ(f.lan, c.lan) << joined;
    EXPECT_EQ(f.timeout, c.timeout) << joined;
    EXPECT_EQ(f.port, c.port) << joined;
    EXPECT_EQ(f.via.values, c.via) << joined;
    EXPECT_EQ(f.fs.Args(), c.rest) << joined;
    // A successful parse prints nothing.
    EXPECT_EQ(f.out.str(), "") << joined;
  }
}

TEST(Flags, ErrorsArePrintedWithTheUsageAndReturned) {
  // "-1" fails as a parse error because '-' is not a digit, while twenty nines are well formed and
  // fail as out of range; the bad-syntax rows come from extra dashes or an empty name before '='.
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--nope"}, "flag provided but not defined: -nope"},
      {{"-nope=1"}, "flag provided but not defined: -nope"},
      {{"--network"}, "flag needs an argument: -network"},
      {{"--timeout", "soon"}, "invalid value \"soon\" for flag -timeout: parse error"},
      {{"--timeout=5"}, "invalid value \"5\" for flag -timeout: parse error"},
      {{"--port", "-1"}, "invalid value \"-1\" for flag -port: parse error"},
      {{"--port=99999999999999999999"}, "invalid value \"99999999999999999999\" for flag -port: value out of range"},
      {{"--lan=yes"}, "invalid boolean value \"yes\" for -lan: parse error"},
      {{"--lan="}, "invalid boolean value \"\" for -lan: parse error"},
      {{"---lan"}, "bad flag syntax: ---lan"},
      {{"-=x"}, "bad flag syntax: -=x"},
      {{"--=x"}, "bad flag syntax: --=x"},
  };
  for (const auto& c : cases) {
    Fixture f;
    const base::Error err = f.fs.Parse(c.args);
    EXPECT_EQ(err.Message(), c.message);
    // The expected output is built from Defaults(), so this checks the message and its order ahead
    // of the usage.
    EXPECT_EQ(f.out.str(), c.message + "\nusage: torv demo\n" + f.fs.Defaults());
  }
}

TEST(Flags, HelpFlagsPrintTheUsage) {
  for (const char* help : {"-h", "-help", "--h", "--help", "--help=x"}) {
    Fixture f;
    // The help flag stands between other flags; only the returned error and the usage output are
    // checked.
    const base::Error err = f.fs.Parse({"--lan", help, "--network", "x"});
    EXPECT_TRUE(err.Is(ErrHelp())) << help;
    EXPECT_EQ(err.Message(), "flag: help requested");
    EXPECT_EQ(f.out.str(), "usage: torv demo\n" + f.fs.Defaults()) << help;
  }
}

TEST(Flags, ListingIsSortedAndShowsNonZeroDefaults) {
  Fixture f;
  // Flags appear in name order, not definition order; only config-dir, quoted as a string, and
  // timeout show defaults, since the others sit at their zero text.
  EXPECT_EQ(f.fs.Defaults(),
            "  -config-dir string\n"
            "    \tdirectory holding torv's per-network config (default \"/home/me/.config/torv\")\n"
            "  -lan\n"
            "    \tpin to the LAN\n"
            "  -network string\n"
            "    \ta network label\n"
            "  -port uint\n"
            "    \tport on the node\n"
            "  -timeout duration\n"
            "    \toverall time limit (default 1m0s)\n"
            "  -via value\n"
            "    \ta switchboard multiaddr\n");
  // The listing shows the defaults, not values parsed since.
  ASSERT_FALSE(f.fs.Parse({"--timeout=5s", "--network=x"}));
  // The default stays 1m0s after parsing 5s, since the listing text was captured at definition.
  EXPECT_NE(f.fs.Defaults().find("(default 1m0s)"), std::string::npos);

  // Without a custom usage, Usage prints the "Usage of <name>:" header; the two-line help shows
  // the continuation indent, and the defaults true and 7 differ from the zero texts, so both are
  // listed.
  FlagSet other("switchboard");
  std::ostringstream out;
  other.SetOutput(out);
  bool yes = true;
  uint64_t n = 7;
  other.Bool(&yes, "yes", true, "say yes\nalways");
  other.Uint(&n, "n", 7, "count");
  other.Usage();
  EXPECT_EQ(out.str(),
            "Usage of switchboard:\n"
            "  -n uint\n"
            "    \tcount (default 7)\n"
            "  -yes\n"
            "    \tsay yes\n"
            "    \talways (default true)\n");
}

TEST(Flags, IsSetTellsWhichFlagsWereGiven) {
  Fixture f;
  // "--network=" sets an empty value yet still counts as given.
  ASSERT_FALSE(f.fs.Parse({"--network=", "--lan"}));
  EXPECT_TRUE(f.fs.IsSet("network"));
  EXPECT_TRUE(f.fs.IsSet("lan"));
  EXPECT_FALSE(f.fs.IsSet("timeout"));
}

}  // namespace
}  // namespace torv::cmd
