// Members of one network meeting in a network namespace of the test's own
// (loopback only, mDNS on lo): bring-up, ping, forward, refusals, and where
// a dial looks for a member.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <cstdlib>

#include "base/async.h"
#include "crypto/crypto.h"
#include "network/secret.h"
#include "node/auth.h"
#include "node/presence.h"
#include "node/streams.h"
#include "p2p/relay/client.h"
#include "p2p/tcp/tcp.h"
#include "support/co_assert.h"
#include "support/echo.h"
#include "support/loop.h"
#include "support/private_net.h"
#include "switchboard/switchboard.h"

namespace torv::node {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using p2p::Bytes;

std::string g_no_private_net = "not set up";

class PrivateNetwork : public ::testing::Environment {
 public:
  void SetUp() override { g_no_private_net = testing_support::EnterPrivateNetwork(); }
};
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new PrivateNetwork);

base::Duration Since(Clock::time_point start) { return Clock::now() - start; }

Bytes Text(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Whether this system lets a socket bind to "::".
bool IPv6Works() {
  asio::io_context io;
  asio::ip::tcp::acceptor a(io);
  asio::error_code ec;
  a.open(asio::ip::tcp::v6(), ec);
  if (!ec) a.bind({asio::ip::address_v6::any(), 0}, ec);
  return !ec;
}

// Reads until the end of the stream (or a failure).
asio::awaitable<Bytes> ReadAll(p2p::ByteStream& s) {
  Bytes out, buf(256 * 1024);
  for (;;) {
    auto n = co_await s.ReadSome(buf);
    if (!n.ok()) break;
    out.insert(out.end(), buf.begin(), buf.begin() + static_cast<ptrdiff_t>(*n));
  }
  co_return out;
}

// A TCP service on 127.0.0.1 that runs body on each accepted connection.
class LocalService {
 public:
  LocalService(asio::io_context& io, testing_support::ConnBody body)
      : listener_(*p2p::tcp::Listener::Listen(io.get_executor(), *p2p::Multiaddr::Parse("/ip4/127.0.0.1/tcp/0"))) {
    base::Spawn(io.get_executor(), testing_support::ServeTcp(listener_, std::move(body)));
  }
  ~LocalService() { listener_->Close(); }
  uint16_t port() const { return listener_->Port(); }

 private:
  std::shared_ptr<p2p::tcp::Listener> listener_;
};

// What a service heard from its client, once the client's output ended.
struct Heard {
  Bytes bytes;
  bool done = false;
};

// Says goodbye and ends its output first, then keeps reading.
asio::awaitable<void> SpeakFirstThenListen(p2p::ByteStream& c, Heard* heard) {
  (void)co_await c.Write(Text("bye"));
  (void)co_await c.CloseWrite();
  heard->bytes = co_await ReadAll(c);
  heard->done = true;
}

class NodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!g_no_private_net.empty()) GTEST_SKIP() << g_no_private_net;
    setenv(kMDNSInterfaceEnv, "loopback", 1);
    secret_ = *network::NewSecret();
  }
  void TearDown() override {
    for (auto& p : presences_) (void)p->Close();
    for (auto& sb : switchboards_) (void)sb.Close();
    io_.restart();
    io_.run_for(300ms);
    unsetenv(kMDNSInterfaceEnv);
    (void)testing_support::SetLoopbackMulticast(true);
  }

  template <typename Fn>
  void Run(Fn fn, std::chrono::seconds timeout = 60s) {
    testing_support::RunOnLoop(io_, std::move(fn), timeout);
  }

  asio::awaitable<base::Result<BroughtUp>> Up(std::string name, std::string secret,
                                               std::vector<std::string> switchboards, std::vector<std::string> listen) {
    auto up = co_await BringUp(base::Token().WithTimeout(20s), std::move(secret), std::move(name), "home",
                               std::move(switchboards), std::move(listen));
    if (up.ok()) presences_.push_back(up->presence);
    co_return up;
  }
  // A member of the test's network on the default addresses, LAN only.
  asio::awaitable<std::shared_ptr<Presence>> Member(std::string name) {
    auto up = co_await Up(std::move(name), secret_, {}, {});
    EXPECT_TRUE(up.ok()) << up.error().Message();
    co_return up.ok() ? up->presence : nullptr;
  }
  // A forward from a member to port on beta, found on the LAN.
  asio::awaitable<base::Result<std::shared_ptr<p2p::Stream>>> ForwardToBeta(Presence& from, uint16_t port) {
    co_return co_await OpenForward(base::Token().WithTimeout(60s), *from.Host, secret_, "beta", from.LAN, nullptr,
                                   port);
  }
  // A switchboard on loopback; its full address.
  std::string Switchboard() {
    auto sb = switchboard::New(io_.get_executor(), *p2p::PrivateKey::FromEd25519Seed(Bytes(32, 9)),
                               {"/ip4/127.0.0.1/tcp/0"});
    EXPECT_TRUE(sb.ok()) << sb.error().Message();
    switchboards_.push_back(*sb);
    return (*switchboard::FullAddrs(*sb->host)).at(0);
  }
  // A port on 127.0.0.1 where nothing listens.
  uint16_t ClosedPort() {
    auto l = p2p::tcp::Listener::Listen(io_.get_executor(), *p2p::Multiaddr::Parse("/ip4/127.0.0.1/tcp/0"));
    const uint16_t port = (*l)->Port();
    (*l)->Close();
    return port;
  }

  asio::io_context io_;
  std::string secret_;
  std::vector<std::shared_ptr<Presence>> presences_;
  std::vector<switchboard::Switchboard> switchboards_;
};

