// LAN discovery between members in network namespaces joined by a bridge.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/ip/multicast.hpp>
#include <asio/ip/udp.hpp>
#include <cstdlib>

#include "base/async.h"
#include "mdns/server.h"
#include "network/secret.h"
#include "node/lan_discovery.h"
#include "support/co_assert.h"
#include "support/loop.h"
#include "support/netns.h"

namespace torv::node {
namespace {

using namespace std::chrono_literals;
using testing_support::Netns;

struct Member {
  std::shared_ptr<p2p::Host> host;
  std::shared_ptr<LANDiscovery> lan;
};

// Each test gets a fresh namespace network, a new network secret, and one io_context that every
// member's host and table run on. Members live in a deque, so references returned by Start stay
// valid as more members are added.
class LanNetnsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = Netns::Unavailable();
    // An empty reason means namespaces can be built; otherwise the test is skipped rather than
    // failed.
    if (!why.empty()) GTEST_SKIP() << why;
    net_ = std::make_unique<Netns>("tvlan");
    ASSERT_TRUE(net_->ok()) << "cannot build the test network";
    secret_ = *network::NewSecret();
  }

  void TearDown() override {
    for (Member& m : members_) {
      if (m.lan) (void)m.lan->Close();
      // A member's start in Start below fills both pointers, or leaves them null after a recorded
      // failure; TearDown skips null ones.
      if (m.host) m.host->Close();
    }
    // restart is needed because a finished Run leaves the context stopped, and run_for would then
    // return at once; the 300 ms lets the close work queued by the Close calls above run before
    // members and then the namespaces are destroyed.
    io_.restart();
    io_.run_for(300ms);
    members_.clear();
    net_.reset();
  }

  // A member host of the network with secret, named name, started in ns.
  Member& Start(const std::string& ns, const std::string& secret, const std::string& name, Interfaces ifaces,
                const std::string& listen_port = "0") {
    // The host and table are built inside ns so their sockets belong to that namespace. A failure
    // records a test error and leaves the member's pointers null instead of aborting, so each
    // caller's ASSERT decides whether to go on.
    Member m;
    net_->In(ns, [&] {
      p2p::HostConfig config;
      // Port "0" lets the system choose; ARestartedMemberReplacesItsAddresses passes fixed ports
      // so old and new addresses can be told apart.
      config.listen = {*p2p::Multiaddr::Parse("/ip4/0.0.0.0/tcp/" + listen_port),
                       *p2p::Multiaddr::Parse("/ip6/::/tcp/" + listen_port)};
      // The identity comes from secret and name alone, so IdOf(secret, name) yields the same peer
      // ID without needing the host.
      auto host = p2p::Host::New(io_.get_executor(), *network::DeriveIdentity(secret, name), config);
      EXPECT_TRUE(host.ok()) << host.error().Message();
      if (!host.ok()) return;
      m.host = *host;
      auto lan = StartLANDiscoveryOn(m.host, secret, std::move(ifaces));
      EXPECT_TRUE(lan.ok()) << lan.error().Message();
      if (lan.ok()) m.lan = *lan;
    });
    // push_back on a deque leaves earlier members where they are, so references handed out before
    // stay usable.
    members_.push_back(m);
    return members_.back();
  }

  p2p::PeerId IdOf(const std::string& secret, const std::string& name) {
    return *network::PeerID(*network::DeriveIdentity(secret, name));
  }

  template <typename Fn>
  void Run(Fn body) {
    testing_support::RunOnLoop(io_, std::move(body));
  }

  asio::io_context io_;
  std::unique_ptr<Netns> net_;
  std::string secret_;
  std::deque<Member> members_;
};

// True when the text form of any address starts with prefix; this checks family and IP without
// knowing the port the system chose.
bool HasPrefix(const p2p::AddrInfo& info, std::string_view prefix) {
  for (const auto& a : info.addrs) {
    if (a.ToString().starts_with(prefix)) return true;
  }
  return false;
}

