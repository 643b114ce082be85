// `torv switchboard` as a user runs it.
#include <gtest/gtest.h>
#include <signal.h>

#include <regex>

#include "support/process.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using testing_support::Spawned;
using testing_support::TempDir;

// The same key path is used twice. The first run must report "created" and the second "loaded",
// and both runs must print the same PeerID.
TEST(Switchboard, StartsPrintsItsAddressesAndShutsDownOnInterrupt) {
  TempDir tmp;
  const std::string key = tmp.Join("keys/switchboard.key");
  std::string first_id;
  for (const char* expected : {"created", "loaded"}) {
    // Port 0 lets the system pick a free port, which the pattern below matches as \d+.
    Spawned sb({TORV_BINARY, "switchboard", "--identity", key, "--listen", "/ip4/127.0.0.1/tcp/0"});
    ASSERT_TRUE(sb.WaitForOutput("/p2p/", 10s)) << sb.out();
    // The newline after "/p2p/" means the whole address line is out before the interrupt.
    ASSERT_TRUE(sb.WaitForOutput("\n", 1s));
    sb.Signal(SIGINT);
    const auto r = sb.Wait(10s);
    EXPECT_EQ(r.status, 0) << r.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m, std::regex("  PeerID:   (12D3KooW\\w+)\n")));
    const std::string id = m[1];
    // The first run's ID becomes the reference for the second.
    if (first_id.empty()) first_id = id;
    EXPECT_EQ(id, first_id);
    // regex_match must cover the whole output, so any extra or missing line fails the test.
    const std::regex expect(
        "torv switchboard \\(blind signaling, no network secret\\)\n"
        "  PeerID:   12D3KooW\\w+\n"
        "  identity: " + key + " \\(" + expected + "\\)\n"
        "  listening \\(give these to your nodes as their switchboards\\):\n"
        "    /ip4/127\\.0\\.0\\.1/tcp/\\d+/p2p/" + id + "\n"
        "\ntorv switchboard: shutting down\n");
    EXPECT_TRUE(std::regex_match(r.out, expect)) << r.out;
  }
}

TEST(Switchboard, Failures) {
  TempDir tmp;
  // A key file that does not parse must fail before anything goes to stdout.
  testing_support::WriteFile(tmp.Join("bad.key"), "junk");
  auto r = testing_support::RunProcess({TORV_BINARY, "switchboard", "--identity", tmp.Join("bad.key")});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("torv switchboard: parse identity " + tmp.Join("bad.key") + ": ")) << r.err;
  EXPECT_EQ(r.out, "");
  r = testing_support::RunProcess(
      {TORV_BINARY, "switchboard", "--identity", tmp.Join("k"), "--listen", "/ip4/127.0.0.1/tcp/x"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("torv switchboard: build switchboard host: ")) << r.err;
  testing_support::ProcessOptions home;
  // XDG_CONFIG_HOME is set to nullopt here, and the expected default identity path below is built
  // from HOME alone.
  home.env = {{"HOME", "/home/tester"}, {"XDG_CONFIG_HOME", std::nullopt}};
  r = testing_support::RunProcess({TORV_BINARY, "switchboard", "-h"}, home);
  // Asking for help is treated as an error: status 1, with usage on stderr.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Usage of switchboard:\n"
            "  -identity string\n"
            "    \tpath to the switchboard's persistent ed25519 key (created if absent) (default \"/home/tester/"
            ".config/torv/switchboard.key\")\n"
            "  -listen value\n"
            "    \tmultiaddr to listen on (repeatable; defaults to TCP+QUIC on all interfaces)\n"
            "torv switchboard: flag: help requested\n");
}

}  // namespace