// ------------------------------------------------------------- bring-up --

TEST_F(NodeTest, BringUpListensWhereAsked) {
  Run([this]() -> asio::awaitable<void> {
    auto dflt = co_await Up("alpha", secret_, {}, {});
    CO_ASSERT_OK(dflt);
    const auto& host = *dflt->presence->Host;
    EXPECT_EQ(host.ID(), *network::PeerID(*network::DeriveIdentity(secret_, "alpha")));
    std::vector<std::string> got;
    for (const auto& a : host.ListenAddrs()) got.push_back(a.ToString().substr(0, a.ToString().rfind('/')));
    std::vector<std::string> want = {"/ip4/0.0.0.0/tcp"};
    if (IPv6Works()) want.push_back("/ip6/::/tcp");
    EXPECT_EQ(got, want);
    EXPECT_TRUE(dflt->presence->LAN);
    EXPECT_TRUE(dflt->reserved.empty());
    EXPECT_EQ(dflt->presence->Name, "alpha");
    EXPECT_EQ(dflt->presence->Label, "home");

    auto one = co_await Up("beta", secret_, {}, {"/ip4/127.0.0.1/tcp/0", "/p2p-circuit"});
    CO_ASSERT_OK(one);
    const auto addrs = one->presence->Host->ListenAddrs();
    CO_ASSERT_TRUE(addrs.size() == 1u);
    EXPECT_EQ(addrs[0].ToString().rfind("/ip4/127.0.0.1/tcp/", 0), 0u);
  });
}

TEST_F(NodeTest, BringUpFailures) {
  const std::string sb = Switchboard();
  const std::string nowhere = "/ip4/127.0.0.1/tcp/" + std::to_string(ClosedPort()) + sb.substr(sb.find("/p2p/"));
  struct Case {
    std::string name, secret, mdns_interface;
    std::vector<std::string> switchboards, listen;
    std::string want_prefix;
  } cases[] = {
      {"", secret_, "loopback", {}, {}, "node name must not be empty"},
      {"alpha", "not a secret", "loopback", {}, {}, "derive identity key: invalid network secret: "},
      {"alpha", secret_, "loopback", {}, {"/ip4/0.0.0.0/tcp/x"}, "build host: "},
      {"alpha", secret_, "loopback", {}, {"/ip4/127.0.0.1/udp/0/quic-v1"}, "build host: "},
      {"alpha", secret_, "nosuch0", {sb}, {}, "mDNS interface selection: TORV_MDNS_INTERFACE=\"nosuch0\""},
      {"alpha", secret_, "loopback", {nowhere}, {}, "no switchboard reservations succeeded"},
      {"alpha", secret_, "loopback", {"/ip4/127.0.0.1/tcp/1"}, {}, "parse switchboard \"/ip4/127.0.0.1/tcp/1\": "},
  };
  for (const Case& c : cases) {
    setenv(kMDNSInterfaceEnv, c.mdns_interface.c_str(), 1);
    Run([&]() -> asio::awaitable<void> {
      auto up = co_await Up(c.name, c.secret, c.switchboards, c.listen);
      EXPECT_FALSE(up.ok()) << c.want_prefix;
      CO_ASSERT_FALSE(up.ok());
      EXPECT_EQ(up.error().Message().rfind(c.want_prefix, 0), 0u) << up.error().Message();
    });
  }
}