TEST_F(LanNetnsTest, MembersFindEachOtherAndNothingElse) {
  const std::string a_ns = net_->Member(1), b_ns = net_->Member(2), c_ns = net_->Member(3);
  ASSERT_TRUE(net_->ok());
  const std::string other_secret = *network::NewSecret();
  Member& a = Start(a_ns, secret_, "alpha", {});
  // In the same namespace, a table restricted to lo: what arrives on eth0 is not for it.
  Member& a_lo = Start(a_ns, secret_, "alpha-lo", *net_->In(a_ns, [] { return lanInterfaces("lo"); }));
  // gamma uses another secret, so it belongs to another network and must stay invisible to alpha
  // and beta.
  Member& c = Start(c_ns, other_secret, "gamma", {});
  ASSERT_TRUE(a.lan && a_lo.lan && c.lan);
  Run([&]() -> asio::awaitable<void> {
    (void)co_await base::Sleep(base::Token(), 300ms);
    // b starts only after the pause, so the clock measures b's own announcement and lookup, not
    // the fixture's start.
    const auto b_start = std::chrono::steady_clock::now();
    Member& b = Start(b_ns, secret_, "beta", {});
    CO_ASSERT_TRUE(b.lan != nullptr);
    // B announces at start and asks at once: both sides know within the first round.
    auto b_at_a = co_await a.lan->Lookup(base::Token().WithTimeout(3s), IdOf(secret_, "beta"));
    const auto took = std::chrono::steady_clock::now() - b_start;
    CO_ASSERT_TRUE(b_at_a.has_value());
    EXPECT_LT(took, 2s);  // the second query round would only start after 4 s
    EXPECT_TRUE(HasPrefix(*b_at_a, "/ip4/10.77.0.2/tcp/")) << b_at_a->addrs.size();
    EXPECT_TRUE(HasPrefix(*b_at_a, "/ip6/fd77::2/tcp/"));
    auto a_at_b = co_await b.lan->Lookup(base::Token().WithTimeout(3s), IdOf(secret_, "alpha"));
    CO_ASSERT_TRUE(a_at_b.has_value());
    EXPECT_TRUE(HasPrefix(*a_at_b, "/ip4/10.77.0.1/tcp/"));

    // Another network, our own advertisement, and a table on another interface see nothing.
    const auto settle = base::Token().WithTimeout(1500ms);
    EXPECT_FALSE((co_await a.lan->Lookup(settle, IdOf(other_secret, "gamma"))).has_value());
    EXPECT_FALSE((co_await c.lan->Lookup(base::Token().WithTimeout(10ms), IdOf(secret_, "alpha"))).has_value());
    EXPECT_FALSE((co_await c.lan->Lookup(base::Token().WithTimeout(10ms), IdOf(secret_, "beta"))).has_value());
    // A table never lists its own host, though its own advertisement reaches it.
    EXPECT_FALSE((co_await a.lan->Lookup(base::Token().WithTimeout(10ms), IdOf(secret_, "alpha"))).has_value());
    EXPECT_FALSE((co_await a_lo.lan->Lookup(base::Token().WithTimeout(10ms), IdOf(secret_, "beta"))).has_value());
  });
}

// A service of the network registered by hand, with the given TXT strings.
std::shared_ptr<mdns::Server> Advertise(asio::io_context& io, const std::string& tag, const std::string& instance,
                                        std::vector<std::string> txt) {
  // Port and address are fixed, so only the TXT strings distinguish the services made here; a
  // failed registration is recorded and yields null.
  mdns::ServiceInfo info;
  info.instance = instance;
  info.service = tag;
  info.host = instance;
  info.port = 4001;
  info.ips = {asio::ip::make_address("10.77.0.2")};
  info.txt = std::move(txt);
  auto s = mdns::Server::Register(io.get_executor(), info, {}, nullptr);
  EXPECT_TRUE(s.ok()) << s.error().Message();
  return s.ok() ? *s : nullptr;
}

