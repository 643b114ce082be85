// The program as a user runs it: exit statuses and which stream gets what.
#include <gtest/gtest.h>

#include "support/process.h"

namespace {

using testing_support::RunProcess;

// This is the exact usage text. For help requests it goes to stdout with status 0, and for errors
// it follows the error line on stderr.
const std::string kUsage =
    "torv - peer-to-peer tunnel for reaching your own machines\n"
    "\n"
    "usage: torv <command> [args]\n"
    "\n"
    "commands:\n"
    "  new     create a network and add this machine to it (prints the secret)\n"
    "  join    join an existing network using its shared secret\n"
    "  up      bring this node online: reserve on switchboards and announce\n"
    "  down    stop the node: withdraw its record, drop reservations, close connections\n"
    "  status  resolve a node by name (or list referenced ones) as available/unavailable\n"
    "  ping    reach a node by name and confirm it is up and authorized\n"
    "  ssh     ssh into a node over the torv connection\n"
    "  pipe    bridge a node's localhost port to stdio (ssh ProxyCommand transport)\n"
    "  port    forward a local TCP port to a node's localhost port\n"
    "  vnc     forward a node's VNC port and launch the local viewer\n"
    "  switchboard  run a blind switchboard: it introduces two machines and never carries their data\n"
    "  doctor  check whether this machine's network can reach torv peers\n"
    "  version print the version, commit, and build info (--check for updates)\n"
    "  update  replace this binary with the latest published release\n"
    "\n"
    "run \"torv <command> -h\" for command-specific flags.\n";

// Only the exact words "help", "-h" and "--help" print help, and any extra words after them are
// ignored. Matching is case-sensitive, so "Help" is unknown, and so is "-version", since only
// "--version" is accepted.
TEST(Dispatch, ExitStatusesAndStreams) {
  const struct {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
  } cases[] = {
      {{}, 2, "", kUsage},
      {{"help"}, 0, kUsage, ""},
      {{"-h"}, 0, kUsage, ""},
      {{"--help"}, 0, kUsage, ""},
      {{"help", "extra"}, 0, kUsage, ""},
      {{"Help"}, 2, "", "torv: unknown command \"Help\"\n\n" + kUsage},
      {{"-version"}, 2, "", "torv: unknown command \"-version\"\n\n" + kUsage},
      {{""}, 2, "", "torv: unknown command \"\"\n\n" + kUsage},
      {{"new\n"}, 2, "", "torv: unknown command \"new\\n\"\n\n" + kUsage},
      {{"\xff"}, 2, "", "torv: unknown command \"\\xff\"\n\n" + kUsage},
  };
  for (const auto& c : cases) {
    // argv[0] is the program under test, followed by the case's arguments.
    std::vector<std::string> argv = {TORV_BINARY};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const auto r = RunProcess(argv);
    const std::string label = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(r.status, c.status) << label;
    EXPECT_EQ(r.out, c.out) << label;
    EXPECT_EQ(r.err, c.err) << label;
  }
}

// Each listed command is expected to exit 1, print nothing on stdout and report "<prefix> not
// built yet" on stderr. "--version" reports under the "version" prefix.
TEST(Dispatch, CommandErrorsCarryTheCommandsPrefix) {
  const struct {
    const char* word;
    const char* prefix;
  } cases[] = {{"up", "torv up:"},           {"down", "torv down:"},   {"status", "torv status:"},
               {"ping", "torv ping:"},       {"ssh", "torv ssh:"},     {"pipe", "torv pipe:"},
               {"port", "torv port:"},       {"vnc", "torv vnc:"},
               {"doctor", "torv doctor:"},   {"version", "torv version:"}, {"--version", "torv version:"},
               {"update", "torv update:"}};
  for (const auto& c : cases) {
    const auto r = RunProcess({TORV_BINARY, c.word});
    EXPECT_EQ(r.status, 1) << c.word;
    EXPECT_EQ(r.out, "") << c.word;
    // Every error line carries "torv <command>:" so a user can tell which command failed.
    EXPECT_EQ(r.err, std::string(c.prefix) + " not built yet\n") << c.word;
  }
}

}  // namespace