// Without multicast there is no LAN discovery: fatal for a LAN-only host,
// not for one that switchboards make reachable.
TEST_F(NodeTest, LANDiscoveryIsOptionalOnlyWithSwitchboards) {
  const std::string sb = Switchboard();
  unsetenv(kMDNSInterfaceEnv);
  ASSERT_TRUE(testing_support::SetLoopbackMulticast(false));
  Run([&]() -> asio::awaitable<void> {
    auto lan_only = co_await Up("alpha", secret_, {}, {});
    CO_ASSERT_FALSE(lan_only.ok());
    EXPECT_EQ(lan_only.error().Message().rfind("start LAN discovery: ", 0), 0u) << lan_only.error().Message();

    auto pub = co_await Up("alpha", secret_, {sb, sb}, {});
    CO_ASSERT_OK(pub);
    EXPECT_FALSE(pub->presence->LAN);
    EXPECT_EQ(pub->reserved, (std::vector<std::string>{sb, sb}));
    auto again = co_await pub->presence->Refresh(base::Token().WithTimeout(10s), {sb});
    CO_ASSERT_OK(again);
    EXPECT_EQ(*again, std::vector<std::string>{sb});
  });
}

// ---------------------------------------------------------- LAN members --

TEST_F(NodeTest, PingOnTheLANIsDirectAtOnce) {
  Run([this]() -> asio::awaitable<void> {
    auto a = co_await Member("alpha");
    auto b = co_await Member("beta");
    CO_ASSERT_TRUE(a && b);
    const auto start = Clock::now();
    auto direct = co_await Ping(base::Token().WithTimeout(60s), *a->Host, secret_, "beta", a->LAN, nullptr);
    CO_ASSERT_OK(direct);
    EXPECT_TRUE(*direct);
    EXPECT_LT(Since(start), 4s);  // no 10-second wait for a direct connection
    EXPECT_FALSE(co_await Hold(base::Token().WithTimeout(60s), *b->Host, secret_, "alpha", b->LAN, nullptr));
  });
}

TEST_F(NodeTest, ForwardCarries64MiBBothWays) {
  LocalService echo(io_, testing_support::Echo);
  Run([&]() -> asio::awaitable<void> {
    auto a = co_await Member("alpha");
    auto b = co_await Member("beta");
    CO_ASSERT_TRUE(a && b);
    auto s = co_await ForwardToBeta(*a, echo.port());
    CO_ASSERT_OK(s);
    EXPECT_FALSE((*s)->Conn().limited);
    Bytes data(64 << 20);
    CO_ASSERT_FALSE(crypto::RandomFill(data));
    auto back = co_await testing_support::EchoThrough(*s, data);
    CO_ASSERT_OK(back);
    EXPECT_EQ(back->size(), data.size());
    EXPECT_TRUE(crypto::Sha256(*back) == crypto::Sha256(data));
    (*s)->Close();
  }, 180s);
}

