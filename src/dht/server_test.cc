/*
 * Tests for Server, run against rings of loopback nodes built by StartRing or against a lone node
 * whose only starting node never answers. Each test body is a coroutine that RunOnLoop drives on
 * the fixture's io_context, and each DHT call gets its own token from Within. The ring tests check
 * put and get round trips between different nodes, replacement by sequence number, and values at
 * the size limit. The lone-node tests check the exact errors that deadlines, cancellation, Close
 * and an unopenable socket produce. One test reruns itself inside a network namespace so that name
 * resolution fails.
 */
#include "dht/server.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "crypto/crypto.h"
#include "dht/test_ring.h"
#include "support/co_assert.h"
#include "support/loop.h"
#include "support/process.h"

namespace torv::dht {
namespace {

using namespace std::chrono_literals;
using base::AsBytes;

struct Keys {
  base::Bytes pub, priv;
};
// Makes a fresh Ed25519 pair and copies both halves into Bytes, so no record exists under these
// keys before the test publishes.
Keys NewKeys() {
  auto k = crypto::Ed25519Generate();
  return {base::Bytes(k->public_key.begin(), k->public_key.end()),
          base::Bytes(k->private_key.begin(), k->private_key.end())};
}
// Folds a lookup result into one string, so one expectation can compare value and error alike: the
// value "first" gives "first", and a miss gives "error: dht get: value not found".
std::string Text(const base::Result<base::Bytes>& r) {
  return r.ok() ? std::string(base::AsChars(*r)) : "error: " + r.error().Message();
}
// A token that ends after d. Each call gets its own, so a slow call cannot use up the time of the
// next.
base::Token Within(base::Duration d) { return base::Token().WithTimeout(d); }

// A node on loopback whose only starting node never answers.
Options Lone() {
  Options options;
  options.no_security = true;
  // The address resolves, so operations get past the starting-node step and then wait on a node
  // that never replies. The token and Close tests therefore see their own errors rather than a
  // resolution failure.
  options.bootstrap_nodes = {"127.0.0.1:9"};
  return options;
}

class DhtRingTest : public ::testing::Test {
 protected:
  template <typename Fn>
  void Run(Fn fn) {
    // Bounds the whole test body at 120 seconds, well above the 20-second tokens the calls inside
    // use.
    testing_support::RunOnLoop(io_, std::move(fn), std::chrono::seconds(120));
  }
  asio::io_context io_;
};

TEST_F(DhtRingTest, StartsOnLoopbackAndBootstraps) {
  Run([&]() -> asio::awaitable<void> {
    auto ring = co_await testing::StartRing(4);
    CO_ASSERT_TRUE(ring.ok());
    for (size_t i = 0; i < ring->size(); ++i) {
      const Server& s = *(*ring)[i];
      // rfind from position 0 can only match at the start, so this is a prefix test; the port
      // differs on each run because StartRing listens on port 0.
      EXPECT_EQ(s.Addr().rfind("127.0.0.1:", 0), 0u) << s.Addr();
      if (i > 0) EXPECT_GT(s.NumNodes(), 0u) << i;  // the first has only been asked, never counted
    }
  });
}

TEST_F(DhtRingTest, PublishTwiceAndLookUpTheLatest) {
  Run([&]() -> asio::awaitable<void> {
    auto ring = co_await testing::StartRing(6);
    CO_ASSERT_TRUE(ring.ok());
    auto& r = *ring;
    const Keys k = NewKeys();
    const auto salt = AsBytes("node-a");
    // Publish returns an Error that tests false when empty, so EXPECT_FALSE asserts success.
    EXPECT_FALSE(co_await r[1]->Publish(Within(20s), k.pub, k.priv, salt, AsBytes("first")));
    EXPECT_EQ(Text(co_await r[4]->Lookup(Within(20s), k.pub, salt)), "first");
    // Another node publishes next: only the sequence number held by the
    // network makes its item replace the first.
    EXPECT_FALSE(co_await r[2]->Publish(Within(20s), k.pub, k.priv, salt, AsBytes("second")));
    EXPECT_EQ(Text(co_await r[5]->Lookup(Within(20s), k.pub, salt)), "second");
    // r[1] published "first" itself, yet it must now return "second": lookups take the highest
    // sequence number found.
    EXPECT_EQ(Text(co_await r[1]->Lookup(Within(20s), k.pub, salt)), "second");
    // Twice in a row from one node, too.
    EXPECT_FALSE(co_await r[2]->Publish(Within(20s), k.pub, k.priv, salt, AsBytes("third")));
    // Each publish reads the network's sequence number before storing, so "fourth" gets one more
    // than "third", even from the same node.
    EXPECT_FALSE(co_await r[2]->Publish(Within(20s), k.pub, k.priv, salt, AsBytes("fourth")));
    EXPECT_EQ(Text(co_await r[3]->Lookup(Within(20s), k.pub, salt)), "fourth");
  });
}

TEST_F(DhtRingTest, ValuesAtTheEdges) {
  Run([&]() -> asio::awaitable<void> {
    auto ring = co_await testing::StartRing(4);
    CO_ASSERT_TRUE(ring.ok());
    auto& r = *ring;
    const Keys k = NewKeys();
    // Nobody published here.
    EXPECT_EQ(Text(co_await r[2]->Lookup(Within(20s), k.pub, AsBytes("nobody"))), "error: dht get: value not found");
    // Zero bytes.
    EXPECT_FALSE(co_await r[1]->Publish(Within(20s), k.pub, k.priv, AsBytes("empty"), {}));
    EXPECT_EQ(Text(co_await r[3]->Lookup(Within(20s), k.pub, AsBytes("empty"))), "");
    // The largest value storing nodes accept, and one byte more.
    const std::string big(996, 'x');
    EXPECT_FALSE(co_await r[1]->Publish(Within(20s), k.pub, k.priv, AsBytes("big"), AsBytes(big)));
    EXPECT_EQ(Text(co_await r[2]->Lookup(Within(20s), k.pub, AsBytes("big"))), big);
    const std::string too_big(997, 'y');
    base::Error err = co_await r[1]->Publish(Within(20s), k.pub, k.priv, AsBytes("big"), AsBytes(too_big));
    EXPECT_EQ(err.Message(), "dht put: value of 1001 bytes bencoded is over the limit of 1000 that storing nodes accept");
    // The refused publish left the earlier 996-byte value in place.
    EXPECT_EQ(Text(co_await r[2]->Lookup(Within(20s), k.pub, AsBytes("big"))), big);
    // Another key pair's record is somewhere else.
    const Keys other = NewKeys();
    // Same salt, different public key: nothing was published there.
    EXPECT_EQ(Text(co_await r[2]->Lookup(Within(20s), other.pub, AsBytes("big"))), "error: dht get: value not found");
  });
}

TEST_F(DhtRingTest, TheTokenEndsOperations) {
  Run([&]() -> asio::awaitable<void> {
    Options options = Lone();
    auto ex = co_await asio::this_coro::executor;
    auto lone = co_await Server::Start(ex, options);
    CO_ASSERT_TRUE(lone.ok());
    const Keys k = NewKeys();
    // With no answering nodes, the traversal never settles, so the 300 ms deadline is what ends
    // it.
    auto got = co_await (*lone)->Lookup(Within(300ms), k.pub, AsBytes("x"));
    EXPECT_EQ(Text(got), "error: dht get: deadline exceeded");
    base::Error put = co_await (*lone)->Publish(Within(300ms), k.pub, k.priv, AsBytes("x"), AsBytes("v"));
    EXPECT_EQ(put.Message(), "dht put: deadline exceeded");
    // This token is cancelled before the call, so Lookup reports "canceled" rather than a
    // deadline.
    base::Token cancelled = base::Token().WithCancel();
    cancelled.Cancel();
    EXPECT_EQ(Text(co_await (*lone)->Lookup(cancelled, k.pub, AsBytes("x"))), "error: dht get: canceled");
    // Bootstrap's error is checked by kind with Is rather than by its message text.
    EXPECT_TRUE((co_await (*lone)->Bootstrap(Within(300ms))).Is(base::DeadlineExceeded()));
  });
}

TEST_F(DhtRingTest, CloseEndsWhatIsRunning) {
  Run([&]() -> asio::awaitable<void> {
    Options options = Lone();
    auto ex = co_await asio::this_coro::executor;
    auto lone = co_await Server::Start(ex, options);
    CO_ASSERT_TRUE(lone.ok());
    Server* server = lone->get();
    // The lone Server stays owned by this coroutine's frame, which outlives the lookup, so the
    // spawned task may hold a raw pointer.
    base::Spawn(ex, [](Server* s) -> asio::awaitable<void> {
      co_await base::Sleep(base::Token(), 100ms);
      s->Close();
    }(server));
    const Keys k = NewKeys();
    const auto started = std::chrono::steady_clock::now();
    auto got = co_await server->Lookup(Within(20s), k.pub, AsBytes("x"));
    EXPECT_EQ(Text(got), "error: dht get: dht node closed");
    // The lookup's token allows 20 s; ending within 3 s shows that Close, not the deadline,
    // stopped it.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
    // A second Close on a closed node must do nothing; this covers idempotence.
    server->Close();
    EXPECT_EQ((co_await server->Publish(Within(1s), k.pub, k.priv, {}, {})).Message(), "dht put: dht node closed");
  });
}

TEST_F(DhtRingTest, StartFailsWhenTheSocketCannotOpen) {
  Run([&]() -> asio::awaitable<void> {
    Options options = Lone();
    // Binding fails, so Start fails; only a non-empty message is checked because the node's own
    // error text comes back unchanged.
    options.listen = "203.0.113.7:0";  // not an address of this machine
    auto ex = co_await asio::this_coro::executor;
    auto server = co_await Server::Start(ex, options);
    CO_ASSERT_FALSE(server.ok());
    EXPECT_NE(server.error().Message(), "");
  });
}

// Resolving a name asks the machine's DNS server, so this part runs in a
// network namespace of its own that has only the loopback interface.
TEST_F(DhtRingTest, StartingNodesThatDoNotResolve) {
  // The environment variable marks the inner copy running in the namespace; without it, this is
  // the outer run that launches that copy.
  if (std::getenv("TORV_DHT_IN_NETNS") == nullptr) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace (unshare -n)";
    // Probes that unshare works before relying on it, so a missing feature skips rather than
    // fails.
    if (testing_support::RunProcess({"/usr/bin/unshare", "-n", "true"}).status != 0) {
      GTEST_SKIP() << "network namespaces are not available (unshare -n)";
    }
    const std::string self = std::filesystem::read_symlink("/proc/self/exe");
    testing_support::ProcessOptions po;
    po.env["TORV_DHT_IN_NETNS"] = "1";
    po.timeout = 60s;
    // Inside the new namespace, the shell brings lo up and then execs this binary, with self as
    // $0, filtered to this one test.
    auto r = testing_support::RunProcess(
        {"/usr/bin/unshare", "-n", "/bin/sh", "-c", "ip link set lo up && exec \"$0\" \"$@\"", self,
         "--gtest_filter=DhtRingTest.StartingNodesThatDoNotResolve"},
        po);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // Exit status 0 alone would also fit an inner run that skipped, so the output must show that
    // this test passed.
    EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out;
    return;
  }
  Run([&]() -> asio::awaitable<void> {
    Options options;
    options.no_security = true;
    // The first entry resolves, but a .invalid name never does. ResolveStartingNodes stops at the
    // first failure, so put, get and Bootstrap all fail with that resolve error.
    options.bootstrap_nodes = {"127.0.0.1:9", "no-such-node.invalid:6881"};
    auto ex = co_await asio::this_coro::executor;
    auto server = co_await Server::Start(ex, options);
    CO_ASSERT_TRUE(server.ok());
    const Keys k = NewKeys();
    const std::string prefix = "getting starting nodes: resolve starting node \"no-such-node.invalid:6881\": ";
    base::Error put = co_await (*server)->Publish(Within(20s), k.pub, k.priv, AsBytes("s"), AsBytes("v"));
    EXPECT_EQ(put.Message().rfind("dht put: " + prefix, 0), 0u) << put.Message();
    auto got = co_await (*server)->Lookup(Within(20s), k.pub, AsBytes("s"));
    EXPECT_EQ(Text(got).rfind("error: dht get: " + prefix, 0), 0u) << Text(got);
    base::Error boot = co_await (*server)->Bootstrap(Within(20s));
    // Unlike put and get, Bootstrap's message carries no "dht" prefix before the resolve error.
    EXPECT_EQ(boot.Message().rfind(prefix, 0), 0u) << boot.Message();
  });
}

}  // namespace
}  // namespace torv::dht
