/*
 * Exercises reach records on a small in-process DHT ring from StartRing. Each test publishes
 * through one ring member and looks up through others. The tests check that the latest publish
 * replaces the list, that name and secret each keep records apart, that the DHT's size limit
 * refuses big records, and that a bad secret fails locally. Two fresh secrets per test play two
 * separate networks.
 */
#include "node/reach.h"

#include <gtest/gtest.h>

#include "dht/test_ring.h"
#include "network/secret.h"
#include "support/co_assert.h"
#include "support/loop.h"

namespace torv::node {
namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

base::Token Within(base::Duration d) { return base::Token().WithTimeout(d); }

// Renders a result as "[a b]" with single spaces, or as "error: " plus the message, so
// expectations compare whole strings. An empty list gives "[]".
std::string Text(const base::Result<Strings>& r) {
  if (!r.ok()) return "error: " + r.error().Message();
  std::string out = "[";
  // out.size() > 1 holds once anything follows the opening bracket, so only the first element gets
  // no leading space.
  for (const auto& s : *r) out += (out.size() > 1 ? " " : "") + s;
  return out + "]";
}

// Both boards share one peer ID and differ only in address and transport, which is enough to tell
// the two lists apart.
const std::string kBoardA = "/ip4/127.0.0.1/tcp/4001/p2p/12D3KooWDpJ7As7BWAwRMfu1VU2WCqNjvq387JEYKDBj4kx6nXTN";
const std::string kBoardB = "/ip6/::1/udp/4001/quic-v1/p2p/12D3KooWDpJ7As7BWAwRMfu1VU2WCqNjvq387JEYKDBj4kx6nXTN";

class ReachTest : public ::testing::Test {
 protected:
  void SetUp() override {
    s1_ = *network::NewSecret();
    s2_ = *network::NewSecret();
  }
  template <typename Fn>
  void Run(Fn fn) {
    // The whole test body runs on the loop under a single 120 second bound, besides the per-call
    // token timeouts.
    testing_support::RunOnLoop(io_, std::move(fn), std::chrono::seconds(120));
  }
  asio::io_context io_;
  std::string s1_, s2_;
};

TEST_F(ReachTest, PublishLookUpAndWithdraw) {
  Run([&]() -> asio::awaitable<void> {
    auto ring = co_await dht::testing::StartRing(5);
    CO_ASSERT_TRUE(ring.ok());
    auto& r = *ring;
    const Strings first{kBoardA};
    EXPECT_FALSE(co_await PublishReach(Within(20s), *r[1], s1_, "laptop", first));
    EXPECT_EQ(Text(co_await LookupReach(Within(20s), *r[3], s1_, "laptop")), "[" + kBoardA + "]");
    EXPECT_TRUE(co_await lookupAvailable(Within(20s), *r[4], s1_, "laptop"));

    // The latest list wins, whoever publishes it.
    const Strings second{kBoardB, kBoardA};
    // Publishing from r[2] replaces what r[1] published, and the lookup returns the new list in
    // its given order.
    EXPECT_FALSE(co_await PublishReach(Within(20s), *r[2], s1_, "laptop", second));
    EXPECT_EQ(Text(co_await LookupReach(Within(20s), *r[4], s1_, "laptop")), "[" + kBoardB + " " + kBoardA + "]");

    EXPECT_FALSE(co_await Withdraw(Within(20s), *r[1], s1_, "laptop"));
    EXPECT_EQ(Text(co_await LookupReach(Within(20s), *r[3], s1_, "laptop")), "[]");
    const bool available = co_await lookupAvailable(Within(20s), *r[3], s1_, "laptop");
    EXPECT_FALSE(available);
    EXPECT_EQ(stateOf(available), "unavailable");
    EXPECT_EQ(stateOf(true), "available");
  });
}

TEST_F(ReachTest, RecordsOfOtherNamesAndNetworksAreApart) {
  Run([&]() -> asio::awaitable<void> {
    auto ring = co_await dht::testing::StartRing(4);
    CO_ASSERT_TRUE(ring.ok());
    auto& r = *ring;
    const Strings boards{kBoardA};
    EXPECT_FALSE(co_await PublishReach(Within(20s), *r[1], s1_, "desk", boards));
    const std::string not_found = "error: dht get: value not found";
    struct Case {
      std::string secret, name;
    };
    // Another name, a name that differs in case only, the same name in
    // another network: none of them finds the record.
    const Case cases[] = {{s1_, "laptop"}, {s1_, "Desk"}, {s2_, "desk"}};
    for (const Case& c : cases) {
      EXPECT_EQ(Text(co_await LookupReach(Within(20s), *r[2], c.secret, c.name)), not_found) << c.name;
      EXPECT_FALSE(co_await lookupAvailable(Within(20s), *r[3], c.secret, c.name)) << c.name;
    }
    // A second network's member of the same name has its own record.
    const Strings other{kBoardB};
    EXPECT_FALSE(co_await PublishReach(Within(20s), *r[3], s2_, "desk", other));
    EXPECT_EQ(Text(co_await LookupReach(Within(20s), *r[2], s2_, "desk")), "[" + kBoardB + "]");
    EXPECT_EQ(Text(co_await LookupReach(Within(20s), *r[2], s1_, "desk")), "[" + kBoardA + "]");
    // A lookup cut by its token is no answer either.
    base::Token cancelled = base::Token().WithCancel();
    cancelled.Cancel();
    EXPECT_FALSE(co_await lookupAvailable(cancelled, *r[2], s1_, "desk"));
    EXPECT_EQ(Text(co_await LookupReach(cancelled, *r[2], s1_, "desk")), "error: dht get: canceled");
  });
}

TEST_F(ReachTest, RecordsTooLargeForTheDhtAreRefused) {
  Run([&]() -> asio::awaitable<void> {
    auto ring = co_await dht::testing::StartRing(3);
    CO_ASSERT_TRUE(ring.ok());
    // Eight switchboards fit; twelve make a sealed record past 1000 bytes.
    const Strings eight(8, kBoardA), twelve(12, kBoardA);
    EXPECT_FALSE(co_await PublishReach(Within(20s), *(*ring)[1], s1_, "big", eight));
    base::Error err = co_await PublishReach(Within(20s), *(*ring)[1], s1_, "big", twelve);
    EXPECT_NE(err.Message().find("over the limit of 1000"), std::string::npos) << err.Message();
    EXPECT_EQ(err.Message().rfind("dht put: value of ", 0), 0u) << err.Message();
    // The eight-board record survives the refused twelve-board publish. Its rendering is 2
    // brackets plus 8 addresses plus 7 separating spaces.
    EXPECT_EQ(Text(co_await LookupReach(Within(20s), *(*ring)[2], s1_, "big")).size(), 2 + 8 * kBoardA.size() + 7);
  });
}

TEST_F(ReachTest, AnInvalidSecretFailsBeforeTheNetwork) {
  Run([&]() -> asio::awaitable<void> {
    auto ring = co_await dht::testing::StartRing(2);
    CO_ASSERT_TRUE(ring.ok());
    const Strings boards{kBoardA};
    base::Error err = co_await PublishReach(Within(5s), *(*ring)[1], "not a secret", "x", boards);
    // The error chain shows that the signing-key derivation rejected the secret, before any DHT
    // call.
    EXPECT_EQ(err.Message(), "derive rendezvous signing key: invalid network secret: not a BIP39 mnemonic");
    EXPECT_EQ(Text(co_await LookupReach(Within(5s), *(*ring)[1], "not a secret", "x")),
              "error: derive rendezvous signing key: invalid network secret: not a BIP39 mnemonic");
  });
}

}  // namespace
}  // namespace torv::node