// Only good should enter alpha's table, with its one valid dnsaddr: mixed, whose second dnsaddr
// names no peer, is expected to be rejected as a whole, and ghost appears only in a TXT record
// with no PTR pointing at it.
TEST_F(LanNetnsTest, HostileAndForgedAdvertisementsChangeNothing) {
  const std::string a_ns = net_->Member(1), b_ns = net_->Member(2);
  ASSERT_TRUE(net_->ok());
  Member& a = Start(a_ns, secret_, "alpha", {});
  ASSERT_TRUE(a.lan);
  const std::string tag = *network::LANTag(secret_);
  const p2p::PeerId mixed = IdOf(secret_, "mixed"), ghost = IdOf(secret_, "ghost"), good = IdOf(secret_, "good");
  // Appending a peer ID to this prefix gives a full dnsaddr entry that names that peer.
  const std::string at = "dnsaddr=/ip4/10.77.0.2/tcp/1/p2p/";

  // Datagrams that no parser may trip over, and a TXT record that no PTR introduced.
  const base::Bytes header = {0, 0, 0x84, 0, 0, 1, 0, 0, 0, 0, 0, 0};
  // Appends tail to a copy of header, leaving header unchanged for the next datagram.
  auto with = [&](base::Bytes tail) {
    base::Bytes out = header;
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
  };
  mdns::Message forged;
  forged.response = true;
  mdns::Record txt;
  // The TXT record sits under an instance name "ghost" of the network's service.
  txt.name = mdns::Name::Dotted(tag + ".local").Prepend("ghost");
  txt.type = mdns::kTypeTXT;
  txt.ttl = 120;
  txt.txt = {at + ghost.ToString()};
  forged.answers.push_back(txt);
  // These go out before the legitimate services register, so finding good afterwards also shows
  // that alpha's receiver survived them.
  const std::vector<base::Bytes> hostile = {
      {},
      {0, 0, 0x84},
      with({0xc0, 12, 0, 12, 0, 1}),
      with({0xc0, 0xff, 0, 12, 0, 1}),
      with({40, 'a', 'b'}),
      base::Bytes(mdns::kMaxMessage + 1, 0xc0),
      {0, 0, 0x84, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 'x', 0, 0, 33, 0, 1, 0, 0, 0, 9, 0, 3, 0, 0, 0},
      *mdns::Encode(forged),
  };
  std::shared_ptr<mdns::Server> mixed_server, good_server;
  net_->In(b_ns, [&] {
    // A plain UDP socket rather than an mDNS server, so the bytes leave unchanged; send errors are
    // kept per datagram so that one refused datagram does not stop the rest.
    asio::ip::udp::socket raw(io_, asio::ip::udp::v4());
    raw.set_option(asio::ip::multicast::outbound_interface(asio::ip::make_address_v4("10.77.0.2")));
    const asio::ip::udp::endpoint group(asio::ip::make_address("224.0.0.251"), 5353);
    for (const auto& d : hostile) {
      asio::error_code ec;
      raw.send_to(asio::buffer(d), group, 0, ec);
    }
    mixed_server = Advertise(io_, tag, "mixed", {at + mixed.ToString(), "dnsaddr=/ip4/10.77.0.2/tcp/2"});
    good_server = Advertise(io_, tag, "good", {at + good.ToString(), "something=else", "dnsaddr=not an address"});
  });
  ASSERT_TRUE(mixed_server && good_server);
  Run([&]() -> asio::awaitable<void> {
    auto found = co_await a.lan->Lookup(base::Token().WithTimeout(3s), good);
    CO_ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->addrs.size(), 1u);
    (void)co_await base::Sleep(base::Token(), 300ms);
    EXPECT_FALSE((co_await a.lan->Lookup(base::Token().WithTimeout(10ms), mixed)).has_value());
    EXPECT_FALSE((co_await a.lan->Lookup(base::Token().WithTimeout(10ms), ghost)).has_value());
  });
  mixed_server->Shutdown();
  good_server->Shutdown();
}

// The next datagram on socket, or an error when token ends first.
asio::awaitable<base::Result<mdns::Message>> Receive(base::Token token, asio::ip::udp::socket& socket) {
  // RunUnder bounds the receive by token. The buffer holds kMaxMessage bytes, a socket error
  // becomes an error Result, and decoding failures come from Decode.
  co_return co_await base::RunUnder(token, [](asio::ip::udp::socket* s) -> asio::awaitable<base::Result<mdns::Message>> {
    std::vector<uint8_t> buf(mdns::kMaxMessage);
    auto [ec, n] = co_await s->async_receive(asio::buffer(buf), base::kUseTuple);
    if (ec) co_return base::Error::New(ec.message());
    co_return mdns::Decode(base::ByteView(buf.data(), n));
  }(&socket));
}

