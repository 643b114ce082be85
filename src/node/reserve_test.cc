/*
 * Tests reserveOn against real local hosts: a relay running the relay service, a plain host that
 * refuses reservations, and the address of a host that was closed. Hosts listen on loopback ports
 * chosen by the system and get fixed keys from a one-byte seed.
 */
#include "node/reserve.h"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include "base/async.h"
#include "p2p/relay/service.h"
#include "support/co_assert.h"
#include "support/loop.h"

namespace torv::node {
namespace {

using namespace std::chrono_literals;

class ReserveTest : public ::testing::Test {
 protected:
  std::shared_ptr<p2p::Host> MakeHost(uint8_t seed) {
    p2p::HostConfig config;
    config.listen = {*p2p::Multiaddr::Parse("/ip4/127.0.0.1/tcp/0")};
    // The seed byte is repeated 32 times as the Ed25519 seed, so each seed value gives its own
    // fixed identity.
    return *p2p::Host::New(io_.get_executor(), *p2p::PrivateKey::FromEd25519Seed(p2p::Bytes(32, seed)), config);
  }
  // Forms a full switchboard string from the first listen address followed by "/p2p/" and the peer
  // ID.
  static std::string AddrOf(const p2p::Host& h) { return h.ListenAddrs()[0].ToString() + "/p2p/" + h.ID().ToString(); }
  template <typename Fn>
  void Run(Fn fn) {
    testing_support::RunOnLoop(io_, std::move(fn));
  }
  asio::io_context io_;
};

TEST_F(ReserveTest, SkipsWhatFailsAndKeepsOrder) {
  auto relay = MakeHost(1);
  p2p::relay::Service::Start(relay);
  auto plain = MakeHost(2);  // no relay service: refuses
  auto node = MakeHost(3);
  auto client = p2p::relay::Client::Attach(node);
  // An address where nobody listens any more.
  std::string gone;
  {
    auto dead = MakeHost(4);
    gone = AddrOf(*dead);
    // The host is closed before the test uses its address, so connecting there fails as
    // unreachable.
    dead->Close();
  }
  const std::string good = AddrOf(*relay), refusing = AddrOf(*plain);
  Run([&]() -> asio::awaitable<void> {
    std::vector<std::string> warnings;
    const Warn collect = [&](const std::string& line) { warnings.push_back(line); };
    // good appears twice to show that duplicates are kept and reserved twice, in input order.
    const std::vector<std::string> list = {gone, good, refusing, good};
    auto got = co_await reserveOn(base::Token().WithTimeout(20s), *node, *client, list, collect);
    CO_ASSERT_TRUE(got.ok());
    EXPECT_EQ(*got, (std::vector<std::string>{good, good}));
    CO_ASSERT_TRUE(warnings.size() == 2u);
    EXPECT_TRUE(warnings[0].starts_with("torv: switchboard \"" + gone + "\" unreachable, skipping: ")) << warnings[0];
    EXPECT_TRUE(warnings[1].starts_with("torv: switchboard \"" + refusing + "\" refused the reservation, skipping: "))
        << warnings[1];
    EXPECT_TRUE(warnings[1].ends_with("\n"));

    warnings.clear();
    const std::vector<std::string> refusers = {refusing};
    got = co_await reserveOn(base::Token().WithTimeout(20s), *node, *client, refusers, collect);
    EXPECT_EQ(got.error().Message(), "no switchboard reservations succeeded");
    EXPECT_EQ(warnings.size(), 1u);
    const std::vector<std::string> none;
    got = co_await reserveOn(base::Token().WithTimeout(20s), *node, *client, none, collect);
    EXPECT_EQ(got.error().Message(), "no switchboard reservations succeeded");

    // A malformed string stops everything at once.
    warnings.clear();
    // This address has no /p2p part, so AddrInfoFromMultiaddr fails. The call stops at this first
    // entry, before trying good, and emits no warning.
    const std::vector<std::string> bad = {"/ip4/127.0.0.1/tcp/1", good};
    got = co_await reserveOn(base::Token().WithTimeout(20s), *node, *client, bad, collect);
    CO_ASSERT_FALSE(got.ok());
    EXPECT_TRUE(got.error().Message().starts_with("parse switchboard \"/ip4/127.0.0.1/tcp/1\": ")) << got.error().Message();
    EXPECT_TRUE(warnings.empty());
    const std::vector<std::string> junk = {"not a multiaddr"};
    got = co_await reserveOn(base::Token().WithTimeout(20s), *node, *client, junk, collect);
    EXPECT_TRUE(got.error().Message().starts_with("parse switchboard \"not a multiaddr\": "));
  });
}

}  // namespace
}  // namespace torv::node
