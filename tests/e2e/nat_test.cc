// Hole punching through real NAT routers, built from network namespaces:
//
//   h1 (10.1.0.2) -- r1 (NAT, 203.0.113.11) --+
//                                             +-- public bridge, switchboard (203.0.113.1)
//   h2 (10.2.0.2) -- r2 (NAT, 203.0.113.12) --+
//
// The two members meet only through the switchboard. Behind routers that
// keep the source port, the hole punch gives them a direct connection; when
// one router picks random ports, a stream that needs a direct connection
// fails with a clear error instead of using the relay.
#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <sstream>

#include "support/nat_topology.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using testing_support::CanBuildNamespaces;
using testing_support::NatTopology;
using testing_support::Spawned;

// Runs the scenario and returns what the dialing member printed.
std::string Scenario(bool symmetric) {
  NatTopology net(symmetric);
  if (!net.ok()) {
    ADD_FAILURE() << "topology: " << net.failures();
    return "";
  }
  testing_support::TempDir tmp;
  Spawned sb(net.In("pub", {TORV_BINARY, "switchboard", "--identity", tmp.Join("sb.key"), "--listen",
                            "/ip4/203.0.113.1/tcp/4001"}));
  if (!sb.WaitForOutput("/p2p/", 10s)) {
    ADD_FAILURE() << "switchboard: " << sb.out();
    return "";
  }
  std::smatch m;
  const std::string out = sb.out();
  if (!std::regex_search(out, m, std::regex("(/ip4/203\\.0\\.113\\.1/tcp/4001/p2p/\\w+)"))) return "";
  const std::string switchboard = m[1];
  Spawned h1(net.In("h1", {NAT_PEER, "listen", "1", "/ip4/0.0.0.0/tcp/4001", switchboard}));
  if (!h1.WaitForOutput("ready ", 20s)) {
    ADD_FAILURE() << "listener: " << h1.out() << h1.err();
    return "";
  }
  std::smatch id;
  const std::string h1out = h1.out();
  std::regex_search(h1out, id, std::regex("ready (\\w+)"));
  auto dial = testing_support::RunProcess(net.In("h2", {NAT_PEER, "dial", "2", "/ip4/0.0.0.0/tcp/4002", switchboard,
                                                        id[1].str()}),
                                          {std::nullopt, {}, std::chrono::seconds(90)});
  sb.Signal(SIGTERM);
  return dial.out + dial.err;
}

TEST(HolePunch, ThroughPortPreservingNatsADirectConnectionCarriesTheData) {
  if (!CanBuildNamespaces()) GTEST_SKIP() << "needs root, ip and nft to build namespaces";
  const std::string out = Scenario(false);
  EXPECT_TRUE(std::regex_search(out, std::regex("direct \\d+"))) << out;
  EXPECT_NE(out.find("echo ok"), std::string::npos) << out;
  std::smatch m;
  if (std::regex_search(out, m, std::regex("direct (\\d+)"))) {
    std::cout << "relayed to direct connection in " << m[1] << " ms\n";
  }
}

TEST(HolePunch, BehindASymmetricNatDataNeverFallsBackToTheRelay) {
  if (!CanBuildNamespaces()) GTEST_SKIP() << "needs root, ip and nft to build namespaces";
  const std::string out = Scenario(true);
  EXPECT_NE(out.find("no direct"), std::string::npos) << out;
  EXPECT_NE(out.find("echo failed: only a limited connection to"), std::string::npos) << out;
  EXPECT_EQ(out.find("echo ok"), std::string::npos) << out;
}

}  // namespace