TEST_F(LanNetnsTest, ResponderAnswersLegacyQueriesAndSaysGoodbye) {
  const std::string a_ns = net_->Member(1), b_ns = net_->Member(2);
  ASSERT_TRUE(net_->ok());
  Member& a = Start(a_ns, secret_, "alpha", {});
  ASSERT_TRUE(a.lan);
  const mdns::Name service = mdns::Name::Dotted(*network::LANTag(secret_) + ".local");
  const mdns::Name instance = service.Prepend(a.lan->service()->peerName());
  const auto group = asio::ip::make_address_v4("224.0.0.251");
  const auto ours = asio::ip::make_address_v4("10.77.0.2");
  std::optional<asio::ip::udp::socket> legacy, listener;
  net_->In(b_ns, [&] {
    // Bound to an ephemeral port rather than the mDNS port, which makes it a legacy resolver that
    // expects a unicast reply.
    legacy.emplace(io_, asio::ip::udp::endpoint(asio::ip::udp::v4(), 0));
    legacy->set_option(asio::ip::multicast::outbound_interface(ours));
    listener.emplace(io_, asio::ip::udp::v4());
    listener->set_option(asio::ip::udp::socket::reuse_address(true));
    listener->bind(asio::ip::udp::endpoint(asio::ip::address_v4::any(), mdns::kPort));
    listener->set_option(asio::ip::multicast::join_group(group, ours));
  });
  Run([&]() -> asio::awaitable<void> {
    // A resolver that is no mDNS responder asks from its own port: a plain unicast answer comes back.
    mdns::Message query;
    // A legacy reply must echo this id, and it is checked below.
    query.id = 0x1234;
    query.questions.push_back(mdns::Question{service, mdns::kTypePTR, false});
    const base::Bytes wire = *mdns::Encode(query);
    legacy->send_to(asio::buffer(wire), asio::ip::udp::endpoint(group, mdns::kPort));
    auto reply = co_await Receive(base::Token().WithTimeout(3s), *legacy);
    CO_ASSERT_TRUE(reply.ok());
    EXPECT_EQ(reply->id, 0x1234);
    EXPECT_TRUE(reply->response);
    EXPECT_EQ(reply->questions.size(), 1u);
    CO_ASSERT_TRUE(!reply->answers.empty());
    EXPECT_EQ(reply->answers[0].ptr, instance);
    // Every record in the legacy answer must carry a TTL of at most 10 s.
    for (const mdns::Record* r : reply->AllRecords()) EXPECT_LE(r->ttl, 10u);

    // Closing withdraws every record with TTL 0.
    (void)a.lan->Close();
    bool goodbye = false;
    const auto until = base::Token().WithTimeout(3s);
    // Other multicast traffic also reaches the listener. Only a response whose first answer is
    // alpha's PTR and that has at least three answers is judged, and it counts only when every
    // record has TTL 0. A timeout ends the loop with goodbye still false.
    while (!goodbye) {
      auto msg = co_await Receive(until, *listener);
      if (!msg.ok()) break;
      if (!msg->response || msg->answers.size() < 3 || !(msg->answers[0].ptr == instance)) continue;
      goodbye = true;
      for (const mdns::Record* r : msg->AllRecords()) goodbye = goodbye && r->ttl == 0;
    }
    EXPECT_TRUE(goodbye);
  });
}

