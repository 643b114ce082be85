/*
 * Tests pieces of LAN discovery that need no network namespace. lanInterfaces parses the interface
 * selection string into interfaces or a selection error. isSuitableForMDNS decides which
 * multiaddrs may be advertised, and getIPs picks one IP of each family. The table is tested alone:
 * a bare LANDiscovery is fed through HandlePeerFound and read back through Lookup on a private
 * io_context, where the time a Lookup waits is also measured.
 */
#include "node/lan_discovery.h"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include "base/async.h"
#include "support/co_assert.h"
#include "support/loop.h"

namespace torv::node {
namespace {

using namespace std::chrono_literals;

// Parsing must succeed; a failure here is dereferenced unchecked.
p2p::Multiaddr MA(std::string_view text) { return *p2p::Multiaddr::Parse(text); }

// A peer ID derived from a 32-byte seed of one repeated byte, so the same seed always gives the
// same ID and different seeds give different ones.
p2p::PeerId Peer(uint8_t seed) {
  return p2p::PeerId::FromPublicKey(p2p::PrivateKey::FromEd25519Seed(base::Bytes(32, seed))->Public());
}

// An empty value means no selection and an empty list. Names are matched exactly, so "Loopback" is
// not the loopback keyword. One unknown name fails the whole list, and the error quotes the value
// with escapes such as \t.
TEST(LanInterfacesTest, SelectionMessages) {
  struct Case {
    std::string value;
    std::string error;  // empty: no error
  };
  const Case cases[] = {
      {"", ""},
      {"nosuch0", "mDNS interface selection: TORV_MDNS_INTERFACE=\"nosuch0\": interface \"nosuch0\": no such network interface"},
      {",", "mDNS interface selection: TORV_MDNS_INTERFACE=\",\": no interface names given"},
      {" , \t,", "mDNS interface selection: TORV_MDNS_INTERFACE=\" , \\t,\": no interface names given"},
      {"Loopback", "mDNS interface selection: TORV_MDNS_INTERFACE=\"Loopback\": interface \"Loopback\": no such network interface"},
      {"lo, nosuch0", "mDNS interface selection: TORV_MDNS_INTERFACE=\"lo, nosuch0\": interface \"nosuch0\": no such network interface"},
  };
  for (const Case& c : cases) {
    auto got = lanInterfaces(c.value);
    if (c.error.empty()) {
      EXPECT_TRUE(got.ok()) << c.value;
      if (got.ok()) EXPECT_TRUE(got->empty());
      continue;
    }
    ASSERT_FALSE(got.ok()) << c.value;
    EXPECT_EQ(got.error().Message(), c.error);
    EXPECT_TRUE(got.error().Is(errInterfaceSelection())) << c.value;
  }
}

TEST(LanInterfacesTest, NamesKeepTheirOrderAndRepeats) {
  // Whitespace around names is trimmed and empty items between commas are dropped, but a repeated
  // name stays; a nonzero index shows the name was resolved to a real interface.
  auto got = lanInterfaces("  lo ,, lo\t");
  ASSERT_TRUE(got.ok()) << got.error().Message();
  ASSERT_EQ(got->size(), 2u);
  EXPECT_EQ((*got)[0].name, "lo");
  EXPECT_EQ((*got)[1].name, "lo");
  EXPECT_GT((*got)[0].index, 0u);
}

TEST(LanInterfacesTest, LoopbackWhenUp) {
  auto lo = p2p::InterfaceByName("lo");
  // Skipped instead of failed where lo is missing or down.
  if (!lo.ok() || !lo->up) GTEST_SKIP() << "no loopback interface up here";
  auto got = lanInterfaces("loopback");
  ASSERT_TRUE(got.ok()) << got.error().Message();
  ASSERT_FALSE(got->empty());
  for (const auto& i : *got) EXPECT_TRUE(i.loopback && i.up);
}

// IP addresses and names under the .local domain, in any letter case, are suitable. Other DNS
// names, websocket, webtransport, webrtc, relay circuits, unix sockets and the empty address are
// not.
TEST(AddressRulesTest, SuitableForMDNS) {
  struct Case {
    const char* addr;
    bool suitable;
  };
  const Case cases[] = {
      {"/ip4/10.0.0.1/tcp/4001", true},
      {"/ip4/127.0.0.1/tcp/4001", true},
      {"/ip6/::1/udp/4001/quic-v1", true},
      {"/dns4/printer.local/tcp/1", true},
      {"/dns/Box.LOCAL/tcp/1", true},
      {"/dnsaddr/x.local", true},
      {"/dns4/example.com/tcp/1", false},
      {"/dns6/localx/tcp/1", false},
      {"/ip4/10.0.0.1/tcp/1/ws", false},
      {"/ip4/10.0.0.1/tcp/1/wss", false},
      {"/ip4/10.0.0.1/udp/1/quic-v1/webtransport", false},
      {"/ip4/10.0.0.1/udp/1/webrtc-direct", false},
      {"/ip4/10.0.0.1/tcp/1/p2p/12D3KooWD3eckifWpRn9wQpMG9R9hX3sD158z7EqHWmweQAJU5SA/p2p-circuit", false},
      {"/p2p-circuit", false},
      {"/unix/tmp/sock", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isSuitableForMDNS(MA(c.addr)), c.suitable) << c.addr;
}

// DNS names are skipped, and the first IPv4 and the first IPv6 address in input order are taken.
// The IPv4 one comes first in the result even though fd00::1 precedes it in the input; a list with
// no IP at all is an error.
TEST(AddressRulesTest, GetIPsTakesTheFirstOfEachFamily) {
  const std::vector<p2p::Multiaddr> addrs = {MA("/dns4/a.local/tcp/1"), MA("/ip6/fd00::1/tcp/1"),
                                             MA("/ip4/10.0.0.1/tcp/1"), MA("/ip4/10.0.0.2/tcp/1"),
                                             MA("/ip6/fd00::2/tcp/1")};
  auto ips = getIPs(addrs);
  ASSERT_TRUE(ips.ok());
  EXPECT_EQ(*ips, (std::vector<std::string>{"10.0.0.1", "fd00::1"}));
  const std::vector<p2p::Multiaddr> none = {MA("/dns4/a.local/tcp/1")};
  EXPECT_EQ(getIPs(none).error().Message(), "didn't find any IP addresses");
}

class TableTest : public ::testing::Test {
 protected:
  template <typename Fn>
  void Run(Fn fn) {
    testing_support::RunOnLoop(io_, std::move(fn));
  }
  asio::io_context io_;
  // The table is built without a host, so only what the test passes to HandlePeerFound is in it.
  std::shared_ptr<LANDiscovery> table_ = std::make_shared<LANDiscovery>();
};

// The second call replaces the first entry instead of adding to it, and the third, with no
// addresses, leaves the second in place.
TEST_F(TableTest, FoundPeersReplaceEarlierEntriesAndEmptyOnesAreIgnored) {
  const p2p::PeerId a = Peer(1);
  table_->HandlePeerFound(p2p::AddrInfo{a, {MA("/ip4/10.0.0.1/tcp/1")}});
  table_->HandlePeerFound(p2p::AddrInfo{a, {MA("/ip4/10.0.0.2/tcp/2")}});
  table_->HandlePeerFound(p2p::AddrInfo{a, {}});
  Run([&]() -> asio::awaitable<void> {
    auto got = co_await table_->Lookup(base::Token(), a);
    CO_ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->addrs, std::vector<p2p::Multiaddr>{MA("/ip4/10.0.0.2/tcp/2")});
  });
}

TEST_F(TableTest, LookupWaitsForArrivalAndHonoursTheToken) {
  const p2p::PeerId a = Peer(1), absent = Peer(2);
  Run([&]() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    // The spawned task adds a after 250 ms while the Lookup below is already waiting, so the
    // Lookup has to notice a later arrival.
    base::Spawn(ex, [](std::shared_ptr<LANDiscovery> t, p2p::PeerId id) -> asio::awaitable<void> {
      (void)co_await base::Sleep(base::Token(), 250ms);
      t->HandlePeerFound(p2p::AddrInfo{id, {*p2p::Multiaddr::Parse("/ip4/10.0.0.1/tcp/1")}});
    }(table_, a));
    auto start = std::chrono::steady_clock::now();
    auto got = co_await table_->Lookup(base::Token().WithTimeout(5s), a);
    auto took = std::chrono::steady_clock::now() - start;
    CO_ASSERT_TRUE(got.has_value());
    EXPECT_GE(took, 250ms);
    EXPECT_LT(took, 250ms + 200ms);  // one 100 ms look, and some slack for a loaded machine

    start = std::chrono::steady_clock::now();
    auto none = co_await table_->Lookup(base::Token().WithTimeout(3s), absent);
    took = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(none.has_value());
    // A peer that never arrives makes the Lookup run until its token's 3 s deadline, and not end
    // before it.
    EXPECT_GE(took, 3s);
    EXPECT_LT(took, 3s + 500ms);
  });
}

}  // namespace
}  // namespace torv::node
