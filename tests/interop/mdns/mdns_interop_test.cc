// Interop with an independent mDNS implementation (npm's multicast-dns):
// it sees our advertisement with the TXT strings we mean, over IPv4 and
// IPv6, and our browser sees its announcement. Both sides run in network
// namespaces on a private bridge.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/async.h"
#include "network/secret.h"
#include "node/lan_discovery.h"
#include "support/netns.h"
#include "support/process.h"

namespace torv::node {
namespace {

using namespace std::chrono_literals;
using testing_support::Netns;
using testing_support::Spawned;

// Where the npm multicast-dns peer and its node_modules live, fixed at build time.
const std::string kDir = TORV_MDNS_INTEROP_DIR;

class MdnsInteropTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without root or iproute2 the test is skipped rather than failed.
    if (std::string why = Netns::Unavailable(); !why.empty()) GTEST_SKIP() << why;
    if (!std::filesystem::exists(kDir + "/node_modules/multicast-dns")) {
      GTEST_SKIP() << "the multicast-dns peer is not installed (run tests/interop/mdns/setup.sh)";
    }
    net_ = std::make_unique<Netns>("tvmi");
    ours_ = net_->Member(1);
    theirs_ = net_->Member(2);
    // Checked only after both members exist, because Member clears ok on any failed step.
    ASSERT_TRUE(net_->ok()) << "cannot build the test network";
    secret_ = *network::NewSecret();
    tag_ = *network::LANTag(secret_);
    // The host and discovery are created while this thread is inside ours_, so their sockets
    // belong to that namespace.
    net_->In(ours_, [&] {
      p2p::HostConfig config;
      // Listening on both IPv4 and IPv6 wildcards puts addresses of both families in the TXT
      // strings the first test checks.
      config.listen = {*p2p::Multiaddr::Parse("/ip4/0.0.0.0/tcp/0"), *p2p::Multiaddr::Parse("/ip6/::/tcp/0")};
      auto host = p2p::Host::New(io_.get_executor(), *network::DeriveIdentity(secret_, "alpha"), config);
      // A fatal assertion here returns only from the lambda. gtest still records it and skips the
      // test body.
      ASSERT_TRUE(host.ok()) << host.error().Message();
      host_ = *host;
      auto lan = StartLANDiscoveryOn(host_, secret_, {});
      ASSERT_TRUE(lan.ok()) << lan.error().Message();
      lan_ = *lan;
    });
  }

  void TearDown() override {
    if (lan_) (void)lan_->Close();
    if (host_) host_->Close();
    // restart is needed because an earlier stop or finished run leaves io_ stopped. The 300 ms run
    // lets close handlers finish before the namespaces go away.
    io_.restart();
    io_.run_for(300ms);
    net_.reset();
  }

  // Runs our side's loop on another thread while the calling thread waits for the peer.
  template <typename Fn>
  auto WithLoop(Fn fn) {
    // The work guard keeps run_for from returning early when no work is queued. The loop then ends
    // at 30 s or at stop below.
    io_.restart();
    auto guard = asio::make_work_guard(io_);
    std::thread loop([this] { io_.run_for(30s); });
    auto result = fn();
    guard.reset();
    // stop after dropping the guard makes the loop thread return at once instead of running on
    // until 30 s.
    io_.stop();
    loop.join();
    return result;
  }

  std::vector<std::string> Peer(std::vector<std::string> args) {
    // execv does no PATH search, so the command starts from /usr/bin/env. ip netns exec runs node
    // inside the peer's namespace.
    std::vector<std::string> argv = {"/usr/bin/env", "ip", "netns", "exec", theirs_, "node", kDir + "/peer.mjs"};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  }

  asio::io_context io_;
  std::unique_ptr<Netns> net_;
  std::string ours_, theirs_, secret_, tag_;
  std::shared_ptr<p2p::Host> host_;
  std::shared_ptr<LANDiscovery> lan_;
};

TEST_F(MdnsInteropTest, TheirBrowserSeesOurInstance) {
  const std::string id = host_->ID().ToString();
  struct Case {
    std::vector<std::string> family;
    std::string what;
  };
  for (const Case& c : {Case{{"v4", "10.77.0.2"}, "IPv4"}, Case{{"v6", "eth0"}, "IPv6"}}) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = {"browse", tag_, lan_->service()->peerName(), "10"};
    args.insert(args.end(), c.family.begin(), c.family.end());
    // The child is awaited inside WithLoop so that our responder keeps answering while this thread
    // blocks on it for up to 15 s.
    auto result = WithLoop([&] {
      Spawned peer(Peer(args));
      return peer.Wait(15s);
    });
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    // The JSON result is parsed from the first '{', which skips any text printed before it.
    const auto line = result.out.substr(result.out.find('{'));
    const auto got = nlohmann::json::parse(line, nullptr, false);
    ASSERT_FALSE(got.is_discarded()) << result.out;
    EXPECT_EQ(got["port"], 4001);
    EXPECT_EQ(got["ttl"], 3200);
    EXPECT_EQ(got["target"], lan_->service()->peerName() + ".local");
    EXPECT_FALSE(got["addrs"].empty()) << line;
    const auto txt = got["txt"].get<std::vector<std::string>>();
    bool ours = false, ours6 = false;
    for (const std::string& s : txt) {
      EXPECT_TRUE(s.starts_with("dnsaddr=/ip") && s.ends_with("/p2p/" + id)) << s;
      if (s.starts_with("dnsaddr=/ip4/10.77.0.1/tcp/")) ours = true;
      if (s.starts_with("dnsaddr=/ip6/fd77::1/tcp/")) ours6 = true;
    }
    EXPECT_TRUE(ours && ours6) << line;
  }
}

TEST_F(MdnsInteropTest, OurBrowserSeesTheirAnnouncement) {
  // Their identity is derived from the same secret under the label "js", and the announced dnsaddr
  // carries its id.
  const p2p::PeerId them = *network::PeerID(*network::DeriveIdentity(secret_, "js"));
  const std::string addr = "/ip4/10.77.0.2/tcp/4001";
  Spawned peer(Peer({"announce", tag_, "jspeer", "10.77.0.2", "10", "dnsaddr=" + addr + "/p2p/" + them.ToString()}));
  // Waiting for "ready" means the announcement is out before our lookup starts.
  ASSERT_TRUE(peer.WaitForOutput("ready", 10s)) << peer.out();
  std::optional<p2p::AddrInfo> found;
  bool done = false;
  // The coroutine only runs once WithLoop starts the loop thread. It writes through pointers to
  // locals, which outlive it because WithLoop joins the thread before returning.
  base::Spawn(io_.get_executor(), [](std::shared_ptr<LANDiscovery> lan, p2p::PeerId id, std::optional<p2p::AddrInfo>* out,
                                     bool* finished) -> asio::awaitable<void> {
    *out = co_await lan->Lookup(base::Token().WithTimeout(8s), id);
    *finished = true;
  }(lan_, them, &found, &done));
  WithLoop([&] {
    // Polls done for up to 100 × 100 ms = 10 s, longer than the lookup's 8 s timeout.
    for (int i = 0; i < 100 && !done; i++) std::this_thread::sleep_for(100ms);
    return 0;
  });
  ASSERT_TRUE(found.has_value());
  // The found address is expected without the /p2p suffix of the announced dnsaddr.
  EXPECT_EQ(found->addrs, std::vector<p2p::Multiaddr>{*p2p::Multiaddr::Parse(addr)});
}

}  // namespace
}  // namespace torv::node
