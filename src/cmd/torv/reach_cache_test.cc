/*
 * Tests reachCache and makeReachFallback against a scripted lookup, with a fake clock held in the
 * fixture so that expiry can be stepped without waiting. Each test runs its coroutine on its own
 * io_context. Concurrent askers are started with base::Spawn, and short Sleeps let them reach
 * their waiting point. Lookups counts calls, which tells a shared or cached answer apart from a
 * new lookup.
 */
#include "cmd/torv/reach_cache.h"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include "base/async.h"
#include "support/co_assert.h"
#include "support/loop.h"

namespace torv::cmd {
namespace {

using namespace std::chrono_literals;
using network::ReachInfo;

// A lookup that takes 50 ms (bounded by its asker's token) and answers
// with the next of its scripted results.
struct Lookups {
  int calls = 0;
  std::vector<base::Result<ReachInfo>> results;
  node::ReachFallback fn() {
    return [this](base::Token t) { return run(this, std::move(t)); };
  }
  static asio::awaitable<base::Result<ReachInfo>> run(Lookups* self, base::Token t) {
    // calls is bumped before the sleep, so it counts lookups started, including ones later cut
    // short by their token; n picks the scripted result for this call.
    const int n = self->calls++;
    if (base::Error err = co_await base::Sleep(t, 50ms)) co_return err;
    co_return self->results.at(static_cast<size_t>(n));
  }
};

class ReachCacheTest : public ::testing::Test {
 protected:
  reachResolver Make(Lookups& l) {
    // The clock lambda reads now_ on each call, so a test moves time by changing now_.
    auto r = makeReachFallback("laptop", {}, l.fn(), net_, [this] { return now_; });
    EXPECT_TRUE(r.ok());
    return *r;
  }
  template <typename Fn>
  void Run(Fn fn) {
    testing_support::RunOnLoop(io_, std::move(fn));
  }
  asio::io_context io_;
  config::Network net_{"home", "desk", "secret", false, false, {}};
  std::chrono::steady_clock::time_point now_ = std::chrono::steady_clock::now();
};

ReachInfo Info(std::vector<std::string> sbs) { return ReachInfo{std::move(sbs)}; }

TEST_F(ReachCacheTest, ConcurrentAskersShareOneLookupAndTheAnswerKeepsTenMinutes) {
  Lookups l;
  l.results = {Info({"/a"}), Info({"/b"})};
  const reachResolver r = Make(l);
  Run([&]() -> asio::awaitable<void> {
    base::Result<ReachInfo> second = base::Error::New("not run");
    base::Spawn(io_.get_executor(), [](node::ReachFallback f, base::Result<ReachInfo>* out) -> asio::awaitable<void> {
      *out = co_await f(base::Token().WithTimeout(5s));
    }(r.fallback, &second));
    // One of the two askers starts the lookup and the other joins its flight, so both get /a from
    // a single call.
    auto first = co_await r.fallback(base::Token().WithTimeout(5s));
    co_await base::Sleep(base::Token(), 10ms);
    CO_ASSERT_OK(first);
    CO_ASSERT_OK(second);
    EXPECT_EQ(first->Switchboards, std::vector<std::string>{"/a"});
    EXPECT_EQ(second->Switchboards, std::vector<std::string>{"/a"});
    EXPECT_EQ(l.calls, 1);

    // Nine minutes on, the answer is still fresh. At ten minutes now_ equals expires_, which
    // counts as expired, so the second scripted result is fetched.
    now_ += 9min;
    EXPECT_EQ((co_await r.fallback(base::Token()))->Switchboards, std::vector<std::string>{"/a"});
    EXPECT_EQ(l.calls, 1);
    now_ += 1min;
    EXPECT_EQ((co_await r.fallback(base::Token()))->Switchboards, std::vector<std::string>{"/b"});
    EXPECT_EQ(l.calls, 2);
  });
}

TEST_F(ReachCacheTest, FailuresAndInvalidationLeaveNothingCached) {
  Lookups l;
  l.results = {base::Error::New("discover \"laptop\": not found"), Info({"/a"}), Info({"/b"})};
  const reachResolver r = Make(l);
  Run([&]() -> asio::awaitable<void> {
    // A failed lookup is not cached, so the next call runs a second lookup.
    auto failed = co_await r.fallback(base::Token());
    EXPECT_EQ(failed.error().Message(), "discover \"laptop\": not found");
    EXPECT_EQ((co_await r.fallback(base::Token()))->Switchboards, std::vector<std::string>{"/a"});
    // invalidateCache returns true because this resolver has a cache, and the next call looks up
    // again.
    EXPECT_TRUE(r.invalidateCache());
    EXPECT_EQ((co_await r.fallback(base::Token()))->Switchboards, std::vector<std::string>{"/b"});
    EXPECT_EQ(l.calls, 3);
  });
}

// The first asker's token bounds the lookup for everyone waiting on it; a
// waiter whose own token ends stops waiting alone.
TEST_F(ReachCacheTest, TokensOfAskersAndWaiters) {
  Lookups l;
  l.results = {Info({"/a"}), Info({"/b"}), Info({"/c"})};
  const reachResolver r = Make(l);
  Run([&]() -> asio::awaitable<void> {
    base::Result<ReachInfo> waiter = base::Error::New("not run");
    const base::Token first = base::Token().WithCancel();
    base::Spawn(io_.get_executor(), [](node::ReachFallback f, base::Token t) -> asio::awaitable<void> {
      (void)co_await f(t);
    }(r.fallback, first));
    base::Spawn(io_.get_executor(), [](node::ReachFallback f, base::Result<ReachInfo>* out) -> asio::awaitable<void> {
      *out = co_await f(base::Token().WithTimeout(5s));
    }(r.fallback, &waiter));
    co_await base::Sleep(base::Token(), 10ms);
    // Cancelling the first asker's token ends the lookup in flight. The waiter gets that Canceled
    // error through the flight, not its own 5 s timeout.
    first.Cancel();
    co_await base::Sleep(base::Token(), 10ms);
    EXPECT_TRUE(waiter.error().Is(base::Canceled())) << waiter.error().Message();

    base::Result<ReachInfo> patient = base::Error::New("not run");
    base::Spawn(io_.get_executor(), [](node::ReachFallback f, base::Result<ReachInfo>* out) -> asio::awaitable<void> {
      *out = co_await f(base::Token().WithTimeout(5s));
    }(r.fallback, &patient));
    co_await base::Sleep(base::Token(), 5ms);
    // hasty joins patient's flight and gives up after its own 10 ms. patient's lookup goes on and
    // yields /b, the second scripted result, because the canceled lookup used index 0.
    auto hasty = co_await r.fallback(base::Token().WithTimeout(10ms));
    EXPECT_TRUE(hasty.error().Is(base::DeadlineExceeded())) << hasty.error().Message();
    co_await base::Sleep(base::Token(), 100ms);
    CO_ASSERT_OK(patient);
    EXPECT_EQ(patient->Switchboards, std::vector<std::string>{"/b"});
    EXPECT_EQ(l.calls, 2);
  });
}

TEST_F(ReachCacheTest, ViaListsAndLANPinnedNetworks) {
  Lookups l;
  std::vector<std::string> via = {"/sb2", "/sb1"};
  auto r = makeReachFallback("laptop", via, l.fn(), net_);
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r->invalidateCache());
  // Pushing after construction shows that the resolver captured a copy of the via list.
  via.push_back("/later");
  Run([&]() -> asio::awaitable<void> {
    auto got = co_await r->fallback(base::Token());
    CO_ASSERT_OK(got);
    EXPECT_EQ(got->Switchboards, (std::vector<std::string>{"/sb2", "/sb1"}));
  });
  EXPECT_EQ(l.calls, 0);

  config::Network pinned = net_;
  pinned.LAN = true;
  auto refused = makeReachFallback("laptop", {"/sb"}, l.fn(), pinned);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().Message(), "network \"home\" is LAN-pinned; --via is not allowed");
  auto lan_only = makeReachFallback("laptop", {}, l.fn(), pinned);
  ASSERT_TRUE(lan_only.ok());
  // A LAN-pinned network gets an empty resolver, with no fallback and no cache.
  EXPECT_FALSE(lan_only->fallback);
  EXPECT_FALSE(lan_only->invalidateCache());
}

}  // namespace
}  // namespace torv::cmd
