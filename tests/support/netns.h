// Network namespaces for tests: a private switch (a bridge in its own
// namespace) with members plugged into it, each member a namespace with "lo"
// and "eth0". Code runs inside a member with In(), which moves the calling
// thread there for the call: sockets opened then stay in that namespace.
// Everything is removed by the destructor, also when the test fails.
// Needs root and iproute2; Available() says why not.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

class Netns {
 public:
  // Empty when namespaces can be made here, else the reason.
  static std::string Unavailable() {
    if (geteuid() != 0) return "needs root for network namespaces";
    if (std::system("ip -V >/dev/null 2>&1") != 0) return "needs iproute2 (ip)";
    const std::string probe = "tvprobe" + std::to_string(getpid());
    if (std::system(("ip netns add " + probe + " >/dev/null 2>&1").c_str()) != 0) {
      return "cannot create network namespaces here";
    }
    (void)std::system(("ip netns del " + probe + " >/dev/null 2>&1").c_str());
    return "";
  }

  // prefix: a few letters that keep concurrent tests apart.
  explicit Netns(std::string prefix) : prefix_(std::move(prefix) + std::to_string(getpid())) {
    self_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    sw_ = prefix_ + "s";
    ok_ = Sh("ip netns add " + sw_) && Sh("ip -n " + sw_ + " link add br0 type bridge mcast_snooping 0") &&
          Sh("ip -n " + sw_ + " link set br0 up");
    created_.push_back(sw_);
  }
  ~Netns() {
    if (self_ >= 0) {
      (void)setns(self_, CLONE_NEWNET);
      close(self_);
    }
    for (auto it = created_.rbegin(); it != created_.rend(); ++it) (void)Sh("ip netns del " + *it);
  }
  Netns(const Netns&) = delete;
  Netns& operator=(const Netns&) = delete;

  bool ok() const { return ok_; }

  // A member namespace; with n > 0 plugged into the switch as 10.77.0.n/24
  // and fd77::n/64 on eth0, with n == 0 unplugged and with lo left down.
  std::string Member(int n) {
    const std::string ns = prefix_ + "m" + std::to_string(n) + "x" + std::to_string(created_.size());
    created_.push_back(ns);
    bool good = Sh("ip netns add " + ns) &&
                Sh("ip netns exec " + ns +
                   " sysctl -qw net.ipv6.conf.all.accept_dad=0 net.ipv6.conf.default.accept_dad=0");
    if (n > 0) {
      const std::string leg = "v" + std::to_string(created_.size());
      good = good && Sh("ip netns exec " + sw_ + " sysctl -qw net.ipv6.conf.all.accept_dad=0") &&
             Sh("ip -n " + sw_ + " link add " + leg + " type veth peer name eth0 netns " + ns) &&
             Sh("ip -n " + sw_ + " link set " + leg + " master br0 up") && Sh("ip -n " + ns + " link set lo up") &&
             Sh("ip -n " + ns + " addr add 10.77.0." + std::to_string(n) + "/24 dev eth0") &&
             Sh("ip -n " + ns + " addr add fd77::" + std::to_string(n) + "/64 dev eth0 nodad") &&
             Sh("ip -n " + ns + " link set eth0 up");
    }
    if (!good) ok_ = false;
    return ns;
  }

  // Runs fn with the calling thread inside namespace ns.
  template <typename Fn>
  auto In(const std::string& ns, Fn fn) {
    struct Back {
      int fd;
      ~Back() { (void)setns(fd, CLONE_NEWNET); }
    };
    // Never run fn outside the namespace: it would touch the real network.
    const int target = open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
    if (target < 0 || setns(target, CLONE_NEWNET) != 0) std::abort();
    close(target);
    Back back{self_};
    return fn();
  }

  static bool Sh(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

 private:
  std::string prefix_;
  std::string sw_;
  std::vector<std::string> created_;
  int self_ = -1;
  bool ok_ = false;
};

}  // namespace testing_support
