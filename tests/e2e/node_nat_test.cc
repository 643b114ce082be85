// Members reaching each other through a switchboard across two NAT routers
// (the topology of support/nat_topology.h), and on one LAN. Each party is a
// node_peer process inside its namespace. NODE_NAT_RUNS=<n> makes the
// opener repeat its forward and ping n times on fresh hosts, printing the
// median time to open a forward.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <regex>

#include "network/secret.h"
#include "support/nat_topology.h"
#include "support/process.h"

namespace {

using namespace std::chrono_literals;
using testing_support::CanBuildNamespaces;
using testing_support::NatTopology;
using testing_support::Spawned;

struct Outcome {
  std::string reach;      // what the reaching member printed
  long relayed = -1;      // bytes the switchboard carried
};

std::string Runs() {
  const char* n = std::getenv("NODE_NAT_RUNS");
  return n ? std::to_string(std::clamp(std::atoi(n), 1, 50)) : "1";
}

// lan: both members on h1's network without a switchboard; otherwise the
// member sits behind r1 and the opener behind r2.
Outcome Scenario(bool symmetric, bool lan, const std::string& secret) {
  NatTopology net(symmetric);
  if (!net.ok()) {
    ADD_FAILURE() << "topology: " << net.failures();
    return {};
  }
  Spawned sb(net.In("pub", {NODE_PEER, "switchboard", "/ip4/203.0.113.1/tcp/4001"}));
  if (!sb.WaitForOutput("ready ", 10s)) {
    ADD_FAILURE() << "switchboard: " << sb.out() << sb.err();
    return {};
  }
  std::smatch m;
  const std::string sb_out = sb.out();
  std::regex_search(sb_out, m, std::regex("ready (\\S+)"));
  const std::string via = lan ? "-" : m[1].str();
  Spawned member(net.In("h1", {NODE_PEER, "member", secret, "beta", via}));
  if (!member.WaitForOutput("ready", 20s)) {
    ADD_FAILURE() << "member: " << member.out() << member.err();
    return {};
  }
  auto reach = testing_support::RunProcess(net.In(lan ? "h1" : "h2", {NODE_PEER, "reach", secret, "alpha", via, "beta", Runs()}),
                                           {std::nullopt, {}, std::chrono::seconds(150)});
  sb.Signal(SIGTERM);
  const auto sb_end = sb.Wait(10s);
  Outcome out{reach.out + reach.err, -1};
  if (std::regex_search(sb_end.out, m, std::regex("relayed (\\d+)"))) out.relayed = std::stol(m[1]);
  std::vector<long> opens;
  const std::regex open_time("forward open (\\d+)");
  for (auto it = std::sregex_iterator(out.reach.begin(), out.reach.end(), open_time); it != std::sregex_iterator(); ++it) {
    opens.push_back(std::stol((*it)[1]));
  }
  if (!opens.empty()) {
    std::sort(opens.begin(), opens.end());
    std::cout << (lan ? "on the LAN" : "through the switchboard") << ", a forward opened in " << opens[opens.size() / 2]
              << " ms (median of " << opens.size() << ", " << opens.front() << " to " << opens.back()
              << "); the switchboard relayed " << out.relayed << " bytes\n";
  }
  return out;
}

class NodeNatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!CanBuildNamespaces()) GTEST_SKIP() << "needs root, ip and nft to build namespaces";
    secret_ = *torv::network::NewSecret();
  }
  std::string secret_;
};

TEST_F(NodeNatTest, WithTheHolePunchDataGoesDirectAndTheSwitchboardOnlyIntroduces) {
  const Outcome out = Scenario(false, false, secret_);
  EXPECT_TRUE(std::regex_search(out.reach, std::regex("forward open \\d+\n"))) << out.reach;
  EXPECT_NE(out.reach.find("forward ok"), std::string::npos) << out.reach;
  EXPECT_NE(out.reach.find("ping direct=true"), std::string::npos) << out.reach;
  // 16 MiB crossed; the switchboard saw only the introduction.
  EXPECT_GT(out.relayed, 0);
  EXPECT_LT(out.relayed, 64 * 1024);
}

TEST_F(NodeNatTest, WithoutAHolePunchForwardsFailAndPingsStayRelayed) {
  const Outcome out = Scenario(true, false, secret_);
  const std::string beta = torv::network::PeerID(*torv::network::DeriveIdentity(secret_, "beta"))->ToString();
  EXPECT_NE(out.reach.find(": connect to \"beta\": no direct connection to " + beta +
                           " within 10s: the network on one or both ends does not allow a hole punch, and none of "
                           "the addresses it advertises is reachable from here (run `torv doctor`); torv does not "
                           "relay data\n"),
            std::string::npos)
      << out.reach;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(out.reach, m, std::regex("forward failed after (\\d+)"))) << out.reach;
  std::cout << "the forward failed after " << m[1] << " ms\n";
  ASSERT_TRUE(std::regex_search(out.reach, m, std::regex("ping direct=false (\\d+)"))) << out.reach;
  EXPECT_GE(std::stol(m[1]), 9000);  // it waited for the hole punch
}

TEST_F(NodeNatTest, OnOneLANMembersFindEachOtherWithoutASwitchboard) {
  const Outcome out = Scenario(false, true, secret_);
  EXPECT_NE(out.reach.find("forward ok"), std::string::npos) << out.reach;
  EXPECT_NE(out.reach.find("ping direct=true"), std::string::npos) << out.reach;
  EXPECT_EQ(out.relayed, 0);
}

}  // namespace
