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

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

#include "support/process.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using testing_support::Spawned;

// Runs a shell command, returning whether it succeeded.
bool Sh(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

class NatTopology {
 public:
  explicit NatTopology(bool symmetric_r2) : p_("tvn" + std::to_string(getpid()) + "-") {
    RemoveStale();
    for (const char* n : {"pub", "r1", "r2", "h1", "h2"}) Run("ip netns add " + Ns(n));
    for (const char* n : {"pub", "r1", "r2", "h1", "h2"}) Exec(n, "ip link set lo up");
    Exec("pub", "ip link add br0 type bridge");
    Exec("pub", "ip addr add 203.0.113.1/24 dev br0");
    Exec("pub", "ip link set br0 up");
    Router("r1", "203.0.113.11", "10.1.0", "h1", false);
    Router("r2", "203.0.113.12", "10.2.0", "h2", symmetric_r2);
    ok_ = failures_.empty();
  }
  ~NatTopology() {
    for (const char* n : {"h1", "h2", "r1", "r2", "pub"}) Sh("ip netns pids " + Ns(n) + " | xargs -r kill -9");
    for (const char* n : {"h1", "h2", "r1", "r2", "pub"}) Sh("ip netns del " + Ns(n));
  }
  bool ok() const { return ok_; }
  const std::string& failures() const { return failures_; }
  std::vector<std::string> In(const char* ns, std::vector<std::string> argv) const {
    std::vector<std::string> full = {"/usr/sbin/ip", "netns", "exec", Ns(ns)};
    full.insert(full.end(), argv.begin(), argv.end());
    return full;
  }

 private:
  std::string Ns(const std::string& n) const { return p_ + n; }
  void Run(const std::string& cmd) {
    if (!Sh(cmd)) failures_ += cmd + "\n";
  }
  void Exec(const std::string& ns, const std::string& cmd) { Run("ip netns exec " + Ns(ns) + " " + cmd); }
  void Sysctl(const std::string& ns, const std::string& setting) { Exec(ns, "sysctl -qw " + setting); }

  // A router with its WAN side on the public bridge and a host behind it.
  void Router(const std::string& r, const std::string& wan_ip, const std::string& lan, const std::string& h,
              bool symmetric) {
    Run("ip link add " + p_ + r + "w type veth peer name " + p_ + r + "b");
    Run("ip link set " + p_ + r + "w netns " + Ns(r));
    Run("ip link set " + p_ + r + "b netns " + Ns("pub"));
    Exec("pub", "ip link set " + p_ + r + "b master br0 up");
    Exec(r, "ip link set " + p_ + r + "w name wan");
    Exec(r, "ip addr add " + wan_ip + "/24 dev wan");
    Exec(r, "ip link set wan up");
    Run("ip link add " + p_ + r + "l type veth peer name " + p_ + h + "e");
    Run("ip link set " + p_ + r + "l netns " + Ns(r));
    Run("ip link set " + p_ + h + "e netns " + Ns(h));
    Exec(r, "ip link set " + p_ + r + "l name lan");
    Exec(r, "ip addr add " + lan + ".1/24 dev lan");
    Exec(r, "ip link set lan up");
    Exec(h, "ip link set " + p_ + h + "e name eth0");
    Exec(h, "ip addr add " + lan + ".2/24 dev eth0");
    Exec(h, "ip link set eth0 up");
    Exec(h, "ip route add default via " + lan + ".1");
    Sysctl(r, "net.ipv4.ip_forward=1");
    Sysctl(r, "net.ipv4.conf.all.rp_filter=0");
    Sysctl(r, "net.ipv4.conf.wan.rp_filter=0");
    const std::string masquerade = symmetric ? "masquerade random,fully-random" : "masquerade";
    // NAT out, and nothing unsolicited in from the WAN side.
    std::ofstream rules("/tmp/" + p_ + r + ".nft");
    rules << "table ip nat {\n"
             "  chain post {\n"
             "    type nat hook postrouting priority 100;\n"
             "    oifname \"wan\" " << masquerade << "\n"
             "  }\n"
             "}\n"
             "table ip filter {\n"
             "  chain from_wan {\n"
             "    type filter hook forward priority 0; policy accept;\n"
             "    iifname \"wan\" ct state established,related accept\n"
             "    iifname \"wan\" drop\n"
             "  }\n"
             "  chain to_router {\n"
             "    type filter hook input priority 0; policy accept;\n"
             "    iifname \"wan\" ct state established,related accept\n"
             "    iifname \"wan\" drop\n"
             "  }\n"
             "}\n";
    rules.close();
    Exec(r, "nft -f /tmp/" + p_ + r + ".nft");
    std::remove(("/tmp/" + p_ + r + ".nft").c_str());
  }

  // Namespaces of earlier runs whose test process is gone.
  static void RemoveStale() {
    FILE* list = popen("ip netns list 2>/dev/null", "r");
    if (!list) return;
    char line[256];
    std::vector<std::string> stale;
    const std::regex name("^tvn(\\d+)-\\w+");
    while (fgets(line, sizeof line, list)) {
      std::cmatch m;
      if (!std::regex_search(line, m, name)) continue;
      if (access(("/proc/" + m[1].str()).c_str(), F_OK) != 0) stale.push_back(m[0]);
    }
    pclose(list);
    for (const auto& n : stale) {
      Sh("ip netns pids " + n + " | xargs -r kill -9");
      Sh("ip netns del " + n);
    }
  }

  std::string p_;
  std::string failures_;
  bool ok_ = false;
};

bool CanBuildNamespaces() {
  return geteuid() == 0 && Sh("command -v nft") && Sh("command -v ip");
}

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
