// Two NAT routers built from network namespaces, for hole-punching
// scenarios:
//
//   h1 (10.1.0.2) -- r1 (NAT, 203.0.113.11) --+
//                                             +-- public bridge "pub" (203.0.113.1)
//   h2 (10.2.0.2) -- r2 (NAT, 203.0.113.12) --+
//
// Routers masquerade outgoing traffic and drop unsolicited input from the
// WAN side; r2 may pick fully random ports (a symmetric NAT). Everything is
// removed by the destructor, also namespaces left by earlier runs that died.
// Needs root, ip and nft.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace testing_support {

// Runs a shell command, returning whether it succeeded.
inline bool Sh(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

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

inline bool CanBuildNamespaces() {
  return geteuid() == 0 && Sh("command -v nft") && Sh("command -v ip");
}

}  // namespace testing_support