TEST_F(NodeTest, ForwardEndsWithTheLocalService) {
  Heard heard;
  LocalService first(io_, [&heard](p2p::ByteStream& c) { return SpeakFirstThenListen(c, &heard); });
  Run([&]() -> asio::awaitable<void> {
    auto a = co_await Member("alpha");
    auto b = co_await Member("beta");
    CO_ASSERT_TRUE(a && b);
    // The service ends its output first: the opener reads the end, and its
    // own bytes still reach the service.
    auto s = co_await ForwardToBeta(*a, first.port());
    CO_ASSERT_OK(s);
    EXPECT_EQ(co_await ReadAll(**s), Text("bye"));
    CO_ASSERT_FALSE(co_await (*s)->Write(Text("still here")));
    CO_ASSERT_FALSE(co_await (*s)->CloseWrite());
    for (int i = 0; i < 100 && !heard.done; ++i) co_await base::Sleep(base::Token(), 20ms);
    EXPECT_EQ(heard.bytes, Text("still here"));
    (*s)->Close();

    // Nothing to connect to: the stream opens and then ends at once.
    for (const uint16_t port : {ClosedPort(), uint16_t{0}}) {
      auto none = co_await ForwardToBeta(*a, port);
      CO_ASSERT_OK(none);
      (*none)->SetDeadline(Clock::now() + 5s);
      Bytes buf(16);
      auto n = co_await (*none)->ReadSome(buf);
      CO_ASSERT_FALSE(n.ok());
      EXPECT_TRUE(n.error().Is(p2p::Eof())) << n.error().Message();
      (*none)->Close();
    }
  });
}

// ------------------------------------------------------ through a relay --

// Members that meet only through a switchboard and cannot punch a hole (the
// openers here speak no hole punching; beta's addresses are loopback ones,
// which are never dialled as a member's known addresses): the ping works
// over the relay and says so; a forward fails with the reason and never
// uses the relay, not even when a stream is forced onto it.
TEST_F(NodeTest, TheRelayCarriesPingsButNeverForwards) {
  const std::string sb = Switchboard();
  LocalService echo(io_, testing_support::Echo);
  Run([&]() -> asio::awaitable<void> {
    auto beta = co_await Up("beta", secret_, {sb}, {"/ip4/127.0.0.1/tcp/0"});
    CO_ASSERT_OK(beta);
    const p2p::PeerId beta_id = beta->presence->Host->ID();
    const ReachFallback via = [sb](base::Token) -> asio::awaitable<base::Result<network::ReachInfo>> {
      co_return network::ReachInfo{{sb}};
    };
    // A fresh opener for each case, so that neither learns beta's
    // addresses from the other's connection.
    auto opener = [this](const char* name) {
      p2p::HostConfig config;
      config.listen = {*p2p::Multiaddr::Parse("/ip4/127.0.0.1/tcp/0")};
      auto host = *p2p::Host::New(io_.get_executor(), *network::DeriveIdentity(secret_, name), config);
      p2p::relay::Client::Attach(host);
      return host;
    };

    auto pinger = opener("alpha");
    auto start = Clock::now();
    auto direct = co_await Ping(base::Token().WithTimeout(60s), *pinger, secret_, "beta", nullptr, via);
    CO_ASSERT_OK(direct);
    EXPECT_FALSE(*direct);
    EXPECT_GE(Since(start), 9900ms);

    auto forwarder = opener("gamma");
    start = Clock::now();
    auto s = co_await OpenForward(base::Token().WithTimeout(60s), *forwarder, secret_, "beta", nullptr, via,
                                  echo.port());
    CO_ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().Message(),
              "connect to \"beta\": no direct connection to " + beta_id.ToString() +
                  " within 10s: the network on one or both ends does not allow a hole punch, and none of the "
                  "addresses it advertises is reachable from here (run `torv doctor`); torv does not relay data");
    EXPECT_GE(Since(start), 9900ms);

    p2p::StreamOptions relayed;
    relayed.allow_limited = true;
    relayed.reason = "test";
    auto forced = co_await forwarder->NewStream(base::Token().WithTimeout(10s), beta_id, kForwardProtocol, relayed);
    EXPECT_FALSE(forced.ok());  // the member serves forwards on direct connections only
    pinger->Close();
    forwarder->Close();
  });
}