TEST_F(LanNetnsTest, ARestartedMemberReplacesItsAddresses) {
  const std::string a_ns = net_->Member(1), b_ns = net_->Member(2);
  ASSERT_TRUE(net_->ok());
  Member& a = Start(a_ns, secret_, "alpha", {});
  // Fixed port 4101 here and 4102 after the restart make the two address sets distinguishable.
  Member& b = Start(b_ns, secret_, "beta", {}, "4101");
  ASSERT_TRUE(a.lan && b.lan);
  Run([&]() -> asio::awaitable<void> {
    auto first = co_await a.lan->Lookup(base::Token().WithTimeout(3s), IdOf(secret_, "beta"));
    CO_ASSERT_TRUE(first.has_value());
    EXPECT_TRUE(HasPrefix(*first, "/ip4/10.77.0.2/tcp/4101"));
    const std::string old_name = b.lan->service()->peerName();
    (void)b.lan->Close();
    co_await b.lan->service()->Wait();  // both browse tasks end once closed
    b.host->Close();
    Member& b2 = Start(b_ns, secret_, "beta", {}, "4102");
    CO_ASSERT_TRUE(b2.lan != nullptr);
    // The restarted member advertises under a new instance name, so alpha must tie that name to
    // the same peer ID.
    EXPECT_NE(b2.lan->service()->peerName(), old_name);
    bool replaced = false;
    // Up to 30 rounds of a 1 s lookup and a 100 ms pause. Success needs 4102 present and 4101
    // gone, so merging old and new addresses does not pass.
    for (int i = 0; i < 30 && !replaced; i++) {
      auto now = co_await a.lan->Lookup(base::Token().WithTimeout(1s), IdOf(secret_, "beta"));
      replaced = now && HasPrefix(*now, "/ip4/10.77.0.2/tcp/4102") && !HasPrefix(*now, "/ip4/10.77.0.2/tcp/4101");
      if (!replaced) (void)co_await base::Sleep(base::Token(), 100ms);
    }
    EXPECT_TRUE(replaced);
  });
}

TEST_F(LanNetnsTest, SelectionFromTheEnvironment) {
  // As the expected errors show, bare has no eth0 and no loopback interface that is up, while
  // plugged has both.
  const std::string bare = net_->Member(0), plugged = net_->Member(1);
  ASSERT_TRUE(net_->ok());
  auto host = net_->In(plugged, [&] {
    p2p::HostConfig config;
    config.listen = {*p2p::Multiaddr::Parse("/ip4/0.0.0.0/tcp/0")};
    return p2p::Host::New(io_.get_executor(), *network::DeriveIdentity(secret_, "alpha"), config);
  });
  ASSERT_TRUE(host.ok());
  struct Case {
    std::string ns, value, error;  // error empty: starts
  };
  const Case cases[] = {
      {bare, "loopback", "mDNS interface selection: TORV_MDNS_INTERFACE=loopback: no loopback interface is up"},
      {bare, "eth0", "mDNS interface selection: TORV_MDNS_INTERFACE=\"eth0\": interface \"eth0\": no such network interface"},
      {plugged, " eth0 ,, eth0 ", ""},
      {plugged, "", ""},
      {plugged, "loopback", ""},
      {bare, ",", "mDNS interface selection: TORV_MDNS_INTERFACE=\",\": no interface names given"},
  };
  for (const Case& c : cases) {
    // The variable is set only around the start and removed right after, so no case leaks its
    // value into the next one or into later tests.
    setenv(kMDNSInterfaceEnv, c.value.c_str(), 1);
    auto lan = net_->In(c.ns, [&] { return StartLANDiscovery(*host, secret_); });
    unsetenv(kMDNSInterfaceEnv);
    if (c.error.empty()) {
      EXPECT_TRUE(lan.ok()) << c.value << ": " << lan.error().Message();
      // A table that started is closed at once, so the next case starts on the same host without
      // it.
      if (lan.ok()) (void)(*lan)->Close();
      continue;
    }
    ASSERT_FALSE(lan.ok()) << c.value;
    EXPECT_EQ(lan.error().Message(), c.error);
    EXPECT_TRUE(lan.error().Is(errInterfaceSelection()));
  }
  (*host)->Close();
  // Lets the close work queued by the Close calls run before TearDown.
  io_.run_for(300ms);
}

TEST_F(LanNetnsTest, MembersOnLoopbackFindEachOther) {
  const std::string ns = net_->Member(1);
  ASSERT_TRUE(net_->ok());
  // Computed inside ns, so the interfaces are the namespace's own loopback.
  auto lo = net_->In(ns, [] { return LoopbackInterfaces(); });
  ASSERT_TRUE(lo.ok());
  Member& a = Start(ns, secret_, "alpha", *lo);
  Member& b = Start(ns, secret_, "beta", *lo);
  ASSERT_TRUE(a.lan && b.lan);
  Run([&]() -> asio::awaitable<void> {
    auto got = co_await a.lan->Lookup(base::Token().WithTimeout(3s), IdOf(secret_, "beta"));
    CO_ASSERT_TRUE(got.has_value());
    EXPECT_TRUE(HasPrefix(*got, "/ip4/127.0.0.1/tcp/"));
  });
}

}  // namespace
}  // namespace torv::node