// A member found on the LAN is dialled there even when a relayed
// connection to it exists already (an earlier request through a
// switchboard), so the ping goes direct at once.
TEST_F(NodeTest, ALANEntryBeatsAnExistingRelayedConnection) {
  const std::string sb = Switchboard();
  Run([&]() -> asio::awaitable<void> {
    auto beta = co_await Up("beta", secret_, {sb}, {"/ip4/127.0.0.1/tcp/0"});
    CO_ASSERT_OK(beta);
    const p2p::PeerId beta_id = beta->presence->Host->ID();
    // An opener that speaks no hole punching, with a LAN table of its own.
    p2p::HostConfig config;
    config.listen = {*p2p::Multiaddr::Parse("/ip4/127.0.0.1/tcp/0")};
    auto alpha = *p2p::Host::New(io_.get_executor(), *network::DeriveIdentity(secret_, "alpha"), config);
    p2p::relay::Client::Attach(alpha);
    auto lan = StartLANDiscovery(alpha, secret_);
    CO_ASSERT_OK(lan);
    const p2p::AddrInfo relayed{beta_id, {*p2p::Multiaddr::Parse(sb + "/p2p-circuit")}};
    CO_ASSERT_FALSE(co_await alpha->Connect(base::Token().WithTimeout(10s), relayed));
    CO_ASSERT_FALSE(isDirect(*alpha, beta_id));

    const auto start = Clock::now();
    auto direct = co_await Ping(base::Token().WithTimeout(60s), *alpha, secret_, "beta", *lan, nullptr);
    CO_ASSERT_OK(direct);
    EXPECT_TRUE(*direct);
    EXPECT_LT(Since(start), 5s);
    (void)(*lan)->Close();
    alpha->Close();
  });
}

// ------------------------------------------------------------- refusals --

// Opens a stream for protocol from host to peer and runs the handshake
// with the auth key of secret.
asio::awaitable<base::Result<std::shared_ptr<p2p::Stream>>> OpenAuthenticated(p2p::Host& host, const Presence& to,
                                                                            std::string protocol,
                                                                            const std::string& secret) {
  const p2p::AddrInfo info{to.Host->ID(), to.Host->Addrs()};
  if (base::Error err = co_await host.Connect(base::Token().WithTimeout(10s), info)) co_return err;
  auto s = co_await host.NewStream(base::Token().WithTimeout(10s), to.Host->ID(), std::move(protocol));
  if (!s.ok()) co_return s.error();
  (*s)->SetDeadline(Clock::now() + 10s);
  if (base::Error err = co_await authInitiator(**s, *network::AuthKey(secret))) co_return err;
  co_return *s;
}

TEST_F(NodeTest, AMemberOfAnotherNetworkIsRejectedOnBothProtocols) {
  Run([this]() -> asio::awaitable<void> {
    auto b = co_await Member("beta");
    const std::string other = *network::NewSecret();
    auto stranger = co_await Up("alpha", other, {}, {});
    CO_ASSERT_TRUE(b && stranger.ok());
    for (const char* protocol : {kPingProtocol, kForwardProtocol}) {
      auto s = co_await OpenAuthenticated(*stranger->presence->Host, *b, protocol, other);
      CO_ASSERT_FALSE(s.ok());
      EXPECT_EQ(s.error().Message(), "authorization rejected") << protocol;
    }
  });
}

TEST_F(NodeTest, PingStreamsThatSayAnythingElseGetNoAnswer) {
  Run([this]() -> asio::awaitable<void> {
    auto a = co_await Member("alpha");
    auto b = co_await Member("beta");
    CO_ASSERT_TRUE(a && b);
    auto s = co_await OpenAuthenticated(*a->Host, *b, kPingProtocol, secret_);
    CO_ASSERT_OK(s);
    CO_ASSERT_FALSE(co_await (*s)->Write(Text("PING")));
    EXPECT_TRUE((co_await ReadAll(**s)).empty());
  });
}

// A member whose ping server answers something other than "pong"; the
// opener is connected to it directly beforehand, so the LAN table (where
// it would wait 3 seconds in vain) is skipped.
TEST_F(NodeTest, NoPongOverAnExistingDirectConnection) {
  Run([this]() -> asio::awaitable<void> {
    auto a = co_await Member("alpha");
    CO_ASSERT_TRUE(a);
    // gamma is a member's identity with no LAN advertisement at all.
    p2p::HostConfig config;
    config.listen = {*p2p::Multiaddr::Parse("/ip4/127.0.0.1/tcp/0")};
    auto made = p2p::Host::New(io_.get_executor(), *network::DeriveIdentity(secret_, "gamma"), config);
    CO_ASSERT_OK(made);
    auto gamma = *made;
    const auto key = std::make_shared<Bytes>(*network::AuthKey(secret_));
    gamma->SetStreamHandler(kPingProtocol, [this, key](std::shared_ptr<p2p::Stream> s) {
      base::Spawn(io_.get_executor(), [](std::shared_ptr<p2p::Stream> st, std::shared_ptr<Bytes> k) -> asio::awaitable<void> {
        uint8_t got[4];
        if (co_await authResponder(*st, *k) && !co_await p2p::ReadFull(*st, got)) (void)co_await st->Write(Text("pang"));
        st->Close();
      }(std::move(s), key));
    });
    const p2p::AddrInfo at{gamma->ID(), gamma->ListenAddrs()};
    CO_ASSERT_FALSE(co_await a->Host->Connect(base::Token().WithTimeout(5s), at));
    const auto start = Clock::now();
    auto direct = co_await Ping(base::Token().WithTimeout(60s), *a->Host, secret_, "gamma", a->LAN, nullptr);
    CO_ASSERT_FALSE(direct.ok());
    EXPECT_EQ(direct.error().Message(), "no pong from \"gamma\"");
    EXPECT_LT(Since(start), 2s);  // the LAN table was not consulted
    gamma->Close();
  });
}

// ------------------------------------------------------ where dials look --

TEST_F(NodeTest, DialMemberSources) {
  Run([this]() -> asio::awaitable<void> {
    auto a = co_await Member("alpha");
    CO_ASSERT_TRUE(a);
    p2p::Host& host = *a->Host;
    int calls = 0;
    auto fixed = [&calls](std::vector<std::string> list) -> ReachFallback {
      return [&calls, list](base::Token) -> asio::awaitable<base::Result<network::ReachInfo>> {
        ++calls;
        co_return network::ReachInfo{list};
      };
    };
    std::string warnings;
    const Warn warn = [&warnings](const std::string& line) { warnings += line; };
    const std::string not_found = "could not reach \"zeta\": not found on the LAN, and no switchboard reach-info";

    // No LAN table: the fallback at once; a withdrawn record has no switchboards.
    auto start = Clock::now();
    auto r = co_await dialMember(base::Token().WithTimeout(30s), host, secret_, "zeta", nullptr, fixed({}),
                                 kPingProtocol, false, warn);
    CO_ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Message(), not_found);
    EXPECT_EQ(calls, 1);
    EXPECT_LT(Since(start), 1s);

    // Unparsable switchboard strings are skipped with a warning.
    r = co_await dialMember(base::Token().WithTimeout(30s), host, secret_, "zeta", nullptr, fixed({"no\taddress"}),
                            kPingProtocol, false, warn);
    EXPECT_EQ(r.error().Message(), not_found);
    EXPECT_EQ(warnings.rfind("torv: skipping switchboard \"no\\taddress\": ", 0), 0u) << warnings;
    EXPECT_EQ(warnings.back(), '\n');

    // With a LAN table the member is sought there for 3 seconds first;
    // then the fallback's failure ends the attempt unchanged.
    start = Clock::now();
    const ReachFallback broken = [](base::Token) -> asio::awaitable<base::Result<network::ReachInfo>> {
      co_return base::Error::New("dht lookup: no nodes");
    };
    r = co_await dialMember(base::Token().WithTimeout(30s), host, secret_, "zeta", a->LAN, broken, kPingProtocol,
                            false, warn);
    EXPECT_EQ(r.error().Message(), "dht lookup: no nodes");
    EXPECT_GE(Since(start), 2900ms);

    r = co_await dialMember(base::Token().WithTimeout(30s), host, secret_, "", nullptr, nullptr, kPingProtocol,
                            false, warn);
    EXPECT_EQ(r.error().Message(), "node name must not be empty");
  });
}

}  // namespace
}  // namespace torv::node
